#include "platform/pdf/PdfDocument.h"
#include "platform/pdf/PdfPageCopies.h"

#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <malloc.h>

#include <gtest/gtest.h>

#include <iostream>
#include <optional>

namespace {

// Every page of `path` written as stored, its objects read as the file stores them or, where the
// document is told its parse changed, through qpdf's parse: the output's bytes and how much the
// heap grew while the parse was alive. Nothing when its pages are not written as stored.
struct Written {
    QByteArray bytes;
    double grownMb = 0;
    bool readAsStored = false;
};

std::optional<Written> writeEveryPage(const QString& path, bool throughQpdf, const QString& out)
{
    auto document = PdfDocument::openFile(path);
    std::vector<PdfPageCopy> pages;
    for (int i = 0; i < document->pageCount(); ++i)
        pages.push_back({0, i});
    if (throughQpdf)
        document->markObjectsChanged();
    Written written;
    written.readAsStored = document->storedObjects() != nullptr;
    const size_t before = mallinfo2().uordblks;
    if (pages.empty() || !writePdfPageCopiesAsStored({document.get()}, pages, out))
        return std::nullopt;
    written.grownMb = (double(mallinfo2().uordblks) - double(before)) / (1 << 20);
    QFile file(out);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    written.bytes = file.readAll();
    return written;
}

// Both readings of one file, compared: an empty text when they wrote the same bytes or failed alike.
std::string compareReadings(const QString& path, const QString& folder, bool& readAsStored)
{
    std::optional<Written> stored, qpdf;
    std::string storedError, qpdfError;
    try {
        stored = writeEveryPage(path, false, folder + "/stored.pdf");
    } catch (const std::exception& e) {
        storedError = e.what();
    }
    try {
        qpdf = writeEveryPage(path, true, folder + "/qpdf.pdf");
    } catch (const std::exception& e) {
        qpdfError = e.what();
    }
    readAsStored = stored && stored->readAsStored;
    if (storedError != qpdfError)
        return "failed differently: \"" + storedError + "\" against \"" + qpdfError + "\"";
    if (stored.has_value() != qpdf.has_value())
        return "written by one reading only";
    if (stored && stored->bytes != qpdf->bytes)
        return "different bytes";
    return {};
}

} // namespace

// Pages written as stored are the same bytes whichever way their objects are read: as the file
// stores them (one object parsed at a time) or through qpdf's parse, on every file of the corpus.
TEST(PdfStoredPages, ReadingObjectsAsStoredWritesWhatQpdfsParseWrites)
{
    std::optional<TestFiles::Corpus> corpus;
    TestFiles::walkCorpus(corpus);
    if (!corpus)
        return;
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    int asStored = 0, otherwise = 0;
    for (const QString& name : corpus->files) {
        bool stored = false;
        EXPECT_EQ(compareReadings(corpus->folder + "/" + name, folder.path(), stored), "") << name.toStdString();
        ++(stored ? asStored : otherwise);
    }
    std::cout << "read as stored: " << asStored << " files, through qpdf: " << otherwise << std::endl;
    // A reader that gave up everywhere would agree trivially.
    EXPECT_GT(asStored, otherwise);
}

// On long real documents (TeX-made manuals keep nearly every object in object streams) reading
// as stored writes the same file while the parse keeps a fraction of what qpdf's reading keeps:
// writing the 2 415-page manual grows the heap by about 200 MB through qpdf, 23 MB read as stored.
TEST(PdfStoredPages, LongManualsReadAsStoredWriteTheSameFileWithAFractionOfTheMemory)
{
    const QDir docs(QStringLiteral("/work/realdocs"));
    const QStringList names = docs.entryList({QStringLiteral("*.pdf")}, QDir::Files, QDir::Name);
    if (names.isEmpty())
        GTEST_SKIP() << "no real documents on this machine";
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (const QString& name : names) {
        const std::optional<Written> stored = writeEveryPage(docs.filePath(name), false, folder.filePath("stored.pdf"));
        const std::optional<Written> qpdf = writeEveryPage(docs.filePath(name), true, folder.filePath("qpdf.pdf"));
        ASSERT_TRUE(stored && qpdf) << name.toStdString();
        EXPECT_TRUE(stored->readAsStored) << name.toStdString();
        EXPECT_TRUE(stored->bytes == qpdf->bytes) << name.toStdString();
        std::cout << name.toStdString() << ": heap grew " << stored->grownMb << " MB read as stored, " << qpdf->grownMb
                  << " MB through qpdf" << std::endl;
        // A file without object streams (valgrind's manual, made by FOP) costs the same either way.
        if (qpdf->grownMb > 20)
            EXPECT_LT(stored->grownMb, 0.35 * qpdf->grownMb) << name.toStdString();
        else
            EXPECT_LT(stored->grownMb, qpdf->grownMb + 1) << name.toStdString();
    }
}
