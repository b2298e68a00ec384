/*
 * Writes watermarked and page-numbered PDFs into temporary folders and checks the results with
 * command-line tools, rendered pixels or a canvas that records drawing calls. A typical test
 * builds a small PDF in memory, imports it through the fixture, passes it to the writer and reads
 * the output back from disk. Layout and preview tests skip the file and replay a page's drawing
 * onto the recording canvas, where order, bounds and clipping can be compared directly. The
 * fixture's folders belong to one test at a time, but the glyph cache, font source and locale are
 * shared by the process, so tests that change them do so for a limited stretch.
 */
#include "watermark/engine/PDFWatermark.h"

#include "support/PdfFixtures.h"
#include "support/WatermarkFixtures.h"
#include "pdfservices/PDFDocumentSupport.h"
#include "platform/async/Cancellation.h"
#include "platform/pdf/Canvas.h"
#include "platform/pdf/PdfDocument.h"
#include "pdfservices/PDFPreviewDocuments.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <cmath>
#include <stop_token>
#include <vector>

namespace {

using PDFDocumentFailure = PDFDocumentSupport::Failure;
using PDFPageNumbering::Mode;
using PDFPageNumbering::Position;
using PDFWatermark::Settings;
namespace fx = WatermarkFixtures;

// Points per millimetre: 72 points to the inch over 25.4 mm, about 2.835, so a 5 mm margin is
// about 14.17 pt.
constexpr double kMillimeter = 72.0 / 25.4;

// Records the order of drawing calls and the page-space bounds of what is filled.
class RecordingCanvas final : public Canvas {
public:
    // One drawing call. The bounds are already in page space, and clipped tells only whether some
    // clip was active at the time, not where it lay.
    struct Event {
        enum Kind { rect, path, sharedPath, page } kind;
        QRectF bounds;
        RGBColor color;
        bool clipped = false;
    };
    std::vector<Event> events;

    // Saves the clip flag with the transform, so a clip set between save and restore does not mark
    // later, unclipped drawing as clipped.
    void save() override { stack_.push_back({transform_, clipped_}); }
    // Needs a matching save before it, since it reads the top of the stack without checking that
    // there is one.
    void restore() override
    {
        transform_ = stack_.back().first;
        clipped_ = stack_.back().second;
        stack_.pop_back();
    }
    // Qt multiplies row vectors, so the new transform goes on the left and acts before those
    // already set. After a scale by 2, a shift by 10 moves the origin to 20, as on a real canvas.
    void concat(const QTransform& t) override { transform_ = t * transform_; }
    // The area is dropped, so recorded bounds are not cut to it and may reach beyond what would be
    // visible.
    void clip(const QRectF&) override { clipped_ = true; }
    void clip(const QPainterPath&) override { clipped_ = true; }
    // Under a rotation mapRect gives the upright box around the turned rectangle, not the
    // rectangle itself.
    void fillRect(const QRectF& r, const RGBColor& c) override { events.push_back({Event::rect, transform_.mapRect(r), c, clipped_}); }
    void fillPath(const QPainterPath& p, const RGBColor& c) override
    {
        events.push_back({Event::path, transform_.map(p).boundingRect(), c, clipped_});
    }
    // Recorded as a kind of its own, which lets the tests tell the marks' outlines from the digits
    // of a page number, drawn through fillPath. The shared pointer plays no part in the record.
    void fillSharedPath(const QPainterPath& p, const RGBColor& c, const std::shared_ptr<const void>&) override
    {
        events.push_back({Event::sharedPath, transform_.map(p).boundingRect(), c, clipped_});
    }
    // Keeps just where the page would land. The page's content is not read, and black merely fills
    // the colour field.
    void drawPage(PdfDocument&, int, const QRectF& frame) override
    {
        events.push_back({Event::page, transform_.mapRect(frame), RGBColor::black(), clipped_});
    }

    // Joins the bounds of one kind of event. Uniting with a null rectangle gives the other one, so
    // the empty start adds nothing, and the result stays null when no such event was recorded.
    QRectF inkOf(Event::Kind kind) const
    {
        QRectF box;
        for (const Event& e : events)
            if (e.kind == kind)
                box = box.united(e.bounds);
        return box;
    }

private:
    QTransform transform_;
    bool clipped_ = false;
    std::vector<std::pair<QTransform, bool>> stack_;
};

// Both margins are set to 5 mm, about 14.17 pt, so with the default 15 pt font a single line stays
// within the bottom 40 pt that the page comparison leaves out.
Settings mark(const QString& text, Position position = Position::bottomLeft, double points = 15, double opacity = 0.25)
{
    Settings settings;
    settings.text = text;
    settings.placement.position = position;
    settings.placement.bottomMillimeters = 5;
    settings.placement.sideMillimeters = 5;
    settings.placement.fontPoints = points;
    settings.opacity = opacity;
    return settings;
}

// Rewrites the file with its streams uncompressed and its objects out of object streams, so that a
// plain byte search can find dictionary entries. The bytes are read before the temporary folder
// goes away; the result is empty if the rewritten file cannot be opened.
QByteArray qpdfExpanded(const QString& pdf)
{
    QTemporaryDir folder;
    const QString out = folder.filePath("qdf.pdf");
    fx::run("qpdf", {"--qdf", "--object-streams=disable", pdf, out});
    QFile file(out);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString pageSize(const QString& pdf)
{
    for (const QByteArray& line : fx::run("pdfinfo", {pdf}).output.split('\n'))
        if (line.startsWith("Page size:"))
            return QString::fromUtf8(line.mid(10).trimmed());
    return {};
}

// Pixels of page `page` (1-based) of `output` that differ from `source`'s at 72 dpi above the
// bottom 40 pt, where a bottom mark sits; −1 when the sizes differ or nothing renders.
int differingAboveTheMark(const QString& source, const QString& output, int page)
{
    const QImage expected = fx::render(source, page, 72);
    const QImage actual = fx::render(output, page, 72);
    // Checked before any pixel is read, because the loops below use one pair of coordinates for
    // both images.
    if (actual.isNull() || actual.size() != expected.size())
        return -1;
    int differing = 0;
    // Image rows run from the top and one pixel is one point at 72 dpi, so stopping 40 rows early
    // leaves out the bottom 40 pt. A 792 pt page is compared over rows 0 to 751.
    for (int y = 0; y < actual.height() - 40; ++y)
        for (int x = 0; x < actual.width(); ++x)
            differing += std::abs(qGray(actual.pixel(x, y)) - qGray(expected.pixel(x, y))) > 8;
    return differing;
}

// Gives each test fresh folders that are deleted with the fixture, and short ways to import bytes
// and write a result. Sources, working files and outputs are kept apart so a test can look at the
// output folder alone.
class WatermarkWriterTest : public ::testing::Test {
protected:
    PDFInput import(const QByteArray& bytes, const QString& name = "source.pdf")
    {
        return fx::import(sources.path(), name, bytes, working.path());
    }
    QString out(const QString& name = "out.pdf") const { return outputs.filePath(name); }

    // The numbers argument only describes how page numbers look. Whether pages are numbered is
    // decided by the input's numbering mode, which a test has to set itself.
    void write(const PDFInput& input, const std::vector<Settings>& settings, const QString& path,
               PDFPageNumbering::Settings numbers = {})
    {
        PDFWatermark::writePDF(input, settings, numbers, path);
    }

    QTemporaryDir sources;
    QTemporaryDir working;
    QTemporaryDir outputs;
    // Passed to exportPDF as the folder it must not write into.
    QTemporaryDir library;
};

TEST_F(WatermarkWriterTest, NothingToDoFailsBeforeAnythingIsOpened)
{
    PDFInput input = import(fx::pdf({{}}));
    // Gone from disk: the error must come before any attempt to read it.
    QFile::remove(input.source.file()->path());
    try {
        // Both texts hold nothing but white space and line breaks, which must count as no mark at
        // all, and numbering is not switched on either. The two together leave nothing to write.
        write(input, {mark(" \n\t"), mark("\r\n")}, out());
        FAIL() << "written";
    } catch (const PDFWatermark::Failure& failure) {
        EXPECT_EQ(failure, PDFWatermark::Failure::noEdits());
        EXPECT_EQ(failure.message(), QStringLiteral("请选择水印或为文件开启添加页码。"));
    }
    EXPECT_FALSE(QFileInfo::exists(out()));
}

TEST_F(WatermarkWriterTest, NumbersAloneAndAChangedPageCount)
{
    PDFInput input = import(fx::pdf({{}, {}}));
    // Numbering is enough to make a write worthwhile, even with an empty list of marks.
    input.numbering = Mode::overlay;
    write(input, {}, out());
    EXPECT_EQ(PDFDocumentSupport::open(out())->pageCount(), 2);

    // Claims three pages for a file that still has two. The writer must notice the mismatch and
    // report the file as changed, by its name.
    input.pageCount = 3;
    try {
        write(input, {mark("x")}, out("changed.pdf"));
        FAIL() << "written";
    } catch (const PDFDocumentFailure& failure) {
        EXPECT_EQ(failure, PDFDocumentFailure::changed("source.pdf"));
    }
}

TEST_F(WatermarkWriterTest, PagesKeepTheirVisibleSizeAndLookAsTheSourceOutsideTheMarks)
{
    // A red square lies outside the crop box; qpdf's TrimBox defaults must not matter.
    const QByteArray red = "1 0 0 rg 20 20 60 60 re f";
    // The crop box runs from 100 to 400 across and from 100 to 500 up, so 300 by 400 points are
    // visible. The red square spans 20 to 80 both ways and lies wholly outside.
    fx::Page cropped{612, 792, "0.6 0.8 1", "[100 100 400 500]", "[0 0 612 792]", 0, red};
    // A 612 by 792 page turned by 90 degrees is seen as 792 by 612.
    fx::Page rotated{612, 792, "0.9 0.9 0.5", {}, {}, 90, "0 0.5 0 rg 0 0 200 100 re f"};
    const PDFInput input = import(fx::pdf({cropped, rotated}));
    write(input, {mark("CONFIDENTIAL")}, out());
    ASSERT_EQ(fx::run("qpdf", {"--check", out()}).exitCode, 0);

    const std::shared_ptr<PdfDocument> opened = PDFDocumentSupport::open(out());
    PdfDocument& document = *opened;
    EXPECT_EQ(document.pageGeometry(0).visibleSize(), QSizeF(300, 400));
    EXPECT_EQ(document.pageGeometry(1).visibleSize(), QSizeF(792, 612));
    // The turn must end up in the page's content: the output has the turned size but no rotation
    // entry, otherwise a viewer would turn it a second time.
    EXPECT_EQ(document.pageGeometry(1).rotation, 0);

    for (int page : {1, 2})
        EXPECT_EQ(differingAboveTheMark(input.source.file()->path(), out(), page), 0) << "page " << page;
    // Nothing of the red square (gray 76 in a gray render) shows on the cropped page.
    const QImage first = fx::render(out(), 1, 72);
    // The light blue page is about gray 194, and a mark at 25 % opacity takes it down to about
    // 153. A limit of 100 therefore lets both pass and still catches the square.
    for (int y = 0; y < first.height(); ++y)
        for (int x = 0; x < first.width(); ++x)
            ASSERT_GT(qGray(first.pixel(x, y)), 100) << x << "," << y;
}

TEST_F(WatermarkWriterTest, MarksAreOutlinesAtTheirOpacity)
{
    const PDFInput input = import(fx::pdf({{612, 792, "1 1 1"}}));
    write(input, {mark("CONFIDENTIAL")}, out());

    // Marks are drawn as filled shapes, so text extraction must not find their words.
    EXPECT_FALSE(fx::run("pdftotext", {out(), "-"}).output.contains("CONFIDENTIAL"));
    // Trimming drops the final line break, which would otherwise add an empty entry and make the
    // count three.
    const QList<QByteArray> fonts = fx::run("pdffonts", {out()}).output.trimmed().split('\n');
    EXPECT_EQ(fonts.size(), 2) << "header lines only"; // no font is listed
    EXPECT_TRUE(qpdfExpanded(out()).contains("/ca 0.25"));

    // 4 pixels per point; the ink starts a side margin (and the first glyph's bearing) in.
    const QImage image = fx::render(out(), 1, 288);
    ASSERT_FALSE(image.isNull());
    int firstColumn = -1;
    int darkest = 255;
    // Goes column by column from the left and stops at the first one with ink. The break leaves
    // just the inner loop; the condition on firstColumn ends the outer one. The 200 rows cover the
    // lowest 50 pt.
    for (int x = 0; x < image.width() && firstColumn < 0; ++x)
        for (int y = image.height() - 200; y < image.height(); ++y)
            if (qGray(image.pixel(x, y)) < 250) {
                firstColumn = x;
                break;
            }
    for (int y = image.height() - 200; y < image.height(); ++y)
        for (int x = 0; x < image.width() / 2; ++x)
            darkest = std::min(darkest, qGray(image.pixel(x, y)));
    ASSERT_GE(firstColumn, 0);
    // Dividing by 4 turns pixels back into points. The margin is about 14.17 pt, so the ink may
    // start between about 13.92, one pixel early, and 15.7, which leaves room for the blank space
    // beside the first letter.
    EXPECT_GE(firstColumn / 4.0, 5 * kMillimeter - 0.25);
    EXPECT_LE(firstColumn / 4.0, 15.7);
    // Gray 0.12 at 25 % over white: 255 − 0.25 × (255 − 30.6) ≈ 199.
    EXPECT_NEAR(darkest, 199, 3);
}

TEST_F(WatermarkWriterTest, ChineseMarksReadBackByTextRecognition)
{
    if (fx::run("tesseract", {"--version"}).exitCode != 0)
        GTEST_SKIP() << "tesseract is not installed";
    const PDFInput input = import(fx::pdf({{612, 792, "1 1 1"}}));
    // Large and fully opaque, so that recognition depends on the shapes of the glyphs and not on
    // faint contrast.
    write(input, {mark(QStringLiteral("机密文件"), Position::bottomCenter, 48, 1)}, out());
    EXPECT_FALSE(fx::run("pdftotext", {out(), "-"}).output.contains("\xe6\x9c\xba")); // 机
    const QImage image = fx::render(out(), 1, 150);
    ASSERT_FALSE(image.isNull());
    const QString png = outputs.filePath("mark.png");
    // At 150 dpi the lowest 250 rows are 120 pt, enough for a 48 pt line set 5 mm above the edge.
    // The recogniser is then told to expect a single line.
    ASSERT_TRUE(image.copy(0, image.height() - 250, image.width(), 250).save(png));
    QString text = QString::fromUtf8(fx::run("tesseract", {png, "-", "-l", "chi_sim", "--psm", "7"}).output);
    // Spaces are removed first because the recogniser may put them between Chinese characters.
    EXPECT_TRUE(text.remove(' ').contains(QStringLiteral("机密文件"))) << text.toStdString();
}

TEST_F(WatermarkWriterTest, FitModeShrinksThePageOntoWhitePaperButNotTheMarks)
{
    const PDFInput input = import(fx::pdf({{595, 842, "0.2 0.2 0.2"}}));
    std::shared_ptr<PdfDocument> document = PDFDocumentSupport::open(input.source.file()->path());
    const std::vector<Settings> settings{mark("CONFIDENTIAL", Position::bottomRight)};
    PDFPageNumbering::Settings numbers;
    // Draws the same page with the same marks and number settings, so the two recordings differ by
    // the mode alone.
    const auto record = [&](Mode mode) {
        const PDFWatermark::VectorPages pages(document, input.name, settings, {mode, numbers});
        RecordingCanvas canvas;
        pages.page(0).draw(canvas);
        return canvas;
    };
    const RecordingCanvas fit = record(Mode::fit);
    const RecordingCanvas overlay = record(Mode::overlay);

    const QRectF fitInk = fit.inkOf(RecordingCanvas::Event::sharedPath);
    const QRectF overlayInk = overlay.inkOf(RecordingCanvas::Event::sharedPath);
    // The marks must be laid out against the full page in both modes. If they went through the
    // transform that shrinks the page, these bounds would move.
    EXPECT_NEAR(fitInk.left(), overlayInk.left(), 0.01);
    EXPECT_NEAR(fitInk.right(), overlayInk.right(), 0.01);
    EXPECT_NEAR(fitInk.top(), overlayInk.top(), 0.01);
    EXPECT_NEAR(fitInk.bottom(), overlayInk.bottom(), 0.01);

    // Fit: white paper over the whole page first, then the shrunk page, marks unclipped, plate last.
    ASSERT_GE(fit.events.size(), 4u);
    EXPECT_EQ(fit.events[0].kind, RecordingCanvas::Event::rect);
    EXPECT_EQ(fit.events[0].bounds, QRectF(0, 0, 595, 842));
    EXPECT_EQ(fit.events[0].color, RGBColor::white());
    EXPECT_EQ(fit.events[1].kind, RecordingCanvas::Event::page);
    EXPECT_LT(fit.events[1].bounds.height(), 842);
    EXPECT_EQ(fit.events[2].kind, RecordingCanvas::Event::sharedPath);
    // The clip around the shrunk page has to be undone before the marks are drawn, or they would
    // be cut off in the margin that the shrinking opens up.
    EXPECT_FALSE(fit.events[2].clipped);
    EXPECT_EQ(fit.events.end()[-2].kind, RecordingCanvas::Event::rect); // the plate
    EXPECT_EQ(fit.events.end()[-2].color, RGBColor::white());
    EXPECT_EQ(fit.events.back().kind, RecordingCanvas::Event::path); // its digits
    // Overlay: the page at full size, no paper.
    EXPECT_EQ(overlay.events[0].kind, RecordingCanvas::Event::page);
    EXPECT_EQ(overlay.events[0].bounds, QRectF(0, 0, 595, 842));
}

TEST_F(WatermarkWriterTest, ThePlateCoversTheMarkBeneathIt)
{
    const PDFInput plain = import(fx::pdf({{595, 842, "1 1 1"}}));
    PDFInput input = plain;
    input.numbering = Mode::overlay;
    PDFPageNumbering::Settings numbers; // bottom right, 3 mm, 5 mm
    // A wide, dark mark right where the plate goes.
    Settings under = mark("MMMMMMMMMMMMMMMMMMMM", Position::bottomRight, 30, 1);
    under.placement.bottomMillimeters = 2;
    write(input, {under}, out("marked.pdf"), numbers);
    // The same page and number without the mark is the reference: inside the plate the two files
    // have to look alike.
    write(input, {}, out("bare.pdf"), numbers);

    // Works out the plate's place with the same page size, number and style as the writer was
    // given, instead of fixing coordinates in the test.
    const PDFPageNumbering::Layout layout(QSizeF(595, 842), QSizeF(595, 842), 1, {Mode::overlay, numbers});
    ASSERT_TRUE(layout.mark);
    const QRectF plate = layout.mark->bounds;
    const QImage marked = fx::render(out("marked.pdf"), 1, 144);
    const QImage bare = fx::render(out("bare.pdf"), 1, 144);
    ASSERT_EQ(marked.size(), bare.size());
    int inside = 0;
    // PDF heights run upwards and image rows downwards, and 144 dpi gives 2 pixels per point. A
    // plate from 10 to 24 pt up covers rows 1636 to 1664, of which 1637 to 1662 are compared. The
    // pixel left out at each edge may blend with what lies outside the plate.
    for (int y = int(std::ceil((842 - plate.bottom()) * 2)) + 1; y < int((842 - plate.top()) * 2) - 1; ++y)
        for (int x = int(std::ceil(plate.left() * 2)) + 1; x < int(plate.right() * 2) - 1; ++x, ++inside)
            ASSERT_EQ(qGray(marked.pixel(x, y)), qGray(bare.pixel(x, y))) << x << "," << y;
    // Without this, an empty or tiny plate would pass, as the loops would have compared next to
    // nothing.
    EXPECT_GT(inside, 100);
}

// The bound on what a page reaches is a page's: a whole document written at once is not held to
// it. pgfplots' manual (573 pages; from Debian's texlive-pictures-doc, installed by
// scripts/install-deps --bench) reaches far more than one page's bound in all.
TEST_F(WatermarkWriterTest, ALongDocumentIsNotHeldToOnePagesBound)
{
    QFile manual(QStringLiteral("/usr/share/doc/texlive-doc/latex/pgfplots/pgfplots.pdf"));
    if (!manual.open(QIODevice::ReadOnly))
        GTEST_SKIP() << "pgfplots' manual is not installed";
    const PDFInput input = import(manual.readAll(), "pgfplots.pdf");
    // An assertion and not an expectation, so that the check after it does not run on a file that
    // was not written.
    ASSERT_NO_THROW(write(input, {mark("x")}, out("pgfplots-out.pdf")));
    EXPECT_EQ(fx::run("qpdf", {"--check", out("pgfplots-out.pdf")}).exitCode, 0);
}

// Names stored as objects of their own (TeX writes a font's /BaseFont so at times), two of them
// alike, are copied as two objects: the second was refused by qpdf and the file was reported
// unreadable.
TEST_F(WatermarkWriterTest, NamesStoredAsObjectsOfTheirOwnAreCopied)
{
    // Objects are numbered from 1 in list order, so the two equal names are objects 7 and 8, each
    // used by one font.
    const QByteArray bytes = PdfFixtures::pdfFromObjects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 200 200] >>",
        "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /Font << /F1 5 0 R /F2 6 0 R >> >> >>",
        PdfFixtures::stream("", "BT /F1 12 Tf 10 10 Td (a) Tj /F2 12 Tf (b) Tj ET"),
        "<< /Type /Font /Subtype /Type1 /BaseFont 7 0 R >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont 8 0 R >>",
        "/Helvetica",
        "/Helvetica",
    });
    const PDFInput input = import(bytes, "names.pdf");
    ASSERT_NO_THROW(write(input, {mark("x")}, out("names-out.pdf")));
    EXPECT_EQ(fx::run("qpdf", {"--check", out("names-out.pdf")}).exitCode, 0);
}

// Pages, their resources and groups kept in object streams are read from the streams as stored:
// what a page inherits, a content array, a group and a reference to a null must come out as qpdf
// reads them, and the pages look as their source's.
TEST_F(WatermarkWriterTest, PagesStoredInObjectStreamsLookAsTheirSource)
{
    // Object 11 is the null that page two names as its resources, so that page has to fall back on
    // object 9 from the page tree. The form, object 10, is reached as /Fm on the first two pages
    // and as /G on the third. All the shapes start at 60 pt or higher, above the strip that the
    // comparison leaves out.
    const QByteArray plain = PdfFixtures::pdfFromObjects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 200 200] /Resources 9 0 R >>",
        "<< /Type /Page /Parent 2 0 R /Contents 6 0 R >>",                               // inherits
        "<< /Type /Page /Parent 2 0 R /Contents [7 0 R 6 0 R] /Resources 11 0 R >>",     // null: inherits
        "<< /Type /Page /Parent 2 0 R /Contents 8 0 R /Group 12 0 R /Resources << /XObject << /G 10 0 R >> >> >>",
        PdfFixtures::stream("", "q 1 0 0 1 20 60 cm /Fm Do Q"),
        PdfFixtures::stream("", "0 0 1 rg 120 120 60 60 re f"),
        PdfFixtures::stream("", "q 1 0 0 1 100 100 cm /G Do Q"),
        "<< /XObject << /Fm 10 0 R >> >>",
        PdfFixtures::stream("/Type /XObject /Subtype /Form /BBox [0 0 80 80] /Resources 13 0 R", "0 0.6 0 rg 0 0 80 80 re f"),
        "null",
        "<< /Type /Group /S /Transparency /CS /DeviceRGB >>",
        "<< /ProcSet [/PDF] >>",
    });
    PdfFixtures::writeFile(sources.filePath("plain.pdf"), plain);
    // Makes the second input from the first, so both describe the same pages and differ in how
    // their objects are stored.
    fx::run("qpdf", {sources.filePath("plain.pdf"), "--object-streams=generate", sources.filePath("streams.pdf")});
    QFile streamed(sources.filePath("streams.pdf"));
    ASSERT_TRUE(streamed.open(QIODevice::ReadOnly));
    const QByteArray inStreams = streamed.readAll();
    // Makes sure the rewritten file really uses object streams; otherwise the second round would
    // only repeat the first.
    ASSERT_TRUE(inStreams.contains("/ObjStm"));

    for (const auto& [name, bytes] : {std::pair{"plain.pdf", plain}, std::pair{"streams.pdf", inStreams}}) {
        const PDFInput input = import(bytes, name);
        write(input, {mark("x")}, out(name));
        EXPECT_EQ(fx::run("qpdf", {"--check", out(name)}).exitCode, 0) << name;
        for (int page : {1, 2, 3})
            EXPECT_EQ(differingAboveTheMark(input.source.file()->path(), out(name), page), 0) << name << " page " << page;
    }
}

// The marks are laid out while the pages are copied: failures still come as a plain page loop
// meets them, the font's before the document's, a damaged page's as that file being unreadable.
TEST_F(WatermarkWriterTest, FailuresComeInThePlainOrderWhileTheMarksAreLaidOutAlongside)
{
    // Page 2 draws a content stream that cannot be decoded.
    const QByteArray damaged = PdfFixtures::pdfFromObjects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 200 200] >>",
        "<< /Type /Page /Parent 2 0 R /Contents 6 0 R >>",
        "<< /Type /Page /Parent 2 0 R /Contents [6 0 R 7 0 R] >>",
        "<< /Type /Page /Parent 2 0 R /Contents 6 0 R >>",
        PdfFixtures::stream("", "0 0 1 rg 10 10 50 50 re f"),
        PdfFixtures::stream("/Filter /FlateDecode", "not deflated at all"),
    });
    PDFInput input = import(damaged, "damaged.pdf");
    // Repeated because the layout runs alongside the copying: the same error must come out
    // whichever of the two gets ahead.
    for (int round = 0; round < 3; ++round) {
        try {
            write(input, {mark("机密 x")}, out());
            FAIL() << "written";
        } catch (const PDFDocumentFailure& failure) {
            EXPECT_EQ(failure, PDFDocumentFailure::unreadable("damaged.pdf"));
        }
        // A failed write must not leave a partial file at the destination.
        EXPECT_FALSE(QFileInfo::exists(out()));
    }

    PDFInput gone = import(fx::pdf({{}, {}}), "gone.pdf");
    QFile::remove(gone.source.file()->path());
    // Answers requests for a font with nothing for as long as this object lives.
    PDFPageNumbering::ScopedFontSource none([](PDFPageNumbering::Font) -> std::optional<QByteArray> { return std::nullopt; });
    // Outlines kept from earlier tests could serve this mark without asking for a font, and the
    // missing font would then go unnoticed.
    PDFWatermark::glyphCache().removeAll();
    // Each of these inputs has a fault of its own, one being deleted and the other damaged, yet
    // the font error has to be the one reported.
    for (const PDFInput* source : {&gone, &input}) {
        try {
            write(*source, {mark("x")}, out());
            FAIL() << "written";
        } catch (const PDFDocumentFailure& failure) {
            EXPECT_EQ(failure, PDFDocumentFailure::numberFontUnavailable(QStringLiteral("Liberation Sans 粗体")));
        }
    }
}

TEST_F(WatermarkWriterTest, ProgressIsThinnedButKeepsTheFirstAndLastPage)
{
    const PDFInput one = import(fx::pdf({{}}), "one.pdf");
    std::vector<std::pair<int, int>> reports;
    PDFWatermark::writePDF(one, {mark("x")}, {}, out("one-out.pdf"), [&](int done, int total) { reports.push_back({done, total}); });
    // The only page is both first and last, but must be reported once.
    EXPECT_EQ(reports, (std::vector<std::pair<int, int>>{{1, 1}}));

    const PDFInput many = import(fx::pdf(std::vector<fx::Page>(12)), "many.pdf");
    reports.clear();
    // A clock that moves 40 ms each time it is read keeps the result independent of the machine's
    // speed. After page 1, pages 2 and 3 come at 40 and 80 ms and are skipped, and page 4 at 120
    // ms is reported. Page 12 comes just 80 ms after page 10 but is kept as the last.
    auto now = std::chrono::steady_clock::time_point{};
    PDFWatermark::writePDF(
        many, {mark("x")}, {}, out("many-out.pdf"), [&](int done, int total) { reports.push_back({done, total}); },
        [&] { return now += std::chrono::milliseconds(40); });
    // Calls every 40 ms: pages 1, 4, 7, 10 (≥ 100 ms apart) and the last.
    EXPECT_EQ(reports, (std::vector<std::pair<int, int>>{{1, 12}, {4, 12}, {7, 12}, {10, 12}, {12, 12}}));
}

TEST_F(WatermarkWriterTest, CancellingLeavesTheDestinationAndNoTemporaryFolder)
{
    const PDFInput input = import(fx::pdf(std::vector<fx::Page>(5)));
    const QString destination = out("kept.pdf");
    {
        // The braces close the file, so the old contents are on disk before the export starts.
        QFile file(destination);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("old contents");
    }
    std::stop_source stop;
    // exportPDF takes no stop token as an argument; the token reaches it through this scope, which
    // must therefore outlive the call.
    Cancellation::Scope scope(stop.get_token());
    int pages = 0;
    // The stop is requested from within the first progress report, which places the cancellation
    // at the same point on every run.
    EXPECT_THROW(PDFWatermark::exportPDF(input, destination, library.path(), {mark("x")}, {},
                                         [&](int done, int) {
                                             pages = done;
                                             stop.request_stop();
                                         }),
                 TaskCancelled);
    EXPECT_EQ(pages, 1); // checked again before the second page
    QFile file(destination);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "old contents");
    // Hidden entries are listed too, so a temporary folder with a leading dot would also be found.
    EXPECT_EQ(QDir(outputs.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"kept.pdf"});
}

TEST_F(WatermarkWriterTest, ExportRefusesSourcesWorkingCopiesAndTheProtectedFolder)
{
    const PDFInput input = import(fx::pdf({{}}));
    const QString picked = input.source.file()->displayPath();
    const QString copy = input.source.file()->path();
    // The path shown to the user, the path actually read and a new name inside the protected
    // folder must be refused alike.
    for (const QString& destination : {picked, copy, QDir(library.path()).filePath("inside.pdf")}) {
        try {
            PDFWatermark::exportPDF(input, destination, library.path(), {mark("x")}, {});
            // Unlike FAIL, this does not leave the test, so the remaining destinations are still
            // tried.
            ADD_FAILURE() << "exported to " << destination.toStdString();
        } catch (const PDFDocumentFailure& failure) {
            EXPECT_EQ(failure, PDFDocumentFailure::invalidDestination());
        }
    }
    // The same input goes through to an ordinary folder, which shows that the refusals above
    // depend on the destination.
    PDFWatermark::exportPDF(input, out("fine.pdf"), library.path(), {mark("x")}, {});
    EXPECT_EQ(PDFDocumentSupport::open(out("fine.pdf"))->pageCount(), 1);
}

TEST_F(WatermarkWriterTest, VectorPagesNumberWithinTheirFile)
{
    const PDFInput input = import(fx::pdf({{}, {400, 300, "1 1 1"}}));
    const PDFPageNumbering::Style style{Mode::overlay, {}};
    const PDFWatermark::VectorPages pages(PDFDocumentSupport::open(input.source.file()->path()), input.name,
                                          {mark("A")}, style);
    // Pages are indexed from 0 here but numbered from 1, so index 1 is laid out below as number 2.
    const PDFWatermark::VectorPages::Page second = pages.page(1);
    EXPECT_EQ(second.size, QSizeF(400, 300));
    RecordingCanvas canvas;
    second.draw(canvas);
    const PDFPageNumbering::Layout expected(QSizeF(400, 300), QSizeF(400, 300), 2, style);
    ASSERT_TRUE(expected.mark);
    // The digits are drawn last. Their outline is relative to the baseline's start, so it has to
    // be moved there before it can be compared with page coordinates.
    EXPECT_EQ(canvas.events.back().bounds,
              expected.mark->line.path().boundingRect().translated(expected.mark->baseline));
    try {
        // Index 2 is one past the end of a two-page file and is reported as that file being
        // unreadable.
        pages.page(2);
        FAIL() << "no error";
    } catch (const PDFDocumentFailure& failure) {
        EXPECT_EQ(failure, PDFDocumentFailure::unreadable(input.name));
    }
}

TEST_F(WatermarkWriterTest, PreviewBaseIsTheBarePageThroughTheCallersCache)
{
    const PDFInput input = import(fx::pdf({{200, 100, "0 0 1"}}));
    PDFPreviewDocuments documents;
    // A width of 400 pixels for a page 200 pt wide is a scale of 2, so the 100 pt height becomes
    // 200 pixels.
    const QImage image = PDFWatermark::previewBase(input, 0, 400, documents);
    EXPECT_EQ(image.size(), QSize(400, 200));
    // The document opened for the preview stays in the cache that the caller passed in, where a
    // later preview can find it.
    EXPECT_EQ(documents.documentCount(), 1);
    EXPECT_EQ(QColor(image.pixel(200, 100)), QColor(Qt::blue));

    PDFInput labels = input;
    labels.source = PDFInput::Source::labels({});
    EXPECT_THROW(PDFWatermark::previewBase(labels, 0, 400, documents), PDFDocumentFailure);
}

TEST_F(WatermarkWriterTest, FilesWrittenUnderACommaLocaleRenderCleanly)
{
    const PDFInput input = import(fx::pdf({{595.3, 841.9, "0.9 0.9 0.9"}}));
    const QLocale previous;
    // German writes decimals with a comma, which PDF syntax does not accept. The page size, font
    // size and opacity are all fractional, so a number formatted by locale would show up in the
    // output.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const char* cLocale = std::setlocale(LC_ALL, "de_DE.UTF-8"); // may be missing; Qt's default still is German
    write(input, {mark("Vertraulich 0,25", Position::bottomCenter, 15.5, 0.3)}, out());
    // setlocale returns null if the locale is not installed, and then nothing was changed that
    // needs putting back.
    if (cLocale)
        std::setlocale(LC_ALL, "C");
    QLocale::setDefault(previous);

    QByteArray messages;
    const QImage image = fx::render(out(), 1, 72, &messages);
    EXPECT_FALSE(image.isNull());
    // The renderer's messages are checked as well as the image, since it may draw a page despite
    // complaining about its syntax.
    EXPECT_TRUE(messages.trimmed().isEmpty()) << messages.constData();
    EXPECT_EQ(fx::run("qpdf", {"--check", out()}).exitCode, 0);
    // The opacity of 0.3 is the number looked for with a comma. The mark's own 0,25 is a different
    // string and is drawn as outlines.
    EXPECT_FALSE(qpdfExpanded(out()).contains("0,3"));
}

} // namespace

namespace {

TEST(WatermarkPreviewDecoration, PaintsTheMarksOverTheBareImageAndIsAbsentWithoutFonts)
{
    const QSizeF page(595, 842);
    // With neither marks nor numbering there is still a decoration, just one that adds nothing. An
    // empty optional is kept for missing fonts, as the end of this test shows.
    const std::optional<PDFThumbnailDecoration> bare = PDFWatermark::previewDecoration(page, 1, {}, {Mode::off, {}});
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->layout.mark);
    EXPECT_FALSE(bare->flatPaper);
    EXPECT_EQ(bare->contentFrame, QRectF(QPointF(0, 0), page));
    RecordingCanvas nothing;
    // The function may be left unset when there is nothing to paint, and calling an empty one
    // would throw.
    if (bare->drawOverlay)
        bare->drawOverlay(page, nothing);
    EXPECT_TRUE(nothing.events.empty());

    const std::vector<Settings> settings{mark("CONFIDENTIAL", Position::bottomLeft, 15, 0.25)};
    const std::optional<PDFThumbnailDecoration> decorated =
        PDFWatermark::previewDecoration(page, 7, settings, {Mode::fit, {}});
    ASSERT_TRUE(decorated);
    EXPECT_TRUE(decorated->flatPaper);
    ASSERT_TRUE(decorated->layout.mark);
    RecordingCanvas overlay;
    decorated->drawOverlay(page, overlay);
    const WatermarkText expected = PDFWatermark::marks(settings).front();
    // Allows one point because the ink starts a little off the placement, by the blank space
    // beside the first glyph.
    EXPECT_NEAR(overlay.inkOf(RecordingCanvas::Event::sharedPath).left(), expected.placement(page).x, 1.0);

    // Thumbnails paint it: the mark's gray shows over a white bare image.
    QImage white(119, 168, QImage::Format_RGB32);
    white.fill(Qt::white);
    QImage thumbnail(119, 168, QImage::Format_RGB32);
    thumbnail.fill(Qt::black);
    {
        // The painter ends with this block, so painting is finished before the pixels are read.
        QPainter painter(&thumbnail);
        decorated->paint(painter, QRectF(0, 0, 119, 168), white);
    }
    int gray = 0;
    // At a fifth of full size the 5 mm margins come to about 3 pixels, so a mark at the bottom
    // left falls within the first 40 columns and the last 18 rows.
    for (int x = 0; x < 40; ++x)
        for (int y = 150; y < 168; ++y)
            gray += qGray(thumbnail.pixel(x, y)) < 250;
    EXPECT_GT(gray, 0);

    PDFPageNumbering::ScopedFontSource none([](PDFPageNumbering::Font) -> std::optional<QByteArray> { return std::nullopt; });
    PDFWatermark::glyphCache().removeAll();
    // Marks and page numbers each need a font, so either alone gives no decoration without one.
    // With neither, no font is asked for and the decoration is there again.
    EXPECT_FALSE(PDFWatermark::previewDecoration(page, 1, settings, {Mode::off, {}}));
    EXPECT_FALSE(PDFWatermark::previewDecoration(page, 1, {}, {Mode::overlay, {}}));
    EXPECT_TRUE(PDFWatermark::previewDecoration(page, 1, {}, {Mode::off, {}}));
}

} // namespace

namespace {

// Adds nothing to the fixture; it groups the tests below under a name of their own while keeping
// the folders and helpers.
class WatermarkOutputTest : public WatermarkWriterTest {};

TEST_F(WatermarkOutputTest, AnnotationsBecomeTheirAppearancesAndLinksAreDropped)
{
    const QByteArray green = "0 1 0 rg 0 0 100 100 re f";
    const QByteArray red = "1 0 0 rg 0 0 100 100 re f";
    const QByteArray page = "1 1 1 rg 0 0 400 400 re f";
    // Works out /Length from the data, so the stream contents can be edited without correcting a
    // number by hand.
    const auto stream = [](const QByteArray& extra, const QByteArray& data) {
        return "<< " + extra + " /Length " + QByteArray::number(data.size()) + " >>\nstream\n" + data + "\nendstream";
    };
    // In an annotation's /F entry, 4 is the print flag and 2 the hidden flag. The green square,
    // object 5, is therefore shown, and the red one, object 7, is not. Object 9 is a link and has
    // no appearance to draw.
    const QByteArray bytes = PdfFixtures::pdfFromObjects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 400] /Resources << >> /Contents 4 0 R"
        " /Annots [5 0 R 7 0 R 9 0 R] >>",
        stream("", page),
        "<< /Type /Annot /Subtype /Square /Rect [50 50 150 150] /F 4 /AP << /N 6 0 R >> >>",
        stream("/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources << >>", green),
        "<< /Type /Annot /Subtype /Square /Rect [250 250 350 350] /F 2 /AP << /N 8 0 R >> >>",
        stream("/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources << >>", red),
        "<< /Type /Annot /Subtype /Link /Rect [200 50 300 100] /A << /S /URI /URI (https://example.com/) >> >>",
    });
    const PDFInput input = import(bytes);
    write(input, {mark("x")}, out());
    ASSERT_EQ(fx::run("qpdf", {"--check", out()}).exitCode, 0);
    const QByteArray expanded = qpdfExpanded(out());
    EXPECT_FALSE(expanded.contains("/Annots"));
    EXPECT_FALSE(expanded.contains("example.com"));

    const QImage image = fx::render(out(), 1, 72);
    ASSERT_EQ(image.size(), QSize(400, 400));
    // The green square is centred on (100, 100) in PDF coordinates, which is row 400 - 100 = 300
    // in the image. The hidden one, centred on (300, 300), would appear at row 100.
    EXPECT_LT(qGray(image.pixel(100, 300)), 200); // the visible square, y flipped
    EXPECT_EQ(qGray(image.pixel(300, 100)), 255);  // the hidden one is not drawn
    // The source file is left as it was.
    EXPECT_TRUE(qpdfExpanded(input.source.file()->path()).contains("/Annots"));
}

TEST_F(WatermarkOutputTest, OneMarkIsEmbeddedOncePerFile)
{
    const PDFInput input = import(fx::pdf(std::vector<fx::Page>(6)));
    // Both marks have the same two lines, size and opacity and differ only in position. Drawn on
    // six pages, that makes 6 × 2 × 2 = 24 uses of two outlines, so storing one per use would show
    // clearly in the counts below.
    write(input, {mark("CONFIDENTIAL\nINTERNAL"), mark("CONFIDENTIAL\nINTERNAL", Position::bottomRight, 15, 0.25)}, out());
    const QByteArray expanded = qpdfExpanded(out());
    // The opacity setting is shared as well: one entry serves both marks on all six pages.
    EXPECT_EQ(expanded.count("/ca 0.25"), 1);
    // Six source pages and the two lines' outlines.
    EXPECT_EQ(expanded.count("/Subtype /Form"), 6 + 2);
    EXPECT_EQ(PDFDocumentSupport::open(out())->pageCount(), 6);
}

} // namespace
