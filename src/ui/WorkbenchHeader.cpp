/*
 * Lays out the band at the top of a page from the texts, status and actions its owner passes in.
 * Each setter stores its value and ends in refresh, which writes the texts, sets the width limits
 * of the title block and rebuilds the row from the same widgets. A status takes a second path
 * first: the header keeps the pointer and deletes the previous widget, while the subtitle line
 * places the new one over the hidden subtitle. Palette changes touch only the subtitle's colour.
 */
#include "ui/WorkbenchHeader.h"

#include "ui/WorkbenchIcons.h"
#include "ui/WorkbenchLayout.h"
#include "ui/WorkbenchTheme.h"
#include "ui/WorkbenchTypography.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// The 44 × 44 accent tile with the tab's symbol in white.
class IconTile : public QWidget {
public:
    explicit IconTile(QWidget* parent) : QWidget(parent)
    {
        setFixedSize(44, 44);
        setAccessibleName(QString());
    }

    void setSymbol(const QString& symbol)
    {
        symbol_ = symbol;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(WorkbenchLayout::headerAccent(palette()));
        painter.drawRoundedRect(QRectF(rect()), 11, 11);
        const int side = 24;
        painter.drawPixmap(QRect((width() - side) / 2, (height() - side) / 2, side, side),
                           WorkbenchIcons::pixmap(symbol_, Qt::white, side, devicePixelRatioF()));
    }

private:
    QString symbol_;
};

// The subtitle line: the subtitle keeps its space while a status is drawn over it, so the header
// does not move when a status comes or goes.
class SubtitleLine : public QWidget {
public:
    // Takes the label as its child, so the caller may create it without a parent. There is no
    // layout here: arrange places the label and the status by hand.
    SubtitleLine(QLabel* subtitle, QWidget* parent) : QWidget(parent), subtitle_(subtitle)
    {
        subtitle_->setParent(this);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }

    // Does not delete the previous status; that is the header's part. Null brings the subtitle
    // back.
    void setStatus(QWidget* status)
    {
        status_ = status;
        if (status_) {
            status_->setParent(this);
            // Changing a widget's parent hides it, so it has to be shown again explicitly.
            status_->show();
        }
        // Invisible while a status shows, and so hidden from accessibility too.
        subtitle_->setVisible(!status_);
        updateGeometry();
        // Called directly because the line may keep its size, and then no resize event would place
        // the new status.
        arrange();
    }

    void setMinimumLineWidth(int width)
    {
        minimumWidth_ = width;
        updateGeometry();
    }

    // The widest of three: with a subtitle of 120, a minimum of 170 and a status of 210 the hint
    // is 210. The hidden subtitle still counts, so a short status does not narrow the line.
    QSize sizeHint() const override
    {
        int width = std::max(subtitle_->sizeHint().width(), minimumWidth_);
        if (status_)
            width = std::max(width, status_->sizeHint().width());
        return QSize(width, lineHeight());
    }

    // A status is never squeezed: its phrase and its "取消" would run into each other.
    QSize minimumSizeHint() const override
    {
        return QSize(std::max(minimumWidth_, status_ ? status_->sizeHint().width() : 0), lineHeight());
    }

protected:
    void resizeEvent(QResizeEvent*) override { arrange(); }

    bool event(QEvent* event) override
    {
        // Without a layout of its own, the line receives this event when a child's size hint
        // changes, such as a status whose text grows. It passes the news up to the title block's
        // layout and places the children again.
        if (event->type() == QEvent::LayoutRequest) {
            updateGeometry();
            arrange();
        }
        return QWidget::event(event);
    }

private:
    // One height whatever is shown: the detail line or a status strip, whichever is taller.
    int lineHeight() const { return std::max(QFontMetrics(WorkbenchTypography::detail()).height(), 20); }

    void arrange()
    {
        subtitle_->setGeometry(rect());
        if (status_) {
            // The status is cut to the line's height and centred in it: in a line of 20, a status
            // 16 high starts at y = 2. Its width is its own hint, not the line's.
            const int h = std::min(status_->sizeHint().height(), height());
            status_->setGeometry(0, (height() - h) / 2, std::max(status_->sizeHint().width(), 0), h);
        }
    }

    QLabel* subtitle_;
    QWidget* status_ = nullptr;
    int minimumWidth_ = 0;
};

} // namespace

WorkbenchHeader::WorkbenchHeader(Fields fields, QWidget* actions, QWidget* parent)
    : QWidget(parent), fields_(std::move(fields)), actions_(actions)
{
    // The height is fixed here, so nothing that refresh does to the row can move the page below.
    setFixedHeight(fixedHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(sidePadding, 0, sidePadding, 0);
    row_->setSpacing(0);

    auto* tile = new IconTile(this);
    tile_ = tile;

    titleBlock_ = new QWidget(this);
    auto* column = new QVBoxLayout(titleBlock_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(5);
    titleLabel_ = new QLabel(titleBlock_);
    titleLabel_->setTextFormat(Qt::PlainText);
    titleLabel_->setFont(WorkbenchTypography::weighted(WorkbenchTypography::title(), QFont::Bold));
    titleLabel_->setWordWrap(false);
    column->addWidget(titleLabel_);
    subtitleLabel_ = new QLabel;
    subtitleLabel_->setTextFormat(Qt::PlainText);
    subtitleLabel_->setFont(WorkbenchTypography::detail());
    subtitleLabel_->setWordWrap(false);
    subtitleLabel_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    subtitleLine_ = new SubtitleLine(subtitleLabel_, titleBlock_);
    column->addWidget(subtitleLine_);

    // The actions belong to the header from here on, even before refresh puts them in the row.
    if (actions_)
        actions_->setParent(this);
    refresh();
}

void WorkbenchHeader::setFields(Fields fields)
{
    fields_ = std::move(fields);
    refresh();
}

void WorkbenchHeader::setSubtitle(const QString& subtitle)
{
    fields_.subtitle = subtitle;
    refresh();
}

void WorkbenchHeader::setStatus(QWidget* status)
{
    // Without this return, passing the current status again would schedule the very widget on show
    // for deletion.
    if (status == status_)
        return;
    // Deletion waits for the event loop, so the old status may still be handling a signal, such as
    // its own button's click, when it is replaced.
    if (status_)
        status_->deleteLater();
    status_ = status;
    static_cast<SubtitleLine*>(subtitleLine_)->setStatus(status_);
    refresh();
}

// Relies on the status pointer already being up to date, as both the line's visibility and the
// width limits depend on it. It may run any number of times, since it rebuilds the row from
// nothing.
void WorkbenchHeader::refresh()
{
    static_cast<IconTile*>(tile_)->setSymbol(fields_.icon);
    titleLabel_->setText(fields_.title);
    subtitleLabel_->setText(fields_.subtitle);
    refreshColors();
    // With neither subtitle nor status the line leaves the layout, and the title alone is centred
    // in the band.
    subtitleLine_->setVisible(!fields_.subtitle.isEmpty() || status_);
    static_cast<SubtitleLine*>(subtitleLine_)->setMinimumLineWidth(fields_.titleWidth ? 0 : 170);
    if (fields_.titleWidth) {
        // The column keeps its width, and widens only while a status needs more (a long count
        // with its "取消"), so neither is ever cut.
        titleBlock_->setMinimumWidth(static_cast<int>(std::lround(*fields_.titleWidth)));
        // A titleWidth of 220.4 rounds to 220. Without a status both limits are 220; with one only
        // the lower limit remains.
        titleBlock_->setMaximumWidth(status_ ? QWIDGETSIZE_MAX : titleBlock_->minimumWidth());
        titleBlock_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    } else {
        titleBlock_->setMinimumWidth(0);
        titleBlock_->setMaximumWidth(QWIDGETSIZE_MAX);
        titleBlock_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    }

    // Deletes the layout items only. The widgets stay children of the header and are added again
    // below, in the order that actionsFollowTitle asks for.
    while (row_->count() > 0)
        delete row_->takeAt(0);
    row_->addWidget(tile_, 0, Qt::AlignVCenter);
    row_->addSpacing(spacing);
    row_->addWidget(titleBlock_, 0, Qt::AlignVCenter);
    if (fields_.actionsFollowTitle) {
        row_->addSpacing(spacing);
        if (actions_)
            row_->addWidget(actions_, 0, Qt::AlignVCenter);
        row_->addStretch(1);
    } else {
        // The spacer takes all spare width, which pushes the actions to the trailing edge, and
        // asks for a gap of 8 beside the title block.
        row_->addSpacerItem(new QSpacerItem(8, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
        if (actions_)
            row_->addWidget(actions_, 0, Qt::AlignVCenter);
    }
}

void WorkbenchHeader::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        refreshColors();
    QWidget::changeEvent(event);
}

// Takes the colour from the header's palette, because the label's own text colour is overridden
// here and would no longer follow a theme change. An equal colour returns early and spares the
// label a palette change on each refresh.
void WorkbenchHeader::refreshColors()
{
    QPalette subtitlePalette = subtitleLabel_->palette();
    const QColor secondary = WorkbenchTheme::secondary(palette());
    if (subtitlePalette.color(QPalette::WindowText) == secondary)
        return;
    subtitlePalette.setColor(QPalette::WindowText, secondary);
    subtitleLabel_->setPalette(subtitlePalette);
}
