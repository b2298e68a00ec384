#pragma once

#include <QUuid>

#include <atomic>

class LabelCSVSession;

// The token of one template–CSV association (LabelCSVSession::Revision), shared by reference with
// every label batch copied out of it, so that an input made from the association can tell when it
// is out of date. Compared by identity. `invalidated` turns true once, when the session replaces or
// removes the association carrying it, and never back. Written on the main thread; readable from
// any thread.
class PDFBatchRevision {
public:
    PDFBatchRevision() : id_(QUuid::createUuid()) {}
    PDFBatchRevision(const PDFBatchRevision&) = delete;
    PDFBatchRevision& operator=(const PDFBatchRevision&) = delete;

    const QUuid& id() const { return id_; }
    bool invalidated() const { return invalidated_.load(std::memory_order_acquire); }

private:
    // Only the session that made the association retires it.
    friend class LabelCSVSession;
    void invalidate() { invalidated_.store(true, std::memory_order_release); }

    const QUuid id_;
    std::atomic<bool> invalidated_ = false;
};
