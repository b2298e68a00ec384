/*
 * Runs exportGroups end to end on small generated PDFs and, in the last suite, on a folder of real
 * files. The fixture writes a PDF, imports and inspects it into an Input, and a test hands that
 * with a hand-built Plan to the exporter; the published files are then examined with qpdf,
 * pdfinfo, pdftotext and pdftoppm. The tests steer an export through the fixture's shared
 * environment (protected folder, thread count, page counting), which must be set before the call.
 * Failures are compared as text through SplitTest::outcome, where an empty string means success.
 * Folder listings taken before and after show what an export left behind.
 */
#include "SplitTestSupport.h"

#include "split/engine/PDFSplitExport.h"
#include "split/engine/PDFSplitFailure.h"
#include "split/engine/PDFSplitOutputLayout.h"
#include "split/engine/PDFSplitSources.h"

#include "pdfservices/PDFDocumentSupport.h"
#include "pdfservices/TemporaryPDFFile.h"
#include "platform/pdf/PdfDocument.h"
#include "platform/pdf/PdfVerify.h"
#include "platform/pdf/detail/PdfObjectCopier.h"
#include "support/BusyWorkers.h"
#include "support/FidelityFixtures.h"
#include "support/LinkedFormFixtures.h"
#include "support/ProtectedPdfFixtures.h"
#include "support/TestFiles.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QUuid>

#include <gtest/gtest.h>

#include <qpdf/QPDFObjectHandle.hh>

#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

using namespace PDFSplit;
using Numbering = PDFPageNumbering::Mode;
using TestFiles::entries;
using TestFiles::present;
using TestFiles::put;

namespace {

// Callers that pass code start it at -1, so an exit code that never gets written reads as a
// failure.
QString tool(const QString& program, const QStringList& arguments, int* code = nullptr)
{
    return QString::fromUtf8(ProtectedPdfFixtures::runTool(program, arguments, code));
}

// /Length counts the data alone, not the line breaks around it: three bytes of data give /Length
// 3.
QByteArray stream(const QByteArray& data)
{
    return "<< /Length " + QByteArray::number(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// The text is pasted into the page dictionary as it is, so it must be complete PDF entries. It has
// to bring a /MediaBox, because the page tree node that textPages builds has none to inherit.
struct TextPage {
    QByteArray boxes; // page dictionary entries: /MediaBox … /CropBox … /Rotate …
};

// Pages that say "Page 1", "Page 2" … in Helvetica, so pdftotext can follow them, with the given boxes.
QByteArray textPages(const QList<TextPage>& pages)
{
    // The slot at index n becomes object n + 1: catalog 1, page tree 2, font 3. The page tree
    // stays empty until the page numbers are known.
    std::vector<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R >>", {},
                                    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"};
    QByteArray kids;
    for (qsizetype i = 0; i < pages.size(); ++i) {
        // Each page takes two object numbers, the page and then its contents: page index 0 gets 4
        // and 5, index 2 gets 8 and 9. The two push_back calls below must keep that order or the
        // references point at the wrong objects.
        const int page = 4 + 2 * int(i);
        kids += QByteArray::number(page) + " 0 R ";
        objects.push_back("<< /Type /Page /Parent 2 0 R " + pages[i].boxes + " /Resources << /Font << /F1 3 0 R >> >> /Contents "
                          + QByteArray::number(page + 1) + " 0 R >>");
        // The number is the position in the source, starting at 1, so the text tells where a page
        // came from after it has been moved to another file. The point (60, 150) lies inside every
        // box that mixedPages uses, the crop box included.
        objects.push_back(stream("BT /F1 20 Tf 60 150 Td (Page " + QByteArray::number(i + 1) + ") Tj ET"));
    }
    // Filled in last because /Kids lists the finished page numbers; three pages give "4 0 R 6 0 R
    // 8 0 R".
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages.size()) + " >>";
    return PdfFixtures::pdfFromObjects(objects);
}

// Six pages: three plain 300 x 400, one rotated by 90, one with an offset crop box, one A5.
QByteArray mixedPages()
{
    const QByteArray plain = "/MediaBox [0 0 300 400]";
    // The crop box leaves 300 x 300 points visible (340 - 40 by 360 - 60) out of a 500 x 500 media
    // box, away from the origin, so mixing up the two boxes changes the reported size.
    return textPages({{plain}, {plain}, {plain}, {"/MediaBox [0 0 300 400] /Rotate 90"},
                      {"/MediaBox [0 0 500 500] /CropBox [40 60 340 360]"}, {"/MediaBox [0 0 419.53 595.28]"}});
}

// Page indices start at 0. Every call makes a fresh id, so two groups with the same name stay
// separate groups.
Group group(const QString& name, QList<int> pages, Disposition disposition = Disposition::output)
{
    return {QUuid::createUuid(), name, std::move(pages), disposition};
}

// Gives nullopt when pdfinfo prints no page count, so a file it can't read never compares equal to
// an expected number.
std::optional<int> pdfinfoPages(const QString& path)
{
    const auto match = QRegularExpression("^Pages:\\s+(\\d+)$", QRegularExpression::MultilineOption).match(tool("pdfinfo", {path}));
    return match.hasMatch() ? std::optional<int>(match.captured(1).toInt()) : std::nullopt;
}

// "W x H rot R" per page as pdfinfo reports them.
QStringList pdfinfoSizes(const QString& path, int pages)
{
    // With a page range pdfinfo prints a size and a rot line for each page; without one it prints
    // a single "Page size" line, which the patterns below don't match.
    const QString info = tool("pdfinfo", {"-f", "1", "-l", QString::number(pages), path});
    QStringList sizes;
    QRegularExpressionMatchIterator sizeLines = QRegularExpression("Page\\s+\\d+ size:\\s+([\\d.]+ x [\\d.]+) pts").globalMatch(info);
    QRegularExpressionMatchIterator rotLines = QRegularExpression("Page\\s+\\d+ rot:\\s+(\\d+)").globalMatch(info);
    // The nth size is paired with the nth rotation, giving for example "300 x 400 rot 0". The list
    // ends with the shorter of the two, so a missing line shows up as a wrong list length.
    while (sizeLines.hasNext() && rotLines.hasNext())
        sizes << sizeLines.next().captured(1) + " rot " + rotLines.next().captured(1);
    return sizes;
}

// QString::number keeps up to six significant digits and drops trailing zeros: 300.0 becomes "300"
// and 419.53 stays "419.53", which is how pdfinfo writes its sizes.
QString sizeText(QSizeF size) { return QString::number(size.width()) + " x " + QString::number(size.height()); }

// The "-" sends the text to standard output. Words come back in the order of the pages in the
// file, so comparing the list checks both selection and order.
QStringList pageWords(const QString& path)
{
    QStringList words;
    QRegularExpressionMatchIterator it = QRegularExpression("Page \\d+").globalMatch(tool("pdftotext", {path, "-"}));
    while (it.hasNext())
        words << it.next().captured(0);
    return words;
}

// Pages count from 1 here, unlike in a Group. At 72 dpi one pixel is one point, so page
// coordinates can be used as pixel positions once y is flipped. With -singlefile the output is
// exactly prefix.png, without a page number. A failed run gives a null image.
QImage render(const QString& pdf, int page, const QString& prefix)
{
    int code = -1;
    tool("pdftoppm", {"-r", "72", "-png", "-singlefile", "-f", QString::number(page), "-l", QString::number(page), pdf, prefix}, &code);
    return code == 0 ? QImage(prefix + ".png").convertToFormat(QImage::Format_RGB32) : QImage();
}

// Whether the lease file of a working folder is locked by someone.
bool leaseHeld(const QString& folder)
{
    // A missing lease file, or a symbolic link in its place (O_NOFOLLOW), counts as not held.
    const int fd = ::open(QFile::encodeName(folder + "/.quillmark-owner").constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    // An flock lock belongs to the open file description, so this separate open conflicts even
    // with a lock taken by this same process, which is the case while an export runs. LOCK_NB
    // makes the probe return at once instead of waiting. If the probe does get the lock, closing
    // the descriptor gives it back.
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

// Returns bare names, which callers join to the folder. Only the prefix is compared, so links and
// names without a UUID are counted too.
QStringList splitFolders(const QString& folder)
{
    return entries(folder).filter(QRegularExpression("^\\.veltrane-split-"));
}

// The destination and the protected folder are siblings in one temporary folder, so an ordinary
// export never falls under the protected one.
class SplitExport : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(destination()));
        ASSERT_TRUE(QDir().mkpath(protectedFolder()));
        // This setting is what makes exports into the library folder, or below it, be refused.
        environment.protectedDirectory = protectedFolder();
    }

    // Numbering is set after inspection, so one inspected file can be exported in several modes.
    // The base name of the file becomes the start of the published names: "账单 2024.pdf" leads to
    // "账单 2024 - B.pdf". Each call overwrites picked, which then names the latest file only.
    Input inputFor(const QByteArray& bytes, Numbering numbering, const QString& name = "账单 2024.pdf")
    {
        picked = files.write(name, bytes);
        Input input = inspect(files.prepare(picked));
        input.numbering = numbering;
        return input;
    }
    QString destination() const { return files.dir.filePath("out"); }
    QString protectedFolder() const { return files.dir.filePath("library"); }
    QString at(const QString& name) const { return destination() + "/" + name; }

    SplitTest::Files files;
    QString picked;
    ExportEnvironment environment;
    std::stop_source stop;
    // Built from stop, so it must stay declared after it. No test requests a stop on this source;
    // the cancellation test opens a scope of its own inside this one.
    Cancellation::Scope scope{stop.get_token()};
};

// One parameter set; the first two values are copied to the Input and to the environment.
struct ExportSetup {
    Numbering numbering;
    int threads;
    bool workersBusy = false; // every shared worker taken by other work: the export runs on its own thread
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ExportSetup. Without it a failing case is labelled with the raw bytes of the struct.
void PrintTo(const ExportSetup& setup, std::ostream* out)
{
    *out << "numbering " << int(setup.numbering) << ", " << setup.threads << " threads" << (setup.workersBusy ? ", workers busy" : "");
}

// WithParamInterface rather than TestWithParam, because SplitExport already derives from
// ::testing::Test and a second Test base would make the class ambiguous.
class SplitExportModes : public SplitExport, public ::testing::WithParamInterface<ExportSetup> {};

} // namespace

// Six groups go in and three files come out; the checks then follow every page from its source
// position to its place in the output, and finally compare the drawn page numbers.
TEST_P(SplitExportModes, GroupsArePublishedVerifiedInOrderUnderNamesThatNeverReplace)
{
    const ExportSetup setup = GetParam();
    const QByteArray bytes = mixedPages();
    const Input input = inputFor(bytes, setup.numbering);
    const QByteArray workingBytes = TestFiles::contents(input.source.path());
    environment.threads = setup.threads;
    // Takes the name the first group would get, the slash in "客户/A" being written as "-". The two
    // groups of that name must therefore become "(2)" and "(3)", and this file must keep its
    // content.
    put(at("账单 2024 - 客户-A.pdf"), "someone else's");
    // Optional so that the workers are taken only in the busy setups; once taken they stay so
    // until the test ends.
    std::optional<BusyWorkers> busy;
    if (setup.workersBusy)
        busy.emplace();

    Plan plan;
    // Only the groups with the default output disposition and at least one page are exported: {0,
    // 1}, {3} and {2, 4, 5}. Page index 2 is also in the review group, which must not keep it out
    // of the fifth one.
    plan.groups = {group("客户/A", {0, 1}), group("待复核", {2}, Disposition::review), group("B", {3}), group("空", {}),
                   group("客户/A", {2, 4, 5}), group("未匹配", {}, Disposition::unmatched)};
    QList<std::pair<int, int>> reports;
    const QList<QString> published = exportGroups(input, plan, destination(), {}, [&](int done, int total) {
        reports.append({done, total});
    }, environment);

    // The published list follows the order of the plan, also when several threads write; the
    // folder listing below is sorted by name instead.
    ASSERT_EQ(published, (QList<QString>{at("账单 2024 - 客户-A (2).pdf"), at("账单 2024 - B.pdf"), at("账单 2024 - 客户-A (3).pdf")}));
    EXPECT_EQ(entries(destination()), (QStringList{"账单 2024 - B.pdf", "账单 2024 - 客户-A (2).pdf", "账单 2024 - 客户-A (3).pdf",
                                                   "账单 2024 - 客户-A.pdf"}));
    EXPECT_EQ(TestFiles::contents(at("账单 2024 - 客户-A.pdf")), "someone else's");
    ASSERT_FALSE(reports.isEmpty());
    // The total counts pages of exported groups, 2 + 1 + 3 = 6, so the page in the review group
    // adds nothing.
    EXPECT_EQ(reports.first(), std::make_pair(0, 6));
    EXPECT_EQ(reports.last(), std::make_pair(6, 6));
    // Reports may skip values, so only a strict rise is required, with one thread or several.
    for (qsizetype i = 1; i < reports.size(); ++i)
        EXPECT_LT(reports[i - 1].first, reports[i].first);

    // Source page indices by published file, in the same order as published.
    const QList<QList<int>> pages{{0, 1}, {3}, {2, 4, 5}};
    const QStringList sourceSizes = pdfinfoSizes(picked, 6);
    ASSERT_EQ(sourceSizes.size(), 6);
    auto document = PdfDocument::openBytes(bytes);
    for (qsizetype f = 0; f < published.size(); ++f) {
        const QString& file = published[f];
        int code = -1;
        const QString check = tool("qpdf", {"--check", file}, &code);
        EXPECT_EQ(code, 0) << check.toStdString();
        EXPECT_EQ(pdfinfoPages(file), pages[f].size());
        QStringList expectedWords, expectedSizes;
        for (int page : pages[f]) {
            // Indices start at 0 and the printed text at 1: index 2 reads "Page 3".
            expectedWords << "Page " + QString::number(page + 1);
            // Copies keep the page as it is; numbered pages are redrawn upright at the visible size.
            expectedSizes << (setup.numbering == Numbering::off
                                  ? sourceSizes[page]
                                  : sizeText(PDFDocumentSupport::visibleSize(*document, page, "x")) + " rot 0");
        }
        EXPECT_EQ(pageWords(file), expectedWords) << file.toStdString();
        EXPECT_EQ(pdfinfoSizes(file, int(pages[f].size())), expectedSizes) << file.toStdString();
    }
    // Neither the picked file nor its working copy may change by a byte.
    EXPECT_EQ(TestFiles::contents(picked), bytes);
    EXPECT_EQ(TestFiles::contents(input.source.path()), workingBytes);

    if (setup.numbering != Numbering::off) {
        // Numbering restarts in every file: the third file's first plate shows what the first
        // file's first plate shows ("1"), not what its second one shows ("2"). Same page size.
        const QRectF plate = OutputLayout::make(QSizeF(300, 400), 1, {setup.numbering, {}}).layout.mark->bounds;
        // The three rendered pages come from source indices 0, 1 and 2, all plain 300 x 400 pages,
        // so the plate has the same place on each.
        const QImage first = render(published[0], 1, files.dir.filePath("a1"));
        const QImage second = render(published[0], 2, files.dir.filePath("a2"));
        const QImage third = render(published[2], 1, files.dir.filePath("c1"));
        // PDF measures y from the bottom and the image from the top, so the top row of the plate
        // is 400 - y - height: a plate at y 20 that is 10 high would start at row 370.
        const QRect pixels(int(plate.x()), int(400 - plate.y() - plate.height()), int(plate.width()), int(plate.height()));
        EXPECT_EQ(third.copy(pixels), first.copy(pixels));
        EXPECT_NE(second.copy(pixels), first.copy(pixels));
    }
}

// The last two setups ask for three threads while the shared workers are taken, and must give the
// same results as the others.
INSTANTIATE_TEST_SUITE_P(NumberingAndThreads, SplitExportModes,
                         ::testing::Values(ExportSetup{Numbering::off, 1}, ExportSetup{Numbering::fit, 1}, ExportSetup{Numbering::overlay, 1}, ExportSetup{Numbering::off, 3},
                                           ExportSetup{Numbering::fit, 3}, ExportSetup{Numbering::off, 3, true},
                                           ExportSetup{Numbering::fit, 3, true}));

// The second page shares the white contents but has no annotations, so the export handles both
// kinds of page in one file.
TEST_F(SplitExport, NumberedPagesShowTheVisibleAnnotationsOnlyAndLeaveTheSourceAlone)
{
    // A white page with a red square annotation shown in print (/F 4) at its top right and a green
    // hidden one (/F 2) near its bottom left.
    const QByteArray bytes = PdfFixtures::pdfFromObjects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 9 0 R] /Count 2 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Contents 4 0 R /Annots [5 0 R 6 0 R] >>",
        PdfFixtures::stream("", "1 1 1 rg 0 0 300 400 re f"),
        "<< /Type /Annot /Subtype /Square /F 4 /Rect [200 300 260 360] /AP << /N 7 0 R >> >>",
        "<< /Type /Annot /Subtype /Square /F 2 /Rect [40 40 100 100] /AP << /N 8 0 R >> >>",
        PdfFixtures::stream("/Type /XObject /Subtype /Form /BBox [0 0 60 60]", "1 0 0 rg 0 0 60 60 re f"),
        PdfFixtures::stream("/Type /XObject /Subtype /Form /BBox [0 0 60 60]", "0 1 0 rg 0 0 60 60 re f"),
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Contents 4 0 R >>",
    });
    // The source name differs by mode because both rounds publish into the same folder.
    for (const Numbering numbering : {Numbering::fit, Numbering::overlay}) {
        SCOPED_TRACE(int(numbering));
        const Input input = inputFor(bytes, numbering, numbering == Numbering::fit ? "fit.pdf" : "overlay.pdf");
        const QByteArray workingBytes = TestFiles::contents(input.source.path());
        Plan plan;
        plan.groups = {group("A", {0, 1})};
        const QList<QString> published = exportGroups(input, plan, destination(), {}, {}, environment);
        ASSERT_EQ(published.size(), 1);
        int code = -1;
        const QString check = tool("qpdf", {"--check", published[0]}, &code);
        EXPECT_EQ(code, 0) << check.toStdString();
        EXPECT_EQ(pdfinfoPages(published[0]), 2);

        const QImage page = render(published[0], 1, files.dir.filePath(numbering == Numbering::fit ? "fit" : "overlay"));
        // Guards the pixel lookups below: a failed rendering is a null image and stops here.
        ASSERT_EQ(page.size(), QSize(300, 400));
        // Where the page content lies on the numbered canvas: shrunk about its centre by fit.
        const QRectF frame = OutputLayout::make(QSizeF(300, 400), 1, {numbering, {}}).layout.contentFrame;
        // Takes a point of the source page, moves it into the content frame and flips y for the
        // image. If the frame were the whole page, (230, 330) would be read at pixel (230, 70).
        const auto onCanvas = [&](double x, double y) {
            const double cx = frame.x() + frame.width() * x / 300;
            const double cy = frame.y() + frame.height() * y / 400;
            return page.pixel(int(cx), int(400 - cy));
        };
        // Both points are the centres of their 60-point squares, (200 + 260) / 2 by (300 + 360) /
        // 2 and (40 + 100) / 2 each way, so rounding to whole pixels can't reach an edge. Where
        // nothing is drawn over it, the page's own white fill shows.
        EXPECT_EQ(onCanvas(230, 330), qRgb(255, 0, 0)) << "the shown annotation is drawn";
        EXPECT_EQ(onCanvas(70, 70), qRgb(255, 255, 255)) << "the hidden one is not";
        // The annotation is drawn into the page, not carried as an annotation of its own.
        EXPECT_FALSE(PdfDocument::openFile(published[0])->pageObject(0).hasKey("/Annots"));
        EXPECT_EQ(TestFiles::contents(picked), bytes);
        EXPECT_EQ(TestFiles::contents(input.source.path()), workingBytes) << "the working copy is untouched";
    }
}

TEST_F(SplitExport, RefusalsComeBeforeTheDestinationIsTouched)
{
    const Input input = inputFor(mixedPages(), Numbering::off);
    // An export that got as far as cleaning up would remove this folder, so its survival shows
    // that a refusal came earlier. The name needs the upper-case UUID form, hence toUpper.
    const QString abandoned = destination() + "/" + TemporaryPDFFile::splitDirectoryPrefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    ASSERT_TRUE(QDir().mkpath(abandoned));
    // The lease file exists but nobody locks it, which marks the folder as abandoned.
    put(abandoned + "/.quillmark-owner");

    Plan nothing;
    // Three different reasons for having nothing to write: a review group, an output group without
    // pages and an excluded group.
    nothing.groups = {group("复核", {0}, Disposition::review), group("空", {}), group("除外", {1}, Disposition::excluded)};
    EXPECT_EQ(SplitTest::outcome([&] { exportGroups(input, nothing, destination(), {}, {}, environment); }), "没有可导出的分组。");
    // A destination that doesn't exist gives the same message, so the plan is judged before the
    // folder.
    EXPECT_EQ(SplitTest::outcome([&] { exportGroups(input, nothing, files.dir.filePath("missing"), {}, {}, environment); }),
              "没有可导出的分组。");

    Plan plan;
    plan.groups = {group("A", {0})};
    const QString refused = "请选择一个新的导出文件，避免覆盖源 PDF 或模板资料。";
    const QString inside = protectedFolder() + "/模板";
    ASSERT_TRUE(QDir().mkpath(inside));
    // A folder below the protected one is refused like the protected one itself.
    for (const QString& folder : {protectedFolder(), inside}) {
        EXPECT_EQ(SplitTest::outcome([&] { exportGroups(input, plan, folder, {}, {}, environment); }), refused);
        // Looks for both finished PDFs and hidden working folders.
        EXPECT_TRUE(entries(folder).filter(QRegularExpression("\\.pdf$|^\\.veltrane")).isEmpty());
    }
    EXPECT_TRUE(present(abandoned + "/.quillmark-owner"));

    // A source changed since inspection is refused on reopening, before any clean-up.
    put(input.source.path(), TestFiles::contents(input.source.path()) + "\n%");
    EXPECT_EQ(SplitTest::outcome([&] { exportGroups(input, plan, destination(), {}, {}, environment); }),
              "“账单 2024.pdf”已更改，请移除并重新添加。");
    EXPECT_TRUE(present(abandoned + "/.quillmark-owner"));
}

// Sets up one folder that may be removed and four that must stay, exports, and looks at the
// exporter's own working folder from inside the progress callback.
TEST_F(SplitExport, AbandonedWorkingFoldersGoAndTheNewOneHoldsItsLeaseAndNumberedFiles)
{
    const Input input = inputFor(mixedPages(), Numbering::off);
    const QString prefix = TemporaryPDFFile::splitDirectoryPrefix;
    // A separate process is needed because the lease must outlive or lose its owner independently
    // of this test; killing the process stands for a crash.
    const QString helper = QCoreApplication::applicationDirPath() + "/owned_folder_holder";
    ASSERT_TRUE(QFileInfo(helper).isExecutable()) << helper.toStdString();
    // Returns the folder path the helper prints. Waiting for that line makes sure the folder
    // exists before the test goes on.
    auto hold = [&](QProcess& process) {
        process.start(helper, {destination(), prefix});
        EXPECT_TRUE(process.waitForStarted(5000));
        EXPECT_TRUE(process.waitForReadyRead(5000));
        return QString::fromUtf8(process.readLine()).trimmed();
    };
    // crashed leaves only numbered files and no owner, so its folder goes; alive still holds its
    // lease; withNotes has no owner either, but its folder contains a file that is not one of the
    // exporter's.
    QProcess crashed, alive, withNotes;
    const QString left = hold(crashed);
    put(left + "/0.pdf");
    put(left + "/1.pdf");
    // A killed process can't tidy up after itself. Waiting for its end matters, since the system
    // drops its lock only then.
    crashed.kill();
    ASSERT_TRUE(crashed.waitForFinished(5000));
    const QString live = hold(alive);
    put(live + "/0.pdf");
    const QString noted = hold(withNotes);
    put(noted + "/notes.txt");
    withNotes.kill();
    ASSERT_TRUE(withNotes.waitForFinished(5000));
    QTemporaryDir outside;
    put(outside.filePath("keep.pdf"));
    // The name is a valid one, but it is a link to a folder elsewhere; neither the link nor the
    // file behind it may be removed.
    const QString link = destination() + "/" + prefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    ASSERT_TRUE(QFile::link(outside.path(), link));
    // The prefix alone doesn't make a folder ours: "1234" is no UUID.
    const QString notUuid = destination() + "/" + prefix + "1234";
    ASSERT_TRUE(QDir().mkpath(notUuid));
    put(notUuid + "/0.pdf");

    Plan plan;
    plan.groups = {group("A", {0, 1}), group("B", {2, 3})};
    QStringList seen;
    // The first group has two pages, so a count of 3 is reached in the second group, when 0.pdf is
    // already complete.
    exportGroups(input, plan, destination(), {}, [&](int done, int) {
        if (done < 3 || !seen.isEmpty()) // reports are thinned: take the first one inside the second group
            return;
        // Writing the second group: the working folder is ours, locked, with the first group's file.
        for (const QString& name : splitFolders(destination())) {
            const QString folder = destination() + "/" + name;
            // Leaves out the four folders that stay. The crashed one needs no exception because it
            // must be gone before writing starts; if it were still here, the lease check would
            // fail on it.
            if (folder != live && folder != noted && folder != link && folder != notUuid) {
                seen = entries(folder);
                EXPECT_TRUE(leaseHeld(folder));
                EXPECT_TRUE(QRegularExpression("^\\.veltrane-split-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
                                .match(name).hasMatch()) << name.toStdString();
            }
        }
    }, environment);
    EXPECT_EQ(seen, (QStringList{".quillmark-owner", "0.pdf"}));
    EXPECT_FALSE(present(left));
    EXPECT_TRUE(present(live + "/0.pdf"));
    EXPECT_TRUE(present(noted + "/notes.txt"));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(present(outside.filePath("keep.pdf")));
    EXPECT_TRUE(present(notUuid + "/0.pdf"));
    EXPECT_EQ(splitFolders(destination()).size(), 4); // the live one, the noted one, the link, the non-UUID one
    // The helper ends when its input closes. This has to come after the checks, since its lease
    // must last through the export.
    alive.closeWriteChannel();
    ASSERT_TRUE(alive.waitForFinished(5000));
}

// Each failure happens at a later or different stage, and after each the destination must list
// exactly what it did before.
TEST_F(SplitExport, FailuresWhileWritingPublishNothingAndLeaveNoWorkingFolder)
{
    const Input input = inputFor(mixedPages(), Numbering::fit);
    Plan plan;
    plan.groups = {group("A", {0, 1}), group("B", {2}), group("C", {3, 4, 5})};
    // Gives the listing something to lose, so a clean-up that removed too much would show.
    put(at("existing.pdf"));
    const QStringList before = entries(destination());

    // Changed while read: reported after the last group.
    int lastDone = 0;
    EXPECT_EQ(SplitTest::outcome([&] {
                  exportGroups(input, plan, destination(), {}, [&](int done, int total) {
                      lastDone = done;
                      // The last report, 6 of 6 for groups of 2, 1 and 3 pages, comes before the
                      // final check of the source, so a change made here must still be noticed.
                      if (done == total)
                          SplitTest::setModificationTime(input.source.path(), 1000000);
                  }, environment);
              }),
              "“账单 2024.pdf”已更改，请移除并重新添加。");
    EXPECT_EQ(lastDone, 6);
    EXPECT_EQ(entries(destination()), before);

    // The first working copy now counts as changed and would be refused on reopening, so the
    // remaining cases need a new import.
    const Input fresh = inputFor(mixedPages(), Numbering::off, "第二份.pdf");
    // Verification finds another page count: a write failure naming the group.
    for (int threads : {1, 3}) {
        environment.threads = threads;
        // Working files are named by group position from 0, so 1.pdf is group B. It is reported
        // with 7 pages instead of 1, while the others are really counted.
        environment.countPages = [](const QString& path) -> std::optional<int> {
            return QFileInfo(path).fileName() == "1.pdf" ? std::optional<int>(7) : popplerPageCount(path);
        };
        EXPECT_EQ(SplitTest::outcome([&] { exportGroups(fresh, plan, destination(), {}, {}, environment); }), "无法保存“B”。");
        EXPECT_EQ(entries(destination()), before);
    }
    // Clears the replacement, or the cases below would fail on the page count instead of on their
    // own cause.
    environment.countPages = {};

    // Cancelled while writing: cancellation, nothing published.
    for (int threads : {1, 3}) {
        environment.threads = threads;
        // A requested stop can't be taken back, so each round needs a source of its own.
        std::stop_source local;
        Cancellation::Scope inner(local.get_token());
        EXPECT_EQ(SplitTest::outcome([&] {
                      exportGroups(fresh, plan, destination(), {}, [&](int done, int) {
                          // Compared with >= because reports can skip a value; with 6 pages in
                          // total the stop falls in the middle of the work.
                          if (done >= 2)
                              local.request_stop();
                      }, environment);
                  }),
                  "<cancelled>");
        EXPECT_EQ(entries(destination()), before);
    }

    // A page the source does not have.
    Plan beyond;
    // The source has six pages, so index 6 is the first one past the end.
    beyond.groups = {group("A", {0, 6})};
    EXPECT_EQ(SplitTest::outcome([&] { exportGroups(fresh, beyond, destination(), {}, {}, environment); }),
              "无法读取“第二份.pdf”中的 PDF。");
    EXPECT_EQ(entries(destination()), before);
}

// Reads the structure of the first output through qpdf's JSON, because links and form fields are
// invisible to the text and size checks.
TEST_F(SplitExport, CopiesKeepLinksInsideTheirGroupAndFormFieldsWorking)
{
    const Input input = inputFor(LinkedFormFixtures::linkedFormPdf(), Numbering::off, "表单.pdf");
    Plan plan;
    plan.groups = {group("一", {0, 1, 2}), group("二", {3, 4})};
    const QList<QString> published = exportGroups(input, plan, destination(), {}, {}, environment);
    ASSERT_EQ(published.size(), 2);

    const QJsonObject root = QJsonDocument::fromJson(
        tool("qpdf", {"--json=2", "--json-key=qpdf", "--json-key=pages", "--json-key=acroform", published[0]}).toUtf8()).object();
    // The "qpdf" entry is an array whose second element maps keys such as "obj:5 0 R" to the
    // objects.
    const QJsonObject objects = root["qpdf"].toArray().at(1).toObject();
    QStringList pages;
    for (const QJsonValue& page : root["pages"].toArray())
        pages << page.toObject()["object"].toString();
    ASSERT_EQ(pages.size(), 3);
    // Follows a reference like "5 0 R" to its dictionary. An unknown reference gives an empty
    // object, so the comparison using it fails rather than crashes.
    auto value = [&](const QString& ref) { return objects["obj:" + ref].toObject()["value"].toObject(); };
    // /Annots may be written in the page or be a reference, which the JSON shows as a string; both
    // forms are accepted.
    QJsonValue annots = value(pages[0])["/Annots"];
    const QJsonArray first = annots.isString() ? objects["obj:" + annots.toString()].toObject()["value"].toArray() : annots.toArray();
    // The forward link to page 3 and the web link stay; the links into the other group are gone.
    ASSERT_EQ(first.size(), 2);
    // The target must be the third page of the new file, not just any page object.
    EXPECT_EQ(value(first[0].toString())["/Dest"].toArray().at(0).toString(), pages[2]);
    EXPECT_EQ(value(first[1].toString())["/A"].toObject()["/S"].toString(), "/URI");
    const QJsonArray fields = root["acroform"].toObject()["fields"].toArray();
    ASSERT_EQ(fields.size(), 1);
    EXPECT_EQ(fields[0].toObject()["fullname"].toString(), "name");
    // qpdf marks text strings in this JSON with "u:", so the field's value is "hello".
    EXPECT_EQ(fields[0].toObject()["value"].toString(), "u:hello");
    int code = -1;
    tool("qpdf", {"--check", published[1]}, &code);
    EXPECT_EQ(code, 0);
}

// A form field qpdf's fix-up refuses (its widget names a stream as its parent) is left out and the
// page is saved; a page whose resources lead through 50 000 references is saved too, numbered or
// not, and so is a page whose contents name a missing object.
TEST_F(SplitExport, DamagedFieldsAndDeepChainsAreSaved)
{
    struct Case {
        const char* what;
        QByteArray bytes;
        // The numbering modes the case is run with.
        std::vector<Numbering> modes;
    };
    const Case cases[] = {
        {"damaged field", FidelityFixtures::damagedFieldPdf(), {Numbering::off}},
        {"deep chain", FidelityFixtures::deepChainPdf(50000), {Numbering::off, Numbering::fit}},
        // Copies keep only the content streams (qpdf refuses a copy naming null among them).
        {"stray contents", FidelityFixtures::strayContentsPdf(), {Numbering::off}},
    };
    for (const Case& c : cases) {
        for (Numbering mode : c.modes) {
            SCOPED_TRACE(std::string(c.what) + " " + std::to_string(int(mode)));
            const Input input = inputFor(c.bytes, mode, QStringLiteral("源.pdf"));
            Plan plan;
            plan.groups = {group("第 1 页", {0})};
            // A folder for each case and mode, since the source and group names are the same every
            // time and would otherwise collide.
            const QString out = files.dir.filePath(QStringLiteral("%1-%2").arg(QString::fromLatin1(c.what)).arg(int(mode)));
            ASSERT_TRUE(QDir().mkpath(out));
            QList<QString> published;
            EXPECT_EQ(SplitTest::outcome([&] { published = exportGroups(input, plan, out, {}, {}, environment); }), "");
            ASSERT_EQ(published.size(), 1);
            int code = -1;
            const QString check = tool("qpdf", {"--check", published[0]}, &code);
            EXPECT_EQ(code, 0) << check.toStdString();
        }
    }
}

// A page reaching more objects than the copier's bound (a chain of 200 000 references, an array of
// 200 000 nulls) is refused with the copier's message, numbered or not, and nothing is published.
TEST_F(SplitExport, PagesReachingTooManyObjectsAreRefusedWithTheReason)
{
    // Each PDF is built once and used for both modes.
    const std::pair<const char*, QByteArray> cases[] = {
        {"chain", FidelityFixtures::deepChainPdf(200000)},
        {"nulls", FidelityFixtures::manyNullsPdf(200000)},
    };
    for (const auto& [what, bytes] : cases) {
        for (Numbering mode : {Numbering::off, Numbering::fit}) {
            SCOPED_TRACE(std::string(what) + " " + std::to_string(int(mode)));
            const Input input = inputFor(bytes, mode, QStringLiteral("源.pdf"));
            Plan plan;
            plan.groups = {group("第 1 页", {0})};
            const QString out = files.dir.filePath(QStringLiteral("%1-%2").arg(QString::fromLatin1(what)).arg(int(mode)));
            ASSERT_TRUE(QDir().mkpath(out));
            // The expected text comes from the error class itself, so the test follows a change of
            // wording.
            EXPECT_EQ(SplitTest::outcome([&] { exportGroups(input, plan, out, {}, {}, environment); }),
                      PdfObjectLimitError().message());
            // Hidden entries are listed too, because a leftover working folder starts with a dot.
            EXPECT_TRUE(QDir(out).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden).isEmpty());
        }
    }
}

namespace {

constexpr int kCorpusShards = 8;
class SplitExportCorpus : public SplitExport, public ::testing::WithParamInterface<int> {};

} // namespace

// Every real-world file split one page per file: exported, or refused with one of our messages.
TEST_P(SplitExportCorpus, EveryPageOfEveryFileIsExportedOrRefusedWithAMessage)
{
    std::optional<TestFiles::Corpus> corpus;
    // If this leaves the optional empty, the test ends without checking anything.
    TestFiles::walkCorpus(corpus);
    if (!corpus)
        return;
    const QString& folder = corpus->folder;
    const QStringList& names = corpus->files;
    int exported = 0, refused = 0;
    // Splits the sorted-out list by stride, so shards never share a file: shard 3 takes indices 3,
    // 11, 19 and so on.
    for (qsizetype i = GetParam(); i < names.size(); i += kCorpusShards) {
        const QString name = names[i];
        std::cout << "file: " << name.toStdString() << std::endl;
        std::optional<Input> input;
        const QString opened = SplitTest::outcome([&] { input = inspect(files.prepare(folder + "/" + name)); });
        if (!input) {
            ++refused;
            // Outcomes in angle brackets, such as "<cancelled>", are not messages meant for the
            // user, so a refusal must not start with one.
            EXPECT_FALSE(opened.startsWith("<")) << name.toStdString() << ": " << opened.toStdString();
            continue;
        }
        Plan plan;
        // At most the first 100 pages, each as a group of its own, to bound the number of files
        // written for a long document.
        for (int page = 0; page < input->pageCount && page < 100; ++page)
            plan.groups.append(group("第 " + QString::number(page + 1) + " 页", {page}));
        const QString out = files.dir.filePath("corpus-" + QString::number(i));
        ASSERT_TRUE(QDir().mkpath(out));
        // A source whose own streams are damaged passes that damage on to the copies of its pages.
        int sourceCheck = -1;
        // qpdf exits with 2 for errors and 3 for warnings only. The source's own result decides
        // below whether errors in the copies are accepted.
        tool("qpdf", {"--check", folder + "/" + name}, &sourceCheck);
        QList<QString> published;
        // In turn and with helper threads (which write while the next files are built).
        for (const auto& [mode, threads] : {std::pair{Numbering::off, 1}, std::pair{Numbering::off, 3}, std::pair{Numbering::fit, 3}}) {
            // Numbering is changed on the same Input, so the file is imported and inspected once
            // for all three exports.
            input->numbering = mode;
            environment.threads = threads;
            const QString result = SplitTest::outcome([&] { published = exportGroups(*input, plan, out, {}, {}, environment); });
            EXPECT_FALSE(result.startsWith("<")) << name.toStdString() << ": " << result.toStdString();
            if (!result.isEmpty()) {
                std::cout << "not exported (" << int(mode) << "): " << result.toStdString() << "\n";
                continue;
            }
            // Counts exports, not files: one source can add up to three.
            ++exported;
            for (const QString& file : published) {
                int code = -1;
                const QString check = tool("qpdf", {"--check", file}, &code);
                EXPECT_TRUE(code == 0 || code == 3 || sourceCheck == 2) << file.toStdString() << check.toStdString(); // 3: warnings
            }
            // Removed so that the next mode starts with an empty folder and its names need no
            // "(2)".
            for (const QString& file : published)
                QFile::remove(file);
        }
        // Holds for refused exports as well as for successful ones.
        EXPECT_TRUE(splitFolders(out).isEmpty());
    }
    std::cout << "shard " << GetParam() << ": " << exported << " exports, " << refused << " refused\n";
}

// Range leaves out its upper end, giving shards 0 to 7, which together cover the whole list.
INSTANTIATE_TEST_SUITE_P(Shards, SplitExportCorpus, ::testing::Range(0, kCorpusShards));
