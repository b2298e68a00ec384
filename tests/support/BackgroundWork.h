#pragma once

#include "platform/async/BackgroundWorker.h"

#include <QCoreApplication>

namespace TestSupport {

// The background pools outlive a test: an operation still running there may use what the test
// made for it (a cache, a library, a folder) after the test has destroyed it, or meet poppler's
// globals being torn down at exit. A test that started such work waits for it here.
inline void finishBackgroundWork()
{
    QCoreApplication::processEvents();
    BackgroundWorker::pool(TaskPriority::userInitiated).waitForDone(10000);
    BackgroundWorker::pool(TaskPriority::utility).waitForDone(10000);
    QCoreApplication::processEvents();
}

} // namespace TestSupport
