/*
 * Draws pages with PdfWriter, writes them to a temporary folder and judges most results from
 * outside: qpdf checks the structure and unpacks objects for counting, pdfinfo reports page sizes,
 * and pdftoppm renders pages whose pixels are then sampled. A page goes through beginPage, drawing
 * on the canvas it returns, and endPage, before the writer is asked for its output. Placed pages
 * come from PdfDocument sources, and the tests vary how these are shared, encrypted, annotated or
 * released before the write. Page coordinates start at the bottom left and image rows at the top,
 * so sampled rows are flipped.
 */
#include "CanvasScene.h"

#include "platform/pdf/PdfSourcePreparation.h"
#include "platform/pdf/PdfWriter.h"
#include "support/PdfFixtures.h"
#include "support/ProtectedPdfFixtures.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

// The page range makes pdfinfo print one size line for each page instead of a single one for the
// document. The exit code is not passed on, so a failed run shows up as missing lines.
QString pdfinfoPages(const QString& path, int pages)
{
    return scene::runTool("pdfinfo", {"-f", "1", "-l", QString::number(pages), path}).output;
}

bool hasPageSize(const QString& info, int page, const QString& size)
{
    // The size is escaped because the point in "500 x 250.5" would otherwise match any character,
    // and the closing "pts" keeps "500 x 250" from matching a page of 250.5. The blanks are
    // matched loosely since pdfinfo pads its columns.
    return info.contains(QRegularExpression(QString("Page\\s+%1 size:\\s+%2 pts").arg(page).arg(QRegularExpression::escape(size))));
}

// The file with object streams unpacked, so that objects can be counted in its text.
QString expandedText(const QString& path)
{
    // The normalised output also puts one blank between a key and its value, which the searches
    // for text such as "/Subtype /Form" depend on.
    return scene::runTool("qpdf", {"--qdf", "--object-streams=disable", path, "-"}).output;
}

TEST(PdfWriter, SceneIsReadByIndependentCheckersWithEverythingInPlace)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    auto plain = PdfDocument::openBytes(scene::sourcePdf());
    const QByteArray rotatedBytes = scene::rotatedSourcePdf(folder.path());
    ASSERT_FALSE(rotatedBytes.isEmpty());
    auto rotated = PdfDocument::openBytes(rotatedBytes);
    // Without a source that is really rotated, the scene would not exercise the turning of a
    // placed page.
    ASSERT_EQ(rotated->pageGeometry(0).rotation, 90);

    PdfWriter writer;
    for (int page = 0; page < 2; ++page) {
        Canvas& canvas = writer.beginPage(scene::kPageSizes[page]);
        scene::drawPage(canvas, page, *plain, *rotated);
        writer.endPage();
    }
    const QString path = folder.filePath("scene.pdf");
    writer.write(path);

    const scene::ToolResult check = scene::runTool("qpdf", {"--check", path});
    EXPECT_EQ(check.exitCode, 0) << check.output.toStdString();
    const QString info = pdfinfoPages(path, 2);
    EXPECT_TRUE(hasPageSize(info, 1, "300 x 400")) << info.toStdString();
    EXPECT_TRUE(hasPageSize(info, 2, "500 x 250")) << info.toStdString();

    // At 72 dpi one pixel is one point, so page sizes and positions can be used as pixel values
    // directly.
    ASSERT_EQ(scene::runTool("pdftoppm", {"-r", "72", "-png", path, folder.filePath("scene")}).exitCode, 0);
    for (int page = 0; page < 2; ++page) {
        const QImage image(folder.filePath(QString("scene-%1.png").arg(page + 1)));
        ASSERT_FALSE(image.isNull());
        const double height = scene::kPageSizes[page].height();
        ASSERT_EQ(image.height(), int(height));
        // The transform takes page points to image pixels by turning y over: on the page 400 high,
        // a point 10 above the bottom lands at row 390.
        scene::expectSamples(page, image, QTransform(1, 0, 0, -1, 0, height), "pdftoppm");
    }
}

TEST(PdfWriter, SharesOneFormPerSourcePageAndOneStatePerAlpha)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    auto plain = PdfDocument::openBytes(scene::sourcePdf());
    // Opened from the same bytes on purpose: sharing goes by document, not by equal content, so
    // this one needs a form of its own.
    auto other = PdfDocument::openBytes(scene::sourcePdf());

    PdfWriter writer;
    for (int i = 0; i < 50; ++i) {
        Canvas& canvas = writer.beginPage(QSizeF(200, 100));
        canvas.drawPage(*plain, 0, QRectF(0, 0, 200, 100));
        // Pages 0, 10, 20, 30 and 40 place the second document, so its form is reused as well.
        if (i % 10 == 0)
            canvas.drawPage(*other, 0, QRectF(0, 0, 100, 50)); // same bytes, another document
        // Three fills with two distinct alphas: 0.5 comes back after 0.25, so remembering only the
        // last state used would not be enough.
        canvas.fillRect(QRectF(10, 10, 10, 10), {0, 0, 0, 0.5});
        canvas.fillRect(QRectF(30, 10, 10, 10), {0, 0, 0, 0.25});
        canvas.fillRect(QRectF(50, 10, 10, 10), {0, 0, 0, 0.5});
        writer.endPage();
    }
    const QString path = folder.filePath("shared.pdf");
    writer.write(path);

    EXPECT_EQ(scene::runTool("qpdf", {"--show-npages", path}).output.trimmed(), "50");
    const QString text = expandedText(path);
    // One form for each of the two documents, although 55 placements were made.
    EXPECT_EQ(text.count("/Subtype /Form"), 2);
    // One state for 0.5 and one for 0.25, shared by all 150 fills.
    EXPECT_EQ(text.count("/Type /ExtGState"), 2);
}

TEST(PdfWriter, TextDrawsLikeItsOutlinesWithEachGlyphStoredOnce)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The test needs this font installed at this path and stops here where it is not.
    QFile fontFile("/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf");
    ASSERT_TRUE(fontFile.open(QIODevice::ReadOnly));
    const std::optional<FontData> font = FontData::fromBytes(fontFile.readAll());
    ASSERT_TRUE(font);

    // Page 1 places the glyphs by reference, page 2 fills the same outlines as one path; pages 3
    // to 20 repeat the digits in other numbers.
    PdfWriter writer;
    for (int page = 1; page <= 20; ++page) {
        // The number is the page times 101, so page 3 shows 303 and page 20 shows 2020. Pages 3 to
        // 9 bring in 0 and 3 to 9, page 10 adds the 1 with 1010 and page 12 the 2 with 1212.
        const ShapedLine line(*font, page <= 2 ? QStringLiteral("10101") : QString::number(page * 101), 40);
        Canvas& canvas = writer.beginPage(QSizeF(200, 60));
        // The fractions put the text off the pixel grid: at 144 dpi, 12.25 points are 24.5 pixels.
        // A glyph placed at a rounded position would then differ from the outline.
        canvas.concat(QTransform::fromTranslate(12.25, 14.5));
        if (page == 2)
            canvas.fillPath(line.path(), RGBColor::black());
        else
            canvas.fillText(line, RGBColor{0, 0, 0.5, 1});
        writer.endPage();
    }
    const QString path = folder.filePath("text.pdf");
    writer.write(path);
    EXPECT_EQ(scene::runTool("qpdf", {"--check", path}).exitCode, 0);
    // One form per digit shape: 0 to 9 all occur in 303 … 2020.
    EXPECT_EQ(expandedText(path).count("/Subtype /Form"), 10);

    ASSERT_EQ(scene::runTool("pdftoppm", {"-r", "144", "-gray", "-f", "1", "-l", "2", "-png", path,
                                          folder.filePath("text")}).exitCode, 0);
    // The page number has two digits because pdftoppm pads it to the width of the document's page
    // count, 20, even when only two pages are rendered.
    const QImage byReference(folder.filePath("text-01.png"));
    const QImage asPath(folder.filePath("text-02.png"));
    ASSERT_FALSE(byReference.isNull());
    ASSERT_EQ(byReference.size(), asPath.size());
    int inked = 0, different = 0;
    for (int y = 0; y < asPath.height(); ++y)
        for (int x = 0; x < asPath.width(); ++x) {
            // Navy and black are both dark in grey; the shapes must coincide.
            const bool a = qGray(byReference.pixel(x, y)) < 128, b = qGray(asPath.pixel(x, y)) < 128;
            inked += b ? 1 : 0;
            different += a != b ? 1 : 0;
        }
    // Two blank pages would agree perfectly, so enough ink is asked for before the difference
    // means anything.
    EXPECT_GT(inked, 2000);
    // Less than one pixel in a hundred inked ones may differ, which leaves room for edge pixels
    // that round differently.
    EXPECT_LT(different, inked / 100);
}

// A Flate stream object as stored: zlib data (qCompress without its length prefix).
QByteArray flateStream(const QByteArray& dictionary, const QByteArray& data)
{
    // The four bytes cut off hold the uncompressed size, which is Qt's own addition and would make
    // the data unreadable to a PDF reader.
    const QByteArray deflated = qCompress(data).mid(4);
    // /Length counts the deflated bytes only; the line end before endstream is not part of them.
    return "<< " + dictionary + " /Filter /FlateDecode /Length " + QByteArray::number(deflated.size()) + " >>\nstream\n"
           + deflated + "\nendstream";
}

// Pages placed as forms keep their own drawing when their content streams are shared: two pages
// with one stream, and a stream that is a page's contents and another page's form XObject (with
// a /Matrix that doubles it).
TEST(PdfWriter, SharedContentStreamsStayIntactAsForms)
{
    // The references count the strings from 1. Objects 3 to 6 are the pages, 7 is the red square
    // used by two of them, 8 only invokes /Fm, and 9 is both that form and the contents of the
    // last page.
    const QByteArray objects[] = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 6 0 R] /Count 4 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 7 0 R >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 7 0 R >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 8 0 R /Resources << /XObject << /Fm 9 0 R >> >> >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 9 0 R >>",
        flateStream("", "1 0 0 rg 0 0 50 50 re f"),
        flateStream("", "/Fm Do"),
        flateStream("/Type /XObject /Subtype /Form /BBox [0 0 30 30] /Matrix [2 0 0 2 0 0]", "0 0 1 rg 0 0 30 30 re f"),
    };
    auto source = PdfDocument::openBytes(PdfFixtures::pdfFromObjects(std::vector<QByteArray>(std::begin(objects), std::end(objects))));
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    PdfWriter writer;
    // The last source page is placed before and after the one that uses its stream as a form, so a
    // change made to the shared stream by either use would show in the other. Output pages 3 and 5
    // come from source index 3, output page 4 from index 2.
    for (int page : {0, 1, 3, 2, 3}) {
        writer.beginPage(QSizeF(100, 100)).drawPage(*source, page, QRectF(0, 0, 100, 100));
        writer.endPage();
    }
    const QString path = folder.filePath("shared.pdf");
    writer.write(path);
    ASSERT_EQ(scene::runTool("qpdf", {"--check", path}).exitCode, 0);
    ASSERT_EQ(scene::runTool("pdftoppm", {"-r", "72", "-png", path, folder.filePath("page")}).exitCode, 0);

    // Colour at (x, y) in page points, origin bottom-left.
    auto colour = [&](int page, int x, int y) {
        const QImage image(folder.filePath(QString("page-%1.png").arg(page)));
        // Point row 0 is the last image row, hence the minus 1. An image that failed to load gives
        // an invalid colour, which equals none of the expected ones.
        return image.isNull() ? QColor() : image.pixelColor(x, image.height() - 1 - y);
    };
    for (int page : {1, 2}) {
        // The square ends at 50, so 45 lies inside it and 55 outside.
        EXPECT_EQ(colour(page, 45, 45), QColor(Qt::red)) << page;
        EXPECT_EQ(colour(page, 55, 55), QColor(Qt::white)) << page;
    }
    // A /Matrix only takes effect when a form is invoked with Do. Read as page contents, the same
    // bytes draw at their plain size.
    for (int page : {3, 5}) { // the stream drawn as contents: 30 × 30
        EXPECT_EQ(colour(page, 25, 25), QColor(Qt::blue)) << page;
        EXPECT_EQ(colour(page, 45, 45), QColor(Qt::white)) << page;
    }
    // Here the matrix applies: 30 doubled is 60, so 55 is covered and 65 is not.
    EXPECT_EQ(colour(4, 55, 55), QColor(Qt::blue)); // the same stream as a form: 60 × 60
    EXPECT_EQ(colour(4, 65, 65), QColor(Qt::white));
}

TEST(PdfWriter, PagesOfMixedSizesAndRepeatedWritesKeepEveryPage)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    PdfWriter writer;
    // One size repeats and one has a fraction, so neither merging equal pages nor rounding would
    // go unnoticed.
    const QSizeF sizes[] = {{300, 400}, {500, 250.5}, {300, 400}};
    for (const QSizeF& size : sizes) {
        writer.beginPage(size).fillRect(QRectF(0, 0, 10, 10), scene::kRed);
        writer.endPage();
    }
    // Writing does not finish the writer: the page added below has to join these three in the next
    // output.
    auto first = PdfDocument::openBytes(writer.writeToBytes());
    ASSERT_EQ(first->pageCount(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(first->pageGeometry(i).mediaBox, QRectF(QPointF(0, 0), sizes[i])) << i;

    // Nothing is drawn on this page, and it still has to be written with its size.
    writer.beginPage(QSizeF(100, 100));
    writer.endPage();
    const QString path = folder.filePath("again.pdf");
    writer.write(path);
    EXPECT_EQ(scene::runTool("qpdf", {"--check", path}).exitCode, 0);
    const QString info = pdfinfoPages(path, 4);
    EXPECT_TRUE(hasPageSize(info, 1, "300 x 400")) << info.toStdString();
    EXPECT_TRUE(hasPageSize(info, 2, "500 x 250.5")) << info.toStdString();
    EXPECT_TRUE(hasPageSize(info, 3, "300 x 400")) << info.toStdString();
    EXPECT_TRUE(hasPageSize(info, 4, "100 x 100")) << info.toStdString();
}

TEST(PdfWriter, AnnotationsAreDrawnOnlyWhenAskedAndTheSourceStaysAsItWas)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    auto annotated = PdfDocument::openBytes(scene::annotatedPdf());
    // With annotations first: a flattening that leaked into the shared document would show below.
    for (bool drawAnnotations : {true, false}) {
        PdfWriter writer(PdfWriter::Options{drawAnnotations});
        writer.beginPage(QSizeF(200, 100)).drawPage(*annotated, 0, QRectF(0, 0, 200, 100));
        writer.endPage();
        const QString path = folder.filePath(drawAnnotations ? "with.pdf" : "without.pdf");
        writer.write(path);
        EXPECT_EQ(scene::runTool("qpdf", {"--check", path}).exitCode, 0);
        const QString prefix = folder.filePath(drawAnnotations ? "with" : "without");
        ASSERT_EQ(scene::runTool("pdftoppm", {"-r", "72", "-png", path, prefix}).exitCode, 0);
        const QImage image(prefix + "-1.png");
        ASSERT_FALSE(image.isNull());
        // The annotation covers this spot, so it is green when drawn and the white of the page
        // shows when not.
        EXPECT_EQ(image.pixelColor(150, 50), drawAnnotations ? QColor(Qt::green) : QColor(Qt::white)) << drawAnnotations;
        // Red in both runs: an annotation marked hidden must not appear even when annotations are
        // asked for. Row 50 is the middle of the page, so no flip is needed.
        EXPECT_EQ(image.pixelColor(50, 50), QColor(Qt::red)) << "hidden annotation drawn: " << drawAnnotations;
    }
}

// Links without appearances change nothing when flattened, so their pages are drawn as they stand
// (no private parse); anything that may draw keeps the flattening.
TEST(PdfWriter, OnlyAnnotationsThatMayDrawAskForFlattening)
{
    // Left open, so that each case can add its /Annots or close the dictionary at once.
    const QByteArray page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Resources << >> ";
    const QByteArray link = "<< /Type /Annot /Subtype /Link /Rect [0 0 50 50] /Border [0 0 0] "
                            "/A << /S /URI /URI (https://example.org/) >> >>";
    // It draws nothing, yet it counts: having an appearance decides, not what the appearance
    // holds.
    const QByteArray appearance = "<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Length 0 >>\nstream\n\nendstream";
    // The second case gives the same link once by reference and once written into the array, and
    // neither may count. In the third the first page has only a link, so the search must go on to
    // the second. In the last one the widget has no /AP, but its form asks for appearances to be
    // made, so it may still draw.
    const struct {
        const char* what;
        std::vector<QByteArray> objects;
        bool flattens;
    } cases[] = {
        {"no annotations", {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", page + ">>"}, false},
        {"links without appearances",
         {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>",
          page + "/Annots [4 0 R] >>", link, page + "/Annots [" + link + "] >>"},
         false},
        {"an appearance on the second page",
         {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
          page + "/Annots [5 0 R] >>", page + "/Annots [5 0 R 6 0 R] >>", link,
          "<< /Type /Annot /Subtype /Square /Rect [0 0 10 10] /AP << /N 7 0 R >> >>", appearance},
         true},
        {"a form whose widget has no appearance yet",
         {"<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] /NeedAppearances true >> >>",
          "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", page + "/Annots [4 0 R] >>",
          "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (value) /Rect [0 0 80 20] /P 3 0 R >>"},
         true},
    };
    for (const auto& c : cases) {
        auto document = PdfDocument::openBytes(scene::pdfFromObjects(c.objects));
        // The question is put to the whole document, so one such annotation on one page is enough.
        EXPECT_EQ(hasAnnotationsToFlatten(*document), c.flattens) << c.what;
    }
}

TEST(PdfWriter, MisuseAndLibraryFailuresAreReportedAsPdfError)
{
    auto plain = PdfDocument::openBytes(scene::sourcePdf());
    const std::pair<const char*, std::function<void(PdfWriter&)>> cases[] = {
        {"end without a page", [](PdfWriter& w) { w.endPage(); }},
        {"two open pages", [](PdfWriter& w) { w.beginPage(QSizeF(10, 10)); w.beginPage(QSizeF(10, 10)); }},
        {"empty page size", [](PdfWriter& w) { w.beginPage(QSizeF(0, 10)); }},
        {"infinite page size", [](PdfWriter& w) { w.beginPage(QSizeF(qInf(), 10)); }},
        {"write with an open page", [](PdfWriter& w) { w.beginPage(QSizeF(10, 10)); w.writeToBytes(); }},
        {"source page out of range",
         [&](PdfWriter& w) { w.beginPage(QSizeF(10, 10)).drawPage(*plain, 1, QRectF(0, 0, 10, 10)); }},
        {"unwritable destination",
         [](PdfWriter& w) {
             // A finished page comes first, so that the missing folder is what makes the write
             // fail.
             w.beginPage(QSizeF(10, 10));
             w.endPage();
             w.write("/nonexistent-folder/out.pdf");
         }},
    };
    for (const auto& [what, action] : cases) {
        // Each case gets a new writer, as a page left open by one would make the next throw for
        // the wrong reason.
        PdfWriter writer;
        EXPECT_THROW(action(writer), PdfError) << what;
    }
}

// A page whose resources hold a form that names itself: each object is copied once, and from a
// source that copies at once, the form's data is taken before the source goes.
TEST(PdfWriter, ResourcesLeadingBackToThemselvesAreCopiedOnce)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Object 5 names itself as /Me in its own resources, so a copy that follows references without
    // remembering what it has copied would never end. Its content does not invoke /Me, so
    // rendering it is no loop.
    const QByteArray bytes = PdfFixtures::pdfFromObjects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R"
        " /Resources << /XObject << /Square 5 0 R >> >> >>",
        PdfFixtures::stream("", "/Square Do"),
        PdfFixtures::stream("/Type /XObject /Subtype /Form /BBox [0 0 100 100]"
                            " /Resources << /XObject << /Me 5 0 R >> >>",
                            "1 0 0 rg 10 10 50 50 re f"),
    });
    // Declared outside the block because it has to outlive the source.
    PdfWriter writer;
    {
        std::shared_ptr<PdfDocument> source = PdfDocument::openBytes(bytes);
        // Set before the first page is drawn, so that both placements take the stream data while
        // the source is there.
        copyStreamDataAtOnce(*source);
        // The second round has to find the copies made in the first instead of adding new ones.
        for (int i = 0; i < 2; ++i) {
            Canvas& canvas = writer.beginPage(QSizeF(100, 100));
            canvas.drawPage(*source, 0, QRectF(0, 0, 100, 100));
            writer.endPage();
        }
    }
    const QString path = folder.filePath("out.pdf");
    writer.write(path);
    const scene::ToolResult check = scene::runTool("qpdf", {"--check", path});
    EXPECT_EQ(check.exitCode, 0) << check.output.toStdString();
    const QString json = scene::runTool("qpdf", {"--json=2", "--json-key=qpdf", path}).output;
    EXPECT_EQ(json.count("\"/Subtype\": \"/Form\""), 2) << "the page as a form and the square, once each";
    ASSERT_EQ(scene::runTool("pdftoppm", {"-r", "72", "-png", path, folder.filePath("out")}).exitCode, 0);
    for (const char* name : {"out-1.png", "out-2.png"}) {
        const QImage image(folder.filePath(name));
        ASSERT_EQ(image.size(), QSize(100, 100)) << name;
        // Row 70 is about 30 points above the bottom, inside the square from 10 to 60; the next
        // sample lies beyond its right and top edges.
        EXPECT_EQ(QColor(image.pixel(30, 70)), QColor(Qt::red)) << name;
        EXPECT_EQ(QColor(image.pixel(80, 20)), QColor(Qt::white)) << name;
    }
}

} // namespace

// A placed page's content is piped from its source when the file is written: from an encrypted
// source (no user password) it must arrive decrypted, and each of two sources keeps its own.
TEST(PdfWriter, PagesOfAnEncryptedSourceArriveDecrypted)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString plainPath = folder.filePath("plain.pdf");
    PdfFixtures::writeFile(plainPath, scene::sourcePdf());
    const QString lockedPath = folder.filePath("locked.pdf");
    // With an empty user password the file opens without asking for one, while its streams are
    // still encrypted.
    ProtectedPdfFixtures::encrypt(plainPath, lockedPath, QString(), QStringLiteral("owner"), 256);
    // Makes sure the source is encrypted, as the colours below would be right for a plain one too.
    ASSERT_TRUE(scene::runTool("pdfinfo", {lockedPath}).output.contains(QRegularExpression("Encrypted:\\s+yes")));
    auto locked = PdfDocument::openFile(lockedPath);
    auto rotated = PdfDocument::openBytes(scene::rotatedSourcePdf(folder.path()));

    PdfWriter writer;
    Canvas& canvas = writer.beginPage(QSizeF(200, 300));
    // This page fills the lower 100 points and the next stands in the 200 above it, so the two do
    // not overlap.
    canvas.drawPage(*locked, 0, QRectF(0, 0, 200, 100));
    canvas.drawPage(*rotated, 0, QRectF(50, 100, 100, 200));
    writer.endPage();
    const QString path = folder.filePath("out.pdf");
    // Both sources are still open here, which the piping of their content relies on.
    writer.write(path);

    const scene::ToolResult check = scene::runTool("qpdf", {"--check", path});
    EXPECT_EQ(check.exitCode, 0) << check.output.toStdString();
    ASSERT_EQ(scene::runTool("pdftoppm", {"-r", "72", "-png", path, folder.filePath("out")}).exitCode, 0);
    const QImage image(folder.filePath("out-1.png"));
    ASSERT_EQ(image.size(), QSize(200, 300));
    // Points from the bottom-left: the encrypted page's red and blue halves, the rotated page's
    // red top and blue bottom.
    EXPECT_EQ(QColor(image.pixel(50, 250)), QColor(Qt::red));
    // The image is 300 rows high, so row 250 is about 50 points from the bottom, within the
    // encrypted page. Rows 50 and 150 below fall into the upper and lower halves of the rotated
    // one.
    EXPECT_EQ(QColor(image.pixel(150, 250)), QColor(Qt::blue));
    EXPECT_EQ(QColor(image.pixel(100, 50)), QColor(Qt::red));
    EXPECT_EQ(QColor(image.pixel(100, 150)), QColor(Qt::blue));
}

// A source prepared to copy its stream data at once lends nothing: its outputs are written on other
// threads while it serves the next, so a writer must not read from it later. Here the source is
// gone before the write.
TEST(PdfWriter, APageFromASourceThatCopiesAtOnceNoLongerNeedsIt)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    PdfWriter writer;
    {
        auto source = PdfDocument::openBytes(scene::sourcePdf());
        // Has to come before drawPage, which is when the data is then copied.
        copyStreamDataAtOnce(*source);
        Canvas& canvas = writer.beginPage(QSizeF(200, 100));
        canvas.drawPage(*source, 0, QRectF(0, 0, 200, 100));
        writer.endPage();
    }
    const QString path = folder.filePath("out.pdf");
    writer.write(path);
    ASSERT_EQ(scene::runTool("pdftoppm", {"-r", "72", "-png", path, folder.filePath("out")}).exitCode, 0);
    const QImage image(folder.filePath("out-1.png"));
    ASSERT_EQ(image.size(), QSize(200, 100));
    // Left half red, right half blue; with the row in the middle, top and bottom need no telling
    // apart.
    EXPECT_EQ(QColor(image.pixel(50, 50)), QColor(Qt::red));
    EXPECT_EQ(QColor(image.pixel(150, 50)), QColor(Qt::blue));
}
