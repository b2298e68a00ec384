/*
 * Builds one column per tab, a button over an indicator bar, and restyles them when the current
 * tab or the palette changes. The constructor selects nothing, so the owner has to call refresh()
 * once to show a current tab. A click is only reported through tabClicked; the fonts, colours and
 * indicators wait for the next refresh().
 */
#include "app/WorkbenchTabStrip.h"

#include "ui/WorkbenchAccessibility.h"
#include "ui/WorkbenchTheme.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

WorkbenchTabStrip::WorkbenchTabStrip(QWidget* parent) : QWidget(parent)
{
    // One tool of four is shown: a screen reader hears page tabs, the current one selected.
    WorkbenchAccessibility::markChoiceGroup(this, QStringLiteral("主标签"), WorkbenchAccessibility::Choice::tab);
    auto* stack = new QHBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(4);
    for (const WorkbenchTab tab : WorkbenchTabs::all) {
        // The separator goes in just before the merge tab, so its place follows the order of
        // WorkbenchTabs::all.
        if (tab == WorkbenchTab::merge) {
            auto* separator = new QFrame(this);
            separator->setFrameShape(QFrame::VLine);
            separator->setFixedSize(1, 16);
            separator->setStyleSheet(QStringLiteral("background: palette(mid); border: none;"));
            stack->addWidget(separator, 0, Qt::AlignVCenter);
            stack->addSpacing(8);
        }
        auto* container = new QWidget(this);
        auto* column = new QVBoxLayout(container);
        column->setContentsMargins(9, 0, 9, 0);
        column->setSpacing(1);
        auto* button = new QPushButton(WorkbenchTabs::title(tab), container);
        button->setFlat(true);
        button->setCheckable(true);
        button->setFixedHeight(24);
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        // The buttons take focus by the Tab key only; a click leaves the focus where it was.
        button->setFocusPolicy(Qt::TabFocus);
        button->setProperty("tag", WorkbenchTabs::position(tab));
        button->setAccessibleName(WorkbenchTabs::title(tab));
        WorkbenchAccessibility::markChoice(button, WorkbenchAccessibility::Choice::tab);
        button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0 4px; background: transparent; }"));
        auto* indicator = new QFrame(container);
        indicator->setObjectName(QStringLiteral("active-tab"));
        indicator->setFixedSize(22, 3);
        column->addWidget(button, 0, Qt::AlignHCenter);
        column->addWidget(indicator, 0, Qt::AlignHCenter);
        stack->addWidget(container, 0, Qt::AlignVCenter);
        const int tag = WorkbenchTabs::position(tab);
        // The tag is captured by value because the lambda outlives this loop pass.
        connect(button, &QPushButton::clicked, this, [this, tag] { emit tabClicked(tag); });
        // The map only refers to the button; its container, a child of the strip, owns it.
        buttons_[tab] = button;
    }
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void WorkbenchTabStrip::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Before the first refresh() there is no current tab, so a palette change has nothing to
    // repaint.
    if (event->type() == QEvent::PaletteChange && current_)
        refresh(*current_);
}

void WorkbenchTabStrip::refresh(WorkbenchTab current)
{
    current_ = current;
    for (const auto& [tab, button] : buttons_) {
        const bool isCurrent = tab == current;
        QFont font = button->font();
        font.setPointSizeF(13);
        font.setWeight(isCurrent ? QFont::DemiBold : QFont::Normal);
        button->setFont(font);
        const QColor text = isCurrent ? WorkbenchTheme::ink(palette()) : WorkbenchTheme::secondary(palette());
        // This replaces the whole style sheet, so the constructor's borderless rules are repeated
        // here. HexArgb keeps the colour's alpha, which the plain name would drop.
        button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0 4px; background: transparent; color: %1; }")
                                  .arg(text.name(QColor::HexArgb)));
        // Assistive technology is notified only when the flag really changes, so a repaint for a
        // new palette announces nothing.
        if (button->isChecked() != isCurrent) {
            button->setChecked(isCurrent); // the accessible "selected" state
            WorkbenchAccessibility::notifySelected(button);
        }
        // Every indicator has the same object name; searching from the button's own container
        // finds the one of this tab.
        auto* indicator = button->parentWidget()->findChild<QFrame*>(QStringLiteral("active-tab"));
        if (indicator) {
            // Other tabs get a transparent bar rather than a hidden one, so the column keeps its
            // height and the titles don't shift.
            const QColor fill = isCurrent ? WorkbenchTheme::accent(palette()) : QColor(Qt::transparent);
            indicator->setStyleSheet(QStringLiteral("QFrame#active-tab { background: %1; border-radius: 1.5px; }")
                                         .arg(fill.name(QColor::HexArgb)));
        }
    }
}
