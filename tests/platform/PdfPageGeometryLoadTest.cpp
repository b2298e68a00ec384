#include "support/PdfFixtures.h"

#include "platform/pdf/PdfDocument.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// How the long document below departs from a plain tree.
struct Variant {
    const char* name;
    bool listTwice = false;   // one page listed a second time in the root's kids: qpdf copies it
    bool wrongParent = false; // one page of the root names the other node as /Parent
    bool oddKeys = false;     // null, non-rectangle and odd-angle values that stop or pass inheritance
    bool walked = true;       // read by the side-by-side walk, not by qpdf's
};

// A long document whose geometry varies: the root gives the media box and a rotation to most
// pages, some pages carry their own crop box or rotation, and the last pages hang under a node of
// their own with another media box.
QByteArray longDocument(int pages, const Variant& variant)
{
    std::vector<QByteArray> objects{"<< /Type /Catalog /Pages 2 0 R >>", {}, {}};
    QByteArray rootKids;
    QByteArray nodeKids;
    int nodeCount = 0;
    for (int i = 0; i < pages; ++i) {
        const int number = int(objects.size()) + 1;
        const bool underNode = i >= pages - 50;
        const bool namesOtherNode = variant.wrongParent && i == 2000;
        QByteArray page = "<< /Type /Page /Parent " + QByteArray(underNode || namesOtherNode ? "3" : "2") + " 0 R";
        if (i % 7 == 0)
            page += " /CropBox [10 20 " + QByteArray::number(100 + i % 50) + " 400]";
        if (i % 11 == 0)
            page += " /Rotate 270";
        if (variant.oddKeys && i % 13 == 1)
            page += " /MediaBox null /Rotate null"; // null counts as absent: both inherited
        if (variant.oddKeys && underNode && i % 2 == 0 && i % 7 != 0)
            page += " /CropBox /None"; // present: the node's crop box is not inherited
        objects.push_back(page + " >>");
        (underNode ? nodeKids : rootKids) += QByteArray::number(number) + " 0 R ";
        nodeCount += underNode;
    }
    if (variant.listTwice)
        rootKids += "5 0 R ";
    objects[2] = "<< /Type /Pages /Parent 2 0 R /MediaBox [0 0 300 500] " +
                 QByteArray(variant.oddKeys ? "/CropBox [5 5 200 300] /Rotate 45 " : "") + "/Kids [" + nodeKids +
                 "] /Count " + QByteArray::number(nodeCount) + " >>";
    objects[1] = "<< /Type /Pages /MediaBox [0 0 612 792] /Rotate 90 /Kids [" + rootKids + "3 0 R] /Count " +
                 QByteArray::number(pages + (variant.listTwice ? 1 : 0)) + " >>";
    return PdfFixtures::pdfFromObjects(objects);
}

// Reading every page's geometry at once gives what qpdf's own walk and page-by-page reading give,
// for plain trees read side by side and for trees qpdf repairs or reads up a /Parent chain that
// differs from the walk's way down.
TEST(PdfPageGeometryLoad, GivesQpdfsCountAndEveryPagesGeometry)
{
    const Variant variants[] = {
        {.name = "plain"},
        {.name = "odd keys", .oddKeys = true},
        {.name = "listed twice", .listTwice = true, .walked = false},
        {.name = "wrong parent", .wrongParent = true, .walked = false},
    };
    for (const Variant& variant : variants) {
        SCOPED_TRACE(variant.name);
        // Enough pages for two walkers.
        const int pages = 3200;
        const QByteArray bytes = longDocument(pages, variant);
        const auto loaded = PdfDocument::openBytes(bytes);
        loaded->loadPageGeometry(true);
        EXPECT_EQ(loaded->geometryWalked(), variant.walked);
        const auto plain = PdfDocument::openBytes(bytes);
        ASSERT_EQ(loaded->pageCount(), plain->pageCount());
        EXPECT_EQ(loaded->pageObjects(), plain->pageObjects()); // what bookmarks are mapped through
        EXPECT_EQ(plain->pageCount(), variant.listTwice ? pages + 1 : pages);
        for (int i = 0; i < plain->pageCount(); ++i) {
            const PageGeometry a = loaded->pageGeometry(i);
            const PageGeometry b = plain->pageGeometry(i);
            ASSERT_EQ(a.mediaBox, b.mediaBox) << i;
            ASSERT_EQ(a.cropBox, b.cropBox) << i;
            ASSERT_EQ(a.rotation, b.rotation) << i;
        }
        EXPECT_EQ(plain->pageGeometry(0).rotation, 270);
        EXPECT_EQ(plain->pageGeometry(1).rotation, 90);
        EXPECT_EQ(plain->pageGeometry(pages - 1).mediaBox, QRectF(0, 0, 300, 500));
        if (variant.oddKeys) {
            EXPECT_EQ(plain->pageGeometry(14).mediaBox, QRectF(0, 0, 612, 792));
            EXPECT_EQ(plain->pageGeometry(14).rotation, 90);
            EXPECT_EQ(plain->pageGeometry(pages - 2).cropBox, QRectF(0, 0, 300, 500)); // own non-rectangle
            EXPECT_EQ(plain->pageGeometry(pages - 3).cropBox, QRectF(5, 5, 195, 295)); // the node's
            EXPECT_EQ(plain->pageGeometry(pages - 3).rotation, 0);                    // 45 is no quarter turn
        }
        // Pages are still there for everything else, and poppler reads the file.
        EXPECT_TRUE(loaded->uriLinks(pages - 1).empty());
        EXPECT_TRUE(loaded->hasPages());
        EXPECT_NO_THROW(loaded->prepareRendering());
        EXPECT_FALSE(loaded->renderRegion(0, QTransform::fromScale(0.1, 0.1), QRect(0, 0, 20, 20), {}).isNull());
    }
    EXPECT_FALSE(PdfDocument::openBytes(PdfFixtures::minimalPdf({}))->hasPages());
}

} // namespace
