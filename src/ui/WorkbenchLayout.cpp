/*
 * Builds the fixed parts of a tab page from plain widgets and box layouts, with the theme
 * supplying the accent.
 */
#include "ui/WorkbenchLayout.h"

#include "ui/WorkbenchTheme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QWidget>

QColor WorkbenchLayout::headerAccent(const QPalette& palette) { return WorkbenchTheme::accent(palette); }

QFrame* WorkbenchLayout::divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("color: palette(mid); background: palette(mid);"));
    return line;
}

void WorkbenchLayout::page(QWidget* page, QWidget* header, QWidget* body)
{
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(header);
    column->addWidget(divider(page));
    // The only stretch factor in the column, so extra height goes to the body.
    column->addWidget(body, 1);
    page->setAutoFillBackground(true);
}

// The row has no parent yet, so the caller must place it in one or delete it. `layout` is
// overwritten and belongs to the row.
QWidget* WorkbenchLayout::headerActions(QHBoxLayout*& layout)
{
    auto* row = new QWidget();
    layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    return row;
}
