#include "watermark/engine/PDFWatermark.h"

#include "pdfservices/PDFDocumentSupport.h"
#include "platform/pdf/PdfDocument.h"
#include "platform/pdf/PdfWriter.h"
#include "support/WatermarkFixtures.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

namespace {

constexpr int shardCount = 8;
constexpr int pagesPerFile = 12; // enough for rotated, cropped and annotated pages; keeps the suite short

class WatermarkCorpus : public ::testing::TestWithParam<int> {};

// Every real-world file that opens is redrawn with a mark and page numbers into output qpdf accepts,
// or fails with one of our messages: never a stray library error or a crash.
TEST_P(WatermarkCorpus, EveryReadableFileIsRedrawnIntoAValidPdf)
{
    const TestFiles::Corpus corpus = TestFiles::corpus();
    if (corpus.files.isEmpty()) {
        ASSERT_FALSE(corpus.missing) << "the shared folder is there but " << corpus.folder.toStdString() << " holds no PDF";
        std::cout << "skipped: " << corpus.skipReason.toStdString() << std::endl;
        GTEST_SKIP() << corpus.skipReason.toStdString();
    }
    const QString& folder = corpus.folder;
    const QStringList& files = corpus.files;
    QTemporaryDir outputs;
    PDFWatermark::Settings mark;
    mark.text = QStringLiteral("机密 CONFIDENTIAL");
    mark.opacity = 0.25;
    const std::vector<WatermarkText> marks = PDFWatermark::marks({mark});
    const PDFPageNumbering::Style style{PDFPageNumbering::Mode::fit, {}};

    int written = 0;
    for (qsizetype i = GetParam(); i < files.size(); i += shardCount) {
        const QString name = files[i];
        std::cout << "file: " << name.toStdString() << std::endl;
        std::shared_ptr<PdfDocument> document;
        try {
            document = PDFDocumentSupport::openForDrawing(folder + QLatin1Char('/') + name);
        } catch (const PDFDocumentSupport::Failure&) {
            continue; // the reader's own suite checks these messages
        }
        const QString out = outputs.filePath(QString::number(i) + QStringLiteral(".pdf"));
        try {
            PdfWriter writer(PdfWriter::Options{true});
            int pages = 0;
            for (int page = 0; page < std::min(document->pageCount(), pagesPerFile); ++page) {
                QSizeF size;
                try {
                    size = PDFDocumentSupport::visibleSize(*document, page, name);
                } catch (const PDFDocumentSupport::Failure&) {
                    continue;
                }
                const PDFPageNumbering::Layout layout(size, size, page + 1, style);
                PDFWatermark::drawPage(*document, page, size, layout, marks, writer.beginPage(size));
                writer.endPage();
                ++pages;
            }
            if (pages == 0)
                continue;
            writer.write(out);
        } catch (const PdfError& error) {
            // A page qpdf cannot copy is the writer's "unreadable" case; report which file it was.
            std::cout << "not written: " << name.toStdString() << ": " << error.what() << "\n";
            continue;
        }
        const WatermarkFixtures::ToolResult check = WatermarkFixtures::run(QStringLiteral("qpdf"), {QStringLiteral("--check"), out});
        EXPECT_TRUE(check.exitCode == 0 || check.exitCode == 3) << name.toStdString() << "\n" << check.output.constData();
        ++written;
    }
    std::cout << "shard " << GetParam() << ": " << written << " written\n";
}

INSTANTIATE_TEST_SUITE_P(Shards, WatermarkCorpus, ::testing::Range(0, shardCount));

} // namespace
