/*
 * Exports label PDFs from a generated template and checks the result from outside, by running
 * qpdf, pdfinfo, pdftoppm and dmtxread on the written file. The fixture gives a test its own
 * temporary folder with the template beside an output folder, so whatever an export leaves behind
 * shows up in the folder listing. Where the order of revision checks and detections matters,
 * scripted services replace the real ones and count the calls. The failure tests compare both the
 * exception and the destination's bytes, since an export that fails must leave the earlier file as
 * it was. The last two tests cover the destination check, first called directly and then through
 * the benchmark program.
 */
#include "labels/engine/LabelExport.h"

#include "labels/engine/DataMatrix.h"
#include "pdfservices/PDFDocumentFailure.h"
#include "pdfservices/PDFPageNumbering.h"
#include "platform/async/Cancellation.h"
#include "support/LabelFixtures.h"
#include "support/PdfFixtures.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <stop_token>
#include <utility>
#include <vector>

namespace {

using ArtworkError = LabelArtwork::ArtworkError;
using Detection = LabelArtwork::Detection;
using FileRevision = LabelArtwork::FileRevision;
using Region = LabelArtwork::Region;
using PDFPageNumbering::Mode;
using PDFPageNumbering::Style;

// Multiply millimetres by this to get PDF points; the geometry below stays in points until the
// rendered pages are measured in pixels.
constexpr double mm = LabelFixtures::pointsPerMillimetre;

// A 100 × 120 mm label with an 18 mm placeholder in its lower right quarter.
const QSizeF labelSize(100 * mm, 120 * mm);
// Horizontally the square runs from 66 to 84 mm of 100, so as a fraction of the width it starts at
// 0.66 and is 0.18 wide. Regions are fractions of the page, which lets the same value be applied
// to a scaled content frame later.
const Region placeholder = LabelFixtures::square(labelSize, 66 * mm, 12 * mm, 18 * mm);

// Builds the template bytes afresh on each call. The size stays 100 × 120 mm whatever the
// rotation, so a quarter turn swaps the sides only when the page is displayed.
QByteArray labelTemplate(int rotate = 0)
{
    LabelFixtures::Template fixture;
    fixture.size = labelSize;
    fixture.symbols = {{QStringLiteral("AZ:PLACEHOLDER"), placeholder}};
    fixture.rotate = rotate;
    return LabelFixtures::templatePdf(fixture);
}

// The exit code starts at -1 and keeps that value when a tool times out, so a caller expecting 0
// fails without a separate check.
struct ToolRun {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Starts a program without waiting for it, so a caller can have several running and collect them
// later with finish(). A missing program is recorded as a failure, and the process comes back
// unstarted but never null.
std::unique_ptr<QProcess> startTool(const QString& name, const QStringList& arguments)
{
    auto process = std::make_unique<QProcess>();
    const QString program = QStandardPaths::findExecutable(name);
    if (program.isEmpty()) {
        ADD_FAILURE() << name.toStdString() << " is not installed";
        return process;
    }
    process->start(program, arguments);
    return process;
}

// Call this once per process: waitForFinished() also returns false for a process that never
// started or has already been collected, and that is recorded as a failure here.
ToolRun finish(QProcess& process)
{
    ToolRun run;
    // The wait is at most 30 seconds. A tool that hangs is killed so that the test run can go on,
    // and its output is dropped.
    if (!process.waitForFinished(30000)) {
        process.kill();
        ADD_FAILURE() << process.program().toStdString() << " did not finish";
        return run;
    }
    // QProcess gives a meaningful exit code only after a normal exit, so a crash is turned into -1
    // and can't pass for success.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// The blocking form, for a tool whose result is needed before the next step.
ToolRun tool(const QString& name, const QStringList& arguments)
{
    const auto process = startTool(name, arguments);
    return finish(*process);
}

// Finds the line that starts with the field name and a colon, and returns the rest trimmed. From
// "Pages:   50" the field "Pages" gives "50"; the colon keeps a field from matching a longer name
// that begins the same way. An absent field gives an empty string, which then fails the caller's
// comparison.
QString pdfinfoField(const QByteArray& info, const QByteArray& field)
{
    for (const QByteArray& line : info.split('\n'))
        if (line.startsWith(field + ':'))
            return QString::fromUtf8(line.mid(field.size() + 1).trimmed());
    return {};
}

// The form XObjects in the file, counted by qpdf's own JSON view of every object.
int formXObjectCount(const QString& pdf)
{
    // Limiting the output to the "qpdf" key leaves out the other sections, which this count
    // doesn't need.
    const ToolRun run = tool(QStringLiteral("qpdf"), {QStringLiteral("--json=2"), QStringLiteral("--json-key=qpdf"), pdf});
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QJsonArray top = QJsonDocument::fromJson(run.out).object().value(QStringLiteral("qpdf")).toArray();
    int forms = 0;
    // In version 2 of the JSON the "qpdf" value is an array of two: a header first, then the map
    // of objects. If qpdf failed, the array is empty, at(1) is undefined and the count ends at 0.
    const QJsonObject objects = top.at(1).toObject();
    for (auto it = objects.begin(); it != objects.end(); ++it) {
        // Objects that aren't streams have no "stream" key. The chained conversions then yield an
        // empty dictionary, so they drop out of the count without a test of their own.
        const QJsonObject dict = it.value().toObject().value(QStringLiteral("stream")).toObject().value(QStringLiteral("dict")).toObject();
        if (dict.value(QStringLiteral("/Subtype")).toString() == QStringLiteral("/Form"))
            ++forms;
    }
    return forms;
}

// The revision source of a test: answers the scripted digests in order (nothing = no revision),
// then keeps answering the last one.
struct ScriptedServices {
    // An empty optional inside the queue is an answer in its own right, meaning the file has no
    // revision at that moment. An empty queue means that the last answer is repeated.
    std::deque<std::optional<QString>> digests;
    std::optional<QString> last;
    int revisionCalls = 0;
    // The revision passed to each detection, in call order, so a test can tell both how often
    // detection ran and for which content.
    std::vector<FileRevision> detections;
    Detection detection = Detection::found(placeholder);

    // Both functions capture this object's address, so it must stay alive and in place while the
    // export uses the returned services.
    LabelExport::Services services()
    {
        LabelExport::Services s;
        // With the script A, B the calls answer A, B, B and so on. With no script at all, the
        // first call already reports no revision.
        s.revision = [this](const QString&) -> std::optional<FileRevision> {
            ++revisionCalls;
            if (!digests.empty()) {
                last = digests.front();
                digests.pop_front();
            }
            if (!last)
                return std::nullopt;
            return FileRevision{*last};
        };
        // The path is ignored and the answer is fixed, so what a test learns from a detection is
        // the revision it was asked about.
        s.detect = [this](const QString&, const FileRevision& revision) {
            detections.push_back(revision);
            return detection;
        };
        return s;
    }
};

// Four digests that differ from each other; the scripted tests use them just to tell one state of
// the template from another.
const QString digestA = QString(64, u'a');
const QString digestB = QString(64, u'b');
const QString digestC = QString(64, u'c');
const QString digestD = QString(64, u'd');

// The template lies in the parent of the output folder, so it and the rendered pages never appear
// among the output entries.
class LabelExportTest : public ::testing::Test {
protected:
    // A fatal assertion here makes googletest skip the test body, so no test runs against a
    // half-built folder.
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        templatePath = folder.filePath(QStringLiteral("template.pdf"));
        PdfFixtures::writeFile(templatePath, labelTemplate());
        outputFolder = folder.filePath(QStringLiteral("out"));
        ASSERT_TRUE(QDir().mkpath(outputFolder));
        destination = outputFolder + QStringLiteral("/labels.pdf");
    }

    // Everything in the output folder, hidden entries included.
    QStringList outputEntries() const
    {
        // Hidden and system entries are included so that a leftover temporary file or folder with
        // a dotted name is seen too. Leaving out "." and ".." makes an untouched folder give an
        // empty list.
        return QDir(outputFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    // Numbers start at 1 and are padded to five digits: codes(2) gives "AZ:LOT-00001" and
    // "AZ:LOT-00002". Page i therefore carries list.at(i - 1).
    static QStringList codes(int count)
    {
        QStringList list;
        for (int i = 1; i <= count; ++i)
            list << QStringLiteral("AZ:LOT-%1").arg(i, 5, 10, QLatin1Char('0'));
        return list;
    }

    // Removes itself and its contents when the fixture is destroyed, after failed tests as well.
    QTemporaryDir folder;
    QString templatePath;
    QString outputFolder;
    QString destination;
};

// MARK: Output

TEST_F(LabelExportTest, EveryPageCarriesItsOwnCodeAndNumberOverOneSharedTemplate)
{
    // A stale revision with a region pointing elsewhere: the export must detect anew on the file
    // and put the symbols where the template's placeholder really is.
    const int count = 50;
    // Fifty pages are enough for all ten digits to appear in the page numbers, which the count of
    // shared outlines below depends on.
    const QStringList list = codes(count);
    const Style style{Mode::fit, PDFPageNumbering::Settings{}};
    LabelExport::exportLabels(templatePath, list, destination, style, Region{0.05, 0.05, 0.1, 0.1},
                              FileRevision{digestA});

    ASSERT_TRUE(QFile::exists(destination));
    // The finished file must be the sole entry, so working files have to be gone by the time the
    // export returns.
    EXPECT_EQ(outputEntries(), QStringList{QStringLiteral("labels.pdf")});
    const ToolRun check = tool(QStringLiteral("qpdf"), {QStringLiteral("--check"), destination});
    EXPECT_EQ(check.exitCode, 0) << check.out.toStdString() << check.err.toStdString();
    const ToolRun info = tool(QStringLiteral("pdfinfo"), {destination});
    EXPECT_EQ(pdfinfoField(info.out, "Pages"), QStringLiteral("50"));
    // The template once, and each digit's outline once for all the page numbers 1 to 50.
    EXPECT_EQ(formXObjectCount(destination), 1 + 10);
    // So a numbered page costs little beyond its symbol.
    EXPECT_LT(double(QFileInfo(destination).size() - QFileInfo(templatePath).size()) / count, 1000);

    const double dpi = 150;
    // A point is 1/72 inch, so at 150 dpi one point covers about 2.08 pixels.
    const double scale = dpi / 72;
    const QString stem = folder.filePath(QStringLiteral("page"));
    const ToolRun render = tool(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QString::number(dpi),
                                                             QStringLiteral("-png"), destination, stem});
    ASSERT_EQ(render.exitCode, 0) << render.err.toStdString();
    // pdftoppm pads the page number in the file name to equal width, so sorting by name gives page
    // order and index i - 1 is page i.
    const QStringList pngs = QDir(folder.path()).entryList({QStringLiteral("page-*.png")}, QDir::Files, QDir::Name);
    // This has to be fatal, because the loop below indexes the list by page number.
    ASSERT_EQ(pngs.size(), count);

    // PDF coordinates count upwards from the bottom edge and image rows downwards from the top, so
    // the rectangle is flipped. One that starts 12 mm above the bottom and is 18 mm high has its
    // top 120 - 12 - 18 = 90 mm below the page's top, about pixel 531.5; toAlignedRect() rounds
    // outwards, to row 531, so no edge is cut off.
    auto pixels = [&](const QRectF& points) {
        return QRectF(points.x() * scale, (labelSize.height() - points.y() - points.height()) * scale,
                      points.width() * scale, points.height() * scale)
            .toAlignedRect();
    };

    // The decoders are started in the page loop and collected after it, so they run side by side
    // while later pages are still being cropped.
    std::vector<std::unique_ptr<QProcess>> readers;
    std::set<QByteArray> numberPlates;
    for (int i = 1; i <= count; ++i) {
        const QImage page(folder.filePath(pngs.at(i - 1)));
        ASSERT_FALSE(page.isNull());
        // Gives the frame the template's content occupies on page i and the bounds of its number.
        // Built with the style passed to the export, since in fit mode the symbol must be looked
        // for inside that frame.
        const PDFPageNumbering::Layout layout(labelSize, labelSize, i, style);
        // A decoder needs a light margin around the symbol, so the crop reaches 3 mm past the
        // placeholder on all four sides.
        const QRectF symbol = placeholder.in(layout.contentFrame).adjusted(-3 * mm, -3 * mm, 3 * mm, 3 * mm);
        const QString crop = folder.filePath(QStringLiteral("symbol-%1.png").arg(i));
        ASSERT_TRUE(page.copy(pixels(symbol)).save(crop, "PNG"));
        // Decoding stops after one symbol or after 5000 ms, so an unreadable crop ends in empty
        // output and not in a long search.
        readers.push_back(startTool(QStringLiteral("dmtxread"), {QStringLiteral("-N1"), QStringLiteral("-m5000"), crop}));

        // The number: dark glyphs on its plate, different on every page.
        ASSERT_TRUE(layout.mark);
        // One byte per pixel, so the dark count and the hash work on brightness alone.
        const QImage plate = page.copy(pixels(layout.mark->bounds)).convertToFormat(QImage::Format_Grayscale8);
        // Counts pixels darker than 100 of 255. More than 20 are needed, so an empty plate or a
        // few stray pixels don't pass as a number.
        int dark = 0;
        for (int y = 0; y < plate.height(); ++y)
            for (int x = 0; x < plate.width(); ++x)
                dark += qGray(plate.pixel(x, y)) < 100;
        EXPECT_GT(dark, 20) << "page " << i;
        numberPlates.insert(QCryptographicHash::hash(
            QByteArray(reinterpret_cast<const char*>(plate.constBits()), plate.sizeInBytes()), QCryptographicHash::Sha1));
    }
    // Two pages with the same picture of a number would share one hash and leave the set smaller
    // than 50.
    EXPECT_EQ(numberPlates.size(), std::size_t(count));
    for (int i = 1; i <= count; ++i) {
        const ToolRun read = finish(*readers.at(i - 1));
        // dmtxread prints the message without a line break by default, so its output is compared
        // with the code as it stands.
        EXPECT_EQ(QString::fromUtf8(read.out), list.at(i - 1)) << "page " << i;
    }
}

// Uses the default style, which adds no numbers, and passes neither region nor revision, so the
// export has to find the placeholder on the rotated page by itself.
TEST_F(LabelExportTest, ThreeUnnumberedPagesHaveTheDisplayedSizeAndThrottledProgress)
{
    // Rotated by 90°: the displayed page is 120 × 100 mm.
    PdfFixtures::writeFile(templatePath, labelTemplate(90));
    std::vector<std::pair<int, int>> reports;
    LabelExport::exportLabels(templatePath, codes(3), destination, Style{}, std::nullopt, std::nullopt,
                              [&](int done, int total) { reports.emplace_back(done, total); });

    // Page 2 is held back, while the first and the last page are reported, so a progress display
    // starts at once and ends on the full count.
    EXPECT_EQ(reports, (std::vector<std::pair<int, int>>{{1, 3}, {3, 3}}));
    // The page range makes pdfinfo list a size for each page instead of a single size for the
    // document.
    const ToolRun info = tool(QStringLiteral("pdfinfo"),
                              {QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"), QStringLiteral("3"), destination});
    EXPECT_EQ(pdfinfoField(info.out, "Pages"), QStringLiteral("3"));
    for (int page = 1; page <= 3; ++page) {
        // pdfinfo right-aligns the page number in four columns, hence the run of spaces, which
        // fits one-digit pages. The value reads "340.157 x 283.465 pts", so after splitting, index
        // 0 is the width, 1 the "x" and 2 the height.
        const QStringList size = pdfinfoField(info.out, QStringLiteral("Page    %1 size").arg(page).toUtf8()).split(u' ');
        ASSERT_GE(size.size(), 3) << page;
        // Width and height are swapped on purpose: the label's 120 mm height is the displayed
        // width after the quarter turn.
        EXPECT_NEAR(size.at(0).toDouble(), labelSize.height(), 0.01);
        EXPECT_NEAR(size.at(2).toDouble(), labelSize.width(), 0.01);
    }
    // Without numbers there are no digit outlines, which leaves the template as the single form
    // for all three pages.
    EXPECT_EQ(formXObjectCount(destination), 1);
}

// MARK: Region and template checks

TEST_F(LabelExportTest, DetectsAgainOnlyWithoutAMatchingRevision)
{
    struct Case {
        const char* name;
        std::optional<Region> region;
        std::optional<FileRevision> revision;
        // Empty when the given region may be used as it is; otherwise the one revision that
        // detection must be asked about.
        std::vector<FileRevision> expectedDetections;
    };
    // The file is at revision A throughout. The given region is trusted only if it comes with
    // exactly that revision; with B, with no revision or with no region, detection runs once and
    // is given A, not the caller's value.
    const Case cases[] = {
        {"region with matching revision", placeholder, FileRevision{digestA}, {}},
        {"region with stale revision", placeholder, FileRevision{digestB}, {FileRevision{digestA}}},
        {"region without revision", placeholder, std::nullopt, {FileRevision{digestA}}},
        {"revision without region", std::nullopt, FileRevision{digestA}, {FileRevision{digestA}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, the file from the previous case would satisfy the existence check.
        QFile::remove(destination);
        ScriptedServices scripted;
        // One entry is enough, because the script repeats it for every later revision check.
        scripted.digests = {digestA};
        LabelExport::exportLabels(templatePath, codes(2), destination, Style{}, c.region, c.revision, {},
                                  scripted.services());
        EXPECT_EQ(scripted.detections, c.expectedDetections);
        EXPECT_TRUE(QFile::exists(destination));
    }
}

// Covers the three outcomes that give no single region. The exception carries the detection's own
// status text, including the count when several symbols were found.
TEST_F(LabelExportTest, ARedetectionWithoutAUniquePlaceholderFailsBeforeWriting)
{
    const std::pair<Detection, QString> cases[] = {
        {Detection::missing(), QStringLiteral("未识别到 Data Matrix")},
        {Detection::multiple(2), QStringLiteral("识别到 2 个 Data Matrix，无法唯一定位")},
        {Detection::unavailable(), QStringLiteral("无法识别 Data Matrix")},
    };
    for (const auto& [detection, status] : cases) {
        ScriptedServices scripted;
        scripted.digests = {digestA};
        scripted.detection = detection;
        try {
            LabelExport::exportLabels(templatePath, codes(2), destination, Style{}, std::nullopt, std::nullopt, {},
                                      scripted.services());
            // Reached only if the export returned normally, which would mean it accepted a
            // template with no unique placeholder.
            ADD_FAILURE() << "exported despite " << status.toStdString();
        } catch (const ArtworkError& error) {
            EXPECT_EQ(error, ArtworkError::detection(status));
            EXPECT_EQ(error.message(), status);
        }
        // The folder is still empty, so the refusal came before any output was left there.
        EXPECT_TRUE(outputEntries().isEmpty());
    }
}

// The revision is read twice per attempt, around the opening of the template, and a difference
// starts a second and last attempt. That explains the two calls in the quiet case and four in the
// others.
TEST_F(LabelExportTest, ATemplateChangedWhileOpeningStartsOnceMoreThenFails)
{
    struct Case {
        const char* name;
        std::deque<std::optional<QString>> digests;
        bool succeeds;
        int revisionCalls;
        // Revision A needs no detection because the given region belongs to it. An entry here
        // means that the second attempt began with other content.
        std::vector<FileRevision> detections; // the given region names revision A
    };
    // For "changed twice" the first attempt sees A then B and restarts; the second sees C, detects
    // for C, then sees D and gives up. For "changed once for good" the second attempt sees B both
    // times, so it detects for B and succeeds. A vanished file counts as a change.
    const Case cases[] = {
        {"unchanged", {digestA, digestA}, true, 2, {}},
        {"changed once and back", {digestA, digestB, digestA, digestA}, true, 4, {}},
        {"vanished once", {digestA, std::nullopt, digestA, digestA}, true, 4, {}},
        {"changed once for good", {digestA, digestB, digestB, digestB}, true, 4, {FileRevision{digestB}}},
        {"changed twice", {digestA, digestB, digestC, digestD}, false, 4, {FileRevision{digestC}}},
        {"vanished after the restart", {digestA, digestB, digestB, std::nullopt}, false, 4, {FileRevision{digestB}}},
    };
    const QByteArray previous("the destination as it was");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew for each case, since a successful export replaces it.
        PdfFixtures::writeFile(destination, previous);
        ScriptedServices scripted;
        scripted.digests = c.digests;
        try {
            LabelExport::exportLabels(templatePath, codes(3), destination, Style{}, placeholder, FileRevision{digestA},
                                      {}, scripted.services());
            // Reached when no exception was thrown, so each case proves its expected outcome on
            // one of the two branches.
            EXPECT_TRUE(c.succeeds);
        } catch (const LabelExport::Failure& failure) {
            EXPECT_FALSE(c.succeeds);
            EXPECT_EQ(failure, LabelExport::Failure::templateChanged());
            EXPECT_EQ(failure.message(), QStringLiteral("模板文件在导出期间发生变化，请重新导出。"));
        }
        EXPECT_EQ(scripted.revisionCalls, c.revisionCalls);
        EXPECT_EQ(scripted.detections, c.detections);
        QFile file(destination);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // The two sides must agree: a failed export keeps the old bytes and a successful one
        // replaces them.
        EXPECT_EQ(file.readAll() == previous, !c.succeeds);
        EXPECT_EQ(outputEntries(), QStringList{QStringLiteral("labels.pdf")});
    }
}

// Four kinds of bad input must end in the same error, whether they fail at the revision or at
// opening: a header without a document, a document without pages, plain text and a path with no
// file.
TEST_F(LabelExportTest, AnUnreadableTemplateIsInvalidPDF)
{
    const QString notPdf = folder.filePath(QStringLiteral("broken.pdf"));
    PdfFixtures::writeFile(notPdf, QByteArray("%PDF-1.7\nthis is no document\n"));
    const QString pageless = folder.filePath(QStringLiteral("pageless.pdf"));
    PdfFixtures::writeFile(pageless, PdfFixtures::minimalPdf({}));
    const QString text = folder.filePath(QStringLiteral("text.pdf"));
    PdfFixtures::writeFile(text, QByteArray("plain text, not a PDF"));

    for (const QString& path : {notPdf, pageless, text, folder.filePath(QStringLiteral("missing.pdf"))}) {
        SCOPED_TRACE(path.toStdString());
        try {
            // The real services: no content revision for the text file and the missing one; the
            // others are refused when opened (the detection is skipped by the matching revision).
            const std::optional<FileRevision> revision = LabelExport::Services::standard().revision(path);
            // Region and revision come together, so for files that do have a revision the error
            // arises from opening the template and not from detection.
            LabelExport::exportLabels(path, codes(1), destination, Style{}, placeholder, revision);
            ADD_FAILURE() << "exported";
        } catch (const ArtworkError& error) {
            EXPECT_EQ(error, ArtworkError::invalidPDF());
            EXPECT_EQ(error.message(), QStringLiteral("无法读取模板 PDF。"));
        }
        EXPECT_TRUE(outputEntries().isEmpty());
    }
}

// MARK: Failures while writing

TEST_F(LabelExportTest, AnUnencodableFifthCodePublishesNothing)
{
    QStringList list = codes(8);
    // Index 4 is the fifth page. The code holds a character outside ASCII, which the Data Matrix
    // encoder refuses, by which time pages before it have been handled.
    list[4] = QStringLiteral("AZ:非 ASCII");
    PdfFixtures::writeFile(destination, QByteArray("old"));
    std::vector<int> reported;
    EXPECT_THROW(LabelExport::exportLabels(templatePath, list, destination, Style{}, placeholder, std::nullopt,
                                           [&](int done, int) { reported.push_back(done); }),
                 DataMatrix::EncodingError);
    // Page 1 was reported before the error, so the codes are encoded as the pages are made and not
    // all checked beforehand. The final report never comes.
    EXPECT_EQ(reported, std::vector<int>{1});
    EXPECT_EQ(outputEntries(), QStringList{QStringLiteral("labels.pdf")});
    QFile file(destination);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The old content survives a failure halfway through, so the destination is replaced only once
    // the export has succeeded.
    EXPECT_EQ(file.readAll(), QByteArray("old"));
}

// The inner handler checks which failure it is and rethrows, because EXPECT_THROW on its own
// checks just the type.
TEST_F(LabelExportTest, AnEmptyCodeListIsTheWriteFailure)
{
    EXPECT_THROW(
        {
            try {
                LabelExport::exportLabels(templatePath, {}, destination, Style{}, placeholder, std::nullopt);
            } catch (const PDFDocumentFailure& failure) {
                EXPECT_EQ(failure, PDFDocumentFailure::write());
                throw;
            }
        },
        PDFDocumentFailure);
    EXPECT_TRUE(outputEntries().isEmpty());
}

TEST_F(LabelExportTest, AMissingNumberFontFailsOnlyWhenNumbering)
{
    // Replaces the font source until the end of the test, so both exports below run without a
    // font.
    PDFPageNumbering::ScopedFontSource noFonts([](PDFPageNumbering::Font) -> std::optional<QByteArray> { return std::nullopt; });
    try {
        // Overlay mode needs glyphs for the numbers, so the missing font must stop the export
        // before anything is left in the output folder.
        LabelExport::exportLabels(templatePath, codes(2), destination, Style{Mode::overlay, {}}, placeholder, std::nullopt);
        ADD_FAILURE() << "exported without a font";
    } catch (const PDFDocumentFailure& failure) {
        EXPECT_EQ(failure.kind(), PDFDocumentFailure::Kind::numberFontUnavailable);
    }
    EXPECT_TRUE(outputEntries().isEmpty());

    // The same setup succeeds with numbering off, which shows that the font is not required unless
    // numbers are drawn.
    LabelExport::exportLabels(templatePath, codes(2), destination, Style{Mode::off, {}}, placeholder, std::nullopt);
    EXPECT_TRUE(QFile::exists(destination));
}

// MARK: Cancellation

TEST_F(LabelExportTest, CancellingLeavesNoFileAndNoTemporaryFolder)
{
    PdfFixtures::writeFile(destination, QByteArray("old"));
    // The first round stops before any page is made, the second from inside the progress callback.
    for (const bool beforeStart : {true, false}) {
        SCOPED_TRACE(beforeStart ? "before the first page" : "after the first page");
        // A stop request can't be withdrawn, so each round needs its own source.
        std::stop_source source;
        // The export takes no token as an argument; it sees the one installed by this scope.
        const Cancellation::Scope scope(source.get_token());
        if (beforeStart)
            source.request_stop();
        int pagesReported = 0;
        EXPECT_THROW(LabelExport::exportLabels(templatePath, codes(20), destination, Style{}, placeholder, std::nullopt,
                                               [&](int done, int) {
                                                   pagesReported = done;
                                                   source.request_stop();
                                               }),
                     TaskCancelled);
        // In the second round the stop is requested while page 1 is being reported. The value
        // staying at 1 shows that no later page was reported after that.
        EXPECT_EQ(pagesReported, beforeStart ? 0 : 1);
        EXPECT_EQ(outputEntries(), QStringList{QStringLiteral("labels.pdf")});
        QFile file(destination);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), QByteArray("old"));
    }
}

// MARK: Destination checks

QString messageOf(const std::function<void()>& call)
{
    // Turns the outcome of a call into text so that a table can hold refusals and acceptance
    // alike. Exceptions of other types pass through and fail the test.
    try {
        call();
    } catch (const UserError& error) {
        return error.message();
    }
    return QStringLiteral("accepted");
}

// Builds a real folder tree with symbolic and hard links, because the check has to recognise where
// a path really leads and not just how it is spelled.
TEST(LabelExportDestination, RefusesTheLibraryItsLinksFoldersAndSources)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.filePath(QStringLiteral("Veltrane/TransparencyLabels"));
    const QString templateFolder = root + QStringLiteral("/12345678-9ABC-DEF0-1234-56789ABCDEF0");
    ASSERT_TRUE(QDir().mkpath(templateFolder));
    PdfFixtures::writeFile(templateFolder + QStringLiteral("/template.pdf"), "template bytes");
    const QString outside = dir.filePath(QStringLiteral("out"));
    // The sibling's path begins with the root's whole path, so a plain comparison of text prefixes
    // would wrongly place it inside the library.
    const QString sibling = dir.filePath(QStringLiteral("Veltrane/TransparencyLabels-out"));
    ASSERT_TRUE(QDir().mkpath(outside));
    ASSERT_TRUE(QDir().mkpath(sibling));
    // A symbolic link outside the library that leads into it: the path looks harmless until the
    // link is resolved.
    ASSERT_TRUE(QFile::link(templateFolder, dir.filePath(QStringLiteral("into-library"))));
    ASSERT_TRUE(QFile::link(templateFolder + QStringLiteral("/template.pdf"), outside + QStringLiteral("/linked.pdf")));
    const QString source = outside + QStringLiteral("/source.pdf");
    PdfFixtures::writeFile(source, "source bytes");
    // A hard link gives the same file a second name. The paths share nothing beyond the folder, so
    // the file's identity has to be compared, not its name.
    ASSERT_EQ(::link(QFile::encodeName(source).constData(), QFile::encodeName(outside + QStringLiteral("/hard.pdf")).constData()), 0);
    ASSERT_TRUE(QDir().mkpath(outside + QStringLiteral("/folder.pdf")));

    // Two refusals with different advice: the first for a place inside the template library, the
    // second for a destination that is a folder or one of the sources.
    const QString inLibrary = QStringLiteral("请选择模板资料库之外的导出位置。");
    const QString invalid = QStringLiteral("请选择一个新的导出文件，避免覆盖源 PDF 或模板资料。");
    struct Case {
        const char* name;
        QString destination;
        QString libraryRoot;
        QString expected;
    };
    // A destination whose folder can't be resolved is refused as if it were in the library,
    // because its real place is unknown. A library root that doesn't exist refuses nothing on its
    // own, since no file can lie inside it.
    const std::vector<Case> cases = {
        {"in the root", root + QStringLiteral("/labels.pdf"), root, inLibrary},
        {"in a template folder", templateFolder + QStringLiteral("/labels.pdf"), root, inLibrary},
        {"the template itself", templateFolder + QStringLiteral("/template.pdf"), root, inLibrary},
        {"through a linked folder", dir.filePath(QStringLiteral("into-library/labels.pdf")), root, inLibrary},
        {"root given with dots", root + QStringLiteral("/labels.pdf"), root + QStringLiteral("/../TransparencyLabels/."), inLibrary},
        {"an existing link to a template", outside + QStringLiteral("/linked.pdf"), root, inLibrary},
        {"a folder that cannot be resolved", dir.filePath(QStringLiteral("missing/labels.pdf")), root, inLibrary},
        {"a sibling named like the root", sibling + QStringLiteral("/labels.pdf"), root, QStringLiteral("accepted")},
        {"outside", outside + QStringLiteral("/labels.pdf"), root, QStringLiteral("accepted")},
        {"outside a root that does not exist", outside + QStringLiteral("/labels.pdf"), dir.filePath(QStringLiteral("gone")),
         QStringLiteral("accepted")},
        {"an existing folder", outside + QStringLiteral("/folder.pdf"), root, invalid},
        {"a source", source, root, invalid},
        {"a hard link to a source", outside + QStringLiteral("/hard.pdf"), root, invalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(messageOf([&] { LabelExport::validateDestination(c.destination, c.libraryRoot, {source}); }),
                  c.expected);
    }
    // One case named the template itself as the destination, so its bytes are compared to show
    // that checking alone writes nothing.
    QFile kept(templateFolder + QStringLiteral("/template.pdf"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("template bytes"));
}

// The benchmark program refuses what the tab refuses, with the tab's words.
TEST(LabelExportBench, RefusesItsOwnInputsAndFoldersInChinese)
{
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/../bench/label_export");
    // The program is looked for relative to the test's own folder, and the test is skipped, not
    // failed, when it isn't there.
    if (!QFileInfo(program).isExecutable())
        GTEST_SKIP() << "benchmarks are not built";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString templatePath = dir.filePath(QStringLiteral("T.pdf"));
    const QByteArray templateBytes = LabelFixtures::placeholderTemplate(1);
    PdfFixtures::writeFile(templatePath, templateBytes);
    const QString csvPath = dir.filePath(QStringLiteral("codes.csv"));
    // A header line and two codes, which is why the successful run at the end must give two pages.
    PdfFixtures::writeFile(csvPath, "code\nAZ:00000001\nAZ:00000002\n");

    const QString invalid = QStringLiteral("label_export: 请选择一个新的导出文件，避免覆盖源 PDF 或模板资料。\n");
    // Both inputs and an existing folder are tried as the output; all three must be refused with
    // the same sentence.
    for (const QString& out : {templatePath, csvPath, dir.path()}) {
        SCOPED_TRACE(out.toStdString());
        QProcess bench;
        bench.start(program, {QStringLiteral("--template"), templatePath, QStringLiteral("--csv"), csvPath,
                              QStringLiteral("--out"), out});
        ASSERT_TRUE(bench.waitForFinished(60000));
        // The message is compared at the end of the error output, so earlier lines are allowed,
        // but no raw "errno" text may appear in it.
        EXPECT_EQ(bench.exitCode(), 1);
        const QString err = QString::fromUtf8(bench.readAllStandardError());
        EXPECT_TRUE(err.endsWith(invalid)) << err.toStdString();
        EXPECT_FALSE(err.contains(QStringLiteral("errno"))) << err.toStdString();
    }
    QFile kept(templatePath);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), templateBytes);

    // With a new file name the same inputs must work, so the refusals above can't come from a bad
    // template or CSV.
    QProcess bench;
    const QString out = dir.filePath(QStringLiteral("labels.pdf"));
    bench.start(program, {QStringLiteral("--template"), templatePath, QStringLiteral("--csv"), csvPath,
                          QStringLiteral("--out"), out, QStringLiteral("--numbering"), QStringLiteral("fit")});
    ASSERT_TRUE(bench.waitForFinished(60000));
    EXPECT_EQ(bench.exitCode(), 0) << bench.readAllStandardError().toStdString();
    EXPECT_EQ(pdfinfoField(tool(QStringLiteral("pdfinfo"), {out}).out, "Pages"), QStringLiteral("2"));
}

} // namespace
