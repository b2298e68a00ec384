/*
 * Lays out candidate values as a row of chips followed by a menu button for the rest, and rebuilds
 * that row when the content or the available width calls for it. setContent stores the data and
 * forces a rebuild, while a resize goes through arrange, which calls build only when the
 * arrangement differs. Measuring and building compute their widths separately and must agree, or a
 * row judged to fit could overflow. A click only calls the stored callback; the stored selection
 * stays until the next setContent. The query methods at the end read the built widgets.
 */
#include "split/preview/PDFSplitCandidateChips.h"

#include "ui/WorkbenchAccessibility.h"
#include "ui/WorkbenchIcons.h"
#include "ui/WorkbenchTheme.h"
#include "ui/WorkbenchTypography.h"
#include "ui/WorkbenchToolTip.h"

#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QProxyStyle>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int spacing = 7;
constexpr int menuSymbolWidth = 130;

QString pagesText(int count) { return QString::number(count) + QStringLiteral(" 页"); }

// Button and menu texts take "&" for a shortcut mark: a value's own "&" is doubled to show.
QString withoutMnemonics(QString text) { return text.replace(QLatin1Char('&'), QStringLiteral("&&")); }

// Menus that scroll in one column within the screen instead of spreading a long list over many
// columns past its edge (a search can find over a thousand values).
class ScrollingMenuStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget, QStyleHintReturn* data) const override
    {
        if (hint == SH_Menu_Scrollable)
            return 1;
        return QProxyStyle::styleHint(hint, option, widget, data);
    }
};

// One style shared by the menus here, made on first use. Setting a style on a widget does not pass
// ownership, so the application is its parent. The QPointer turns null if the style is deleted,
// and the next call makes a new one.
QStyle* scrollingMenuStyle()
{
    static QPointer<QStyle> style;
    if (!style) {
        style = new ScrollingMenuStyle;
        style->setParent(qApp);
    }
    return style;
}

// One candidate value: the value, then its page count in the secondary colour, on a capsule.
class CandidateChip : public QAbstractButton {
public:
    CandidateChip(const QString& value, int pages, bool selected, QWidget* parent)
        : QAbstractButton(parent), value_(value), pages_(pagesText(pages)), selected_(selected)
    {
        setFont(WorkbenchTypography::detail());
        setToolTip(workbenchPlainToolTip(value));
        setAccessibleName(value);
        // Checkable so that the button reports a checked state. A click leaves that state alone
        // because nextCheckState is empty, and painting reads selected_ instead.
        setCheckable(true);
        setChecked(selected);
        WorkbenchAccessibility::markChoice(this); // one value at most is chosen
        setCursor(Qt::PointingHandCursor);
    }

    // The same sum as sizeHint, usable before a chip exists, so that arrangementWidth can measure
    // rows that are never built. The two must stay in step. A value 40 wide with a count 20 wide
    // gives 8 + 40 + 5 + 20 + 8 = 81.
    static int idealWidth(const QString& value, int pages)
    {
        const QFontMetrics m(WorkbenchTypography::detail());
        return 8 + m.horizontalAdvance(value) + 5 + m.horizontalAdvance(pagesText(pages)) + 8;
    }

    QSize sizeHint() const override
    {
        const QFontMetrics m(font());
        return QSize(8 + m.horizontalAdvance(value_) + 5 + m.horizontalAdvance(pages_) + 8, 5 + m.height() + 5);
    }

protected:
    void nextCheckState() override {} // the owner decides the choice

    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QPalette& pal = palette();
        // Inset by half a pixel so that the one-pixel outline stays inside the widget and is not
        // clipped at its edges.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const double radius = r.height() / 2;
        QColor fill = selected_ ? WorkbenchTheme::accent(pal) : WorkbenchTheme::secondary(pal);
        fill.setAlphaF(selected_ ? 0.16f : 0.09f);
        p.setPen(selected_ ? QPen(WorkbenchTheme::accent(pal), 1) : Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(r, radius, radius);
        const QFontMetrics m(font());
        const int pagesWidth = m.horizontalAdvance(pages_);
        // What the margins, the gap and the count leave over goes to the value, so only the value
        // is shortened. At a width of 81 with a count of 20 it gets 40; at 30 the result would be
        // negative and is held at 0.
        const int room = std::max(0, width() - 16 - 5 - pagesWidth);
        const QString value = m.elidedText(value_, Qt::ElideRight, room);
        p.setPen(WorkbenchTheme::ink(pal));
        p.drawText(QRect(8, 0, room, height()), Qt::AlignLeft | Qt::AlignVCenter, value);
        p.setPen(WorkbenchTheme::secondary(pal));
        // Placed after the text as drawn, not after its room, so the gap stays 5 when the value is
        // elided. The extra pixel gives the last glyph some slack.
        p.drawText(QRect(8 + m.horizontalAdvance(value) + 5, 0, pagesWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter,
                   pages_);
    }

private:
    QString value_;
    QString pages_;
    bool selected_;
};

// Compact wins over a selection, so the narrowest label shows neither count nor value. Otherwise a
// value chosen among the rest takes the place of the count; three remaining values with none
// chosen give "更多 3".
QString fullLabel(const QList<PDFSplit::CandidateGroup>& rest, const std::optional<QString>& selectedInMenu, bool compact)
{
    if (compact)
        return QStringLiteral("更多");
    if (selectedInMenu)
        return QStringLiteral("更多 · ") + *selectedInMenu;
    return QStringLiteral("更多 ") + QString::number(rest.size());
}

// The width is capped only with a check mark, since that is when the label can hold a value of any
// length. A label 60 wide takes 88 without the mark and 104 with it; one 200 wide would take 244
// with it and is held at 130.
int menuWidth(const QString& label, bool checked)
{
    const QFontMetrics m(WorkbenchTypography::detail());
    // Margins, the text, the check symbol and the menu arrow.
    int width = 8 + m.horizontalAdvance(label) + 8 + 12;
    if (checked)
        width = std::min(menuSymbolWidth, width + 16);
    return width;
}

} // namespace

PDFSplitCandidateChips::PDFSplitCandidateChips(QWidget* parent) : QWidget(parent)
{
    WorkbenchAccessibility::markChoiceGroup(this, QStringLiteral("预选值"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void PDFSplitCandidateChips::setContent(QList<PDFSplit::CandidateGroup> groups, std::optional<QString> selectedValue,
                                        Select select)
{
    groups_ = std::move(groups);
    selected_ = std::move(selectedValue);
    select_ = std::move(select);
    // No arrangement has −1 chips, so arrange cannot return early and builds a new row even if
    // only the values changed.
    shownChips_ = -1;
    updateGeometry();
    // Runs at the present width; if the layout then changes that width, resizeEvent arranges
    // again.
    arrange();
}

// Measures an arrangement without building it: indexes 0 to 3 allow 4 to 1 chips, 4 leaves only
// the menu, and 5 shortens its label. With two groups, indexes 0 to 2 all measure both chips and
// no menu, so they give the same width.
int PDFSplitCandidateChips::arrangementWidth(int index) const
{
    const int limit = index >= 4 ? 0 : 4 - index;
    const bool compact = index == 5;
    int width = 0;
    int items = 0;
    const int chips = std::min<int>(limit, groups_.size());
    for (int i = 0; i < chips; ++i, ++items)
        width += CandidateChip::idealWidth(groups_.at(i).value, static_cast<int>(groups_.at(i).pages.size()));
    if (groups_.size() > chips) {
        const QList<PDFSplit::CandidateGroup> rest = groups_.mid(chips);
        std::optional<QString> inMenu;
        // The selection may sit in a chip at one index and in the menu at the next. Only in the
        // menu does it add the check mark and change the full label.
        for (const PDFSplit::CandidateGroup& g : rest)
            if (selected_ && g.value == *selected_)
                inMenu = g.value;
        width += menuWidth(fullLabel(rest, inMenu, compact), inMenu.has_value());
        ++items;
    }
    // Gaps lie between items only: four chips and no menu take three gaps, 21 in all, and an empty
    // row takes none.
    return width + std::max(0, items - 1) * spacing;
}

QSize PDFSplitCandidateChips::sizeHint() const
{
    return QSize(arrangementWidth(0), 5 + QFontMetrics(WorkbenchTypography::detail()).height() + 5);
}

QSize PDFSplitCandidateChips::minimumSizeHint() const { return QSize(arrangementWidth(5), sizeHint().height()); }

void PDFSplitCandidateChips::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    arrange();
}

void PDFSplitCandidateChips::arrange()
{
    int chosen = 5;
    for (int i = 0; i < 6; ++i) {
        if (arrangementWidth(i) <= width()) {
            chosen = i;
            break;
        }
    }
    // Must mirror the mapping in arrangementWidth, or the row built would not be the one measured.
    const int limit = chosen >= 4 ? 0 : 4 - chosen;
    const bool compact = chosen == 5;
    // Keeps the widgets, and with them an open menu or a pressed chip, when a resize does not
    // change the arrangement.
    if (row_ && limit == shownChips_ && compact == compact_)
        return;
    build(limit, compact);
}

void PDFSplitCandidateChips::build(int limit, bool compact)
{
    // The old row goes in a later turn: a click in it may be what changed the content.
    if (row_) {
        // Until the deferred deletion it is still a child of this widget, so it is hidden at once
        // and its name tells it from the row in use.
        row_->hide();
        row_->setObjectName(QStringLiteral("discarded"));
        row_->deleteLater();
    }
    row_ = new QWidget(this);
    // Stores the limit, not the number of chips made, because arrange compares limits. With two
    // groups and a limit of 4 it is 4.
    shownChips_ = limit;
    compact_ = compact;
    const int height = sizeHint().height();
    int x = 0;
    const int chips = std::min<int>(limit, groups_.size());
    for (int i = 0; i < chips; ++i) {
        const PDFSplit::CandidateGroup& g = groups_.at(i);
        auto* chip = new CandidateChip(g.value, static_cast<int>(g.pages.size()), selected_ && *selected_ == g.value, row_);
        const QSize hint = chip->sizeHint();
        chip->setGeometry(x, (height - hint.height()) / 2, hint.width(), hint.height());
        x += hint.width() + spacing;
        // The value is captured by copy, so the handler does not depend on groups_, which
        // setContent replaces.
        connect(chip, &QAbstractButton::clicked, this, [this, value = g.value] {
            if (select_)
                select_(value);
        });
    }
    if (groups_.size() > chips) {
        const QList<PDFSplit::CandidateGroup> rest = groups_.mid(chips);
        std::optional<QString> inMenu;
        for (const PDFSplit::CandidateGroup& g : rest)
            if (selected_ && g.value == *selected_)
                inMenu = g.value;
        auto* button = new QToolButton(row_);
        // menuButton finds the button by this name.
        button->setObjectName(QStringLiteral("moreCandidates"));
        button->setFont(WorkbenchTypography::detail());
        button->setPopupMode(QToolButton::InstantPopup);
        button->setAutoRaise(true);
        button->setAccessibleName(QStringLiteral("更多候选"));
        button->setAccessibleDescription(inMenu.value_or(QString()));
        const QString label = fullLabel(rest, inMenu, compact);
        if (inMenu) {
            button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
            button->setIcon(WorkbenchIcons::icon(QStringLiteral("checkmark"), WorkbenchTheme::ink(palette())));
            button->setToolTip(workbenchPlainToolTip(*inMenu));
            const QFontMetrics m(button->font());
            // The label is cut to 130 − 40 = 90 before its ampersands are doubled. The other order
            // would measure the added marks and could split a pair.
            button->setText(withoutMnemonics(m.elidedText(label, Qt::ElideRight, menuSymbolWidth - 40)));
        } else {
            button->setToolButtonStyle(Qt::ToolButtonTextOnly);
            button->setText(withoutMnemonics(label));
        }
        // The visible text may be elided and has doubled ampersands, so menuLabel and menuChecked
        // read these properties instead.
        button->setProperty("fullLabel", label);
        button->setProperty("checkedLabel", inMenu.has_value());
        auto* menu = new QMenu(button);
        menu->setStyle(scrollingMenuStyle());
        for (const PDFSplit::CandidateGroup& g : rest) {
            QAction* row = menu->addAction(withoutMnemonics(g.value + QStringLiteral(" · ") + pagesText(static_cast<int>(g.pages.size()))));
            if (selected_ && *selected_ == g.value) {
                row->setCheckable(true);
                row->setChecked(true);
            }
            connect(row, &QAction::triggered, this, [this, value = g.value] {
                if (select_)
                    select_(value);
            });
        }
        button->setMenu(menu);
        const int w = menuWidth(label, inMenu.has_value());
        button->setGeometry(x, 0, w, height);
        x += w;
    }
    // At least 1 wide, so an empty row still has a valid size. Without a menu, x includes one
    // trailing gap of 7 that arrangementWidth does not count; nothing is drawn there.
    row_->setGeometry(0, 0, std::max(x, 1), height);
    // A child added to a parent that is already visible stays hidden until it is shown explicitly.
    row_->show();
}

QList<QAbstractButton*> PDFSplitCandidateChips::chips() const
{
    QList<QAbstractButton*> out;
    if (!row_)
        return out;
    // The menu button is a QAbstractButton too and has to be filtered out; the search covers
    // direct children only.
    for (QAbstractButton* b : row_->findChildren<QAbstractButton*>(Qt::FindDirectChildrenOnly))
        if (!qobject_cast<QToolButton*>(b))
            out.append(b);
    return out;
}

QToolButton* PDFSplitCandidateChips::menuButton() const
{
    return row_ ? row_->findChild<QToolButton*>(QStringLiteral("moreCandidates")) : nullptr;
}

QString PDFSplitCandidateChips::menuLabel() const
{
    QToolButton* b = menuButton();
    return b ? b->property("fullLabel").toString() : QString();
}

bool PDFSplitCandidateChips::menuChecked() const
{
    QToolButton* b = menuButton();
    return b && b->property("checkedLabel").toBool();
}

QStringList PDFSplitCandidateChips::menuRows() const
{
    QStringList out;
    // Undoes the doubling made for display: the value "A&B" stands in the menu as "A&&B" and comes
    // back as "A&B".
    if (QToolButton* b = menuButton())
        for (QAction* a : b->menu()->actions())
            out.append(a->text().replace(QStringLiteral("&&"), QStringLiteral("&")));
    return out;
}

int PDFSplitCandidateChips::checkedMenuRow() const
{
    if (QToolButton* b = menuButton()) {
        const QList<QAction*> actions = b->menu()->actions();
        for (int i = 0; i < actions.size(); ++i)
            if (actions.at(i)->isChecked())
                return i;
    }
    return -1;
}
