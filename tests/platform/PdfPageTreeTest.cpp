#include "CanvasScene.h"
#include "support/PdfFixtures.h"

#include "platform/async/Cancellation.h"
#include "platform/async/Disposal.h"
#include "platform/pdf/PdfDocument.h"
#include "platform/pdf/detail/PdfFormAppearances.h"
#include "platform/pdf/PdfPageCopies.h"
#include "platform/pdf/detail/PdfPageTree.h"
#include "platform/pdf/PdfPartsFile.h"
#include "platform/pdf/PdfSourcePreparation.h"
#include "platform/pdf/PdfUnlock.h"
#include "platform/pdf/PdfWriter.h"

#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/Pl_String.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <malloc.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <iostream>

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

// How one file read through the stored walk compares with qpdf's walk of a fresh parse of it:
// "" when they agree, else what differs. `stored` tells whether the stored walk answered at all.
// With `fromBytes` the walk also reads the file's bytes.
std::string compareWithQpdf(const QString& path, bool& stored, bool fromBytes = false)
{
    const std::string native = QFile::encodeName(path).toStdString();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("unreadable");
    const QByteArray bytes = file.readAll();
    QPDF ours;
    ours.setSuppressWarnings(true);
    ours.processMemoryFile("ours", bytes.constData(), size_t(bytes.size()));
    const std::optional<std::vector<PdfPageTree::Page>> walked =
        PdfPageTree::readStoredPages(ours, fromBytes ? std::string_view(bytes.constData(), size_t(bytes.size())) : std::string_view());
    stored = walked.has_value();
    if (!walked)
        return {};
    QPDF theirs;
    theirs.setSuppressWarnings(true);
    theirs.processFile(native.c_str());
    PdfPageTree::check(theirs);
    std::vector<QPDFObjectHandle> pages = theirs.getAllPages();
    // Our climb as the copy paths run it, without its step that makes a shared direct value
    // indirect: the values are compared as the file stores them.
    if (pages.size() != walked->size())
        return "page count " + std::to_string(walked->size()) + " against " + std::to_string(pages.size());
    for (size_t i = 0; i < pages.size(); ++i) {
        const PdfPageTree::Page& page = (*walked)[i];
        if (page.object != pages[i].getObjGen())
            return "page " + std::to_string(i) + " is " + page.object.unparse(' ');
        QPDFPageObjectHelper helper(pages[i]);
        const std::pair<const char*, QPDFObjectHandle> values[] = {
            {"/MediaBox", page.mediaBox}, {"/CropBox", page.cropBox}, {"/Rotate", page.rotate}};
        for (auto [key, value] : values) {
            QPDFObjectHandle expected = helper.getAttribute(key, false);
            const std::string want = expected.isNull() ? "null" : expected.unparseResolved();
            const std::string got = value.isNull() ? "null" : value.unparseResolved();
            if (want != got)
                return "page " + std::to_string(i) + " " + key + ": " + got + " against " + want;
        }
        QPDFObjectHandle annotations = pages[i].getKey("/Annots");
        if (page.annotated != (annotations.isArray() && annotations.getArrayNItems() > 0))
            return "page " + std::to_string(i) + " annotations";
    }
    // Whether an annotation has an appearance, read as stored, where that reading answers.
    std::vector<QPDFObjGen> annotated;
    bool appears = false;
    for (size_t i = 0; i < pages.size(); ++i) {
        if (!(*walked)[i].annotated)
            continue;
        annotated.push_back(pages[i].getObjGen());
        for (QPDFObjectHandle annotation : pages[i].getKey("/Annots").getArrayAsVector())
            appears = appears || (annotation.isDictionary() && annotation.hasKey("/AP"));
    }
    const std::optional<bool> storedAppears = PdfPageTree::storedAnnotationsAppear(ours, annotated);
    if (storedAppears && *storedAppears != appears)
        return std::string("annotations appear: ") + (*storedAppears ? "yes" : "no");
    return {};
}

// The stored walk lists the pages qpdf's walk lists, in its order and with the same inherited
// values, on every file of the corpus that opens; where it does not answer, qpdf's walk does.
TEST(PdfPageTree, StoredWalkAgreesWithQpdfOnTheCorpus)
{
    std::optional<TestFiles::Corpus> corpus;
    TestFiles::walkCorpus(corpus);
    if (!corpus)
        return;
    int walked = 0, left = 0, unopened = 0;
    for (const QString& name : corpus->files) {
        bool stored = false;
        std::string difference;
        std::string fromBytes;
        bool storedFromBytes = false;
        try {
            difference = compareWithQpdf(corpus->folder + "/" + name, stored);
            fromBytes = compareWithQpdf(corpus->folder + "/" + name, storedFromBytes, true);
        } catch (const std::exception&) {
            ++unopened; // damaged beyond qpdf, or locked
            continue;
        }
        EXPECT_EQ(difference, "") << name.toStdString();
        EXPECT_EQ(fromBytes, "") << name.toStdString() << " (read from its bytes)";
        EXPECT_EQ(storedFromBytes, stored) << name.toStdString();
        ++(stored ? walked : left);
    }
    std::cout << "stored walk: " << walked << " files, qpdf's walk: " << left << ", unopened: " << unopened << std::endl;
    // Most of the corpus is plain: a walk that gave up everywhere would agree trivially.
    EXPECT_GT(walked, left);
}

// A node or page read from its bytes holds what qpdf's parser reads of the walked keys, whatever
// else the dictionary holds; what it cannot read plainly it leaves to qpdf's parser.
TEST(PdfPageTree, NodesReadFromTheirBytesHoldWhatQpdfReads)
{
    struct Case {
        const char* name;
        std::string dictionary;
        bool read; // false: left to qpdf
        std::string after = "\nendobj\n";
    };
    const Case cases[] = {
        {"page", "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.276 841.89] /CropBox [ -5 -0.5 600 842 ] /Rotate -90"
                 " /Resources 4 0 R /Contents [5 0 R 6 0 R] /Annots [7 0 R << /Subtype /Link /Rect [0 0 1 1] >> 8 0 R] >>",
         true},
        {"other values skipped", "<</Type/Page/Group<</S/Transparency/CS/DeviceRGB>>/Title (a >> b \\) c (nested) d)"
                                 "/ID <48656C 6C6F>/Dur 2.5/Hid true%>> a comment\n/Parent 2 0 R/MediaBox[0 0 612 792]>>",
         true},
        {"node", "<< /Type /Pages /Kids [3 0 R 9 0 R] /Count 2 /Parent 1 0 R /Rotate 0 /MediaBox 10 0 R >>", true},
        {"kids stored apart", "<< /Type /Pages /Kids 11 0 R /Count 2 >>", true},
        {"resources in place", "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 3 0 R >> /ProcSet [/PDF /Text] >> >>",
         true},
        {"escaped name", "<< /Ty#70e /Page /Parent 2 0 R >>", false},
        {"key given twice", "<< /Type /Page /MediaBox [0 0 1 1] /MediaBox [0 0 2 2] >>", false},
        {"a stream", "<< /Type /Page /Length 0 >>", false, "\nstream\n\nendstream\nendobj\n"},
        {"signed number", "<< /Type /Page /MediaBox [0 0 612 +792] >>", true},
        {"bare point", "<< /Type /Page /MediaBox [0 0 .5 792.] >>", true},
        {"number too long for qpdf", "<< /Type /Page /MediaBox [0 0 612 1234567890123456789] >>", false},
        {"rotation not an integer", "<< /Type /Page /Rotate 90.0 >>", false},
        {"kids in place", "<< /Type /Pages /Kids [<< /Type /Page >>] >>", false},
        {"cut short", "<< /Type /Page /Parent 2 0 R /Title (never closed >>", false},
    };
    static const char* const keys[] = {"/Type", "/Parent", "/Kids", "/MediaBox", "/CropBox", "/Rotate"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QPDF pdf;
        pdf.emptyPDF();
        const std::string file = "12 0 obj\n" + c.dictionary + c.after;
        std::optional<QPDFObjectHandle> read = PdfPageTree::readStoredNode(pdf, file, 0, QPDFObjGen(12, 0));
        ASSERT_EQ(read.has_value(), c.read);
        // Another number at that place is another object.
        EXPECT_FALSE(PdfPageTree::readStoredNode(pdf, file, 0, QPDFObjGen(13, 0)));
        if (!read)
            continue;
        QPDFObjectHandle expected = QPDFObjectHandle::parse(&pdf, c.dictionary);
        for (const char* key : keys)
            EXPECT_EQ(read->getKey(key).unparse(), expected.getKey(key).unparse()) << key;
        EXPECT_FALSE(read->hasKey("/Resources"));
        QPDFObjectHandle annotations = expected.getKey("/Annots");
        EXPECT_EQ(read->getKey("/Annots").isArray(), annotations.isArray());
        if (annotations.isArray())
            EXPECT_EQ(read->getKey("/Annots").getArrayNItems(), annotations.getArrayNItems());
    }
}

// On long real documents (the TeX-made manuals keep their pages in object streams) the stored walk
// agrees with qpdf's and leaves the streams' other objects unparsed: qpdf's walk of the 2 415-page
// manual grows the heap by about 150 MB.
TEST(PdfPageTree, StoredWalkOfLongManualsAgreesAndParsesOnlyThePageTree)
{
    const QDir folder(QStringLiteral("/work/realdocs"));
    const QStringList names = folder.entryList({QStringLiteral("*.pdf")}, QDir::Files, QDir::Name);
    if (names.isEmpty())
        GTEST_SKIP() << "no real documents on this machine";
    for (const QString& name : names) {
        bool stored = false;
        EXPECT_EQ(compareWithQpdf(folder.filePath(name), stored), "") << name.toStdString();
        EXPECT_TRUE(stored) << name.toStdString();
        EXPECT_EQ(compareWithQpdf(folder.filePath(name), stored, true), "") << name.toStdString();

        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processFile(QFile::encodeName(folder.filePath(name)).constData());
        const size_t before = mallinfo2().uordblks;
        const auto pages = PdfPageTree::readStoredPages(pdf);
        ASSERT_TRUE(pages) << name.toStdString();
        const double grownMb = (double(mallinfo2().uordblks) - double(before)) / (1 << 20);
        EXPECT_LT(grownMb, 0.01 * double(pages->size()) + 2) << name.toStdString();

        // Looking for an annotation that draws reads every link and keeps none of those kept in
        // object streams (qpdf keeps the ones stored on their own as it reads them).
        std::vector<QPDFObjGen> annotated;
        for (const PdfPageTree::Page& page : *pages)
            if (page.annotated)
                annotated.push_back(page.object);
        const size_t beforeAnnotations = mallinfo2().uordblks;
        EXPECT_TRUE(PdfPageTree::storedAnnotationsAppear(pdf, annotated).has_value()) << name.toStdString();
        const double annotationsMb = (double(mallinfo2().uordblks) - double(beforeAnnotations)) / (1 << 20);
        EXPECT_LT(annotationsMb, 0.01 * double(pages->size()) + 2) << name.toStdString();
    }
}

// Links kept in object streams are searched as text before they are parsed: an appearance is still
// found when its key is spelled with # escapes, or sits among many links without one.
TEST(PdfPageTree, AnAppearanceAmongStoredLinksIsFoundHoweverItsKeyIsSpelled)
{
    const auto withAnnotations = [](const QByteArray& last) {
        std::vector<QByteArray> objects{
            "<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 200 100] >>",
            "<< /Type /Page /Parent 2 0 R /Annots [4 0 R 5 0 R 6 0 R] >>",
            "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /Border [0 0 0] /A << /S /URI /URI (https://example.org/AP) >> >>",
            "<< /Type /Annot /Subtype /Link /Rect [20 0 30 10] /Dest [3 0 R /Fit] >>",
            last,
            "<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Length 0 >>\nstream\n\nendstream",
        };
        const QByteArray plain = PdfFixtures::pdfFromObjects(objects);
        // Rewritten by qpdf with object streams, where the annotations then live.
        QPDF source;
        source.processMemoryFile("plain", plain.constData(), size_t(plain.size()));
        QPDFWriter writer(source);
        writer.setOutputMemory();
        writer.setQDFMode(true); // object streams written as plain text
        writer.setObjectStreamMode(qpdf_o_generate);
        writer.write();
        std::shared_ptr<Buffer> buffer = writer.getBufferSharedPointer();
        QByteArray bytes(reinterpret_cast<const char*>(buffer->getBuffer()), qsizetype(buffer->getSize()));
        // qpdf writes names plainly; a key spelled with # escapes is put in afterwards, in as many
        // bytes, so that every offset still holds.
        return bytes.replace("/QQQQ", "/#41P");
    };
    const std::pair<const char*, bool> cases[] = {
        {"<< /Type /Annot /Subtype /Square /Rect [40 0 50 10] /AP << /N 7 0 R >> >>", true},
        {"<< /Type /Annot /Subtype /Square /Rect [40 0 50 10] /QQQQ << /N 7 0 R >> >>", true}, // /#41P
        {"<< /Type /Annot /Subtype /Square /Rect [40 0 50 10] /APX << /N 7 0 R >> >>", false},
        {"<< /Type /Annot /Subtype /Link /Rect [40 0 50 10] /Contents (/AP) >>", false},
    };
    for (const auto& [last, appears] : cases) {
        const QByteArray bytes = withAnnotations(last);
        std::shared_ptr<PdfDocument> document = PdfDocument::openBytes(bytes);
        EXPECT_EQ(document->hasAnnotationAppearances(), appears) << last;
        QPDF pdf;
        pdf.processMemoryFile("stored", bytes.constData(), size_t(bytes.size()));
        // qpdf renumbered the objects: the page is the walk's.
        const QPDFObjGen page = PdfPageTree::listPages(pdf).at(0).object;
        EXPECT_EQ(PdfPageTree::storedAnnotationsAppear(pdf, {page}), std::optional<bool>(appears)) << last;
    }
}

// What flattening left of every page: its contents, the names of its XObjects and its annotations.
std::vector<std::string> flattenedPages(QPDF& pdf)
{
    std::vector<std::string> pages;
    for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
        std::string contents;
        Pl_String sink("contents", nullptr, contents);
        page.pipeContents(&sink);
        std::string names;
        QPDFObjectHandle resources = page.getAttribute("/Resources", false);
        QPDFObjectHandle forms = resources.isDictionary() ? resources.getKey("/XObject") : QPDFObjectHandle::newNull();
        if (forms.isDictionary())
            for (const auto& [name, object] : forms.getDictAsMap())
                names += name + (object.isIndirect() ? object.getObjGen().unparse(' ') : std::string("direct")) + " ";
        pages.push_back(contents + "|" + names + "|" + page.getObjectHandle().getKey("/Annots").unparse());
    }
    return pages;
}

// Flattening page by page over the pages with annotations gives what qpdf's flattening of the
// whole document gives, on every file of the corpus with annotations, and leaves the form alike.
TEST(PdfPageTree, FlatteningPageByPageGivesQpdfsResultOnTheCorpus)
{
    std::optional<TestFiles::Corpus> corpus;
    TestFiles::walkCorpus(corpus);
    if (!corpus)
        return;
    int compared = 0;
    for (const QString& name : corpus->files) {
        const std::string path = QFile::encodeName(corpus->folder + "/" + name).toStdString();
        QPDF ours, theirs;
        try {
            for (QPDF* pdf : {&ours, &theirs}) {
                pdf->setSuppressWarnings(true);
                pdf->processFile(path.c_str());
            }
            PdfPageTree::check(theirs);
            bool annotated = false;
            for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(theirs).getAllPages())
                annotated = annotated || !page.getAnnotations().empty();
            if (!annotated)
                continue;
            makeFormAppearances(theirs);
            QPDFPageDocumentHelper(theirs).flattenAnnotations(0, an_invisible | an_hidden | an_no_view);
        } catch (const std::exception&) {
            continue; // unreadable or not flattened by qpdf either
        }
        ASSERT_NO_THROW(flattenShownAnnotations(ours)) << name.toStdString();
        const std::vector<std::string> got = flattenedPages(ours), want = flattenedPages(theirs);
        ASSERT_EQ(got.size(), want.size()) << name.toStdString();
        for (size_t i = 0; i < got.size(); ++i) {
            // Where nothing is drawn, qpdf still wraps the page's contents in q/Q; ours are left as
            // they were.
            const std::string& page = want[i];
            const std::string unwrapped = page.rfind("q\n", 0) == 0 && page.find("\nQ\n|") != std::string::npos
                                              ? page.substr(2, page.find("\nQ\n|") - 2) + page.substr(page.find("\nQ\n|") + 3)
                                              : page;
            EXPECT_TRUE(got[i] == page || got[i] == unwrapped) << name.toStdString() << " page " << i << "\n"
                                                                 << got[i] << "\n" << page;
        }
        EXPECT_EQ(ours.getRoot().getKey("/AcroForm").isNull(), theirs.getRoot().getKey("/AcroForm").isNull()) << name.toStdString();
        ++compared;
    }
    std::cout << "flattened and compared: " << compared << " files" << std::endl;
    EXPECT_GT(compared, 10);
}

// A cancelled caller's flattening ends with the cancellation, not with a failure of the file.
TEST(PdfPageTree, FlatteningAndPageQuestionsStopWhenTheCallerCancels)
{
    const QByteArray bytes = PdfFixtures::pageOfSize(200, 100);
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processMemoryFile("page", bytes.constData(), size_t(bytes.size()));
    std::stop_source stop;
    stop.request_stop();
    const Cancellation::Scope scope(stop.get_token());
    EXPECT_THROW(flattenShownAnnotations(pdf), TaskCancelled);

    // The document's questions that walk the pages end the same way, never as an unreadable file.
    using Question = std::function<void(PdfDocument&)>;
    const std::vector<std::pair<const char*, Question>> questions = {
        {"hasAnnotations", [](PdfDocument& d) { d.hasAnnotations(); }},
        {"hasAnnotationAppearances", [](PdfDocument& d) { d.hasAnnotationAppearances(); }},
        {"pageGeometry", [](PdfDocument& d) { d.pageGeometry(0); }},
        {"pageCount", [](PdfDocument& d) { d.pageCount(); }},
    };
    for (const auto& [name, ask] : questions) {
        const std::shared_ptr<PdfDocument> document = PdfDocument::openBytes(bytes);
        EXPECT_THROW(ask(*document), TaskCancelled) << name;
    }
}

// How object stream 5 is kept: its data as written (from its text) and what its dictionary adds.
struct Packing {
    QByteArray entries;
    std::function<QByteArray(const QByteArray&)> pack;
};

// Flate data as a writer makes it (Qt's compressed form without the size it puts first).
QByteArray flate(const QByteArray& data)
{
    return qCompress(data).mid(4);
}

// A file keeping its page tree and an annotation with an appearance in object stream 5, whose
// header `header(offset of object 3, offset of object 4)` (object 2 is at 0), /N `count` and
// /First `first` (empty: just past the header) a case may damage, kept as `packing` says.
QByteArray storedTree(const std::function<QByteArray(int, int)>& header, const QByteArray& count, QByteArray first,
                      const Packing& packing = {}, const QByteArray& appearanceKey = "/AP")
{
    const QByteArray objects[] = {"<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 200 100] >>",
                                  "<< /Type /Page /Parent 2 0 R /Annots [4 0 R] >>",
                                  "<< /Type /Annot /Subtype /Square /Rect [10 10 50 50] " + appearanceKey + " << /N 6 0 R >> >>"};
    const int third = int(objects[0].size()) + 1;
    const int fourth = third + int(objects[1].size()) + 1;
    const QByteArray head = header(third, fourth) + " ";
    if (first.isEmpty())
        first = QByteArray::number(head.size());
    const QByteArray data = head + objects[0] + " " + objects[1] + " " + objects[2];

    QByteArray out = "%PDF-1.5\n%\xe2\xe3\xcf\xd3\n";
    std::map<int, qsizetype> offsets;
    const auto object = [&](int number, const QByteArray& text) {
        offsets[number] = out.size();
        out += QByteArray::number(number) + " 0 obj\n" + text + "\nendobj\n";
    };
    object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    object(5, PdfFixtures::stream("/Type /ObjStm /N " + count + " /First " + first + packing.entries,
                                  packing.pack ? packing.pack(data) : data));
    object(6, PdfFixtures::stream("/Type /XObject /Subtype /Form /BBox [10 10 50 50]", "0 0 1 rg 10 10 40 40 re f"));
    // The cross-reference stream (object 7): type, offset or object stream, generation or index.
    QByteArray rows;
    const auto row = [&](int type, qsizetype field, int index) {
        rows += char(type);
        for (int shift = 24; shift >= 0; shift -= 8)
            rows += char((field >> shift) & 0xFF);
        rows += char((index >> 8) & 0xFF);
        rows += char(index & 0xFF);
    };
    const qsizetype xref = out.size();
    offsets[7] = xref;
    row(0, 0, 0xFFFF);
    row(1, offsets[1], 0);
    for (int index = 0; index < 3; ++index)
        row(2, 5, index);
    for (int number : {5, 6, 7})
        row(1, offsets[number], 0);
    out += "7 0 obj\n<< /Type /XRef /Size 8 /W [1 4 2] /Root 1 0 R /Length " + QByteArray::number(rows.size())
           + " >>\nstream\n" + rows + "\nendstream\nendobj\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

// Damaged object streams: the stored readings answer as qpdf reads the file, or leave it to qpdf
// (null), and never read outside the stream's data.
TEST(PdfPageTree, StoredReadingsOfDamagedObjectStreamsAgreeWithQpdfOrStepAside)
{
    struct Case {
        const char* name;
        std::function<QByteArray(int, int)> header;
        QByteArray count = "3";
        QByteArray first = {};
        Packing packing = {};
        bool walked = false; // read as stored: the stream is whole
        QByteArray appearanceKey = "/AP"; // as the annotation spells it
    };
    const Packing flated{" /Filter /FlateDecode", flate};
    const auto offsets = [](const char* text) {
        return [text](int third, int fourth) {
            return QByteArray(text).replace("T", QByteArray::number(third)).replace("F", QByteArray::number(fourth));
        };
    };
    const std::vector<Case> cases = {
        {"plain", offsets("2 0 3 T 4 F"), "3", {}, {}, true},
        {"offset past the data", offsets("2 0 3 T 4 100000")},
        {"offset that overflows with /First", offsets("2 0 3 T 4 9223372036854775807")},
        {"negative offset", offsets("2 0 3 -5 4 F")},
        {"offsets listed in decreasing order", offsets("4 F 3 T 2 0")},
        {"offsets decreasing and swapped", offsets("2 F 3 T 4 0")},
        {"two objects at one place", offsets("2 0 3 0 4 F")},
        {"/N past the header", offsets("2 0 3 T 4 F"), "5"},
        {"/N short of the header", offsets("2 0 3 T 4 F"), "2"},
        {"negative /N", offsets("2 0 3 T 4 F"), "-1"},
        {"huge /N", offsets("2 0 3 T 4 F"), "1000000000000"},
        {"/First past the data", offsets("2 0 3 T 4 F"), "3", "100000"},
        {"/First inside the header", offsets("2 0 3 T 4 F"), "3", "3"},
        {"/First that overflows with an offset", offsets("2 0 3 T 4 F"), "3", "9223372036854775807"},
        {"header of a name", offsets("2 0 /T 3 4 F")},
        {"header with a comment", offsets("2 0 %c\r3 T\n4 F"), "3", {}, {}, true},
        {"compressed", offsets("2 0 3 T 4 F"), "3", {}, flated, true},
        {"compressed, filter in an array", offsets("2 0 3 T 4 F"), "3", {}, {" /Filter [/FlateDecode]", flate}, true},
        {"compressed, damaged header", offsets("2 0 /T 3 4 F"), "3", {}, flated},
        {"compressed, with bytes after the data's end", offsets("2 0 3 T 4 F"), "3", {},
         {" /Filter /FlateDecode", [](const QByteArray& data) { return flate(data) + "junk"; }}},
        {"compressed, cut short", offsets("2 0 3 T 4 F"), "3", {},
         {" /Filter /FlateDecode", [](const QByteArray& data) { return flate(data).chopped(6); }}},
        {"compressed with parameters", offsets("2 0 3 T 4 F"), "3", {},
         {" /Filter /FlateDecode /DecodeParms << /Predictor 1 >>", flate}, true},
        {"compressed twice over", offsets("2 0 3 T 4 F"), "3", {},
         {" /Filter [/FlateDecode /FlateDecode]", [](const QByteArray& data) { return flate(flate(data)); }}, true},
        {"appearance key spelled with an escape", offsets("2 0 3 T 4 F"), "3", {}, {}, true, "/A#50"},
    };
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("stored.pdf"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PdfFixtures::writeFile(path, storedTree(c.header, c.count, c.first, c.packing, c.appearanceKey));
        bool stored = false;
        std::string difference;
        try {
            difference = compareWithQpdf(path, stored);
        } catch (const std::exception& e) {
            EXPECT_FALSE(stored) << "the stored walk answered where qpdf's fails: " << e.what();
        }
        EXPECT_EQ(difference, "");
        if (c.walked)
            EXPECT_TRUE(stored);

        // The appearance question on its own, also where the walk stepped aside.
        const std::string native = QFile::encodeName(path).toStdString();
        QPDF ours;
        ours.setSuppressWarnings(true);
        ours.processFile(native.c_str());
        const std::optional<bool> appears = PdfPageTree::storedAnnotationsAppear(ours, {QPDFObjGen(3, 0)});
        if (std::string(c.name) == "plain")
            EXPECT_EQ(appears, std::optional<bool>(true));
        if (!appears)
            continue;
        QPDF theirs;
        theirs.setSuppressWarnings(true);
        theirs.processFile(native.c_str());
        bool theirsAppear = false;
        QPDFObjectHandle annotations = theirs.getObjectByObjGen(QPDFObjGen(3, 0)).getKey("/Annots");
        if (annotations.isArray())
            for (QPDFObjectHandle annotation : annotations.getArrayAsVector())
                theirsAppear = theirsAppear || (annotation.isDictionary() && annotation.hasKey("/AP"));
        EXPECT_EQ(*appears, theirsAppear);
    }
}

} // namespace