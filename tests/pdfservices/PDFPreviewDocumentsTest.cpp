/*
 * Checks a cache that hands out shared PdfDocument objects of two kinds: files opened by path and
 * templates parsed from bytes under a revision string. The tests compare the returned pointers to
 * tell a hit from a reopening, and read the width of the first page to tell which bytes a document
 * came from. A file entry depends on the state of the file on disk, while a template entry depends
 * on its revision string alone. Both kinds stop growing at `capacity`, and `removeAll` empties
 * both.
 */
#include "pdfservices/PDFPreviewDocuments.h"

#include "pdfservices/PDFDocumentSupport.h"
#include "platform/Error.h"
#include "platform/pdf/PdfDocument.h"
#include "support/PdfFixtures.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// UTIME_OMIT leaves the access time as it is and sets just the modification time. A failed
// assertion here marks the test as failed but returns from this helper alone.
void setModified(const QString& path, time_t seconds, long nanoseconds)
{
    const timespec times[2] = {{0, UTIME_OMIT}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

// Catches UserError alone, so a SystemError passes through and fails the test that called it. The
// placeholder text makes an action that throws nothing differ from each expected message.
QString messageOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const UserError& e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}

double firstPageWidth(PdfDocument& document) { return document.pageGeometry(0).visibleSize().width(); }

TEST(PDFPreviewDocuments, KeepsADocumentOpenUntilItsFileChanges)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("a.pdf");
    PdfFixtures::writeFile(path, PdfFixtures::pageOfSize(100, 100));
    // The time is pinned so that the rewrite below can differ from it by a single nanosecond,
    // whatever the clock says.
    setModified(path, 1700000000, 1);
    PDFPreviewDocuments cache;

    const std::shared_ptr<PdfDocument> first = cache.open(path);
    EXPECT_EQ(cache.open(path), first);
    EXPECT_EQ(cache.open(dir.path() + "/./a.pdf"), first); // one key per cleaned path

    // Same size, modification time one nanosecond later: reopened.
    PdfFixtures::writeFile(path, PdfFixtures::pageOfSize(200, 100));
    setModified(path, 1700000000, 2);
    const std::shared_ptr<PdfDocument> second = cache.open(path);
    EXPECT_NE(second, first);
    EXPECT_EQ(firstPageWidth(*second), 200);
    EXPECT_EQ(cache.open(path), second);
    // The reopened document took the place of the old one under the same path, so the count stays
    // at one even though `first` is still alive here.
    EXPECT_EQ(cache.documentCount(), 1);
}

TEST(PDFPreviewDocuments, The129thFileEvictsTheLeastRecentlyUsed)
{
    QTemporaryDir dir;
    const QByteArray bytes = PdfFixtures::pageOfSize(100, 100);
    std::vector<std::shared_ptr<PdfDocument>> held; // held, so no address is reused
    PDFPreviewDocuments cache;
    auto path = [&](int i) { return dir.filePath(QStringLiteral("f%1.pdf").arg(i)); };
    // Runs up to and including `capacity`, which makes one file more than the cache can hold.
    for (int i = 0; i <= PDFPreviewDocuments::capacity; ++i)
        PdfFixtures::writeFile(path(i), bytes);
    for (int i = 0; i < PDFPreviewDocuments::capacity; ++i)
        held.push_back(cache.open(path(i)));
    EXPECT_EQ(cache.open(path(0)), held[0]); // f0 becomes the most recent; f1 is now the oldest
    // The literal 128 is the index of that extra file, so it has to follow `capacity` if the bound
    // changes.
    held.push_back(cache.open(path(128)));
    EXPECT_EQ(cache.documentCount(), PDFPreviewDocuments::capacity);

    // The order of these checks matters. f0 and f2 are hits and evict nothing, but reopening f1
    // adds an entry to a full cache and so pushes out another one.
    EXPECT_EQ(cache.open(path(0)), held[0]);
    EXPECT_EQ(cache.open(path(2)), held[2]);
    EXPECT_NE(cache.open(path(1)), held[1]); // evicted, so opened again
}

TEST(PDFPreviewDocuments, AFileChangedWhileOpeningIsRefusedAndNotCached)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("报表.pdf");
    PdfFixtures::writeFile(path, PdfFixtures::pageOfSize(100, 100));
    int opens = 0;
    bool rewrite = true;
    // The cache accepts its own opener. This one counts its calls and can alter the file after the
    // document was read but before the cache receives it, which is the gap the test is about.
    PDFPreviewDocuments cache([&](const QString& p) {
        ++opens;
        std::shared_ptr<PdfDocument> document = PDFDocumentSupport::open(p);
        // Appending bytes changes the file's size, so the change shows even if the modification
        // time were too coarse to differ.
        if (rewrite)
            PdfFixtures::writeFile(p, PdfFixtures::pageOfSize(100, 100) + "% appended\n");
        return document;
    });
    EXPECT_EQ(messageOf([&] { cache.open(path); }), QStringLiteral("“报表.pdf”的页数已变化，请重新添加后再导出。"));
    EXPECT_EQ(cache.documentCount(), 0);
    rewrite = false;
    const std::shared_ptr<PdfDocument> document = cache.open(path);
    EXPECT_EQ(cache.open(path), document);
    // One open was refused and one succeeded; the last call was answered from the cache. A refused
    // document kept by mistake would have left the count at 1.
    EXPECT_EQ(opens, 2);
}

TEST(PDFPreviewDocuments, OpenErrorsPassThrough)
{
    QTemporaryDir dir;
    PdfFixtures::writeFile(dir.filePath("notes.pdf"), "plain text");
    PDFPreviewDocuments cache;
    EXPECT_EQ(messageOf([&] { cache.open(dir.filePath("notes.pdf")); }),
              QStringLiteral("无法读取“notes.pdf”。请确认文件是可打开的非空 PDF。"));
    // A file that is present but is no PDF gives a UserError with text for the user, while a
    // missing one gives a SystemError. The opener's own error type therefore reaches the caller.
    EXPECT_THROW(cache.open(dir.filePath("missing.pdf")), SystemError);
}

TEST(PDFPreviewDocuments, TemplatesAreParsedOncePerRevisionString)
{
    PDFPreviewDocuments cache;
    const std::shared_ptr<PdfDocument> first = cache.templatePage(PdfFixtures::pageOfSize(100, 100), "r1");
    // The bytes differ from those of the first call, but the known revision wins and they are
    // ignored: the width stays 100, not 300. Callers must change the revision whenever the
    // template changes.
    const std::shared_ptr<PdfDocument> again = cache.templatePage(PdfFixtures::pageOfSize(300, 300), "r1");
    EXPECT_EQ(again, first);
    EXPECT_EQ(firstPageWidth(*again), 100);
    EXPECT_EQ(firstPageWidth(*cache.templatePage(PdfFixtures::pageOfSize(300, 300), "r2")), 300);

    const QString invalid = PDFTemplateUnreadable().message();
    EXPECT_EQ(invalid, QStringLiteral("无法读取模板 PDF。"));
    // Plain text, empty bytes and a PDF built with no page given all end in the same message. Each
    // has its own revision so that no earlier entry can answer for it.
    EXPECT_EQ(messageOf([&] { cache.templatePage("not a pdf", "r3"); }), invalid);
    EXPECT_EQ(messageOf([&] { cache.templatePage({}, "r4"); }), invalid);
    EXPECT_EQ(messageOf([&] { cache.templatePage(PdfFixtures::minimalPdf({}), "r5"); }), invalid);
}

TEST(PDFPreviewDocuments, TheOldestTemplateIsEvictedBeyondTheBound)
{
    PDFPreviewDocuments cache;
    const QByteArray small = PdfFixtures::pageOfSize(100, 100);
    for (int i = 0; i <= PDFPreviewDocuments::capacity; ++i)
        cache.templatePage(small, QString::number(i));
    EXPECT_EQ(cache.templateCount(), PDFPreviewDocuments::capacity);
    // Asked before "0" because parsing "0" again evicts the oldest entry, which would be "1" at
    // that point. Width 100 proves the hit, as the 300-point bytes passed along were not used.
    EXPECT_EQ(firstPageWidth(*cache.templatePage(PdfFixtures::pageOfSize(300, 300), "1")), 100);
    EXPECT_EQ(firstPageWidth(*cache.templatePage(PdfFixtures::pageOfSize(300, 300), "0")), 300); // parsed anew
}

TEST(PDFPreviewDocuments, RemoveAllForgetsDocumentsAndTemplates)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("a.pdf");
    PdfFixtures::writeFile(path, PdfFixtures::pageOfSize(100, 100));
    PDFPreviewDocuments cache;
    const std::shared_ptr<PdfDocument> document = cache.open(path);
    cache.templatePage(PdfFixtures::pageOfSize(100, 100), "r1");
    cache.removeAll();
    EXPECT_EQ(cache.documentCount(), 0);
    EXPECT_EQ(cache.templateCount(), 0);
    // `document` is still held, so its address cannot be given to the new one and the pointers are
    // sure to differ after a real reopening.
    EXPECT_NE(cache.open(path), document);
    EXPECT_EQ(firstPageWidth(*cache.templatePage(PdfFixtures::pageOfSize(300, 300), "r1")), 300);
}

} // namespace
