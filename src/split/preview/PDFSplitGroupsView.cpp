/*
 * Shows a split plan's groups as scrolling page cards: a lone group as a wrapping grid, several as
 * stacked panels with a horizontal row each. New inputs rebuild the group and page lists, then
 * relayout sets the scroll range and refresh places the widgets. Refresh keeps panels, titles and
 * cards just for what overlaps the viewport, and drops the rest along with their loads. Each card
 * gets closures that fetch its picture and highlights through the borrowed renderer. Scrolling,
 * resizing, a move to another screen and row bars all end in refresh, so geometry is computed in
 * one place.
 */
#include "split/preview/PDFSplitGroupsView.h"

#include "platform/pdf/PdfDocument.h"
#include "preview/PDFThumbnailRenderer.h"
#include "preview/ui/PDFPreviewStyle.h"
#include "preview/ui/PDFThumbnail.h"
#include "preview/ui/PDFThumbnailCellPainting.h"
#include "split/engine/PDFSplitSources.h"
#include "split/preview/PDFSplitCandidateChips.h"
#include "split/preview/PDFSplitKeywordHighlights.h"
#include "split/preview/PDFSplitPageRendering.h"
#include "ui/WorkbenchProgress.h"
#include "ui/WorkbenchProminentButton.h"
#include "ui/WorkbenchTheme.h"
#include "ui/WorkbenchToolTip.h"
#include "ui/WorkbenchTypography.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QWindow>

#include <cmath>

namespace {

// Layout distances in logical pixels. The size formulas below and the refresh methods both use
// them, so a change here moves the scroll range and the widgets together.
constexpr double padding = 20;
constexpr double groupSpacing = 13;
constexpr double panelPadding = 12;
constexpr double cardSpacing = 12;
constexpr double gridRowSpacing = 16;
constexpr double barHeight = 12;

// What a card's picture is keyed by: the file, the numbering and the number the page carries.
struct RenderKey {
    QUuid input;
    PDFPageNumbering::Style style;
    int variant = 0;
    bool operator==(const RenderKey&) const = default;
};

// Every field that equality compares goes into the hash. The leading :: is needed because ordinary
// lookup would stop at this namespace's own overload and not reach the global one for the style.
size_t qHash(const RenderKey& key, size_t seed = 0)
{
    return qHashMulti(seed, key.input, ::qHash(key.style), key.variant);
}

QLabel* plainLabel(const QString& text, QWidget* parent, bool secondary)
{
    auto* label = new QLabel(text, parent);
    // Group names and messages are shown literally: with the default automatic format, a name that
    // looks like markup would be rendered as rich text.
    label->setTextFormat(Qt::PlainText);
    if (secondary) {
        label->setFont(WorkbenchTypography::detail());
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, WorkbenchTheme::secondary(p));
        label->setPalette(p);
    }
    return label;
}

// One page card: the thumbnail, the tint of the target page behind it, the tooltip and the click.
class GroupCard : public QWidget {
public:
    GroupCard(PDFThumbnail* cell, QWidget* parent) : QWidget(parent), cell_(cell)
    {
        // The card adopts the cell, so deleting the card deletes both. The cell lets mouse events
        // through, which makes the card beneath it receive the clicks and show the pointing hand.
        cell_->setParent(this);
        cell_->setAttribute(Qt::WA_TransparentForMouseEvents);
        setCursor(Qt::PointingHandCursor);
    }
    PDFThumbnail* cell() const { return cell_; }
    // The 0-based index in the source file, while pageNumber is the number the card carries;
    // updateCard sets both, and they differ whenever numbering is on or simply by one when it is
    // off.
    int page = 0;
    int pageNumber = 0;
    bool marked = false;
    QUuid group;
    std::function<void()> click;

protected:
    void resizeEvent(QResizeEvent*) override { cell_->setGeometry(rect()); }
    void paintEvent(QPaintEvent*) override
    {
        if (!marked)
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor tint = WorkbenchTheme::accent(palette());
        tint.setAlphaF(0.12f);
        p.setPen(Qt::NoPen);
        p.setBrush(tint);
        p.drawRoundedRect(QRectF(rect()), 8, 8);
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // Acts on release and only inside the card, so a press that is dragged off before letting
        // go does nothing.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && click)
            click();
    }

private:
    PDFThumbnail* cell_;
};

// A group's panel (several groups): the control background with corners of radius 8.
class GroupPanel : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(WorkbenchTheme::cardBackground(palette()));
        p.drawRoundedRect(QRectF(rect()), 8, 8);
    }
};

// Title lines and panels go in a later turn: the click that changed the store may still be running
// inside one of their buttons.
void discard(QWidget* widget)
{
    if (!widget)
        return;
    // Hidden at once, because the widget lives on until the event loop deletes it and would
    // otherwise still be seen beside its replacement.
    widget->hide();
    widget->deleteLater();
}

} // namespace

size_t qHash(const PDFSplitGroupsView::OverlayKey& key, size_t seed)
{
    // A missing value is hashed as a marker text rather than as an empty string, so that "nothing
    // chosen" and "an empty value chosen" normally land in different buckets.
    return qHashMulti(seed, key.plan, key.candidates, key.candidateValue.value_or(QStringLiteral("\u0000none")),
                      key.reviewValue.value_or(QStringLiteral("\u0000none")), ::qHash(key.numberStyle), key.pageNumber);
}

PDFSplitGroupsView::PDFSplitGroupsView(PDFThumbnailRenderer& renderer, QWidget* parent)
    : QAbstractScrollArea(parent), renderer_(renderer)
{
    setAccessibleName(QStringLiteral("分组预览"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    verticalScrollBar()->setSingleStep(24);
}

PDFSplitGroupsView::~PDFSplitGroupsView() = default;

// With numbering off the card carries the source number, otherwise its place in the group. Source
// index 7 standing first in its group gives 8 when off and 1 in the other modes.
int PDFSplitGroupsView::pageNumber(const PDFPageNumbering::Style& style, int page, int position)
{
    return style.mode == PDFPageNumbering::Mode::off ? page + 1 : position + 1;
}

// Collects what is to be highlighted on one page. A confirmed choice held by the plan wins over
// the one being made now, and the two are not mixed: once the page has a confirmed entry, the live
// candidates are not consulted even if that entry has no locations.
std::optional<PDFSplitGroupsView::Evidence> PDFSplitGroupsView::evidence(const Inputs& inputs, int page)
{
    Evidence e;
    const PDFSplit::Plan& plan = inputs.plan;
    if (const auto found = plan.confirmedCandidates.find(page); found != plan.confirmedCandidates.end()) {
        e.locations.candidates = found->locations;
        e.candidateValue = found->selectedValue;
    } else if (inputs.candidates && inputs.candidates->locations.contains(page)) {
        e.locations.candidates = inputs.candidates->locations.value(page);
        e.candidateValue = inputs.candidates->selectedValue;
    }
    if (const auto found = plan.confirmedReviewValues.find(page); found != plan.confirmedReviewValues.end())
        e.reviewValue = *found;
    else if (inputs.reviewSelected && inputs.reviewSelected->pages.contains(page))
        e.reviewValue = inputs.reviewSelected->value;
    if (const auto found = plan.keywordEvidence.find(page); found != plan.keywordEvidence.end())
        e.locations.keywords = found->locations;
    // A readout of another kind adds no rectangles, so just a field that yielded a value is
    // outlined.
    if (const auto found = plan.fieldReadouts.find(page);
        found != plan.fieldReadouts.end() && found->kind == PDFSplit::FieldReadout::Kind::value)
        e.locations.field = found->rectangles;
    // A chosen value alone is not enough: without a rectangle there is nothing to draw, and the
    // caller then sets no overlay and starts no load for it.
    if (!e.locations.hasRectangles())
        return std::nullopt;
    return e;
}

// The picture's width in device pixels, rounded up so that it is not scaled up to fill the card.
// It is part of the picture's identity, so another scale means another picture.
double PDFSplitGroupsView::pixelSize() const { return std::ceil(scale_ * cardWidth); }

double PDFSplitGroupsView::titleHeight() const
{
    return std::max(28.0, QFontMetricsF(WorkbenchTypography::body()).height() + 8);
}

double PDFSplitGroupsView::cardHeight() const { return pictureHeight + PDFThumbnailCellPainting::captionHeight(); }

// The bar's height is counted even when the row fits and the bar is hidden. All panels are
// therefore equally tall, which lets groupTop find a panel by multiplication.
double PDFSplitGroupsView::groupHeight() const
{
    return panelPadding + titleHeight() + 8 + cardHeight() + barHeight + panelPadding;
}

// n columns need n card widths and n - 1 gaps, so one gap is added to the width before dividing.
// With cards 120 wide and 500 available, 512 / 132 gives 3 columns. A view too narrow for one card
// still gets one column, which keeps the divisions by this value valid.
int PDFSplitGroupsView::gridColumns() const
{
    const double available = std::max(viewport()->width() - 2 * padding, 1.0);
    return std::max(1, static_cast<int>(std::floor((available + cardSpacing) / (cardWidth + cardSpacing))));
}

// Shares the leftover width among the columns: in the same example 512 / 3 - 12 is about 158.7 per
// cell, and refreshGrid centres the 120-wide card in it.
double PDFSplitGroupsView::gridCellWidth() const
{
    const double available = std::max(viewport()->width() - 2 * padding, 1.0);
    return (available + cardSpacing) / gridColumns() - cardSpacing;
}

double PDFSplitGroupsView::contentHeight() const
{
    if (groups_.isEmpty())
        return 2 * padding;
    // Rows are rounded up: 7 pages in 3 columns give (7 + 2) / 3 = 3. A group without pages has 0
    // rows, and the max keeps its gap count from becoming -1.
    if (groups_.size() == 1) {
        const int rows = static_cast<int>((pages_.front().size() + gridColumns() - 1) / gridColumns());
        return 2 * padding + titleHeight() + 12 + rows * cardHeight() + std::max(0, rows - 1) * gridRowSpacing;
    }
    return 2 * padding + groups_.size() * groupHeight() + (groups_.size() - 1) * groupSpacing;
}

// In content coordinates, with 0 at the top of the scrolled content; refresh subtracts the scroll
// position to get a place in the viewport.
double PDFSplitGroupsView::groupTop(int index) const { return padding + index * (groupHeight() + groupSpacing); }

void PDFSplitGroupsView::setInputs(Inputs inputs)
{
    const bool targetChanged = !inputs_ || inputs_->target != inputs.target;
    // Compared before the new inputs replace the old ones. Another plan or file drops every panel
    // and row offset; a mere change of choice keeps the panels and cards and updates them in
    // place.
    const bool planChanged = !inputs_ || inputs_->plan.id != inputs.plan.id || inputs_->input.id != inputs.input.id;
    inputs_ = std::move(inputs);
    // pages_ runs parallel to groups_, one page list per group at the same index. The list holds
    // the pages to show under the current choice, which can be fewer than the group has.
    groups_ = inputs_->plan.previewGroups();
    pages_.clear();
    for (const PDFSplit::Group& g : groups_)
        pages_.append(PDFSplitPreview::previewPages(g, inputs_->candidates, inputs_->reviewSelected));
    // Title lines follow every store change; cards follow by their keys.
    for (auto& [id, shown] : shown_) {
        // Cleared by hand, since refresh builds a title only where there is none and the old
        // widget stays alive until its deferred deletion.
        discard(shown.title);
        shown.title = nullptr;
    }
    if (planChanged) {
        for (auto& [id, shown] : shown_)
            discard(shown.panel);
        shown_.clear();
        rowOffsets_.clear();
    }
    // Only a new target asks for a scroll, so other store changes leave the user's position alone.
    // The request stays pending until the view is visible and has a height.
    if (targetChanged)
        scrollPending_ = true;
    relayout();
}

void PDFSplitGroupsView::setActive(bool active)
{
    if (active_ == active)
        return;
    // Remembered as well as passed on, because cards made later take it from here in makeCard.
    active_ = active;
    for (auto& [id, shown] : shown_)
        for (auto& [position, card] : shown.cards)
            if (card)
                static_cast<GroupCard*>(card.data())->cell()->setActive(active);
}

void PDFSplitGroupsView::relayout()
{
    const int height = static_cast<int>(std::ceil(contentHeight()));
    verticalScrollBar()->setPageStep(viewport()->height());
    // The range must be set before scrolling to the target, as the bar clamps its value to the
    // range it has. The closing refresh is needed even if the bar did not move: groups, page lists
    // or row offsets may have changed.
    verticalScrollBar()->setRange(0, std::max(0, height - viewport()->height()));
    if (scrollPending_ && isVisible())
        scrollToTarget();
    refresh();
}

// Brings the widgets in line with the scroll position: creates what came into view, moves what
// stays, removes what left. It can be called at any time and as often as needed, and does nothing
// before the first inputs.
void PDFSplitGroupsView::refresh()
{
    if (!inputs_)
        return;
    const double top = verticalScrollBar()->value();
    const double bottom = top + viewport()->height();
    std::map<QUuid, bool> keep;
    for (int i = 0; i < groups_.size(); ++i) {
        const PDFSplit::Group& g = groups_.at(i);
        const bool grid = groups_.size() == 1;
        const double y = grid ? padding : groupTop(i);
        const double h = grid ? contentHeight() - 2 * padding : groupHeight();
        // Both bounds are in content coordinates. A lone group is treated as one block as tall as
        // the content, and refreshGrid then narrows it to the visible rows.
        if (y + h < top || y > bottom)
            continue;
        keep[g.id] = true;
        Shown& shown = shown_[g.id];
        const int width = std::max(1, viewport()->width() - static_cast<int>(2 * padding));
        if (!shown.panel) {
            shown.panel = grid ? new QWidget(viewport()) : new GroupPanel(viewport());
            shown.strip = new QWidget(shown.panel);
            if (!grid) {
                shown.bar = new QScrollBar(Qt::Horizontal, shown.panel);
                shown.bar->setSingleStep(24);
                // The bar remembers its group by id, not by index, since the panel outlives
                // changes to the list. The offset is stored outside the panel and refresh reads it
                // back.
                connect(shown.bar, &QScrollBar::valueChanged, this, [this, id = g.id](int value) {
                    rowOffsets_[id] = value;
                    refresh();
                });
            }
            shown.panel->show();
            shown.strip->show();
        }
        shown.panel->setGeometry(static_cast<int>(padding), static_cast<int>(std::lround(y - top)), width,
                                 static_cast<int>(std::ceil(h)));
        const double inset = grid ? 0 : panelPadding;
        if (!shown.title) {
            shown.title = makeTitle(g, shown.panel);
            shown.title->show();
        }
        shown.title->setGeometry(static_cast<int>(inset), static_cast<int>(inset), static_cast<int>(width - 2 * inset),
                                 static_cast<int>(titleHeight()));
        if (grid)
            refreshGrid(shown);
        else
            refreshRow(i, shown);
    }
    // Row offsets are not removed here, so a group scrolled out of view and back gets a new panel
    // at the horizontal position it had.
    for (auto it = shown_.begin(); it != shown_.end();) {
        if (keep.count(it->first)) {
            ++it;
            continue;
        }
        // A group that left the view takes its cards, and their loads, with it.
        discard(it->second.panel);
        it = shown_.erase(it);
    }
    viewport()->update();
}

void PDFSplitGroupsView::refreshGrid(Shown& shown)
{
    const QList<int>& pages = pages_.front();
    const int columns = gridColumns();
    const double cell = gridCellWidth();
    const double stripTop = titleHeight() + 12;
    shown.strip->setGeometry(0, static_cast<int>(stripTop), shown.panel->width(),
                             std::max(1, shown.panel->height() - static_cast<int>(stripTop)));
    // The visible band in the strip's own coordinates. It is negative while the title is still in
    // view, hence the clamps to row 0 below.
    const double top = verticalScrollBar()->value() - padding - stripTop;
    const double bottom = top + viewport()->height();
    const double pitch = cardHeight() + gridRowSpacing;
    // Adding the gap skips a row of which just the space below it is left in view. With cards 184
    // high the pitch is 200: at top 190, 206 / 200 gives row 1, as row 0 ended at 184. With bottom
    // 790 the last row is 3, so 3 columns show positions 3 up to, not including, 12.
    const int firstRow = std::max(0, static_cast<int>(std::floor((top + gridRowSpacing) / pitch)));
    const int lastRow = std::max(0, static_cast<int>(std::floor(bottom / pitch)));
    const int first = std::min<int>(pages.size(), firstRow * columns);
    const int last = std::min<int>(pages.size(), (lastRow + 1) * columns);
    // Cards outside the range are deleted before new ones are made, so their number stays near
    // what fits on screen however long the group is. An entry whose widget is already gone is
    // dropped too.
    for (auto it = shown.cards.begin(); it != shown.cards.end();) {
        if (it->first >= first && it->first < last && it->second) {
            ++it;
            continue;
        }
        delete it->second;
        it = shown.cards.erase(it);
    }
    for (int position = first; position < last; ++position) {
        const int row = position / columns;
        const int column = position % columns;
        QPointer<QWidget>& held = shown.cards[position];
        // A kept card is updated as well, because the same position may now stand for another
        // page, number or choice.
        if (!held)
            held = makeCard(groups_.front(), position, shown.strip);
        else
            updateCard(held, groups_.front(), position);
        // Centres the card in its cell: for column 1 of the earlier example, 170.67 + 19.33 = 190.
        const double x = column * (cell + cardSpacing) + (cell - cardWidth) / 2;
        held->setGeometry(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(row * pitch)),
                          static_cast<int>(cardWidth), static_cast<int>(std::ceil(cardHeight())));
        held->show();
        static_cast<GroupCard*>(held.data())->cell()->setOnScreen(true);
    }
}

void PDFSplitGroupsView::refreshRow(int index, Shown& shown)
{
    const PDFSplit::Group& g = groups_.at(index);
    const QList<int>& pages = pages_.at(index);
    const int stripWidth = shown.panel->width() - static_cast<int>(2 * panelPadding);
    const int stripTop = static_cast<int>(panelPadding + titleHeight() + 8);
    shown.strip->setGeometry(static_cast<int>(panelPadding), stripTop, std::max(1, stripWidth),
                             static_cast<int>(std::ceil(cardHeight())));
    const double total = pages.size() * cardWidth + std::max<qsizetype>(0, pages.size() - 1) * cardSpacing;
    const int maximum = std::max(0, static_cast<int>(std::ceil(total)) - stripWidth);
    // Setting range and value can emit valueChanged, whose handler would overwrite the stored
    // offset and enter refresh again from inside itself; the signals are held back for that
    // reason.
    shown.bar->blockSignals(true);
    shown.bar->setRange(0, maximum);
    shown.bar->setPageStep(stripWidth);
    // The clamped value is not written back, so a row that a wider window pushed to the left
    // returns to its old offset when the window narrows again.
    shown.bar->setValue(std::min(rowOffsets_[g.id], maximum));
    shown.bar->blockSignals(false);
    shown.bar->setVisible(maximum > 0);
    shown.bar->setGeometry(static_cast<int>(panelPadding), stripTop + static_cast<int>(std::ceil(cardHeight())),
                           std::max(1, stripWidth), static_cast<int>(barHeight));
    const int offset = shown.bar->value();
    const double pitch = cardWidth + cardSpacing;
    // The same gap rule as in the grid, but along the row. With cards 120 wide, offset 130 and a
    // strip of 400: 142 / 132 gives first 1, and 530 / 132 gives 4, so last is 5 and cards 1 to 4
    // are kept.
    const int first = std::max(0, static_cast<int>(std::floor((offset + cardSpacing) / pitch)));
    const int last = std::min<int>(pages.size(), static_cast<int>(std::floor((offset + stripWidth) / pitch)) + 1);
    for (auto it = shown.cards.begin(); it != shown.cards.end();) {
        if (it->first >= first && it->first < last && it->second) {
            ++it;
            continue;
        }
        delete it->second;
        it = shown.cards.erase(it);
    }
    for (int position = first; position < last; ++position) {
        QPointer<QWidget>& held = shown.cards[position];
        if (!held)
            held = makeCard(g, position, shown.strip);
        else
            updateCard(held, g, position);
        held->setGeometry(static_cast<int>(std::lround(position * pitch - offset)), 0, static_cast<int>(cardWidth),
                          static_cast<int>(std::ceil(cardHeight())));
        held->show();
        static_cast<GroupCard*>(held.data())->cell()->setOnScreen(true);
    }
}

// Builds a title for the inputs of this moment. Nothing in it is updated later: setInputs throws
// every title away, so enabled states, counts and copied callbacks cannot lag behind the store.
QWidget* PDFSplitGroupsView::makeTitle(const PDFSplit::Group& group, QWidget* parent)
{
    const Inputs& in = *inputs_;
    auto* line = new QWidget(parent);
    line->setObjectName(QStringLiteral("groupTitle"));
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(7);
    auto* name = plainLabel(group.name, line, false);
    name->setObjectName(QStringLiteral("groupName"));
    name->setFont(WorkbenchTypography::weighted(WorkbenchTypography::body(), QFont::DemiBold));
    const qsizetype index = groups_.indexOf(group);
    const qsizetype shownCount = index >= 0 ? pages_.at(index).size() : group.pages.size();
    // When the current choice hides some pages, both counts are shown, such as 3 / 10; otherwise
    // the total alone.
    const QString count = shownCount == group.pages.size()
                              ? QString::number(shownCount) + QStringLiteral(" 页")
                              : QString::number(shownCount) + QStringLiteral(" / ") + QString::number(group.pages.size())
                                    + QStringLiteral(" 页");
    auto* countLabel = plainLabel(count, line, true);
    countLabel->setObjectName(QStringLiteral("groupCount"));
    countLabel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    const bool chooses = group.disposition == PDFSplit::Disposition::review
                         || group.disposition == PDFSplit::Disposition::unmatched;
    // Review and unmatched groups keep their whole name; others let a long name give way.
    name->setSizePolicy(chooses ? QSizePolicy::Fixed : QSizePolicy::Preferred, QSizePolicy::Preferred);
    // A minimum of 0 lets the layout squeeze a long name. The hint depends on the font, so it is
    // read after the bold one has been set.
    name->setMinimumWidth(chooses ? name->sizeHint().width() : 0);
    auto* pair = new QHBoxLayout;
    pair->setSpacing(6);
    pair->addWidget(name);
    pair->addWidget(countLabel);
    row->addLayout(pair);

    const auto tag = [&](const QString& text, const QString& object) {
        auto* label = plainLabel(text, line, true);
        label->setObjectName(object);
        row->addWidget(label);
        row->addStretch(1);
        return label;
    };
    // The chips and confirm button shared by unmatched and review groups. The button is enabled
    // only with a value chosen and editing allowed; it is kept from being a default button so that
    // Enter in a dialog does not confirm a grouping.
    const auto candidateControls = [&](const QList<PDFSplit::CandidateGroup>& options, const std::optional<QString>& selected,
                                       std::function<void(const QString&)> select, std::function<void()> confirm) {
        auto* chips = new PDFSplitCandidateChips(line);
        chips->setContent(options, selected, std::move(select));
        chips->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        row->addWidget(chips, 1);
        auto* button = new WorkbenchProminentButton(QStringLiteral("确认归组"), line);
        button->setObjectName(QStringLiteral("confirmGroup"));
        button->setAutoDefault(false);
        button->setDefault(false);
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        button->setEnabled(selected.has_value() && in.canEditCandidates);
        // Confirming may replace inputs_ and this title while the click is still running. The
        // handler therefore holds its own copy of the callback, which lasts as long as the button,
        // whose deletion is deferred.
        connect(button, &QPushButton::clicked, this, [confirm] {
            if (confirm)
                confirm();
        });
        row->addWidget(button);
    };

    switch (group.disposition) {
    case PDFSplit::Disposition::unmatched: {
        // Candidates belong to one group, so other unmatched groups show just their name and
        // count. A running scan is tested before the results, so chips do not appear until it has
        // ended.
        const auto& c = in.candidates;
        if (!c || c->groupID != group.id) {
            row->addStretch(1);
        } else if (c->scanning) {
            auto* progress = new WorkbenchProgress(QStringLiteral("正在查找候选"), [this] {
                if (inputs_ && inputs_->cancelSearch)
                    inputs_->cancelSearch();
            }, line);
            progress->setObjectName(QStringLiteral("candidateProgress"));
            row->addWidget(progress);
            row->addStretch(1);
        } else if (!c->groups.isEmpty()) {
            candidateControls(c->groups, c->selectedValue, in.selectCandidate, in.confirmCandidate);
        } else {
            QLabel* label = tag(c->message.value_or(QStringLiteral("无候选")), QStringLiteral("noCandidates"));
            label->setToolTip(workbenchPlainToolTip(c->message.value_or(QStringLiteral("没有找到可确认的候选"))));
        }
        break;
    }
    case PDFSplit::Disposition::review:
        if (!in.reviewOptions.isEmpty())
            candidateControls(in.reviewOptions, in.reviewSelected ? std::optional<QString>(in.reviewSelected->value) : std::nullopt,
                              in.selectReview, in.confirmReview);
        else
            tag(QStringLiteral("无可确认的命中值"), QStringLiteral("noReviewValues"));
        break;
    case PDFSplit::Disposition::excluded:
        tag(QStringLiteral("不导出"), QStringLiteral("notExported"));
        break;
    // An output group left without pages is labelled like an excluded one, since there is nothing
    // to write for it.
    case PDFSplit::Disposition::output:
        if (group.pages.isEmpty())
            tag(QStringLiteral("不导出"), QStringLiteral("notExported"));
        else
            row->addStretch(1);
        break;
    }
    return line;
}

QWidget* PDFSplitGroupsView::makeCard(const PDFSplit::Group& group, int position, QWidget* parent)
{
    // The cell needs some content to be constructed; updateCard replaces it before the card is
    // shown. The cell has no parent until the card adopts it.
    PDFThumbnail::Content placeholder{ThumbnailNamespace(0)};
    auto* cell = new PDFThumbnail(placeholder);
    cell->setActive(active_);
    auto* card = new GroupCard(cell, parent);
    updateCard(card, group, position);
    return card;
}

// Points a card at the page now at its position; used for new and kept cards alike. The position
// counts within the shown pages, and the group must be one of groups_, as its page list is found
// by index.
void PDFSplitGroupsView::updateCard(QWidget* widget, const PDFSplit::Group& group, int position)
{
    auto* card = static_cast<GroupCard*>(widget);
    const Inputs& in = *inputs_;
    const qsizetype index = groups_.indexOf(group);
    const int page = pages_.at(index).at(position);
    // Numbering follows the full group, not the shown part. If the group holds source indexes 4, 9
    // and 12 and only 9 is shown, position 0 still gives place 1, hence number 2, or 10 with
    // numbering off.
    const int groupPosition = std::max<int>(0, static_cast<int>(group.pages.indexOf(page)));
    const int number = pageNumber(in.numberStyle, page, groupPosition);
    const double pixels = pixelSize();
    // Keeps apart pictures of one page that differ in file, numbering or printed number; the cache
    // lookup and the load must pass the same values for a finished picture to be found again.
    const ThumbnailNamespace ns(RenderKey{in.input.id, in.numberStyle, number});

    // A card may show another page at its place after a new choice: the page index is part of both
    // identities, so it never keeps the previous page's picture or highlights.
    PDFThumbnail::Content content{ThumbnailNamespace(std::make_pair(std::make_pair(ns, page), pixels))};
    content.page = PDFThumbnailGrid::Page{group.name, page + 1, std::nullopt, std::nullopt};
    content.height = pictureHeight;
    content.flatPaper = in.numberStyle.mode == PDFPageNumbering::Mode::fit;
    PDFThumbnailRenderer* renderer = &renderer_;
    content.cachedImage = [renderer, page, pixels, number, ns] {
        return renderer->cachedImage(page, pixels, number, ns, WorkbenchTab::split);
    };
    // Copied for the closures below, which may run after inputs_ has been replaced. They capture
    // the renderer's pointer and not this view, so the renderer must outlive them.
    const PDFSplit::Input input = in.input;
    const PDFPageNumbering::Style style = in.numberStyle;
    content.load = [renderer, page, pixels, number, ns, input, style](std::stop_token token) -> QCoro::Task<QImage> {
        // Opens the file through the document set the renderer hands in, and takes index and width
        // from the call; nothing of the view is touched while drawing.
        PDFThumbnailRenderer::Draw draw = [input, style, number](int index, double px, PDFPreviewDocuments& documents) {
            const std::shared_ptr<PdfDocument> document = PDFSplit::open(input, &documents);
            return PDFSplitPageRendering::render(*document, index, number, style, input.name(),
                                                 static_cast<int>(std::ceil(px)));
        };
        auto rendering = renderer->image(page, pixels, number, ns, std::nullopt, WorkbenchTab::split, std::move(draw),
                                         std::move(token));
        co_return co_await std::move(rendering);
    };
    if (const std::optional<Evidence> e = evidence(in, page)) {
        QStringList values;
        for (const PDFSplit::KeywordLocation& l : e->locations.candidates)
            values.append(l.value);
        // The overlay's identity: when one of these changes, the highlights count as different.
        // Keyword and field rectangles have no entry of their own and rest on the plan's id.
        const OverlayKey key{in.plan.id, values, e->candidateValue, e->reviewValue, style, number};
        const Evidence found = *e;
        content.overlay = PDFThumbnailOverlay{
            ThumbnailNamespace(std::make_pair(page, key)), [renderer, input, style, page, number, found](std::stop_token token)
                                         -> QCoro::Task<QList<PDFTextHighlight>> {
                std::function<PDFSplit::EvidenceLocations(PDFPreviewDocuments&)> body =
                    [input, style, page, number, locations = found.locations](PDFPreviewDocuments& documents) {
                        // Outside fit mode the rectangles already match the picture, and the file
                        // need not be opened. In fit mode the page is laid out anew, so they are
                        // moved through the same output layout.
                        if (style.mode != PDFPageNumbering::Mode::fit)
                            return locations;
                        const std::shared_ptr<PdfDocument> document = PDFSplit::open(input, &documents);
                        return PDFSplitPageRendering::place(
                            PDFSplitPageRendering::outputLayout(*document, page, number, style, input.name()), locations);
                    };
                auto placing =
                    renderer->withDocuments<PDFSplit::EvidenceLocations>(std::nullopt, std::move(body), token);
                // The captured values are read again after this suspension. A lambda's captures
                // live in the lambda and not in the coroutine frame, so the overlay's function
                // must be kept until the task ends.
                const PDFSplit::EvidenceLocations placed = co_await std::move(placing);
                co_return PDFSplitKeywordHighlights::strokes(placed, found.reviewValue, found.candidateValue,
                                                             QApplication::palette());
            }};
    }
    card->cell()->setContent(std::move(content));
    card->page = page;
    card->pageNumber = number;
    card->group = group.id;
    // The target marks every card of its page, whatever group it names.
    const bool marked = in.target && in.target->page == page;
    if (card->marked != marked) {
        card->marked = marked;
        card->update();
    }
    card->setToolTip(QStringLiteral("查看原第 ") + QString::number(page + 1) + QStringLiteral(" 页"));
    // The page and number are fixed until the next update, while the callback is looked up at the
    // click, so the newest inputs answer it.
    card->click = [this, page, number] {
        if (inputs_ && inputs_->inspect)
            inputs_->inspect(page, number);
    };
}

// Scrolls just far enough to show the target and not at all when it is already in view. Without a
// target or a height it returns with the request still pending; past that point the request is
// spent, even if the page is not found.
void PDFSplitGroupsView::scrollToTarget()
{
    if (!inputs_ || !inputs_->target || viewport()->height() <= 0)
        return;
    scrollPending_ = false;
    const PDFSplitPreview::GroupTarget& target = *inputs_->target;
    if (groups_.size() == 1) {
        const qsizetype position = pages_.front().indexOf(target.page);
        if (position < 0)
            return;
        const int row = static_cast<int>(position / gridColumns());
        const double y = padding + titleHeight() + 12 + row * (cardHeight() + gridRowSpacing);
        QScrollBar* bar = verticalScrollBar();
        if (y < bar->value())
            bar->setValue(static_cast<int>(std::floor(y)));
        else if (y + cardHeight() > bar->value() + viewport()->height())
            bar->setValue(static_cast<int>(std::ceil(y + cardHeight() - viewport()->height())));
        return;
    }
    for (int i = 0; i < groups_.size(); ++i) {
        if (groups_.at(i).id != target.group)
            continue;
        const double y = groupTop(i);
        QScrollBar* bar = verticalScrollBar();
        if (y < bar->value())
            bar->setValue(static_cast<int>(std::floor(y)));
        else if (y + groupHeight() > bar->value() + viewport()->height())
            bar->setValue(static_cast<int>(std::ceil(y + groupHeight() - viewport()->height())));
        const qsizetype position = pages_.at(i).indexOf(target.page);
        if (position >= 0) {
            // Worked out from the viewport, as the target's panel may not exist yet. It must match
            // the strip width in refreshRow: a viewport of 600 gives 600 - 40 - 24 = 536.
            const int stripWidth = std::max(1, viewport()->width() - static_cast<int>(2 * padding + 2 * panelPadding));
            const double x = position * (cardWidth + cardSpacing);
            // Moving the vertical bar above may already have run refresh with the old offset; the
            // refresh that ends relayout applies this one.
            int& offset = rowOffsets_[groups_.at(i).id];
            if (x < offset)
                offset = static_cast<int>(std::floor(x));
            else if (x + cardWidth > offset + stripWidth)
                offset = static_cast<int>(std::ceil(x + cardWidth - stripWidth));
        }
    }
}

// Cards built for another scale are thrown away, because their pictures have the wrong pixel
// width. It does not make new ones, so each caller follows it with relayout.
void PDFSplitGroupsView::refreshScale()
{
    const double scale = devicePixelRatioF();
    if (scale != scale_) {
        scale_ = scale;
        if (inputs_)
            for (auto& [id, shown] : shown_)
                for (auto& [position, card] : shown.cards)
                    delete card;
        for (auto& [id, shown] : shown_)
            shown.cards.clear();
    }
}

void PDFSplitGroupsView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    refreshScale();
    relayout();
}

// The panels are placed by computed coordinates and not shifted by the distance, so both arguments
// are ignored.
void PDFSplitGroupsView::scrollContentsBy(int, int) { refresh(); }

void PDFSplitGroupsView::showEvent(QShowEvent* event)
{
    QAbstractScrollArea::showEvent(event);
    // A window may have no native handle before it is shown, so the screen signal is connected
    // here, and once for a given handle. The relayout below also carries out a scroll that was
    // waiting for the view to become visible.
    QWindow* handle = window()->windowHandle();
    if (handle && handle != watchedWindow_) {
        watchedWindow_ = handle;
        connect(handle, &QWindow::screenChanged, this, [this] {
            refreshScale();
            relayout();
        });
    }
    refreshScale();
    relayout();
}

void PDFSplitGroupsView::paintEvent(QPaintEvent*)
{
    // A scroll area receives its viewport's paint events here, so the painter must be opened on
    // the viewport and not on the view itself.
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), PDFPreviewStyle::background(palette()));
}

std::vector<PDFSplitGroupsView::CardView> PDFSplitGroupsView::cards() const
{
    std::vector<CardView> out;
    for (const auto& [id, shown] : shown_)
        for (const auto& [position, held] : shown.cards)
            if (held) {
                auto* card = static_cast<GroupCard*>(held.data());
                out.push_back({card->group, card->page, card->pageNumber, card->toolTip(), card->marked, card->cell(), card});
            }
    // The map is ordered by group id, which says nothing about the pages, hence the sort. Cards of
    // the same page come in no fixed order among themselves.
    std::sort(out.begin(), out.end(), [](const CardView& a, const CardView& b) { return a.page < b.page; });
    return out;
}

QWidget* PDFSplitGroupsView::titleLine(const QUuid& group) const
{
    // Null also for a group that exists but is scrolled out of view, as it has no widgets then.
    const auto found = shown_.find(group);
    return found == shown_.end() ? nullptr : found->second.title.data();
}
