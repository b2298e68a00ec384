/*
 * Stacks the given view over a fixed-height line that looks its colour up at each paint.
 */
#include "preview/ui/WorkbenchPreviewBoundary.h"

#include "preview/ui/PDFPreviewStyle.h"

#include <QPainter>
#include <QVBoxLayout>
#include <QWidget>

namespace {

class Divider : public QWidget {
public:
    Divider()
    {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setAccessibleName(QString());
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), PDFPreviewStyle::headerDivider(palette())); }
};

} // namespace

QWidget* workbenchPreviewBoundary(QWidget* view)
{
    // Created without a parent, so the caller must place or delete it.
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The stretch factor hands all spare height to the view.
    column->addWidget(view, 1);
    auto* line = new Divider;
    line->setObjectName(QStringLiteral("workbenchPreviewBoundaryDivider"));
    column->addWidget(line);
    return box;
}
