/*
 * Replaces or forgets the current drop destination and steps the revision that queued work is
 * checked against.
 */
#include "app/FileDropRouter.h"

#include "app/FileDropLog.h"

void FileDropRouter::setRoute(FileDropRoute route, const QUuid& id, WorkbenchTab page)
{
    // Under the same id, queued work stays valid and runs with the new callbacks.
    if (!destination_ || destination_->id != id) {
        ++revision_;
        qCDebug(dragDropLogger).noquote().nospace()
            << "route registered page=" << WorkbenchTabs::rawValue(page) << " revision=" << revision_;
    }
    destination_ = Destination{id, std::move(route), page};
}

void FileDropRouter::clearDestination()
{
    destination_.reset();
    ++revision_;
}
