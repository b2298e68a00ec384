/*
 * Stacks an icon and two labels and colours them from the widget's palette. setMessage stores the
 * symbol and texts, then refresh renders the icon and sets the label colours; a palette change
 * runs refresh again. The symbol is kept because the colour is part of the rendered pixmap, which
 * has to be made anew when the palette changes.
 */
#include "preview/ui/PDFPreviewMessage.h"

#include "preview/ui/PDFPreviewStyle.h"
#include "ui/WorkbenchIcons.h"
#include "ui/WorkbenchTypography.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

PDFPreviewMessage::PDFPreviewMessage(const QString& text, const QString& icon, std::optional<QString> detail, QWidget* parent)
    : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 0, 20, 0);
    column->setSpacing(10);
    column->addStretch(1);
    icon_ = new QLabel(this);
    icon_->setAlignment(Qt::AlignCenter);
    text_ = new QLabel(this);
    detail_ = new QLabel(this);
    // Plain text format keeps markup characters in a message literal.
    for (QLabel* label : {text_, detail_}) {
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        label->setWordWrap(true);
    }
    text_->setFont(WorkbenchTypography::body());
    detail_->setFont(WorkbenchTypography::detail());
    column->addWidget(icon_);
    column->addWidget(text_);
    column->addWidget(detail_);
    column->addStretch(1);
    setMessage(text, icon, std::move(detail));
}

void PDFPreviewMessage::setMessage(const QString& text, const QString& icon, std::optional<QString> detail)
{
    symbol_ = icon;
    text_->setText(text);
    detail_->setText(detail.value_or(QString()));
    // Hiding the label, not just emptying it, takes its row and spacing out of the layout, so the
    // rest stays centred.
    detail_->setVisible(detail.has_value());
    refresh();
}

void PDFPreviewMessage::refresh()
{
    const QColor color = PDFPreviewStyle::secondary(palette());
    icon_->setPixmap(WorkbenchIcons::pixmap(symbol_, color, 30, devicePixelRatioF()));
    // Only the labels' palettes change, not this widget's, so this does not lead back into
    // changeEvent.
    for (QLabel* label : {text_, detail_}) {
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, color);
        label->setPalette(p);
    }
}

void PDFPreviewMessage::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange)
        refresh();
    QWidget::changeEvent(event);
}
