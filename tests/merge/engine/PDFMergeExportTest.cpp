/*
 * Runs real merges on generated PDFs and judges the files they write, mainly with external
 * programs: qpdf for structure, pdftoppm for pixels and dmtxread for label symbols. The uniform
 * flag picks one of two paths, and many tests run both: true redraws pages centred on one common
 * canvas, false copies them with their own boxes, links and form fields. Inputs, library and
 * output live in the fixture's folders, so a second merge in a test meets the output of the first.
 * The last tests cover refusals, cancelling and progress, where what stays on disk counts as much
 * as the error thrown.
 */
#include "merge/engine/PDFMerge.h"

#include "MergeTestSupport.h"
#include "labels/engine/LabelCSVSession.h"
#include "pdfservices/PDFDocumentFailure.h"
#include "platform/async/Cancellation.h"
#include "platform/pdf/detail/PdfObjectCopier.h"
#include "support/BusyWorkers.h"
#include "support/FidelityFixtures.h"
#include "support/LabelFixtures.h"
#include "support/LinkedFormFixtures.h"
#include "support/MergeFixtures.h"
#include "support/TestFiles.h"
#include "support/Thrown.h"
#include "watermark/engine/PDFWatermark.h"

#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>

// Fixture pages name only the fields they set.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using namespace mergetest;
using MergeFixtures::Page;
using PDFMerge::Mode;
using NumberMode = PDFPageNumbering::Mode;

const QSizeF a4 = LabelFixtures::a4;

// GoogleTest builds a new fixture object for every test, so `folders` is not carried from one test
// to the next; within a test it is shared by all merges.
class PDFMergeExportTest : public ::testing::Test {
protected:
    // Each call writes to the same output path, so a test that merges in a loop must inspect the
    // file before the next round. The mode defaults to interleave; tests that rely on whole files
    // following each other pass append.
    void merge(const QList<PDFInput>& inputs, bool uniform, Mode mode = Mode::interleave,
               const PDFMerge::ProgressCallback& progress = {})
    {
        // The library folder is handed over because the export refuses destinations inside it. The
        // default numbering settings apply to the inputs that ask for numbers.
        PDFMerge::exportPDF(inputs, folders.output(), folders.library.path(), uniform, mode, PDFPageNumbering::Settings{},
                            progress);
    }

    // A label batch of `codes` on the single-placeholder A4 template, through inspectLabels.
    PDFInput labelBatch(const QStringList& codes)
    {
        // The template is written to the same library path on every call. Two batches in one test
        // therefore share the file, which works because its bytes come from the same fixture.
        const QString path = folders.library.filePath(QStringLiteral("template.pdf"));
        PdfFixtures::writeFile(path, LabelFixtures::placeholderTemplate());
        LabelCSVSession::Association association;
        // One code makes one page, so an empty list gives a source that is accepted here and
        // contributes no pages to the merge.
        association.codes = codes;
        return PDFMerge::inspectLabels(QStringLiteral("AZ 标签"), path, association, PDFPageNumbering::Style{});
    }

    Folders folders;
};

// Reads a Data Matrix symbol in `area` (points, origin bottom-left) of page `page` (from 1).
QString readSymbol(const QString& pdf, int page, QSizeF pageSize, const QRectF& area, const QString& folder)
{
    // PDF points are 1/72 inch, so at 150 dpi one point is 150 / 72 = 2.08 pixels. The same factor
    // must serve the rendering and the crop below.
    const double dpi = 150, scale = dpi / 72;
    const QString stem = folder + QStringLiteral("/symbol-%1").arg(page);
    // With -singlefile pdftoppm writes exactly `stem`.png; without it a page number would be added
    // to the name and the image would not be found.
    tool(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QString::number(dpi), QStringLiteral("-f"), QString::number(page),
                                      QStringLiteral("-l"), QString::number(page), QStringLiteral("-singlefile"),
                                      QStringLiteral("-png"), pdf, stem});
    const QImage image(stem + QStringLiteral(".png"));
    // The area counts y upwards and the image counts downwards. QRectF::bottom() is y plus height,
    // here the upper edge, so the crop starts at page height minus bottom(). On an 842-point page
    // an area with y 100 and height 50 starts (842 - 150) * 2.08 pixels from the top.
    // toAlignedRect rounds outwards, so no partly covered pixel is lost.
    const QRect pixels = QRectF(area.x() * scale, (pageSize.height() - area.bottom()) * scale, area.width() * scale,
                                area.height() * scale)
                             .toAlignedRect();
    const QString crop = stem + QStringLiteral("-crop.png");
    image.copy(pixels).save(crop, "PNG");
    // The exit code is not looked at: a symbol that cannot be read gives text other than the
    // expected code, and the caller's comparison reports that. The options stop dmtxread after one
    // symbol or five seconds.
    int exitCode = -1;
    return QString::fromUtf8(ProtectedPdfFixtures::runTool(QStringLiteral("dmtxread"),
                                                           {QStringLiteral("-N1"), QStringLiteral("-m5000"), crop}, &exitCode))
        .trimmed();
}

// The common canvas takes the greatest width and the greatest height separately: 595 x 842 and 612
// x 792 give 612 x 842, a size neither page has. Pages are moved to its centre and not scaled.
TEST_F(PDFMergeExportTest, UniformCanvasCentresEveryPageAtItsOwnSize)
{
    const PDFInput a = folders.input(QStringLiteral("A.pdf"), MergeFixtures::textPdf({{.mediaBox = QRectF(0, 0, 595, 842), .texts = {{"A1"}}}}));
    const QByteArray letter = MergeFixtures::textPdf({{.mediaBox = QRectF(0, 0, 612, 792), .texts = {{"L1"}}}});
    const PDFInput l = folders.input(QStringLiteral("L.pdf"), letter);
    merge({a, l}, true, Mode::append);

    const QString out = folders.output();
    tool(QStringLiteral("qpdf"), {QStringLiteral("--check"), out});
    const auto pageBoxes = boxes(out, 2);
    for (const auto& page : pageBoxes) {
        EXPECT_EQ(page.at(QStringLiteral("MediaBox")), QStringLiteral("0.00 0.00 612.00 842.00"));
        EXPECT_EQ(page.at(QStringLiteral("rot")), QStringLiteral("0"));
    }
    const QpdfJson json = qpdfJson(out);
    EXPECT_FALSE(json.page(0).contains(QStringLiteral("/Rotate")));

    const std::vector<Word> merged = words(out);
    const std::optional<Word> a1 = word(merged, QStringLiteral("A1"));
    const std::optional<Word> l1 = word(merged, QStringLiteral("L1"));
    // Both values are dereferenced below, so the test has to stop here when a word is missing.
    ASSERT_TRUE(a1 && l1);
    EXPECT_EQ(a1->page, 0);
    EXPECT_EQ(l1->page, 1);
    // The narrower page moves right by (612 - 595) / 2 = 8.5 points, so a word starting at x 72 on
    // its own page ends up at 80.5.
    EXPECT_NEAR(a1->box.x(), 80.5, 0.1);
    // The letter page already has the full width and lacks 842 - 792 = 50 points of height, so
    // centring shifts it by 25 in y and 0 in x. The starting position is read from the source file
    // instead of being assumed.
    const std::optional<Word> own = word(words(folders.sources.filePath(QStringLiteral("L.pdf"))), QStringLiteral("L1"));
    ASSERT_TRUE(own);
    EXPECT_NEAR(l1->box.y() - own->box.y(), 25, 0.1);
    EXPECT_NEAR(l1->box.x(), own->box.x(), 0.1);
}

TEST_F(PDFMergeExportTest, CopyPathKeepsTheOrderAndEveryPageAsItWas)
{
    // The three pages differ in media box, crop box and rotation, so a page that received a
    // neighbour's boxes or a common size would fail the comparison below.
    const PDFInput a = folders.input(QStringLiteral("A.pdf"), MergeFixtures::textPdf({
        {.mediaBox = QRectF(0, 0, 595, 842), .texts = {{"A1"}}},
        {.mediaBox = QRectF(0, 0, 600, 800), .cropBox = QRectF(20, 30, 500, 700), .texts = {{"A2", 100, 100}}},
        {.mediaBox = QRectF(0, 0, 400, 300), .rotate = 90, .texts = {{"A3"}}},
    }));
    const PDFInput b = folders.input(QStringLiteral("B.pdf"), MergeFixtures::textPdf({{.rotate = 180, .texts = {{"B1", 100, 100}}}}));
    const PDFInput c = folders.input(QStringLiteral("C.pdf"), MergeFixtures::namedPages("C", 2, QSizeF(300, 300)));

    struct Case {
        Mode mode;
        QStringList order;
    };
    // Interleave takes one page from each source per round and skips the sources that have run
    // out. With 3, 1 and 2 pages the rounds are A1 B1 C1, then A2 C2, then A3.
    for (const Case& test : {Case{Mode::interleave, {"A1", "B1", "C1", "A2", "C2", "A3"}},
                             Case{Mode::append, {"A1", "A2", "A3", "B1", "C1", "C2"}}}) {
        merge({a, b, c}, false, test.mode);
        const QString out = folders.output();
        tool(QStringLiteral("qpdf"), {QStringLiteral("--check"), out});
        EXPECT_EQ(pageTexts(out), test.order);

        // The page counts must match the inputs above: three for A, one for B and two for C.
        const auto sourceBoxes = [&](const QString& name) {
            return boxes(folders.sources.filePath(name), name == u"A.pdf" ? 3 : name == u"B.pdf" ? 1 : 2);
        };
        // Keyed by the text printed on the page, so that the boxes can be looked up in output
        // order. In interleave mode output page 4 shows A2 and must have the boxes of the second
        // page of A.pdf.
        std::map<QString, std::map<QString, QString>> expected;
        for (const QString& name : {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}) {
            const auto list = sourceBoxes(name + QStringLiteral(".pdf"));
            for (std::size_t i = 0; i < list.size(); ++i)
                expected[name + QString::number(i + 1)] = list[i];
        }
        const auto outBoxes = boxes(out, 6);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(outBoxes[std::size_t(i)], expected[test.order.at(i)]) << test.order.at(i).toStdString();
    }
}

// More sources than the export writes parts side by side: several sources share a part, and
// the pages still come in the planned order on both paths.
TEST_F(PDFMergeExportTest, ManySourcesKeepThePlannedOrderOnBothPaths)
{
    QList<PDFInput> inputs;
    std::vector<int> counts;
    // Sources A to K get 1, 2, 3, 1, 2, 3 and so on pages, 21 in all. The uneven counts make
    // interleaved sources run out at different rounds.
    for (int i = 0; i < 11; ++i) {
        const QByteArray name = QByteArray(1, char('A' + i));
        counts.push_back(i % 3 + 1);
        inputs << folders.input(QString::fromLatin1(name + ".pdf"), MergeFixtures::namedPages(name, counts.back()));
    }
    for (bool uniform : {false, true}) {
        for (Mode mode : {Mode::interleave, Mode::append}) {
            merge(inputs, uniform, mode);
            QStringList expected;
            // Positions count files and pages from 0, while the fixture prints pages from 1: file
            // 2, page 0 becomes "C1". The expectation comes from the planner itself, so this
            // checks that the export follows the plan; the plan is pinned by the literal lists in
            // CopyPathKeepsTheOrderAndEveryPageAsItWas.
            for (const PDFMerge::Position& position : PDFMerge::positions(counts, mode))
                expected << QString(QChar('A' + position.file)) + QString::number(position.page + 1);
            const QString out = folders.output();
            tool(QStringLiteral("qpdf"), {QStringLiteral("--check"), out});
            EXPECT_EQ(pageTexts(out), expected) << "uniform " << uniform;
        }
    }
}

// A long file is drawn in pieces side by side, each from a reader of its own: its pages still
// come in order, each with its own text. Six parts are asked for whatever the machine has, so the
// 2500-page file is drawn in its two pieces of 1000 pages or more everywhere.
TEST_F(PDFMergeExportTest, ALongFileDrawnInPiecesKeepsItsPagesInOrder)
{
    const PDFInput a = folders.input(QStringLiteral("A.pdf"), MergeFixtures::namedPages("A", 2500, QSizeF(200, 200)));
    const PDFInput b = folders.input(QStringLiteral("B.pdf"), MergeFixtures::namedPages("B", 3, QSizeF(200, 200)));
    // The setting is static and outlives the test object, so it must be undone before other tests
    // run.
    PDFMerge::setMostParts(6);
    // A destructor does the reset, so it also happens when the test leaves early through an
    // exception.
    struct Reset {
        ~Reset() { PDFMerge::setMostParts(std::nullopt); }
    } reset;
    QStringList expected;
    // The plan starts A1 B1 A2 B2 A3 B3 and then runs from A4 to A2500 without a break, so most of
    // the long file has to join up across its pieces with nothing between them.
    for (const PDFMerge::Position& position : PDFMerge::positions({2500, 3}, Mode::interleave))
        expected << QString(QChar('A' + position.file)) + QString::number(position.page + 1);
    // Also with every shared worker taken by other work: the pieces are then drawn by the export's
    // own thread.
    for (const bool workersBusy : {false, true}) {
        SCOPED_TRACE(workersBusy);
        // Constructed only for the second round and destroyed at the end of it, which limits the
        // occupied workers to that one merge.
        std::optional<BusyWorkers> busy;
        if (workersBusy)
            busy.emplace();
        merge({a, b}, true, Mode::interleave);
        const QString out = folders.output();
        tool(QStringLiteral("qpdf"), {QStringLiteral("--check"), out});
        EXPECT_EQ(pageTexts(out), expected);
    }
}

// Two sources with forms: the file has one form, holding the fields of both.
TEST_F(PDFMergeExportTest, FieldsOfTwoFormsStayInTheOneForm)
{
    // Both forms come from the same fixture call, so their fields are alike; the result must still
    // hold two of them, one per source, and not a single shared one.
    const PDFInput first = folders.input(QStringLiteral("first.pdf"), LinkedFormFixtures::linkedFormPdf());
    const PDFInput plain = folders.input(QStringLiteral("plain.pdf"), MergeFixtures::namedPages("P", 2));
    const PDFInput second = folders.input(QStringLiteral("second.pdf"), LinkedFormFixtures::linkedFormPdf());
    merge({first, plain, second}, false, Mode::append);
    const QString out = folders.output();
    tool(QStringLiteral("qpdf"), {QStringLiteral("--check"), out});
    const QJsonObject form = QJsonDocument::fromJson(tool(QStringLiteral("qpdf"), {QStringLiteral("--json=2"),
                                                                                  QStringLiteral("--json-key=acroform"), out}))
                                 .object()
                                 .value(QStringLiteral("acroform"))
                                 .toObject();
    std::vector<std::pair<int, QString>> fields;
    // Pairs each field's page, counted from 1, with its value. qpdf's JSON version 2 marks text
    // strings with the prefix "u:", hence "u:hello" below.
    for (const QJsonValue& field : form.value(QStringLiteral("fields")).toArray())
        fields.emplace_back(field.toObject().value(QStringLiteral("pageposfrom1")).toInt(),
                            field.toObject().value(QStringLiteral("value")).toString());
    // Each form's field sits on its second page: pages 2 and 2 + 5 + 2.
    EXPECT_EQ(fields, (std::vector<std::pair<int, QString>>{{2, QStringLiteral("u:hello")}, {9, QStringLiteral("u:hello")}}));
    EXPECT_TRUE(pageTexts(out).value(1).contains(QStringLiteral("hello")));
}

TEST_F(PDFMergeExportTest, TheSameFileTwiceGivesTwoPagesOfItsOwn)
{
    const PDFInput a = folders.input(QStringLiteral("A.pdf"), MergeFixtures::namedPages("A", 1));
    // The copy refers to the same file on disk and differs only in its id, as when a user adds one
    // file twice.
    PDFInput again = a;
    again.id = QUuid::createUuid();
    merge({a, again}, false);
    const QString out = folders.output();
    tool(QStringLiteral("qpdf"), {QStringLiteral("--check"), out});
    EXPECT_EQ(pageTexts(out), (QStringList{QStringLiteral("A1"), QStringLiteral("A1")}));
    const QpdfJson json = qpdfJson(out);
    ASSERT_EQ(json.pages.size(), 2);
    // Equal text is not enough: two entries of the page list naming one object would look the same
    // to a reader, yet a change to one would show on both.
    EXPECT_NE(json.pages.at(0).toObject().value(QStringLiteral("object")),
              json.pages.at(1).toObject().value(QStringLiteral("object")));
    EXPECT_EQ(json.pageObjects(), 2);
}

TEST_F(PDFMergeExportTest, LabelBatchInterleavesWithANumberedFile)
{
    // Only the file asks for numbers; the label batch is built with a default style. The file's
    // pages are grey so that the white plate behind a number can be found by its pixels.
    PDFInput f = folders.input(QStringLiteral("F.pdf"), MergeFixtures::namedPages("F", 2, a4, 0.6));
    f.numbering = NumberMode::overlay;
    const PDFInput labels = labelBatch({QStringLiteral("AZ:001"), QStringLiteral("AZ:002"), QStringLiteral("AZ:003")});
    merge({f, labels}, true);

    const QString out = folders.output();
    tool(QStringLiteral("qpdf"), {QStringLiteral("--check"), out});
    const QStringList texts = pageTexts(out);
    ASSERT_EQ(texts.size(), 5);
    // These are exact matches, so a page number that turned up in the extracted text would fail
    // them.
    EXPECT_EQ(texts.at(0), QStringLiteral("F1"));
    EXPECT_EQ(texts.at(2), QStringLiteral("F2"));

    // The 20 points added on each side leave an empty margin around the symbol, which Data Matrix
    // readers need to find its border.
    const QRectF symbol = labels.source.labels()->region.in(QRectF(QPointF(0, 0), a4)).adjusted(-20, -20, 20, 20);
    // Two file pages against three labels interleave as F1, label 1, F2, label 2, label 3, which
    // puts the labels on pages 2, 4 and 5.
    const int labelPages[] = {2, 4, 5};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(readSymbol(out, labelPages[i], a4, symbol, folders.outputs.path()), QStringLiteral("AZ:00%1").arg(i + 1));

    // The number plates: white on the grey file pages; the label pages' corner is the template's.
    const double scale = 4; // pixels per point
    const QString templatePath = folders.library.filePath(QStringLiteral("template.pdf"));
    // 72 * 4 = 288 dpi gives whole pixels per point, so edges can be measured to a quarter of a
    // point. pdftoppm pads page numbers to the width of the page count; with five pages the files
    // are named page-1 to page-5.
    tool(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QString::number(72 * scale), QStringLiteral("-gray"),
                                      QStringLiteral("-png"), out, folders.outputs.filePath(QStringLiteral("page"))});
    tool(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QString::number(72 * scale), QStringLiteral("-gray"),
                                      QStringLiteral("-singlefile"), QStringLiteral("-png"), templatePath,
                                      folders.outputs.filePath(QStringLiteral("template"))});
    // Lower right, points, clear of the page edges' partly covered pixels.
    const QRectF corner(a4.width() - 80, 1, 79, 40);
    auto cornerOf = [&](const QString& png) {
        const QImage image(png);
        EXPECT_FALSE(image.isNull()) << png.toStdString();
        const QRect area = QRectF(corner.x() * scale, (a4.height() - corner.bottom()) * scale, corner.width() * scale,
                                  corner.height() * scale)
                               .toAlignedRect();
        return image.copy(area).convertToFormat(QImage::Format_Grayscale8);
    };
    const QImage templateCorner = cornerOf(folders.outputs.filePath(QStringLiteral("template.png")));
    QImage plates[2];
    for (int page = 1; page <= 5; ++page) {
        const QImage part = cornerOf(folders.outputs.filePath(QStringLiteral("page-%1.png").arg(page)));
        const bool filePage = page == 1 || page == 3;
        if (!filePage) {
            // Template and output are rendered with the same resolution and options, so the corner
            // can be compared pixel for pixel; any mark drawn there would differ.
            EXPECT_EQ(part, templateCorner) << "no number on label page " << page;
            continue;
        }
        // Finds the plate's right edge as the last nearly white column and the foot of the digit
        // as the lowest nearly black row. The page's grey falls between both thresholds and counts
        // as neither. The -1 start shows when no white was found.
        int rightWhite = -1, lowestDark = -1;
        for (int y = 0; y < part.height(); ++y)
            for (int x = 0; x < part.width(); ++x) {
                const int grey = qGray(part.pixel(x, y));
                if (grey > 250)
                    rightWhite = std::max(rightWhite, x);
                if (grey < 60)
                    lowestDark = std::max(lowestDark, y);
            }
        plates[page == 1 ? 0 : 1] = part;
        ASSERT_GE(rightWhite, 0) << "page " << page;
        // The +1 turns a pixel index into that pixel's right edge. A last white column of 262
        // gives 263 / 4 = 65.75 points from the corner's left side, which lies 80 points from the
        // page edge, so the margin is 14.25.
        const double plateRight = corner.x() + (rightWhite + 1) / scale;
        EXPECT_NEAR(a4.width() - plateRight, 14.17, 0.5) << "page " << page;
        // The digits 1 and 2 have no part below the line they stand on, so their lowest dark row
        // marks the baseline. Row 106 gives 41 - 107 / 4 = 14.25 points above the page edge.
        const double baseline = corner.bottom() - (lowestDark + 1) / scale;
        EXPECT_NEAR(baseline, 14.3, 0.6) << "page " << page;
    }
    // Shows that the number changes from one file page to the next; the digits themselves are not
    // read.
    EXPECT_NE(plates[0], plates[1]) << "1 and 2";
}

// Of the three links only the two with a URI survive. The jump inside the document is dropped on
// this path, where the pages are redrawn, although the copy path keeps it.
TEST_F(PDFMergeExportTest, VectorPathKeepsOnlyWebLinksMovedWithThePage)
{
    const PDFInput linked = folders.input(QStringLiteral("links.pdf"), MergeFixtures::textPdf({{
        .texts = {{"Links"}},
        .annotations = {"<< /Type /Annot /Subtype /Link /Rect [550 700 700 760] /A << /S /URI /URI (https://example.com/x) >> >>",
                        "<< /Type /Annot /Subtype /Link /Rect [10 10 60 60] /A << /S /GoTo /D [@page /Fit] >> >>",
                        // As dvipdfmx writes a mail text: a NUL at the end, a rectangle without height.
                        "<< /Type /Annot /Subtype /Link /Rect [100 100 200 100] /A << /S /URI /URI <6D61696C746F3A61206174206200> >> >>"},
    }}));
    const PDFInput a3 = folders.input(QStringLiteral("A3.pdf"), MergeFixtures::namedPages("Big", 1, QSizeF(842, 1191)));
    merge({linked, a3}, true);

    const QpdfJson json = qpdfJson(folders.output());
    const std::vector<QJsonObject> annotations = json.annotations(0);
    ASSERT_EQ(annotations.size(), 2u);
    // The NUL that ends the source string is gone, while the rest of the text is kept as written.
    EXPECT_EQ(annotations[1].value(QStringLiteral("/A")).toObject().value(QStringLiteral("/URI")).toString(),
              QStringLiteral("u:mailto:a at b"));
    // The 612 x 792 page is centred on 842 x 1191, so everything moves by (842 - 612) / 2 = 115
    // and (1191 - 792) / 2 = 199.5. A rectangle without height moves like the others and is not
    // thrown away as empty.
    expectRect(annotations[1].value(QStringLiteral("/Rect")).toArray(), {215, 299.5, 315, 299.5});
    EXPECT_EQ(annotations[0].value(QStringLiteral("/Subtype")).toString(), QStringLiteral("/Link"));
    EXPECT_EQ(annotations[0].value(QStringLiteral("/A")).toObject().value(QStringLiteral("/URI")).toString(),
              QStringLiteral("u:https://example.com/x"));
    // The link reached 88 points past its page. Its right side would move from 700 to 815, but it
    // is cut at the page's own edge, 612 + 115 = 727, so it does not cover the canvas beside the
    // page.
    expectRect(annotations[0].value(QStringLiteral("/Rect")).toArray(), {665, 899.5, 727, 959.5});
    EXPECT_TRUE(json.annotations(1).empty());
}

// A page whose resources lead through 50 000 references, and a form with a damaged field, merge on
// both paths into files qpdf accepts.
TEST_F(PDFMergeExportTest, DeepChainsAndDamagedFieldsMergeOnBothPaths)
{
    // Code that followed references by recursion would need a stack frame for each of the 50 000
    // steps. The chain also stays below the copier's bound, which a chain of 200 000 exceeds in
    // the next test.
    const PDFInput deep = folders.input(QStringLiteral("deep.pdf"), FidelityFixtures::deepChainPdf(50000));
    const PDFInput damaged = folders.input(QStringLiteral("damaged.pdf"), FidelityFixtures::damagedFieldPdf());
    const PDFInput small = folders.input(QStringLiteral("small.pdf"), MergeFixtures::namedPages("S", 1, QSizeF(100, 100)));
    for (bool uniform : {true, false}) {
        SCOPED_TRACE(uniform ? "vector" : "copy");
        ASSERT_NO_THROW(merge({deep, damaged, small}, uniform, Mode::append));
        tool(QStringLiteral("qpdf"), {QStringLiteral("--check"), folders.output()});
    }
}

// A page reaching more objects than the copier's bound is refused with its message on the vector
// path, in either order. (The copy path writes plain pages of a source as they are stored, without
// the copier.)
TEST_F(PDFMergeExportTest, PagesReachingTooManyObjectsAreRefusedWithTheReason)
{
    const PDFInput deep = folders.input(QStringLiteral("deep.pdf"), FidelityFixtures::deepChainPdf(200000));
    const PDFInput nulls = folders.input(QStringLiteral("nulls.pdf"), FidelityFixtures::manyNullsPdf(200000));
    const PDFInput small = folders.input(QStringLiteral("small.pdf"), MergeFixtures::namedPages("S", 1, QSizeF(100, 100)));
    // The two inputs reach their many objects differently, one through a long chain and one
    // through a mass of nulls, and both have to count towards the bound.
    for (const PDFInput& input : {deep, nulls}) {
        for (Mode mode : {Mode::append, Mode::interleave}) {
            SCOPED_TRACE(input.name.toStdString());
            try {
                merge({small, input}, true, mode);
                // Reached only when the merge returns normally; without it a missing refusal would
                // pass unnoticed.
                ADD_FAILURE() << "merged";
            } catch (const UserError& error) {
                // The error arrives as the general UserError, so the message is what identifies
                // the copier's bound as the reason.
                EXPECT_EQ(error.message(), PdfObjectLimitError().message());
            }
            EXPECT_FALSE(QFile::exists(folders.output()));
        }
    }
}

// A form serves every page of a file: what the output's form reaches is bounded by the pages the
// output takes, not charged to its first page. pgfplots' manual (573 pages, TeX-made, with
// animation fields; from Debian's texlive-pictures-doc, installed by scripts/install-deps --bench)
// was refused with the bound's message: its fields reach 156 000 values, no page more than 24 000.
TEST_F(PDFMergeExportTest, AFormIsBoundedByThePagesItServesNotChargedToTheFirstPage)
{
    const QString manual = QStringLiteral("/usr/share/doc/texlive-doc/latex/pgfplots/pgfplots.pdf");
    // The manual belongs to a system package, so a machine without it skips the test instead of
    // failing.
    if (!QFile::exists(manual))
        GTEST_SKIP() << "pgfplots' manual is not installed";
    QFile file(manual);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const PDFInput form = folders.input(QStringLiteral("pgfplots.pdf"), file.readAll());
    // Giving the file twice on the copy path makes the output carry its form for both copies, each
    // bounded by its own pages.
    ASSERT_NO_THROW(merge({form, form}, false, Mode::append));
    tool(QStringLiteral("qpdf"), {QStringLiteral("--check"), folders.output()});
}

// Copied pages keep only the streams of their /Contents: entries naming missing objects or
// anything else are dropped, and a page left with none has none.
TEST_F(PDFMergeExportTest, CopiedPagesKeepOnlyContentStreams)
{
    const PDFInput stray = folders.input(QStringLiteral("stray.pdf"), FidelityFixtures::strayContentsPdf());
    const PDFInput small = folders.input(QStringLiteral("small.pdf"), MergeFixtures::namedPages("S", 1, QSizeF(100, 100)));
    merge({stray, small}, false, Mode::append);
    tool(QStringLiteral("qpdf"), {QStringLiteral("--check"), folders.output()});
    const QpdfJson json = qpdfJson(folders.output());
    ASSERT_EQ(json.pages.size(), 3);
    // toArray() returns an empty array for anything that is not one, so this requires /Contents to
    // be an array with exactly one entry left.
    EXPECT_EQ(json.page(0).value(QStringLiteral("/Contents")).toArray().size(), 1);
    EXPECT_FALSE(json.page(1).contains(QStringLiteral("/Contents")));
}

TEST_F(PDFMergeExportTest, CopyPathKeepsLinksAndFieldsAndNoForeignPages)
{
    const PDFInput linked = folders.input(QStringLiteral("form.pdf"), LinkedFormFixtures::linkedFormPdf());
    const PDFInput other = folders.input(QStringLiteral("other.pdf"), MergeFixtures::textPdf({{
        .texts = {{"Other"}},
        .annotations = {"<< /Type /Annot /Subtype /Link /Rect [550 700 700 760] /A << /S /URI /URI (https://example.com/x) >> >>",
                        "<< /Type /Annot /Subtype /Link /Rect [10 10 60 60] /A << /S /GoTo /D [@page /Fit] >> >>"},
    }}));
    merge({other, linked}, false, Mode::append);

    const QString out = folders.output();
    tool(QStringLiteral("qpdf"), {QStringLiteral("--check"), out});
    const QpdfJson json = qpdfJson(out);
    ASSERT_EQ(json.pages.size(), 6);
    // The form has five pages and the other file one. A sixth page object is the last allowed: a
    // link or field that dragged along another copy of its page would raise the count.
    EXPECT_EQ(json.pageObjects(), 6);
    const std::vector<QJsonObject> annotations = json.annotations(0);
    ASSERT_EQ(annotations.size(), 2u);
    // Copied pages keep their origin, so the rectangles come out unchanged, including the one that
    // reaches past the page edge.
    expectRect(annotations[0].value(QStringLiteral("/Rect")).toArray(), {550, 700, 700, 760});
    expectRect(annotations[1].value(QStringLiteral("/Rect")).toArray(), {10, 10, 60, 60});
    // Object numbers change in a merge, so the jump's target has to be rewritten to the new page
    // object. A target left at the old number would point at some unrelated object or at none.
    const QJsonValue target = annotations[1].value(QStringLiteral("/A")).toObject().value(QStringLiteral("/D")).toArray().at(0);
    EXPECT_EQ(target, json.pages.at(0).toObject().value(QStringLiteral("object"))) << "points at its own output page";
    // The field on the form's second page (output page 3) still shows its value.
    EXPECT_TRUE(pageTexts(out).at(2).contains(QStringLiteral("hello")));
}

TEST_F(PDFMergeExportTest, WatermarkedSourceKeepsItsMarksAndNumbersAndNothingElse)
{
    // The page has a web link, which the vector path would keep for an ordinary file; for a
    // watermarked source it must be gone.
    const QByteArray bytes = MergeFixtures::textPdf({{
        .texts = {{"W1"}},
        .annotations = {"<< /Type /Annot /Subtype /Link /Rect [100 100 200 200] /A << /S /URI /URI (https://example.com/w) >> >>"},
    }});
    const PDFInput plain = folders.input(QStringLiteral("W.pdf"), bytes);
    PDFWatermark::Settings mark;
    mark.text = QStringLiteral("机密");
    const PDFPageNumbering::Style numbering{NumberMode::overlay, PDFPageNumbering::Settings{}};
    PDFInput watermarked = plain;
    watermarked.id = QUuid::createUuid();
    // The numbering travels inside the source together with the marks, so the input's own
    // `numbering` field is left alone here, unlike in the reference below.
    watermarked.source = PDFInput::Source::watermarked({
        .file = *plain.source.file(),
        .marks = std::make_shared<const std::vector<PDFWatermark::Settings>>(std::vector{mark}),
        .numbering = numbering,
    });
    // This page has the same 612 x 792 size, so the canvas equals the watermarked page and nothing
    // is shifted. Otherwise the images could not be compared pixel by pixel.
    const PDFInput other = folders.input(QStringLiteral("O.pdf"), MergeFixtures::namedPages("O", 1, QSizeF(612, 792)));
    merge({watermarked, other}, true);

    // The watermark tab's own output of the same file is the reference for marks and number.
    PDFInput numbered = plain;
    numbered.numbering = NumberMode::overlay;
    const QString reference = folders.output(QStringLiteral("reference.pdf"));
    PDFWatermark::writePDF(numbered, {mark}, PDFPageNumbering::Settings{}, reference);

    const QString out = folders.output();
    EXPECT_TRUE(qpdfJson(out).annotations(0).empty());
    tool(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("72"), QStringLiteral("-f"), QStringLiteral("1"),
                                      QStringLiteral("-l"), QStringLiteral("1"), QStringLiteral("-singlefile"),
                                      QStringLiteral("-gray"), QStringLiteral("-png"), out, folders.output(QStringLiteral("m"))});
    tool(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("72"), QStringLiteral("-singlefile"),
                                      QStringLiteral("-gray"), QStringLiteral("-png"), reference, folders.output(QStringLiteral("r"))});
    const QImage merged(folders.output(QStringLiteral("m.png")));
    const QImage expected(folders.output(QStringLiteral("r.png")));
    // The loop reads both images at the same coordinates, so a difference in size has to end the
    // test first.
    ASSERT_EQ(merged.size(), expected.size());
    int differing = 0, dark = 0;
    for (int y = 0; y < merged.height(); ++y)
        for (int x = 0; x < merged.width(); ++x) {
            // Differences of up to 40 grey levels are ignored, since edges may be smoothed
            // slightly differently. At 72 dpi the page has 612 * 792 = 484 704 pixels, of which
            // fewer than 20 may differ by more.
            differing += std::abs(qGray(merged.pixel(x, y)) - qGray(expected.pixel(x, y))) > 40;
            dark += qGray(expected.pixel(x, y)) < 128;
        }
    // Keeps two blank pages from passing as a match.
    EXPECT_GT(dark, 200) << "the reference shows text, marks and a number";
    EXPECT_LT(differing, 20);
}

TEST_F(PDFMergeExportTest, RefusesTooFewSourcesBeforeOpeningAnything)
{
    PDFInput a = folders.input(QStringLiteral("A.pdf"), MergeFixtures::namedPages("A", 1));
    // With the file gone, an export that opened its sources before counting them would fail with a
    // different error.
    QFile::remove(a.source.file()->path());
    EXPECT_EQ(thrownBy<PDFMerge::Failure>([&] { merge({a}, true); }), PDFMerge::Failure::tooFewFiles());
    EXPECT_EQ(thrownBy<PDFMerge::Failure>([&] { merge({}, false); }).message(), QStringLiteral("请至少添加两项合并来源。"));
}

TEST_F(PDFMergeExportTest, AWorkingCopyThatGainedAPageIsChanged)
{
    const PDFInput a = folders.input(QStringLiteral("A.pdf"), MergeFixtures::namedPages("A", 1));
    const PDFInput b = folders.input(QStringLiteral("B.pdf"), MergeFixtures::namedPages("B", 1));
    // The input recorded one page when it was added, and its file now has two. Page positions
    // planned from the old count would no longer fit, so the export refuses and names the file.
    PdfFixtures::writeFile(b.source.file()->path(), MergeFixtures::namedPages("B", 2));
    for (bool uniform : {true, false}) {
        const auto failure = thrownBy<PDFMerge::Failure>([&] { merge({a, b}, uniform); });
        EXPECT_EQ(failure.message(), QStringLiteral("“B.pdf”的页数已变化，请重新添加后再导出。"));
    }
    // Both rounds failed, so neither the output nor a temporary folder may remain.
    EXPECT_TRUE(folders.outputEntries().isEmpty());
}

TEST_F(PDFMergeExportTest, NoPagesAtAllPublishesNothing)
{
    // Two sources satisfy the minimum, so the merge gets past that check and fails only because
    // there is no page to write.
    const PDFInput first = labelBatch({});
    const PDFInput second = labelBatch({});
    const auto failure = thrownBy<PDFDocumentFailure>([&] { merge({first, second}, true); });
    EXPECT_EQ(failure.message(), QStringLiteral("无法生成 PDF 文件。"));
    EXPECT_TRUE(folders.outputEntries().isEmpty());
}

TEST_F(PDFMergeExportTest, CancellingInThePageLoopLeavesNothingBehind)
{
    const PDFInput a = folders.input(QStringLiteral("A.pdf"), MergeFixtures::namedPages("A", 5));
    const PDFInput b = folders.input(QStringLiteral("B.pdf"), MergeFixtures::namedPages("B", 5));
    // An output from before shows that the destination is replaced only by a finished export.
    PdfFixtures::writeFile(folders.output(), "existing");
    for (bool uniform : {true, false}) {
        // A stop request cannot be withdrawn, so each round needs its own source. The export takes
        // no token as an argument; the scope supplies it for as long as the call runs.
        std::stop_source stop;
        Cancellation::Scope scope(stop.get_token());
        EXPECT_THROW(merge({a, b}, uniform, Mode::interleave, [&](int done, int) {
                         // The request comes from inside the export after the first of ten pages,
                         // so the work has begun and there is something to clean up.
                         if (done == 1)
                             stop.request_stop();
                     }),
                     TaskCancelled);
        EXPECT_EQ(folders.outputEntries(), QStringList{QStringLiteral("merged.pdf")}) << "no temporary folder";
        EXPECT_EQ(TestFiles::contents(folders.output()), QByteArray("existing"));
    }
}

TEST_F(PDFMergeExportTest, RefusesDestinationsThatWouldReplaceASourceOrLieInTheLibrary)
{
    const PDFInput a = folders.input(QStringLiteral("A.pdf"), MergeFixtures::namedPages("A", 1));
    const PDFInput b = folders.input(QStringLiteral("B.pdf"), MergeFixtures::namedPages("B", 1));
    const QByteArray before = TestFiles::contents(a.source.file()->path());
    // Covers the path a source is shown under, the path it is read from, a new file inside the
    // library and the library folder itself. All four must give the same failure.
    for (const QString& destination : {a.source.file()->displayPath(), b.source.file()->path(),
                                       folders.library.filePath(QStringLiteral("out.pdf")), folders.library.path()}) {
        const auto failure = thrownBy<PDFDocumentFailure>([&] {
            PDFMerge::exportPDF({a, b}, destination, folders.library.path(), false, Mode::append, {});
        });
        EXPECT_EQ(failure, PDFDocumentFailure::invalidDestination()) << destination.toStdString();
    }
    // The refusal has to come before any writing: the source keeps its bytes and no new file
    // appears in the library.
    EXPECT_EQ(TestFiles::contents(a.source.file()->path()), before);
    EXPECT_FALSE(QFile::exists(folders.library.filePath(QStringLiteral("out.pdf"))));
}

TEST_F(PDFMergeExportTest, ProgressReportsTheFirstAndLastPageAndOthersAtLeastATenthOfASecondApart)
{
    const PDFInput a = folders.input(QStringLiteral("A.pdf"), MergeFixtures::namedPages("A", 3000));
    const PDFInput b = folders.input(QStringLiteral("B.pdf"), MergeFixtures::namedPages("B", 3000));
    for (bool uniform : {true, false}) {
        // The clock moves 40 ms whenever progress asks it: at most every third asked report passes.
        std::chrono::steady_clock::time_point now{};
        int asked = 0;
        // After a report at time T the next questions are answered T + 40, T + 80 and T + 120 ms,
        // and only the third is at least 100 ms later. A clock driven by the test makes this
        // independent of the machine's speed. `now` is shared with the progress callback without a
        // lock, so the two must not run at the same time.
        const PDFMerge::ProgressClock clock = [&] {
            ++asked;
            return now += std::chrono::milliseconds(40);
        };
        std::vector<std::pair<int, std::chrono::steady_clock::time_point>> reports;
        PDFMerge::exportPDF({a, b}, folders.output(), folders.library.path(), uniform, Mode::interleave,
                            PDFPageNumbering::Settings{}, [&](int done, int total) {
                                EXPECT_EQ(total, 6000);
                                // Stores the clock's value at the time of the report, from which
                                // the gaps are measured below.
                                reports.emplace_back(done, now);
                            }, clock);
        ASSERT_GE(reports.size(), 2u);
        EXPECT_EQ(reports.front().first, 1);
        EXPECT_EQ(reports.back().first, 6000);
        // The last report is left out because it is sent however little time has passed since the
        // one before.
        for (std::size_t i = 1; i + 1 < reports.size(); ++i) {
            EXPECT_GE(reports[i].second - reports[i - 1].second, std::chrono::milliseconds(100)) << i;
            EXPECT_GT(reports[i].first, reports[i - 1].first);
        }
        // With three questions or fewer there may be nothing to drop, for instance when only the
        // first and last page are reported.
        if (asked > 3) {
            EXPECT_LT(int(reports.size()), asked) << "reports closer than 0.1 s are dropped";
        }
        // Dropped reports must not mean dropped pages: the file still has all 2 * 3000.
        EXPECT_EQ(pageTexts(folders.output()).size(), 6000);
    }
}

} // namespace
