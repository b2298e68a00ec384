/*
 * Edits a draft of page-number settings in a fixed-width panel and hands it out in two ways: as a
 * delayed preview while editing and at once on apply. draft_ is the shared state: the placement
 * fields, stepper, slider and reset button change it, then refresh redraws the controls and
 * keyChanged decides whether a preview is due. previewKey_ holds the settings last seen, or
 * nothing while the draft yields none. Previews wait for the first show, and hiding the panel
 * stops the timer.
 */
#include "ui/PDFMergeNumberSettings.h"
#include "ui/WorkbenchProminentButton.h"

#include "ui/PDFTextPlacementFields.h"
#include "ui/WorkbenchTheme.h"
#include "ui/WorkbenchTypography.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Limit in whole percent on both sides of zero, shared by the slider range, the clamps and the
// stepper's enabling, so the value stays within -20 to 20.
constexpr int fitLimit = 20;

// A slider whose accessible value is the whole percent with a "%" sign ("-3%", "5%").
class PercentSlider : public QSlider {
public:
    using QSlider::QSlider;
};

// Replaces only the value text; names, descriptions and the rest still come from the base class.
class PercentSliderAccessible : public QAccessibleWidget {
public:
    explicit PercentSliderAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Slider) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return PDFMergeNumberSettings::fitAdjustmentAccessibleValue(static_cast<QSlider*>(widget())->value());
        return QAccessibleWidget::text(t);
    }
};

// Recognises the slider by dynamic_cast and ignores the class name, because PercentSlider has no
// Q_OBJECT and its meta-object reports QSlider. Returning null leaves other objects to the
// remaining factories.
QAccessibleInterface* percentSliderFactory(const QString&, QObject* object)
{
    if (auto* slider = dynamic_cast<PercentSlider*>(object))
        return new PercentSliderAccessible(slider);
    return nullptr;
}

QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // Shows the text literally; by default a QLabel would guess whether it is rich text.
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel* wrappingDetail(const QString& text, QWidget* parent)
{
    QLabel* label = plainLabel(text, parent);
    label->setFont(WorkbenchTypography::detail());
    label->setWordWrap(true);
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    return label;
}

void colour(QLabel* label, const QColor& color)
{
    // Works on a copy of the label's palette, so only the text colour changes.
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color);
    label->setPalette(p);
}

} // namespace

PDFMergeNumberSettings::PDFMergeNumberSettings(const PDFPageNumbering::Settings& settings,
                                               std::function<void(const PDFPageNumbering::Settings&)> updatePreview,
                                               std::function<void(const PDFPageNumbering::Settings&)> apply,
                                               QWidget* parent, const QLocale& locale)
    : QWidget(parent),
      draft_(settings, locale),
      updatePreview_(std::move(updatePreview)),
      apply_(std::move(apply))
{
    // The static initialiser runs once per process, so building another panel does not install the
    // factory again.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(percentSliderFactory);
        return true;
    }();
    (void)factoryInstalled;

    setFixedWidth(320);
    setFont(WorkbenchTypography::body());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(13);

    QLabel* title = plainLabel(QStringLiteral("页码设置"), this);
    title->setFont(WorkbenchTypography::title());
    column->addWidget(title);

    fields_ = new PDFTextPlacementFields(QStringLiteral("页码位置"), draft_, this);
    column->addWidget(fields_);

    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    column->addWidget(line);

    auto* fitGroup = new QWidget(this);
    auto* fitColumn = new QVBoxLayout(fitGroup);
    fitColumn->setContentsMargins(0, 0, 0, 0);
    fitColumn->setSpacing(7);

    auto* fitRow = new QHBoxLayout;
    fitRow->setContentsMargins(0, 0, 0, 0);
    fitRow->addWidget(plainLabel(QStringLiteral("自动缩放微调"), fitGroup));
    fitRow->addStretch(1);
    value_ = plainLabel(QString(), fitGroup);
    // Fixed-width digits, so the value does not jiggle while it changes.
    const QFont digits = WorkbenchTypography::digits(WorkbenchTypography::body().pixelSize());
    value_->setFont(digits);
    value_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Reserves room for a signed two-digit value, so going from 0% to +20% does not shift the
    // stepper beside it.
    value_->setMinimumWidth(QFontMetrics(digits).horizontalAdvance(QStringLiteral("+20%")));
    fitRow->addWidget(value_);

    // A stepper: two small arrow buttons stacked, named as a whole for accessibility.
    auto* stepper = new QWidget(fitGroup);
    stepper->setAccessibleName(QStringLiteral("调整原稿缩放比例"));
    auto* stepperColumn = new QVBoxLayout(stepper);
    stepperColumn->setContentsMargins(0, 0, 0, 0);
    stepperColumn->setSpacing(0);
    stepUp_ = new QToolButton(stepper);
    stepUp_->setArrowType(Qt::UpArrow);
    stepUp_->setAccessibleName(QStringLiteral("增加"));
    stepUp_->setFixedSize(18, 12);
    // Holding the button emits clicked repeatedly, one percent each time, until refresh disables
    // it at the limit.
    stepUp_->setAutoRepeat(true);
    stepDown_ = new QToolButton(stepper);
    stepDown_->setArrowType(Qt::DownArrow);
    stepDown_->setAccessibleName(QStringLiteral("减少"));
    stepDown_->setFixedSize(18, 12);
    stepDown_->setAutoRepeat(true);
    stepperColumn->addWidget(stepUp_);
    stepperColumn->addWidget(stepDown_);
    fitRow->addWidget(stepper);

    auto* reset = new QPushButton(QStringLiteral("复原"), fitGroup);
    reset_ = reset;
    fitRow->addWidget(reset);
    fitColumn->addLayout(fitRow);

    slider_ = new PercentSlider(Qt::Horizontal, fitGroup);
    slider_->setRange(-fitLimit, fitLimit);
    slider_->setSingleStep(1);
    slider_->setPageStep(1);
    slider_->setAccessibleName(QStringLiteral("自动缩放微调"));
    fitColumn->addWidget(slider_);

    hint_ = wrappingDetail(QString(), fitGroup);
    fitColumn->addWidget(hint_);
    column->addWidget(fitGroup);

    note_ = wrappingDetail(QStringLiteral("边距从页边量到页码底色。页面较小时会限制边距和字号。"), this);
    column->addWidget(note_);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    cancel_ = cancel;
    // Keeps an enclosing QDialog from treating cancel as an automatic default button that Return
    // would press.
    cancel->setAutoDefault(false);
    auto* applyButton = new WorkbenchProminentButton(QStringLiteral("应用"), this);
    applyButton_ = applyButton;
    buttons->addWidget(cancel);
    buttons->addWidget(applyButton);
    column->addLayout(buttons);

    connect(fields_, &PDFTextPlacementFields::edited, this, [this](const PDFTextPlacementDraft& edited) {
        // The fit value is owned by this panel, so it is kept across the assignment: with 5 in
        // draft_ and 0 in the edited draft, the result has the new placement and still 5.
        const int fit = draft_.fitAdjustment;
        draft_ = edited;
        draft_.fitAdjustment = fit;
        refresh();
        keyChanged();
    });
    connect(stepUp_, &QToolButton::clicked, this, [this] { setFitAdjustment(draft_.fitAdjustment + 1); });
    connect(stepDown_, &QToolButton::clicked, this, [this] { setFitAdjustment(draft_.fitAdjustment - 1); });
    connect(reset, &QPushButton::clicked, this, [this] { setFitAdjustment(0); });
    // refresh also moves the slider, which emits valueChanged; the flag limits this handler to
    // changes made outside a redraw.
    connect(slider_, &QSlider::valueChanged, this, [this](int value) {
        if (!refreshing_)
            setFitAdjustment(value);
    });
    connect(cancel, &QPushButton::clicked, this, &PDFMergeNumberSettings::cancelRequested);
    connect(applyButton, &QPushButton::clicked, this, &PDFMergeNumberSettings::applyDraft);

    // Single shot and restarted for each new key, the timer turns a burst of quick edits into one
    // preview once the edits pause.
    previewTimer_.setSingleShot(true);
    previewTimer_.setTimerType(Qt::PreciseTimer);
    previewTimer_.setInterval(previewDelayMilliseconds);
    connect(&previewTimer_, &QTimer::timeout, this, [this] {
        // The key is read when the timer fires, so the preview carries the latest settings rather
        // than those that started the wait.
        if (previewKey_ && updatePreview_)
            updatePreview_(*previewKey_);
    });

    // Records the starting settings without starting the timer; showEvent schedules their preview.
    previewKey_ = draft_.settings();
    refresh();
}

QString PDFMergeNumberSettings::fitAdjustmentText(int value)
{
    // Zero is handled apart because the forced sign below would print "+0%"; 5 gives "+5%" and -3
    // gives "-3%".
    if (value == 0)
        return QStringLiteral("0%");
    return QString::asprintf("%+d%%", value);
}

QString PDFMergeNumberSettings::fitAdjustmentAccessibleValue(int value)
{
    return QString::number(value) + u'%';
}

QString PDFMergeNumberSettings::fitAdjustmentHint(int value)
{
    return value > 0 ? QStringLiteral("最多放大到原稿尺寸，请检查页码是否遮挡内容。")
                     : QStringLiteral("仅用于自动缩放。0% 沿用自动比例，每次微调 1%。");
}

void PDFMergeNumberSettings::setDraft(const PDFTextPlacementDraft& draft)
{
    draft_ = draft;
    // Clamping comes before the fields and controls see the draft, so a fit of 35 reaches them as
    // 20.
    draft_.fitAdjustment = std::clamp(draft_.fitAdjustment, -fitLimit, fitLimit);
    fields_->setDraft(draft_);
    refresh();
    keyChanged();
}

void PDFMergeNumberSettings::setFitAdjustment(int value)
{
    // Clamping before the comparison makes a request beyond the limit a no-op: at 20, asking for
    // 21 gives 20 again and returns without a redraw or preview.
    value = std::clamp(value, -fitLimit, fitLimit);
    if (value == draft_.fitAdjustment)
        return;
    draft_.fitAdjustment = value;
    fields_->setDraft(draft_);
    refresh();
    keyChanged();
}

void PDFMergeNumberSettings::keyChanged()
{
    const std::optional<PDFPageNumbering::Settings> key = draft_.settings();
    // An edit that yields equal settings leaves a waiting preview running instead of delaying it.
    if (key == previewKey_)
        return;
    previewKey_ = key;
    // Stopping comes before the test, so a draft that yields no settings also cancels the preview
    // waiting for the previous key.
    previewTimer_.stop();
    if (previewKey_ && previewStarted_ && isVisible())
        previewTimer_.start();
}

void PDFMergeNumberSettings::applyDraft()
{
    // Converts the current draft afresh instead of waiting for the preview delay; a draft without
    // valid settings, or a missing callback, sends nothing.
    if (const auto settings = draft_.settings(); settings && apply_)
        apply_(*settings);
}

void PDFMergeNumberSettings::refresh()
{
    // Set before the slider is moved below and cleared at the end, so that a redraw does not come
    // back as an edit.
    refreshing_ = true;
    const int fit = draft_.fitAdjustment;
    value_->setText(fitAdjustmentText(fit));
    slider_->setValue(fit);
    stepUp_->setEnabled(fit < fitLimit);
    stepDown_->setEnabled(fit > -fitLimit);
    reset_->setEnabled(fit != 0);
    hint_->setText(fitAdjustmentHint(fit));
    // Apply is available exactly when the draft converts to settings, the same condition
    // applyDraft checks.
    applyButton_->setEnabled(draft_.settings().has_value());
    colour(hint_, WorkbenchTheme::secondary(palette()));
    colour(note_, WorkbenchTheme::secondary(palette()));
    refreshing_ = false;
}

void PDFMergeNumberSettings::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Only the first show sends the starting preview; showing the panel again does not repeat it.
    if (!previewStarted_) {
        previewStarted_ = true;
        if (previewKey_)
            previewTimer_.start();
    }
}

void PDFMergeNumberSettings::hideEvent(QHideEvent* event)
{
    // A preview still waiting when the dialog goes away is never sent.
    previewTimer_.stop();
    QWidget::hideEvent(event);
}

void PDFMergeNumberSettings::keyPressEvent(QKeyEvent* event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        // The key is accepted even when apply is disabled, so Return does not travel on to a
        // parent widget.
        if (applyButton_->isEnabled())
            applyDraft();
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        emit cancelRequested();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PDFMergeNumberSettings::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The hint and note carry explicitly set colours computed from the palette, so a theme change
    // has to compute them again.
    if (event->type() == QEvent::PaletteChange && !refreshing_)
        refresh();
}
