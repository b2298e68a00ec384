#pragma once

// Shared by the programs that drive a tab in the program's own main window: failing with a line,
// waiting while events run, the window and its active page, and the clicks, typing and panel answers
// a user's input produces.

#include "app/AppDelegate.h"
#include "app/WorkbenchContent.h"
#include "app/WorkbenchWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QTest>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace WindowTour {

// The name failure lines start with, and how long waitFor waits unless told; set once in main.
inline const char* program = "bench";
inline int waitLimit = 60000;

[[noreturn]] inline void fail(const QString& what)
{
    std::fprintf(stderr, "%s: %s\n", program, what.toLocal8Bit().constData());
    std::fflush(stdout);
    std::_Exit(1);
}

// Runs events for `milliseconds`.
inline void wait(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Runs events until `done`; fails naming `what` after `limit` milliseconds (waitLimit when 0).
inline void waitFor(const std::function<bool()>& done, const QString& what, int limit = 0)
{
    QElapsedTimer timer;
    timer.start();
    const int bound = limit > 0 ? limit : waitLimit;
    while (!done()) {
        if (timer.elapsed() > bound)
            fail(QStringLiteral("timed out waiting for ") + what);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

// The program's window and its visible tab page, when that is a `Page`.
template <class Page>
struct PageTour {
    AppDelegate* delegate = nullptr;

    WorkbenchWindow* window() const { return delegate->window(); }
    QWindow* handle() const { return window()->windowHandle(); }
    Page* page() const
    {
        return delegate->content() ? qobject_cast<Page*>(delegate->content()->activePage()) : nullptr;
    }
    auto& store() const { return page()->store(); }
};

// A click at `at` in `widget` (its centre when null), sent through its top-level window.
inline void click(QWidget* widget, QPoint at = {}, Qt::KeyboardModifiers modifiers = {})
{
    QWidget* top = widget->window();
    const QPoint point = widget->mapTo(top, at.isNull() ? widget->rect().center() : at);
    QTest::mouseMove(top->windowHandle(), point);
    QTest::mouseClick(top->windowHandle(), Qt::LeftButton, modifiers, point);
    QCoreApplication::processEvents();
}

// Types `text` into the focused widget of `window`, one key per character.
inline void type(QWindow* window, const QString& text)
{
    for (const QChar c : text) {
        const Qt::Key code = c.unicode() < 128 ? Qt::Key(c.toUpper().unicode()) : Qt::Key_unknown;
        QTest::sendKeyEvent(QTest::Press, window, code, QString(c), Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, window, code, QString(c), Qt::NoModifier);
    }
    QCoreApplication::processEvents();
}

// Answers the file panel on screen: `text` typed into its name field, then Return.
inline void answerPanel(const QString& text)
{
    QFileDialog* panel = nullptr;
    waitFor([&] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QFileDialog*>(top); dialog && dialog->isVisible())
                panel = dialog;
        return panel != nullptr;
    }, QStringLiteral("the file panel"));
    wait(200);
    auto* field = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (!field)
        fail(QStringLiteral("the panel has no name field"));
    field->setFocus();
    field->selectAll();
    QTest::keyClick(panel->windowHandle(), Qt::Key_Backspace);
    type(panel->windowHandle(), text);
    wait(100);
    QTest::keyClick(panel->windowHandle(), Qt::Key_Return);
    QCoreApplication::processEvents();
}

} // namespace WindowTour
