#include "pdfservices/PDFDocumentSupport.h"

#include "platform/pdf/Canvas.h"
#include "platform/pdf/PdfDocument.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <iostream>

namespace {

constexpr int shardCount = 8;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr qint64 slowdown = 5; // sanitizer builds run qpdf and poppler about five times slower
#else
constexpr qint64 slowdown = 1;
#endif
constexpr qint64 slowMilliseconds = 2000 * slowdown;
constexpr qint64 budgetMilliseconds = 10000 * slowdown;

// Files of the corpus that take longer than the budget are listed here and skipped (none so far).
const QStringList skipped = {};

class Corpus : public ::testing::TestWithParam<int> {};

// Every real-world file, damaged and encrypted ones included, either opens, measures and renders,
// or fails with one of our messages naming it: never a crash, a hang or a stray library error.
TEST_P(Corpus, EveryFileWorksOrFailsWithAMessage)
{
    std::optional<TestFiles::Corpus> corpus;
    TestFiles::walkCorpus(corpus);
    if (!corpus)
        return;
    const QString& folder = corpus->folder;
    const QStringList& files = corpus->files;

    int opened = 0;
    int refused = 0;
    int badPages = 0;
    for (qsizetype i = GetParam(); i < files.size(); i += shardCount) {
        const QString name = files[i];
        if (skipped.contains(name)) {
            std::cout << "skipped (slow): " << name.toStdString() << "\n";
            continue;
        }
        // Named before it is read, so a hang shows which file caused it.
        std::cout << "file: " << name.toStdString() << std::endl;
        QElapsedTimer timer;
        timer.start();
        try {
            std::shared_ptr<PdfDocument> document = PDFDocumentSupport::open(folder + QLatin1Char('/') + name);
            ++opened;
            std::optional<QSizeF> first;
            for (int page = 0; page < document->pageCount(); ++page) {
                try {
                    const QSizeF size = PDFDocumentSupport::visibleSize(*document, page, name);
                    if (page == 0)
                        first = size;
                } catch (const PDFDocumentSupport::Failure& failure) {
                    EXPECT_EQ(failure.message(), PDFDocumentSupport::Failure::invalidPageSize(name).message());
                    ++badPages;
                }
            }
            if (first) {
                const QImage preview = PDFDocumentSupport::renderPreview(*first, 48, [&](Canvas& canvas) {
                    canvas.drawPage(*document, 0, QRectF(QPointF(0, 0), *first));
                });
                EXPECT_EQ(std::max(preview.width(), preview.height()), 48) << name.toStdString();
            }
        } catch (const PDFDocumentSupport::Failure& failure) {
            EXPECT_EQ(failure.message(), PDFDocumentSupport::Failure::unreadable(name).message()) << name.toStdString();
            std::cout << "refused: " << name.toStdString() << "\n";
            ++refused;
        } catch (const std::exception& e) {
            ADD_FAILURE() << name.toStdString() << ": " << e.what();
        }
        const qint64 elapsed = timer.elapsed();
        std::cout << "took " << elapsed << " ms\n";
        if (elapsed > slowMilliseconds)
            std::cout << "slow: " << name.toStdString() << " " << elapsed << " ms\n";
        EXPECT_LT(elapsed, budgetMilliseconds) << name.toStdString();
    }
    std::cout << "shard " << GetParam() << ": " << opened << " opened, " << refused << " refused, " << badPages
              << " pages without a usable size\n";
}

INSTANTIATE_TEST_SUITE_P(Shards, Corpus, ::testing::Range(0, shardCount));

} // namespace
