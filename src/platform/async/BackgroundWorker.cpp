#include "platform/async/BackgroundWorker.h"

#include "platform/async/ThreadBudget.h"

#include <QDeadlineTimer>
#include <QThread>

#include <algorithm>

namespace BackgroundWorker {

// The threads operations run on, apart from ThreadBudget's workers: an operation holds its thread
// from start to end and may wait (for a serial queue, a file, another process), and the loops it
// splits run on those workers and on its own thread. One operation per processor, at least four, so
// that a few waiting ones never hold up a user's next action.
QThreadPool& pool(TaskPriority priority)
{
    static QThreadPool* user = [] {
        auto* p = new QThreadPool();
        p->setMaxThreadCount(std::max(4, ThreadBudget::processors()));
        return p;
    }();
    static QThreadPool* utility = [] {
        auto* p = new QThreadPool();
        p->setMaxThreadCount(std::max(2, ThreadBudget::processors() / 2));
        p->setThreadPriority(QThread::LowPriority);
        return p;
    }();
    return priority == TaskPriority::utility ? *utility : *user;
}

void finishForExit(int milliseconds)
{
    Cancellation::cancelEverything();
    const QDeadlineTimer deadline(milliseconds);
    pool(TaskPriority::userInitiated).waitForDone(int(std::max<qint64>(0, deadline.remainingTime())));
    pool(TaskPriority::utility).waitForDone(int(std::max<qint64>(0, deadline.remainingTime())));
}

} // namespace BackgroundWorker
