/*
 * Builds the top band of a tab page and the small controls that go with it: the header, its
 * capsule buttons, a progress strip and a support link. The header's setters store their value and
 * then run refresh(), which updates the labels and lays the row out again from the stored fields.
 * A status widget given to the header is passed on to the subtitle line, which shows it in the
 * subtitle's place without changing the line's height. The buttons and the link paint themselves,
 * so their size hints and paint code have to agree on paddings and icon sizes.
 */
#include "ui/WorkbenchChrome.h"

#include "ui/WorkbenchIcons.h"
#include "ui/WorkbenchTheme.h"
#include "ui/WorkbenchTypography.h"
#include "ui/WorkbenchWebsite.h"
#include "ui/WorkbenchToolTip.h"

#include <QDesktopServices>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

QColor WorkbenchLayout::headerAccent(const QPalette& palette) { return WorkbenchTheme::accent(palette); }

QFrame* WorkbenchLayout::divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("color: palette(mid); background: palette(mid);"));
    return line;
}

// Only the body has a stretch factor, so it takes the height left over by the header and the
// one-pixel line. The page must not have a layout yet, because Qt does not replace an existing
// one.
void WorkbenchLayout::page(QWidget* page, QWidget* header, QWidget* body)
{
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(header);
    column->addWidget(divider(page));
    column->addWidget(body, 1);
    page->setAutoFillBackground(true);
}

// The row is returned without a parent, so the caller owns it until it is handed on, for example
// to a header, which adopts it. `layout` is an output: whatever the caller passes in is
// overwritten with the layout to add buttons to.
QWidget* WorkbenchLayout::headerActions(QHBoxLayout*& layout)
{
    auto* row = new QWidget();
    layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    return row;
}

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
    // Takes the label over from whoever created it. There is no layout in this widget, so
    // arrange() positions both children by hand.
    SubtitleLine(QLabel* subtitle, QWidget* parent) : QWidget(parent), subtitle_(subtitle)
    {
        subtitle_->setParent(this);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }

    // The earlier status is only forgotten here; disposing of it is left to the caller. Passing
    // null brings the subtitle back.
    void setStatus(QWidget* status)
    {
        status_ = status;
        if (status_) {
            status_->setParent(this);
            // setParent() hides the widget it moves, so it has to be shown explicitly.
            status_->show();
        }
        // Invisible while a status shows, and so hidden from accessibility too.
        subtitle_->setVisible(!status_);
        updateGeometry();
        arrange();
    }

    void setMinimumLineWidth(int width)
    {
        minimumWidth_ = width;
        updateGeometry();
    }

    QSize sizeHint() const override
    {
        // The subtitle counts even while it is hidden, so a status shorter than the subtitle does
        // not narrow the line.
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
        // Without a layout here, a child whose size hint changes, such as a progress strip with a
        // longer title, is only noticed through this event. The line then passes the new width up
        // and places its children again.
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
            // The status gets the width it asks for, not the width of the line, and is centred
            // vertically: a hint 16 high in a line of 20 starts at y = 2. A taller one is cut to
            // the line's height.
            const int h = std::min(status_->sizeHint().height(), height());
            status_->setGeometry(0, (height() - h) / 2, std::max(status_->sizeHint().width(), 0), h);
        }
    }

    QLabel* subtitle_;
    QWidget* status_ = nullptr;
    int minimumWidth_ = 0;
};

// An indeterminate circular indicator of the small control size (16 px).
class Spinner : public QWidget {
public:
    explicit Spinner(QWidget* parent) : QWidget(parent)
    {
        setFixedSize(16, 16);
        // Twelve steps of 80 ms make one turn in just under a second. The timer runs only between
        // the show and hide events, so a hidden spinner causes no repaints.
        timer_.setInterval(80);
        connect(&timer_, &QTimer::timeout, this, [this] {
            step_ = (step_ + 1) % 12;
            update();
        });
    }

protected:
    void showEvent(QShowEvent*) override { timer_.start(); }
    void hideEvent(QHideEvent*) override { timer_.stop(); }

    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(width() / 2.0, height() / 2.0);
        const QColor base = WorkbenchTheme::ink(palette());
        for (int i = 0; i < 12; ++i) {
            QColor c = base;
            // Opacity rises from 0.15 to 0.85 around the circle, and the brightest spoke moves on
            // with the step. At step 0 spoke 11 has the remainder 11 and is brightest; at step 1
            // it is spoke 0, since 12 + 0 − 1 = 11. Adding 12 keeps the left side of % from going
            // negative.
            c.setAlphaF(0.15 + 0.7 * ((12 + i - step_) % 12) / 11.0);
            painter.setPen(QPen(c, 1.6, Qt::SolidLine, Qt::RoundCap));
            // The round cap adds half the pen width, so a spoke reaches 7.8 from the centre and
            // stays inside the 8-pixel half of the widget.
            painter.drawLine(QPointF(0, -3.6), QPointF(0, -7));
            painter.rotate(30);
        }
    }

private:
    QTimer timer_;
    int step_ = 0;
};

// A thin vertical separator line.
class Divider : public QWidget {
public:
    Divider(int height, QWidget* parent) : QWidget(parent) { setFixedSize(1, height); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), WorkbenchTheme::cardBorder(palette()));
    }
};

// A borderless text button in the accent colour (the strip's "取消").
class PlainTextButton : public QAbstractButton {
public:
    PlainTextButton(const QString& text, const QFont& font, QWidget* parent) : QAbstractButton(parent)
    {
        setText(text);
        setFont(font);
        setFocusPolicy(Qt::TabFocus);
    }

    QSize sizeHint() const override
    {
        const QFontMetricsF metrics(font());
        return QSize(static_cast<int>(std::ceil(metrics.horizontalAdvance(text()))) + 2,
                     static_cast<int>(std::ceil(metrics.height())));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        QColor color = WorkbenchTheme::accent(palette());
        if (!isEnabled())
            color.setAlphaF(0.45);
        else if (isDown())
            color = color.darker(130);
        painter.setPen(color);
        painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
    }
};

// One opener shared by all support links, empty until setOpener() stores one. Being a local
// static, it is created on first use and does not depend on initialisation order.
std::function<bool(const QUrl&)>& supportOpener()
{
    static std::function<bool(const QUrl&)> opener;
    return opener;
}

// Header buttons: large control size, capsule shape.
constexpr int buttonHeight = 30;
constexpr int buttonPadding = 14;
constexpr int buttonIcon = 15;
constexpr int buttonGap = 6;
// A title is shrunk to this fraction of its font size at most; if that is still too wide, it is
// elided.
constexpr double smallestScale = 0.8;

} // namespace

// ---- WorkbenchHeader ----

WorkbenchHeader::WorkbenchHeader(Fields fields, QWidget* actions, QWidget* parent)
    : QWidget(parent), fields_(std::move(fields)), actions_(actions)
{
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
    // Created without a parent because the subtitle line adopts it a few lines below.
    subtitleLabel_ = new QLabel;
    subtitleLabel_->setTextFormat(Qt::PlainText);
    subtitleLabel_->setFont(WorkbenchTypography::detail());
    subtitleLabel_->setWordWrap(false);
    subtitleLabel_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    subtitleLine_ = new SubtitleLine(subtitleLabel_, titleBlock_);
    column->addWidget(subtitleLine_);

    // The header owns the actions from here on, but they only get a place in the row in refresh(),
    // which therefore has to run after the tile and title block exist.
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
    // Setting the current status again must do nothing, or the widget on show would be scheduled
    // for deletion.
    if (status == status_)
        return;
    if (status_)
        status_->deleteLater();
    status_ = status;
    static_cast<SubtitleLine*>(subtitleLine_)->setStatus(status_);
    refresh();
}

void WorkbenchHeader::refresh()
{
    static_cast<IconTile*>(tile_)->setSymbol(fields_.icon);
    titleLabel_->setText(fields_.title);
    subtitleLabel_->setText(fields_.subtitle);
    refreshColors();
    // The line disappears only when there is neither a subtitle nor a status, and the title is
    // then alone in its column.
    subtitleLine_->setVisible(!fields_.subtitle.isEmpty() || status_);
    // With a given title width the block itself sets the width; otherwise the line asks for at
    // least 170, so short subtitles still leave a column of that width.
    static_cast<SubtitleLine*>(subtitleLine_)->setMinimumLineWidth(fields_.titleWidth ? 0 : 170);
    if (fields_.titleWidth) {
        // The column keeps its width, and widens only while a status needs more (a long count
        // with its "取消"), so neither is ever cut.
        titleBlock_->setMinimumWidth(static_cast<int>(std::lround(*fields_.titleWidth)));
        // Reads back the minimum set just above, so the order matters: a title width of 200.4
        // gives 200 for both limits, and a status lifts only the upper one.
        titleBlock_->setMaximumWidth(status_ ? QWIDGETSIZE_MAX : titleBlock_->minimumWidth());
        titleBlock_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    } else {
        titleBlock_->setMinimumWidth(0);
        titleBlock_->setMaximumWidth(QWIDGETSIZE_MAX);
        titleBlock_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    }

    // The row is rebuilt from nothing because the place of the actions depends on the fields.
    // Deleting a layout item frees the item or spacer but not its widget, so tile, title block and
    // actions survive as children of the header.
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
        // The expanding spacer takes the free width and so pushes the actions to the right edge;
        // in the other branch the trailing stretch keeps them next to the title.
        row_->addSpacerItem(new QSpacerItem(8, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
        if (actions_)
            row_->addWidget(actions_, 0, Qt::AlignVCenter);
    }
}

void WorkbenchHeader::changeEvent(QEvent* event)
{
    // The subtitle's colour is set explicitly on the label's own palette, so it does not follow a
    // theme change by itself and has to be worked out again.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        refreshColors();
    QWidget::changeEvent(event);
}

void WorkbenchHeader::refreshColors()
{
    QPalette subtitlePalette = subtitleLabel_->palette();
    const QColor secondary = WorkbenchTheme::secondary(palette());
    // Stops when the colour is already right, which spares the label a palette change on each
    // refresh().
    if (subtitlePalette.color(QPalette::WindowText) == secondary)
        return;
    subtitlePalette.setColor(QPalette::WindowText, secondary);
    subtitleLabel_->setPalette(subtitlePalette);
}

// ---- WorkbenchHeaderButton ----

WorkbenchHeaderButton::WorkbenchHeaderButton(const QString& title, const QString& icon, bool prominent,
                                             std::optional<QString> help, QWidget* parent)
    : QAbstractButton(parent), icon_(icon), prominent_(prominent), help_(std::move(help))
{
    setText(title);
    setFont(WorkbenchTypography::body());
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAccessibleName(title);
    refreshTooltip();
}

void WorkbenchHeaderButton::setProminent(bool prominent)
{
    // Prominence affects colours only, so a repaint is enough; a changed symbol can alter the
    // width and needs updateGeometry() as well.
    prominent_ = prominent;
    update();
}

void WorkbenchHeaderButton::setSymbol(const QString& icon)
{
    icon_ = icon;
    updateGeometry();
    update();
}

void WorkbenchHeaderButton::setHelp(std::optional<QString> help)
{
    help_ = std::move(help);
    refreshTooltip();
}

// With no help text the tooltip repeats the title, which keeps an elided title readable. A help
// text that is present but empty is used as it is and does not fall back to the title.
void WorkbenchHeaderButton::refreshTooltip() { setToolTip(workbenchPlainToolTip(help_ ? *help_ : text())); }

// Titles should be changed through this method: a plain setText() would leave the accessible name
// and a tooltip taken from the title at their old wording.
void WorkbenchHeaderButton::setTitle(const QString& title)
{
    setText(title);
    setAccessibleName(title);
    refreshTooltip();
}

// The width needed when only the title is scaled; padding and icon keep their size, 28 without an
// icon and 49 with one. The font must be sized in pixels, as pixelSize() is −1 otherwise. Sizes
// are rounded to whole pixels, so 13 at scale 0.8 becomes 10.
double WorkbenchHeaderButton::contentWidth(double scale) const
{
    QFont font = this->font();
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(font.pixelSize() * scale))));
    // Fractional advances: a width rounded down would elide a title that fits.
    const double textWidth = QFontMetricsF(font).horizontalAdvance(text());
    return 2 * buttonPadding + (icon_.isEmpty() ? 0 : buttonIcon + buttonGap) + textWidth;
}

QSize WorkbenchHeaderButton::sizeHint() const
{
    return QSize(static_cast<int>(std::ceil(contentWidth(1.0))), buttonHeight);
}

// Allows a layout to squeeze the button until just the icon and an ellipsis fit.
QSize WorkbenchHeaderButton::minimumSizeHint() const
{
    const int fixed = 2 * buttonPadding + (icon_.isEmpty() ? 0 : buttonIcon + buttonGap);
    return QSize(fixed + static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(QStringLiteral("…")))),
                 buttonHeight);
}

// Finds the scale at which the title fills the space left by padding and icon. With an icon and a
// title 100 wide the natural width is 149: at 139 the scale is (139 − 49) / 100 = 0.9, while at
// 109 the result 0.6 is raised to 0.8 and the title gets elided.
double WorkbenchHeaderButton::titleScale() const
{
    const double natural = contentWidth(1.0);
    if (width() >= natural)
        return 1.0;
    const double fixed = 2 * buttonPadding + (icon_.isEmpty() ? 0 : buttonIcon + buttonGap);
    const double textNatural = natural - fixed;
    // An empty title has no width to divide by.
    if (textNatural <= 0)
        return 1.0;
    return std::clamp((width() - fixed) / textNatural, smallestScale, 1.0);
}

// The half pixel matches the tolerance paintEvent() gives the title before eliding it, so rounding
// alone does not count as elision.
bool WorkbenchHeaderButton::isTitleElided() const { return width() + 0.5 < contentWidth(smallestScale); }

void WorkbenchHeaderButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette pal = palette();
    const QColor accent = WorkbenchLayout::headerAccent(pal);
    if (!isEnabled())
        painter.setOpacity(0.45);
    // The half-pixel inset keeps the smoothed edge inside the widget. At a height of 30 the shape
    // is 29 high, and a radius of 14.5 makes its ends half circles.
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = shape.height() / 2;
    QColor textColor;
    if (prominent_) {
        QColor fill = isDown() ? accent.darker(120) : accent;
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(shape, radius, radius);
        textColor = WorkbenchTheme::alternateSelectedControlText(pal);
    } else {
        QColor fill = accent;
        fill.setAlphaF(isDown() ? 0.22 : 0.12);
        painter.setPen(Qt::NoPen);
        // The card colour goes down first so that the translucent accent blends with it and not
        // directly with whatever lies behind the button.
        painter.setBrush(WorkbenchTheme::cardBackground(pal));
        painter.drawRoundedRect(shape, radius, radius);
        painter.setBrush(fill);
        painter.drawRoundedRect(shape, radius, radius);
        textColor = accent;
    }

    const double scale = titleScale();
    QFont font = this->font();
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(font.pixelSize() * scale))));
    painter.setFont(font);
    const QFontMetricsF metrics(font);
    const int iconSpace = icon_.isEmpty() ? 0 : buttonIcon + buttonGap;
    const double available = std::max(0.0, double(width() - 2 * buttonPadding - iconSpace) + 0.5);
    // Eliding comes after scaling and measures with the scaled font, so a title that fits once
    // shrunk is shown in full.
    const QString shown = metrics.elidedText(text(), Qt::ElideRight, available);
    const double contentWidth = iconSpace + metrics.horizontalAdvance(shown);
    // Icon and title are centred as one block but never start inside the left padding: a block 70
    // wide in a button of 120 starts at 25, one of 110 at 14 instead of 5.
    double x = std::max(double(buttonPadding), (width() - contentWidth) / 2);
    if (!icon_.isEmpty()) {
        painter.drawPixmap(QRect(int(std::lround(x)), (height() - buttonIcon) / 2, buttonIcon, buttonIcon),
                           WorkbenchIcons::pixmap(icon_, textColor, buttonIcon, devicePixelRatioF()));
        x += iconSpace;
    }
    painter.setPen(textColor);
    painter.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
}

ClearFileListButton::ClearFileListButton(QWidget* parent)
    : WorkbenchHeaderButton(QStringLiteral("清空列表"), QStringLiteral("trash"), false, std::nullopt, parent)
{
}

// ---- WorkbenchProgress ----

namespace {

// The width `title` needs with every number as long as its longest one and written in the widest
// figure: counts that grow during an export ("正在导出 3228 / 30000 页") then leave "取消" in place.
int steadyTitleWidth(const QString& title, const QFont& font)
{
    const QFontMetrics metrics(font);
    // Digits need not be equally wide in a proportional font, so the widest is measured and not
    // assumed.
    QChar widest = QLatin1Char('0');
    for (char digit = '1'; digit <= '9'; ++digit)
        if (metrics.horizontalAdvance(QLatin1Char(digit)) > metrics.horizontalAdvance(widest))
            widest = QLatin1Char(digit);
    qsizetype longest = 0;
    // Finds the longest run of digits, jumping past each run and stepping one character elsewhere.
    // For "3228 / 30000" the result is 5; without digits it stays 0 and the title is measured
    // unchanged.
    for (qsizetype i = 0; i < title.size();) {
        qsizetype end = i;
        while (end < title.size() && title[end].isDigit())
            ++end;
        longest = std::max(longest, end - i);
        i = end == i ? i + 1 : end;
    }
    QString widened;
    for (qsizetype i = 0; i < title.size();) {
        if (!title[i].isDigit()) {
            widened += title[i++];
            continue;
        }
        while (i < title.size() && title[i].isDigit())
            ++i;
        // Each run, whatever its length, becomes `longest` copies of the widest digit. With 8 as
        // the widest, "3228 / 30000" is measured as "88888 / 88888", the same as "9 / 30000".
        widened += QString(longest, widest);
    }
    return metrics.boundingRect(QRect(0, 0, QWIDGETSIZE_MAX, QWIDGETSIZE_MAX), Qt::AlignLeft | Qt::TextSingleLine, widened)
        .width();
}

} // namespace

WorkbenchProgress::WorkbenchProgress(const QString& title, std::function<void()> onCancel, QWidget* parent)
    : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(9);
    row->addWidget(new Spinner(this), 0, Qt::AlignVCenter);
    title_ = new QLabel(title, this);
    title_->setTextFormat(Qt::PlainText);
    title_->setWordWrap(false);
    title_->setFont(WorkbenchTypography::system(13, QFont::Medium));
    title_->setMinimumWidth(steadyTitleWidth(title, title_->font()));
    row->addWidget(title_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Has to follow the stretch, because the cancel button is inserted just before the last item
    // of the row.
    setOnCancel(std::move(onCancel));
}

void WorkbenchProgress::setTitle(const QString& title)
{
    // The reserved width stays the same from one title to the next while the other text and the
    // length of the longest number do. A running count below a fixed total therefore does not move
    // the button, but a total with more digits does.
    title_->setMinimumWidth(steadyTitleWidth(title, title_->font()));
    title_->setText(title);
}

QString WorkbenchProgress::title() const { return title_->text(); }

// Adds the divider and button when a callback first arrives and removes them when it is cleared.
// Replacing one callback with another leaves the widgets alone, since the click handler reads
// onCancel_ at the time of the click.
void WorkbenchProgress::setOnCancel(std::function<void()> onCancel)
{
    onCancel_ = std::move(onCancel);
    auto* row = static_cast<QHBoxLayout*>(layout());
    if (onCancel_ && !cancel_) {
        divider_ = new Divider(14, this);
        cancel_ = new PlainTextButton(QStringLiteral("取消"), WorkbenchTypography::system(13, QFont::Medium), this);
        connect(cancel_, &QAbstractButton::clicked, this, [this] {
            if (onCancel_)
                onCancel_();
        });
        // Before the trailing stretch.
        row->insertWidget(row->count() - 1, divider_, 0, Qt::AlignVCenter);
        row->insertWidget(row->count() - 1, cancel_, 0, Qt::AlignVCenter);
    } else if (!onCancel_ && cancel_) {
        // Deleting the widgets also takes them out of the row. The pointers must be reset, as
        // cancel_ decides whether a later callback creates the button again.
        delete divider_;
        delete cancel_;
        divider_ = nullptr;
        cancel_ = nullptr;
    }
}

// ---- WorkbenchSupportLink ----

WorkbenchSupportLink::WorkbenchSupportLink(QWidget* parent) : QAbstractButton(parent)
{
    setText(QStringLiteral("技术支持"));
    setFont(WorkbenchTypography::detail());
    setToolTip(QStringLiteral("在默认浏览器打开技术支持页面"));
    setAccessibleName(text());
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this,
            [this] { WorkbenchWebsite::open(WorkbenchWebsite::support(), window(), supportOpener()); });
}

void WorkbenchSupportLink::setOpener(std::function<bool(const QUrl&)> opener) { supportOpener() = std::move(opener); }

QSize WorkbenchSupportLink::sizeHint() const
{
    const QFontMetrics metrics = fontMetrics();
    // The globe is two pixels smaller than the text line, and paintEvent() repeats this sum and
    // the gap of 4. With a line height of 16 the icon is 14 and the hint 18 high.
    const int icon = metrics.height() - 2;
    return QSize(icon + 4 + static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(text()))) + 1,
                 metrics.height() + 2);
}

void WorkbenchSupportLink::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QFontMetrics metrics = fontMetrics();
    const int icon = metrics.height() - 2;
    QColor iconColor = WorkbenchTheme::accent(palette());
    QColor textColor = WorkbenchTheme::secondary(palette());
    // Without a frame, the darker globe and the stronger text colour are what show that the link
    // is pressed.
    if (isDown()) {
        iconColor = iconColor.darker(130);
        textColor = WorkbenchTheme::ink(palette());
    }
    painter.drawPixmap(QRect(0, (height() - icon) / 2, icon, icon),
                       WorkbenchIcons::pixmap(QStringLiteral("globe"), iconColor, icon, devicePixelRatioF()));
    painter.setPen(textColor);
    painter.drawText(QRect(icon + 4, 0, width() - icon - 4, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
}
