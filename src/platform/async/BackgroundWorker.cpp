#include "platform/async/BackgroundWorker.h"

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

} // namespace BackgroundWorker
