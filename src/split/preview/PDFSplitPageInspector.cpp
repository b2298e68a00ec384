/*
 * Shows one source page as a picture with its evidence drawn on it, and lists that evidence in
 * sections below. New inputs go through rebuild(), which brings the widgets in line with the
 * current inputs, picture and failure. startRender() sends copies of the inputs to a worker,
 * stores the picture and the placed evidence when they arrive, and calls rebuild() again. key_
 * records what the last started render was made for, and a differing renderKey() is what leads to
 * a new one. task_ holds the stop source of the render in flight, and its identity tells a current
 * result from a superseded one.
 */
#include "split/preview/PDFSplitPageInspector.h"

#include "platform/Error.h"
#include "pdfservices/PDFDocumentSupport.h"
#include "platform/async/BackgroundWorker.h"
#include "platform/async/Cancellation.h"
#include "platform/pdf/PdfDocument.h"
#include "preview/ui/PDFPreviewCanvas.h"
#include "preview/ui/PDFPreviewMessage.h"
#include "split/engine/PDFSplitSources.h"
#include "split/preview/PDFSplitKeywordHighlights.h"
#include "split/preview/PDFSplitPageRendering.h"
#include "ui/WorkbenchIcons.h"
#include "ui/WorkbenchProgress.h"
#include "ui/WorkbenchTheme.h"
#include "ui/WorkbenchToolTip.h"
#include "ui/WorkbenchTypography.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QScreen>
#include <QWindow>

#include <cmath>

namespace {

// Picture and placement travel together because both come from the same output layout; rectangles
// placed for one layout would not fit a picture drawn with another.
struct Rendered {
    QImage image;
    PDFSplit::EvidenceLocations placed;
};

QLabel* plain(const QString& text, QWidget* parent, bool secondary, const QFont& font = WorkbenchTypography::body())
{
    auto* label = new QLabel(text, parent);
    // QLabel guesses the format by default, so a value such as "<b>x</b>" read from a page would
    // be shown as markup.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    if (secondary) {
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, WorkbenchTheme::secondary(p));
        label->setPalette(p);
    }
    return label;
}

QLabel* sectionTitle(const QString& text, QWidget* parent, std::optional<QColor> color = std::nullopt)
{
    QLabel* label = plain(text, parent, false, WorkbenchTypography::weighted(WorkbenchTypography::body(), QFont::DemiBold));
    if (color) {
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, *color);
        label->setPalette(p);
    }
    return label;
}

// A value chip: the symbol and the value in the chip's colour on a capsule of it at 0.1.
class EvidenceChip : public QWidget {
public:
    EvidenceChip(const QString& value, QColor color, bool selected, const QString& accessible, QWidget* parent)
        : QWidget(parent), value_(value), color_(color), selected_(selected)
    {
        setFont(WorkbenchTypography::body());
        setAccessibleName(accessible);
        setToolTip(workbenchPlainToolTip(value));
        // With a fixed policy the size hint is also the minimum, so a row with many chips grows
        // wider and scrolls instead of squeezing them.
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override
    {
        const QFontMetrics m(font());
        // Left padding 8, symbol 12 and gap 4 put the text at x = 24; with 8 on the right that
        // makes 32 around the text. paintEvent() uses the same 24 and 32, so these numbers must
        // change together: a text 50 wide gives a chip 82 wide, and 82 - 32 leaves exactly 50 for
        // it.
        return QSize(8 + 12 + 4 + m.horizontalAdvance(value_) + 8, 5 + m.height() + 5);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill = color_;
        fill.setAlphaF(0.1f);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        const QPixmap symbol = WorkbenchIcons::pixmap(selected_ ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle.fill"),
                                                      color_, 12, devicePixelRatioF());
        p.drawPixmap(QPointF(8, (height() - 12) / 2.0), symbol);
        p.setPen(color_);
        const QFontMetrics m(font());
        p.drawText(QRect(24, 0, width() - 32, height()), Qt::AlignLeft | Qt::AlignVCenter,
                   m.elidedText(value_, Qt::ElideRight, width() - 32));
    }

private:
    QString value_;
    QColor color_;
    bool selected_;
};

// The section frame: 9 points inside, corners of 6, the secondary (or accent) colour at 0.08.
class SectionFrame : public QWidget {
public:
    SectionFrame(bool accent, QWidget* parent) : QWidget(parent), accent_(accent)
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(9, 9, 9, 9);
        layout->setSpacing(4);
        layout->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
    // The cast holds because the constructor installs a QVBoxLayout as this widget's only layout.
    QVBoxLayout* rows() const { return static_cast<QVBoxLayout*>(layout()); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill = accent_ ? WorkbenchTheme::accent(palette()) : WorkbenchTheme::secondary(palette());
        fill.setAlphaF(0.08f);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(rect()), 6, 6);
    }

private:
    bool accent_;
};

// A row of chips 8 apart: at its natural width when it fits, else in a horizontal scroll view
// named `name` (the section's title).
QWidget* chipRow(const QList<QWidget*>& chips, const QString& name, QWidget* parent)
{
    // Created without a parent because setWidget() below hands it to the scroll area. The chips
    // likewise arrive without a parent, and the layout moves them into the row.
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    for (QWidget* chip : chips)
        layout->addWidget(chip);
    // The row is stretched to the viewport's width, and this takes up the slack so the chips stay
    // together at the left.
    layout->addStretch(1);
    auto* scroll = new QScrollArea(parent);
    scroll->setAccessibleName(name);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(row);
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->viewport()->setAutoFillBackground(false);
    row->setAutoFillBackground(false);
    const int natural = row->sizeHint().width();
    // The room is 614 less the section frame's margins of 9 on each side, so 596. A row 700 wide
    // gets the scroll bar's height added, so that the bar does not cover the chips; a row 500 wide
    // does not.
    const int room = PDFSplitPageInspector::contentWidth - 18;
    scroll->setFixedHeight(row->sizeHint().height() + (natural > room ? scroll->horizontalScrollBar()->sizeHint().height() : 0));
    return scroll;
}

} // namespace

PDFSplitPageInspector::PDFSplitPageInspector(Inputs inputs, QWidget* parent) : QDialog(parent), inputs_(std::move(inputs))
{
    setWindowModality(Qt::WindowModal);
    setFixedSize(sheetWidth, sheetHeight);
    setWindowTitle(QStringLiteral("原第 ") + QString::number(inputs_.page.index + 1) + QStringLiteral(" 页"));
    layout_ = new QVBoxLayout(this);
    // Side margins of 18 leave 650 - 36 = 614, which is contentWidth. The render width and the
    // wrapping tests in the sections count on that.
    layout_->setContentsMargins(18, 18, 18, 18);
    layout_->setSpacing(13);
    QLabel* title = plain(QStringLiteral("原第 ") + QString::number(inputs_.page.index + 1) + QStringLiteral(" 页"), this, false,
                          WorkbenchTypography::title());
    title->setObjectName(QStringLiteral("inspectorTitle"));
    layout_->addWidget(title);
    pageArea_ = new QWidget(this);
    auto* pageLayout = new QVBoxLayout(pageArea_);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    layout_->addWidget(pageArea_, 1);
    sections_ = new QWidget(this);
    auto* sectionLayout = new QVBoxLayout(sections_);
    sectionLayout->setContentsMargins(0, 0, 0, 0);
    sectionLayout->setSpacing(13);
    layout_->addWidget(sections_);

    auto* footer = new QHBoxLayout;
    QLabel* group = plain(QStringLiteral("当前分组：") + inputs_.page.groupName.value_or(QStringLiteral("无")), this, true);
    group->setObjectName(QStringLiteral("inspectorGroup"));
    footer->addWidget(group);
    footer->addStretch(1);
    auto* close = new QPushButton(QStringLiteral("关闭"), this);
    close->setObjectName(QStringLiteral("inspectorClose"));
    // Push buttons in a QDialog are auto-default, so otherwise Enter could press this one and
    // close the sheet.
    close->setAutoDefault(false);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    footer->addWidget(close);
    layout_->addLayout(footer);
    // There is no picture yet, so this puts up the progress display. Rendering waits for
    // showEvent().
    rebuild();
}

// Covers deletion without a preceding done(). The waiting coroutine holds only a QPointer and
// gives up once the sheet is gone.
PDFSplitPageInspector::~PDFSplitPageInspector() { cancelRender(); }

void PDFSplitPageInspector::done(int result)
{
    // Closing cancels the page task; a render finishing later changes nothing.
    cancelRender();
    QDialog::done(result);
}

void PDFSplitPageInspector::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The native window handle exists only once the window has been created, so the connection is
    // made here and not in the constructor. watchedWindow_ keeps a repeated show from connecting
    // to the same handle twice.
    QWindow* handle = windowHandle();
    if (handle && handle != watchedWindow_) {
        watchedWindow_ = handle;
        connect(handle, &QWindow::screenChanged, this, [this] {
            // A move to a screen with the same scale leaves the key equal and renders nothing. An
            // empty key_ compares unequal to any key.
            if (key_ != renderKey())
                startRender();
        });
    }
    if (!key_ || *key_ != renderKey())
        startRender();
}

// Lists the candidate values in location order, so the same values in another order count as a
// change. The selected value is left out on purpose: it only alters colours, and rebuild()
// recomputes those without a new picture.
PDFSplitPageInspector::RenderKey PDFSplitPageInspector::renderKey() const
{
    RenderKey key;
    if (inputs_.candidateEvidence)
        for (const PDFSplit::KeywordLocation& l : inputs_.candidateEvidence->locations)
            key.markers.append(l.value);
    key.scale = devicePixelRatioF();
    return key;
}

void PDFSplitPageInspector::setInputs(Inputs inputs)
{
    inputs_ = std::move(inputs);
    // Runs before any render so that the sections and highlight colours follow the new inputs at
    // once, over the picture already there. A hidden sheet starts no render here; showEvent()
    // compares the keys when it appears.
    rebuild();
    if (isVisible() && (!key_ || *key_ != renderKey()))
        startRender();
}

// A stop request only asks the worker to end, so a result may still arrive. Dropping task_ as well
// makes startRender()'s identity check refuse it. Calling this with nothing in flight does
// nothing.
void PDFSplitPageInspector::cancelRender()
{
    if (task_) {
        task_->request_stop();
        task_.reset();
    }
}

QWidget* PDFSplitPageInspector::progress() const { return progress_; }

void PDFSplitPageInspector::startRender()
{
    cancelRender();
    // Recorded at the start and not on arrival, so a further update with the same key does not
    // restart a render that is still running.
    key_ = renderKey();
    auto stop = std::make_shared<std::stop_source>();
    task_ = stop;
    const PDFSplitPreview::InspectedPage page = inputs_.page;
    PDFSplit::EvidenceLocations evidence;
    if (page.keywordEvidence)
        evidence.keywords = page.keywordEvidence->locations;
    if (inputs_.candidateEvidence)
        evidence.candidates = inputs_.candidateEvidence->locations;
    // A readout that is a message carries no extracted value, so the field rectangles stay empty
    // for it.
    if (page.fieldReadout && page.fieldReadout->kind == PDFSplit::FieldReadout::Kind::value)
        evidence.field = page.fieldReadout->rectangles;
    // Rounded up so the picture is never narrower than the content in device pixels: at scale
    // 1.25, 614 becomes 767.5 and then 768.
    const int pixels = static_cast<int>(std::ceil(contentWidth * key_->scale));
    // Captures copies only, never `this`, because the sheet may change or be deleted while the
    // worker runs.
    auto work = BackgroundWorker::run(TaskPriority::userInitiated, stop->get_token(), [page, evidence, pixels] {
        const QString name = page.input.name();
        const std::shared_ptr<PdfDocument> document = PDFSplit::open(page.input);
        const PDFSplit::OutputLayout layout =
            PDFSplitPageRendering::outputLayout(*document, page.index, page.pageNumber, page.numberStyle, name);
        QImage image = PDFSplitPageRendering::render(*document, page.index, layout, pixels);
        return Rendered{std::move(image), PDFSplitPageRendering::place(layout, evidence)};
    });
    // The state is passed as parameters because a coroutine copies those into its frame. Captures
    // would live in the lambda object, which is destroyed at the end of this statement while the
    // coroutine may still be suspended.
    [](QPointer<PDFSplitPageInspector> self, QCoro::Task<Rendered> running, std::shared_ptr<std::stop_source> stop) -> QCoro::Task<> {
        std::optional<Rendered> result;
        std::optional<QString> failure;
        // A cancelled task sets neither result nor failure and so reaches the last branch below,
        // which leaves the widgets as they are.
        try {
            result = co_await std::move(running);
        } catch (const TaskCancelled&) {
        } catch (const UserError& e) {
            failure = e.message();
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
        }
        // The sheet may have been deleted, this render stopped, or a newer one started during the
        // wait. The null check has to come first, since the last test reads a member.
        if (!self || stop->stop_requested() || self->task_ != stop)
            co_return;
        self->task_.reset();
        if (result) {
            self->image_ = std::move(result->image);
            self->placed_ = std::move(result->placed);
            self->failure_.reset();
            // Advances only with a newly stored picture, so rebuilds between two renders hand the
            // canvas the same number for the same picture.
            ++self->serial_;
            ++self->renders_;
        } else if (failure) {
            // A failure after a picture keeps the picture and its placement.
            self->failure_ = failure;
        } else {
            co_return;
        }
        self->rebuild();
    }(QPointer<PDFSplitPageInspector>(this), std::move(work), stop);
}

// The page area shows one of three things: the picture if there is one, else the failure, else
// progress. The canvas and the message are updated in place when they exist, while the sections
// are thrown away and built anew each time.
void PDFSplitPageInspector::rebuild()
{
    const Inputs& in = inputs_;
    // The page area.
    QLayout* area = pageArea_->layout();
    const int n = static_cast<int>(in.page.index + 1);
    const QString label = QStringLiteral("原第 ") + QString::number(n) + QStringLiteral(" 页");
    const bool flat = in.page.numberStyle.mode == PDFPageNumbering::Mode::fit;
    if (!image_.isNull()) {
        QList<PDFTextHighlight> strokes;
        // Computed on each rebuild, so a new selection or palette recolours the outlines without a
        // render.
        if (placed_)
            strokes = PDFSplitKeywordHighlights::strokes(
                *placed_, in.page.reviewValue, in.candidateEvidence ? in.candidateEvidence->selectedValue : std::nullopt, palette());
        if (!canvas_) {
            // The canvas takes the place of whichever of the two was showing. The pointers are
            // cleared because they are tested and deleted again elsewhere in this method.
            delete message_;
            message_ = nullptr;
            delete progress_;
            progress_ = nullptr;
            canvas_ = new PDFPreviewCanvas(image_, serial_, label, flat, strokes, pageArea_);
            area->addWidget(canvas_);
            // The page takes the keys that move it once zoomed; Escape still closes the sheet.
            canvas_->setFocus();
        } else {
            canvas_->setImage(image_, serial_);
            canvas_->setFlatPaper(flat);
            canvas_->setTextHighlights(strokes);
        }
    } else if (failure_) {
        delete progress_;
        progress_ = nullptr;
        // Only a successful render clears failure_, so a retry leaves the message up, and a second
        // failure just replaces its text.
        if (!message_) {
            message_ = new PDFPreviewMessage(*failure_, QStringLiteral("exclamationmark.triangle"), std::nullopt, pageArea_);
            area->addWidget(message_);
        } else {
            message_->setMessage(*failure_, QStringLiteral("exclamationmark.triangle"));
        }
    } else if (!progress_) {
        progress_ = new WorkbenchProgress(QStringLiteral("正在读取页面…"), [this] { reject(); }, pageArea_);
        area->addWidget(progress_);
        area->setAlignment(progress_, Qt::AlignCenter);
    }

    // The sections.
    QLayout* sections = sections_->layout();
    // takeAt() only detaches the layout item; the widget and the item are separate objects, and
    // both have to be deleted.
    while (QLayoutItem* item = sections->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (in.page.fieldReadout)
        sections->addWidget(fieldSection(*in.page.fieldReadout));
    if (in.page.keywordEvidence)
        sections->addWidget(keywordSection(*in.page.keywordEvidence));
    if (in.candidateEvidence)
        sections->addWidget(candidateSection(*in.candidateEvidence));
    // A hidden widget takes no space or spacing in the layout, so without evidence the page area
    // gets the full height.
    sections_->setVisible(sections->count() > 0);
}

QWidget* PDFSplitPageInspector::fieldSection(const PDFSplit::FieldReadout& readout)
{
    auto* frame = new SectionFrame(false, sections_);
    frame->rows()->addWidget(sectionTitle(QStringLiteral("提取到的字段值"), frame));
    if (readout.kind == PDFSplit::FieldReadout::Kind::message) {
        frame->rows()->addWidget(plain(readout.text, frame, true));
        return frame;
    }
    // Has no parent yet because its wrapped height decides whether the scroll area or the frame
    // takes it over.
    QLabel* value = plain(readout.text, nullptr, false);
    value->setWordWrap(true);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    value->setObjectName(QStringLiteral("fieldValue"));
    const int room = contentWidth - 18;
    // Text that wraps to more than 78 points scrolls inside that height, so a long value cannot
    // squeeze the page area. Five lines of 18 make 90 and scroll; four make 72 and are placed
    // directly.
    if (value->heightForWidth(room) > 78) {
        auto* scroll = new QScrollArea(frame);
        scroll->setAccessibleName(QStringLiteral("提取到的字段值"));
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setWidget(value);
        scroll->setFixedHeight(78);
        frame->rows()->addWidget(scroll);
    } else {
        value->setParent(frame);
        frame->rows()->addWidget(value);
    }
    // placed_ stays unset until the first render succeeds, so the hint does not appear while it is
    // still unknown whether the text can be located.
    if (placed_ && placed_->field.isEmpty())
        frame->rows()->addWidget(plain(QStringLiteral("无法在大图中精确定位框选文字"), frame, true, WorkbenchTypography::detail()));
    return frame;
}

QWidget* PDFSplitPageInspector::keywordSection(const PDFSplit::KeywordEvidence& evidence)
{
    auto* frame = new SectionFrame(false, sections_);
    const QStringList values = evidence.values();
    const QString title = values.size() < 2 ? QStringLiteral("命中值") : QStringLiteral("命中候选");
    frame->rows()->addWidget(sectionTitle(title, frame));
    if (!values.isEmpty()) {
        QList<QWidget*> chips;
        for (const QString& v : values) {
            const bool selected = inputs_.page.reviewValue && *inputs_.page.reviewValue == v;
            chips.append(new EvidenceChip(v, PDFSplitKeywordHighlights::color(v, values, inputs_.page.reviewValue, palette()), selected,
                                          (selected ? QStringLiteral("已选命中值 ") : QStringLiteral("命中值 ")) + v, nullptr));
        }
        frame->rows()->addWidget(chipRow(chips, title, frame));
        if (placed_) {
            int without = 0;
            // Each location without rectangles adds one. With three locations, one or two such
            // give the "部分" wording, and all three give the wording for none located.
            for (const PDFSplit::KeywordLocation& l : placed_->keywords)
                without += l.rectangles.isEmpty();
            if (without > 0)
                frame->rows()->addWidget(plain(without < placed_->keywords.size() ? QStringLiteral("部分命中文字无法在大图中精确定位")
                                                                                   : QStringLiteral("无法在大图中精确定位命中文字"),
                                               frame, true, WorkbenchTypography::detail()));
        }
    }
    // Independent of the values: a page without any hit still shows its note.
    if (evidence.note)
        frame->rows()->addWidget(plain(*evidence.note, frame, true));
    return frame;
}

QWidget* PDFSplitPageInspector::candidateSection(const PDFSplit::CandidateEvidence& evidence)
{
    auto* frame = new SectionFrame(true, sections_);
    const QString title = evidence.confirmed ? QStringLiteral("候选确认值") : QStringLiteral("预选值");
    frame->rows()->addWidget(sectionTitle(title, frame, WorkbenchTheme::accent(palette())));
    QStringList values;
    // The whole list is needed because candidateColor() ranks a value among all of them, as
    // strokes() does for the outlines.
    for (const PDFSplit::KeywordLocation& l : evidence.locations)
        values.append(l.value);
    QList<QWidget*> chips;
    for (const QString& v : values) {
        const bool selected = evidence.selectedValue && *evidence.selectedValue == v;
        chips.append(new EvidenceChip(v, PDFSplitKeywordHighlights::candidateColor(v, values, evidence.selectedValue, palette()),
                                      selected, (selected ? QStringLiteral("已选预选值 ") : QStringLiteral("预选值 ")) + v, nullptr));
    }
    frame->rows()->addWidget(chipRow(chips, title, frame));
    if (placed_) {
        bool without = false;
        for (const PDFSplit::KeywordLocation& l : placed_->candidates)
            without = without || l.rectangles.isEmpty();
        if (without)
            frame->rows()->addWidget(plain(QStringLiteral("部分候选文字无法精确定位"), frame, true, WorkbenchTypography::detail()));
    }
    return frame;
}

// Returns labels from the whole sheet first and the chips after them. isVisibleTo() asks whether a
// label would show if the sheet did, so this also works while the sheet is hidden.
QStringList PDFSplitPageInspector::shownTexts() const
{
    QStringList out;
    for (QLabel* label : findChildren<QLabel*>())
        if (label->isVisibleTo(this) && !label->text().isEmpty())
            out.append(label->text());
    // Chips paint their text themselves and are not labels, so their accessible names stand in.
    // EvidenceChip has no Q_OBJECT macro, so findChildren() cannot single it out and the
    // dynamic_cast does.
    for (QWidget* w : sections_->findChildren<QWidget*>())
        if (!w->accessibleName().isEmpty() && dynamic_cast<EvidenceChip*>(w))
            out.append(w->accessibleName());
    return out;
}
