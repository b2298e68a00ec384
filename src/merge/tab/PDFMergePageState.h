#pragma once

#include "labels/engine/LabelCSVSession.h"
#include "platform/async/MainThreadTask.h"
#include "merge/engine/PDFMergeList.h"
#include "ui/WorkbenchFileActivity.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

// The merge tab's store: what the tab is doing (choosing a file, importing, exporting), the running
// import and export tasks, the export's token and progress and the message of the tab's alert (as
// every file page holds them, WorkbenchFileActivity), the preview's thumbnail size and the source
// list.
//
// The shell makes it the first time the merge tab is shown and keeps it until the process ends;
// closing the window resets it. A write equal to the stored value notifies nobody (flags, token
// and text by value, tasks by identity, the list by object identity); exportProgress notifies on
// every write. Each property has its own signal, and every notification is followed by changed().
// Main thread only.
class PDFMergePageState : public WorkbenchFileActivity {
    Q_OBJECT
public:
    explicit PDFMergePageState(QObject* parent = nullptr);
    ~PDFMergePageState() override;

    bool enlargedThumbnails() const { return enlargedThumbnails_; }
    // The current list; replaced only by resetForWindowClose(), so holders re-read it after listChanged.
    PDFMergeList& list() const { return *list_; }

    void setEnlargedThumbnails(bool value);

    // The window's CSV links were written: at the first source whose codes were replaced or
    // removed, the running export is cancelled (it ends silently) and the saved name forgotten.
    // Sources stay in the list; nothing happens when no source's codes are gone.
    void syncLabelSession(const LabelCSVSession& session);

    // The window closed: error cleared, both tasks cancelled and dropped, the flags, token and
    // progress cleared, a new empty list installed and small thumbnails, in that order. The late
    // tasks see the window's new CSV generation and leave the store alone.
    void resetForWindowClose();

signals:
    void enlargedThumbnailsChanged();
    void listChanged();
    // changed() also follows any change of the current list.

private:
    template <typename T>
    void assign(T& field, T value, void (PDFMergePageState::*signal)());
    void installList(std::unique_ptr<PDFMergeList> list);

    bool enlargedThumbnails_ = false;
    std::unique_ptr<PDFMergeList> list_;
};
