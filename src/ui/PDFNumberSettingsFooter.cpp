/*
 * Stacks a divider over a fixed-height row in which a stretch pushes the support link to the left
 * and the given settings widget to the right. That widget is reparented to the row, so Qt deletes
 * it together with the bar.
 */
#include "ui/PDFNumberSettingsFooter.h"

#include "ui/WorkbenchSupportLink.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QVBoxLayout>

PDFNumberSettingsFooter::PDFNumberSettingsFooter(QWidget* settings, QWidget* parent)
    : QWidget(parent), settings_(settings)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    line->setFixedHeight(1);
    column->addWidget(line);

    auto* row = new QWidget(this);
    row->setFixedHeight(rowHeight);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(16, 0, 16, 0);
    layout->setSpacing(8);
    link_ = new WorkbenchSupportLink(row);
    layout->addWidget(link_, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    if (settings_) {
        settings_->setParent(row);
        layout->addWidget(settings_, 0, Qt::AlignVCenter);
    }
    column->addWidget(row);
    // Both parts have fixed heights, 1 + 47 = 48, so a surrounding layout must give spare height
    // to its other items.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}
