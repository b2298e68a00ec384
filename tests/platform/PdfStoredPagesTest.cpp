#include "platform/pdf/PdfDocument.h"
#include "platform/pdf/PdfPageCopies.h"
#include "platform/pdf/detail/PdfStoredObjects.h"

#include "support/PdfFixtures.h"
#include "support/TestFiles.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <malloc.h>

#include <gtest/gtest.h>

#include <deque>
#include <iostream>
#include <map>
#include <optional>
#include <string>

namespace {

// Every page of `path` written as stored, its objects read as the file stores them or, where the
// document is told its parse changed, through qpdf's parse: the output's bytes and how much the
// heap grew while the parse was alive. Nothing when its pages are not written as stored.
struct Written {
    QByteArray bytes;
    double grownMb = 0;
    bool readAsStored = false;
};

std::optional<Written> writeEveryPage(const QString& path, bool throughQpdf, const QString& out)
{
    auto document = PdfDocument::openFile(path);
    std::vector<PdfPageCopy> pages;
    for (int i = 0; i < document->pageCount(); ++i)
        pages.push_back({0, i});
    if (throughQpdf)
        document->markObjectsChanged();
    Written written;
    written.readAsStored = document->storedObjects() != nullptr;
    const size_t before = mallinfo2().uordblks;
    if (pages.empty() || !writePdfPageCopiesAsStored({document.get()}, pages, out))
        return std::nullopt;
    written.grownMb = (double(mallinfo2().uordblks) - double(before)) / (1 << 20);
    QFile file(out);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    written.bytes = file.readAll();
    return written;
}

// The objects of PDF `file` that its trailer reaches, as qpdf reads them, each numbered in the
// order a walk from the trailer meets it: the same text for two files with the same objects,
// however each numbers and spells them (key order, white space, null entries, string escapes);
// "read with warnings" for a file qpdf reads only by mending it.
// Stream data is compared as written, by its hash.
std::string objectsAsRead(const QByteArray& file)
{
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processMemoryFile("written", file.constData(), static_cast<size_t>(file.size()));
    std::map<QPDFObjGen, int> numbers;
    std::deque<QPDFObjectHandle> queue;
    std::string out;
    // `top`: the object itself, not a reference to it.
    const auto write = [&](const auto& self, QPDFObjectHandle value, std::string& text, bool top = false) -> void {
        if (value.isIndirect() && !value.isNull() && !top) {
            auto [found, added] = numbers.try_emplace(value.getObjGen(), static_cast<int>(numbers.size()));
            if (added)
                queue.push_back(value);
            text += "@" + std::to_string(found->second);
        } else if (value.isArray()) {
            text += "[";
            for (QPDFObjectHandle& item : value.getArrayAsVector()) {
                self(self, item, text);
                text += " ";
            }
            text += "]";
        } else if (value.isDictionary()) {
            text += "<<";
            for (const std::string& key : value.getKeys()) {
                QPDFObjectHandle item = value.getKey(key);
                if (item.isNull() || (key == "/Length" && value.isStream()))
                    continue;
                text += QPDFObjectHandle::newName(key).unparse() + " ";
                self(self, item, text);
                text += " ";
            }
            text += ">>";
        } else {
            text += value.isNull() ? "null" : value.unparse();
        }
    };
    std::string trailer;
    write(write, pdf.getTrailer().getKey("/Root"), trailer);
    write(write, pdf.getTrailer().getKey("/Info"), trailer);
    while (!queue.empty()) {
        QPDFObjectHandle object = queue.front();
        queue.pop_front();
        out += std::to_string(numbers[object.getObjGen()]) + ": ";
        if (object.isStream()) {
            write(write, object.getDict(), out, true);
            const std::shared_ptr<Buffer> data = object.getRawStreamData();
            out += " stream " + QCryptographicHash::hash(QByteArrayView(data->getBuffer(), static_cast<qsizetype>(data->getSize())),
                                                         QCryptographicHash::Md5).toHex().toStdString();
        } else {
            write(write, object, out, true);
        }
        out += "\n";
    }
    // What qpdf had to mend to read it is no copy of the same objects.
    return pdf.anyWarnings() ? "read with warnings" : out;
}

// Both readings of one file, compared: an empty text when they wrote the same objects or failed alike.
std::string compareReadings(const QString& path, const QString& folder, bool& readAsStored)
{
    std::optional<Written> stored, qpdf;
    std::string storedError, qpdfError;
    try {
        stored = writeEveryPage(path, false, folder + "/stored.pdf");
    } catch (const std::exception& e) {
        storedError = e.what();
    }
    try {
        qpdf = writeEveryPage(path, true, folder + "/qpdf.pdf");
    } catch (const std::exception& e) {
        qpdfError = e.what();
    }
    readAsStored = stored && stored->readAsStored;
    if (storedError != qpdfError)
        return "failed differently: \"" + storedError + "\" against \"" + qpdfError + "\"";
    if (stored.has_value() != qpdf.has_value())
        return "written by one reading only";
    if (stored && objectsAsRead(stored->bytes) != objectsAsRead(qpdf->bytes))
        return "different objects";
    return {};
}

} // namespace

// Pages written as stored are the same objects whichever way their objects are read: as the file
// stores them (copied as their text, or parsed one at a time) or through qpdf's parse, on every
// file of the corpus.
TEST(PdfStoredPages, ReadingObjectsAsStoredWritesWhatQpdfsParseWrites)
{
    std::optional<TestFiles::Corpus> corpus;
    TestFiles::walkCorpus(corpus);
    if (!corpus)
        return;
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    int asStored = 0, otherwise = 0;
    for (const QString& name : corpus->files) {
        bool stored = false;
        EXPECT_EQ(compareReadings(corpus->folder + "/" + name, folder.path(), stored), "") << name.toStdString();
        ++(stored ? asStored : otherwise);
    }
    std::cout << "read as stored: " << asStored << " files, through qpdf: " << otherwise << std::endl;
    // A reader that gave up everywhere would agree trivially.
    EXPECT_GT(asStored, otherwise);
}

// On long real documents (TeX-made manuals keep nearly every object in object streams) reading
// as stored writes the same objects while the parse keeps a fraction of what qpdf's reading keeps:
// writing the 2 415-page manual grows the heap by about 200 MB through qpdf, 23 MB read as stored.
TEST(PdfStoredPages, LongManualsReadAsStoredWriteTheSameObjectsWithAFractionOfTheMemory)
{
    const QDir docs(QStringLiteral("/work/realdocs"));
    const QStringList names = docs.entryList({QStringLiteral("*.pdf")}, QDir::Files, QDir::Name);
    if (names.isEmpty())
        GTEST_SKIP() << "no real documents on this machine";
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (const QString& name : names) {
        const std::optional<Written> stored = writeEveryPage(docs.filePath(name), false, folder.filePath("stored.pdf"));
        const std::optional<Written> qpdf = writeEveryPage(docs.filePath(name), true, folder.filePath("qpdf.pdf"));
        ASSERT_TRUE(stored && qpdf) << name.toStdString();
        EXPECT_TRUE(stored->readAsStored) << name.toStdString();
        EXPECT_TRUE(objectsAsRead(stored->bytes) == objectsAsRead(qpdf->bytes)) << name.toStdString();
        std::cout << name.toStdString() << ": heap grew " << stored->grownMb << " MB read as stored, " << qpdf->grownMb
                  << " MB through qpdf" << std::endl;
        // A file without object streams (valgrind's manual, made by FOP) costs the same either way.
        if (qpdf->grownMb > 20)
            EXPECT_LT(stored->grownMb, 0.35 * qpdf->grownMb) << name.toStdString();
        else
            EXPECT_LT(stored->grownMb, qpdf->grownMb + 1) << name.toStdString();
    }
}

// Page content streams of each kind the stored writer meets, written as stored: the same objects
// as through qpdf's parse, read back without a warning and drawing the same. Data with no filter
// is compressed and loses parameters that would be misread with the filter; filtered data is
// copied byte for byte; what qpdf reads otherwise than a plain reading (a wrong length, a lone
// CR after "stream", an indirect filter) is written as qpdf reads it.
TEST(PdfStoredPages, StreamsOfEachKindAreWrittenAsQpdfReadsThem)
{
    const QByteArray content = "0 0 1 rg 10 10 50 30 re f";
    const QByteArray deflated = qCompress(content).mid(4); // without Qt's size prefix: a zlib stream
    const QByteArray size = QByteArray::number(content.size());
    struct Case {
        const char* what;
        QByteArray stream;
        QByteArray extra; // object 6
    };
    const Case cases[] = {
        {"no filter", "<< /Length " + size + " >>\nstream\n" + content + "\nendstream"},
        {"no filter, parameters", "<< /Length " + size + " /DecodeParms << /Columns 4 >> >>\nstream\n" + content + "\nendstream"},
        {"filter and parameters",
         "<< /Length " + QByteArray::number(deflated.size()) + " /Filter /FlateDecode /DecodeParms << /Predictor 1 >> >>\nstream\n"
             + deflated + "\nendstream"},
        {"indirect length", "<< /Length 6 0 R >>\nstream\r\n" + content + "\r\nendstream", size},
        {"wrong length", "<< /Length 20 >>\nstream\n" + content + "\nendstream"},
        {"CR alone after stream", "<< /Length " + size + " >>\nstream\r" + content + "\nendstream"},
        {"indirect filter",
         "<< /Length " + QByteArray::number(deflated.size()) + " /Filter 6 0 R >>\nstream\n" + deflated + "\nendstream",
         "/FlateDecode"},
    };
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (const Case& c : cases) {
        std::vector<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R >>", c.stream,
                                        "<< /Producer (fixture) >>"};
        if (!c.extra.isEmpty())
            objects.push_back(c.extra);
        const QString path = folder.filePath("source.pdf");
        PdfFixtures::writeFile(path, PdfFixtures::pdfFromObjects(objects));
        bool readAsStored = false;
        EXPECT_EQ(compareReadings(path, folder.path(), readAsStored), "") << c.what;
        EXPECT_TRUE(readAsStored) << c.what;

        QFile file(folder.filePath("stored.pdf"));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << c.what;
        const QByteArray written = file.readAll();
        EXPECT_NE(objectsAsRead(written), "read with warnings") << c.what;
        QPDF pdf;
        pdf.processMemoryFile("written", written.constData(), static_cast<size_t>(written.size()));
        QPDFObjectHandle page = pdf.getAllPages().at(0);
        QPDFObjectHandle contents = page.getKey("/Contents");
        ASSERT_TRUE(contents.isStream()) << c.what;
        const std::shared_ptr<Buffer> data = contents.getStreamData(qpdf_dl_generalized);
        // Of a wrong length qpdf's recovery keeps the line end before "endstream".
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(data->getBuffer()), static_cast<qsizetype>(data->getSize())).trimmed(),
                  content)
            << c.what;
        QPDFObjectHandle dictionary = contents.getDict();
        EXPECT_TRUE(dictionary.getKey("/Filter").isNameAndEquals("/FlateDecode")) << c.what;
        if (std::string(c.what).starts_with("no filter"))
            EXPECT_FALSE(dictionary.hasKey("/DecodeParms")) << c.what;
        if (std::string(c.what) == "filter and parameters") {
            const std::shared_ptr<Buffer> raw = contents.getRawStreamData();
            EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(raw->getBuffer()), static_cast<qsizetype>(raw->getSize())), deflated);
            EXPECT_TRUE(dictionary.getKey("/DecodeParms").isDictionary());
        }
    }
}

// Objects of their own are read from the file's bytes, a value of the caller's each time; a long
// one (a flat page tree's node) is qpdf's, parsed once and kept: a split into a thousand outputs
// reads it a thousand times.
TEST(PdfStoredPages, LongObjectsOfTheirOwnAreReadOnceThroughQpdf)
{
    constexpr int kPages = 2000;
    QByteArray kids;
    for (int i = 0; i < kPages; ++i)
        kids += QByteArray::number(3 + i) + " 0 R ";
    std::vector<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R >>",
                                    "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(kPages)
                                        + " /MediaBox [0 0 200 100] >>"};
    for (int i = 0; i < kPages; ++i)
        objects.push_back("<< /Type /Page /Parent 2 0 R /Rotate 90 >>");
    const QByteArray bytes = PdfFixtures::pdfFromObjects(objects);
    QPDF pdf;
    pdf.processMemoryFile("fixture", bytes.constData(), static_cast<size_t>(bytes.size()));
    PdfStoredObjects stored(pdf, std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));

    QPDFObjectHandle page = stored.read(QPDFObjGen(3, 0));
    EXPECT_FALSE(page.isIndirect()) << "a short object is parsed from its text";
    EXPECT_EQ(page.unparse(), pdf.getObjectByObjGen(QPDFObjGen(3, 0)).unparseResolved());
    QPDFObjectHandle node = stored.read(QPDFObjGen(2, 0));
    ASSERT_TRUE(node.isIndirect()) << "a long object is qpdf's";
    EXPECT_EQ(node.getObjGen(), QPDFObjGen(2, 0));
    EXPECT_EQ(node.getKey("/Kids").getArrayNItems(), kPages);
}
