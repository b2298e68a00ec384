#include "watermark/engine/PDFWatermark.h"

#include "pdfservices/PDFDocumentSupport.h"
#include "platform/pdf/PdfDocument.h"
#include "platform/pdf/PdfWriter.h"
#include "support/PdfFixtures.h"
#include "support/RenderComparison.h"
#include "support/TestFiles.h"
#include "support/WatermarkFixtures.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <optional>

namespace {

constexpr int shardCount = 16;
constexpr int pagesPerFile = 12; // enough for rotated, cropped and annotated pages; keeps the suite short
// More differing pixels than this share of a page (outside the mark) is a page that looks otherwise.
constexpr double kDifferingShare = 0.01;

class WatermarkCorpus : public ::testing::TestWithParam<int> {};

// Every real-world file that opens is redrawn with a mark (with page numbers, and without them)
// into output qpdf accepts without a warning its source does not have, or fails with one of our
// messages: never a stray library error or a crash. Without numbers, each page renders like its
// source, apart from the mark's own area.
TEST_P(WatermarkCorpus, EveryReadableFileIsRedrawnIntoAValidPdfThatLooksLikeIt)
{
    std::optional<TestFiles::Corpus> corpus;
    TestFiles::walkCorpus(corpus);
    if (!corpus)
        return;
    const QString& folder = corpus->folder;
    const QStringList& files = corpus->files;
    QTemporaryDir outputs;
    PDFWatermark::Settings mark;
    mark.text = QStringLiteral("机密 CONFIDENTIAL");
    mark.opacity = 0.25;
    const std::vector<WatermarkText> marks = PDFWatermark::marks({mark});
    const PDFPageNumbering::Style numbered{PDFPageNumbering::Mode::fit, {}};
    const PDFPageNumbering::Style plain{PDFPageNumbering::Mode::off, {}};

    int written = 0, compared = 0;
    for (qsizetype i = GetParam(); i < files.size(); i += shardCount) {
        const QString name = files[i];
        const QString sourcePath = folder + QLatin1Char('/') + name;
        std::cout << "file: " << name.toStdString() << std::endl;
        std::shared_ptr<PdfDocument> document;
        try {
            document = PDFDocumentSupport::openForDrawing(sourcePath);
        } catch (const PDFDocumentSupport::Failure&) {
            continue; // the reader's own suite checks these messages
        }
        const QString out = outputs.filePath(QString::number(i) + QStringLiteral(".pdf"));
        const QString unnumbered = outputs.filePath(QString::number(i) + QStringLiteral("-plain.pdf"));
        const QString maskPath = outputs.filePath(QString::number(i) + QStringLiteral("-mask.pdf"));
        std::vector<int> pages; // source pages written, 0-based
        try {
            PdfWriter writer(PdfWriter::Options{true});
            PdfWriter plainWriter(PdfWriter::Options{true});
            // The marks alone on white pages of the same sizes: where they draw is their own area.
            PdfWriter maskWriter;
            std::map<std::pair<double, double>, std::shared_ptr<PdfDocument>> blanks;
            for (int page = 0; page < std::min(document->pageCount(), pagesPerFile); ++page) {
                QSizeF size;
                try {
                    size = PDFDocumentSupport::visibleSize(*document, page, name);
                } catch (const PDFDocumentSupport::Failure&) {
                    continue;
                }
                const PDFPageNumbering::Layout layout(size, size, page + 1, numbered);
                PDFWatermark::drawPage(*document, page, size, layout, marks, writer.beginPage(size));
                writer.endPage();
                const PDFPageNumbering::Layout plainLayout(size, size, page + 1, plain);
                PDFWatermark::drawPage(*document, page, size, plainLayout, marks, plainWriter.beginPage(size));
                plainWriter.endPage();
                std::shared_ptr<PdfDocument>& blank = blanks[{size.width(), size.height()}];
                if (!blank)
                    blank = PdfDocument::openBytes(PdfFixtures::pageOfSize(size.width(), size.height()));
                PDFWatermark::drawPage(*blank, 0, size, plainLayout, marks, maskWriter.beginPage(size));
                maskWriter.endPage();
                pages.push_back(page);
            }
            if (pages.empty())
                continue;
            writer.write(out);
            plainWriter.write(unnumbered);
            maskWriter.write(maskPath);
        } catch (const PdfError& error) {
            // A page qpdf cannot copy is the writer's "unreadable" case; report which file it was.
            std::cout << "not written: " << name.toStdString() << ": " << error.what() << "\n";
            continue;
        }
        ++written;

        // The source's own check, run only when an output is not clean.
        std::optional<QStringList> sourceWarnings;
        for (const QString& written : {out, unnumbered}) {
            int code = -1;
            const QStringList warnings = RenderComparison::qpdfWarnings(written, &code);
            EXPECT_TRUE(code == 0 || code == 3) << name.toStdString() << ": qpdf exit " << code;
            if (!warnings.isEmpty() && !sourceWarnings)
                sourceWarnings = RenderComparison::qpdfWarnings(sourcePath);
            for (const QString& warning : warnings)
                EXPECT_TRUE(sourceWarnings->contains(warning)) << name.toStdString() << ": " << warning.toStdString();
        }

        // The source as poppler shows it, page by page, beside the unnumbered output.
        const int last = pages.back() + 1;
        const std::vector<QImage> source = RenderComparison::render(sourcePath, 1, last, outputs.path());
        if (static_cast<int>(source.size()) != last || RenderComparison::misreadByPoppler(name))
            continue; // poppler cannot show the source as it is: nothing to compare with
        const std::vector<QImage> drawn = RenderComparison::render(unnumbered, 1, int(pages.size()), outputs.path());
        const std::vector<QImage> mask = RenderComparison::render(maskPath, 1, int(pages.size()), outputs.path());
        ASSERT_EQ(drawn.size(), pages.size()) << name.toStdString();
        ASSERT_EQ(mask.size(), pages.size()) << name.toStdString();
        std::vector<QImage> withoutAnnotations;
        for (size_t k = 0; k < pages.size(); ++k) {
            const QImage& expected = source[size_t(pages[k])];
            if (expected.width() <= 2 || expected.height() <= 2)
                continue; // a page poppler finds no box for
            EXPECT_LE(std::abs(expected.width() - drawn[k].width()), 1) << name.toStdString() << " page " << pages[k] + 1;
            EXPECT_LE(std::abs(expected.height() - drawn[k].height()), 1) << name.toStdString() << " page " << pages[k] + 1;
            double share = RenderComparison::differingShare(expected, drawn[k], {}, &mask[k]);
            // Annotations without an appearance stream show in poppler's render only: a page that
            // differs may match the source drawn without annotations.
            if (share > kDifferingShare && document->hasAnnotations()) {
                if (withoutAnnotations.empty())
                    withoutAnnotations = RenderComparison::render(sourcePath, 1, last, outputs.path(), true);
                if (withoutAnnotations.size() == source.size())
                    share = std::min(share, RenderComparison::differingShare(withoutAnnotations[size_t(pages[k])], drawn[k],
                                                                             {}, &mask[k]));
            }
            EXPECT_LE(share, kDifferingShare) << name.toStdString() << " page " << pages[k] + 1;
        }
        ++compared;
    }
    std::cout << "shard " << GetParam() << ": " << written << " written, " << compared << " compared\n";
}

INSTANTIATE_TEST_SUITE_P(Shards, WatermarkCorpus, ::testing::Range(0, shardCount));

} // namespace
