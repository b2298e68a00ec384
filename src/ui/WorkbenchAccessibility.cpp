#include "ui/WorkbenchAccessibility.h"

#include "ui/WorkbenchCheckbox.h"
#include "ui/WorkbenchFileCard.h"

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

const char* const choiceProperty = "workbenchChoice";
const char* const choiceGroupProperty = "workbenchChoiceGroup";
const char* const chosenProperty = "workbenchSelected";

using WorkbenchAccessibility::Choice;

QAccessible::Role choiceRole(const QObject* object, const char* property, QAccessible::Role radio, QAccessible::Role tab)
{
    return object->property(property).toInt() == static_cast<int>(Choice::tab) ? tab : radio;
}

// A container read by its own name: a group of mutually exclusive choices (the segmented picker's
// track, the split modes), the tool strip's tab list, a file list.
class NamedContainerAccessible : public QAccessibleWidget {
public:
    NamedContainerAccessible(QWidget* group, QAccessible::Role role) : QAccessibleWidget(group, role) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return widget()->accessibleName();
        return QAccessibleWidget::text(t);
    }
};

// One choice of such a group: a radio button or page tab whose checked and selected states are the
// choice being the chosen one. A click chooses it, as the pointer does.
class ChoiceAccessible : public QAccessibleWidget {
public:
    ChoiceAccessible(QAbstractButton* button, QAccessible::Role role) : QAccessibleWidget(button, role) {}

    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return button()->accessibleName().isEmpty() ? button()->text() : button()->accessibleName();
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        const QVariant kept = button()->property(chosenProperty);
        const bool chosen = kept.isValid() ? kept.toBool() : button()->isChecked();
        s.checkable = role() == QAccessible::RadioButton;
        s.checked = chosen && s.checkable;
        s.selectable = true;
        s.selected = chosen;
        return s;
    }

    QStringList actionNames() const override
    {
        QStringList names = QAccessibleWidget::actionNames();
        if (button()->isEnabled())
            names.prepend(pressAction());
        return names;
    }

    void doAction(const QString& name) override
    {
        if (name == pressAction() && button()->isEnabled())
            button()->click();
        else
            QAccessibleWidget::doAction(name);
    }
};

// A label drawn by the kit: its full text is its name; the hover help repeating it is no description.
class ElidedLabelAccessible : public QAccessibleWidget {
public:
    explicit ElidedLabelAccessible(QWidget* label) : QAccessibleWidget(label, QAccessible::StaticText) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return widget()->accessibleName();
        if (t == QAccessible::Description) {
            const QString help = QAccessibleWidget::text(t);
            return help == widget()->accessibleName() ? QString() : help;
        }
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* factory(const QString& key, QObject* object)
{
    if (key == QLatin1String("WorkbenchCheckbox"))
        return new CheckboxAccessible(static_cast<WorkbenchCheckbox*>(object));
    if (key == QLatin1String("WorkbenchFileCard"))
        return new CardAccessible(static_cast<WorkbenchFileCard*>(object));
    // The rows of a file list are its list items; the list is named after its heading.
    if (key == QLatin1String("WorkbenchSortableList"))
        return new NamedContainerAccessible(static_cast<QWidget*>(object), QAccessible::List);
    if (key == QLatin1String("WorkbenchElidedLabel"))
        return new ElidedLabelAccessible(static_cast<QWidget*>(object));
    // Choices are marked by a property, whatever button or container class draws them; the factory
    // is asked for the most derived class first.
    if (!object->isWidgetType())
        return nullptr;
    if (object->property(choiceGroupProperty).isValid())
        return new NamedContainerAccessible(static_cast<QWidget*>(object),
                                            choiceRole(object, choiceGroupProperty, QAccessible::Grouping, QAccessible::PageTabList));
    if (object->property(choiceProperty).isValid() && qobject_cast<QAbstractButton*>(object))
        return new ChoiceAccessible(static_cast<QAbstractButton*>(object),
                                    choiceRole(object, choiceProperty, QAccessible::RadioButton, QAccessible::PageTab));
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

namespace {

// An interface made before the mark (Qt makes one for the events of a name or parent change while
// accessibility is active) would be kept for the object's life: drop it, the factory makes the next.
void forgetStaleInterface(QObject* object)
{
    if (QAccessibleInterface* kept = QAccessible::queryAccessibleInterface(object);
        kept && !dynamic_cast<ChoiceAccessible*>(kept) && !dynamic_cast<NamedContainerAccessible*>(kept))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(kept));
}

} // namespace

namespace WorkbenchAccessibility {

void markChoiceGroup(QWidget* group, const QString& name, Choice kind)
{
    installWorkbenchAccessibility();
    group->setProperty(choiceGroupProperty, static_cast<int>(kind));
    forgetStaleInterface(group);
    group->setAccessibleName(name);
}

void markChoice(QAbstractButton* button, Choice kind)
{
    installWorkbenchAccessibility();
    button->setProperty(choiceProperty, static_cast<int>(kind));
    forgetStaleInterface(button);
}

void setChosen(QAbstractButton* button, bool chosen)
{
    const QVariant kept = button->property(chosenProperty);
    if (kept.isValid() && kept.toBool() == chosen)
        return;
    button->setProperty(chosenProperty, chosen);
    notifySelected(button);
}

void notifySelected(QObject* object)
{
    if (!QAccessible::isActive())
        return;
    QAccessible::State changed;
    changed.checked = true;
    changed.selected = true;
    QAccessibleStateChangeEvent event(object, changed);
    QAccessible::updateAccessibility(&event);
}

} // namespace WorkbenchAccessibility
