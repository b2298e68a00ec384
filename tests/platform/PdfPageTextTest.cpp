#include "platform/pdf/PdfDocument.h"
#include "platform/pdf/PdfPageText.h"
#include "platform/pdf/PdfTextReader.h"

#include "support/TestFiles.h"
#include "support/TextPdfFixtures.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <iostream>

using TextPdfFixtures::Page;
using TextPdfFixtures::Run;

namespace {

PdfPageText readPage(const Page& page)
{
    auto document = PdfDocument::openBytes(TextPdfFixtures::textPdf({page}));
    return PdfPageText::read(*document, 0);
}

// The user-space point under a visible-space point, through the page's own drawing transform.
QPointF userPoint(const Page& page, QPointF visible)
{
    PageGeometry geometry;
    geometry.mediaBox = page.mediaBox;
    geometry.cropBox = page.cropBox.value_or(page.mediaBox);
    geometry.rotation = page.rotate;
    const QSizeF size = geometry.visibleSize();
    return geometry.drawingTransform(QRectF(QPointF(0, 0), size)).inverted().map(visible);
}

} // namespace

TEST(PdfPageText, BoxesLandOnTheGlyphsOnRotatedPagesWithAnOffsetCropBox)
{
    for (int rotate : {0, 90, 180, 270}) {
        SCOPED_TRACE(rotate);
        Page page;
        page.cropBox = QRectF(50, 40, 450, 760);
        page.rotate = rotate;
        page.runs = {{QPointF(100, 700), QStringLiteral("HELLO"), 12}, {QPointF(300, 100), QStringLiteral("WORLD"), 12}};
        const PdfPageText text = readPage(page);
        EXPECT_EQ(text.text(), QStringLiteral("HELLO\nWORLD\n"));
        const QSizeF expectedSize = rotate % 180 ? QSizeF(760, 450) : QSizeF(450, 760);
        EXPECT_EQ(text.visibleSize(), expectedSize);
        // The centre of "H" and of "D" in visible space maps back onto the glyphs drawn.
        const QPointF h = userPoint(page, text.boxes()[0].center());
        EXPECT_GT(h.x(), 100);
        EXPECT_LT(h.x(), 109);
        EXPECT_GT(h.y(), 698);
        EXPECT_LT(h.y(), 710);
        const QPointF d = userPoint(page, text.boxes()[10].center());
        EXPECT_GT(d.x(), 330);
        EXPECT_LT(d.x(), 345);
        EXPECT_GT(d.y(), 98);
        EXPECT_LT(d.y(), 110);
        // A rectangle round one word selects that word only.
        const QRectF wordBox = text.boxes()[6].united(text.boxes()[10]).adjusted(-1, -1, 1, 1);
        EXPECT_EQ(text.text(text.select(wordBox)), QStringLiteral("WORLD"));
    }
}

TEST(PdfPageText, JoinsWordsWithBlanksButNotCjkCharacters)
{
    Page page;
    page.runs = {
        {QPointF(100, 700), QStringLiteral("Order"), 12},
        {QPointF(140, 700), QStringLiteral("A12"), 12},
        {QPointF(100, 650), QStringLiteral("客户"), 12},
        {QPointF(130, 650), QStringLiteral("名称"), 12},
        {QPointF(100, 600), QString::fromUcs4(U"\U00020000x"), 12},
    };
    const PdfPageText text = readPage(page);
    const QString expected = QStringLiteral("Order A12\n客户名称\n") + QString::fromUcs4(U"\U00020000x") + QStringLiteral("\n");
    EXPECT_EQ(text.text(), expected);
    ASSERT_EQ(text.boxes().size(), size_t(expected.size()));
    // The blank and the line breaks have no box; both halves of the surrogate pair share one.
    EXPECT_TRUE(text.boxes()[5].isNull());
    EXPECT_TRUE(text.boxes()[9].isNull());
    const qsizetype pair = expected.indexOf(QChar(0xD840));
    EXPECT_FALSE(text.boxes()[size_t(pair)].isNull());
    EXPECT_EQ(text.boxes()[size_t(pair)], text.boxes()[size_t(pair + 1)]);
    EXPECT_NE(text.boxes()[size_t(pair)], text.boxes()[size_t(pair + 2)]);
}

TEST(PdfPageText, RangeSelectionsSplitIntoLinesWithUnitedBounds)
{
    Page page;
    page.runs = {{QPointF(100, 700), QStringLiteral("first line"), 12}, {QPointF(100, 680), QStringLiteral("second"), 12}};
    const PdfPageText text = readPage(page);
    ASSERT_EQ(text.text(), QStringLiteral("first line\nsecond\n"));
    ASSERT_EQ(text.lines().size(), 2u);

    const auto parts = text.lineParts(text.select(6, 8)); // "line\nsec"
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].text, QStringLiteral("line"));
    EXPECT_EQ(parts[1].text, QStringLiteral("sec"));
    EXPECT_EQ(parts[0].bounds, text.boxes()[6].united(text.boxes()[9]));
    EXPECT_GT(parts[0].bounds.bottom(), parts[1].bounds.bottom()); // the first line stands higher
    // A rectangle over both lines joins its parts with a line break.
    const QRectF both = text.boxes()[0].united(text.boxes()[13]);
    EXPECT_EQ(text.text(text.select(both)), QStringLiteral("first\nsec"));
    EXPECT_TRUE(text.select(QRectF(0, 0, 10, 10)).empty());
    EXPECT_TRUE(text.select(40, 100).empty());
}

TEST(PdfTextReader, ReadsWhatTheDocumentReadsOnEveryPageFromItsOwnInstance)
{
    // Words, CJK, a surrogate pair, rotations and an offset crop box, over several pages.
    std::vector<Page> pages;
    for (int rotate : {0, 90, 180, 270}) {
        Page page;
        page.cropBox = QRectF(50, 40, 450, 760);
        page.rotate = rotate;
        page.runs = {{QPointF(100, 700), QStringLiteral("Order A12"), 12},
                     {QPointF(100, 650), QStringLiteral("客户"), 12},
                     {QPointF(130, 650), QStringLiteral("名称"), 12},
                     {QPointF(300, 100), QString::fromUcs4(U"\U00020000x end"), 12}};
        pages.push_back(page);
    }
    auto document = PdfDocument::openBytes(TextPdfFixtures::textPdf(pages));
    PdfTextReader first(*document, int(pages.size()));
    const std::unique_ptr<PdfTextReader> second = first.sibling();
    for (int index = 0; index < int(pages.size()); ++index) {
        SCOPED_TRACE(index);
        const PdfPageText expected = PdfPageText::read(*document, index);
        PdfPageText read = (index % 2 ? *second : first).read(index);
        read.place(document->pageGeometry(index).visibleSize());
        EXPECT_EQ(read.text(), expected.text());
        EXPECT_EQ(read.boxes(), expected.boxes());
        EXPECT_EQ(read.visibleSize(), expected.visibleSize());
    }
    EXPECT_THROW(first.read(int(pages.size())), PdfError);
    // A reader told of other pages than the file has refuses to read it as stored.
    PdfTextReader wrongCount(*document, int(pages.size()) + 1);
    EXPECT_THROW(wrongCount.read(0), PdfError);
}

// Page trees with inherited boxes, rotations and resources, odd kids and damaged tables: a reader
// reads what the document reads, page for page, whichever way it walks the tree.
TEST(PdfTextReader, ReadsCorpusPagesAsTheirDocumentReadsThem)
{
    std::optional<TestFiles::Corpus> corpus;
    TestFiles::walkCorpus(corpus);
    if (!corpus)
        return;
    int compared = 0;
    for (const QString& name : corpus->files) {
        SCOPED_TRACE(name.toStdString());
        std::shared_ptr<PdfDocument> document;
        std::optional<PdfTextReader> reader;
        int count = 0;
        try {
            document = PdfDocument::openFile(corpus->folder + "/" + name);
            count = document->pageCount();
            reader.emplace(*document, count);
        } catch (const std::exception&) {
            continue; // damaged beyond qpdf or poppler, or locked
        }
        for (int index = 0; index < std::min(count, 6); ++index) {
            SCOPED_TRACE(index);
            std::optional<PdfPageText> expected;
            try {
                expected = PdfPageText::read(*document, index);
            } catch (const std::exception&) {
                continue;
            }
            try {
                PdfPageText read = reader->read(index);
                read.place(document->pageGeometry(index).visibleSize());
                EXPECT_EQ(read.text(), expected->text());
                EXPECT_EQ(read.boxes(), expected->boxes());
                ++compared;
            } catch (const std::exception& error) {
                ADD_FAILURE() << error.what();
            }
        }
    }
    std::cout << "pages compared: " << compared << std::endl;
}

// A reader keeps nothing of the pages it has read: poppler's catalog would keep every page object
// up to the last one read, with its annotations, as long as the reader lives.
TEST(PdfTextReader, HoldsNoPageOnceRead)
{
    std::vector<Page> pages(1500);
    for (size_t i = 0; i < pages.size(); ++i) {
        pages[i].runs = {{QPointF(100, 700), QStringLiteral("Page %1").arg(i + 1), 12}};
        for (int a = 0; a < 8; ++a)
            pages[i].annotations.push_back({QRectF(50 + 60 * a, 100, 40, 20)});
    }
    auto document = PdfDocument::openBytes(TextPdfFixtures::textPdf(pages));
    PdfTextReader reader(*document, int(pages.size()));
    EXPECT_EQ(reader.read(0).text(), QStringLiteral("Page 1\n"));
    const size_t before = mallinfo2().uordblks;
    for (int index = 1; index < int(pages.size()); ++index)
        ASSERT_EQ(reader.read(index).text(), QStringLiteral("Page %1\n").arg(index + 1));
    const double grownMb = (double(mallinfo2().uordblks) - double(before)) / (1 << 20);
    EXPECT_LT(grownMb, 1.0);
}
