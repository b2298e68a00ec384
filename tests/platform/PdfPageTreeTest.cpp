#include "CanvasScene.h"
#include "support/PdfFixtures.h"

#include "platform/async/Disposal.h"
#include "platform/pdf/PdfDocument.h"
#include "platform/pdf/PdfPageCopies.h"
#include "platform/pdf/PdfPartsFile.h"
#include "platform/pdf/PdfSourcePreparation.h"
#include "platform/pdf/PdfUnlock.h"
#include "platform/pdf/PdfWriter.h"

#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Every road of the PDF layer into a document's page tree, each from a fresh open of `path`.
struct Road {
    const char* name;
    std::function<void(const QString& path, const QString& out)> run;
};

const std::vector<Road>& roads()
{
    static const std::vector<Road> all{
        {"page count", [](const QString& path, const QString&) { PdfDocument::openFile(path)->pageCount(); }},
        {"has pages", [](const QString& path, const QString&) { PdfDocument::openFile(path)->hasPages(); }},
        {"geometry", [](const QString& path, const QString&) {
             auto document = PdfDocument::openFile(path);
             document->loadPageGeometry(true);
             document->pageGeometry(0);
         }},
        {"page objects", [](const QString& path, const QString&) { PdfDocument::openFile(path)->pageObjects(); }},
        {"render", [](const QString& path, const QString&) {
             QImage target(20, 10, QImage::Format_RGB32);
             PdfDocument::openFile(path)->render(0, target, QTransform::fromScale(0.1, -0.1).translate(0, -100), {});
         }},
        {"prepared rendering", [](const QString& path, const QString&) { PdfDocument::openFile(path)->prepareRendering(); }},
        {"sibling", [](const QString& path, const QString&) { PdfDocument::openFile(path)->openSibling(); }},
        {"links", [](const QString& path, const QString&) { PdfDocument::openFile(path)->uriLinks(0); }},
        {"annotations", [](const QString& path, const QString&) { PdfDocument::openFile(path)->hasAnnotations(); }},
        {"flattened copy", [](const QString& path, const QString&) { flattenedAnnotationsCopy(*PdfDocument::openFile(path)); }},
        {"unlock", [](const QString& path, const QString&) {
             if (auto unlock = PdfUnlock::open(path, {}))
                 unlock->pageCount();
         }},
        {"page copies", [](const QString& path, const QString& out) { writePdfPageCopies(QStringList{path}, {{0, 0}}, out); }},
        {"page copies as a part", [](const QString& path, const QString& out) {
             auto document = PdfDocument::openFile(path);
             PdfPartsFile file(out, 1);
             writePdfPageCopiesPart(file, 0, {document.get()}, {{0, 0}});
             file.finish({{0, 0}});
         }},
        {"placed page", [](const QString& path, const QString& out) {
             auto document = PdfDocument::openFile(path);
             PdfWriter writer;
             writer.beginPage(QSizeF(200, 100)).drawPage(*document, 0, QRectF(0, 0, 200, 100));
             writer.endPage();
             writer.write(out);
         }},
        {"placed page with annotations", [](const QString& path, const QString& out) {
             auto document = PdfDocument::openFile(path);
             PdfWriter writer(PdfWriter::Options{.drawAnnotations = true});
             writer.beginPage(QSizeF(200, 100)).drawPage(*document, 0, QRectF(0, 0, 200, 100));
             writer.endPage();
             writer.write(out);
         }},
    };
    return all;
}

class DeepPageTree : public ::testing::TestWithParam<int> {};

// A page under tens of thousands of nested nodes overflowed qpdf's recursive walks: every road
// refuses the file with our own error instead, and none writes anything.
TEST_P(DeepPageTree, EveryRoadRefusesTheFileWithoutWalkingItThroughQpdf)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("deep.pdf");
    PdfFixtures::writeFile(path, PdfFixtures::nestedPageTree(GetParam()));
    for (const Road& road : roads()) {
        const QString out = folder.filePath(QString::fromLatin1(road.name) + ".pdf");
        try {
            road.run(path, out);
            ADD_FAILURE() << road.name << ": accepted";
        } catch (const PdfError& error) {
            EXPECT_FALSE(QFile::exists(out)) << road.name;
        }
        Disposal::drain();
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, DeepPageTree, ::testing::Values(66, 20000, 200000));

// The deepest tree read is read whole: its page inherits the root's media box, and a copy of the
// page carries it (the copy leaves the tree behind).
TEST(PdfPageTree, TheDeepestAcceptedTreeIsReadAndItsInheritedBoxesTravelWithCopies)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("deep.pdf");
    PdfFixtures::writeFile(path, PdfFixtures::nestedPageTree(65));
    auto document = PdfDocument::openFile(path);
    ASSERT_EQ(document->pageCount(), 1);
    EXPECT_EQ(document->pageGeometry(0).mediaBox, QRectF(0, 0, 200, 100));

    for (const Road& road : roads()) {
        const QString out = folder.filePath(QString::fromLatin1(road.name) + ".pdf");
        EXPECT_NO_THROW(road.run(path, out)) << road.name;
        Disposal::drain();
        if (!QFile::exists(out))
            continue;
        const scene::ToolResult check = scene::runTool("qpdf", {"--check", out});
        EXPECT_EQ(check.exitCode, 0) << road.name << ": " << check.output.toStdString();
        auto written = PdfDocument::openFile(out);
        ASSERT_EQ(written->pageCount(), 1) << road.name;
        EXPECT_EQ(written->pageGeometry(0).visibleSize(), QSizeF(200, 100)) << road.name;
    }
}

} // namespace
