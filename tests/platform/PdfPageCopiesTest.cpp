#include "CanvasScene.h"
#include "support/LinkedFormFixtures.h"
#include "support/PdfFixtures.h"
#include "support/ProtectedPdfFixtures.h"

#include "platform/async/Cancellation.h"
#include "platform/pdf/PdfDocument.h"
#include "platform/pdf/PdfPageCopies.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The file as qpdf's JSON describes it: its objects ("obj:N 0 R" → value), pages and form.
struct Described {
    QJsonObject objects;
    QStringList pages;  // page object references, in order
    QJsonArray fields;  // acroform fields
};

Described describe(const QString& path)
{
    const scene::ToolResult result = scene::runTool(
        "qpdf", {"--json=2", "--json-key=qpdf", "--json-key=pages", "--json-key=acroform", path});
    Described out;
    const QJsonObject root = QJsonDocument::fromJson(result.output.toUtf8()).object();
    out.objects = root["qpdf"].toArray().at(1).toObject();
    for (const QJsonValue& page : root["pages"].toArray())
        out.pages << page.toObject()["object"].toString();
    out.fields = root["acroform"].toObject()["fields"].toArray();
    return out;
}

QJsonObject object(const Described& file, const QString& ref)
{
    return file.objects["obj:" + ref].toObject()["value"].toObject();
}

QJsonArray annotations(const Described& file, int page)
{
    const QJsonValue annots = object(file, file.pages.value(page))["/Annots"];
    return annots.isString() ? file.objects["obj:" + annots.toString()].toObject()["value"].toArray() : annots.toArray();
}

// The page (0-based) that an annotation of the output leads to, or -1.
int linkTarget(const Described& file, const QString& annotation)
{
    const QJsonObject annot = object(file, annotation);
    QJsonValue dest = annot["/Dest"];
    if (dest.isUndefined()) {
        QJsonValue action = annot["/A"];
        const QJsonObject a = action.isString() ? object(file, action.toString()) : action.toObject();
        dest = a["/D"];
    }
    return static_cast<int>(file.pages.indexOf(dest.toArray().at(0).toString()));
}

int pageObjectCount(const Described& file)
{
    int count = 0;
    for (auto it = file.objects.begin(); it != file.objects.end(); ++it)
        if (it.value().toObject()["value"].toObject()["/Type"].toString() == "/Page")
            ++count;
    return count;
}

class PdfPageCopiesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        source = folder.filePath("source.pdf");
        PdfFixtures::writeFile(source, LinkedFormFixtures::linkedFormPdf());
    }
    // `pages` of `sources` written to `name` in the folder, checked by qpdf and described.
    Described written(const std::vector<PdfDocument*>& sources, const std::vector<PdfPageCopy>& pages,
                      const QString& name)
    {
        const QString out = folder.filePath(name);
        writePdfPageCopies(sources, pages, out);
        EXPECT_EQ(scene::runTool("qpdf", {"--check", out}).exitCode, 0) << name.toStdString();
        return describe(out);
    }
    QTemporaryDir folder;
    QString source;
};

TEST_F(PdfPageCopiesTest, KeepsLinksAndFieldsInsideTheOutputAndDropsLinksLeavingIt)
{
    const QString out = folder.filePath("out.pdf");
    int before = 0, after = 0;
    writePdfPageCopies(QStringList{source}, {{0, 0}, {0, 1}, {0, 2}, {0, 3}}, out,
                       {[&] { ++before; }, [&] { ++after; }});
    EXPECT_EQ(before, 4);
    EXPECT_EQ(after, 4);

    const scene::ToolResult check = scene::runTool("qpdf", {"--check", out});
    EXPECT_EQ(check.exitCode, 0) << check.output.toStdString();
    const QString info = scene::runTool("pdfinfo", {"-f", "1", "-l", "4", out}).output;
    EXPECT_TRUE(info.contains(QRegularExpression("Pages:\\s+4\\n"))) << info.toStdString();
    EXPECT_TRUE(info.contains(QRegularExpression("Page\\s+4 size:\\s+300 x 400 pts"))) << info.toStdString();
    const QString text = scene::runTool("pdftotext", {out, "-"}).output;
    EXPECT_TRUE(text.contains(QRegularExpression("Page 1.*Page 2.*Page 3.*Page 4", QRegularExpression::DotMatchesEverythingOption)))
        << text.toStdString();
    EXPECT_FALSE(text.contains("Page 5"));

    const Described file = describe(out);
    ASSERT_EQ(file.pages.size(), 4);
    EXPECT_EQ(pageObjectCount(file), 4);

    // Page 1: the forward link, the named one (now explicit) and the web link stay; the one to page 5 goes.
    const QJsonArray first = annotations(file, 0);
    ASSERT_EQ(first.size(), 3);
    EXPECT_EQ(linkTarget(file, first[0].toString()), 2);
    EXPECT_EQ(object(file, first[0].toString())["/Dest"].toArray().at(1).toString(), "/XYZ");
    EXPECT_EQ(linkTarget(file, first[1].toString()), 3);
    EXPECT_EQ(object(file, first[2].toString())["/A"].toObject()["/S"].toString(), "/URI");
    for (const QJsonValue& annot : first)
        EXPECT_EQ(object(file, annot.toString())["/P"].toString(), file.pages[0]);
    // Page 3 links back to page 1.
    const QJsonArray third = annotations(file, 2);
    ASSERT_EQ(third.size(), 1);
    EXPECT_EQ(linkTarget(file, third[0].toString()), 0);

    // The text field is still a field of the document's form, on page 2, with its value.
    ASSERT_EQ(file.fields.size(), 1);
    const QJsonObject field = file.fields[0].toObject();
    EXPECT_EQ(field["fullname"].toString(), "name");
    EXPECT_EQ(field["pageposfrom1"].toInt(), 2);
    EXPECT_EQ(field["value"].toString(), "u:hello");
    EXPECT_EQ(annotations(file, 1).size(), 1);
}

TEST_F(PdfPageCopiesTest, LinksToPagesLeftOutAreDroppedAndTheSameFileTwiceGivesTwoPages)
{
    const QString out = folder.filePath("twice.pdf");
    writePdfPageCopies(QStringList{source, source}, {{0, 0}, {1, 0}, {0, 2}}, out);
    EXPECT_EQ(scene::runTool("qpdf", {"--check", out}).exitCode, 0);
    const Described file = describe(out);
    ASSERT_EQ(file.pages.size(), 3);
    EXPECT_NE(file.pages[0], file.pages[1]);
    EXPECT_EQ(pageObjectCount(file), 3);
    // First copy of page 1: its forward link reaches page 3 (the output's third page) of the same
    // source; the named and the page-5 links have left. The second copy comes from another source,
    // whose page 3 was not copied: only the web link stays.
    const QJsonArray first = annotations(file, 0);
    ASSERT_EQ(first.size(), 2);
    EXPECT_EQ(linkTarget(file, first[0].toString()), 2);
    EXPECT_EQ(annotations(file, 1).size(), 1);
    // Page 3's link back goes to the first copy of page 1.
    ASSERT_EQ(annotations(file, 2).size(), 1);
    EXPECT_EQ(linkTarget(file, annotations(file, 2)[0].toString()), 0);
    EXPECT_TRUE(file.fields.isEmpty());
}

// A manual's links name their destinations by the hundred: past the first few lookups the name
// tree is read whole, and every link still leads where its name does, through a tree of two
// levels, with names the tree lacks dropped. The same holds in an encrypted copy, whose names are
// stored encrypted.
TEST_F(PdfPageCopiesTest, ManyNamedLinksLeadWhereTheirNamesDo)
{
    constexpr int kLinks = 150;
    const auto name = [](int i) { return QByteArray("dest") + QByteArray::number(1000 + i); };
    // Objects: 1 catalog, 2 pages, 3-5 pages, 6-7 the tree's leaves, 8.. the links.
    QByteArray leaves[2];
    for (int i = 0; i < kLinks; ++i)
        leaves[i < kLinks / 2 ? 0 : 1] += "(" + name(i) + ") [" + QByteArray::number(3 + i % 3) + " 0 R /Fit] ";
    QByteArray references;
    for (int i = 0; i <= kLinks; ++i) // the last one names nothing the tree holds
        references += QByteArray::number(8 + i) + " 0 R ";
    std::vector<QByteArray> objects{
        "<< /Type /Catalog /Pages 2 0 R /Names << /Dests << /Kids [6 0 R 7 0 R] >> >> >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 300 400] >>",
        "<< /Type /Page /Parent 2 0 R /Annots [" + references + "] >>",
        "<< /Type /Page /Parent 2 0 R >>",
        "<< /Type /Page /Parent 2 0 R >>",
        "<< /Limits [(" + name(0) + ") (" + name(kLinks / 2 - 1) + ")] /Names [" + leaves[0] + "] >>",
        "<< /Limits [(" + name(kLinks / 2) + ") (" + name(kLinks - 1) + ")] /Names [" + leaves[1] + "] >>",
    };
    for (int i = 0; i <= kLinks; ++i)
        objects.push_back("<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /Dest (" + name(i) + ") >>");
    const QString plain = folder.filePath("plain.pdf");
    const QString encrypted = folder.filePath("encrypted.pdf");
    PdfFixtures::writeFile(plain, PdfFixtures::pdfFromObjects(objects));
    ProtectedPdfFixtures::encrypt(plain, encrypted, QString(), QStringLiteral("owner"));
    for (const QString& path : {plain, encrypted}) {
        SCOPED_TRACE(path.toStdString());
        auto document = PdfDocument::openFile(path);
        const std::vector<PdfDocument*> sources{document.get()};
        // The third page first: the links' targets move with their pages.
        const Described file = written(sources, {{0, 2}, {0, 0}, {0, 1}}, "named.pdf");
        const QJsonArray links = annotations(file, 1);
        ASSERT_EQ(links.size(), kLinks);
        const int placed[3] = {1, 2, 0}; // source page → its place in the output
        for (int i = 0; i < kLinks; ++i)
            EXPECT_EQ(linkTarget(file, links[i].toString()), placed[i % 3]) << name(i).toStdString();
    }
}

// A damaged name tree met while the links are written: qpdf warns on its second leaf (a word
// after the value), and from then on qpdf reads the rest of the tree, as it reads the file.
TEST_F(PdfPageCopiesTest, NamedLinksThroughADamagedNameTreeLeadWhereQpdfReadsThem)
{
    std::vector<QByteArray> objects{
        "<< /Type /Catalog /Pages 2 0 R /Names << /Dests << /Kids [6 0 R 7 0 R] >> >> >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 300 400] >>",
        "<< /Type /Page /Parent 2 0 R /Annots [9 0 R 10 0 R] >>",
        "<< /Type /Page /Parent 2 0 R >>",
        "<< /Type /Page /Parent 2 0 R >>",
        "<< /Limits [(a) (a)] /Names [(a) [4 0 R /Fit]] >>",
        "<< /Limits [(b) (b)] /Names 8 0 R >> stray",
        "[(b) [5 0 R /Fit]]",
        "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /Dest (a) >>",
        "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /Dest (b) >>",
    };
    auto document = PdfDocument::openBytes(PdfFixtures::pdfFromObjects(objects));
    const std::vector<PdfDocument*> sources{document.get()};
    Described file;
    ASSERT_NO_THROW(file = written(sources, {{0, 0}, {0, 1}, {0, 2}}, "damaged-tree.pdf"));
    const QJsonArray links = annotations(file, 0);
    ASSERT_EQ(links.size(), 2);
    EXPECT_EQ(linkTarget(file, links[0].toString()), 1);
    EXPECT_EQ(linkTarget(file, links[1].toString()), 2);
}

// Page 2 (the text field) and page 1 (links) listed twice from one source: each copy has its own
// annotation objects on its own page, and the second field is a field of its own with the value.
TEST_F(PdfPageCopiesTest, APageListedTwiceFromOneSourceGetsItsOwnAnnotations)
{
    const QString out = folder.filePath("repeated.pdf");
    writePdfPageCopies(QStringList{source}, {{0, 1}, {0, 0}, {0, 1}, {0, 0}, {0, 2}}, out);
    const scene::ToolResult check = scene::runTool("qpdf", {"--check", out});
    EXPECT_EQ(check.exitCode, 0) << check.output.toStdString();
    const Described file = describe(out);
    ASSERT_EQ(file.pages.size(), 5);
    for (auto [a, b] : {std::pair{0, 2}, std::pair{1, 3}}) {
        const QJsonArray first = annotations(file, a), second = annotations(file, b);
        ASSERT_EQ(first.size(), second.size());
        ASSERT_FALSE(first.isEmpty());
        for (qsizetype i = 0; i < first.size(); ++i) {
            EXPECT_NE(first[i].toString(), second[i].toString()) << "page " << b + 1;
            EXPECT_EQ(object(file, second[i].toString())["/P"].toString(), file.pages[b]);
            EXPECT_EQ(object(file, first[i].toString())["/P"].toString(), file.pages[a]);
        }
    }
    // The links of the second copy of page 1 still lead where the first copy's do.
    EXPECT_EQ(linkTarget(file, annotations(file, 3)[0].toString()), 4);
    ASSERT_EQ(file.fields.size(), 2);
    QStringList names;
    for (const QJsonValue& field : file.fields) {
        names << field.toObject()["fullname"].toString();
        EXPECT_EQ(field.toObject()["value"].toString(), "u:hello");
    }
    EXPECT_EQ(names.removeDuplicates(), 0) << names.join(',').toStdString();
    EXPECT_EQ(file.fields[0].toObject()["pageposfrom1"].toInt() + file.fields[1].toObject()["pageposfrom1"].toInt(), 1 + 3);
}

// Without a form nothing needs rewriting but the links: the pages are written as stored, and the
// links come out as a copy's would. A page listed twice still needs a copy of its own annotations.
TEST_F(PdfPageCopiesTest, PagesWithoutAFormAreWrittenAsStoredWithTheirLinksRemapped)
{
    auto formless = PdfDocument::openBytes(LinkedFormFixtures::linkedFormPdf(false));
    const std::vector<PdfDocument*> sources{formless.get()};
    const std::vector<PdfPageCopy> pages{{0, 0}, {0, 1}, {0, 2}, {0, 3}};
    ASSERT_TRUE(pdfPagesWrittenAsStored(sources, pages));
    const QString out = folder.filePath("stored.pdf");
    int after = 0;
    writePdfPageCopies(sources, pages, out, {{}, [&] { ++after; }});
    EXPECT_EQ(after, 4);
    const scene::ToolResult check = scene::runTool("qpdf", {"--check", out});
    EXPECT_EQ(check.exitCode, 0) << check.output.toStdString();
    const QString info = scene::runTool("pdfinfo", {"-f", "4", "-l", "4", out}).output;
    EXPECT_TRUE(info.contains(QRegularExpression("Page\\s+4 size:\\s+300 x 400 pts"))) << info.toStdString();
    const Described file = describe(out);
    ASSERT_EQ(file.pages.size(), 4);
    EXPECT_EQ(pageObjectCount(file), 4);
    const QJsonArray first = annotations(file, 0);
    ASSERT_EQ(first.size(), 3);
    EXPECT_EQ(linkTarget(file, first[0].toString()), 2);
    EXPECT_EQ(linkTarget(file, first[1].toString()), 3);
    EXPECT_EQ(object(file, first[2].toString())["/A"].toObject()["/S"].toString(), "/URI");
    ASSERT_EQ(annotations(file, 2).size(), 1);
    EXPECT_EQ(linkTarget(file, annotations(file, 2)[0].toString()), 0);

    const std::vector<PdfPageCopy> repeated{{0, 2}, {0, 0}, {0, 2}};
    EXPECT_FALSE(pdfPagesWrittenAsStored(sources, repeated));
    const Described twice = written(sources, repeated, "repeated.pdf");
    ASSERT_EQ(twice.pages.size(), 3);
    ASSERT_EQ(annotations(twice, 0).size(), 1);
    ASSERT_EQ(annotations(twice, 2).size(), 1);
    EXPECT_NE(annotations(twice, 0)[0].toString(), annotations(twice, 2)[0].toString());
}

// The written form of each value in a destination array after its page ("/XYZ 10 20.5 null").
QString destinationView(const QJsonArray& dest)
{
    QStringList items;
    for (qsizetype i = 1; i < dest.size(); ++i)
        items << (dest[i].isNull() ? QString("null") : dest[i].isString() ? dest[i].toString() : QString::number(dest[i].toDouble()));
    return items.join(' ');
}

// Links of pages written as stored, one case per way a link names where it leads, in a file that
// keeps its objects on their own and in the same file with them in object streams: each link leads
// to the written page with the view it names (or the whole page where the view holds other
// values), links to pages left out go, and other annotations lose only the entry that led there.
TEST_F(PdfPageCopiesTest, StoredLinksLeadWhereTheirDestinationsDo)
{
    struct Case {
        const char* entries;
        int target;       // source page it leads to; -1: none; -2: the annotation goes
        const char* view; // what follows the page in its destination
    };
    const Case cases[] = {
        {"/Subtype /Link /Dest [5 0 R /XYZ 10 20.5 null]", 2, "/XYZ 10 20.5 null"},
        {"/Subtype /Link /Dest [5 0 R /XYZ (x) 0]", 2, "/Fit"},
        {"/Subtype /Link /Dest [5 0 R /FitR true 1 2 3]", 2, "/Fit"},
        {"/Subtype /Link /Dest [5 0 R /FitR 8 0 R 1 2 3]", 2, "/Fit"},
        {"/Subtype /Link /Dest [1 /FitH 5]", 1, "/FitH 5"},
        {"/Subtype /Link /Dest [9 /Fit]", -2, ""},
        {"/Subtype /Link /Dest [7 0 R /Fit]", -2, ""},
        {"/Subtype /Link /Dest (toB)", 1, "/XYZ 10 20.5 null"},
        {"/Subtype /Link /Dest (toC)", 2, "/FitH 100"},
        {"/Subtype /Link /Dest (toD)", -2, ""},
        {"/Subtype /Link /Dest (nowhere)", -2, ""},
        {"/Subtype /Link /Dest (to\\102)", 1, "/XYZ 10 20.5 null"},
        {"/Subtype /Link /A << /Type /Action /S /GoTo /D (toB) >>", 1, "/XYZ 10 20.5 null"},
        {"/Subtype /Link /A 9 0 R", 2, "/FitH 100"},
        {"/Subtype /Link /A << /S /GoTo /D [7 0 R /Fit] >>", -2, ""},
        {"/Subtype /Link /A << /S /GoTo /D [4 0 R] >>", 1, "/Fit"},
        {"/Subtype /Text /Dest [7 0 R /Fit]", -1, ""},
        {"/Subtype /Text /A << /S /GoTo /D (nowhere) >>", -1, ""},
        {"/Subtype /Link /A << /S /URI /URI (https://example.org/) >>", -1, ""},
        {"/Subtype /Link /P 3 0 R /Dest (toB)", 1, "/XYZ 10 20.5 null"},
    };
    QByteArray references;
    for (size_t i = 0; i < std::size(cases); ++i)
        references += QByteArray::number(10 + static_cast<int>(i)) + " 0 R ";
    std::vector<QByteArray> objects{
        "<< /Type /Catalog /Pages 2 0 R /Names << /Dests 6 0 R >> >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 7 0 R] /Count 4 /MediaBox [0 0 300 400] >>",
        "<< /Type /Page /Parent 2 0 R /Annots [" + references + "] >>",
        "<< /Type /Page /Parent 2 0 R >>",
        "<< /Type /Page /Parent 2 0 R >>",
        "<< /Kids [" + QByteArray::number(10 + static_cast<int>(std::size(cases))) + " 0 R "
            + QByteArray::number(11 + static_cast<int>(std::size(cases))) + " 0 R] >>",
        "<< /Type /Page /Parent 2 0 R >>",
        "<< /D [4 0 R /XYZ 10 20.5 null] >>",
        "<< /Type /Action /S /GoTo /D (toC) >>",
    };
    for (const Case& c : cases)
        objects.push_back(QByteArray("<< /Type /Annot /Rect [0 0 10 10] ") + c.entries + " >>");
    // The tree's leaves: one naming objects only, one holding its destinations in place, which
    // names "toB" again (the first stays).
    objects.push_back("<< /Limits [(toB) (toB)] /Names [(toB) 8 0 R] >>");
    objects.push_back("<< /Limits [(toB) (toD)] /Names [(toB) [3 0 R /Fit] (toC) [5 0 R /FitH 100] (toD) [7 0 R /Fit]] >>");
    const QString plain = folder.filePath("links.pdf"), streams = folder.filePath("links-streams.pdf");
    PdfFixtures::writeFile(plain, PdfFixtures::pdfFromObjects(objects));
    ASSERT_EQ(scene::runTool("qpdf", {"--object-streams=generate", plain, streams}).exitCode, 0);
    const int placed[3] = {1, 0, 2}; // source page → its place in the output
    for (const QString& input : {plain, streams}) {
        SCOPED_TRACE(input.toStdString());
        auto document = PdfDocument::openFile(input);
        const std::vector<PdfDocument*> sources{document.get()};
        const std::vector<PdfPageCopy> pages{{0, 1}, {0, 0}, {0, 2}};
        ASSERT_TRUE(pdfPagesWrittenAsStored(sources, pages));
        const Described file = written(sources, pages, "links-out.pdf");
        const QJsonArray written = annotations(file, 1);
        qsizetype next = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.entries);
            if (c.target == -2)
                continue;
            ASSERT_LT(next, written.size());
            const QJsonObject annot = object(file, written[next].toString());
            const QString ref = written[next++].toString();
            EXPECT_EQ(annot["/P"].toString(), QString(c.entries).contains("/P") ? file.pages[1] : QString());
            if (c.target == -1) {
                EXPECT_EQ(linkTarget(file, ref), -1);
                EXPECT_TRUE(annot["/Dest"].isUndefined());
                if (annot["/A"].isObject())
                    EXPECT_EQ(annot["/A"].toObject()["/S"].toString(), "/URI");
                continue;
            }
            EXPECT_EQ(linkTarget(file, ref), placed[c.target]);
            QJsonValue dest = annot["/Dest"];
            if (dest.isUndefined()) {
                const QJsonValue action = annot["/A"];
                const QJsonObject a = action.isString() ? object(file, action.toString()) : action.toObject();
                EXPECT_EQ(a["/S"].toString(), "/GoTo");
                if (QString(c.entries).contains("/Action") || QString(c.entries).contains("9 0 R"))
                    EXPECT_EQ(a["/Type"].toString(), "/Action");
                dest = a["/D"];
            }
            EXPECT_EQ(destinationView(dest.toArray()), c.view);
        }
        EXPECT_EQ(next, written.size());
    }
}

TEST_F(PdfPageCopiesTest, FailuresWriteNothing)
{
    const QString out = folder.filePath("none.pdf");
    EXPECT_THROW(writePdfPageCopies(QStringList{source}, {{0, 5}}, out), PdfError);
    EXPECT_THROW(writePdfPageCopies(QStringList{source}, {{1, 0}}, out), PdfError);
    EXPECT_THROW(writePdfPageCopies(QStringList{source}, {}, out), PdfError);
    EXPECT_THROW(writePdfPageCopies(QStringList{source}, {{0, 0}, {0, 1}}, out,
                                    {[n = 0]() mutable {
                                         if (++n == 2)
                                             throw TaskCancelled();
                                     },
                                     {}}),
                 TaskCancelled);
    EXPECT_FALSE(QFile::exists(out));
    EXPECT_THROW(writePdfPageCopies(QStringList{folder.filePath("missing.pdf")}, {{0, 0}}, out), PdfError);
    EXPECT_THROW(writePdfPageCopies(QStringList{source}, {{0, 0}}, folder.filePath("no/such/folder.pdf")), PdfError);
}

} // namespace
