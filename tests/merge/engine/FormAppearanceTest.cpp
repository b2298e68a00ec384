#include "merge/engine/PDFMerge.h"
#include "watermark/engine/PDFWatermark.h"

#include "MergeTestSupport.h"
#include "platform/pdf/PdfDocument.h"
#include "platform/pdf/PdfWriter.h"
#include "support/FormFixtures.h"
#include "support/FormRendering.h"
#include "support/MergeFixtures.h"
#include "support/RenderComparison.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <optional>

namespace {

using namespace mergetest;

// Outside the widgets' borders, a redrawn form differs from poppler's own drawing of its source
// in no more than this share of a page's pixels.
constexpr double kDifferingShare = 0.003;
constexpr int kComparedPages = 4;

// The worst share of differing pixels over the compared pages of `written` against `sourcePath`
// (borders of the source's widgets left out); the canvas of a vector merge centres each page.
double worstShare(const QString& sourcePath, const std::vector<QImage>& source, const QString& written, bool centred,
                  const QString& folder)
{
    const std::vector<QImage> pages = RenderComparison::render(written, 1, int(source.size()), folder);
    EXPECT_EQ(pages.size(), source.size()) << written.toStdString();
    double worst = 0;
    for (size_t k = 0; k < std::min(pages.size(), source.size()); ++k) {
        const QPoint offset = centred ? QPoint((pages[k].width() - source[k].width()) / 2,
                                               (pages[k].height() - source[k].height()) / 2)
                                      : QPoint();
        const QImage borders = FormRendering::widgetBorders(sourcePath, int(k), pages[k].size(), offset);
        worst = std::max(worst, RenderComparison::differingShare(source[k], pages[k], offset, &borders));
    }
    return worst;
}

void expectChineseFormDrawn(const QString& sourcePath, const QImage& source, const QString& written, const QString& folder)
{
    const std::vector<QImage> pages = RenderComparison::render(written, 1, 1, folder);
    ASSERT_EQ(pages.size(), 1u);
    const QImage areas = FormRendering::widgetBorders(sourcePath, 0, pages[0].size(), {}, true);
    EXPECT_LT(RenderComparison::differingShare(source, pages[0], {}, &areas), kDifferingShare);
    // Every field shows something: 张三丰, Hello, the address, 123456, the fruits, 北京, the check
    // mark, and the missing-glyph box of a character no font has.
    for (const QRect& field : FormRendering::widgetRects(sourcePath, 0)) {
        int ink = 0;
        for (int y = field.top() + 3; y <= field.bottom() - 3; ++y)
            for (int x = field.left() + 3; x <= field.right() - 3; ++x)
                ink += qGray(pages[0].pixel(x, y)) < 128;
        EXPECT_GT(ink, 10) << "field at " << field.x() << "," << field.y();
    }
    // The name in the colour its /DA gives (0 0 0.6 rg).
    const QRect name = FormRendering::widgetRects(sourcePath, 0).front();
    int blue = 0;
    for (int y = name.top() + 3; y <= name.bottom() - 3; ++y)
        for (int x = name.left() + 3; x <= name.right() - 3; ++x) {
            const QRgb pixel = pages[0].pixel(x, y);
            blue += qBlue(pixel) > 100 && qRed(pixel) < 60 && qGreen(pixel) < 60;
        }
    EXPECT_GT(blue, 10);
    // The field's own font has the Latin text: it stays text.
    EXPECT_TRUE(QString::fromUtf8(tool(QStringLiteral("pdftotext"), {written, QStringLiteral("-")})).contains(QLatin1String("Hello")));
}

// Every corpus form whose fields the reader must draw, and a Chinese form, are redrawn by the
// watermark's page drawing and by a vector merge so that they render like poppler's drawing of
// the source, borders aside; a merge that copies the pages keeps every field's value.
TEST(FormAppearance, RedrawnFormsLookLikeTheirSourcesAndKeepTheirValues)
{
    std::optional<TestFiles::Corpus> corpus;
    TestFiles::walkCorpus(corpus);
    if (!corpus)
        return;
    Folders folders;
    std::vector<QString> files;
    for (const QString& name : corpus->files)
        if (FormRendering::asksForAppearances(corpus->folder + QLatin1Char('/') + name))
            files.push_back(corpus->folder + QLatin1Char('/') + name);
    ASSERT_GE(files.size(), 10u);
    files.push_back(folders.source(QStringLiteral("chinese-form.pdf"), FormFixtures::chineseFormPdf()));
    const PDFInput small = folders.input(QStringLiteral("small.pdf"), MergeFixtures::namedPages("S", 1, QSizeF(36, 36)));
    const PDFPageNumbering::Style plain{PDFPageNumbering::Mode::off, {}};

    for (size_t i = 0; i < files.size(); ++i) {
        const QString& sourcePath = files[i];
        const std::string name = QFileInfo(sourcePath).fileName().toStdString();
        NoPasswordPrompt prompt;
        const QList<PDFInput::Result> results =
            await(PDFInput::inspectFiles({QUrl::fromLocalFile(sourcePath)}, prompt, {}, folders.working.path()));
        if (results.isEmpty() || !results.first().succeeded())
            continue;
        const PDFInput& input = *results.first().value();
        const int pages = std::min(input.pageCount, kComparedPages);
        const std::vector<QImage> source = RenderComparison::render(sourcePath, 1, pages, folders.outputs.path());
        if (int(source.size()) != pages)
            continue;

        // The watermark's drawing of each page, without marks or numbers.
        const QString redrawn = folders.output(QString::number(i) + QStringLiteral("-redrawn.pdf"));
        {
            std::shared_ptr<PdfDocument> document = PdfDocument::openFile(sourcePath);
            PdfWriter writer(PdfWriter::Options{true});
            for (int page = 0; page < pages; ++page) {
                const QSizeF size = document->pageGeometry(page).visibleSize();
                const PDFPageNumbering::Layout layout(size, size, page + 1, plain);
                PDFWatermark::drawPage(*document, page, size, layout, {}, writer.beginPage(size));
                writer.endPage();
            }
            writer.write(redrawn);
        }
        const double watermarkShare = worstShare(sourcePath, source, redrawn, false, folders.outputs.path());

        const QString vector = folders.output(QString::number(i) + QStringLiteral("-vector.pdf"));
        const QString copy = folders.output(QString::number(i) + QStringLiteral("-copy.pdf"));
        PDFMerge::exportPDF({input, small}, vector, folders.library.path(), true, PDFMerge::Mode::append, {});
        PDFMerge::exportPDF({input, small}, copy, folders.library.path(), false, PDFMerge::Mode::append, {});
        const double mergeShare = worstShare(sourcePath, source, vector, true, folders.outputs.path());
        std::cout << name << ": watermark " << watermarkShare * 100 << " %, vector merge " << mergeShare * 100 << " %\n";
        if (i + 1 == files.size()) {
            // poppler finds no font of its kind for Chinese and leaves those values out of its own
            // drawing: outside the widgets the page is as it was, inside them our text is drawn.
            expectChineseFormDrawn(sourcePath, source.front(), redrawn, folders.outputs.path());
            continue;
        }
        EXPECT_LT(watermarkShare, kDifferingShare) << name;
        EXPECT_LT(mergeShare, kDifferingShare) << name;
        // (A widget whose field is damaged, a kid without its /Parent, is left out of a copy.)
        const QStringList values = FormRendering::fieldValues(sourcePath);
        for (const QString& field : FormRendering::fieldValues(copy))
            if (!field.startsWith(QLatin1String(" = ")))
                EXPECT_TRUE(values.contains(field)) << name << ": " << field.toStdString();
    }
}

} // namespace
