/*
 * Builds the progress strip and the small self-painted widgets in it. The constructor lays out
 * spinner, title and a trailing stretch, then leaves the optional divider and cancel button to
 * setOnCancel(), which adds or removes them as a pair. The title's minimum width comes from a
 * widened copy of its text, measured again whenever the title is set. The spinner's timer runs
 * only between its show and hide events.
 */
#include "ui/WorkbenchProgress.h"

#include "ui/WorkbenchTheme.h"
#include "ui/WorkbenchTypography.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

// An indeterminate circular indicator of the small control size (16 px).
class Spinner : public QWidget {
public:
    explicit Spinner(QWidget* parent) : QWidget(parent)
    {
        setFixedSize(16, 16);
        timer_.setInterval(80);
        connect(&timer_, &QTimer::timeout, this, [this] {
            // Twelve steps of 80 ms make a turn in 0.96 s. The remainder keeps step_ within 0 to
            // 11, which paintEvent() needs for its own remainder to stay non-negative.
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
            // Opacity runs from 0.15 at remainder 0 to 0.85 at remainder 11. With step_ at 3,
            // spoke 2 gets (12 + 2 - 3) % 12 = 11 and is the strongest, while spoke 3 gets 0 and
            // is the faintest; the next step moves both one spoke clockwise.
            c.setAlphaF(0.15 + 0.7 * ((12 + i - step_) % 12) / 11.0);
            painter.setPen(QPen(c, 1.6, Qt::SolidLine, Qt::RoundCap));
            // Drawn straight up from the centre; the rotation below accumulates, so the same line
            // serves all twelve spokes. The round cap adds 0.8 to the outer 7, which still fits
            // the 8 available.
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
        // Reachable with the Tab key, while a mouse click leaves the focus where it was.
        setFocusPolicy(Qt::TabFocus);
    }

    QSize sizeHint() const override
    {
        const QFontMetricsF metrics(font());
        // Rounded up because a width cut to whole pixels could clip the last glyph.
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

// The width `title` needs with every number as long as its longest one and written in the widest
// figure: counts that grow during an export ("正在导出 3228 / 30000 页") then leave "取消" in place.
int steadyTitleWidth(const QString& title, const QFont& font)
{
    const QFontMetrics metrics(font);
    // Digits can differ in width in a proportional font, so the widest is found by measuring; on a
    // tie the earlier digit stays.
    QChar widest = QLatin1Char('0');
    for (char digit = '1'; digit <= '9'; ++digit)
        if (metrics.horizontalAdvance(QLatin1Char(digit)) > metrics.horizontalAdvance(widest))
            widest = QLatin1Char(digit);
    qsizetype longest = 0;
    for (qsizetype i = 0; i < title.size();) {
        qsizetype end = i;
        while (end < title.size() && title[end].isDigit())
            ++end;
        longest = std::max(longest, end - i);
        // A character that is no digit leaves `end` at `i`, so one step is forced; otherwise the
        // loop would never advance.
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
        // Each run of digits becomes `longest` copies of the widest digit. If that is 0, "3228 /
        // 30000" is measured as "00000 / 00000", and "9 / 30000" gives the same width. A title
        // without digits is measured unchanged.
        widened += QString(longest, widest);
    }
    // The practically unlimited rectangle keeps its own size from restricting the measured text.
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
    // Has to come after the stretch is added, because the cancel pair is inserted relative to the
    // last item of the row.
    setOnCancel(std::move(onCancel));
}

void WorkbenchProgress::setTitle(const QString& title)
{
    title_->setMinimumWidth(steadyTitleWidth(title, title_->font()));
    title_->setText(title);
}

QString WorkbenchProgress::title() const { return title_->text(); }

void WorkbenchProgress::setOnCancel(std::function<void()> onCancel)
{
    // Stored even when the button already exists: its click handler reads onCancel_ at the time of
    // the click, so a new action needs no new connection.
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
        // count() has grown by the divider, so the button lands between it and the stretch: a row
        // of 3 items puts the divider at 2, then a row of 4 puts the button at 3.
        row->insertWidget(row->count() - 1, cancel_, 0, Qt::AlignVCenter);
    } else if (!onCancel_ && cancel_) {
        delete divider_;
        delete cancel_;
        // With the pointers reset, the accessors return null and a later cancel action builds a
        // new pair.
        divider_ = nullptr;
        cancel_ = nullptr;
    }
}
