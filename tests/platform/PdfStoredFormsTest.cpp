#include "support/FormFixtures.h"
#include "support/PdfFixtures.h"
#include "support/RenderComparison.h"
#include "support/TestTools.h"

#include "platform/pdf/PdfDocument.h"
#include "platform/pdf/PdfPageCopies.h"
#include "platform/pdf/PdfPartsFile.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using FormFixtures::FieldTree;

// What a reader finds of a file's form, through qpdf: each field (full name, page, value,
// quadding) in qpdf's order, the form's own /DA, /Q, /NeedAppearances and /DR font names, and how
// many widgets the file holds.
QStringList formOf(const QString& path)
{
    const TestTools::ToolRun run =
        TestTools::tool("qpdf", {"--json=2", "--json-key=acroform", "--json-key=qpdf", path});
    const QJsonObject root = QJsonDocument::fromJson(run.out).object();
    const QJsonObject objects = root["qpdf"].toArray().at(1).toObject();
    auto resolved = [&](const QJsonValue& value) {
        return value.isString() && value.toString().endsWith(" R") ? objects["obj:" + value.toString()].toObject()["value"]
                                                                   : value;
    };
    QStringList out;
    for (const QJsonValue& value : root["acroform"].toObject()["fields"].toArray()) {
        const QJsonObject field = value.toObject();
        out << QStringLiteral("%1 p%2 %3 q%4")
                   .arg(field["fullname"].toString())
                   .arg(field["pageposfrom1"].toInt())
                   .arg(field["value"].toString())
                   .arg(field["quadding"].toInt());
    }
    const QJsonObject trailer = objects["trailer"].toObject()["value"].toObject();
    const QJsonObject form = resolved(resolved(trailer["/Root"]).toObject()["/AcroForm"]).toObject();
    out << "DA " + form["/DA"].toString() << "Q " + QString::number(form["/Q"].toInt())
        << QStringLiteral("NeedAppearances %1").arg(form["/NeedAppearances"].toBool());
    const QJsonObject fonts = resolved(resolved(form["/DR"]).toObject()["/Font"]).toObject();
    out << "DR " + fonts.keys().join(' ');
    // Widgets left behind with pages left out are not written at all.
    int widgets = 0;
    for (const QJsonValue& object : objects)
        widgets += object.toObject()["value"].toObject()["/Subtype"].toString() == "/Widget";
    out << QStringLiteral("widgets %1").arg(widgets);
    return out;
}

struct Written {
    bool stored = false; // the stored writer took every part
    QString path;
};

class PdfStoredFormsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder.isValid()); }

    // The sources opened afresh: each writer gets parses of its own.
    std::vector<std::shared_ptr<PdfDocument>> open(const std::vector<QByteArray>& files)
    {
        std::vector<std::shared_ptr<PdfDocument>> documents;
        for (const QByteArray& bytes : files)
            documents.push_back(PdfDocument::openBytes(bytes));
        return documents;
    }

    static std::vector<PdfDocument*> pointers(const std::vector<std::shared_ptr<PdfDocument>>& documents)
    {
        std::vector<PdfDocument*> out;
        for (const auto& document : documents)
            out.push_back(document.get());
        return out;
    }

    // Each source's listed pages as a part of its own, the file's pages in `order`.
    Written writeParts(const std::vector<QByteArray>& files, const std::vector<std::vector<PdfPageCopy>>& parts,
                       const std::vector<PdfPartPage>& order, const QString& name)
    {
        const auto documents = open(files);
        const std::vector<PdfDocument*> sources = pointers(documents);
        Written written{false, folder.filePath(name)};
        if (parts.size() == 1) {
            written.stored = writePdfPageCopiesAsStored(sources, parts.front(), written.path);
            return written;
        }
        const std::shared_ptr<const PdfPageCopyForms> forms = planPdfPageCopyForms(sources, parts);
        written.stored = forms != nullptr;
        PdfPartsFile file(written.path, static_cast<int>(parts.size()));
        for (size_t part = 0; part < parts.size(); ++part)
            writePdfPageCopiesPart(file, static_cast<int>(part), sources, parts[part], {}, forms.get());
        file.finish(order);
        return written;
    }

    // The same pages copied at once through qpdf, as before.
    QString writeCopy(const std::vector<QByteArray>& files, const std::vector<PdfPageCopy>& pages, const QString& name)
    {
        const auto documents = open(files);
        PdfPageCopyDocument copy(pointers(documents), pages);
        copy.write(folder.filePath(name));
        return folder.filePath(name);
    }

    QTemporaryDir folder;
};

// A table of form shapes written part by part from their stored sources: each gives the form, and
// the pictures, that copying all the pages at once through qpdf gives.
TEST_F(PdfStoredFormsTest, FormsWrittenAsStoredMatchTheCopiedForm)
{
    const QByteArray form = FormFixtures::fieldTreeFormPdf();
    const QByteArray other = FormFixtures::fieldTreeFormPdf(FieldTree::plain, "(/F2 12 Tf 1 0 0 rg)", "/F2", true, true);
    const PdfFixtures::Page square{QRectF(0, 0, 300, 300), {}, {}, "0 0 1 rg 10 10 50 50 re f"};
    const QByteArray plain = PdfFixtures::minimalPdf({square, square});
    const std::vector<PdfPageCopy> a{{0, 0}, {0, 1}, {0, 2}};
    const std::vector<PdfPageCopy> b{{1, 0}, {1, 1}, {1, 2}};
    auto parts = [](std::initializer_list<std::pair<int, int>> pages) {
        std::vector<PdfPartPage> order;
        for (auto [part, page] : pages)
            order.push_back({part, page});
        return order;
    };
    struct Case {
        const char* name;
        std::vector<QByteArray> files;
        std::vector<std::vector<PdfPageCopy>> parts;
        std::vector<PdfPartPage> order;
        std::vector<PdfPageCopy> copied; // the same pages in the same order, for the copy
    } cases[] = {
        {"the same source twice", {form, form}, {a, b}, parts({{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}}), {}},
        {"two forms interleaved", {form, other}, {a, b}, parts({{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0, 2}, {1, 2}}), {}},
        {"the other form first", {other, form}, {a, b}, parts({{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}}), {}},
        {"a plain source first", {plain, form}, {{{0, 0}, {0, 1}}, b}, parts({{0, 0}, {0, 1}, {1, 0}, {1, 1}, {1, 2}}), {}},
        {"pages 1 and 2 of a form", {form}, {{{0, 0}, {0, 1}}}, parts({{0, 0}, {0, 1}}), {}},
        {"page 3 of a form", {form}, {{{0, 2}}}, parts({{0, 0}}), {}},
        {"pages 3 and 1 of a form", {form}, {{{0, 2}, {0, 0}}}, parts({{0, 0}, {0, 1}}), {}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const PdfPartPage& page : c.order)
            c.copied.push_back(c.parts[static_cast<size_t>(page.part)][static_cast<size_t>(page.pageIndex)]);
        const Written ours = writeParts(c.files, c.parts, c.order, QStringLiteral("ours.pdf"));
        const QString copy = writeCopy(c.files, c.copied, QStringLiteral("copy.pdf"));
        EXPECT_TRUE(ours.stored);
        const TestTools::ToolRun check = TestTools::tool("qpdf", {"--check", ours.path});
        EXPECT_EQ(check.exitCode, 0) << check.out.toStdString() << check.err.toStdString();
        const QStringList expected = formOf(copy);
        EXPECT_EQ(formOf(ours.path), expected) << expected.join(" | ").toStdString();
        const int pages = static_cast<int>(c.order.size());
        const std::vector<QImage> shown = RenderComparison::render(copy, 1, pages, folder.filePath("copy"));
        const std::vector<QImage> written = RenderComparison::render(ours.path, 1, pages, folder.filePath("ours"));
        ASSERT_EQ(shown.size(), static_cast<size_t>(pages));
        ASSERT_EQ(written.size(), static_cast<size_t>(pages));
        for (int page = 0; page < pages; ++page)
            EXPECT_EQ(RenderComparison::differingShare(shown[static_cast<size_t>(page)], written[static_cast<size_t>(page)]), 0)
                << "page " << page + 1;
    }
}

// The names a second copy of a form gets, spelled out: the copy's renaming, kept.
TEST_F(PdfStoredFormsTest, TheSameFormTwiceRenamesTheSecondsFields)
{
    const QByteArray form = FormFixtures::fieldTreeFormPdf();
    const Written ours = writeParts({form, form}, {{{0, 0}, {0, 1}, {0, 2}}, {{1, 0}, {1, 1}, {1, 2}}},
                                    {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}}, QStringLiteral("twice.pdf"));
    ASSERT_TRUE(ours.stored);
    QStringList names;
    for (const QString& field : formOf(ours.path))
        if (field.contains(" p"))
            names << field.section(' ', 0, 1);
    names.sort();
    EXPECT_EQ(names, QStringList({"agree p2", "agree+1 p5", "loose p3", "loose+1 p6", "person+1.age p5", "person+1.name p4",
                                  "person+1.name p6", "person.age p2", "person.name p1", "person.name p3"}));
}

// A real form: the animation pages of pgfplots' manual (fields by the hundred on a page; from
// Debian's texlive-pictures-doc, installed by scripts/install-deps --bench), taken twice.
TEST_F(PdfStoredFormsTest, ARealFormTakenTwiceMatchesTheCopiedForm)
{
    QFile manual(QStringLiteral("/usr/share/doc/texlive-doc/latex/pgfplots/pgfplots.pdf"));
    if (!manual.open(QIODevice::ReadOnly))
        GTEST_SKIP() << "pgfplots' manual is not installed";
    const QByteArray bytes = manual.readAll();
    std::vector<std::vector<PdfPageCopy>> parts(2);
    std::vector<PdfPartPage> order;
    std::vector<PdfPageCopy> copied;
    for (int part = 0; part < 2; ++part) {
        for (int page = 440; page < 480; ++page) {
            order.push_back({part, static_cast<int>(parts[static_cast<size_t>(part)].size())});
            parts[static_cast<size_t>(part)].push_back({part, page});
            copied.push_back({part, page});
        }
    }
    const Written ours = writeParts({bytes, bytes}, parts, order, QStringLiteral("ours.pdf"));
    EXPECT_TRUE(ours.stored);
    EXPECT_EQ(TestTools::tool("qpdf", {"--check", ours.path}).exitCode, 0);
    QStringList written = formOf(ours.path), expected = formOf(writeCopy({bytes, bytes}, copied, QStringLiteral("copy.pdf")));
    EXPECT_GT(expected.size(), 400);
    written.sort();
    expected.sort();
    EXPECT_EQ(written, expected);
}

// Forms only a copy handles as before stay with the copy: the plan for two of them says so, one
// is not written as stored, and the pages are still written, with their fields.
TEST_F(PdfStoredFormsTest, SignaturesAndSharedKidsStayWithTheCopy)
{
    for (const FieldTree shape : {FieldTree::signature, FieldTree::sharedKid}) {
        SCOPED_TRACE(static_cast<int>(shape));
        const QByteArray form = FormFixtures::fieldTreeFormPdf(shape);
        const std::vector<PdfPageCopy> pages{{0, 0}, {0, 1}, {0, 2}};
        const auto twice = open({form, form});
        EXPECT_EQ(planPdfPageCopyForms(pointers(twice), {pages, {{1, 0}, {1, 1}, {1, 2}}}), nullptr);
        const auto documents = open({form});
        const QString out = folder.filePath("copied.pdf");
        EXPECT_FALSE(writePdfPageCopiesAsStored(pointers(documents), pages, out));
        writePdfPageCopies(pointers(documents), pages, out);
        EXPECT_EQ(TestTools::tool("qpdf", {"--check", out}).exitCode, 0);
        EXPECT_EQ(formOf(out), formOf(writeCopy({form}, pages, QStringLiteral("copy.pdf"))));
    }
}

} // namespace
