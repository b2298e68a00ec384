#pragma once

#include <QString>
#include <QWidget>

// The drop hint drawn over a page: a tinted, dashed rounded frame with a capsule label in the
// middle (prompt with a tray symbol, or a refusal with a warning symbol in red). Inset by 6 pt
// from the page edges and transparent for the mouse, so clicks and drags pass through it.
// The text is drawn as plain text. Main thread only.
class DropOverlay : public QWidget {
    Q_OBJECT
public:
    explicit DropOverlay(QWidget* page);

    const QString& prompt() const { return prompt_; }
    bool rejected() const { return rejected_; }
    void setContent(const QString& prompt, bool rejected);

    // The system red of a refusal; the accent colour otherwise.
    QColor tint() const;

    // Keeps the overlay over the whole page, inset by 6 pt.
    void followPage();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString prompt_;
    bool rejected_ = false;
};
