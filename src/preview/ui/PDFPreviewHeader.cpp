/*
 * Lays out a fixed-height band once, in the constructor, and afterwards changes only the label
 * texts. The constructor builds the labels, adopts the optional actions widget and then passes its
 * arguments through setTitle and setDetails, so first and later texts take the same path.
 * Background and divider are painted from the current palette, beneath the child widgets.
 */
#include "preview/ui/PDFPreviewHeader.h"

#include "preview/ui/PDFPreviewStyle.h"
#include "ui/WorkbenchElidedLabel.h"
#include "ui/WorkbenchTheme.h"
#include "ui/WorkbenchTypography.h"
#include "ui/WorkbenchToolTip.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

PDFPreviewHeader::PDFPreviewHeader(const QString& title, const QString& details, std::optional<QString> summary,
                                   QWidget* actions, QWidget* parent)
    : QWidget(parent), actions_(actions)
{
    setFixedHeight(fixedHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(23, 7, 23, 7);
    row->setSpacing(12);

    auto* info = new QWidget(this);
    auto* column = new QVBoxLayout(info);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);
    // The stretch above the labels takes the spare height, so both lines sit at the bottom of the
    // column.
    column->addStretch(1);
    title_ = new WorkbenchElidedLabel(Qt::ElideRight, info);
    title_->setFont(WorkbenchTypography::title());
    title_->setColorRole(static_cast<QColor (*)(const QPalette&)>(&WorkbenchTheme::ink));
    detail_ = new WorkbenchElidedLabel(Qt::ElideRight, info);
    detail_->setFont(WorkbenchTypography::detail());
    detail_->setColorRole(&PDFPreviewStyle::secondary);
    column->addWidget(title_);
    column->addWidget(detail_);
    info->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row->addWidget(info, 1, Qt::AlignBottom);

    if (actions_) {
        actions_->setParent(this);
        actions_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        row->addWidget(actions_, 0, Qt::AlignBottom);
    }
    // The setters write to title_ and detail_, so they can run only once both labels exist.
    setTitle(title);
    setDetails(details, std::move(summary));
}

QString PDFPreviewHeader::detailLine(const QString& details, const std::optional<QString>& summary)
{
    // "A4" with the summary "2 MB" gives "A4 · 2 MB". Only a missing summary drops the separator;
    // a present but empty one keeps it.
    return summary ? details + QStringLiteral(" · ") + *summary : details;
}

void PDFPreviewHeader::setTitle(const QString& title)
{
    title_->setText(title);
}

void PDFPreviewHeader::setDetails(const QString& details, std::optional<QString> summary)
{
    const QString line = detailLine(details, summary);
    detail_->setText(line);
    detail_->setToolTip(workbenchPlainToolTip(line));
    detail_->setAccessibleName(line);
}

void PDFPreviewHeader::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), PDFPreviewStyle::headerBackground(palette()));
    // Drawn after the background, which would otherwise cover it: row 55 of the 56.
    painter.fillRect(QRect(0, height() - 1, width(), 1), PDFPreviewStyle::headerDivider(palette()));
}
