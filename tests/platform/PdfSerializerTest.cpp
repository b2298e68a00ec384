/*
 * Builds small PDFs in memory with QPDF, writes them with the serializer and checks what comes
 * out. One builder supplies every test's input, so the values and array positions it sets are the
 * ones the read-back expectations name. The output is judged twice, by the qpdf and pdfinfo tools
 * and by loading it into a second QPDF, then compared between the file and in-memory routes, and
 * last a destination that cannot be written must throw.
 */
#include "CanvasScene.h"

#include "platform/pdf/PdfDocument.h"
#include "platform/pdf/detail/PdfSerializer.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

namespace {

using Handle = QPDFObjectHandle;

// Takes the length from the buffer, so zero bytes inside the data do not end the string early.
std::string bytesOf(const std::shared_ptr<Buffer>& buffer)
{
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

// A document from QPDF::emptyPDF() holding what our outputs hold and the awkward cases: a name
// that needs escaping, a binary string, null entries and references, a stream that must stay as it
// is stored, one to be compressed here, parameters without a filter, an /Info dictionary, and
// more pages than fit one object stream.
void build(QPDF& pdf, int pageCount)
{
    pdf.emptyPDF();
    Handle pages = pdf.getRoot().getKey("/Pages");
    Handle shared = pdf.newStream("0 0 m 10 10 l S\n");
    Handle kept = pdf.newStream(std::string("raw \x01\x02 bytes"));
    kept.setFilterOnWrite(false);
    Handle params = pdf.newStream("BT ET\n");
    // A predictor with no filter has no effect here, but left beside a newly added /FlateDecode it
    // would make readers undo PNG rows that were never written.
    params.getDict().replaceKey("/DecodeParms", Handle::newDictionary({{"/Predictor", Handle::newInteger(12)}}));
    // An indirect object that is itself null: referenced from an array it must still hold its
    // position, unlike a null dictionary entry, which may vanish.
    Handle missing = pdf.makeIndirectObject(Handle::newNull());
    std::vector<Handle> kids;
    for (int i = 0; i < pageCount; ++i) {
        Handle page = pdf.makeIndirectObject(Handle::newDictionary({
            {"/Type", Handle::newName("/Page")},
            {"/Parent", pages},
            {"/MediaBox", Handle::newArray(std::vector<Handle>{Handle::newInteger(0), Handle::newInteger(0),
                                                                Handle::newReal("595.276"), Handle::newInteger(842)})},
            {"/Contents", shared},
            {"/Gone", Handle::newNull()},
        }));
        kids.push_back(page);
    }
    // Needs pageCount of at least 1, as front() of an empty vector is undefined. The handle refers
    // to the same object as the one in kids, so the entry added below shows up in the page tree.
    Handle first = kids.front();
    first.replaceKey("/Odd", Handle::newDictionary({
                                 {"/A B#C", Handle::newName("/x y(z)")},
                                 {"/Text", Handle::newString(std::string("bin\0\xff\n(", 8))},
                                 {"/Refs", Handle::newArray(std::vector<Handle>{missing, kept, params, Handle::newBool(true)})},
                                 {"/Empty", Handle::newArray(std::vector<Handle>{})},
                             }));
    // The page tree is filled by hand, so /Kids, /Count and each page's /Parent have to agree.
    pages.replaceKey("/Kids", Handle::newArray(kids));
    pages.replaceKey("/Count", Handle::newInteger(pageCount));
    pdf.getTrailer().replaceKey("/Info", pdf.makeIndirectObject(Handle::newDictionary(
                                             {{"/Producer", Handle::newString("serializer test")}})));
}

TEST(PdfSerializer, WritesAFileTheCheckersAcceptWithEveryValueInPlace)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QPDF pdf;
    build(pdf, 250);
    const QString path = folder.filePath("out.pdf");
    serializePdf(pdf, path);

    const scene::ToolResult check = scene::runTool("qpdf", {"--check", path});
    EXPECT_EQ(check.exitCode, 0) << check.output.toStdString();
    EXPECT_TRUE(check.output.contains("No syntax or stream encoding errors")) << check.output.toStdString();
    const scene::ToolResult info = scene::runTool("pdfinfo", {path});
    EXPECT_TRUE(info.output.contains(QRegularExpression("Pages:\\s+250"))) << info.output.toStdString();
    EXPECT_TRUE(info.output.contains("serializer test")) << info.output.toStdString();

    QPDF back;
    // QPDF reads objects from the file on demand; the folder is declared earlier and so outlives
    // this reader.
    back.processFile(QFile::encodeName(path).constData());
    std::vector<Handle> pages = back.getAllPages();
    ASSERT_EQ(pages.size(), 250u);
    Handle odd = pages.front().getKey("/Odd");
    EXPECT_EQ(odd.getKey("/A B#C").getName(), "/x y(z)");
    EXPECT_EQ(odd.getKey("/Text").getStringValue(), std::string("bin\0\xff\n(", 8));
    EXPECT_EQ(odd.getKey("/Empty").getArrayNItems(), 0);
    EXPECT_FALSE(pages.front().hasKey("/Gone")); // a null entry is no entry
    Handle refs = odd.getKey("/Refs");
    // Four items in the order the builder gave them: the null reference, the kept stream, the
    // stream with parameters, the boolean.
    ASSERT_EQ(refs.getArrayNItems(), 4);
    EXPECT_TRUE(refs.getArrayItem(0).isNull());
    EXPECT_TRUE(refs.getArrayItem(3).isBool());

    // Kept as stored: no filter, the same bytes.
    Handle kept = refs.getArrayItem(1);
    EXPECT_FALSE(kept.getDict().hasKey("/Filter"));
    // The raw data is what the file stores, with no filter undone; getStreamData further down
    // decodes first.
    EXPECT_EQ(bytesOf(kept.getRawStreamData()), std::string("raw \x01\x02 bytes"));
    // Compressed here; parameters meant for no filter are not left to the new one.
    Handle params = refs.getArrayItem(2);
    EXPECT_TRUE(params.getDict().getKey("/Filter").isNameAndEquals("/FlateDecode"));
    EXPECT_FALSE(params.getDict().hasKey("/DecodeParms"));
    EXPECT_EQ(bytesOf(params.getStreamData()), "BT ET\n");

    // Every page names the one shared content stream, and the box keeps its real number.
    EXPECT_EQ(pages.front().getKey("/Contents").getObjGen(), pages.back().getKey("/Contents").getObjGen());
    EXPECT_EQ(bytesOf(pages.back().getKey("/Contents").getStreamData()), "0 0 m 10 10 l S\n");
    // getRealValue returns the number's text, so this catches rounding or reformatting too.
    EXPECT_EQ(pages.back().getKey("/MediaBox").getArrayItem(2).getRealValue(), "595.276");
}

TEST(PdfSerializer, TheSameObjectsGiveTheSameBytesInFilesAndInMemory)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Two documents built alike, not one written twice: a time stamp or random identifier in the
    // output would make the bytes differ.
    QPDF a, b;
    build(a, 3);
    build(b, 3);
    const QString path = folder.filePath("a.pdf");
    serializePdf(a, path);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    EXPECT_EQ(written, serializePdfToBytes(b));
    EXPECT_TRUE(written.startsWith("%PDF-1.7\n"));
    EXPECT_TRUE(written.endsWith("%%EOF\n"));
}

TEST(PdfSerializer, AnUnwritableDestinationIsAPdfError)
{
    QPDF pdf;
    build(pdf, 1);
    EXPECT_THROW(serializePdf(pdf, QStringLiteral("/nonexistent-folder/out.pdf")), PdfError);
}

} // namespace
