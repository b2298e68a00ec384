#include "merge/engine/PDFMergeVectorSource.h"

#include "platform/pdf/PdfDocument.h"
#include "support/SourceLinks.h"

#include <QDir>

#include <gtest/gtest.h>

#include <iostream>

namespace {

// Long documents made by other programs (TeX, FOP), from the folder QUILLMARK_REAL_DOCUMENTS names:
// on every page, the merge that redraws pages carries every web link a copy of the page keeps.
TEST(WebLinkSweep, RedrawnPagesKeepEveryWebLinkOfRealDocuments)
{
    const QString folder = qEnvironmentVariable("QUILLMARK_REAL_DOCUMENTS");
    if (folder.isEmpty())
        GTEST_SKIP() << "QUILLMARK_REAL_DOCUMENTS names no folder of real documents";
    const QStringList files = QDir(folder).entryList({QStringLiteral("*.pdf")}, QDir::Files, QDir::Name);
    ASSERT_FALSE(files.isEmpty()) << folder.toStdString();
    for (const QString& name : files) {
        const QString path = folder + QLatin1Char('/') + name;
        std::shared_ptr<PdfDocument> document = PdfDocument::openFile(path);
        int kept = 0, carried = 0;
        for (int page = 0; page < document->pageCount(); ++page) {
            const QSizeF size = document->pageGeometry(page).visibleSize();
            if (size.isEmpty())
                continue;
            const int expected = SourceLinks::webLinkCount(path, page);
            const int links = int(PDFMerge::webLinks(*document, page, size).size());
            EXPECT_EQ(links, expected) << name.toStdString() << " page " << page + 1;
            kept += expected;
            carried += links;
        }
        std::cout << name.toStdString() << ": " << document->pageCount() << " pages, " << kept
                  << " web links kept by a copy, " << carried << " carried by a redraw\n";
    }
}

} // namespace
