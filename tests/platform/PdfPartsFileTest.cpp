/*
 * Tests of joining separately written parts into one PDF, with the results judged by outside tools
 * (qpdf, pdfinfo, pdftotext) and not by the library's own reader. Each test fills the numbered
 * parts of a PdfPartsFile, from a PdfWriter, from page copies or straight from a source document,
 * and then calls finish with pairs of part index and page index, both from zero, that set the page
 * order of the output. finish comes after the parts are written, because it refuses a file with a
 * part missing. Hand-built source PDFs supply the links, named destinations and inherited page
 * attributes whose survival is checked.
 */
#include "CanvasScene.h"
#include "support/LinkedFormFixtures.h"
#include "support/PdfFixtures.h"
#include "support/ProtectedPdfFixtures.h"

#include "platform/pdf/Canvas.h"
#include "platform/pdf/PdfDocument.h"
#include "platform/pdf/PdfPageCopies.h"
#include "platform/pdf/PdfPartsFile.h"
#include "platform/pdf/PdfWriter.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

namespace {

// Gives one "width x height" string per page in page order, from the size lines pdfinfo prints
// when it is given a page range. If the tool fails or prints no such line the list is empty, so a
// comparison with expected sizes fails without a separate check of the exit code.
QStringList pageSizes(const QString& path, int count)
{
    const QString info = scene::runTool("pdfinfo", {"-f", "1", "-l", QString::number(count), path}).output;
    QStringList sizes;
    QRegularExpressionMatchIterator it = QRegularExpression("Page\\s+\\d+ size:\\s+([0-9.]+ x [0-9.]+) pts").globalMatch(info);
    while (it.hasNext())
        sizes << it.next().captured(1);
    return sizes;
}

// Adds one page per size, each with a small red square so that it has content. The pages differ
// only in size, which is how the tests recognise them afterwards.
void addPages(PdfWriter& writer, const std::vector<QSizeF>& sizes)
{
    for (const QSizeF& size : sizes) {
        Canvas& canvas = writer.beginPage(size);
        canvas.fillRect(QRectF(10, 10, 20, 20), RGBColor{1, 0, 0, 1});
        writer.endPage();
    }
}

TEST(PdfPartsFile, PartsWrittenSideBySideGiveOneFileWithThePagesInTheGivenOrder)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath("out.pdf");
    PdfWriter first, second;
    // The writer keeps the first page's box on its page tree: the parts' pages must take it along.
    addPages(first, {{100, 100}, {100, 100}, {100, 150}});
    addPages(second, {{200, 200}, {200, 250}});
    PdfPartsFile file(path, 2);
    {
        // Each writer fills its own part from its own thread. The enclosing block matters: a
        // jthread joins when it is destroyed, so both parts are complete before finish is called
        // below.
        std::jthread a([&] { first.writePart(file, 0); });
        std::jthread b([&] { second.writePart(file, 1); });
    }
    // A page object belongs to one place in a page tree.
    EXPECT_THROW(file.finish({{0, 0}, {1, 0}, {0, 0}}), PdfError);
    // The refused call above must leave the file usable, since this one finishes the same object.
    // The order takes pages from the two parts in turn, so the expected sizes are 100 x 100 from
    // part 0, 200 x 200 from part 1, 100 x 100, 200 x 250 and 100 x 150.
    file.finish({{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0, 2}});

    const scene::ToolResult check = scene::runTool("qpdf", {"--check", path});
    EXPECT_EQ(check.exitCode, 0) << check.output.toStdString();
    EXPECT_TRUE(check.output.contains("No syntax or stream encoding errors")) << check.output.toStdString();
    EXPECT_EQ(pageSizes(path, 5), QStringList({"100 x 100", "200 x 200", "100 x 100", "200 x 250", "100 x 150"}));
    // Nothing is left beside the file.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList{"out.pdf"});
    // The same parts give the same bytes.
    const QString again = folder.filePath("again.pdf");
    // The same writers are written a second time, now one after the other, so equal bytes also
    // show that the output depends neither on thread timing nor on an earlier writePart.
    PdfPartsFile secondFile(again, 2);
    first.writePart(secondFile, 0);
    second.writePart(secondFile, 1);
    secondFile.finish({{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0, 2}});
    QFile a(path), b(again);
    ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    EXPECT_EQ(a.readAll(), b.readAll());
}

// Copies keep their links and form inside their own part, wherever the part's pages land.
TEST(PdfPartsFile, CopiedPagesKeepTheirLinksAndFieldsAcrossInterleavedParts)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    std::shared_ptr<PdfDocument> linked = PdfDocument::openBytes(LinkedFormFixtures::linkedFormPdf());
    std::shared_ptr<PdfDocument> plain = PdfDocument::openBytes(PdfFixtures::pageOfSize(200, 300));
    // These pairs are source index and page index, unlike the part and page pairs of finish. The
    // sources are passed as raw pointers, so the shared pointers above keep them alive while the
    // parts are written.
    PdfPageCopyDocument withForm({linked.get()}, {{0, 0}, {0, 1}, {0, 2}, {0, 3}});
    PdfPageCopyDocument other({plain.get()}, {{0, 0}});
    EXPECT_TRUE(linked->hasForm());
    EXPECT_FALSE(plain->hasForm());
    const QString path = folder.filePath("out.pdf");
    PdfPartsFile file(path, 2);
    withForm.writePart(file, 0);
    other.writePart(file, 1);
    // The other part's page goes in second, which moves source pages 2, 3 and 4 to output pages 3,
    // 4 and 5. Links and fields that kept their old positions would therefore show up as wrong.
    file.finish({{0, 0}, {1, 0}, {0, 1}, {0, 2}, {0, 3}});

    EXPECT_EQ(scene::runTool("qpdf", {"--check", path}).exitCode, 0);
    const scene::ToolResult json = scene::runTool(
        "qpdf", {"--json=2", "--json-key=qpdf", "--json-key=pages", "--json-key=acroform", path});
    const QJsonObject root = QJsonDocument::fromJson(json.output.toUtf8()).object();
    // In version 2 of qpdf's JSON the "qpdf" array holds a header first and the object table
    // second. The table's keys look like "obj:5 0 R".
    const QJsonObject objects = root["qpdf"].toArray().at(1).toObject();
    QStringList pages;
    for (const QJsonValue& page : root["pages"].toArray())
        pages << page.toObject()["object"].toString();
    ASSERT_EQ(pages.size(), 5);
    auto value = [&](const QString& ref) { return objects["obj:" + ref].toObject()["value"].toObject(); };
    // Counts page objects in the whole file and not just those in the page tree, so a stray second
    // copy of a page, reachable only through a link or a field, would push the count above 5.
    int pageObjects = 0;
    for (auto it = objects.begin(); it != objects.end(); ++it)
        pageObjects += it.value().toObject()["value"].toObject()["/Type"].toString() == "/Page";
    EXPECT_EQ(pageObjects, 5);
    // Follows a link annotation to the zero-based output page it points at. The destination sits
    // either in /Dest or in the /D of an action, and that action may be inline or a reference. A
    // destination that is no explicit array, or that names an object outside the page list, gives
    // -1.
    auto target = [&](const QString& annotation) {
        const QJsonObject annot = value(annotation);
        QJsonValue dest = annot["/Dest"];
        if (dest.isUndefined()) {
            const QJsonValue action = annot["/A"];
            dest = (action.isString() ? value(action.toString()) : action.toObject())["/D"];
        }
        return pages.indexOf(dest.toArray().at(0).toString());
    };
    auto annotations = [&](int page) {
        // /Annots may be a reference to an array. The value helper returns objects only, so the
        // array is looked up directly here.
        const QJsonValue annots = value(pages[page])["/Annots"];
        return annots.isString() ? objects["obj:" + annots.toString()].toObject()["value"].toArray() : annots.toArray();
    };
    // The source's page 1 links to its pages 3 and 4: now the output's pages 4 and 5.
    const QJsonArray links = annotations(0);
    ASSERT_EQ(links.size(), 3);
    EXPECT_EQ(target(links[0].toString()), 3);
    EXPECT_EQ(target(links[1].toString()), 4);
    // Index 3 is the source's page 3, whose link leads back to the source's page 1, still first in
    // the output.
    const QJsonArray back = annotations(3);
    ASSERT_EQ(back.size(), 1);
    EXPECT_EQ(target(back[0].toString()), 0);
    const QJsonArray fields = root["acroform"].toObject()["fields"].toArray();
    ASSERT_EQ(fields.size(), 1);
    // qpdf counts from 1 here: the field sits on the source's page 2, which is now page 3.
    EXPECT_EQ(fields[0].toObject()["pageposfrom1"].toInt(), 3);
    // The "u:" is qpdf's JSON mark for a text string and no part of the field's value.
    EXPECT_EQ(fields[0].toObject()["value"].toString(), "u:hello");
    EXPECT_EQ(pageSizes(path, 5).value(1), "200 x 300");
}

// Four pages without a form, all inheriting one resource dictionary. Page 1 links to page 3 (explicit /Dest), to
// page 4 (GoTo action), to page 2 (named destination "two") and to a web address; page 3 links
// back to page 1.
QByteArray linkedPagesPdf()
{
    auto content = [](const char* text) {
        return PdfFixtures::stream("", QByteArray("BT /F1 12 Tf 20 20 Td (") + text + ") Tj ET");
    };
    // Objects are numbered from 1 in list order, and the references in the strings rely on it:
    // pages are 3 to 6, the font 7, contents 8 to 11, annotations 12 to 15 and the shared
    // resources 16. Adjacent literals without a comma form one object, so page 1 is a single
    // entry. Inserting an entry shifts every later number.
    return PdfFixtures::pdfFromObjects({
        "<< /Type /Catalog /Pages 2 0 R /Names << /Dests << /Names [(two) [4 0 R /Fit]] >> >> >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 6 0 R] /Count 4 /MediaBox [0 0 300 400] /Resources 16 0 R >>",
        "<< /Type /Page /Parent 2 0 R /Contents 8 0 R /Annots [12 0 R 13 0 R"
        " << /Type /Annot /Subtype /Link /Rect [10 70 50 90] /A << /S /GoTo /D (two) >> >> 14 0 R] >>",
        "<< /Type /Page /Parent 2 0 R /Contents 9 0 R >>",
        "<< /Type /Page /Parent 2 0 R /Contents 10 0 R /Annots [15 0 R] >>",
        "<< /Type /Page /Parent 2 0 R /Contents 11 0 R >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        content("one"),
        content("two"),
        content("three"),
        content("four"),
        "<< /Type /Annot /Subtype /Link /Rect [10 10 50 30] /Dest [5 0 R /XYZ 0 400 0] /P 3 0 R >>",
        "<< /Type /Annot /Subtype /Link /Rect [10 40 50 60] /A << /S /GoTo /D [6 0 R /Fit] >> >>",
        "<< /Type /Annot /Subtype /Link /Rect [10 100 50 120] /A << /S /URI /URI (https://example.com/) >> >>",
        "<< /Type /Annot /Subtype /Link /Rect [10 10 50 30] /Dest [3 0 R /Fit] >>",
        "<< /Font << /F1 7 0 R >> >>",
    });
}

// Pages of a source without a form are written as stored, their links pointed at the written
// pages as copies would be, also when the source drops its objects as they are written.
TEST(PdfPartsFile, StoredPagesKeepTheirLinksInsideThePartAndDropTheOthers)
{
    for (const bool release : {false, true}) {
        SCOPED_TRACE(release ? "released as written" : "kept");
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        std::shared_ptr<PdfDocument> source = PdfDocument::openBytes(linkedPagesPdf());
        if (release)
            source->releaseWrittenObjects();
        const QString path = folder.filePath("out.pdf");
        PdfPartsFile file(path, 1);
        // Source page 4 is not picked, so the link to it has no target in the part. The pages are
        // stored as 3, 1, 2 so that part order and output order differ.
        writePdfPageCopiesPart(file, 0, {source.get()}, {{0, 2}, {0, 0}, {0, 1}});
        file.finish({{0, 1}, {0, 2}, {0, 0}});

        EXPECT_EQ(scene::runTool("qpdf", {"--check", path}).exitCode, 0);
        const scene::ToolResult json = scene::runTool("qpdf", {"--json=2", "--json-key=qpdf", "--json-key=pages", path});
        const QJsonObject root = QJsonDocument::fromJson(json.output.toUtf8()).object();
        const QJsonObject objects = root["qpdf"].toArray().at(1).toObject();
        QStringList pages;
        for (const QJsonValue& page : root["pages"].toArray())
            pages << page.toObject()["object"].toString();
        ASSERT_EQ(pages.size(), 3); // the part holds pages 3, 1, 2; the file lists them 1, 2, 3
        // Accepts a reference or an inline object, since annotations and actions occur in both
        // forms.
        auto value = [&](const QJsonValue& ref) {
            return ref.isString() ? objects["obj:" + ref.toString()].toObject()["value"].toObject() : ref.toObject();
        };
        auto target = [&](const QJsonObject& annot) {
            QJsonValue dest = annot["/Dest"];
            if (dest.isUndefined())
                dest = value(annot["/A"])["/D"];
            return pages.indexOf(dest.toArray().at(0).toString());
        };
        const QJsonArray first = value(pages[0])["/Annots"].toArray();
        ASSERT_EQ(first.size(), 3); // the link to page 4, left out, is gone
        // The first link goes to source page 3, which is last in the output, at index 2.
        EXPECT_EQ(target(value(first[0])), 2);
        // The annotation's back reference must name the page as written, not its object number in
        // the source.
        EXPECT_EQ(value(first[0])["/P"].toString(), pages[0]);
        // With the link to page 4 removed, the named one moves up to position 1. Had the name been
        // kept, the destination would be no array and target would give -1.
        EXPECT_EQ(target(value(first[1])), 1); // the named destination, now explicit
        EXPECT_EQ(value(value(first[2])["/A"])["/URI"].toString(), "u:https://example.com/");
        const QJsonArray third = value(pages[2])["/Annots"].toArray();
        ASSERT_EQ(third.size(), 1);
        EXPECT_EQ(target(value(third[0])), 0);
        // simplified turns the line and page breaks into single spaces. The words show the output
        // order, that the inherited font still works for text extraction, and that page 4's text
        // is absent.
        EXPECT_EQ(scene::runTool("pdftotext", {path, "-"}).output.simplified().toStdString(), "one two three");
    }
}

// A nested page tree whose root carries the box, the rotation and the font every page inherits
// (the middle node overrides the box); page 1 refers to page 2 (as an article bead would).
QByteArray inheritingPdf()
{
    auto content = [](const char* text) {
        return PdfFixtures::stream("", QByteArray("BT /F1 12 Tf 20 20 Td (") + text + ") Tj ET");
    };
    // List order gives the object numbers: the pages are 3, 7 and 8, and 4 is the middle node.
    // Page 1 thus inherits 300 x 400 and rotation 90, page 2 gets 200 x 250 but sets its own
    // rotation 0, and page 3 gets 200 x 250 from the middle node and rotation 90 from the root.
    return PdfFixtures::pdfFromObjects({
        "<< /Type /Catalog /Pages 2 0 R /Outlines 11 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 3 /MediaBox [0 0 300 400] /Rotate 90"
        " /Resources << /Font << /F1 5 0 R >> >> >>",
        "<< /Type /Page /Parent 2 0 R /Contents 6 0 R /Next 7 0 R >>",
        "<< /Type /Pages /Parent 2 0 R /Kids [7 0 R 8 0 R] /Count 2 /MediaBox [0 0 200 250] >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        content("first"),
        "<< /Type /Page /Parent 4 0 R /Contents 9 0 R /Rotate 0 >>",
        "<< /Type /Page /Parent 4 0 R /Contents 10 0 R >>",
        content("second"),
        content("third"),
        "<< /Type /Outlines /Count 0 >>",
    });
}

// Pages written as stored take what they inherit along and leave the rest of their file behind,
// also from an encrypted source (written decrypted).
TEST(PdfPartsFile, StoredPagesTakeWhatTheyInheritAndNothingElse)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString plain = folder.filePath("plain.pdf");
    PdfFixtures::writeFile(plain, inheritingPdf());
    const QString locked = folder.filePath("locked.pdf");
    ProtectedPdfFixtures::encrypt(plain, locked, "user", "owner");
    // Both rounds use the same output path, so the second also writes over a finished file.
    for (const QString& sourcePath : {plain, locked}) {
        std::shared_ptr<PdfDocument> source = PdfDocument::openFile(sourcePath, sourcePath == locked ? "user" : "");
        PdfWriter other;
        addPages(other, {{100, 100}});
        const QString path = folder.filePath("out.pdf");
        PdfPartsFile file(path, 2);
        // Picks source pages 3 and 1, in that order. Page 1 still refers to page 2 through /Next,
        // which must not draw that page in.
        file.writePages(0, source->qpdf(), {2, 0});
        other.writePart(file, 1);
        file.finish({{0, 0}, {1, 0}, {0, 1}});

        const scene::ToolResult check = scene::runTool("qpdf", {"--check", path});
        EXPECT_EQ(check.exitCode, 0) << check.output.toStdString();
        const QString info = scene::runTool("pdfinfo", {"-f", "1", "-l", "3", path}).output;
        // The tools get no password, so they can read the output only if it was written decrypted.
        // Output page 1 is source page 3, with its box from the middle node and its rotation from
        // the root.
        EXPECT_TRUE(info.contains(QRegularExpression("Page\\s+1 size:\\s+200 x 250 pts\\s+Page\\s+1 rot:\\s+90")))
            << info.toStdString();
        EXPECT_TRUE(info.contains(QRegularExpression("Page\\s+3 size:\\s+300 x 400 pts\\s+Page\\s+3 rot:\\s+90")))
            << info.toStdString();
        EXPECT_FALSE(info.contains("Encrypted:       yes")) << info.toStdString();
        const QString text = scene::runTool("pdftotext", {path, "-"}).output;
        // The two words stand on different pages, so the dot has to match line breaks too.
        EXPECT_TRUE(text.contains(QRegularExpression("third.*first", QRegularExpression::DotMatchesEverythingOption)))
            << text.toStdString();
        EXPECT_FALSE(text.contains("second"));
        // Neither the page left out (through /Next) nor the source's outline came along.
        const QString json = scene::runTool("qpdf", {"--json=2", "--json-key=qpdf", path}).output;
        // The closing quote keeps "/Pages" out of the count. Three is the two picked pages plus
        // the one from the other part.
        EXPECT_EQ(json.count("\"/Page\""), 3) << json.toStdString();
        EXPECT_FALSE(json.contains("/Outlines"));
        EXPECT_FALSE(json.contains("/Next")) << json.toStdString(); // a null entry is no entry
    }
}

TEST(PdfPartsFile, RefusesMissingPartsAndPagesAndLeavesNothingBehind)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    PdfWriter writer;
    addPages(writer, {{100, 100}});
    {
        PdfPartsFile file(folder.filePath("out.pdf"), 2);
        writer.writePart(file, 0);
        // The order names only part 0, yet finish refuses: every declared part has to be written,
        // used or not.
        EXPECT_THROW(file.finish({{0, 0}}), PdfError); // part 2 was never written
        // With two parts the valid indexes are 0 and 1.
        EXPECT_THROW(writer.writePart(file, 2), PdfError);
    }
    {
        PdfPartsFile file(folder.filePath("out.pdf"), 1);
        writer.writePart(file, 0);
        // Part 0 holds one page, so page index 1 is out of range, and in the next call part index
        // 1 is.
        EXPECT_THROW(file.finish({{0, 1}}), PdfError);
        EXPECT_THROW(file.finish({{1, 0}}), PdfError);
        std::shared_ptr<PdfDocument> source = PdfDocument::openBytes(PdfFixtures::pageOfSize(100, 100));
        // The source has a single page, so index 1 does not exist. The call after it names page 0
        // twice, which is refused as a repeat is in finish.
        EXPECT_THROW(file.writePages(0, source->qpdf(), {1}), PdfError);
        EXPECT_THROW(file.writePages(0, source->qpdf(), {0, 0}), PdfError);
    }
    // Both files went out of scope without a successful finish, so neither the output nor any
    // working file may remain in the folder.
    EXPECT_TRUE(QDir(folder.path()).entryList(QDir::Files).isEmpty());
}

} // namespace
