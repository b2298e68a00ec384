/*
 * Shows a row of text buttons, at most one of them highlighted, on a shared rounded background.
 * The picker holds the selection as an index: a click only reports its index, through onPick_ and
 * then the picked signal, and the highlight moves when setSelectedIndex() is called. The setters
 * end in refresh(), which pushes selection and height down to the segments. Titles have to be set
 * before the index, since an index outside the present row is stored as -1.
 */
#include "ui/WorkbenchSegmentedPicker.h"

#include "ui/WorkbenchAccessibility.h"
#include "ui/WorkbenchTheme.h"
#include "ui/WorkbenchTypography.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>

#include <cmath>

namespace {

constexpr double radius = 5;
constexpr double disabledOpacity = 0.55;

// One button of the row. Its selected state is read from a dynamic property, not from a field, and
// it paints a fill only when selected, so otherwise the picker's background shows through.
class Segment : public QAbstractButton {
public:
    Segment(const QString& title, QWidget* parent) : QAbstractButton(parent)
    {
        setObjectName(QStringLiteral("WorkbenchSegment"));
        WorkbenchAccessibility::markChoice(this);
        setText(title);
        setFocusPolicy(Qt::TabFocus);
        // Spare width is shared out among the segments, so they fill the row.
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    void setSelected(bool selected)
    {
        // refresh() calls this for the whole row each time, so an unchanged state returns before
        // it costs a repaint.
        if (isSelected() == selected)
            return;
        WorkbenchAccessibility::setChosen(this, selected);
        update();
    }
    bool isSelected() const { return property("workbenchSelected").toBool(); }

    void setMinimumSegmentHeight(int height)
    {
        minimumHeight_ = height;
        // The height enters through sizeHint(), which the layout asks for again only after being
        // told that it changed.
        updateGeometry();
    }

    QSize sizeHint() const override
    {
        const QFontMetricsF metrics(font());
        return QSize(static_cast<int>(std::ceil(metrics.horizontalAdvance(text()))) + 12,
                     std::max(minimumHeight_, static_cast<int>(std::ceil(metrics.height()))));
    }
    // Equal to the preferred size, so the layout does not squeeze a segment below its title; the
    // eliding in paintEvent() covers a segment that ends up narrower anyway.
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (!isEnabled())
            painter.setOpacity(disabledOpacity);
        const QPalette pal = palette();
        if (isSelected()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(WorkbenchTheme::accent(pal));
            painter.drawRoundedRect(QRectF(rect()), radius, radius);
            painter.setPen(WorkbenchTheme::alternateSelectedControlText(pal));
        } else {
            painter.setPen(WorkbenchTheme::ink(pal));
        }
        // The 6 on either side match the 12 added in sizeHint(). The extra half pixel keeps a
        // title that exactly fills its room from being elided through rounding.
        painter.drawText(rect().adjusted(6, 0, -6, 0), Qt::AlignCenter | Qt::TextSingleLine,
                         QFontMetricsF(font()).elidedText(text(), Qt::ElideRight, width() - 12 + 0.5));
    }

private:
    int minimumHeight_ = 22;
};

} // namespace

WorkbenchSegmentedPicker::WorkbenchSegmentedPicker(const QString& label, QWidget* parent)
    : QWidget(parent), label_(label)
{
    setObjectName(QStringLiteral("WorkbenchSegmentedPicker"));
    WorkbenchAccessibility::markChoiceGroup(this, label);
    setFont(WorkbenchTypography::body());
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void WorkbenchSegmentedPicker::setSegments(const QStringList& titles)
{
    // Segments are kept and retitled in place: rebuilding them on every refresh would take the
    // keyboard focus away from the segment the user just pressed.
    while (segments_.size() > static_cast<std::size_t>(titles.size())) {
        // Deleting a child widget also takes it out of the layout. Trimming from the end leaves
        // the positions of the remaining segments as they were.
        delete segments_.back();
        segments_.pop_back();
    }
    for (int i = 0; i < titles.size(); ++i) {
        if (static_cast<std::size_t>(i) < segments_.size()) {
            if (segments_[static_cast<std::size_t>(i)]->text() != titles.at(i)) {
                segments_[static_cast<std::size_t>(i)]->setText(titles.at(i));
                segments_[static_cast<std::size_t>(i)]->updateGeometry();
            }
            continue;
        }
        auto* segment = new Segment(titles.at(i), this);
        // The handler captures its index by value. That stays correct because segments are added
        // and removed only at the end: going from three titles to two and back creates a new
        // segment for index 2.
        connect(segment, &QAbstractButton::clicked, this, [this, i] {
            if (onPick_)
                onPick_(i);
            emit picked(i);
        });
        layout()->addWidget(segment);
        segments_.push_back(segment);
    }
    // New segments start unselected and with a minimum height of 22, so the current selection and
    // size are applied here.
    refresh();
}

QStringList WorkbenchSegmentedPicker::segments() const
{
    QStringList titles;
    for (QAbstractButton* segment : segments_)
        titles << segment->text();
    return titles;
}

void WorkbenchSegmentedPicker::setSelectedIndex(int index)
{
    // With three segments, 3 and -2 both become -1, which highlights none. The sign is tested
    // before the cast, as a negative index would turn into a huge unsigned number.
    selected_ = (index >= 0 && static_cast<std::size_t>(index) < segments_.size()) ? index : -1;
    refresh();
}

void WorkbenchSegmentedPicker::setLarge(bool large)
{
    large_ = large;
    refresh();
}

QAbstractButton* WorkbenchSegmentedPicker::segment(int index) const
{
    if (index < 0 || static_cast<std::size_t>(index) >= segments_.size())
        return nullptr;
    return segments_[static_cast<std::size_t>(index)];
}

void WorkbenchSegmentedPicker::refresh()
{
    for (std::size_t i = 0; i < segments_.size(); ++i) {
        // The downcast holds because setSegments() puts nothing but Segment objects into the list.
        auto* segment = static_cast<Segment*>(segments_[i]);
        segment->setSelected(static_cast<int>(i) == selected_);
        segment->setMinimumSegmentHeight(large_ ? 28 : 22);
    }
    setMinimumHeight(large_ ? 28 : 22);
    update();
}

void WorkbenchSegmentedPicker::changeEvent(QEvent* event)
{
    // The background's opacity depends on the enabled state, so a change of that state needs a
    // repaint.
    if (event->type() == QEvent::EnabledChange)
        update();
    QWidget::changeEvent(event);
}

void WorkbenchSegmentedPicker::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        painter.setOpacity(disabledOpacity);
    painter.setPen(Qt::NoPen);
    painter.setBrush(WorkbenchTheme::quaternaryLabel(palette()));
    painter.drawRoundedRect(QRectF(rect()), radius, radius);
}
