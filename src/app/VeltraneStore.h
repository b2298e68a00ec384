#pragma once

#include <QObject>

// The label tab's store. Until the label page is built it holds no templates: it offers the two
// calls the shell makes and counts them. Main thread only.
class VeltraneStore : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Empties the cache of prepared template artwork; only costs a later re-render.
    void emptyReadyArtwork() { ++readyArtworkClears_; }

    // Winds the closed window's work down: cancels the store's tasks and panels, empties the
    // per-window data and the artwork cache. The store stays usable.
    void close()
    {
        ++closeCount_;
        emptyReadyArtwork();
        emit changed();
    }

    int closeCount() const { return closeCount_; }
    int readyArtworkClears() const { return readyArtworkClears_; }

signals:
    void changed();

private:
    int closeCount_ = 0;
    int readyArtworkClears_ = 0;
};
