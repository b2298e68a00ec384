#pragma once

#include <QAbstractButton>

#include <optional>

// Lengths are points (logical pixels). Main thread only.

// A header action: a capsule button with a symbol before its one-line title; prominent buttons
// are filled with the accent. A title that does not fit shrinks down to 0.8 of its size and is
// then elided. The tooltip is `help`, else the title. `clicked()` runs the action.
class WorkbenchHeaderButton : public QAbstractButton {
    Q_OBJECT
public:
    WorkbenchHeaderButton(const QString& title, const QString& icon, bool prominent,
                          std::optional<QString> help = std::nullopt, QWidget* parent = nullptr);

    // Use this rather than setText: the tooltip and accessible name follow the title.
    void setTitle(const QString& title);
    void setProminent(bool prominent);
    bool isProminent() const { return prominent_; }
    void setSymbol(const QString& icon);
    void setHelp(std::optional<QString> help);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The scale at which the title is drawn in the current width (0.8 to 1) and whether it is
    // elided even at 0.8.
    double titleScale() const;
    bool isTitleElided() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refreshTooltip();
    double contentWidth(double scale) const;

    QString icon_;
    bool prominent_ = false;
    std::optional<QString> help_;
};
