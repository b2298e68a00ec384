/*
 * Lays out three panes and two dividers from the container width, the two remembered side widths
 * and the two live drag offsets. Dragging changes only an offset and lays out again; finishing
 * turns the offset into a stored width, and cancelling drops it. The remembered widths are never
 * set by the drag itself: they are read from the defaults at construction and again when the
 * defaults report a change to either key.
 */
#include "ui/WorkbenchThreePane.h"

#include "ui/WorkbenchDefaults.h"
#include "ui/WorkbenchPaneDivider.h"
#include "ui/WorkbenchPaneLayout.h"

using namespace WorkbenchPaneGeometry;

WorkbenchThreePane::WorkbenchThreePane(QWidget* leading, QWidget* center, QWidget* trailing,
                                       WorkbenchDefaults* defaults, QWidget* parent)
    : QWidget(parent),
      defaults_(defaults ? defaults : &WorkbenchDefaults::standard()),
      leading_(leading),
      center_(center),
      trailing_(trailing),
      leadingDivider_(new WorkbenchPaneDivider(this)),
      trailingDivider_(new WorkbenchPaneDivider(this))
{
    // A null pane is skipped here, so the container can be built without one.
    for (QWidget* pane : {leading, center, trailing}) {
        if (pane)
            pane->setParent(this);
    }
    leadingDivider_->setAccessibleName(QStringLiteral("调整左栏宽度"));
    trailingDivider_->setAccessibleName(QStringLiteral("调整右栏宽度"));
    // Above the panes, so a pane's content never covers the strip's hit area.
    leadingDivider_->raise();
    trailingDivider_->raise();

    connect(leadingDivider_, &WorkbenchPaneDivider::dragged, this, [this](double t) {
        leadingOffset_ = t;
        relayout();
    });
    connect(trailingDivider_, &WorkbenchPaneDivider::dragged, this, [this](double t) {
        trailingOffset_ = t;
        relayout();
    });
    connect(leadingDivider_, &WorkbenchPaneDivider::finished, this, [this](double t) {
        // Copied first because the commit works from the layout shown during the drag, and
        // relayout() replaces layout_.
        const ThreePane last = layout_;
        // Cleared before setValue, whose change signal can lead straight back to relayout(); an
        // offset of 30 left in place would be applied on top of the newly stored width.
        leadingOffset_ = 0;
        if (const auto width = commitLeading(last, t))
            defaults_->setValue(leftWidthKey, *width);
        // Needed even when the commit yields no width, since nothing else would then remove the
        // dragged offset from the screen.
        relayout();
    });
    connect(trailingDivider_, &WorkbenchPaneDivider::finished, this, [this](double t) {
        const ThreePane last = layout_;
        trailingOffset_ = 0;
        if (const auto width = commitTrailing(last, t))
            defaults_->setValue(rightWidthKey, *width);
        relayout();
    });
    connect(leadingDivider_, &WorkbenchPaneDivider::cancelled, this, [this] {
        leadingOffset_ = 0;
        relayout();
    });
    connect(trailingDivider_, &WorkbenchPaneDivider::cancelled, this, [this] {
        trailingOffset_ = 0;
        relayout();
    });
    connect(defaults_, &WorkbenchDefaults::changed, this, [this](const QString& key) {
        // Either key rereads both widths, which is harmless as readStored() only copies from the
        // defaults.
        if (key == leftWidthKey || key == rightWidthKey) {
            readStored();
            relayout();
        }
    });
    // Only loads the widths; the first resize event does the layout.
    readStored();
}

QSize WorkbenchThreePane::sizeHint() const
{
    return {1480, 600};
}

void WorkbenchThreePane::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void WorkbenchThreePane::readStored()
{
    savedLeading_ = rememberedWidth(defaults_->value(leftWidthKey));
    savedTrailing_ = rememberedWidth(defaults_->value(rightWidthKey));
}

void WorkbenchThreePane::relayout()
{
    layout_ = threePane(width(), savedLeading_, savedTrailing_, leadingOffset_, trailingOffset_);
    placeRow({{leading_, layout_.leadingPane},
              {leadingDivider_, dividerWidth},
              {center_, layout_.centerPane},
              {trailingDivider_, dividerWidth},
              {trailing_, layout_.trailingPane}},
             height());
}
