#pragma once

#include <QWidget>

// One line of plain text elided to the width it gets (in the middle or at the end), with the whole
// text as its tooltip. Outside text is never markup here. Main thread only.
class WorkbenchElidedLabel : public QWidget {
    Q_OBJECT
public:
    explicit WorkbenchElidedLabel(Qt::TextElideMode mode, QWidget* parent = nullptr);

    void setText(const QString& text);
    const QString& text() const { return text_; }
    // The text colour, resolved from the palette at every paint (so it follows light and dark);
    // without one the palette's WindowText is used.
    using ColorRole = QColor (*)(const QPalette&);
    void setColorRole(ColorRole role);
    QColor color() const;

    // Where the text is made of parts joined by `separator`, a text too long for its width loses
    // whole parts from the end, down to the first `kept`; those shrink to 0.8 of the font size and
    // are elided only if that is not enough. Empty (the default): elided only.
    void setDroppableTail(const QString& separator, int kept = 1);

    // The text as drawn in the current width.
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    ColorRole role_ = nullptr;
    QString separator_;
    int kept_ = 1;
    QString keptText() const;
    QFont shownFont() const;
    Qt::TextElideMode mode_;
};
