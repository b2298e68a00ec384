/*
 * Checks URI links in both directions: reading them out of hand-written PDF bytes through
 * PdfDocument, and writing them through PdfWriter. The reading test builds a one-page file from
 * raw annotation dictionaries and compares the addresses, URLs and rectangles that come back. The
 * writing test needs a page open for each accepted link, then saves the file, inspects its objects
 * through qpdf's JSON, and finally reopens the first page's link with PdfDocument, so an
 * independent tool and the project's own reader both have to agree on the result.
 */
#include "platform/pdf/PdfDocument.h"
#include "platform/pdf/PdfWriter.h"

#include "support/PdfFixtures.h"
#include "support/ProtectedPdfFixtures.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// One 612 × 792 page whose /Annots are objects 4 onwards.
QByteArray pageWithAnnotations(const std::vector<QByteArray>& annotations)
{
    QByteArray refs;
    // Three fixed objects come first, so annotation i becomes object i + 4: two annotations give
    // "4 0 R 5 0 R ". Adding another fixed object below means changing this offset too.
    for (size_t i = 0; i < annotations.size(); ++i)
        refs += QByteArray::number(qulonglong(i + 4)) + " 0 R ";
    std::vector<QByteArray> objects{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [" + refs + "] >>",
    };
    // The order has to match the references built above, since an object's number follows from its
    // place in this list.
    objects.insert(objects.end(), annotations.begin(), annotations.end());
    return PdfFixtures::pdfFromObjects(objects);
}

// Of the sixteen annotations eight are expected back, in /Annots order. An entry drops out when it
// has another kind of action, no /URI, no /Rect, a UTF-16 address, or a script or file address
// that is refused. Malformed but readable addresses stay.
TEST(PdfLinksTest, ReadsUriActionsOfEveryAnnotationKindAndNothingElse)
{
    // In the file:docs/%2E%2E/../x.pdf case, the escapes decode to "..", giving docs/../../x.pdf,
    // which climbs out of the folder. Without decoding it would seem to end at docs/x.pdf.
    const auto document = PdfDocument::openBytes(pageWithAnnotations({
        "<< /Type /Annot /Subtype /Link /Rect [700 760 550 700] /A << /S /URI /URI (https://example.com/a) >> >>",
        "<< /Type /Annot /Subtype /Widget /Rect [10 10 20 20] /A << /S /URI /URI (mailto:x@example.com) >> >>",
        "<< /Type /Annot /Subtype /Link /Rect [0 0 5 5] /A << /S /GoTo /D [3 0 R /Fit] >> >>",
        "<< /Type /Annot /Subtype /Link /Rect [0 0 5 5] /Dest [3 0 R /Fit] >>",
        "<< /Type /Annot /Subtype /Link /Rect [0 0 5 5] /A << /S /URI >> >>",
        // UTF-16 with its byte order mark: not a URI encoding.
        "<< /Type /Annot /Subtype /Link /Rect [0 0 5 5] /A << /S /URI /URI <FEFF0068007400740070003A002F002F0061> >> >>",
        "<< /Type /Annot /Subtype /Link /A << /S /URI /URI (https://no-rect.example) >> >>",
        // UTF-8 and Latin-1 bytes.
        "<< /Type /Annot /Subtype /Link /Rect [1 2 3 4] /A << /S /URI /URI <68747470733A2F2F6578616D706C652E636F6D2FE4B8AD> >> >>",
        "<< /Type /Annot /Subtype /Link /Rect [1 2 3 4] /A << /S /URI /URI <68747470733A2F2F6578616D706C652E636F6D2FE9> >> >>",
        // As TeX tools write them: a NUL at the end, blanks, a mail text, a rectangle without height.
        "<< /Type /Annot /Subtype /Link /Rect [1 2 3 4] /A << /S /URI /URI <68747470733A2F2F782E6F72672F00> >> >>",
        "<< /Type /Annot /Subtype /Link /Rect [1 2 3 4] /A << /S /URI /URI (http://exa mple.com) >> >>",
        "<< /Type /Annot /Subtype /Link /Rect [10 50 90 50] /A << /S /URI /URI (mailto:name at host) >> >>",
        // Addresses that would run something, and one that stays beside the document.
        "<< /Type /Annot /Subtype /Link /Rect [1 2 3 4] /A << /S /URI /URI ( JavaScript:alert(1)) >> >>",
        "<< /Type /Annot /Subtype /Link /Rect [1 2 3 4] /A << /S /URI /URI (file:///etc/passwd) >> >>",
        "<< /Type /Annot /Subtype /Link /Rect [1 2 3 4] /A << /S /URI /URI (file:docs/%2E%2E/../x.pdf) >> >>",
        "<< /Type /Annot /Subtype /Link /Rect [1 2 3 4] /A << /S /URI /URI (file:docs/x.pdf) >> >>",
    }));
    const std::vector<PdfDocument::UriLink> links = document->uriLinks(0);
    std::vector<QByteArray> addresses;
    for (const PdfDocument::UriLink& link : links)
        addresses.push_back(link.address);
    // Addresses are compared as raw bytes: the UTF-8 and Latin-1 bytes and the blanks come back
    // unchanged, and only the trailing NUL is gone.
    EXPECT_EQ(addresses, (std::vector<QByteArray>{"https://example.com/a", "mailto:x@example.com",
                                                  "https://example.com/\xE4\xB8\xAD", "https://example.com/\xE9",
                                                  "https://x.org/", "http://exa mple.com", "mailto:name at host",
                                                  "file:docs/x.pdf"}));
    // Stops the test here on a wrong count, because the checks below index into the vector.
    ASSERT_EQ(links.size(), 8u);
    EXPECT_EQ(links[0].url, QUrl(QStringLiteral("https://example.com/a")));
    // The corners (700, 760) and (550, 700) are given in reverse, so the origin is the smaller of
    // each pair and the size is 150 by 60. The right edge at 700 lies beyond the 612-wide page and
    // stays there.
    EXPECT_EQ(links[0].rect, QRectF(550, 700, 150, 60)) << "corners normalised, not clipped";
    EXPECT_EQ(links[2].url.path(), QStringLiteral("/中"));
    // A lone E9 byte is not valid UTF-8, so the expected é comes from reading it as Latin-1, while
    // E4 B8 AD above is read as UTF-8.
    EXPECT_EQ(links[3].url.path(), QStringLiteral("/é"));
    EXPECT_EQ(links[6].rect, QRectF(10, 50, 80, 0)) << "kept without height";
    // Page indexes start at 0, so 1 is already past the end of this one-page file.
    EXPECT_THROW(document->uriLinks(1), PdfError);
}

TEST(PdfLinksTest, WritesBorderlessUriLinksOnTheOpenPage)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("links.pdf"));
    PdfWriter writer;
    // No page has been begun yet, so there is nothing to attach the link to.
    EXPECT_THROW(writer.addLink(QRectF(0, 0, 1, 1), QUrl(QStringLiteral("https://a.example"))), PdfError);
    writer.beginPage(QSizeF(300, 300));
    writer.addLink(QRectF(10, 20, 30, 40), QUrl(QStringLiteral("https://example.com/路径?q=(1)")));
    // The three rejected calls must leave nothing behind: the count of one annotation on this page
    // is checked further down.
    EXPECT_THROW(writer.addLink(QRectF(10, 20, qInf(), 40), QUrl(QStringLiteral("https://a.example"))), PdfError);
    EXPECT_THROW(writer.addLink(QRectF(10, 20, 5, 5), QByteArray()), PdfError);
    EXPECT_THROW(writer.addLink(QRectF(10, 20, 5, 5), QUrl()), PdfError);
    writer.endPage();
    writer.beginPage(QSizeF(300, 300));
    // A zero width is accepted, unlike an infinite one, and the byte overload takes an address
    // that is not a well-formed URL.
    writer.addLink(QRectF(10, 20, 0, 40), QByteArray("mailto:name at host"));
    writer.endPage();
    writer.write(path);

    // Starts as a failure value, so the assertion below cannot pass unless the tool's exit code
    // was really stored.
    int exitCode = -1;
    const QByteArray json = ProtectedPdfFixtures::runTool(
        QStringLiteral("qpdf"), {QStringLiteral("--json"), QStringLiteral("--json-key=pages"),
                                 QStringLiteral("--json-key=qpdf"), path},
        &exitCode);
    ASSERT_EQ(exitCode, 0) << json.toStdString();
    const QJsonObject root = QJsonDocument::fromJson(json).object();
    const QJsonArray pages = root.value(QStringLiteral("pages")).toArray();
    // Element 0 of qpdf's array holds header data; element 1 is the map of objects.
    const QJsonObject objects = root.value(QStringLiteral("qpdf")).toArray().at(1).toObject();
    // Follows a reference such as "5 0 R" to the "value" under the key "obj:5 0 R". An unknown
    // reference yields an empty object, so it shows up as a failed comparison.
    auto object = [&](const QJsonValue& ref) {
        return objects.value(QStringLiteral("obj:") + ref.toString()).toObject().value(QStringLiteral("value")).toObject();
    };
    ASSERT_EQ(pages.size(), 2);
    // The second page's link as its address was given, without width.
    const QJsonArray second =
        object(pages.at(1).toObject().value(QStringLiteral("object"))).value(QStringLiteral("/Annots")).toArray();
    ASSERT_EQ(second.size(), 1);
    // /Rect holds two corners rather than a size: x runs from 10 to 10 + 0 and y from 20 to 20 +
    // 40.
    EXPECT_EQ(object(second.at(0)).value(QStringLiteral("/Rect")).toArray(), (QJsonArray{10, 20, 10, 60}));
    // The "u:" prefix is how qpdf's JSON marks a text string; it is not part of the stored
    // address.
    EXPECT_EQ(object(second.at(0)).value(QStringLiteral("/A")).toObject().value(QStringLiteral("/URI")).toString(),
              QStringLiteral("u:mailto:name at host"));
    const QJsonArray annotations =
        object(pages.at(0).toObject().value(QStringLiteral("object"))).value(QStringLiteral("/Annots")).toArray();
    ASSERT_EQ(annotations.size(), 1);
    const QJsonObject annotation = object(annotations.at(0));
    EXPECT_EQ(annotation.value(QStringLiteral("/Subtype")).toString(), QStringLiteral("/Link"));
    EXPECT_EQ(annotation.value(QStringLiteral("/Border")).toArray(), (QJsonArray{0, 0, 0}));
    EXPECT_EQ(annotation.value(QStringLiteral("/Rect")).toArray(), (QJsonArray{10, 20, 40, 60}));
    const QJsonObject action = annotation.value(QStringLiteral("/A")).toObject();
    // The non-ASCII path is expected as percent-encoded UTF-8, three bytes per character, while
    // the parentheses, which delimit strings in PDF syntax, must survive unchanged.
    EXPECT_EQ(action.value(QStringLiteral("/S")).toString(), QStringLiteral("/URI"));
    EXPECT_EQ(action.value(QStringLiteral("/URI")).toString(),
              QStringLiteral("u:https://example.com/%E8%B7%AF%E5%BE%84?q=(1)"));

    // Our reader gives the same address back.
    const auto reread = PdfDocument::openFile(path);
    ASSERT_EQ(reread->uriLinks(0).size(), 1u);
    EXPECT_EQ(reread->uriLinks(0)[0].url, QUrl(QStringLiteral("https://example.com/路径?q=(1)")));
}

} // namespace
