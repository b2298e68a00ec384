/*
 * Turns a label template and a list of codes into one merge source, then checks what that source
 * records, how failures and cancellation surface, and what previews and exports draw from it. The
 * fixture's inspect() puts the codes into the shared association and hands it to
 * PDFMerge::inspectLabels with a template path, so a template has to be on disk first. Two hooks,
 * one before the template bytes are read and one in place of the recogniser, let a test change the
 * file at an exact moment; they are not part of the fixture, so tests put them back themselves.
 */
#include "merge/engine/PDFMerge.h"

#include "MergeTestSupport.h"
#include "labels/engine/LabelTemplateDetection.h"
#include "labels/engine/LabelTemplateDiskCache.h"
#include "platform/async/Cancellation.h"
#include "pdfservices/PDFPreviewDocuments.h"
#include "support/LabelFixtures.h"
#include "support/MergeFixtures.h"
#include "support/TestFiles.h"
#include "watermark/engine/PDFWatermark.h"

#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

#include <stop_token>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using namespace mergetest;
using PDFMerge::Failure;

const QSizeF a4 = LabelFixtures::a4;

// Numbers start at 1 and are padded to three digits: codes(3) gives AZ:001, AZ:002, AZ:003. The
// page at index n of such a batch therefore carries number n + 1. A count of zero or less gives an
// empty list.
QStringList codes(int count)
{
    QStringList list;
    for (int i = 1; i <= count; ++i)
        list << QStringLiteral("AZ:%1").arg(i, 3, 10, QLatin1Char('0'));
    return list;
}

class PDFMergeLabelsTest : public ::testing::Test {
protected:
    // Calls with the same name write to the same path, so a second call in one test replaces the
    // first template. Pass another name to keep both files.
    QString templateFile(const QByteArray& bytes, const QString& name = QStringLiteral("T.pdf"))
    {
        const QString path = folders.library.filePath(name);
        PdfFixtures::writeFile(path, bytes);
        return path;
    }

    // Replaces only the codes of the association, so a test that cares about the source date sets
    // it beforehand. The display name is T whatever the file is called, which is why the expected
    // failure texts quote “T”.
    PDFInput inspect(const QString& path, const QStringList& list = codes(3))
    {
        association.codes = list;
        return PDFMerge::inspectLabels(QStringLiteral("T"), path, association, style);
    }

    // Hands the failure back as a value so that the caller can compare kind and message. Other
    // exception types pass through. If nothing is thrown the test is already marked as failed, and
    // the returned write failure only satisfies the return type.
    Failure failureFor(const QByteArray& bytes)
    {
        const QString path = templateFile(bytes);
        try {
            inspect(path);
        } catch (const Failure& failure) {
            return failure;
        }
        ADD_FAILURE() << "no merge failure";
        return Failure::write();
    }

    // A template file with content no other test uses, so no detection is remembered for it.
    static QByteArray uniqueTemplate(double x)
    {
        // The position x is the only thing that varies, so a test that needs fresh content must
        // choose a number no other call uses.
        LabelFixtures::Template fixture;
        fixture.symbols = {{QStringLiteral("AZ:UNIQUE"), LabelFixtures::square(a4, x, 40, 50)}};
        return LabelFixtures::templatePdf(fixture);
    }

    Folders folders;
    LabelCSVSession::Association association;
    PDFPageNumbering::Style style{PDFPageNumbering::Mode::fit, PDFPageNumbering::Settings{}};
};

TEST_F(PDFMergeLabelsTest, ABatchOfFiveHundredCodesIsOneSourceOfFiveHundredPages)
{
    const QString path = templateFile(LabelFixtures::placeholderTemplate());
    // The date is set both as a value and as ready text; the expected description is a fixed
    // prefix followed by exactly this text.
    association.sourceDate = QDateTime(QDate(2025, 3, 7), QTime(14, 5));
    association.formattedSourceDate = QStringLiteral("2025/03/07 14:05");
    const PDFInput input = inspect(path, codes(500));

    EXPECT_FALSE(input.id.isNull());
    EXPECT_EQ(input.name, QStringLiteral("T"));
    EXPECT_EQ(input.pageCount, 500);
    EXPECT_NEAR(input.firstPageSize.width(), a4.width(), 0.01);
    EXPECT_NEAR(input.firstPageSize.height(), a4.height(), 0.01);
    EXPECT_EQ(input.largestPageSize, input.firstPageSize);
    EXPECT_FALSE(input.hasMixedPageSizes);
    EXPECT_EQ(input.modificationDescription, QStringLiteral("数据源时间 2025/03/07 14:05"));
    EXPECT_EQ(input.previewPageSizes, std::nullopt);
    // The source remembers the digest of the template content and the token of the association, so
    // both can be compared later with their current state.
    EXPECT_EQ(input.labelTemplateRevision, LabelTemplateDiskCache::revision(path)->digest);
    EXPECT_EQ(input.labelRevision, association.token);
    // The number style travels inside the labels source, checked as numberStyle below, so the
    // input's own numbering stays off although the style's mode is fit.
    EXPECT_EQ(input.numbering, PDFPageNumbering::Mode::off);
    const PDFInput::Source::Labels* labels = input.source.labels();
    // ASSERT rather than EXPECT, because the lines below dereference the pointer.
    ASSERT_NE(labels, nullptr);
    EXPECT_EQ(labels->codes, codes(500));
    EXPECT_EQ(labels->files, QStringList{path});
    EXPECT_EQ(labels->numberStyle, style);
    // The whole template content is held by the source, so a later export does not depend on the
    // library file staying as it was.
    EXPECT_EQ(labels->templateBytes, TestFiles::contents(path));
    EXPECT_TRUE(labels->region.isUsable());
}

// A template replaced after its placeholder was found and before its bytes are read would pair the
// new bytes with the old placeholder: the inspection says the template changed.
TEST_F(PDFMergeLabelsTest, ATemplateChangedAfterDetectionIsRefused)
{
    const QString path = templateFile(uniqueTemplate(70));
    // Detection sees the symbol at x = 70, then the hook overwrites the same path and the read
    // would deliver the one at x = 90.
    PDFMerge::setBeforeTemplateRead([&] { PdfFixtures::writeFile(path, uniqueTemplate(90)); });
    // Clears the hook even if an unexpected exception leaves the test. The hook refers to the
    // local path, and this guard is declared after path, so it is destroyed first.
    struct Reset {
        ~Reset() { PDFMerge::setBeforeTemplateRead({}); }
    } reset;
    try {
        inspect(path);
        ADD_FAILURE() << "inspected";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.kind(), Failure::Kind::labels);
        // The text of an ordinary changed failure is kept and only prefixed with the quoted
        // template name and a full-width colon; the kind becomes labels.
        EXPECT_EQ(failure.message(), QStringLiteral("“T”：") + Failure::changed(QStringLiteral("T")).message());
    }

    // Read again once nothing changes it, the new template is taken with its own placeholder.
    PDFMerge::setBeforeTemplateRead({});
    const PDFInput input = inspect(path);
    EXPECT_EQ(input.labelTemplateRevision, LabelTemplateDiskCache::revision(path)->digest);
    EXPECT_EQ(input.source.labels()->templateBytes, TestFiles::contents(path));
}

TEST_F(PDFMergeLabelsTest, EveryFailureNamesTheTemplate)
{
    struct Case {
        QByteArray bytes;
        QString message;
    };
    const Case cases[] = {
        {LabelFixtures::templatePdf({}), QStringLiteral("“T”：未识别到 Data Matrix")},
        {LabelFixtures::placeholderTemplate(2), QStringLiteral("“T”：识别到 2 个 Data Matrix，无法唯一定位")},
        // No content revision: the unreadable text, naming the template a second time.
        {"plain text, not a PDF", QStringLiteral("“T”：无法读取“T”。请确认文件是可打开的非空 PDF。")},
    };
    // Each case overwrites the same T.pdf, so the differing messages also show that a result for
    // earlier content is not reused merely because the path is the same.
    for (const Case& c : cases) {
        const Failure failure = failureFor(c.bytes);
        EXPECT_EQ(failure.kind(), Failure::Kind::labels);
        EXPECT_EQ(failure.message(), c.message);
    }
}

TEST_F(PDFMergeLabelsTest, CancellationStaysCancellation)
{
    const QString path = templateFile(LabelFixtures::placeholderTemplate());
    {
        // The stop is requested before inspection begins, so it must end with TaskCancelled and
        // not with a Failure that names the template. The inner block ends the scope, otherwise
        // the second half of the test would start out cancelled.
        std::stop_source stop;
        stop.request_stop();
        Cancellation::Scope scope(stop.get_token());
        EXPECT_THROW(inspect(path), TaskCancelled);
    }
    // The template changes while its placeholder is being recognised.
    const QString changing = templateFile(uniqueTemplate(333), QStringLiteral("changing.pdf"));
    // The bitmap shows the template at x = 333, but by the time it is recognised the file holds x
    // = 334. The real detection still runs, so a symbol is found, yet it belongs to content that
    // is gone. A change at this point counts as cancellation, whereas one after detection is a
    // labels failure.
    LabelTemplateDetection::setRecogniser([&](const QImage& bitmap) {
        PdfFixtures::writeFile(changing, uniqueTemplate(334));
        return LabelArtwork::detect(bitmap);
    });
    EXPECT_THROW(inspect(changing), TaskCancelled);
    // The lambda refers to a local of this test, so it must be removed before the test returns.
    LabelTemplateDetection::setRecogniser(nullptr);
}

TEST_F(PDFMergeLabelsTest, MergingDrawsTheBytesCapturedWhenTheBatchWasAdded)
{
    const QString path = templateFile(LabelFixtures::placeholderTemplate());
    // A single code keeps the label part of the merge to one page, which makes the second page of
    // the output the plain file.
    const PDFInput labels = inspect(path, {QStringLiteral("AZ:CAPTURED")});
    // The library file is replaced by a smaller template afterwards.
    LabelFixtures::Template other;
    other.size = QSizeF(200, 200);
    other.symbols = {{QStringLiteral("AZ:OTHER"), LabelFixtures::square(other.size, 20, 20, 60)}};
    PdfFixtures::writeFile(path, LabelFixtures::templatePdf(other));

    const PDFInput file = folders.input(QStringLiteral("F.pdf"), MergeFixtures::namedPages("F", 1, QSizeF(100, 100)));
    // Uniform page size is off so that pages keep their own size; with a shared canvas the box
    // would no longer tell the templates apart. Append puts the label page first: an A4 box means
    // the captured bytes were drawn, 200 × 200 would mean the file was read again.
    PDFMerge::exportPDF({labels, file}, folders.output(), folders.library.path(), false, PDFMerge::Mode::append, {});
    const auto pageBoxes = boxes(folders.output(), 2);
    // A MediaBox lists left, bottom, right and top, so items 2 and 3 equal width and height for a
    // page that starts at the origin.
    const QStringList media = pageBoxes[0].at(QStringLiteral("MediaBox")).split(u' ');
    EXPECT_NEAR(media.at(2).toDouble(), a4.width(), 0.01);
    EXPECT_NEAR(media.at(3).toDouble(), a4.height(), 0.01);
}

TEST_F(PDFMergeLabelsTest, PreviewOfALabelPageShowsItsOwnSymbol)
{
    const PDFInput labels = inspect(templateFile(LabelFixtures::placeholderTemplate()));
    PDFPreviewDocuments documents;
    // Page index 1 is the second label, so the symbol must read AZ:002; a preview that drew the
    // first code on every page would fail. The longer side is asked for as 1400 pixels.
    const QImage image = PDFMerge::previewBase(labels, 1, 1400, documents);
    ASSERT_EQ(std::max(image.width(), image.height()), 1400);
    const double scale = image.height() / a4.height();
    // The 20 points added on each side leave a light margin round the symbol, which a Data Matrix
    // reader needs to find its edges.
    const QRectF area = labels.source.labels()->region.in(QRectF(QPointF(0, 0), a4)).adjusted(-20, -20, 20, 20);
    const QString crop = folders.output(QStringLiteral("crop.png"));
    // The region is in PDF points with y growing upwards, while image rows count from the top.
    // QRectF::bottom() is the larger y, hence the upper edge on the page: with a height of 842, a
    // bottom() of 800 starts the crop 42 points below the top, about row 70 at 1.66 pixels per
    // point.
    image.copy(QRectF(area.x() * scale, (a4.height() - area.bottom()) * scale, area.width() * scale, area.height() * scale)
                   .toAlignedRect())
        .save(crop, "PNG");
    // The reader stops after one symbol or after 5000 milliseconds, so an unreadable crop fails
    // the comparison and does not hang the test.
    EXPECT_EQ(QString::fromUtf8(tool(QStringLiteral("dmtxread"), {QStringLiteral("-N1"), QStringLiteral("-m5000"), crop})).trimmed(),
              QStringLiteral("AZ:002"));
}

TEST_F(PDFMergeLabelsTest, PreviewBasesShowFileAnnotationsButNoWatermark)
{
    // A file page with a red square annotation at (40, 40)–(200, 80).
    LabelFixtures::Template annotated;
    annotated.annotations = true;
    const PDFInput file = folders.input(QStringLiteral("annotated.pdf"), LabelFixtures::templatePdf(annotated));
    PDFPreviewDocuments documents;
    const QImage page = PDFMerge::previewBase(file, 0, 842, documents);
    const double scale = page.height() / a4.height();
    // Samples the middle of the annotation, (120, 60) in points, with y turned over for the image.
    // The loose colour limits below allow for rendering differences.
    const QColor square = page.pixelColor(int(120 * scale), int((a4.height() - 60) * scale));
    EXPECT_GT(square.red(), 200);
    EXPECT_LT(square.green(), 80);

    // A blank page with a big mark: the merged page shows the mark, the preview base does not.
    const PDFInput blank = folders.input(QStringLiteral("blank.pdf"), MergeFixtures::textPdf({{}}));
    PDFWatermark::Settings mark;
    mark.text = QStringLiteral("机密");
    mark.placement.fontPoints = 60;
    // Copies the blank input and swaps only its source, so page count and sizes still fit the
    // file.
    PDFInput watermarked = blank;
    watermarked.source = PDFInput::Source::watermarked({
        .file = *blank.source.file(),
        .marks = std::make_shared<const std::vector<PDFWatermark::Settings>>(std::vector{mark}),
        .numbering = {},
    });
    const QImage base = PDFMerge::previewBase(watermarked, 0, 400, documents);
    // Counts pixels darker than 200 of 255. The page is blank, so a single dark pixel in the
    // preview base would have to come from the mark.
    int dark = 0;
    for (int y = 0; y < base.height(); ++y)
        for (int x = 0; x < base.width(); ++x)
            dark += qGray(base.pixel(x, y)) < 200;
    EXPECT_EQ(dark, 0);

    const PDFInput other = folders.input(QStringLiteral("other.pdf"), MergeFixtures::textPdf({{}}));
    PDFMerge::exportPDF({watermarked, other}, folders.output(), folders.library.path(), true, PDFMerge::Mode::append, {});
    // At 36 dpi one pixel covers two points, so the 60-point mark is roughly 30 pixels high and
    // leaves far more than 50 dark pixels. The -singlefile option drops the page number from the
    // name, which gives merged.png.
    tool(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("36"), QStringLiteral("-f"), QStringLiteral("1"),
                                      QStringLiteral("-l"), QStringLiteral("1"), QStringLiteral("-singlefile"), QStringLiteral("-gray"),
                                      QStringLiteral("-png"), folders.output(), folders.output(QStringLiteral("merged"))});
    const QImage merged(folders.output(QStringLiteral("merged.png")));
    dark = 0;
    for (int y = 0; y < merged.height(); ++y)
        for (int x = 0; x < merged.width(); ++x)
            dark += qGray(merged.pixel(x, y)) < 200;
    EXPECT_GT(dark, 50);
}

TEST(PDFMergeSizeLineTest, CanvasOrFirstPageWithTheMixedSizesNote)
{
    // The sizes are set directly, so a combination such as a portrait first page with a landscape
    // largest page needs no file.
    auto source = [](QSizeF first, QSizeF largest, bool mixed) {
        return PDFInput{.id = QUuid::createUuid(),
                        .source = PDFInput::Source::labels({}),
                        .name = QStringLiteral("s"),
                        .pageCount = 1,
                        .largestPageSize = largest,
                        .firstPageSize = first,
                        .hasMixedPageSizes = mixed};
    };
    const QSizeF portrait(595, 842), landscape(842, 595);
    // A fixed locale keeps the expected text independent of the machine the test runs on.
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    struct Case {
        QList<PDFInput> inputs;
        bool uniform;
        std::optional<QString> text;
    };
    // With uniform pages the text gives the canvas, the greatest width and greatest height over
    // the inputs: 595 × 842 and 842 × 595 give 842 × 842 points, or 297 × 297 mm. Otherwise it
    // gives the first input's first page, 210 × 297 mm, with the note when inputs differ or one
    // input is mixed in itself. An empty list has no size, so there is no text.
    const Case cases[] = {
        {{source(portrait, portrait, false), source(landscape, landscape, false)}, true, QStringLiteral("297 × 297 mm")},
        {{source(portrait, portrait, false), source(landscape, landscape, false)}, false, QStringLiteral("210 × 297 mm（多种尺寸）")},
        {{source(portrait, portrait, false)}, false, QStringLiteral("210 × 297 mm")},
        {{source(portrait, landscape, true)}, false, QStringLiteral("210 × 297 mm（多种尺寸）")},
        {{source(portrait, portrait, false), source(portrait, portrait, false)}, false, QStringLiteral("210 × 297 mm")},
        {{}, true, std::nullopt},
        {{}, false, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PDFMerge::outputSizeDescription(c.inputs, c.uniform, chinese), c.text);
}

} // namespace
