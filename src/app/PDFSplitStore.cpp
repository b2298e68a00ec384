#include "app/PDFSplitStore.h"

void PDFSplitStore::close()
{
    ++closeCount_;
    emit changed();
    // Nobody awaits the emptying; the task lives on by itself.
    documentLoader_.removeAllDocuments();
}
