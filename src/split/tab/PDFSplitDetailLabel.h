#pragma once

#include "preview/ui/PDFPreviewStyle.h"
#include "ui/WorkbenchTypography.h"

#include <QLabel>

// A detail text of the split page in the secondary colour, resolved from the palette at every
// paint, so that it follows the light and dark appearances. Plain text. Main thread only.
class PDFSplitDetailLabel : public QLabel {
public:
    explicit PDFSplitDetailLabel(const QString& text, QWidget* parent = nullptr) : QLabel(text, parent)
    {
        setTextFormat(Qt::PlainText);
        setFont(WorkbenchTypography::detail());
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        const QColor wanted = PDFPreviewStyle::secondary(palette());
        if (palette().color(QPalette::WindowText) != wanted) {
            QPalette shown = palette();
            shown.setColor(QPalette::WindowText, wanted);
            setPalette(shown);
        }
        QLabel::paintEvent(event);
    }
};
