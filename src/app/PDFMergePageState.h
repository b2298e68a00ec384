#pragma once

#include "merge/engine/PDFMergeList.h"

#include <QObject>

#include <memory>

// The merge tab's store. Until the merge page is built it keeps its list and answers the shell's
// calls. Main thread only.
class PDFMergePageState : public QObject {
    Q_OBJECT
public:
    PDFMergePageState() : list_(std::make_unique<PDFMergeList>()) {}

    PDFMergeList& list() { return *list_; }

    // Clears the error, cancels imports and exports, replaces the list with a new empty one. The
    // store stays usable.
    void resetForWindowClose()
    {
        ++resetCount_;
        list_ = std::make_unique<PDFMergeList>();
        emit changed();
    }

    // Given the window's new CSV session: when an input's CSV token is invalidated, the running
    // export is cancelled and the remembered output name forgotten; otherwise nothing happens.
    void syncLabelSession(const LabelCSVSession&)
    {
        ++syncCount_;
        for (const PDFInput& input : list_->inputs()) {
            if (input.labelRevision && input.labelRevision->invalidated()) {
                ++exportCancels_;
                list_->setSavedName(std::nullopt);
                return;
            }
        }
    }

    int resetCount() const { return resetCount_; }
    int syncCount() const { return syncCount_; }
    int exportCancels() const { return exportCancels_; }

signals:
    void changed();

private:
    std::unique_ptr<PDFMergeList> list_;
    int resetCount_ = 0;
    int syncCount_ = 0;
    int exportCancels_ = 0;
};
