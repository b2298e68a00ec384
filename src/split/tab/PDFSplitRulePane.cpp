/*
 * Builds the column where a split rule is edited: the mode list with each mode's parameters, the
 * cancel and apply footer, a movable divider and the saved presets. An edit takes the store's
 * draft for its mode, changes it and hands the whole rule back through setRule(). The code here
 * connects to no store signal, so the pane as a whole follows a store change only when refresh()
 * runs, which ends in relayout(). Heights come from the inputs in heights_, which the divider
 * changes. Open input-method compositions are tracked per field, because they hold back text
 * updates, submit() and cancel().
 */
#include "split/tab/PDFSplitRulePane.h"

#include "split/engine/PDFSplitAnalysis.h"
#include "split/tab/PDFSplitDetailLabel.h"
#include "split/tab/PDFSplitStore.h"
#include "preview/ui/PDFPreviewStyle.h"
#include "ui/WorkbenchAccessibility.h"
#include "ui/WorkbenchElidedLabel.h"
#include "ui/WorkbenchIcons.h"
#include "ui/WorkbenchInputStyle.h"
#include "ui/WorkbenchProminentButton.h"
#include "ui/WorkbenchSegmentedPicker.h"
#include "ui/WorkbenchTheme.h"
#include "ui/WorkbenchTypography.h"
#include "ui/WorkbenchToolTip.h"

#include <QApplication>
#include <QClipboard>
#include <QBoxLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// The strip between the rule area and the presets: dragged with the pointer, or focused and moved
// by 20 points with Up and Down.
class RuleDivider : public QWidget {
public:
    // The divider holds no height of its own. It passes offsets and steps to the pane, which
    // limits them and moves the divider in relayout(). Strong focus lets both Tab and a click give
    // it the arrow keys.
    RuleDivider(PDFSplitRulePane* pane, QWidget* parent) : QWidget(parent), pane_(pane)
    {
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::SizeVerCursor);
        setAccessibleName(QStringLiteral("调整规则区高度"));
        setFixedHeight(PDFSplitRulePane::handleHeight);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(QRectF(0, height() / 2.0 - 0.5, width(), 1), palette().color(QPalette::Mid));
        if (hasFocus())
            painter.fillRect(QRectF(0, height() / 2.0 - 1, width(), 2), WorkbenchTheme::accent(palette()));
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton)
            return QWidget::mousePressEvent(event);
        // The position is taken in global coordinates because the divider moves under the pointer
        // during the drag; a local position would shift with it and falsify the distance.
        start_ = event->globalPosition().y();
        dragging_ = false;
    }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (!start_)
            return;
        const double translation = event->globalPosition().y() - *start_;
        // Less than one point of movement is not yet a drag, so a plain click never reaches
        // endHandleDrag() and the height stays automatic. Once a drag has begun, small distances
        // count too, so the pointer can return to its start.
        if (!dragging_ && std::abs(translation) < 1)
            return;
        dragging_ = true;
        pane_->dragHandle(translation);
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (start_ && dragging_)
            pane_->endHandleDrag(event->globalPosition().y() - *start_);
        start_.reset();
        dragging_ = false;
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        // The rule area lies above the divider, so a negative step makes it smaller and gives the
        // space to the presets.
        if (event->key() == Qt::Key_Up)
            pane_->adjustHandle(-20);
        else if (event->key() == Qt::Key_Down)
            pane_->adjustHandle(20);
        else
            QWidget::keyPressEvent(event);
    }

private:
    PDFSplitRulePane* pane_;
    std::optional<double> start_;
    bool dragging_ = false;
};

// A mode row: title, and the check mark on the selected row.
class ModeRow : public QToolButton {
public:
    ModeRow(const QString& title, QWidget* parent) : QToolButton(parent), title_(title)
    {
        setText(title);
        setAccessibleName(title);
        setCheckable(true);
        WorkbenchAccessibility::markChoice(this);
        setAutoRaise(true);
        setMinimumHeight(29);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setCursor(Qt::PointingHandCursor);
    }
    // The fixed height of 29 is also what refresh() counts for each row when it reserves room for
    // the list; change both together.
    QSize sizeHint() const override { return {120, 29}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QFont font = WorkbenchTypography::body();
        if (isChecked())
            font = WorkbenchTypography::weighted(font, QFont::DemiBold);
        painter.setFont(font);
        painter.setPen(WorkbenchTheme::ink(palette()));
        if (!isEnabled())
            painter.setOpacity(0.55);
        painter.drawText(rect().adjusted(8, 0, -8, 0), Qt::AlignVCenter | Qt::AlignLeft, title_);
        if (isChecked()) {
            const int side = 14;
            const QPixmap mark = WorkbenchIcons::pixmap(QStringLiteral("checkmark"), WorkbenchTheme::accent(palette()),
                                                        side, devicePixelRatioF());
            painter.drawPixmap(QRect(width() - 8 - side, (height() - side) / 2, side, side), mark);
        }
    }

private:
    QString title_;
};

// The accent bar beside the selected mode's parameters.
class ParameterBlock : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(WorkbenchTheme::accent(palette()));
        // The 6 points left free above and below equal the vertical margins of the block's layout,
        // so the bar is as tall as the parameters: a block 40 high gets a bar 28 high.
        painter.drawRoundedRect(QRectF(2, 6, 2, height() - 12), 1, 1);
    }
};

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("color: palette(mid); background: palette(mid);"));
    return line;
}

QLabel* detailLabel(const QString& text, QWidget* parent)
{
    auto* label = new PDFSplitDetailLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

// A text field and its button: on one line while the field can show its whole placeholder beside
// the button, else the button on a line of its own below the field, at the right.
class FieldWithButtonRow : public QWidget {
public:
    // Adding the field and the button to the layout makes them children of this row, whatever
    // parent they were created with. The right alignment keeps the button at its own width when it
    // stands below the field.
    FieldWithButtonRow(QLineEdit* field, QPushButton* button, QWidget* parent)
        : QWidget(parent), field_(field), button_(button), layout_(new QBoxLayout(QBoxLayout::LeftToRight, this))
    {
        layout_->setContentsMargins(0, 0, 0, 0);
        layout_->setSpacing(6);
        layout_->addWidget(field, 1);
        layout_->addWidget(button, 0, Qt::AlignRight);
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        // Only the width decides, so the height the new direction brings never turns it back.
        const bool oneLine = placeholderWidth() + layout_->spacing() + button_->sizeHint().width() <= width();
        const auto direction = oneLine ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
        if (layout_->direction() != direction)
            layout_->setDirection(direction);
    }

private:
    // The field's width at which its placeholder is drawn whole: the text within the margins
    // QLineEdit keeps (2 px a side, the text margins) and the style's frame and padding.
    int placeholderWidth() const
    {
        const QMargins margins = field_->textMargins();
        const int text = field_->fontMetrics().horizontalAdvance(field_->placeholderText()) + 4 + margins.left()
                         + margins.right();
        QStyle* style = field_->style();
        QStyleOptionFrame option;
        option.initFrom(field_);
        option.lineWidth = field_->hasFrame() ? style->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, field_) : 0;
        return style->sizeFromContents(QStyle::CT_LineEdit, &option, QSize(text, field_->height()), field_).width();
    }

    QLineEdit* field_;
    QPushButton* button_;
    QBoxLayout* layout_;
};

// Wraps `content` in a frameless area that scrolls only vertically; the content follows the
// viewport's width, and the scroll area takes ownership of it.
QScrollArea* scrollArea(QWidget* content, QWidget* parent)
{
    auto* scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(content);
    scroll->viewport()->setAutoFillBackground(false);
    // This has to come after setWidget(), which turns the content's background filling on.
    content->setAutoFillBackground(false);
    return scroll;
}

// Also true for an empty text. rebuildPresets() uses it to treat a name made only of spaces as no
// name.
bool blank(const QString& text)
{
    for (const QChar c : text)
        if (!c.isSpace())
            return false;
    return true;
}

} // namespace

// --- Height rule ---

PDFSplitRulePane::Heights PDFSplitRulePane::ruleAreaHeights(const HeightInputs& in)
{
    // Example with 400 points left beside the handle: the presets keep min(140, 155) = 140, so the
    // largest height is 260. A footer of 56 gives a smallest height of 104, and content of 300
    // asks for 356, which is cut to 260. From about 443 points on, the presets' reserve stays at
    // 155.
    Heights h;
    const double available = in.pane - handleHeight;
    const double reserve = std::min(0.35 * available, 155.0);
    // A pane shorter than the handle gives 0 here, which also pulls the smallest, resting and
    // final heights down to 0, so no negative height comes out.
    h.largest = available >= 0 ? available - reserve : 0;
    h.smallest = std::min(in.footer + 48, h.largest);
    // A height chosen by hand replaces the automatic one but is limited anew each time and not
    // overwritten. With 500 chosen, a pane that allows only 260 shows 260, and returns to 500 when
    // it has grown enough.
    const double preferred = in.manual ? *in.manual : in.content + in.footer;
    h.resting = std::min(h.largest, std::max(h.smallest, preferred));
    // The running drag is added to the resting height and limited again, so `resting` stays the
    // fixed base while the pointer moves.
    h.height = std::min(h.largest, std::max(h.smallest, h.resting + in.delta));
    return h;
}

// The order here is the order of the rows on screen. The constructor and refresh() both rely on
// keywords being last, since that block has no dividing line under it.
const std::vector<PDFSplit::Mode>& PDFSplitRulePane::shownModes()
{
    static const std::vector<PDFSplit::Mode> modes{PDFSplit::Mode::parity, PDFSplit::Mode::bookmarks,
                                                   PDFSplit::Mode::every,  PDFSplit::Mode::ranges,
                                                   PDFSplit::Mode::boundaries, PDFSplit::Mode::keywords};
    return modes;
}

QString PDFSplitRulePane::title(PDFSplit::Mode mode)
{
    // There is no default case, so a compiler that checks enum switches can point out a newly
    // added mode. The return after the switch covers a value outside the enumerators.
    switch (mode) {
    case PDFSplit::Mode::parity: return QStringLiteral("奇偶页分离");
    case PDFSplit::Mode::bookmarks: return QStringLiteral("按书签拆分");
    case PDFSplit::Mode::every: return QStringLiteral("每 N 页");
    case PDFSplit::Mode::ranges: return QStringLiteral("页码范围");
    case PDFSplit::Mode::boundaries: return QStringLiteral("指定页拆开");
    case PDFSplit::Mode::keywords: return QStringLiteral("框选内容");
    }
    return {};
}

// --- Building ---

PDFSplitRulePane::PDFSplitRulePane(PDFSplitStore& store, std::function<void(const QList<PDFSplit::Preset>&)> savePresets,
                                   QWidget* parent)
    : QWidget(parent), store_(&store), savePresets_(std::move(savePresets))
{
    setObjectName(QStringLiteral("split-rule-pane"));
    ruleArea_ = new QWidget(this);
    auto* ruleColumn = new QVBoxLayout(ruleArea_);
    ruleColumn->setContentsMargins(0, 0, 0, 0);
    ruleColumn->setSpacing(0);

    // Created without a parent because scrollArea() passes it to the QScrollArea, which then owns
    // it.
    ruleContent_ = new QWidget();
    auto* content = new QVBoxLayout(ruleContent_);
    content->setContentsMargins(16, 16, 16, 16);
    content->setSpacing(13);
    auto* heading = new QLabel(QStringLiteral("拆分规则"), ruleContent_);
    heading->setFont(WorkbenchTypography::title());
    content->addWidget(heading);

    list_ = new QWidget(ruleContent_);
    WorkbenchAccessibility::markChoiceGroup(list_, QStringLiteral("拆分方式"));
    auto* rows = new QVBoxLayout(list_);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    for (const PDFSplit::Mode mode : shownModes()) {
        auto* row = new ModeRow(title(mode), list_);
        // clicked is emitted for a click but not for setChecked(), so the check marks that
        // refresh() sets do not come back here as choices.
        connect(row, &QAbstractButton::clicked, this, [this, mode] { pickMode(mode); });
        rows->addWidget(row);
        rows_.emplace_back(mode, row);

        auto* block = new ParameterBlock(list_);
        auto* column = new QVBoxLayout(block);
        column->setContentsMargins(8, 6, 8, 6);
        column->setSpacing(10);
        switch (mode) {
        case PDFSplit::Mode::keywords: {
            keywordField_ = makeField(block, mode, QStringLiteral("选取或输入关键词（选填）"),
                                      [](const PDFSplit::Rule& r) { return r.keywordInput(); },
                                      [](PDFSplit::Rule& r, const QString& t) { r.setKeywordInput(t); });
            keywordField_->setAccessibleName(QStringLiteral("关键词，选填，逗号分隔"));
            keywordField_->setToolTip(QStringLiteral("多个关键词用逗号分隔，回车应用规则。框选后仅查找框内文字。"));
            column->addWidget(keywordField_);
            areaLine_ = new QWidget(block);
            auto* line = new QHBoxLayout(areaLine_);
            line->setContentsMargins(0, 0, 0, 0);
            areaStatus_ = detailLabel(QString(), areaLine_);
            // A single line keeps the label's height independent of the width, which suits the
            // fixed room that refresh() reserves from its size hint.
            areaStatus_->setWordWrap(false);
            line->addWidget(areaStatus_);
            line->addStretch(1);
            areaButton_ = new QPushButton(QStringLiteral("去框选"), areaLine_);
            areaButton_->setToolTip(QStringLiteral("在原文预览中从空白处拖动框选"));
            // This only switches the centre preview to the original page and leaves the rule as it
            // is. Without a selected file there is no page to show, so nothing happens.
            connect(areaButton_, &QPushButton::clicked, this, [this] {
                if (store_ && store_->selected() && store_->mode() != PDFSplitStore::PreviewMode::original)
                    store_->setMode(PDFSplitStore::PreviewMode::original);
            });
            line->addWidget(areaButton_);
            column->addWidget(areaLine_);
            break;
        }
        case PDFSplit::Mode::ranges:
            rangesField_ = makeField(block, mode, QStringLiteral("例如 1-3, 5, 7-9"),
                                     [](const PDFSplit::Rule& r) { return r.ranges; },
                                     [](PDFSplit::Rule& r, const QString& t) { r.ranges = t; });
            rangesField_->setAccessibleName(QStringLiteral("要拆分的页码范围"));
            column->addWidget(rangesField_);
            break;
        case PDFSplit::Mode::every:
            everyField_ = makeField(block, mode, QStringLiteral("每组页数"),
                                    [](const PDFSplit::Rule& r) { return r.pagesPerGroup; },
                                    [](PDFSplit::Rule& r, const QString& t) { r.pagesPerGroup = t; });
            everyField_->setAccessibleName(QStringLiteral("每组页数"));
            everyField_->setToolTip(QStringLiteral("输入大于 0 的整数"));
            column->addWidget(everyField_);
            break;
        case PDFSplit::Mode::parity:
            column->addWidget(detailLabel(QStringLiteral("奇数页和偶数页分别导出。"), block));
            break;
        case PDFSplit::Mode::bookmarks:
            column->addWidget(detailLabel(QStringLiteral("按顶层书签拆分，首个书签之前的页面单独导出。"), block));
            break;
        case PDFSplit::Mode::boundaries: {
            auto* line = new QWidget(block);
            auto* row = new QHBoxLayout(line);
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(8);
            // The picker starts without options; refresh() gives it the two sides, the current
            // choice and the handler.
            sidePicker_ = new WorkbenchSegmentedPicker(QStringLiteral("拆开位置"), line);
            row->addWidget(sidePicker_);
            boundaryField_ = makeField(line, mode, QStringLiteral("例如 11, 26"),
                                       [](const PDFSplit::Rule& r) { return r.boundaryInput(); },
                                       [](PDFSplit::Rule& r, const QString& t) { r.setBoundaryInput(t); });
            boundaryField_->setAccessibleName(QStringLiteral("指定拆开的原文件页码"));
            boundaryField_->setToolTip(QStringLiteral("输入原文件页码，用逗号或换行分隔"));
            row->addWidget(boundaryField_, 1);
            column->addWidget(line);
            break;
        }
        }
        // Every block starts hidden, and the refresh() at the end of construction shows the one
        // that belongs to the store's mode.
        block->hide();
        rows->addWidget(block);
        parameters_.emplace_back(mode, block);
        if (mode != PDFSplit::Mode::keywords)
            rows->addWidget(divider(list_));
    }
    content->addWidget(list_);
    content->addStretch(1);
    ruleScroll_ = scrollArea(ruleContent_, ruleArea_);
    ruleScroll_->setAccessibleName(QStringLiteral("拆分规则"));
    ruleColumn->addWidget(ruleScroll_, 1);

    footer_ = new QWidget(ruleArea_);
    auto* footer = new QHBoxLayout(footer_);
    footer->setContentsMargins(16, 12, 16, 12);
    footer->setSpacing(10);
    footer->addStretch(1);
    cancelButton_ = new QPushButton(QStringLiteral("取消规则"), footer_);
    cancelButton_->setToolTip(QStringLiteral("取消规则（Esc）"));
    // canCancelRule() is asked again at the click because the button's enabled state dates from
    // the last refresh().
    connect(cancelButton_, &QPushButton::clicked, this, [this] {
        if (store_ && store_->canCancelRule())
            store_->cancelRule();
    });
    footer->addWidget(cancelButton_);
    applyButton_ = new WorkbenchProminentButton(QStringLiteral("应用规则"), footer_);
    applyButton_->setToolTip(QStringLiteral("应用规则（回车）"));
    // In a QDialog, push buttons are auto-default and would react to Return by themselves.
    // Switching this off leaves Return to the key handling of the pane and the page.
    applyButton_->setAutoDefault(false);
    applyButton_->setDefault(false);
    connect(applyButton_, &QPushButton::clicked, this, [this] {
        if (store_)
            store_->apply();
    });
    footer->addWidget(applyButton_);
    ruleColumn->addWidget(footer_);

    handle_ = new RuleDivider(this, this);

    auto* presets = new QWidget();
    auto* presetColumn = new QVBoxLayout(presets);
    presetColumn->setContentsMargins(16, 16, 16, 16);
    presetColumn->setSpacing(10);
    auto* presetTitle = new QLabel(QStringLiteral("规则预设"), presets);
    presetTitle->setFont(WorkbenchTypography::title());
    presetColumn->addWidget(presetTitle);
    presetName_ = new QLineEdit(presets);
    presetName_->setPlaceholderText(QStringLiteral("预设名称（选填）"));
    presetName_->setAccessibleName(QStringLiteral("预设名称（选填）"));
    workbenchTextField(presetName_, false);
    // textEdited reports only the user's edits, not setText(), so the text that refresh() writes
    // into the field is not sent back to the store.
    connect(presetName_, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (store_)
            store_->setPresetName(text);
    });
    presetName_->installEventFilter(this);
    savePreset_ = new WorkbenchProminentButton(QStringLiteral("保存预设"), presets);
    savePreset_->setAutoDefault(false);
    connect(savePreset_, &QPushButton::clicked, this, [this] { savePreset(); });
    presetColumn->addWidget(new FieldWithButtonRow(presetName_, savePreset_, presets));
    // The preset rows have a layout of their own, so rebuildPresets() can empty it completely
    // without touching the title, the name field or the stretch below.
    presetRows_ = new QVBoxLayout();
    presetRows_->setSpacing(4);
    presetColumn->addLayout(presetRows_);
    presetColumn->addStretch(1);
    presetScroll_ = scrollArea(presets, this);
    presetScroll_->setAccessibleName(QStringLiteral("规则预设"));

    // This must stay last: refresh() uses the fields, buttons, scroll areas and divider created
    // above without testing them for null.
    refresh();
}

PDFSplitRulePane::~PDFSplitRulePane() = default;

// Creates a text field tied to one part of a rule. `get` turns the rule into the field's text and
// `set` puts typed text into a rule, so typing, pasting and refreshing run through the same code
// for each rule field. The entry in fields_ is also what makes isRuleField() accept the field.
QLineEdit* PDFSplitRulePane::makeField(QWidget* parent, PDFSplit::Mode mode, const QString& placeholder, Getter get,
                                       Setter set)
{
    auto* edit = new QLineEdit(parent);
    edit->setPlaceholderText(placeholder);
    workbenchTextField(edit, false);
    edit->setContextMenuPolicy(Qt::CustomContextMenu);
    edit->installEventFilter(this);
    fields_.append(Field{edit, mode, std::move(get), std::move(set)});
    // The handler captures a copy, because later calls append to fields_ and may move its
    // elements, which would leave a reference dangling.
    const Field field = fields_.last();
    connect(edit, &QLineEdit::textEdited, this, [this, field](const QString& text) { writeField(field, text); });
    // The standard menu, with its paste routed through ours so that line breaks survive.
    connect(edit, &QWidget::customContextMenuRequested, this, [this, edit](const QPoint& at) {
        QMenu* menu = edit->createStandardContextMenu();
        // popup() returns while the menu is still open, so the menu cannot live on the stack; it
        // deletes itself on closing.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        for (QAction* action : menu->actions()) {
            if (action->objectName() == QLatin1String("edit-paste")) {
                // Cuts the action off from the line edit's own paste. Otherwise one choice in the
                // menu would insert the clipboard twice.
                action->disconnect();
                connect(action, &QAction::triggered, this, [this, edit] { paste(edit); });
            }
        }
        menu->popup(edit->mapToGlobal(at));
    });
    return edit;
}

// Starts from the draft of the field's own mode and changes just this field's part, so the other
// settings in that draft are kept. While the store is busy the text is dropped, and the next
// refresh() puts the stored text back.
void PDFSplitRulePane::writeField(const Field& field, const QString& text)
{
    if (!store_ || busy())
        return;
    PDFSplit::Rule rule = store_->activeDraft(field.mode);
    field.set(rule, text);
    store_->setRule(rule);
}

// Builds the new text itself instead of letting the field insert the clipboard, so the rule
// receives the line breaks. With "1, 2" in the field and "2" selected, the cursor becomes 3 and
// the rest is "1, "; pasting 5, a line break and 7 then hands the setter "1, 5", a line break and
// "7".
void PDFSplitRulePane::paste(QLineEdit* edit)
{
    const QString clip = QGuiApplication::clipboard()->text();
    if (clip.isEmpty() || edit->isReadOnly())
        return;
    QString text = edit->text();
    int cursor = edit->cursorPosition();
    if (edit->hasSelectedText()) {
        cursor = edit->selectionStart();
        text.remove(cursor, edit->selectedText().size());
    }
    text.insert(cursor, clip);
    for (const Field& field : std::as_const(fields_)) {
        if (field.edit != edit)
            continue;
        writeField(field, text);
        // The stored form (line breaks joined by ", ") is what the field shows.
        if (store_) {
            // If writeField() dropped the text because the store was busy, the rule is unchanged
            // and the field goes on showing its old text.
            const QString stored = field.get(store_->rule());
            edit->setText(stored);
        }
        return;
    }
}

bool PDFSplitRulePane::eventFilter(QObject* watched, QEvent* event)
{
    // A non-empty preedit string means a composition is still open; committing or dropping it
    // sends an event with an empty one. The event is only observed here and still reaches the
    // field.
    if (event->type() == QEvent::InputMethod) {
        composing_[watched] = !static_cast<QInputMethodEvent*>(event)->preeditString().isEmpty();
    } else if (event->type() == QEvent::FocusOut) {
        // Without this, a field that loses focus in the middle of a composition could stay marked,
        // and submit() and cancel() would go on doing nothing.
        composing_.remove(watched);
    } else if (watched == presetName_ && event->type() == QEvent::KeyPress) {
        // Return in the name field saves the preset; it never reaches the page, where it would
        // apply the rule.
        auto* key = static_cast<QKeyEvent*>(event);
        // Enter on the number pad carries the keypad modifier, so that one is ignored. With Shift,
        // Ctrl or another modifier the key is left to the field.
        const bool modified = key->modifiers() & ~Qt::KeypadModifier;
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !modified) {
            // During a composition Return belongs to the input method, so it does not save; the
            // key is swallowed all the same.
            if (!composing_.value(presetName_))
                savePreset();
            return true;
        }
    } else if ((event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)
               && static_cast<QKeyEvent*>(event)->matches(QKeySequence::Paste)) {
        auto* edit = qobject_cast<QLineEdit*>(watched);
        if (edit && isRuleField(edit)) {
            // Accepting the override tells Qt that the field wants this key, so it arrives as a
            // normal key press instead of setting off a paste shortcut elsewhere in the window.
            // The key press that follows then does the pasting below.
            if (event->type() == QEvent::ShortcutOverride) {
                event->accept();
                return true;
            }
            paste(edit);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// False for the preset name, which is not in fields_ and therefore keeps the line edit's own
// paste.
bool PDFSplitRulePane::isRuleField(const QObject* object) const
{
    for (const Field& field : fields_)
        if (field.edit == object)
            return true;
    return false;
}

// Looks at all watched fields, the preset name included. While one of them is composing, Return
// and Esc are meant for the composed text, so submit() and cancel() must not act on the rule.
bool PDFSplitRulePane::isComposing() const
{
    for (auto it = composing_.begin(); it != composing_.end(); ++it)
        if (it.value())
            return true;
    return false;
}

// False without a store too, so callers that go on to use the store test the pointer separately.
bool PDFSplitRulePane::busy() const { return store_ && store_->isBusy(); }

void PDFSplitRulePane::pickMode(PDFSplit::Mode mode)
{
    // A click has already toggled the row's check mark, even when the mode does not change.
    // refresh() sets the marks back to the store's mode, so the selected row cannot be switched
    // off by clicking it again.
    if (!store_ || busy() || store_->rule().mode == mode) {
        refresh();
        return;
    }
    // The mode changes by making its draft the current rule, so the mode arrives together with the
    // parameters held for it.
    store_->setRule(store_->activeDraft(mode));
}

void PDFSplitRulePane::submit()
{
    if (store_ && !isComposing())
        store_->apply();
}

void PDFSplitRulePane::cancel()
{
    if (store_ && !isComposing() && store_->canCancelRule())
        store_->cancelRule();
}

void PDFSplitRulePane::savePreset()
{
    if (!store_ || busy())
        return;
    const PDFSplit::Rule rule = store_->rule();
    if (!PDFSplit::canSavePreset(rule))
        return;
    // Works on a copy of the cached list and hands the complete new list to the callback. The new
    // row appears once the store's cached list has changed and refresh() runs.
    QList<PDFSplit::Preset> list = store_->cachedPresets();
    list.append(PDFSplit::Preset{QUuid::createUuid(), store_->presetName().trimmed(), rule});
    if (savePresets_)
        savePresets_(list);
    // The store is tested again because the callback may run any code before it returns.
    if (store_)
        store_->setPresetName(QString());
}

// --- Refreshing ---

void PDFSplitRulePane::refresh()
{
    if (!store_)
        return;
    const PDFSplit::Rule rule = store_->rule();
    const bool isBusy = busy();
    // Only the contents are disabled, not the scroll areas, so both lists can still be scrolled
    // while the store is busy. The footer lies outside the content, and its buttons follow the
    // store's own answers further down.
    ruleContent_->setEnabled(!isBusy);
    presetScroll_->widget()->setEnabled(!isBusy);
    for (const auto& [mode, row] : rows_)
        row->setChecked(mode == rule.mode);
    for (const auto& [mode, block] : parameters_)
        block->setVisible(mode == rule.mode);
    for (const Field& field : std::as_const(fields_)) {
        const QString stored = field.get(rule);
        // Text that already matches is left alone, because setText() moves the cursor to the end
        // and would do so after each typed character. A field with an open composition is skipped,
        // since replacing its text would break the composition off.
        if (field.edit->text() != stored && !composing_.value(field.edit))
            field.edit->setText(stored);
    }
    const bool after = rule.boundarySide == PDFSplit::BoundarySide::after;
    // The picker keeps the handler after this call, so the handler holds a guarded pointer and
    // tests it, and the busy state, at the moment of the choice.
    QPointer<PDFSplitStore> store = store_;
    sidePicker_->setOptions<PDFSplit::BoundarySide>(
        {PDFSplit::BoundarySide::before, PDFSplit::BoundarySide::after},
        [](const PDFSplit::BoundarySide& side) {
            return side == PDFSplit::BoundarySide::before ? QStringLiteral("页前") : QStringLiteral("页后");
        },
        after ? PDFSplit::BoundarySide::after : PDFSplit::BoundarySide::before,
        [store](const PDFSplit::BoundarySide& side) {
            if (!store || store->isBusy())
                return;
            PDFSplit::Rule draft = store->activeDraft(PDFSplit::Mode::boundaries);
            if (side == PDFSplit::BoundarySide::after)
                draft.boundarySide = PDFSplit::BoundarySide::after;
            else
                draft.boundarySide.reset();
            store->setRule(draft);
        });

    const bool groups = store_->mode() == PDFSplitStore::PreviewMode::groups;
    // The line appears when there is a region to report or when the groups preview is shown. Its
    // button appears only with the groups preview, as it does nothing but lead back to the
    // original page.
    areaLine_->setVisible(rule.contentRegion.has_value() || groups);
    if (!rule.contentRegion)
        areaStatus_->setText(QStringLiteral("在整页查找"));
    else
        areaStatus_->setText(rule.hasKeyword() ? QStringLiteral("仅查找框内文字") : QStringLiteral("按框内整块文字分组"));
    areaButton_->setVisible(groups);
    areaButton_->setText(rule.contentRegion ? QStringLiteral("调整框选") : QStringLiteral("去框选"));
    areaButton_->setEnabled(store_->selected().has_value());

    cancelButton_->setEnabled(store_->canCancelRule());
    applyButton_->setEnabled(store_->canApplyRule());
    if (presetName_->text() != store_->presetName() && !composing_.value(presetName_))
        presetName_->setText(store_->presetName());
    savePreset_->setEnabled(PDFSplit::canSavePreset(rule));
    // The rows are rebuilt only when the list differs from the one shown. Rebuilding at each
    // refresh would destroy the buttons while the user points at one or has it focused.
    if (!shownPresets_ || *shownPresets_ != store_->cachedPresets())
        rebuildPresets();

    // The hidden sizer: the list is as tall with any mode as with the keyword block open, its region
    // line shown with its button, whether or not they show now, so nothing below moves when the
    // centre pane changes mode or a preset loads.
    int reserve = 0;
    for (const auto& [mode, row] : rows_)
        reserve += 29 + 1;
    // A hidden widget may not have been polished yet, and its size hint would then miss the
    // style's fonts and padding.
    const auto height = [](QWidget* widget) {
        widget->ensurePolished();
        return widget->sizeHint().expandedTo(widget->minimumSize()).height();
    };
    // The sum follows the keyword block's layout: margin 6, field, spacing 10, region line, margin
    // 6. With field and line both 24 high that is 70; six rows at 30 add 180, and the final minus
    // 1 for the missing last divider gives 249.
    reserve += 6 + height(keywordField_) + 10 + std::max(height(areaStatus_), height(areaButton_)) + 6;
    list_->setMinimumHeight(reserve - 1);
    // Runs last because the blocks shown and the minimum height set above change how tall the
    // content wants to be.
    relayout();
}

void PDFSplitRulePane::rebuildPresets()
{
    shownPresets_ = store_->cachedPresets();
    // takeAt() hands the item over to the caller, and deleting the item does not delete its
    // widget, so both are deleted. The buttons and labels go with their row.
    while (QLayoutItem* item = presetRows_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // These lists hold plain pointers to the buttons just deleted, so they are emptied before new
    // ones are added.
    presetLoads_.clear();
    presetDeletes_.clear();
    const QColor ink = WorkbenchTheme::ink(palette());
    for (const PDFSplit::Preset& preset : *shownPresets_) {
        auto* row = new QWidget(presetScroll_->widget());
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(5);
        auto* load = new QToolButton(row);
        load->setAutoRaise(true);
        load->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        load->setToolTip(workbenchPlainToolTip(preset.rule.appliedDescription()));
        load->setAccessibleName(preset.displayName());
        auto* content = new QVBoxLayout(load);
        content->setContentsMargins(4, 4, 4, 4);
        content->setSpacing(3);
        auto* first = new QWidget(load);
        // The labels lie on top of the button and would catch the pointer; being transparent to
        // the mouse, they let a click anywhere on the row load the preset.
        first->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* firstLine = new QHBoxLayout(first);
        firstLine->setContentsMargins(0, 0, 0, 0);
        firstLine->setSpacing(6);
        auto* icon = new QLabel(first);
        const int side = QFontMetrics(WorkbenchTypography::body()).height() - 2;
        icon->setPixmap(WorkbenchIcons::pixmap(QStringLiteral("bookmark"), ink, side, devicePixelRatioF()));
        firstLine->addWidget(icon);
        auto* name = new WorkbenchElidedLabel(Qt::ElideRight, first);
        name->setText(preset.displayName());
        name->setObjectName(QStringLiteral("preset-name"));
        firstLine->addWidget(name, 1);
        content->addWidget(first);
        // The rule's description gets a second line only under a preset that has a name; an
        // unnamed one shows just its display name.
        if (!blank(preset.name)) {
            auto* summary = new WorkbenchElidedLabel(Qt::ElideRight, load);
            summary->setText(preset.rule.appliedDescription());
            summary->setFont(WorkbenchTypography::detail());
            summary->setColorRole(&PDFPreviewStyle::secondary);
            summary->setObjectName(QStringLiteral("preset-summary"));
            summary->setAttribute(Qt::WA_TransparentForMouseEvents);
            content->addWidget(summary);
        }
        // A tool button's size hint comes from its own text and icon, not from a layout placed
        // inside it, so the height for the labels is set by hand.
        load->setMinimumHeight(content->sizeHint().height());
        // The handlers capture this copy of the preset, so they do not depend on the loop variable
        // or on shownPresets_, which the next rebuild replaces.
        const PDFSplit::Preset chosen = preset;
        connect(load, &QToolButton::clicked, this, [this, chosen] {
            if (store_ && !busy())
                store_->loadPreset(chosen);
        });
        line->addWidget(load, 1);
        auto* remove = new QToolButton(row);
        remove->setAutoRaise(true);
        remove->setIcon(WorkbenchIcons::icon(QStringLiteral("trash"), ink));
        remove->setAccessibleName(QStringLiteral("删除预设 ") + preset.displayName());
        remove->setToolTip(workbenchPlainToolTip(remove->accessibleName()));
        connect(remove, &QToolButton::clicked, this, [this, chosen] {
            // This only tells the store which preset is meant. The row stays until the store's
            // cached list changes and refresh() rebuilds the rows.
            if (store_ && !busy())
                store_->setDeletingPreset(chosen);
        });
        line->addWidget(remove);
        presetRows_->addWidget(row);
        presetLoads_ << load;
        presetDeletes_ << remove;
    }
}

QList<QAbstractButton*> PDFSplitRulePane::presetLoadButtons() const { return presetLoads_; }
QList<QAbstractButton*> PDFSplitRulePane::presetDeleteButtons() const { return presetDeletes_; }

// Returns null for a mode that shownModes() does not list.
QAbstractButton* PDFSplitRulePane::modeRow(PDFSplit::Mode mode) const
{
    for (const auto& [shown, row] : rows_)
        if (shown == mode)
            return row;
    return nullptr;
}

// --- Layout ---

void PDFSplitRulePane::relayout()
{
    // The pane places its three parts itself, so each change of size, content or divider has to
    // end here. All inputs except the manual height and the running drag are measured anew on each
    // call.
    heights_.pane = height();
    heights_.footer = std::ceil(footer_->sizeHint().height());
    // Measured with what was just shown or hidden in the list: the content's layout keeps the
    // list's old size until told.
    list_->updateGeometry();
    heights_.content = std::ceil(ruleContent_->sizeHint().height());
    const Heights h = ruleAreaHeights(heights_);
    // The height is rounded once and the same whole number places all three parts, so no gap or
    // overlap arises: 260.4 becomes 260, the divider starts at 260 and the presets directly below
    // it.
    const int rule = int(std::lround(h.height));
    ruleArea_->setGeometry(0, 0, width(), rule);
    handle_->setGeometry(0, rule, width(), handleHeight);
    presetScroll_->setGeometry(0, rule + handleHeight, width(), std::max(0, height() - rule - handleHeight));
}

void PDFSplitRulePane::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    relayout();
}

// `translation` is the whole distance since the press, so it replaces the previous delta instead
// of adding to it. A pointer that went beyond a limit moves the divider again only when it is back
// within the range.
void PDFSplitRulePane::dragHandle(double translation)
{
    heights_.delta = translation;
    relayout();
}

// Turns the drag into a manual height. The base is computed with a delta of 0, because heights_
// still holds the last drag distance and it would otherwise count twice. From a resting height of
// 260 with a smallest height of 104, a drag of -100 stores 160.
void PDFSplitRulePane::endHandleDrag(double translation)
{
    HeightInputs resting = heights_;
    resting.delta = 0;
    const Heights h = ruleAreaHeights(resting);
    heights_.manual = std::min(h.largest, std::max(h.smallest, h.resting + translation));
    // The distance is now part of the manual height, so it is cleared before the layout runs.
    heights_.delta = 0;
    relayout();
}

void PDFSplitRulePane::adjustHandle(double step)
{
    HeightInputs resting = heights_;
    resting.delta = 0;
    const Heights h = ruleAreaHeights(resting);
    // The step starts from the height in effect, not from the stored manual one. With 500 chosen
    // but only 260 possible, Up gives 240 at once instead of first using up the hidden difference.
    heights_.manual = std::min(h.largest, std::max(h.smallest, h.resting + step));
    relayout();
}
