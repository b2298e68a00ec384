/*
 * Builds the two modal sheets that let the user tick sources and hand them to a callback. A
 * subclass fills the list through setRows(); a click on a row goes to toggle(), which updates the
 * chosen set, that row and the footer together. The add button collects the chosen ids in row
 * order, closes the sheet and calls deliver(), where the subclass maps the ids back to its own
 * records. The watermark sheet fills its rows in the constructor, while the label sheet does so
 * from a coroutine started when it is first shown. Ids travel as UUID text, so rows and records
 * match only if both sides write them with the same function.
 */
#include "merge/tab/PDFMergeSourcePickers.h"

#include "labels/engine/TemplateLibrary.h"
#include "platform/async/MainThreadTask.h"
#include "pdfservices/PDFDocumentSupport.h"
#include "platform/async/BackgroundWorker.h"
#include "platform/async/Cancellation.h"
#include "platform/fs/UuidText.h"
#include "platform/pdf/PdfDocument.h"
#include "preview/ui/PDFPreviewMessage.h"
#include "ui/PDFNumberingPicker.h"
#include "ui/WorkbenchIcons.h"
#include "ui/WorkbenchProgress.h"
#include "ui/WorkbenchProminentButton.h"
#include "ui/WorkbenchTheme.h"
#include "ui/WorkbenchToolTip.h"
#include "ui/WorkbenchTypography.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

const QString separator = QStringLiteral("  ·  ");

constexpr int sheetWidth = 500;
constexpr int sheetHeight = 400;
constexpr int rowSideInset = 12;
constexpr int rowVerticalInset = 9;
constexpr int checkSize = 20;
constexpr int rowSpacing = 12;

// Reports the row as a check box. The row never uses the button's own checkable state, so the
// name, value and checked flags have to come from its own fields.
class RowAccessible : public QAccessibleWidget {
public:
    explicit RowAccessible(MergePickerRow* row) : QAccessibleWidget(row, QAccessible::CheckBox) {}

    QString text(QAccessible::Text t) const override
    {
        auto* row = static_cast<MergePickerRow*>(widget());
        if (t == QAccessible::Name)
            return row->name();
        if (t == QAccessible::Value)
            return MergePickerRow::accessibleValue(row->isChosen());
        if (t == QAccessible::Description)
            return row->subtitle();
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        // Starting from the base state keeps the flags Qt works out itself, such as focused and
        // disabled.
        QAccessible::State s = QAccessibleWidget::state();
        auto* row = static_cast<MergePickerRow*>(widget());
        s.selectable = true;
        s.selected = row->isChosen();
        s.checkable = true;
        s.checked = row->isChosen();
        return s;
    }
};

// Qt asks each installed factory by class name, and a null result lets it try others. The cast is
// valid only because the key was compared first.
QAccessibleInterface* rowFactory(const QString& key, QObject* object)
{
    if (key == QLatin1String("MergePickerRow"))
        return new RowAccessible(static_cast<MergePickerRow*>(object));
    return nullptr;
}

QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // Template and file names are shown as typed, never as markup.
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Works on a copy of the label's palette, so roles other than the text colour stay as they were.
void tint(QLabel* label, const QColor& color)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

} // namespace

// --- Row ---

MergePickerRow::MergePickerRow(QString id, QString name, QWidget* parent)
    : QAbstractButton(parent), id_(std::move(id)), name_(std::move(name))
{
    // A function-local static runs this once per process, when the first row is built. It comes
    // before setAccessibleName(), which may already notify assistive tools about the row.
    static const bool installed = [] {
        QAccessible::installFactory(rowFactory);
        return true;
    }();
    (void)installed;
    // Focus by Tab or by click is what allows Space to toggle the row from the keyboard.
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(name_);
}

void MergePickerRow::setSubtitle(const QString& subtitle)
{
    // Repeated refreshes with the same text cost no new layout or repaint. They also leave the
    // tooltip alone, since it is set only after this test.
    if (subtitle == subtitle_)
        return;
    subtitle_ = subtitle;
    setToolTip(workbenchPlainToolTip(subtitle));
    // The width in sizeHint() depends on the subtitle, so the layout has to ask for it again.
    updateGeometry();
    update();
}

void MergePickerRow::setChosen(bool chosen)
{
    if (chosen == chosen_)
        return;
    chosen_ = chosen;
    update();
    // The flags in this event name the states that changed, not their new values. A listener reads
    // those from state(), which is why chosen_ is already updated by now.
    QAccessibleStateChangeEvent event(this, [] {
        QAccessible::State s;
        s.selected = true;
        s.checked = true;
        return s;
    }());
    QAccessible::updateAccessibility(&event);
    QAccessibleValueChangeEvent value(this, accessibleValue(chosen_));
    QAccessible::updateAccessibility(&value);
}

// The height is the two text lines with a gap of 3, or the check symbol if that is taller, plus
// both insets. With line heights of 16 and 13 that is 32 + 18 = 50. The width is 60 plus the
// longer of the two texts.
QSize MergePickerRow::sizeHint() const
{
    const QFontMetrics name(WorkbenchTypography::weighted(WorkbenchTypography::body(), QFont::Medium));
    const QFontMetrics detail(WorkbenchTypography::detail());
    const int text = name.height() + 3 + detail.height();
    // Advances are rounded; a few points more keep mixed Latin and CJK lines from being elided.
    const int width = rowSideInset * 2 + checkSize + rowSpacing + 4
                      + std::max(name.horizontalAdvance(name_), detail.horizontalAdvance(subtitle_));
    return QSize(width, std::max(text, checkSize) + rowVerticalInset * 2);
}

void MergePickerRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    const QColor accent = WorkbenchTheme::accent(pal);
    const QColor primary = WorkbenchTheme::ink(pal);
    // The border lies inside the edge: the 1-point pen is centred half a point in.
    const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(card, 8, 8);
    painter.fillPath(shape, chosen_ ? withAlpha(accent, 0.12) : withAlpha(primary, 0.035));
    painter.setPen(QPen(chosen_ ? accent : withAlpha(primary, 0.15), 1));
    painter.drawPath(shape);
    if (hasFocus()) {
        // The focus ring is 2 wide and centred 1 inside the edge, so its outer side meets the
        // widget's border and is not clipped.
        painter.setPen(QPen(withAlpha(accent, 0.6), 2));
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
    }

    const int checkY = (height() - checkSize) / 2;
    const QPixmap check = WorkbenchIcons::pixmap(chosen_ ? QStringLiteral("checkmark.square.fill") : QStringLiteral("square"),
                                                 chosen_ ? accent : WorkbenchTheme::secondary(pal), checkSize,
                                                 devicePixelRatioF());
    painter.drawPixmap(QRect(rowSideInset, checkY, checkSize, checkSize), check);

    const QFont nameFont = WorkbenchTypography::weighted(WorkbenchTypography::body(), QFont::Medium);
    const QFont detailFont = WorkbenchTypography::detail();
    const QFontMetrics nameMetrics(nameFont);
    const QFontMetrics detailMetrics(detailFont);
    const int left = rowSideInset + checkSize + rowSpacing;
    // The text starts at 12 + 20 + 12 = 44 and stops 12 before the right edge, so a row 440 wide
    // leaves 384. The lower bound of 0 keeps a very narrow row from giving a negative width.
    const int available = std::max(0, width() - left - rowSideInset);
    const int textHeight = nameMetrics.height() + 3 + detailMetrics.height();
    const int top = (height() - textHeight) / 2;
    painter.setFont(nameFont);
    painter.setPen(primary);
    // The name is shortened in the middle, so its beginning and its ending both stay readable. The
    // subtitle below loses its end instead.
    painter.drawText(QRect(left, top, available, nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     nameMetrics.elidedText(name_, Qt::ElideMiddle, available));
    painter.setFont(detailFont);
    painter.setPen(WorkbenchTheme::secondary(pal));
    painter.drawText(QRect(left, top + nameMetrics.height() + 3, available, detailMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, detailMetrics.elidedText(subtitle_, Qt::ElideRight, available));
}

// --- Sheet ---

MergePickerSheet::MergePickerSheet(Texts texts, QWidget* parent)
    : QDialog(parent), texts_(std::move(texts))
{
    setWindowTitle(texts_.title);
    setWindowModality(Qt::WindowModal);
    setFixedSize(sheetWidth, sheetHeight);
    setFont(WorkbenchTypography::body());

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);
    title_ = plainLabel(texts_.title, this);
    title_->setFont(WorkbenchTypography::weighted(WorkbenchTypography::title(), QFont::Bold));
    column->addWidget(title_);
    auto* description = plainLabel(texts_.description, this);
    description->setWordWrap(true);
    tint(description, WorkbenchTheme::secondary(palette()));
    column->addWidget(description);
    warning_ = plainLabel(QString(), this);
    warning_->setWordWrap(true);
    tint(warning_, WorkbenchTheme::secondary(palette()));
    // Hidden widgets take no room in the layout, so the sheet shows no gap until there is a
    // warning.
    warning_->hide();
    column->addWidget(warning_);

    content_ = new QStackedWidget(this);
    auto* scroll = new QScrollArea(content_);
    scroll->setAccessibleName(texts_.title);
    scroll->setFrameShape(QFrame::NoFrame);
    // The list host follows the viewport's width, so long texts are elided by the rows and do not
    // make the list scroll sideways.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    listHost_ = new QWidget(scroll);
    listLayout_ = new QVBoxLayout(listHost_);
    listLayout_->setContentsMargins(3, 3, 3, 3);
    listLayout_->setSpacing(8);
    // This stretch stays the last layout item and keeps a short list at the top. setRows() counts
    // on it when inserting.
    listLayout_->addStretch();
    scroll->setWidget(listHost_);
    // The order of insertion matters: the list becomes index 0 and the empty message index 1, and
    // setRows() switches by these numbers. A progress widget added later comes after them.
    content_->addWidget(scroll);
    empty_ = new PDFPreviewMessage(texts_.emptyText, texts_.emptyIcon, texts_.emptyDetail, content_);
    content_->addWidget(empty_);
    column->addWidget(content_, 1);

    auto* footer = new QHBoxLayout();
    footer->setSpacing(10);
    count_ = plainLabel(QString(), this);
    tint(count_, WorkbenchTheme::secondary(palette()));
    footer->addWidget(count_, 0, Qt::AlignVCenter);
    footer->addStretch();
    cancel_ = new QPushButton(QStringLiteral("取消"), this);
    // Otherwise this button would become the default when focused, and Return would cancel instead
    // of add.
    cancel_->setAutoDefault(false);
    add_ = new WorkbenchProminentButton(QStringLiteral("添加"), this);
    add_->setDefault(true);
    footer->addWidget(cancel_);
    footer->addWidget(add_);
    column->addLayout(footer);

    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(add_, &QPushButton::clicked, this, [this] {
        if (chosen_.isEmpty())
            return;
        // The ids are taken before accept(), because handlers of the closing run inside that call.
        // The sheet must still exist when it returns, as deliver() is called on it next, so such a
        // handler may only delete it with deleteLater().
        const QStringList ids = chosenIDs();
        accept();
        deliver(ids);
    });
    refreshFooter();
}

QWidget* MergePickerSheet::shownContent() const { return content_->currentWidget(); }

// Adding the widget to the stack gives the stack ownership. It stays there, merely hidden, after
// setRows() switches to the list or the empty message.
void MergePickerSheet::showProgress(QWidget* progress)
{
    progress_ = progress;
    content_->addWidget(progress);
    content_->setCurrentWidget(progress);
}

void MergePickerSheet::setWarning(const std::optional<QString>& warning)
{
    warning_->setText(warning.value_or(QString()));
    // Visibility follows whether a value is present, not whether its text is empty.
    warning_->setVisible(warning.has_value());
}

void MergePickerSheet::setRows(const QList<std::pair<QString, QString>>& rows)
{
    // The old rows are deleted at once, so this must not run from inside a row's own click signal.
    // Deleting them also takes them out of the layout, and the selection is cleared because new
    // rows start unchosen. Ids should be unique, since row() returns the first match.
    for (MergePickerRow* row : rows_)
        delete row;
    rows_.clear();
    chosen_.clear();
    for (const auto& [id, name] : rows) {
        // Every row spans the list's width, whatever the length of its texts.
        auto* row = new MergePickerRow(id, name, listHost_);
        // The row does not change its own state on a click; the sheet decides. The id is captured
        // by value because the list passed in may be gone by then.
        connect(row, &QAbstractButton::clicked, this, [this, id] { toggle(id); });
        // With two rows in place the layout counts 3 items including the stretch, so the third row
        // goes in at index 2, just before it.
        listLayout_->insertWidget(listLayout_->count() - 1, row);
        rows_ << row;
    }
    content_->setCurrentIndex(rows_.isEmpty() ? 1 : 0);
    refreshFooter();
}

MergePickerRow* MergePickerSheet::row(const QString& id) const
{
    for (MergePickerRow* row : rows_)
        if (row->id() == id)
            return row;
    return nullptr;
}

// Walks the rows rather than the set, because a QSet has no defined order. Ticking C and then A in
// a list of A, B, C gives A, C.
QStringList MergePickerSheet::chosenIDs() const
{
    QStringList ids;
    for (const MergePickerRow* row : rows_)
        if (chosen_.contains(row->id()))
            ids << row->id();
    return ids;
}

// An unknown id is ignored, so chosen_ holds only ids that have a row. The set decides what is
// delivered; the flag in the row is a copy for painting and accessibility.
void MergePickerSheet::toggle(const QString& id)
{
    MergePickerRow* target = row(id);
    if (!target)
        return;
    if (chosen_.contains(id))
        chosen_.remove(id);
    else
        chosen_.insert(id);
    target->setChosen(chosen_.contains(id));
    refreshFooter();
}

void MergePickerSheet::refreshFooter()
{
    // Two chosen label records read "已选 2 条", the unit coming from the subclass's texts.
    count_->setText(QStringLiteral("已选 ") + QString::number(chosen_.size()) + QLatin1Char(' ') + texts_.countUnit);
    add_->setEnabled(!chosen_.isEmpty());
}

// --- Label picker ---

MergeLabelPicker::MergeLabelPicker(std::function<LabelCSVSession()> labelSession, TemplateLibrary& library,
                                   std::function<void(const QList<TemplateRecord>&)> onAdd,
                                   std::function<void(const QString&)> onError, QWidget* parent)
    : MergePickerSheet(Texts{QStringLiteral("从码标生成添加"), QStringLiteral("选择已关联数据文件的记录，按添加时的导出效果参与合并。"),
                             QStringLiteral("条"), QStringLiteral("暂无可添加的码标记录"), QStringLiteral("tag"),
                             QStringLiteral("先在「码标生成」中为模板关联 CSV。")},
                       parent),
      labelSession_(std::move(labelSession)), library_(library), onAdd_(std::move(onAdd)), onError_(std::move(onError))
{
    setObjectName(QStringLiteral("merge-label-picker"));
    // Created without a parent, as showProgress() hands it to the stack.
    auto* progress = new QWidget();
    auto* layout = new QVBoxLayout(progress);
    layout->addStretch();
    auto* line = new QHBoxLayout();
    line->addStretch();
    line->addWidget(new WorkbenchProgress(QStringLiteral("正在读取码标记录")));
    line->addStretch();
    layout->addLayout(line);
    layout->addStretch();
    showProgress(progress);
    // Closing the sheet, by any way, ends the loading and measuring; their results are dropped.
    connect(this, &QDialog::finished, this, [this] { stop_.request_stop(); });
}

// Covers a sheet that is destroyed without having been closed first.
MergeLabelPicker::~MergeLabelPicker() { stop_.request_stop(); }

void MergeLabelPicker::showEvent(QShowEvent* event)
{
    MergePickerSheet::showEvent(event);
    // A widget can receive several show events. The flag makes loading start once per instance,
    // and as closing stops the token for good, each opening needs a new picker.
    if (started_)
        return;
    started_ = true;
    task_.emplace(load(stop_.get_token()));
}

// Runs in two stages: list the library and show the rows, then measure the files and complete the
// subtitles. Member access stays on the main thread, and the worker gets only what its lambdas
// capture. After each wait both the guarded pointer and the token are tested, since the sheet may
// have been closed or destroyed meanwhile. The token is passed by value so that it lives in the
// coroutine itself.
QCoro::Task<> MergeLabelPicker::load(std::stop_token token)
{
    QPointer<MergeLabelPicker> self(this);
    co_await MainThreadAsync::nextTurn(this);
    if (!self || token.stop_requested())
        co_return;
    // The worker uses this pointer instead of the sheet, so the library has to outlive a listing
    // still running after the sheet is gone.
    TemplateLibrary* library = &library_;
    // The message and the callback are copied out before reject(), because closing may lead to the
    // sheet's deletion and nothing may touch it afterwards. The sheet is thus closed before the
    // error is reported.
    const auto fail = [self, token](const std::exception_ptr& error) {
        if (!self || token.stop_requested())
            return;
        self->loading_ = false;
        const QString message = MainThreadAsync::describe(error);
        auto onError = self->onError_;
        self->reject();
        if (onError)
            onError(message);
    };

    std::optional<TemplateLibrary::Listing> listing;
    try {
        auto reading = BackgroundWorker::run(TaskPriority::userInitiated, token, [library] {
            library->prepareStorage();
            return library->records();
        });
        listing = co_await std::move(reading);
    } catch (const TaskCancelled&) {
        co_return;
    } catch (...) {
        fail(std::current_exception());
        co_return;
    }
    if (!self || token.stop_requested())
        co_return;

    // Asked for only now, after the listing, so the filter uses the links as they are at this
    // moment.
    const LabelCSVSession session = labelSession_ ? labelSession_() : LabelCSVSession();
    records_.clear();
    for (const TemplateRecord& record : listing->records)
        if (session.association(record.id))
            records_ << record;
    warningText_ = listing->warning();
    loading_ = false;
    setWarning(warningText_);
    QList<std::pair<QString, QString>> rows;
    for (const TemplateRecord& record : std::as_const(records_))
        rows << std::pair{UuidText::write(record.id), record.name};
    // From here the rows can be ticked and added, even though measuring has not begun.
    setRows(rows);
    // No sizes are stored yet, so this gives each row the text that says reading is in progress.
    refreshSubtitles();

    // The root and the ids are copied for the worker, which must not read the sheet's members.
    const QString root = library_.root();
    QList<QUuid> ids;
    for (const TemplateRecord& record : std::as_const(records_))
        ids << record.id;
    std::map<QUuid, std::optional<QSizeF>> measured;
    try {
        Measure measure = measure_ ? measure_ : [](const QString& path) -> std::optional<QSizeF> {
            try {
                const auto document = PDFDocumentSupport::open(path);
                return PDFDocumentSupport::visibleSize(*document, 0, PDFDocumentSupport::lastPathComponent(path));
            } catch (const TaskCancelled&) {
                // Passed on separately, or the handler below would turn a cancellation into an
                // unknown size.
                throw;
            } catch (...) {
                return std::nullopt; // an unreadable or missing template keeps its row; its size reads unknown
            }
        };
        auto measuring = BackgroundWorker::run(TaskPriority::userInitiated, token, [root, ids, measure] {
            std::map<QUuid, std::optional<QSizeF>> sizes;
            for (const QUuid& id : ids) {
                // Tested before each file, so a closed sheet does not wait for the whole list to
                // be opened.
                Cancellation::check();
                // Each id measured gets an entry, even when its size is empty. labelSubtitle()
                // relies on this to tell a file that could not be read from one still waiting.
                sizes[id] = measure(QDir(root).filePath(UuidText::write(id) + QStringLiteral("/")
                                                         + QString::fromLatin1(TemplateLibrary::templateFileName)));
            }
            return sizes;
        });
        measured = co_await std::move(measuring);
    } catch (const TaskCancelled&) {
        co_return;
    } catch (...) {
        // An error that ends the measuring as a whole closes the sheet too, although its rows are
        // already showing.
        fail(std::current_exception());
        co_return;
    }
    if (!self || token.stop_requested())
        co_return;
    // The sizes arrive as one map, so the rows leave their waiting text together and not one by
    // one.
    details_ = std::move(measured);
    measured_ = true;
    refreshSubtitles();
}

// Three cases: no entry means measuring has not ended, an entry without a value gives "尺寸未知", and
// a value is written in millimetres.
QString MergeLabelPicker::labelSubtitle(const TemplateRecord& record) const
{
    const auto found = details_.find(record.id);
    if (found == details_.end())
        return QStringLiteral("正在读取尺寸和修改日期…");
    const QString size = found->second ? PDFDocumentSupport::pdfMillimeterDescription(*found->second)
                                       : QStringLiteral("尺寸未知");
    // Kept in a named variable so that the session outlives the association pointer used below.
    // The link may have been removed since the rows were listed, hence the fallback for null.
    const LabelCSVSession session = labelSession_ ? labelSession_() : LabelCSVSession();
    const auto* association = session.association(record.id);
    return size + separator + (association ? association->sourceTimeDescription() : QStringLiteral("数据源时间未知"));
}

void MergeLabelPicker::refreshSubtitles()
{
    // Records without a row are skipped, and rows whose text is unchanged return early from
    // setSubtitle(). This makes it cheap to call whenever the links change.
    for (const TemplateRecord& record : std::as_const(records_))
        if (MergePickerRow* r = row(UuidText::write(record.id)))
            r->setSubtitle(labelSubtitle(record));
}

// Goes through records_ and not the ids, so the result keeps the list's order. The records are
// those read when the sheet loaded.
void MergeLabelPicker::deliver(const QStringList& ids)
{
    QList<TemplateRecord> chosen;
    for (const TemplateRecord& record : std::as_const(records_))
        if (ids.contains(UuidText::write(record.id)))
            chosen << record;
    if (onAdd_)
        onAdd_(chosen);
}

// --- Watermark picker ---

MergeWatermarkPicker::MergeWatermarkPicker(QList<WatermarkSource> sources,
                                           std::function<void(const QList<WatermarkSource>&)> onAdd, QWidget* parent)
    : MergePickerSheet(Texts{QStringLiteral("从水印添加"), QStringLiteral("按每份文件各自的水印和页码设置参与合并。"),
                             QStringLiteral("份"), QStringLiteral("暂无可添加的水印文件"), QStringLiteral("drop"),
                             QStringLiteral("先在「添加水印」中为 PDF 勾选水印或启用页码。")},
                       parent),
      sources_(std::move(sources)), onAdd_(std::move(onAdd))
{
    setObjectName(QStringLiteral("merge-watermark-picker"));
    QList<std::pair<QString, QString>> rows;
    for (const WatermarkSource& source : std::as_const(sources_))
        rows << std::pair{UuidText::write(source.id()), source.file.name};
    setRows(rows);
    // A second pass is needed because row() finds nothing until setRows() has created the rows.
    for (const WatermarkSource& source : std::as_const(sources_))
        if (MergePickerRow* r = row(UuidText::write(source.id()))) {
            // Must come before setToolTip(), because setSubtitle() puts the subtitle into the
            // tooltip as well.
            r->setSubtitle(subtitle(source));
            // The help of a watermark row is the file's name.
            r->setToolTip(workbenchPlainToolTip(source.file.name));
        }
}

// The locale affects only the page size. Counts are written plainly, so 1200 pages read "1200 页"
// without a group separator. A file with no marks still gets a part, "无水印", so there are four
// parts in a fixed order.
QString MergeWatermarkPicker::subtitle(const WatermarkSource& source, const QLocale& locale)
{
    const PDFInput& file = source.file;
    QStringList parts;
    parts << QString::number(file.pageCount) + QStringLiteral(" 页");
    parts << PDFDocumentSupport::pdfMillimeterDescription(file.firstPageSize, locale)
                 + (file.hasMixedPageSizes ? QStringLiteral("（多种尺寸）") : QString());
    parts << (source.settings.empty() ? QStringLiteral("无水印")
                                      : QString::number(source.settings.size()) + QStringLiteral(" 个水印"));
    parts << PDFNumberingPicker::title(file.numbering);
    return parts.join(separator);
}

// Hands back copies of the sources given to the constructor, in that order, including the settings
// they had then.
void MergeWatermarkPicker::deliver(const QStringList& ids)
{
    QList<WatermarkSource> chosen;
    for (const WatermarkSource& source : std::as_const(sources_))
        if (ids.contains(UuidText::write(source.id())))
            chosen << source;
    if (onAdd_)
        onAdd_(chosen);
}
