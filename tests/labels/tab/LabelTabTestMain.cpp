#include "labels/engine/TemplateLibrary.h"
#include "labels/tab/VeltraneStore.h"

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// The second process of the quit test: reads the library named by the environment, moves its
// second template to the top and quits at once. Nothing but the store's own quit handling stands
// between the queued order write and the end of the process.
int runQuitAfterMove(const QString& root)
{
    TemplateLibrary library(root);
    VeltraneStore::Environment environment;
    environment.diskCache = nullptr;
    VeltraneStore store(library, environment);
    store.reload();
    while (!store.initialLoadComplete() || store.loadingLibrary())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    if (store.records().size() < 2)
        return 3;
    if (!store.moveRecord(store.records()[1].idText(), store.records()[0].idText()))
        return 4;
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
    // No destructors, no buffered writes: what is on disk now is what the quit left.
    std::_Exit(0);
}

} // namespace

// The label tab's suites need a QApplication (widgets offscreen). Settings go to a private folder.
int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("QuillmarkTests"));
    QCoreApplication::setApplicationName(QStringLiteral("labels_tab_tests"));
    QTemporaryDir settings;
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());
    if (const QString root = qEnvironmentVariable("QUILLMARK_QUIT_AFTER_MOVE"); !root.isEmpty())
        return runQuitAfterMove(root);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
