#include "platform/async/BackgroundWorker.h"
#include "support/WidgetTestApplication.h"

int main(int argc, char** argv)
{
    const int code = runWidgetTests(argc, argv, QStringLiteral("split_preview_tests"));
    // Work a test left on the background pools ends before the libraries' globals are torn down.
    BackgroundWorker::pool(TaskPriority::userInitiated).waitForDone(10000);
    BackgroundWorker::pool(TaskPriority::utility).waitForDone(10000);
    return code;
}
