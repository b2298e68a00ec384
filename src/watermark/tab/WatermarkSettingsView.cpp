/*
 * Builds the form that edits one watermark preset and keeps it in step with a shared editor
 * object, which holds the preset and the placement being typed. A change in a control goes into
 * that object, whose changed() signal then redraws the form and hands the resulting settings to
 * the preview callback. Because the form listens to the object and not to its own controls, a
 * change made by another holder takes the same path. Nothing is stored here: saving passes a
 * finished preset to the apply callback, and cancelling calls the cancel callback. Escape also
 * cancels, unless a popup, another modal window or a running text composition has the first claim
 * on the key.
 */
#include "watermark/tab/WatermarkSettingsView.h"

#include "ui/PDFTextPlacementFields.h"
#include "ui/WorkbenchInputStyle.h"
#include "ui/WorkbenchProminentButton.h"
#include "ui/WorkbenchSegmentedPicker.h"
#include "ui/WorkbenchTypography.h"

#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace {

QLabel* heading(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    QFont font = WorkbenchTypography::body();
    font.setWeight(QFont::Medium);
    label->setFont(font);
    return label;
}

QString alignmentTitle(const PDFWatermark::Alignment& alignment)
{
    switch (alignment) {
    case PDFWatermark::Alignment::left:
        return QStringLiteral("左对齐");
    case PDFWatermark::Alignment::center:
        return QStringLiteral("居中");
    case PDFWatermark::Alignment::right:
        return QStringLiteral("右对齐");
    }
    // Reached only by a value outside the three enumerators; with no default case, a compiler can
    // still warn when an enumerator is added and not handled here.
    return {};
}

// The slider works in hundredths: 1…100.
int sliderValue(double opacity)
{
    // Rounding NaN or infinity to an integer has no defined result, so such a value is caught
    // before lround. Finite values round first and clamp second: 0.256 gives 26, 0 gives 1 and 1.5
    // gives 100.
    if (!std::isfinite(opacity))
        return 1;
    return std::clamp(static_cast<int>(std::lround(opacity * 100)), 1, 100);
}

} // namespace

// Fills the text and name fields before their signals are connected, so opening a preset does not
// count as an edit. The closing sendPreview() runs the preview callback while the constructor is
// still on the stack, so the caller does not yet have a pointer to this view.
WatermarkSettingsView::WatermarkSettingsView(std::shared_ptr<WatermarkPresetEditor> editor, bool isNew,
                                             std::function<void(const std::optional<PDFWatermark::Settings>&)> preview,
                                             std::function<void()> cancel,
                                             std::function<void(const WatermarkPreset&)> apply, QWidget* parent)
    : QWidget(parent), editor_(std::move(editor)), isNew_(isNew), preview_(std::move(preview)),
      cancel_(std::move(cancel)), apply_(std::move(apply))
{
    setObjectName(QStringLiteral("watermarkSettings"));
    setFont(WorkbenchTypography::body());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(13);

    auto* header = new QHBoxLayout();
    header->setContentsMargins(16, 0, 16, 0);
    title_ = new QLabel(this);
    title_->setTextFormat(Qt::PlainText);
    title_->setFont(WorkbenchTypography::title());
    header->addWidget(title_);
    header->addStretch(1);
    cancelButton_ = new QPushButton(QStringLiteral("取消"), this);
    cancelButton_->setAutoDefault(false);
    saveButton_ = new WorkbenchProminentButton(QStringLiteral("保存"), this);
    // No key saves: Return in a field must not store a half-typed preset.
    saveButton_->setDefault(false);
    saveButton_->setAutoDefault(false);
    header->addWidget(cancelButton_);
    header->addWidget(saveButton_);
    column->addLayout(header);

    auto* scroll = new QScrollArea(this);
    scroll->setAccessibleName(QStringLiteral("水印设置"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->viewport()->setAutoFillBackground(false);
    // Created without a parent; scroll->setWidget() below takes ownership of it.
    auto* body = new QWidget();
    body->setAutoFillBackground(false);
    auto* rows = new QVBoxLayout(body);
    rows->setContentsMargins(16, 0, 16, 0);
    rows->setSpacing(12);

    auto* nameGroup = new QVBoxLayout();
    nameGroup->setSpacing(5);
    nameGroup->addWidget(heading(QStringLiteral("预设名称"), body));
    name_ = new QLineEdit(body);
    name_->setPlaceholderText(QStringLiteral("输入名称"));
    name_->setAccessibleName(QStringLiteral("预设名称"));
    workbenchTextField(name_, false);
    nameGroup->addWidget(name_);
    rows->addLayout(nameGroup);

    rows->addWidget(heading(QStringLiteral("水印文字"), body));
    text_ = new QPlainTextEdit(body);
    text_->setAccessibleName(QStringLiteral("水印文字"));
    text_->setFont(WorkbenchTypography::body());
    text_->setFixedHeight(165);
    // Tab moves on to the next control instead of putting a tab character into the watermark text.
    text_->setTabChangesFocus(true);
    workbenchTextEditor(text_);
    rows->addWidget(text_);

    alignment_ = new WorkbenchSegmentedPicker(QStringLiteral("文字对齐"), body);
    rows->addWidget(alignment_);

    placement_ = new PDFTextPlacementFields(QStringLiteral("水印位置"), editor_->placement(), body);
    rows->addWidget(placement_);

    auto* opacityRow = new QHBoxLayout();
    opacityRow->setSpacing(8);
    auto* opacityName = new QLabel(QStringLiteral("不透明度"), body);
    opacityName->setTextFormat(Qt::PlainText);
    opacityRow->addWidget(opacityName);
    opacity_ = new QSlider(Qt::Horizontal, body);
    opacity_->setRange(1, 100);
    opacity_->setSingleStep(1);
    opacity_->setPageStep(10);
    opacity_->setAccessibleName(QStringLiteral("不透明度"));
    opacityRow->addWidget(opacity_, 1);
    opacityLabel_ = new QLabel(body);
    opacityLabel_->setTextFormat(Qt::PlainText);
    opacityLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Digits of one width, so the percentage does not jiggle while the slider moves.
    QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // pixelSize() is -1 for a font sized in points, and setPixelSize() needs a positive number,
    // hence the fallback of 13.
    digits.setPixelSize(WorkbenchTypography::body().pixelSize() > 0 ? WorkbenchTypography::body().pixelSize() : 13);
    opacityLabel_->setFont(digits);
    // Reserves the width of the longest label the slider can produce, so the slider keeps its
    // length when the value goes from 99 to 100.
    opacityLabel_->setMinimumWidth(std::max(38, QFontMetrics(digits).horizontalAdvance(QStringLiteral("100%")) + 2));
    opacityRow->addWidget(opacityLabel_);
    rows->addLayout(opacityRow);
    rows->addStretch(1);
    scroll->setWidget(body);
    column->addWidget(scroll, 1);

    // The stored text is shown as it is; it is written back only once the user changes it.
    text_->setPlainText(editor_->preset().settings.text);
    // The baseline is read back from the control, not taken from the preset, because the control
    // may normalise line endings. Comparing against the stored string could then report an edit
    // nobody made.
    shownText_ = text_->toPlainText();
    name_->setText(editor_->preset().name);
    text_->installEventFilter(this);
    name_->installEventFilter(this);

    // textEdited is not emitted for setText(), so this handler needs no check of refreshing_.
    connect(name_, &QLineEdit::textEdited, this, [this](const QString& text) {
        edit([&](WatermarkPreset& preset) { preset.name = text; });
    });
    connect(text_, &QPlainTextEdit::textChanged, this, [this] {
        if (refreshing_ || composing_)
            return;
        const QString current = text_->toPlainText();
        // textChanged can fire without a difference in the plain text; comparing with the last
        // known text keeps such signals out of the preset.
        if (current == shownText_)
            return;
        shownText_ = current;
        edit([&](WatermarkPreset& preset) { preset.settings.text = current; });
    });
    connect(placement_, &PDFTextPlacementFields::edited, this, [this](const PDFTextPlacementDraft& draft) {
        editor_->setPlacement(draft);
    });
    connect(opacity_, &QSlider::valueChanged, this, [this](int value) {
        if (refreshing_)
            return;
        edit([&](WatermarkPreset& preset) { preset.settings.opacity = value / 100.0; });
    });
    connect(cancelButton_, &QPushButton::clicked, this, [this] {
        if (cancel_)
            cancel_();
    });
    connect(saveButton_, &QPushButton::clicked, this, &WatermarkSettingsView::save);
    // Escape first meets an open menu or popup: the key that closes it must not also end the edit.
    qApp->installEventFilter(this);
    // Starts with the shortcut on the form itself; a later call can move it to a wider widget.
    setEscapeScope(this);
    connect(editor_.get(), &WatermarkPresetEditor::changed, this, [this] {
        refresh();
        sendPreview();
    });

    refresh();
    sendPreview();
}

// The editor is shared and can outlive this view, so its signal is cut before the members that
// refresh() uses are destroyed.
WatermarkSettingsView::~WatermarkSettingsView()
{
    if (editor_)
        disconnect(editor_.get(), nullptr, this, nullptr);
    delete escape_; // it may live on the tab page
}

// Moves the Escape shortcut to another widget, or back to this view when scope is null. It fires
// while the focus is in the scope or one of its children. The old shortcut goes first, because two
// enabled ones matching the same key would be ambiguous and activated() would not be emitted.
void WatermarkSettingsView::setEscapeScope(QWidget* scope)
{
    delete escape_;
    escape_ = new QShortcut(QKeySequence(Qt::Key_Escape), scope ? scope : this);
    escape_->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape_, &QShortcut::activated, this, &WatermarkSettingsView::escape);
}

// Joins the preset's settings with the typed placement, since the preset itself keeps the
// placement it was opened with. The result is empty while the draft does not yield valid settings,
// which both blocks saving and tells the preview that there is nothing to draw.
std::optional<PDFWatermark::Settings> WatermarkSettingsView::updatedSettings() const
{
    const std::optional<PDFPageNumbering::Settings> placement = editor_->placement().settings();
    if (!placement)
        return std::nullopt;
    PDFWatermark::Settings settings = editor_->preset().settings;
    settings.placement = *placement;
    return settings;
}

bool WatermarkSettingsView::canSave() const
{
    return !editor_->preset().name.trimmed().isEmpty() && !editor_->preset().settings.text.trimmed().isEmpty()
           && updatedSettings().has_value();
}

// Repeats the canSave() test, which also guarantees that the optional dereferenced below has a
// value. The name is stored trimmed, while the watermark text keeps its outer spaces and line
// breaks; trimming serves only to test it for blankness. The editor's own copy is left as it was.
void WatermarkSettingsView::save()
{
    if (!canSave())
        return;
    const std::optional<PDFWatermark::Settings> settings = updatedSettings();
    WatermarkPreset preset = editor_->preset();
    preset.name = preset.name.trimmed();
    preset.settings = *settings;
    if (apply_)
        apply_(preset);
}

void WatermarkSettingsView::setNew(bool isNew)
{
    if (isNew == isNew_)
        return;
    isNew_ = isNew;
    refresh();
}

// Formats the stored opacity, not the slider position, so the two can differ: 1.5 reads as 150
// percent while the slider rests at 100. A value that is not finite reads as 0.
QString WatermarkSettingsView::percentText(double opacity, const QLocale& locale)
{
    const double percent = std::isfinite(opacity) ? std::round(opacity * 100) : 0;
    return locale.toString(percent, 'f', 0) + locale.percent();
}

// Works on a copy so that setPreset() can compare old and new: a real difference emits changed(),
// and an edit that alters nothing causes no redraw.
void WatermarkSettingsView::edit(const std::function<void(WatermarkPreset&)>& change)
{
    WatermarkPreset preset = editor_->preset();
    change(preset);
    editor_->setPreset(preset);
}

// Copies the editor's state into the controls, with refreshing_ set so that handlers do not write
// it back. The text box is left out: it is filled once in the constructor.
void WatermarkSettingsView::refresh()
{
    refreshing_ = true;
    const WatermarkPreset& preset = editor_->preset();
    title_->setText(isNew_ ? QStringLiteral("新增水印") : QStringLiteral("编辑水印"));
    // Setting the same text again would move the cursor to the end on each keystroke, because
    // typing itself leads back here.
    if (name_->text() != preset.name)
        name_->setText(preset.name);
    alignment_->setOptions<PDFWatermark::Alignment>(
        {PDFWatermark::allAlignments.begin(), PDFWatermark::allAlignments.end()}, alignmentTitle,
        preset.settings.alignment, [this](const PDFWatermark::Alignment& chosen) {
            edit([&](WatermarkPreset& p) { p.settings.alignment = chosen; });
        });
    if (!(placement_->draft() == editor_->placement()))
        placement_->setDraft(editor_->placement());
    // The slider shows the nearest step it has; a stored 0 or 1.5 stays as stored until it is moved.
    {
        const QSignalBlocker block(opacity_);
        opacity_->setValue(sliderValue(preset.settings.opacity));
    }
    opacityLabel_->setText(percentText(preset.settings.opacity));
    saveButton_->setEnabled(canSave());
    refreshing_ = false;
}

// The outer optional of sent_ tells "nothing sent yet" from "sent an empty result", so the first
// call reports even when the placement is invalid. Later calls report differences only; renaming
// the preset, for example, sends nothing. The value is recorded before the callback runs, so a
// nested call with the same settings stops here.
void WatermarkSettingsView::sendPreview()
{
    const std::optional<PDFWatermark::Settings> settings = updatedSettings();
    if (sent_ && *sent_ == settings)
        return;
    sent_ = settings;
    if (preview_)
        preview_(settings);
}

// Installed on the application as well as on the two text fields, so it sees keys meant for other
// widgets, popups included. It only takes notes here and leaves the result to the base class.
// Releasing Escape clears the popup mark, so the next press counts afresh.
bool WatermarkSettingsView::eventFilter(QObject* watched, QEvent* event)
{
    // The override request travels from the popup's window inward; whoever closes the popup does so on
    // the way, so any sighting of an open popup marks this Escape as the popup's.
    if (event->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape
        && QApplication::activePopupWidget())
        escapeClosesPopup_ = true;
    else if (event->type() == QEvent::KeyRelease && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
        escapeClosesPopup_ = false;
    if (watched != text_ && watched != name_)
        return QWidget::eventFilter(watched, event);
    // A composition in progress owns Escape; and no text is written back while it runs.
    if (event->type() == QEvent::InputMethod) {
        auto* input = static_cast<QInputMethodEvent*>(event);
        // Set before the field takes the event, so the commit's own change is written back.
        composing_ = !input->preeditString().isEmpty();
    } else if (event->type() == QEvent::FocusOut) {
        composing_ = false;
    }
    return QWidget::eventFilter(watched, event);
}

// Reads and clears the popup mark first, so one closed popup swallows one Escape at most, even
// when another check below ends the call.
void WatermarkSettingsView::escape()
{
    const bool popup = escapeClosesPopup_;
    escapeClosesPopup_ = false;
    if (composing_ || popup || QApplication::activePopupWidget())
        return;
    // A modal dialog above the form keeps Escape for itself; if the form's own window is the modal
    // one, the key still cancels.
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != window())
        return;
    if (cancel_)
        cancel_();
}
