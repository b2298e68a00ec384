/*
 * Shows the store's selected file as an empty message, a groups preview or a source page, below a
 * header with a mode picker. refresh() reads the store and picks the stack page; refreshGroups()
 * and refreshSource() then compare a key of the shown values with the last one and pass new inputs
 * down only when it differs. The closures passed down hold the store weakly and check that it
 * still exists before they act on it. layoutCanvas() places the paper, the page view and the
 * number sample from pageGeometry(), on a source refresh and on every canvas resize.
 */
#include "split/tab/PDFSplitCenterPane.h"

#include "pdfservices/PDFDocumentSupport.h"
#include "platform/pdf/PainterCanvas.h"
#include "preview/ui/PDFPreviewHeader.h"
#include "preview/ui/PDFPreviewMessage.h"
#include "preview/ui/PDFPreviewPager.h"
#include "preview/ui/PDFPreviewStyle.h"
#include "preview/ui/WorkbenchPreviewBoundary.h"
#include "split/engine/PDFSplitAnalysis.h"
#include "split/preview/PDFSplitGroupsView.h"
#include "split/preview/PDFSplitTextPreview.h"
#include "ui/WorkbenchElidedLabel.h"
#include "ui/WorkbenchIcons.h"
#include "ui/WorkbenchSegmentedPicker.h"
#include "ui/WorkbenchTypography.h"
#include "ui/WorkbenchToolTip.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

using PreviewMode = PDFSplitStore::PreviewMode;

// What the groups preview shows; a new value gives it new inputs.
struct PDFSplitCenterPane::GroupsKey {
    QUuid input;
    PDFSplit::Plan plan;
    std::optional<PDFSplitPreview::GroupTarget> target;
    PDFPageNumbering::Style style;
    // Set only when the candidates belong to the plan shown, so a search result for another plan
    // neither appears nor forces new inputs.
    std::optional<PDFSplitInlineCandidates> candidates;
    std::optional<QString> reviewValue;
    // Follows !busy(), so the start and the end of work in the store renew the inputs as well.
    bool canEdit = false;
    bool operator==(const GroupsKey&) const = default;
};

// What the source page shows; a new value updates it.
struct PDFSplitCenterPane::SourceKey {
    QUuid input;
    int index = 0;
    // A new revision alone makes the key differ, which is how a request to clear the text
    // selection gets as far as the page view.
    QUuid selectionReset;
    std::optional<PDFSplit::Region> region;
    bool canEdit = false;
    bool operator==(const SourceKey&) const = default;
};

// The page's place in the source pane: paper (with its shadow outside fit mode) centred in the
// space, the source page view on its content rectangle and the number sample over it. A click on
// the space beside the page view clears the content region.
class SplitPageCanvas : public QWidget {
public:
    SplitPageCanvas(PDFSplitCenterPane* pane, QWidget* parent) : QWidget(parent), pane_(pane)
    {
        // A local static is initialised once, so the factory is installed a single time however
        // many canvases are built.
        static const bool accessible = (QAccessible::installFactory(&accessibleCanvas), true);
        (void)accessible;
        setAccessibleName(QStringLiteral("原文预览"));
        setMinimumSize(0, 0);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }

    // Set by layoutCanvas() in canvas coordinates; an empty rectangle means that no paper is
    // painted.
    QRectF paper;
    bool shadow = false;

    PDFSplitCenterPane* pane() const { return pane_; }
    static QAccessibleInterface* accessibleCanvas(const QString& key, QObject* object);

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (paper.isEmpty())
            return;
        QPainter painter(this);
        PDFPreviewStyle::paintPaper(painter, paper, !shadow);
    }
    void resizeEvent(QResizeEvent*) override { pane_->layoutCanvas(); }
    // A click, not a press: a drag that starts beside the page (a region drawn from outside in,
    // a slip of the pointer) leaves the region alone.
    void mousePressEvent(QMouseEvent* event) override
    {
        // Pressing another button also forgets the left press, so the release that follows is no
        // click.
        pressedAt_ = event->button() == Qt::LeftButton ? std::optional(event->position()) : std::nullopt;
    }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        // The press is forgotten for good once the pointer has strayed, even if it comes back. The
        // distance is the sum of both axes: with a start drag distance of 10, a move by 6 and 4
        // already cancels the click.
        if (pressedAt_ && (event->position() - *pressedAt_).manhattanLength() >= QApplication::startDragDistance())
            pressedAt_.reset();
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // Evaluated before the reset below, which has to happen for every release, click or not.
        // The rectangle test rejects a release outside the canvas.
        const bool click = pressedAt_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
        pressedAt_.reset();
        if (click)
            pane_->clearRegion();
    }

private:
    PDFSplitCenterPane* pane_;
    std::optional<QPointF> pressedAt_;
};

namespace {

// The canvas offers clearing the region to assistive technologies, as a click beside the page does.
class SplitPageCanvasAccessible : public QAccessibleWidget {
public:
    SplitPageCanvasAccessible(SplitPageCanvas* canvas, PDFSplitCenterPane* pane)
        : QAccessibleWidget(canvas, QAccessible::Pane), pane_(pane)
    {
    }
    static QString clearAction() { return QStringLiteral("清除框选"); }
    QStringList actionNames() const override { return QAccessibleWidget::actionNames() << clearAction(); }
    void doAction(const QString& name) override
    {
        if (name == clearAction()) {
            if (pane_)
                pane_->clearRegion();
            return;
        }
        QAccessibleWidget::doAction(name);
    }

private:
    // Guarded, so an action requested after the pane is gone does nothing.
    QPointer<PDFSplitCenterPane> pane_;
};

} // namespace

QAccessibleInterface* SplitPageCanvas::accessibleCanvas(const QString&, QObject* object)
{
    if (auto* canvas = dynamic_cast<SplitPageCanvas*>(object))
        return new SplitPageCanvasAccessible(canvas, canvas->pane());
    // Qt offers objects of other classes to this factory too; null lets it go on to the other
    // factories.
    return nullptr;
}

namespace {

// The page-number sample over the page: page coordinates mapped onto the displayed page.
class NumberSample : public QWidget {
public:
    explicit NumberSample(QWidget* parent) : QWidget(parent)
    {
        // The sample covers the whole page, so mouse events have to pass through it for selecting
        // and region drawing to work on the view below.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

    // Both fields are filled by layoutCanvas(); without a mark or with an empty page size nothing
    // is drawn.
    std::optional<PDFPageNumbering::PageNumberMark> mark;
    QSizeF page;

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (!mark || page.isEmpty())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Glyph outlines are y-up: the flip is the canvas transform, never a second one.
        painter.translate(0, height());
        // With the origin moved to the bottom edge, the negative factor makes y grow upward. For a
        // 600 by 800 page on a 300 by 400 widget the factors are 0.5 and -0.5, so the page point
        // (100, 700) lands at (50, 50).
        painter.scale(width() / page.width(), -height() / page.height());
        PainterCanvas canvas(painter);
        PDFPageNumbering::drawMark(*mark, canvas);
    }
};

QFrame* line(QWidget* parent)
{
    auto* divider = new QFrame(parent);
    divider->setFrameShape(QFrame::HLine);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("color: palette(mid); background: palette(mid);"));
    return divider;
}

} // namespace

// --- Pure parts ---

PDFSplitCenterPane::PageGeometry PDFSplitCenterPane::pageGeometry(QSizeF space, const std::optional<QSizeF>& paper,
                                                                  int pageIndex, const PDFPageNumbering::Style& style)
{
    PageGeometry g;
    // Without a usable paper size the content takes the whole space and there is no layout, hence
    // no number mark.
    if (!paper || paper->width() <= 0 || paper->height() <= 0) {
        g.displayed = space;
        g.content = QRectF(QPointF(0, 0), space);
        return g;
    }
    // Fits the paper into the space less 20 on each side, keeping its proportions. A 600 by 800
    // paper in a space of 640 by 440 gets min(1, 0.5) = 0.5 and is displayed at 300 by 400. The
    // lower limit of 1 keeps the scale positive when the space is smaller than the margins.
    const double s = std::min(std::max(space.width() - 40, 1.0) / paper->width(),
                              std::max(space.height() - 40, 1.0) / paper->height());
    g.displayed = QSizeF(paper->width() * s, paper->height() * s);
    try {
        // The page index counts from 0, the layout's page number from 1. Building the layout can
        // throw; the content then fills the whole displayed page and the preview goes on without a
        // number.
        g.layout.emplace(*paper, *paper, pageIndex + 1, style);
    } catch (...) {
        g.layout.reset();
    }
    if (!g.layout) {
        g.content = QRectF(QPointF(0, 0), g.displayed);
        return g;
    }
    const QRectF f = g.layout->contentFrame;
    const double kx = g.displayed.width() / paper->width();
    const double ky = g.displayed.height() / paper->height();
    // The content frame has y growing upward, the widget has y growing downward. QRectF::bottom()
    // is the larger y, so it is the frame's upper edge on the paper. On a paper 800 high, a frame
    // from y 100 with height 600 has bottom() 700, and at ky 0.5 the content starts 50 below the
    // top.
    g.content = QRectF(f.left() * kx, (paper->height() - f.bottom()) * ky, f.width() * kx, f.height() * ky);
    return g;
}

QString PDFSplitCenterPane::previewTitle(const PDFSplitStore& store)
{
    if (store.mode() == PreviewMode::original)
        return QStringLiteral("原文预览");
    const auto snapshot = store.snapshot();
    if (!snapshot)
        return QStringLiteral("拆分预览");
    // The title follows the applied rule in the snapshot, not the rule being edited, because the
    // groups on screen come from the former.
    const PDFSplit::Rule& r = snapshot->rule;
    // A content region matters to the title in keyword mode only, where an empty keyword list
    // means the split goes by the framed text.
    if (r.mode == PDFSplit::Mode::keywords && r.contentRegion)
        return r.keywordList().isEmpty() ? QStringLiteral("框选文本拆分预览") : QStringLiteral("关键词拆分预览");
    switch (r.mode) {
    case PDFSplit::Mode::parity: return QStringLiteral("奇偶页分离预览");
    case PDFSplit::Mode::bookmarks: return QStringLiteral("按书签拆分预览");
    case PDFSplit::Mode::boundaries: return QStringLiteral("指定页拆分预览");
    case PDFSplit::Mode::keywords: return QStringLiteral("关键词拆分预览");
    case PDFSplit::Mode::ranges: return QStringLiteral("页码范围拆分预览");
    case PDFSplit::Mode::every: return QStringLiteral("每 N 页拆分预览");
    }
    return QStringLiteral("拆分预览");
}

QString PDFSplitCenterPane::previewDetails(const PDFSplitStore& store)
{
    const auto selected = store.selected();
    if (!selected)
        return QStringLiteral("未选择文件");
    const auto snapshot = store.snapshot();
    if (store.mode() == PreviewMode::groups && snapshot) {
        const QList<PDFSplit::Group> exportable = snapshot->plan.exportable();
        QString text = QString::number(exportable.size()) + QStringLiteral(" 份可导出");
        // A size is not always available; the count then stands alone.
        if (const auto size = selected->outputSizeDescription(exportable))
            text += QStringLiteral("  ·  ") + *size;
        return text;
    }
    const QString pages = QString::number(selected->pageCount);
    const int index = store.pageIndex();
    // The index is tested against the list of sizes and not the page count, because QList::at()
    // must not be called out of range. Outside the list, the text ends after the number of pages.
    if (index >= 0 && index < selected->metrics.sizes.size())
        return pages + QStringLiteral(" 页  ·  ") + PDFDocumentSupport::pdfMillimeterDescription(selected->metrics.sizes.at(index));
    return pages + QStringLiteral(" 页");
}

// The first case that matches decides: nothing applied yet, then edits not applied, then a plan
// with nothing to export, and last the description of the applied rule.
std::optional<QString> PDFSplitCenterPane::ruleStatus(const PDFSplitStore& store)
{
    if (!store.selected())
        return std::nullopt;
    const PDFSplit::Rule rule = store.rule();
    const auto snapshot = store.snapshot();
    if (!snapshot) {
        // With nothing applied, the user is prompted only while the rule is one that
        // canSavePreset() turns down.
        if (PDFSplit::canSavePreset(rule))
            return std::nullopt;
        return rule.mode == PDFSplit::Mode::keywords ? QStringLiteral("请输入关键词或框选内容")
                                                     : QStringLiteral("请填写有效的拆分规则");
    }
    // The comparison is made in groups mode only, since the source page does not show the result
    // of a rule.
    if (store.mode() == PreviewMode::groups && !(snapshot->rule == rule))
        return QStringLiteral("规则已修改，当前预览和导出仍使用上次应用的规则");
    if (snapshot->plan.exportable().isEmpty())
        return QStringLiteral("没有符合规则的可导出页面");
    if (store.mode() == PreviewMode::groups)
        return QStringLiteral("已应用规则：") + snapshot->rule.appliedDescription();
    return std::nullopt;
}

QString PDFSplitCenterPane::sourceHint(const std::optional<PDFSplitStore::TextStatus>& status,
                                       PDFPageNumbering::Mode numbering)
{
    using Kind = PDFSplitStore::TextStatus::Kind;
    if (status && status->kind == Kind::missing)
        return QStringLiteral("无可选文字，拖动框选以 OCR 识别");
    // An unavailable status without a message falls through to the usual hint, so the line is
    // never left blank here.
    if (status && status->kind == Kind::unavailable && !status->message.isEmpty())
        return status->message;
    return numbering != PDFPageNumbering::Mode::off ? QStringLiteral("从文字处拖动选字，从空白处拖动框选 · 页码示例")
                                                    : QStringLiteral("从文字处拖动选字，从空白处拖动框选");
}

// --- Building ---

PDFSplitCenterPane::PDFSplitCenterPane(PDFSplitStore& store, PDFThumbnailRenderer& renderer,
                                       std::function<PDFPageNumbering::Settings()> numberSettings,
                                       std::function<bool()> windowOpen, QWidget* parent)
    : QWidget(parent), store_(&store), renderer_(renderer), numberSettings_(std::move(numberSettings)),
      windowOpen_(std::move(windowOpen)), loading_(store.documentLoader())
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // Holds everything the pane shows, so refresh() can hide it as a whole while the window is
    // closed.
    column_ = new QWidget(this);
    auto* column = new QVBoxLayout(column_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    modePicker_ = new WorkbenchSegmentedPicker(QStringLiteral("预览模式"));
    header_ = new PDFPreviewHeader(QStringLiteral("原文预览"), QStringLiteral("未选择文件"), std::nullopt, modePicker_);
    column->addWidget(header_);
    column->addWidget(line(column_));

    stack_ = new QStackedWidget(column_);
    empty_ = new PDFPreviewMessage(QStringLiteral("暂无预览"), QStringLiteral("doc.viewfinder"));
    stack_->addWidget(empty_);
    groups_ = new PDFSplitGroupsView(renderer_);
    stack_->addWidget(groups_);

    source_ = new QWidget();
    auto* sourceColumn = new QVBoxLayout(source_);
    sourceColumn->setContentsMargins(0, 0, 0, 0);
    sourceColumn->setSpacing(0);
    // One line, elided at the end, the whole text in its tooltip.
    auto* hintRow = new QWidget(source_);
    auto* hintLine = new QHBoxLayout(hintRow);
    hintLine->setContentsMargins(23, 8, 23, 8);
    hint_ = new WorkbenchElidedLabel(Qt::ElideRight, hintRow);
    hint_->setFont(WorkbenchTypography::detail());
    hint_->setColorRole(&PDFPreviewStyle::secondary);
    hintLine->addWidget(hint_, 1);
    sourceColumn->addWidget(hintRow);
    canvas_ = new SplitPageCanvas(this, source_);
    // The page view and the sample are children of the canvas but in no layout: layoutCanvas()
    // alone sets their geometry, in canvas coordinates.
    text_ = new PDFSplitTextPreview(canvas_);
    sample_ = new NumberSample(canvas_);
    sourceColumn->addWidget(canvas_, 1);
    pager_ = new PDFPreviewPager(0, 0, 12, source_);
    // Only the store is told of the new index. The page itself moves when a refresh brings that
    // index down again through the source key.
    connect(pager_, &PDFPreviewPager::indexChanged, this, [this](int index) {
        if (store_)
            store_->setPageIndex(index);
    });
    sourceColumn->addWidget(pager_);
    stack_->addWidget(source_);
    column->addWidget(stack_, 1);

    saved_ = new QWidget(column_);
    auto* savedRow = new QHBoxLayout(saved_);
    savedRow->setContentsMargins(9, 9, 9, 9);
    savedRow->setSpacing(6);
    savedIcon_ = new QLabel(saved_);
    savedRow->addWidget(savedIcon_);
    savedText_ = new QLabel(saved_);
    // Keeps characters such as "<" in a message from being read as markup.
    savedText_->setTextFormat(Qt::PlainText);
    savedText_->setFont(WorkbenchTypography::detail());
    savedRow->addWidget(savedText_, 1);
    saved_->hide();
    column->addWidget(saved_);

    outer->addWidget(workbenchPreviewBoundary(column_), 1);
    setMinimumSize(0, 0);
}

// The preview's coordinator keeps a pointer to loading_, a member of this pane. Members are
// destroyed before QWidget deletes the child widgets, so the work has to end here, while both
// still exist.
PDFSplitCenterPane::~PDFSplitCenterPane() { text_->dismantle(); }

bool PDFSplitCenterPane::busy() const { return store_ && store_->isBusy(); }

PDFPageNumbering::Style PDFSplitCenterPane::numberStyle() const
{
    const PDFPageNumbering::Settings settings = numberSettings_ ? numberSettings_() : PDFPageNumbering::Settings();
    return store_ ? store_->previewNumberStyle(settings) : PDFPageNumbering::Style();
}

QWidget* PDFSplitCenterPane::shownContent() const
{
    // Inside a hidden pane every child reports itself as not visible, so a hidden column means a
    // closed window only while the pane itself is visible.
    return column_->isVisible() || !isVisible() ? stack_->currentWidget() : nullptr;
}

void PDFSplitCenterPane::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), PDFPreviewStyle::background(palette()));
}

void PDFSplitCenterPane::clearRegion()
{
    // Without a region there is nothing to clear, and without a selection there is no file id to
    // pass on.
    if (!store_ || !store_->rule().contentRegion || !store_->selection())
        return;
    store_->updateSourceRegion(std::nullopt, *store_->selection(), store_->pageIndex());
}

// --- Refreshing ---

void PDFSplitCenterPane::refresh()
{
    if (!store_)
        return;
    // Without a callback the window counts as open.
    const bool open = windowOpen_ ? windowOpen_() : true;
    column_->setVisible(open);
    groups_->setActive(open);
    // The keys keep their values while the window is closed, so reopening it with nothing changed
    // sends no inputs again.
    if (!open)
        return;
    PDFSplitStore& store = *store_;
    const auto selected = store.selected();
    const auto snapshot = store.snapshot();
    header_->setTitle(previewTitle(store));
    header_->setDetails(previewDetails(store), ruleStatus(store));
    QPointer<PDFSplitStore> guarded = store_;
    modePicker_->setOptions<PreviewMode>(
        {PreviewMode::original, PreviewMode::groups},
        [](const PreviewMode& mode) { return mode == PreviewMode::original ? QStringLiteral("原文") : QStringLiteral("分组"); },
        store.mode(), [guarded](const PreviewMode& mode) {
            // The snapshot can disappear between two refreshes, so a click tests for it again and
            // does not rely on the picker being disabled.
            if (guarded && guarded->snapshot())
                guarded->setMode(mode);
        });
    modePicker_->setEnabled(snapshot.has_value());

    if (!selected || (store.mode() == PreviewMode::groups && snapshot)) {
        // The source page is not shown: its view lets go of its work and its document.
        if (sourceKey_) {
            text_->dismantle();
            // The key also records that the page view is in use, so dismantle() runs once per
            // switch. Without the reset, coming back to the same file and page would find an equal
            // key and leave the view empty.
            sourceKey_.reset();
        }
    }
    // Groups mode without a snapshot ends in the last branch and shows the source page, because
    // there is no plan to display.
    if (!selected) {
        stack_->setCurrentWidget(empty_);
    } else if (store.mode() == PreviewMode::groups && snapshot) {
        stack_->setCurrentWidget(groups_);
        refreshGroups(*selected, *snapshot);
    } else {
        stack_->setCurrentWidget(source_);
        refreshSource(*selected);
    }

    if (const auto& message = store.savedMessage()) {
        savedText_->setText(*message);
        const int side = QFontMetrics(WorkbenchTypography::detail()).height();
        savedIcon_->setPixmap(WorkbenchIcons::pixmap(QStringLiteral("checkmark.circle"), palette().color(QPalette::WindowText),
                                                     side, devicePixelRatioF()));
        saved_->show();
    } else {
        saved_->hide();
    }
}

void PDFSplitCenterPane::refreshGroups(const PDFSplit::Input& input, const PDFSplitStore::Snapshot& snapshot)
{
    PDFSplitStore& store = *store_;
    const PDFSplit::Plan& plan = snapshot.plan;
    GroupsKey key{input.id, plan, store.groupTarget(), numberStyle(),
                  store.inlineCandidates() && store.inlineCandidates()->planID == plan.id ? store.inlineCandidates()
                                                                                          : std::nullopt,
                  store.reviewValue(), !busy()};
    // An equal key leaves the groups view untouched. Whatever the inputs below read from the store
    // must therefore be part of the key, or a change to it would not be shown.
    if (groupsKey_ && *groupsKey_ == key)
        return;
    groupsKey_ = std::make_unique<GroupsKey>(key);
    ++groupsUpdates_;

    PDFSplitGroupsView::Inputs inputs(input, plan);
    inputs.target = key.target;
    inputs.numberStyle = key.style;
    inputs.candidates = key.candidates;
    inputs.reviewOptions = plan.reviewCandidates();
    // The store keeps only the value, so the matching candidate group is looked up in the plan; a
    // value without a match leaves the choice empty.
    std::optional<PDFSplit::CandidateGroup> reviewSelected;
    if (store.reviewValue())
        for (const PDFSplit::CandidateGroup& option : plan.reviewCandidates())
            if (option.value == *store.reviewValue()) {
                reviewSelected = option;
                break;
            }
    inputs.reviewSelected = reviewSelected;
    inputs.canEditCandidates = key.canEdit;
    QPointer<PDFSplitStore> guarded = store_;
    inputs.selectCandidate = [guarded](const QString& value) {
        if (guarded)
            guarded->selectCandidate(value);
    };
    inputs.confirmCandidate = [guarded] {
        if (guarded)
            guarded->confirmCandidate();
    };
    inputs.selectReview = [guarded](const QString& value) {
        if (guarded)
            guarded->selectReviewCandidate(value);
    };
    inputs.confirmReview = [guarded] {
        if (guarded)
            guarded->confirmReviewCandidate();
    };
    inputs.cancelSearch = [guarded] {
        if (guarded)
            guarded->cancelCandidateSearch();
    };
    const PDFPageNumbering::Style style = key.style;
    // The file, plan, style and review choice are captured by value, so the details opened by a
    // click belong to the groups on screen even if the store has moved on.
    inputs.inspect = [guarded, input, plan, style, reviewSelected](int i, int pageNumber) {
        if (!guarded)
            return;
        PDFSplitStore::InspectedPage page{input, i, pageNumber, style, {}, {}, {}, {}};
        if (plan.fieldReadouts.contains(i))
            page.fieldReadout = plan.fieldReadouts.value(i);
        if (plan.keywordEvidence.contains(i))
            page.keywordEvidence = plan.keywordEvidence.value(i);
        // A value already confirmed for the page wins over the option that is merely selected.
        if (plan.confirmedReviewValues.contains(i))
            page.reviewValue = plan.confirmedReviewValues.value(i);
        else if (reviewSelected && reviewSelected->pages.contains(i))
            page.reviewValue = reviewSelected->value;
        // The first group containing the page gives the name, so a page in two groups is shown
        // under the earlier one.
        for (const PDFSplit::Group& group : plan.groups)
            if (group.pages.contains(i)) {
                page.groupName = group.name;
                break;
            }
        guarded->setDetail(page);
    };
    groups_->setInputs(std::move(inputs));
}

void PDFSplitCenterPane::refreshSource(const PDFSplit::Input& input)
{
    PDFSplitStore& store = *store_;
    const PDFPageNumbering::Style style = numberStyle();
    // The hint, pager and layout are renewed on every refresh, before the key is compared, because
    // they depend on values the key does not hold, such as the text status and the number style.
    hint_->setText(sourceHint(store.currentTextStatus(), style.mode));
    hint_->setToolTip(workbenchPlainToolTip(hint_->text()));
    pager_->setCount(input.pageCount);
    pager_->setIndex(store.pageIndex());
    layoutCanvas();

    SourceKey key{input.id, store.pageIndex(), store.textSelectionRevision(), store.rule().contentRegion, !busy()};
    if (sourceKey_ && *sourceKey_ == key)
        return;
    sourceKey_ = std::make_unique<SourceKey>(key);
    ++sourceUpdates_;

    text_->update(sourceInputs(store, input, &loading_, key.canEdit));
}

PDFSplitTextPreview::Inputs PDFSplitCenterPane::sourceInputs(PDFSplitStore& store, const PDFSplit::Input& input,
                                                             PDFSplitPageLoading* loader, bool canEdit)
{
    PDFSplitTextPreview::Inputs inputs(input);
    inputs.loader = loader;
    inputs.index = store.pageIndex();
    inputs.selectionReset = store.textSelectionRevision();
    inputs.region = store.rule().contentRegion;
    inputs.canEditRegion = canEdit;
    QPointer<PDFSplitStore> guarded(&store);
    // Each closure compares this id with the store's selection or passes it along, so a late call
    // stays tied to the file it was made for.
    const QUuid id = input.id;
    const QUuid token = inputs.selectionReset;
    inputs.updateRegion = [guarded, id](std::optional<PDFSplit::Region> region) {
        // The page index is read when the region arrives, not when the closure is made.
        if (guarded)
            guarded->updateSourceRegion(region, id, guarded->pageIndex());
    };
    inputs.select = [guarded, id, token](int page, const QString& text) {
        // The revision has changed if the store asked for the selection to be cleared in the
        // meantime; the text then no longer counts as a keyword.
        if (guarded && guarded->textSelectionRevision() == token)
            guarded->captureKeyword(text, id, page);
    };
    inputs.changePage = [guarded, id](int page) {
        // A page equal to the store's is not set again, so a turn that merely echoes the store's
        // own index ends here.
        if (guarded && guarded->selection() == id && guarded->mode() == PreviewMode::original
            && page != guarded->pageIndex())
            guarded->setPageIndex(page);
    };
    inputs.updateStatus = [guarded, id](int page, const PDFSplitStore::TextStatus& status) {
        // A status that arrives after the switch to another file or to groups mode is dropped.
        if (guarded && guarded->selection() == id && guarded->mode() == PreviewMode::original)
            guarded->updateTextStatus(status, id, page);
    };
    return inputs;
}

void PDFSplitCenterPane::layoutCanvas()
{
    if (!store_)
        return;
    // The cast relies on the constructor, which puts a SplitPageCanvas into canvas_; the same
    // holds for the sample below.
    auto* canvas = static_cast<SplitPageCanvas*>(canvas_);
    const PDFPageNumbering::Style style = numberStyle();
    geometry_ = pageGeometry(canvas->size(), store_->previewPaperSize(), store_->pageIndex(), style);
    // Centres the page: on a canvas 640 wide, a page displayed 300 wide starts at x = 170.
    const QPointF origin((canvas->width() - geometry_.displayed.width()) / 2,
                         (canvas->height() - geometry_.displayed.height()) / 2);
    const bool hasPaper = store_->previewPaperSize().has_value();
    // Without a paper size the displayed size equals the canvas, so the origin is (0, 0), no paper
    // is painted and the page view fills the canvas.
    canvas->paper = hasPaper ? QRectF(origin, geometry_.displayed) : QRectF();
    canvas->shadow = style.mode != PDFPageNumbering::Mode::fit;
    const QRectF content = geometry_.content.translated(origin);
    // Rounds outward to whole pixels, so no edge of the content is cut off.
    text_->setGeometry(content.toAlignedRect());
    auto* sample = static_cast<NumberSample*>(sample_);
    sample->setGeometry(QRectF(origin, geometry_.displayed).toAlignedRect());
    sample->page = store_->previewPaperSize().value_or(QSizeF());
    // A layout that could not be built and numbering that is switched off both clear the mark, so
    // an earlier sample does not stay on the page.
    sample->mark = geometry_.layout && style.mode != PDFPageNumbering::Mode::off ? geometry_.layout->mark : std::nullopt;
    sample->raise();
    // The mark and the page size are plain fields, so changing them repaints nothing by itself
    // when the geometry stays the same.
    sample->update();
    canvas->update();
}
