#pragma once

#include <QString>

class QAbstractButton;
class QObject;
class QWidget;

// Accessible names, values and selected states of the UI kit's custom-drawn controls (check box
// value "已勾选"/"未勾选", selected file cards, file lists as lists, one-of-many choices as radio
// buttons or page tabs, the kit's labels). Safe to call repeatedly; the constructors of those
// controls call it. Main thread only.
void installWorkbenchAccessibility();

namespace WorkbenchAccessibility {

// How a one-of-many choice reads: radio buttons in a group, or page tabs in a tab list.
enum class Choice { radio, tab };

// `group` holds mutually exclusive choices: a group (or a tab list) named `name`.
void markChoiceGroup(QWidget* group, const QString& name, Choice kind = Choice::radio);

// `button` is one of such choices: a radio button (or page tab) named by its accessible name or
// text, reporting checked and selected while it is the chosen one. That is the button's own
// checked state unless the owner draws the choice itself and calls setChosen.
void markChoice(QAbstractButton* button, Choice kind = Choice::radio);

// For choices whose owner keeps the chosen state apart from QAbstractButton's checked state (the
// segmented picker's segments): records it and tells assistive technologies when it changed.
void setChosen(QAbstractButton* button, bool chosen);

// Tells assistive technologies that `object`'s checked and selected states have changed.
void notifySelected(QObject* object);

} // namespace WorkbenchAccessibility
