#include <QGuiApplication>

#include <gtest/gtest.h>

// Every suite runs with an application object: the event loop carries coroutine resumptions and
// QImage/QPainter need a GUI application (offscreen under ctest).
int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
