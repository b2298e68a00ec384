#include "CanvasScene.h"
#include "support/FidelityFixtures.h"

#include "platform/pdf/PdfDocument.h"
#include "platform/pdf/PdfPageCopies.h"
#include "platform/pdf/PdfPartsFile.h"
#include "platform/pdf/PdfWriter.h"

#include <QColor>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The three ways a source page reaches an output: drawn as a form on a new page (label, watermark,
// vector merge, numbered split), copied with its annotations (split, copy merge), and written as
// stored in a part of a file put together from parts (copy merge of plain pages).
enum class Path { drawn, copied, stored };

const char* nameOf(Path path)
{
    switch (path) {
    case Path::drawn:
        return "drawn";
    case Path::copied:
        return "copied";
    case Path::stored:
        return "stored";
    }
    return "?";
}

// Writes page 1 of `bytes` to `path` on `way`; throws what the writer throws.
void writeFirstPage(const QByteArray& bytes, Path way, const QString& path)
{
    std::shared_ptr<PdfDocument> source = PdfDocument::openBytes(bytes);
    switch (way) {
    case Path::drawn: {
        PdfWriter writer(PdfWriter::Options{true});
        const QRectF box = source->pageGeometry(0).visibleBox();
        Canvas& canvas = writer.beginPage(box.size());
        canvas.drawPage(*source, 0, QRectF(QPointF(0, 0), box.size()));
        writer.endPage();
        writer.write(path);
        break;
    }
    case Path::copied:
        writePdfPageCopies({source.get()}, {{0, 0}}, path);
        break;
    case Path::stored: {
        PdfPartsFile file(path, 1);
        writePdfPageCopiesPart(file, 0, {source.get()}, {{0, 0}});
        file.finish({{0, 0}});
        break;
    }
    }
}

QImage rendered(const QString& path)
{
    const QString prefix = path + QStringLiteral("-render");
    const scene::ToolResult result =
        scene::runTool(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("72"), QStringLiteral("-png"),
                                                    QStringLiteral("-singlefile"), path, prefix});
    EXPECT_EQ(result.exitCode, 0) << result.output.toStdString();
    return QImage(prefix + QStringLiteral(".png"));
}

// qpdf's check passes without a single warning.
void expectClean(const QString& path)
{
    const scene::ToolResult check = scene::runTool(QStringLiteral("qpdf"), {QStringLiteral("--check"), path});
    EXPECT_EQ(check.exitCode, 0) << check.output.toStdString();
}

struct Probe {
    QPoint pixel; // image pixels, origin top-left
    QColor expected;
};

struct FidelityCase {
    const char* what;
    QByteArray (*fixture)();
    std::vector<Path> paths;
    std::vector<Probe> probes;
};

QByteArray deepChain() { return FidelityFixtures::deepChainPdf(50000); }

class PdfFidelity : public ::testing::TestWithParam<FidelityCase> {};

// Each output passes qpdf's check without warnings and looks where it is probed as its source does.
TEST_P(PdfFidelity, OutputIsCleanAndLooksLikeItsSource)
{
    const FidelityCase& c = GetParam();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QByteArray bytes = c.fixture();
    for (Path way : c.paths) {
        SCOPED_TRACE(nameOf(way));
        const QString path = folder.filePath(QString::fromLatin1(nameOf(way)) + QStringLiteral(".pdf"));
        ASSERT_NO_THROW(writeFirstPage(bytes, way, path));
        expectClean(path);
        const QImage image = rendered(path);
        for (const Probe& probe : c.probes)
            EXPECT_EQ(QColor(image.pixel(probe.pixel)), probe.expected)
                << "at " << probe.pixel.x() << "," << probe.pixel.y();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, PdfFidelity,
    ::testing::Values(
        // 50 000 levels: the copier walks them without a native stack frame per level.
        FidelityCase{"deep chain", deepChain, {Path::drawn, Path::copied, Path::stored},
                     {{{50, 150}, Qt::red}, {{150, 50}, Qt::white}}},
        FidelityCase{"stray pound names", FidelityFixtures::strayPoundNamesPdf, {Path::drawn, Path::copied, Path::stored},
                     {{{50, 50}, Qt::red}, {{150, 50}, Qt::blue}}},
        FidelityCase{"stray pound names in glyphs", FidelityFixtures::strayPoundGlyphsPdf,
                     {Path::drawn, Path::copied, Path::stored}, {{{50, 50}, Qt::red}, {{150, 50}, Qt::blue}}},
        FidelityCase{"hidden layer", FidelityFixtures::hiddenLayerPdf, {Path::drawn, Path::copied, Path::stored},
                     {{{50, 50}, Qt::white}, {{150, 50}, Qt::green}}},
        // Drawn only: a copy keeps the form, and its reader draws the values.
        FidelityCase{"form asking for appearances", FidelityFixtures::needAppearancesPdf, {Path::drawn},
                     {{{50, 150}, Qt::black}}}),
    [](const ::testing::TestParamInfo<FidelityCase>& info) {
        std::string name;
        for (const char* p = info.param.what; *p; ++p)
            if (std::isalnum(static_cast<unsigned char>(*p)))
                name += *p;
        return name;
    });

// The text of a form that asks for appearances is drawn: the field's box holds dark glyph pixels.
TEST(PdfFidelityForms, TextOfAFormAskingForAppearancesIsDrawn)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("drawn.pdf"));
    writeFirstPage(FidelityFixtures::needAppearancesPdf(), Path::drawn, path);
    const QImage image = rendered(path);
    int dark = 0;
    for (int y = 22; y < 78; ++y)
        for (int x = 22; x < 178; ++x)
            dark += qGray(image.pixel(x, y)) < 128;
    EXPECT_GT(dark, 100);
}

// A field whose widget names a stream as its parent is left out of the copy; the page, the sound
// field and the note with its pop-up (no field) are written.
TEST(PdfFidelityForms, ADamagedFieldIsLeftOutOfTheCopy)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("copied.pdf"));
    ASSERT_NO_THROW(writeFirstPage(FidelityFixtures::damagedFieldPdf(), Path::copied, path));
    expectClean(path);
    const scene::ToolResult json = scene::runTool(
        QStringLiteral("qpdf"), {QStringLiteral("--json=2"), QStringLiteral("--json-key=acroform"), path});
    QStringList names;
    for (const QJsonValue& field :
         QJsonDocument::fromJson(json.output.toUtf8()).object()["acroform"].toObject()["fields"].toArray())
        names << field.toObject()["fullname"].toString();
    EXPECT_EQ(names, QStringList{QStringLiteral("good")});
    const QJsonObject file = QJsonDocument::fromJson(
        scene::runTool(QStringLiteral("qpdf"), {QStringLiteral("--json=2"), QStringLiteral("--json-key=pages"),
                                                QStringLiteral("--json-key=qpdf"), path})
            .output.toUtf8()).object();
    const QJsonObject objects = file["qpdf"].toArray().at(1).toObject();
    const QString page = file["pages"].toArray().at(0).toObject()["object"].toString();
    const QJsonValue annots = objects["obj:" + page].toObject()["value"].toObject()["/Annots"];
    const QJsonArray annotations =
        annots.isString() ? objects["obj:" + annots.toString()].toObject()["value"].toArray() : annots.toArray();
    EXPECT_EQ(annotations.size(), 3); // the sound widget, the note and its pop-up
}

} // namespace

namespace {

// Two files with hidden layers put together from two parts (drawn, and written as stored): the
// file's one layer configuration keeps both hidden.
TEST(PdfFidelityLayers, HiddenLayersOfTwoPartsStayHidden)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (Path way : {Path::drawn, Path::stored}) {
        SCOPED_TRACE(nameOf(way));
        std::shared_ptr<PdfDocument> first = PdfDocument::openBytes(FidelityFixtures::hiddenLayerPdf());
        std::shared_ptr<PdfDocument> second = PdfDocument::openBytes(FidelityFixtures::hiddenLayerPdf());
        const QString path = folder.filePath(QString::fromLatin1(nameOf(way)) + QStringLiteral(".pdf"));
        {
            PdfPartsFile file(path, 2);
            int part = 0;
            for (PdfDocument* source : {first.get(), second.get()}) {
                if (way == Path::drawn) {
                    PdfWriter writer;
                    Canvas& canvas = writer.beginPage(QSizeF(200, 100));
                    canvas.drawPage(*source, 0, QRectF(0, 0, 200, 100));
                    writer.endPage();
                    writer.writePart(file, part);
                } else {
                    writePdfPageCopiesPart(file, part, {source}, {{0, 0}});
                }
                ++part;
            }
            file.finish({{0, 0}, {1, 0}});
        }
        expectClean(path);
        for (int page = 1; page <= 2; ++page) {
            const QString prefix = path + QStringLiteral("-%1").arg(page);
            scene::runTool(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("72"), QStringLiteral("-png"),
                                                        QStringLiteral("-f"), QString::number(page), QStringLiteral("-l"),
                                                        QString::number(page), QStringLiteral("-singlefile"), path, prefix});
            const QImage image(prefix + QStringLiteral(".png"));
            EXPECT_EQ(QColor(image.pixel(50, 50)), QColor(Qt::white)) << "page " << page;
            EXPECT_EQ(QColor(image.pixel(150, 50)), QColor(Qt::green)) << "page " << page;
        }
    }
}

} // namespace
