#include "platform/async/BackgroundWorker.h"

#include <QDeadlineTimer>
#include <QThread>

#include <algorithm>

namespace BackgroundWorker {

QThreadPool& pool(TaskPriority priority)
{
    static QThreadPool* user = [] {
        auto* p = new QThreadPool();
        p->setMaxThreadCount(std::max(4, QThread::idealThreadCount()));
        return p;
    }();
    static QThreadPool* utility = [] {
        auto* p = new QThreadPool();
        p->setMaxThreadCount(std::max(2, QThread::idealThreadCount() / 2));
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
