#pragma once

// Pointer input as a user's mouse gives it: every event enters through the top-level window's QWindow
// and Qt's own dispatch finds the widget under the pointer, grabs it on press and hands it the moves and
// the release. Events sent straight to a child skip the application-wide filters, the mouse grab and
// the window's hit test, which is how a list that ignored real clicks once passed every test.
// Suites that use this link Qt6::Test.

#include <QApplication>
#include <QPoint>
#include <QTest>
#include <QWidget>
#include <QWindow>

namespace WindowPointer {

// The shown top-level window of WIDGET, made native and exposed so that window-system events reach it.
inline QWindow* windowOf(QWidget* widget)
{
    QWidget* top = widget->window();
    if (!top->isVisible()) {
        top->show();
    }
    top->winId();
    QWindow* window = top->windowHandle();
    if (window && !window->isExposed()) {
        (void)QTest::qWaitForWindowExposed(window, 2000);
    }
    return window;
}

// POINT in WIDGET's coordinates as a position in its window; the widget's centre when POINT is null.
inline QPoint inWindow(QWidget* widget, QPoint point = {})
{
    const QPoint local = point.isNull() ? widget->rect().center() : point;
    return widget->mapTo(widget->window(), local);
}

inline void move(QWidget* widget, QPoint point = {})
{
    QTest::mouseMove(windowOf(widget), inWindow(widget, point));
    QApplication::processEvents();
}

inline void press(QWidget* widget, QPoint point = {}, Qt::KeyboardModifiers modifiers = {},
                  Qt::MouseButton button = Qt::LeftButton)
{
    QTest::mousePress(windowOf(widget), button, modifiers, inWindow(widget, point));
    QApplication::processEvents();
}

inline void release(QWidget* widget, QPoint point = {}, Qt::KeyboardModifiers modifiers = {},
                    Qt::MouseButton button = Qt::LeftButton)
{
    QTest::mouseRelease(windowOf(widget), button, modifiers, inWindow(widget, point));
    QApplication::processEvents();
}

inline void click(QWidget* widget, QPoint point = {}, Qt::KeyboardModifiers modifiers = {},
                  Qt::MouseButton button = Qt::LeftButton)
{
    QTest::mouseClick(windowOf(widget), button, modifiers, inWindow(widget, point));
    QApplication::processEvents();
}

inline void doubleClick(QWidget* widget, QPoint point = {})
{
    QTest::mouseDClick(windowOf(widget), Qt::LeftButton, {}, inWindow(widget, point));
    QApplication::processEvents();
}

// Press on FROM at START, move in STEPS even steps to END (in FROM's coordinates, which may lie outside
// it), and release there unless LEAVEPRESSED, so a test can send a key before the release.
inline void drag(QWidget* from, QPoint start, QPoint end, int steps = 8, bool leavePressed = false)
{
    press(from, start);
    for (int i = 1; i <= steps; ++i) {
        move(from, start + (end - start) * i / steps);
    }
    if (!leavePressed) {
        release(from, end);
    }
}

} // namespace WindowPointer
