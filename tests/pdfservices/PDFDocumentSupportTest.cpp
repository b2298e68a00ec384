/*
 * Checks the shared PDF helpers from opening a file to drawing it: open turns a path into a
 * document or a readable message, visibleSize measures a page, and renderPreview scales a canvas
 * of that size into a bitmap. Destination checks, size descriptions and file revisions are tested
 * on their own. Most inputs are tiny PDFs built in memory or written to a temporary folder, with
 * qpdf run as a separate program to encrypt some. Expected messages are mostly written out in
 * full, so a change of wording shows up as a failure.
 */
#include "pdfservices/PDFDocumentSupport.h"
#include "pdfservices/PDFFileRevision.h"

#include "platform/Error.h"
#include "platform/async/Cancellation.h"
#include "platform/pdf/Canvas.h"
#include "platform/pdf/PdfDocument.h"
#include "support/PdfFixtures.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Failure = PDFDocumentSupport::Failure;
using PdfFixtures::Page;

// Only user-facing errors become text. Any other exception passes through and fails the calling
// test, so a comparison with this result also checks the error's type.
QString messageOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const UserError& e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}

// Spelled out here and not taken from Failure, so that the tests do not compare the production
// text with itself.
QString unreadableText(const QString& name) { return QStringLiteral("无法读取“%1”。请确认文件是可打开的非空 PDF。").arg(name); }

// Needs qpdf on the search path. The exit code means something only after a normal exit, so that
// is checked first.
bool runQpdf(const QStringList& arguments)
{
    QProcess qpdf;
    qpdf.start(QStringLiteral("qpdf"), arguments);
    // qpdf exits 3 for "succeeded with warnings".
    return qpdf.waitForFinished(20000) && qpdf.exitStatus() == QProcess::NormalExit
        && (qpdf.exitCode() == 0 || qpdf.exitCode() == 3);
}

TEST(PDFDocumentSupport, FailureMessagesReadAsWritten)
{
    // A name in Chinese shows that it is inserted into the messages unchanged.
    const QString name = QStringLiteral("季度报表.pdf");
    EXPECT_EQ(Failure::unreadable(name).message(), QStringLiteral("无法读取“季度报表.pdf”。请确认文件是可打开的非空 PDF。"));
    EXPECT_EQ(Failure::changed(name).message(), QStringLiteral("“季度报表.pdf”的页数已变化，请重新添加后再导出。"));
    EXPECT_EQ(Failure::invalidPageSize(name).message(), QStringLiteral("“季度报表.pdf”包含无法识别尺寸的页面。"));
    EXPECT_EQ(Failure::numberFontUnavailable(QStringLiteral("Noto Sans")).message(),
              QStringLiteral("无法读取页码字体“Noto Sans”。"));
    EXPECT_EQ(Failure::invalidDestination().message(), QStringLiteral("请选择一个新的导出文件，避免覆盖源 PDF 或模板资料。"));
    EXPECT_EQ(Failure::write().message(), QStringLiteral("无法生成 PDF 文件。"));
}

TEST(PDFDocumentSupport, VisibleSizeIsCropWithinMediaWithRotationApplied)
{
    // Each row becomes one page of a single document. The inner braces give media box, crop box,
    // rotation and content, in that order.
    struct Case {
        const char* what;
        Page page;
        std::optional<QSizeF> expected; // absent: invalidPageSize
    };
    // Width and height differ, so a rotation that fails to swap them cannot go unnoticed.
    const QRectF media(0, 0, 600, 800);
    // Rotations count modulo 360, so 450 acts as 90. In the row with the crop partly outside, the
    // crop spans 500 to 800 by 700 to 1000. Only 500 to 600 by 700 to 800 lies within the media
    // box, which leaves 100 × 100. Boxes that merely share an edge have no common area and are
    // refused.
    const std::vector<Case> cases = {
        {"plain", {media, {}, {}, {}}, QSizeF(600, 800)},
        {"rotate 90 swaps", {media, {}, 90, {}}, QSizeF(800, 600)},
        {"rotate 180 keeps", {media, {}, 180, {}}, QSizeF(600, 800)},
        {"rotate 270 swaps", {media, {}, 270, {}}, QSizeF(800, 600)},
        {"rotate -90 swaps", {media, {}, -90, {}}, QSizeF(800, 600)},
        {"rotate 450 swaps", {media, {}, 450, {}}, QSizeF(800, 600)},
        {"rotate 45 counts as 0", {media, {}, 45, {}}, QSizeF(600, 800)},
        {"offset crop box", {QRectF(-100, -100, 800, 1000), QRectF(50, 60, 300, 200), 90, {}}, QSizeF(200, 300)},
        {"crop partly outside", {media, QRectF(500, 700, 300, 300), {}, {}}, QSizeF(100, 100)},
        {"reversed corners", {QRectF(600, 800, -600, -800), {}, {}, {}}, QSizeF(600, 800)},
        {"crop wholly outside", {media, QRectF(700, 900, 100, 100), {}, {}}, std::nullopt},
        {"crop touching an edge only", {media, QRectF(600, 0, 100, 100), {}, {}}, std::nullopt},
        {"no media box", {std::nullopt, {}, {}, {}}, std::nullopt},
        {"zero-width media box", {QRectF(0, 0, 0, 800), {}, {}, {}}, std::nullopt},
    };
    // Pages are added in table order, so a case's index is also its page index.
    std::vector<Page> pages;
    for (const Case& c : cases)
        pages.push_back(c.page);
    std::shared_ptr<PdfDocument> document = PdfDocument::openBytes(PdfFixtures::minimalPdf(pages));
    // Asserted because the loop would otherwise ask for pages that do not exist or belong to
    // another case.
    ASSERT_EQ(document->pageCount(), static_cast<int>(cases.size()));
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        if (c.expected) {
            const QSizeF size = PDFDocumentSupport::visibleSize(*document, static_cast<int>(i), QStringLiteral("a.pdf"));
            EXPECT_DOUBLE_EQ(size.width(), c.expected->width()) << c.what;
            EXPECT_DOUBLE_EQ(size.height(), c.expected->height()) << c.what;
        } else {
            // The document was opened from bytes and has no file name, so the name in the message
            // can only be the argument passed here.
            EXPECT_EQ(messageOf([&] { PDFDocumentSupport::visibleSize(*document, static_cast<int>(i), QStringLiteral("报表.pdf")); }),
                      QStringLiteral("“报表.pdf”包含无法识别尺寸的页面。"))
                << c.what;
        }
    }
}

TEST(PDFDocumentSupport, OpenRefusesEverythingButAnUsablePdf)
{
    QTemporaryDir dir;
    // Two pages, so the page count checked below shows that the whole document was read.
    const QByteArray good = PdfFixtures::minimalPdf({Page{}, Page{}});
    PdfFixtures::writeFile(dir.filePath("good.pdf"), good);
    PdfFixtures::writeFile(dir.filePath("text.pdf"), "just some words, not a document\n");
    PdfFixtures::writeFile(dir.filePath("empty.pdf"), {});
    PdfFixtures::writeFile(dir.filePath("no pages.pdf"), PdfFixtures::minimalPdf({}));
    // Keeps just 20 bytes from the start of the second object's header onwards, so everything
    // after that point is lost.
    PdfFixtures::writeFile(dir.filePath("truncated.pdf"), good.left(good.indexOf("2 0 obj") + 20));
    // A folder can carry a .pdf name too, so the extension proves nothing.
    ASSERT_TRUE(QDir(dir.path()).mkdir("x.pdf"));
    // Opening a named pipe for reading normally blocks until a writer appears, so a plain open
    // would hang the test here.
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath("fifo.pdf")).constData(), 0600), 0);
    // The encrypted copies are made from good.pdf, which therefore has to be written first. This
    // one cannot be read without its user password.
    ASSERT_TRUE(runQpdf({"--encrypt", "user", "owner", "256", "--", dir.filePath("good.pdf"), dir.filePath("locked.pdf")}));
    ASSERT_TRUE(runQpdf({"--encrypt", "", "owner", "256", "--", dir.filePath("good.pdf"), dir.filePath("owner only.pdf")}));

    EXPECT_EQ(PDFDocumentSupport::open(dir.filePath("good.pdf"))->pageCount(), 2);
    // Encrypted with an empty user password: readable without asking, as other readers do.
    EXPECT_EQ(PDFDocumentSupport::open(dir.filePath("owner only.pdf"))->pageCount(), 2);

    // The last name was never created. A missing file gets the same message as a damaged one here,
    // while PDFFileRevision reports it as a SystemError.
    for (const char* name : {"text.pdf", "empty.pdf", "no pages.pdf", "truncated.pdf", "x.pdf", "fifo.pdf", "locked.pdf", "missing.pdf"}) {
        EXPECT_EQ(messageOf([&] { PDFDocumentSupport::open(dir.filePath(name)); }), unreadableText(name)) << name;
    }
}

// Files that qpdf reads but poppler, on its own, would hang on or refuse: each opens, measures and
// renders like any other.
TEST(PDFDocumentSupport, OpenAndPreviewSurviveWhatOnlyQpdfRepairs)
{
    // Page content that sets a blue fill and paints the full 100 × 50 page, so any pixel can show
    // whether it was drawn.
    const QByteArray blue = "0 0 1 rg 0 0 100 50 re f";
    // The declared length is computed from the content, 24 bytes here, because a reader uses it to
    // find the end of the stream.
    const QByteArray stream = "<< /Length " + QByteArray::number(blue.size()) + " >>\nstream\n" + blue + "\nendstream";

    // Form fields whose kids are shared two by two: 2^30 paths through 33 objects.
    std::vector<QByteArray> bomb = {"<< /Type /Catalog /Pages 2 0 R /AcroForm 4 0 R >>",
                                    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 50] /Contents 34 0 R >>",
                                    "<< /Fields [5 0 R] /NeedAppearances true >>"};
    // Objects are numbered from 1 in vector order, so the loop makes objects 5 to 32, each naming
    // the next one twice. The first has no parent entry because it is the root of the field tree.
    for (int i = 5; i < 33; ++i)
        bomb.push_back("<< /Kids [" + QByteArray::number(i + 1) + " 0 R " + QByteArray::number(i + 1) + " 0 R]"
                       + (i > 5 ? " /Parent " + QByteArray::number(i - 1) + " 0 R >>" : QByteArray(" >>")));
    // This is object 33, where the chain ends. The stream added after it becomes object 34, which
    // the page names as its contents.
    bomb.push_back("<< /Type /Annot /Subtype /Widget /FT /Tx /T (leaf) /Rect [0 0 1 1] /Parent 32 0 R >>");
    bomb.push_back(stream);

    // A page tree whose kids are direct page dictionaries.
    const std::vector<QByteArray> direct = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [<< /Type /Page /MediaBox [0 0 100 50] /Contents 3 0 R >>] /Count 1 >>", stream};

    QTemporaryDir dir;
    // Both documents describe the same blue page, so one set of checks serves for both.
    for (const auto& [name, bytes] : {std::pair{"shared kids.pdf", PdfFixtures::pdfFromObjects(bomb)},
                                      std::pair{"direct pages.pdf", PdfFixtures::pdfFromObjects(direct)}}) {
        PdfFixtures::writeFile(dir.filePath(name), bytes);
        std::shared_ptr<PdfDocument> document = PDFDocumentSupport::open(dir.filePath(name));
        const QSizeF size = PDFDocumentSupport::visibleSize(*document, 0, name);
        EXPECT_EQ(size, QSizeF(100, 50)) << name;
        const QImage preview = PDFDocumentSupport::renderPreview(size, 100, [&](Canvas& canvas) {
            canvas.drawPage(*document, 0, QRectF(QPointF(0, 0), size));
        });
        // With a maximum of 100 the scale is 1 and the bitmap measures 100 × 50, so this is its
        // centre. Blue proves that the content was drawn and the page did not merely open.
        EXPECT_EQ(preview.pixel(50, 25), qRgb(0, 0, 255)) << name;
    }
}

// Reads the pixel at canvas point (x, y) of a preview rendered at `scale` pixels per point.
QRgb pixelAt(const QImage& image, double x, double y, double scale)
{
    // Canvas y grows upwards while pixel rows grow downwards. In a bitmap 100 pixels high at scale
    // 2, point (5, 45) is column 10, row 100 - 90 = 10. A y of 0 would give the row just past the
    // last one, so callers need points inside the canvas.
    return image.pixel(static_cast<int>(x * scale), static_cast<int>(image.height() - y * scale));
}

TEST(PDFDocumentSupport, RenderPreviewMakesAWhiteBitmapOfTheCeilingSize)
{
    // The longer side is scaled to the maximum and the other side is rounded up, not to the
    // nearest: for A4, 595.276 × 200 / 841.89 is about 141.4 and gives 142. The last row guards
    // against plain rounding up, which would turn the tiny excess into 201.
    struct Case {
        QSizeF canvas;
        int maximum;
        QSize expected;
    } cases[] = {
        {{100, 50}, 200, {200, 100}},
        {{50, 100}, 200, {100, 200}},
        {{30, 20}, 100, {100, 67}},          // 66.67 rounds up
        {{595.276, 841.89}, 200, {142, 200}}, // A4: the longer side is exactly the maximum
        {{1000, 0.5}, 100, {100, 1}},          // at least one pixel
        {{0.3, 0.1}, 200, {200, 67}},          // 0.3 × (200 / 0.3) is 200.00000000000003 in doubles
    };
    for (const Case& c : cases) {
        // The draw callback must run exactly once, as a second run would paint its content twice.
        int calls = 0;
        const QImage image = PDFDocumentSupport::renderPreview(c.canvas, c.maximum, [&](Canvas&) { ++calls; });
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(image.size(), c.expected) << c.canvas.width() << "x" << c.canvas.height();
        // This format has no alpha channel, so pixels read back as opaque and can be compared with
        // qRgb values directly.
        EXPECT_EQ(image.format(), QImage::Format_RGB32);
        // One flag gathers the result, so a failure is reported once and not for each of up to
        // 40,000 pixels.
        bool allWhite = true;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                allWhite = allWhite && image.pixel(x, y) == qRgb(255, 255, 255);
        EXPECT_TRUE(allWhite);
    }
}

TEST(PDFDocumentSupport, RenderPreviewDrawsInCanvasPointsFromTheBottomLeft)
{
    // The scale is 200 / 100 = 2, so the 10-point square covers columns 0 to 19 and the bottom
    // rows 80 to 99.
    const QImage image = PDFDocumentSupport::renderPreview({100, 50}, 200, [](Canvas& canvas) {
        canvas.fillRect(QRectF(0, 0, 10, 10), RGBColor::black());
    });
    EXPECT_EQ(pixelAt(image, 5, 5, 2), qRgb(0, 0, 0));        // bottom-left corner
    EXPECT_EQ(pixelAt(image, 5, 45, 2), qRgb(255, 255, 255)); // top-left stays white
    // x = 15 becomes column 30, outside the square, which bounds its width.
    EXPECT_EQ(pixelAt(image, 15, 5, 2), qRgb(255, 255, 255));

    // A page drawn through the canvas lands on the whole bitmap.
    Page blue;
    // The page has the same size as the canvas, so it is drawn without stretching.
    blue.mediaBox = QRectF(0, 0, 100, 50);
    blue.content = "0 0 1 rg 0 0 100 50 re f";
    std::shared_ptr<PdfDocument> document = PdfDocument::openBytes(PdfFixtures::minimalPdf({blue}));
    const QImage page = PDFDocumentSupport::renderPreview({100, 50}, 200, [&](Canvas& canvas) {
        canvas.drawPage(*document, 0, QRectF(0, 0, 100, 50));
    });
    // The centre of the 200 × 100 bitmap.
    EXPECT_EQ(page.pixel(100, 50), qRgb(0, 0, 255));
}

TEST(PDFDocumentSupport, RenderPreviewPassesDrawErrorsAndCancellationThrough)
{
    // An error from the drawing callback keeps its type and is not turned into one of the Failure
    // messages.
    EXPECT_THROW(PDFDocumentSupport::renderPreview({10, 10}, 10, [](Canvas&) { throw PdfError("broken page"); }), PdfError);

    std::stop_source stop;
    stop.request_stop();
    Cancellation::Scope scope(stop.get_token());
    bool drawn = false;
    EXPECT_THROW(PDFDocumentSupport::renderPreview({10, 10}, 10, [&](Canvas&) { drawn = true; }), TaskCancelled);
    // The stop was requested beforehand, yet the callback still ran. Cancellation is therefore
    // reported after drawing, and the caller gets no image.
    EXPECT_TRUE(drawn);
}

TEST(PDFDocumentSupport, ValidateDestinationRefusesSourcesAndTheProtectedFolder)
{
    QTemporaryDir temp;
    const QString root = temp.path();
    QDir(root).mkpath("Templates/inner");
    // A sibling whose name merely begins with the protected one, to catch a comparison of path
    // prefixes that ignores the separator.
    QDir(root).mkpath("TemplatesX");
    PdfFixtures::writeFile(root + "/Templates/a.pdf", "x");
    PdfFixtures::writeFile(root + "/source.pdf", "x");
    PdfFixtures::writeFile(root + "/other.pdf", "x");
    // Three ways to reach the same place under another name: a link to the folder, a link to a
    // source and a hard link. The hard link has no target to resolve, so only the file's identity
    // reveals it.
    ASSERT_EQ(::symlink(QFile::encodeName(root + "/Templates").constData(), QFile::encodeName(root + "/shortcut").constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(root + "/source.pdf").constData(), QFile::encodeName(root + "/alias.pdf").constData()), 0);
    ASSERT_EQ(::link(QFile::encodeName(root + "/source.pdf").constData(), QFile::encodeName(root + "/hard.pdf").constData()), 0);
    const QString protectedFolder = root + "/Templates";
    // The source used in the cases comes second, so a check that stops after the first entry would
    // fail.
    const QList<QString> sources = {root + "/other.pdf", root + "/source.pdf"};

    // Some destinations lie in folders that do not exist. They must still be judged by their path:
    // one below the protected folder is refused, while "/missing/out.pdf" is accepted, so
    // validation does not require the parent to exist.
    struct Case {
        const char* destination;
        bool accepted;
    } cases[] = {
        {"/Templates", false},
        {"/Templates/", false},
        {"/Templates/a.pdf", false},
        {"/Templates/new.pdf", false},
        {"/Templates/missing/deeper/new.pdf", false},
        {"/TemplatesX/../Templates/new.pdf", false},
        {"/shortcut/new.pdf", false},   // symbolic link resolving into the folder
        {"/shortcut", false},
        {"/source.pdf", false},         // equal to a source
        {"/./source.pdf", false},
        {"/alias.pdf", false},          // symbolic link to a source
        {"/hard.pdf", false},           // hard link: same file by identity
        {"/TemplatesX/out.pdf", true},  // sibling whose name begins with the folder's name
        {"/out.pdf", true},
        {"/missing/out.pdf", true},
    };
    for (const Case& c : cases) {
        const QString destination = root + QString::fromUtf8(c.destination);
        // An accepted destination shows only as the absence of an error, which messageOf turns
        // into a comparable text.
        const QString message = messageOf([&] { PDFDocumentSupport::validateDestination(destination, protectedFolder, sources); });
        if (c.accepted)
            EXPECT_EQ(message, "<no error>") << c.destination;
        else
            EXPECT_EQ(message, Failure::invalidDestination().message()) << c.destination;
    }
    // The folder named through the link is protected the same way.
    EXPECT_ANY_THROW(PDFDocumentSupport::validateDestination(root + "/Templates/b.pdf", root + "/shortcut", {}));
    // A default-constructed destination is refused even when there are no sources to collide with.
    EXPECT_ANY_THROW(PDFDocumentSupport::validateDestination({}, protectedFolder, {}));
}

TEST(PDFDocumentSupport, MillimeterDescriptionRoundsWithTheLocale)
{
    // The locale is passed explicitly, so the result does not depend on the settings of the
    // machine running the test.
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    // A point is 1/72 inch and an inch 25.4 mm, so 595.276 × 25.4 / 72 is about 210.
    EXPECT_EQ(PDFDocumentSupport::pdfMillimeterDescription({595.276, 841.89}, chinese), QStringLiteral("210 × 297 mm"));
    // 215.9 rounds up to 216 and 279.4 down to 279, so values go to the nearest whole millimetre.
    EXPECT_EQ(PDFDocumentSupport::pdfMillimeterDescription({612, 792}, chinese), QStringLiteral("216 × 279 mm"));
    // 14400 points are 200 inches or 5080 mm, large enough to need the locale's group separator.
    EXPECT_EQ(PDFDocumentSupport::pdfMillimeterDescription({14400, 72}, chinese), QStringLiteral("5,080 × 25 mm"));
}

TEST(PDFFileRevision, ReadsSizeAndNanosecondModificationTime)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("a.pdf");
    PdfFixtures::writeFile(path, "12345");
    // The first entry is the access time, which is left alone, and the second is the modification
    // time.
    const timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);

    const PDFFileRevision revision(path);
    EXPECT_EQ(revision.bytes, 5);
    ASSERT_TRUE(revision.modified);
    // Seconds and nanoseconds are joined into one count: 1700000000 × 10^9 + 123456789. The
    // temporary folder's file system has to store full nanoseconds for this to hold.
    EXPECT_EQ(revision.modified->time_since_epoch().count(), 1700000000123456789LL);
    EXPECT_EQ(PDFFileRevision(path), revision);
    // Equal revisions must hash alike, or lookups in hashed containers would miss them.
    EXPECT_EQ(qHash(PDFFileRevision(path)), qHash(revision));

    // One nanosecond later is another revision.
    const timespec later[2] = {{0, UTIME_OMIT}, {1700000000, 123456790}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), later, 0), 0);
    EXPECT_NE(PDFFileRevision(path), revision);

    // Absent fields equal each other and differ from present ones, in equality and in hashing.
    EXPECT_EQ(PDFFileRevision(), PDFFileRevision());
    // A size of zero is a known value and must not be confused with an unknown size.
    EXPECT_NE(PDFFileRevision(0, std::nullopt), PDFFileRevision());
    EXPECT_NE(qHash(PDFFileRevision(0, std::nullopt)), qHash(PDFFileRevision(std::nullopt, std::nullopt)));
    // The standard hash has to agree with the class's own, so both kinds of container treat a
    // revision alike.
    EXPECT_EQ(std::hash<PDFFileRevision>()(revision), revision.hash());
}

TEST(PDFFileRevision, RefusesFoldersAndPassesStatErrorsThrough)
{
    QTemporaryDir dir;
    QDir(dir.path()).mkdir("folder.pdf");
    // A folder can be examined without an error, so it has to be refused explicitly, with the same
    // message as an unreadable PDF.
    EXPECT_EQ(messageOf([&] { PDFFileRevision revision(dir.filePath("folder.pdf")); }), unreadableText("folder.pdf"));
    try {
        // Here the system's error arrives unchanged, so a caller can tell a file that has gone
        // from one that is not usable.
        PDFFileRevision revision(dir.filePath("missing.pdf"));
        ADD_FAILURE() << "no error for a missing file";
    } catch (const SystemError& e) {
        EXPECT_EQ(e.code(), ENOENT);
    }
}

} // namespace
