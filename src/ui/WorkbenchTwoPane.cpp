/*
 * Lays out two panes and a divider from the container width, one remembered side width and a live
 * drag offset. A drag moves only the offset until it finishes, when the resulting width goes to
 * the defaults under key(); their change signal then refreshes the remembered width.
 */
#include "ui/WorkbenchTwoPane.h"

#include "ui/WorkbenchDefaults.h"
#include "ui/WorkbenchPaneDivider.h"
#include "ui/WorkbenchPaneLayout.h"

using namespace WorkbenchPaneGeometry;

WorkbenchTwoPane::WorkbenchTwoPane(const TwoPaneOptions& options, QWidget* leading, QWidget* trailing,
                                   WorkbenchDefaults* defaults, QWidget* parent)
    : QWidget(parent),
      options_(options),
      defaults_(defaults ? defaults : &WorkbenchDefaults::standard()),
      leading_(leading),
      trailing_(trailing),
      divider_(new WorkbenchPaneDivider(this))
{
    for (QWidget* pane : {leading, trailing}) {
        if (pane)
            pane->setParent(this);
    }
    divider_->raise();

    connect(divider_, &WorkbenchPaneDivider::dragged, this, [this](double t) {
        offset_ = t;
        relayout();
    });
    connect(divider_, &WorkbenchPaneDivider::finished, this, [this](double t) {
        // The commit needs the layout as dragged, so it is copied before relayout() can replace
        // it.
        const TwoPane last = layout_;
        // Zeroed before the store, because the change signal may lay out again and would count the
        // drag twice.
        offset_ = 0;
        if (const auto width = commitTwoPane(last, options_, t))
            defaults_->setValue(key(), *width);
        relayout();
    });
    connect(divider_, &WorkbenchPaneDivider::cancelled, this, [this] {
        offset_ = 0;
        relayout();
    });
    connect(defaults_, &WorkbenchDefaults::changed, this, [this](const QString& changed) {
        // The other side's key is ignored, as this container shows only one remembered width.
        if (changed == key()) {
            readStored();
            relayout();
        }
    });
    readStored();
}

QSize WorkbenchTwoPane::sizeHint() const
{
    return {1200, 600};
}

const QString& WorkbenchTwoPane::key() const
{
    // options_ must be set before the first call; the constructor's readStored() already depends
    // on it.
    return options_.narrowTrailing ? rightWidthKey : leftWidthKey;
}

void WorkbenchTwoPane::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void WorkbenchTwoPane::readStored()
{
    remembered_ = rememberedWidth(defaults_->value(key()));
}

void WorkbenchTwoPane::relayout()
{
    layout_ = twoPane(width(), options_, remembered_, offset_);
    placeRow({{leading_, layout_.leadingPane}, {divider_, dividerWidth}, {trailing_, layout_.trailingPane}},
             height());
}
