#include "labels/engine/TemplateLibrary.h"
#include "labels/tab/VeltraneStore.h"

#include "support/WidgetTestApplication.h"

#include <QCoreApplication>
#include <QTimer>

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

// The label tab's suites run as a QApplication (widgets offscreen); the quit test's second process
// takes the same start, then runs in place of the suites.
int main(int argc, char** argv)
{
    return runWidgetTests(argc, argv, QStringLiteral("labels_tab_tests"), []() -> std::optional<int> {
        if (const QString root = qEnvironmentVariable("QUILLMARK_QUIT_AFTER_MOVE"); !root.isEmpty())
            return runQuitAfterMove(root);
        return std::nullopt;
    });
}
