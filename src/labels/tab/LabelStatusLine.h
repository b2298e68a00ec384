#pragma once

#include <QLabel>
#include <QString>

// The preview pane's status line: one line of plain text that the user can select and copy,
// truncated in the middle to the width it gets, with the whole text as its tooltip. GUI thread only.
class LabelStatusLine : public QLabel {
    Q_OBJECT
public:
    explicit LabelStatusLine(QWidget* parent = nullptr);

    void setFullText(const QString& text);
    const QString& fullText() const { return full_; }

    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void elide();

    QString full_;
};
