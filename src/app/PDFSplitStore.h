#pragma once

#include "app/PDFSplitDocumentLoader.h"

#include <QObject>

// The split tab's store. Until the split page is built it owns its document loader and answers
// the shell's close. Main thread only.
class PDFSplitStore : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    PDFSplitDocumentLoader& documentLoader() { return documentLoader_; }

    // Cancels the file panel, resets the files, then empties the loader's documents in a task of
    // its own. The store stays usable.
    void close();

    int closeCount() const { return closeCount_; }

signals:
    void changed();

private:
    PDFSplitDocumentLoader documentLoader_;
    int closeCount_ = 0;
};
