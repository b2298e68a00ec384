#pragma once

#include "app/FileDropFeedback.h"
#include "pdfservices/WorkbenchTab.h"
#include "pdfservices/PickedFile.h"

#include <QList>
#include <QObject>
#include <QUuid>

#include <functional>
#include <optional>

// How the visible page takes part in drops. All three are called on the main thread only, and
// `update` and `receive` never from inside a drag event handler (the window posts them).
struct FileDropRoute {
    // Whether the page can take files now; asked on every drag event, so it must answer from flags
    // the page already holds.
    std::function<bool()> canAccept;
    // Feedback for the drag over the window; each change arrives once.
    std::function<void(FileDropFeedback)> update;
    // The dropped files, one result per file.
    std::function<void(const QList<FileDrop::Result>&)> receive;
};

// The main window's single drop destination. The page surface registers its route here; the drop
// window reads it on every drag event and clears it (raising the revision) when the tab changes or
// the window closes, so that work queued for an earlier route can tell it is stale.
// One per main window, owned by its drop window. Main thread only.
class FileDropRouter : public QObject {
    Q_OBJECT
public:
    struct Destination {
        QUuid id;         // the drop generation under which the page published
        FileDropRoute route;
        WorkbenchTab page;
    };

    explicit FileDropRouter(QObject* parent = nullptr) : QObject(parent) {}

    const std::optional<Destination>& destination() const { return destination_; }
    // Grows whenever the route is cleared or replaced by one with another id; starts at 0.
    quint64 revision() const { return revision_; }

    // Makes `route` the destination. A new id raises the revision and logs the registration; the
    // same id only replaces the callbacks.
    void setRoute(FileDropRoute route, const QUuid& id, WorkbenchTab page);

    // Forgets the destination and raises the revision (the drop window's route invalidation).
    void clearDestination();

private:
    std::optional<Destination> destination_;
    quint64 revision_ = 0;
};
