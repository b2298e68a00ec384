/*
 * Lays out a fixed-height bar in which the title takes the free width and the optional actions
 * keep their own size at the right.
 */
#include "ui/WorkbenchListHeader.h"

#include "ui/WorkbenchTypography.h"

#include <QHBoxLayout>
#include <QLabel>

WorkbenchListHeader::WorkbenchListHeader(const QString& title, QWidget* actions, QWidget* parent)
    : QWidget(parent), actions_(actions)
{
    setFixedHeight(rowHeight);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 0, 16, 0);
    title_ = new QLabel(title, this);
    // Keeps a title that contains markup characters from being read as rich text.
    title_->setTextFormat(Qt::PlainText);
    title_->setFont(WorkbenchTypography::title());
    // A long title gives way to the actions instead of widening the column.
    title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    title_->setMinimumWidth(0);
    row->addWidget(title_, 1, Qt::AlignVCenter);
    if (actions_) {
        // Reparenting makes the header the owner, so the actions are deleted with it.
        actions_->setParent(this);
        row->addWidget(actions_, 0, Qt::AlignVCenter);
    }
}

void WorkbenchListHeader::setTitle(const QString& title)
{
    title_->setText(title);
}
