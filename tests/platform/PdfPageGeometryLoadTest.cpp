#include "support/PdfFixtures.h"

#include "platform/pdf/PdfDocument.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// A long document whose geometry varies: the root gives the media box and a rotation to most
// pages, some pages carry their own crop box or rotation, and the last pages hang under a node of
// their own with another media box. `listTwice` lists one page a second time in the root's kids,
// a tree qpdf repairs by copying the page.
QByteArray longDocument(int pages, bool listTwice)
{
    std::vector<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R >>", {}, "<< /Type /Pages /Parent 2 0 R "
                                                                           "/MediaBox [0 0 300 500] /Kids [] /Count 0 >>"};
    QByteArray rootKids;
    QByteArray nodeKids;
    int nodeCount = 0;
    for (int i = 0; i < pages; ++i) {
        const int number = int(objects.size()) + 1;
        const bool underNode = i >= pages - 50;
        QByteArray page = "<< /Type /Page /Parent " + QByteArray(underNode ? "3" : "2") + " 0 R";
        if (i % 7 == 0)
            page += " /CropBox [10 20 " + QByteArray::number(100 + i % 50) + " 400]";
        if (i % 11 == 0)
            page += " /Rotate 270";
        objects.push_back(page + " >>");
        (underNode ? nodeKids : rootKids) += QByteArray::number(number) + " 0 R ";
        nodeCount += underNode;
    }
    if (listTwice)
        rootKids += "5 0 R ";
    objects[2] = "<< /Type /Pages /Parent 2 0 R /MediaBox [0 0 300 500] /Kids [" + nodeKids + "] /Count " +
                 QByteArray::number(nodeCount) + " >>";
    objects[1] = "<< /Type /Pages /MediaBox [0 0 612 792] /Rotate 90 /Kids [" + rootKids + "3 0 R] /Count " +
                 QByteArray::number(pages + (listTwice ? 1 : 0)) + " >>";
    return PdfFixtures::pdfFromObjects(objects);
}

// Reading every page's geometry at once gives what qpdf's own walk and page-by-page reading give,
// for a plain tree read side by side and for a tree qpdf repairs.
TEST(PdfPageGeometryLoad, GivesQpdfsCountAndEveryPagesGeometry)
{
    for (const bool listTwice : {false, true}) {
        const QByteArray bytes = longDocument(3000, listTwice);
        const auto loaded = PdfDocument::openBytes(bytes);
        loaded->loadPageGeometry();
        const auto plain = PdfDocument::openBytes(bytes);
        ASSERT_EQ(loaded->pageCount(), plain->pageCount()) << listTwice;
        EXPECT_EQ(plain->pageCount(), listTwice ? 3001 : 3000);
        for (int i = 0; i < plain->pageCount(); ++i) {
            const PageGeometry a = loaded->pageGeometry(i);
            const PageGeometry b = plain->pageGeometry(i);
            ASSERT_EQ(a.mediaBox, b.mediaBox) << i;
            ASSERT_EQ(a.cropBox, b.cropBox) << i;
            ASSERT_EQ(a.rotation, b.rotation) << i;
        }
        EXPECT_EQ(plain->pageGeometry(0).rotation, 270);
        EXPECT_EQ(plain->pageGeometry(1).rotation, 90);
        EXPECT_EQ(plain->pageGeometry(2999).mediaBox, QRectF(0, 0, 300, 500));
        // Pages are still there for everything else.
        EXPECT_TRUE(loaded->uriLinks(2999).empty());
        EXPECT_TRUE(loaded->hasPages());
    }
    EXPECT_FALSE(PdfDocument::openBytes(PdfFixtures::minimalPdf({}))->hasPages());
}

} // namespace
