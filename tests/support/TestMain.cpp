#include <QGuiApplication>

#include <gtest/gtest.h>

// Every suite runs with an application object: the event loop carries coroutine resumptions and
// QImage/QPainter need a GUI application (offscreen under ctest).
int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QUILLMARK_SOURCE_DIR"))
        qputenv("QUILLMARK_SOURCE_DIR", QUILLMARK_DEFAULT_SOURCE_DIR);
    if (qEnvironmentVariableIsEmpty("QUILLMARK_CORPUS_DIR"))
        qputenv("QUILLMARK_CORPUS_DIR", QUILLMARK_DEFAULT_CORPUS_DIR);
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
