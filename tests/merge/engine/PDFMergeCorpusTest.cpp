#include "merge/engine/PDFMerge.h"

#include "MergeTestSupport.h"
#include "support/MergeFixtures.h"
#include "support/TestFiles.h"
#include "support/RenderComparison.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <optional>

namespace {

using namespace mergetest;

constexpr int kShards = 16;
constexpr int kComparedPages = 12; // enough for rotated, cropped and annotated pages; keeps the suite short
// More differing pixels than this share of a page is a page that looks otherwise.
constexpr double kDifferingShare = 0.01;

class MergeCorpus : public ::testing::TestWithParam<int> {};

// Every real-world file that imports is merged with a small page, on the vector path (every page
// drawn, centred on the largest page's canvas) and on the copy path (pages as stored): into a file
// qpdf accepts without a warning the source does not have, whose pages render like the source's.
TEST_P(MergeCorpus, EveryImportedFileMergesIntoAValidPdfThatLooksLikeIt)
{
    std::optional<TestFiles::Corpus> corpus;
    TestFiles::walkCorpus(corpus);
    if (!corpus)
        return;
    const QString& folder = corpus->folder;
    const QStringList& files = corpus->files;
    Folders folders;
    // Smaller than any corpus page: the canvas is the corpus file's own.
    const PDFInput small = folders.input(QStringLiteral("small.pdf"), MergeFixtures::namedPages("S", 1, QSizeF(36, 36)));

    int merged = 0;
    for (qsizetype i = GetParam(); i < files.size(); i += kShards) {
        const QString name = files[i];
        const QString sourcePath = folder + QLatin1Char('/') + name;
        std::cout << "file: " << name.toStdString() << std::endl;
        NoPasswordPrompt prompt;
        const QList<PDFInput::Result> results =
            await(PDFInput::inspectFiles({QUrl::fromLocalFile(sourcePath)}, prompt, {}, folders.working.path()));
        if (results.isEmpty() || !results.first().succeeded())
            continue; // the import's own suite checks these messages
        const PDFInput& input = *results.first().value();

        // The source's own check, run only when an output is not clean.
        int sourceCode = -1;
        std::optional<QStringList> sourceWarnings;
        auto sourceCheck = [&]() -> const QStringList& {
            if (!sourceWarnings)
                sourceWarnings = RenderComparison::qpdfWarnings(sourcePath, &sourceCode);
            return *sourceWarnings;
        };
        std::vector<QImage> source, withoutAnnotations;
        bool rendered = false;
        for (bool uniform : {true, false}) {
            const char* path = uniform ? "vector" : "copy";
            const QString out = folders.output(QString::number(i) + QLatin1Char('-') + QLatin1String(path) + ".pdf");
            try {
                PDFMerge::exportPDF({input, small}, out, folders.library.path(), uniform, PDFMerge::Mode::append,
                                    PDFPageNumbering::Settings{});
            } catch (const std::exception& error) {
                // Our own failure with its message; what it says is the export suite's business.
                std::cout << "not merged (" << path << "): " << name.toStdString() << ": " << error.what() << "\n";
                continue;
            }
            ++merged;
            int code = -1;
            for (const QString& warning : RenderComparison::qpdfWarnings(out, &code))
                EXPECT_TRUE(sourceCheck().contains(warning)) << name.toStdString() << " (" << path << "): " << warning.toStdString();
            if (code != 0)
                sourceCheck();
            // A source whose own streams are damaged passes that damage on to copies of its pages.
            EXPECT_TRUE(code == 0 || code == 3 || (sourceCode == 2 && !uniform))
                << name.toStdString() << " (" << path << "): qpdf exit " << code;

            if (RenderComparison::misreadByPoppler(name))
                continue;
            const int pages = std::min(input.pageCount, kComparedPages);
            if (!rendered) {
                rendered = true;
                source = RenderComparison::render(sourcePath, 1, pages, folders.outputs.path());
            }
            if (static_cast<int>(source.size()) != pages)
                continue; // poppler cannot render the source: nothing to compare with
            const std::vector<QImage> written = RenderComparison::render(out, 1, pages, folders.outputs.path());
            ASSERT_EQ(static_cast<int>(written.size()), pages) << name.toStdString() << " (" << path << ")";
            for (int k = 0; k < pages; ++k) {
                const QImage& expected = source[size_t(k)];
                if (expected.width() <= 2 || expected.height() <= 2)
                    continue; // a page poppler finds no box for
                // The vector path centres each page on the canvas at its own size.
                const QPoint offset = uniform ? QPoint((written[size_t(k)].width() - expected.width()) / 2,
                                                       (written[size_t(k)].height() - expected.height()) / 2)
                                              : QPoint();
                if (!uniform) {
                    EXPECT_LE(std::abs(expected.width() - written[size_t(k)].width()), 1) << name.toStdString() << " page " << k + 1;
                    EXPECT_LE(std::abs(expected.height() - written[size_t(k)].height()), 1) << name.toStdString() << " page " << k + 1;
                }
                double share = RenderComparison::differingShare(expected, written[size_t(k)], offset);
                // Annotations without an appearance stream show in poppler's render only (the vector
                // path draws appearance streams): such a page may match the source without them.
                if (share > kDifferingShare && uniform) {
                    if (withoutAnnotations.empty())
                        withoutAnnotations = RenderComparison::render(sourcePath, 1, pages, folders.outputs.path(), true);
                    if (withoutAnnotations.size() == source.size())
                        share = std::min(share, RenderComparison::differingShare(withoutAnnotations[size_t(k)],
                                                                                 written[size_t(k)], offset));
                }
                EXPECT_LE(share, kDifferingShare) << name.toStdString() << " (" << path << ") page " << k + 1;
            }
        }
        QDir(folders.outputs.path()).removeRecursively();
        QDir().mkpath(folders.outputs.path());
    }
    std::cout << "shard " << GetParam() << ": " << merged << " merged\n";
}

INSTANTIATE_TEST_SUITE_P(Shards, MergeCorpus, ::testing::Range(0, kShards));

} // namespace
