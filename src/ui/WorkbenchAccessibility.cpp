#include "ui/WorkbenchAccessibility.h"

#include "ui/WorkbenchCheckbox.h"
#include "ui/WorkbenchFileCard.h"
#include "ui/WorkbenchSegmentedPicker.h"

#include <QAccessibleWidget>
#include <QAbstractButton>

namespace {

class CheckboxAccessible : public QAccessibleWidget {
public:
    explicit CheckboxAccessible(WorkbenchCheckbox* box) : QAccessibleWidget(box, QAccessible::CheckBox) {}

    QString text(QAccessible::Text t) const override
    {
        auto* box = static_cast<WorkbenchCheckbox*>(widget());
        if (t == QAccessible::Name)
            return box->accessibleName().isEmpty() ? box->text() : box->accessibleName();
        if (t == QAccessible::Value)
            return WorkbenchCheckbox::accessibleValue(box->isChecked());
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = true;
        s.checked = static_cast<WorkbenchCheckbox*>(widget())->isChecked();
        s.selected = s.checked;
        return s;
    }
};

class CardAccessible : public QAccessibleWidget {
public:
    explicit CardAccessible(WorkbenchFileCard* card) : QAccessibleWidget(card, QAccessible::ListItem) {}

    QString text(QAccessible::Text t) const override
    {
        auto* card = static_cast<WorkbenchFileCard*>(widget());
        if (t == QAccessible::Name)
            return card->fields().name;
        // The state line is the card's value, as the card's own element reads it.
        if (t == QAccessible::Description || t == QAccessible::Value)
            return card->fields().information;
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.selectable = true;
        s.selected = static_cast<WorkbenchFileCard*>(widget())->fields().selected;
        return s;
    }
};

class PickerAccessible : public QAccessibleWidget {
public:
    explicit PickerAccessible(QWidget* picker) : QAccessibleWidget(picker, QAccessible::Grouping) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return widget()->accessibleName();
        return QAccessibleWidget::text(t);
    }
};

// One segment of a picker: a radio-like button whose selected state is the picker's selection.
class SegmentAccessible : public QAccessibleWidget {
public:
    explicit SegmentAccessible(QAbstractButton* segment) : QAccessibleWidget(segment, QAccessible::RadioButton) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return static_cast<QAbstractButton*>(widget())->text();
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = true;
        const bool selected = widget()->property("workbenchSelected").toBool();
        s.checked = selected;
        s.selected = selected;
        return s;
    }
};

QAccessibleInterface* factory(const QString& key, QObject* object)
{
    if (key == QLatin1String("WorkbenchCheckbox"))
        return new CheckboxAccessible(static_cast<WorkbenchCheckbox*>(object));
    if (key == QLatin1String("WorkbenchFileCard"))
        return new CardAccessible(static_cast<WorkbenchFileCard*>(object));
    if (key == QLatin1String("WorkbenchSegmentedPicker"))
        return new PickerAccessible(static_cast<QWidget*>(object));
    // Segments are plain buttons (no meta-object of their own), marked by their object name.
    if (key == QLatin1String("QAbstractButton") && object->objectName() == QLatin1String("WorkbenchSegment"))
        return new SegmentAccessible(static_cast<QAbstractButton*>(object));
    return nullptr;
}

} // namespace

void installWorkbenchAccessibility()
{
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    (void)installed;
}
