// Slices of scanned pages (one picture over the whole page) as recognition draws them: read from the
// picture's rows directly where the page is only that picture, drawn by poppler otherwise; either
// way what pdftoppm shows.

#include "platform/pdf/PdfDocument.h"
#include "platform/pdf/detail/PdfScanSlice.h"
#include "support/PdfFixtures.h"
#include "support/RenderComparison.h"

#include <QBuffer>
#include <QFile>
#include <QImageWriter>
#include <QProcess>
#include <QTemporaryDir>

#include <qpdf/QPDFObjectHandle.hh>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace {

using PdfFixtures::stream;

constexpr int pictureWidth = 600;
constexpr int pictureHeight = 300; // over a 200 × 100 pt page: 216 dpi

// Dark top-left quarter, stripes on the right half, a grey band along the bottom: turned, shifted,
// inverted or misread rows all show.
QImage pattern(bool colour)
{
    QImage picture(pictureWidth, pictureHeight, QImage::Format_RGB32);
    for (int y = 0; y < pictureHeight; ++y)
        for (int x = 0; x < pictureWidth; ++x) {
            QRgb value = qRgb(255, 255, 255);
            if (x < pictureWidth / 2 && y < pictureHeight / 2)
                value = colour ? qRgb(200, 20, 20) : qRgb(10, 10, 10);
            else if (x >= pictureWidth / 2 && (x / 12) % 2 == 0)
                value = qRgb(30, 30, 30);
            else if (y > pictureHeight - 40)
                value = qRgb(128, 128, 128);
            picture.setPixel(x, y, value);
        }
    return colour ? picture : picture.convertToFormat(QImage::Format_Grayscale8);
}

QByteArray rawSamples(const QImage& picture, bool predictorBytes)
{
    const bool grey = picture.format() == QImage::Format_Grayscale8;
    QByteArray raw;
    for (int y = 0; y < picture.height(); ++y) {
        if (predictorBytes)
            raw.append('\0'); // PNG row filter "None"
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb p = picture.pixel(x, y);
            if (grey) {
                raw.append(char(qGray(p)));
            } else {
                raw.append(char(qRed(p)));
                raw.append(char(qGreen(p)));
                raw.append(char(qBlue(p)));
            }
        }
    }
    return raw;
}

// How one scanned page of the table is written.
struct Scan {
    bool colour = false;
    bool jpeg = false;
    bool predictor = false;     // Flate data with PNG row filters
    bool filterInArray = false; // /Filter [/FlateDecode]
    bool saidToBeRgb = false;   // a grey picture whose dictionary says /DeviceRGB
    QByteArray imageExtra;      // more entries of the picture's dictionary
    QByteArray pageExtra;       // more entries of the page dictionary
    QByteArray content = "q 200 0 0 100 0 0 cm /Im1 Do Q";
    bool annotation = false; // a square annotation with an appearance over the dark quarter
    // Damage: a progressive JPEG, other /Width /Height and /BitsPerComponent entries, the samples
    // changed before compression, the stored data after it, another media box.
    bool progressive = false;
    QByteArray size;
    QByteArray bits = "8";
    std::function<void(QByteArray&)> damageSamples;
    std::function<void(QByteArray&)> damageData;
    QByteArray mediaBox = "[0 0 200 100]";
};

QByteArray scannedPage(const Scan& scan)
{
    const QImage picture = pattern(scan.colour);
    QByteArray data;
    QByteArray filter;
    if (scan.jpeg) {
        QBuffer buffer(&data);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "JPEG");
        writer.setQuality(90);
        writer.setProgressiveScanWrite(scan.progressive);
        writer.write(picture);
        filter = "/Filter /DCTDecode";
    } else {
        QByteArray samples = rawSamples(picture, scan.predictor);
        if (scan.damageSamples)
            scan.damageSamples(samples);
        data = qCompress(samples).mid(4);
        filter = scan.filterInArray ? "/Filter [/FlateDecode]" : "/Filter /FlateDecode";
        if (scan.predictor)
            filter += " /DecodeParms << /Predictor 15 /Columns " + QByteArray::number(pictureWidth) + " /Colors "
                      + QByteArray::number(scan.colour ? 3 : 1) + " >>";
    }
    if (scan.damageData)
        scan.damageData(data);
    std::vector<QByteArray> objects;
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    objects.push_back("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    QByteArray page = "<< /Type /Page /Parent 2 0 R /MediaBox " + scan.mediaBox + " /Resources << /XObject << /Im1 5 0 R >> >> "
                      "/Contents 4 0 R "
                      + scan.pageExtra;
    if (scan.annotation)
        page += " /Annots [6 0 R]";
    objects.push_back(page + " >>");
    objects.push_back(stream("", scan.content));
    const QByteArray size = scan.size.isEmpty() ? "/Width " + QByteArray::number(pictureWidth) + " /Height "
                                                      + QByteArray::number(pictureHeight)
                                                : scan.size;
    QByteArray image = "/Type /XObject /Subtype /Image " + size + " /ColorSpace "
                       + (scan.colour || scan.saidToBeRgb ? "/DeviceRGB" : "/DeviceGray") + " /BitsPerComponent "
                       + scan.bits + " " + filter + " " + scan.imageExtra;
    objects.push_back(stream(image, data));
    objects.push_back("<< /Type /Annot /Subtype /Square /Rect [20 45 60 85] /F 4 /AP << /N 7 0 R >> >>");
    objects.push_back(stream("/Type /XObject /Subtype /Form /BBox [20 45 60 85]", "0 0 1 rg 20 45 40 40 re f"));
    return PdfFixtures::pdfFromObjects(objects);
}

// The slice recognition would draw of the page at 150 dpi: pixels (20, 15) to (200, 125) of the
// visible box.
const QRect slice(20, 15, 180, 110);
constexpr double scale = 150 / 72.0;

QSizeF visibleSize(const QByteArray& pdf) { return PdfDocument::openBytes(pdf)->pageGeometry(0).visibleSize(); }

QImage paintedSlice(const QByteArray& pdf)
{
    PdfDocument::RenderOptions options;
    options.paintSlice = true;
    const double height = visibleSize(pdf).height();
    return PdfDocument::openBytes(pdf)
        ->renderRegion(0, QTransform(scale, 0, 0, -scale, 0, height * scale), slice, options)
        .convertToFormat(QImage::Format_RGB32);
}

// The slice as pdftoppm draws the page's crop box at 150 dpi.
QImage pdftoppmSlice(const QString& pdf, const QString& base)
{
    QProcess process;
    process.start(QStringLiteral("pdftoppm"),
                  {QStringLiteral("-r"), QStringLiteral("150"), QStringLiteral("-cropbox"), QStringLiteral("-x"),
                   QString::number(slice.x()), QStringLiteral("-y"), QString::number(slice.y()), QStringLiteral("-W"),
                   QString::number(slice.width()), QStringLiteral("-H"), QString::number(slice.height()),
                   QStringLiteral("-png"), QStringLiteral("-singlefile"), pdf, base});
    if (!process.waitForFinished(10000) || process.exitCode() != 0)
        return {};
    return QImage(base + QStringLiteral(".png")).convertToFormat(QImage::Format_RGB32);
}

// The largest difference of one channel between two images of one size.
int largestDifference(const QImage& a, const QImage& b)
{
    int largest = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            largest = std::max(
                {largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
        }
    return largest;
}

} // namespace

// Every kind of page gives exactly what poppler's painter draws from the whole picture (the same
// page with one more, harmless operator in its content, which poppler draws), so that recognition
// reads the plain scans as before and the others are still poppler's; and what pdftoppm shows.
TEST(PdfScanSlice, ScannedPagesShowWhatPopplerDraws)
{
    struct Case {
        const char* name;
        Scan scan;
        bool plain; // read from the picture's rows
    };
    const auto with = [](std::function<void(Scan&)> change) {
        Scan scan;
        change(scan);
        return scan;
    };
    const std::vector<Case> cases = {
        {"grey, Flate", {}, true},
        {"grey, JPEG", with([](Scan& s) { s.jpeg = true; }), true},
        {"RGB, Flate", with([](Scan& s) { s.colour = true; }), true},
        {"RGB, JPEG", with([](Scan& s) { s.colour = s.jpeg = true; }), true},
        {"no q and Q, one filter in an array", with([](Scan& s) {
             s.content = "200 0 0 100 0 0 cm /Im1 Do";
             s.filterInArray = true;
         }),
         true},
        {"turned by its rotation", with([](Scan& s) { s.pageExtra = "/Rotate 90"; }), false},
        {"crop box inside the picture", with([](Scan& s) { s.pageExtra = "/CropBox [20 10 180 90]"; }), false},
        {"picture smaller than the page", with([](Scan& s) { s.content = "q 150 0 0 80 10 10 cm /Im1 Do Q"; }), false},
        {"grey JPEG said to be RGB", with([](Scan& s) { s.jpeg = s.saidToBeRgb = true; }), false},
        {"inverted by a decode array", with([](Scan& s) { s.imageExtra = "/Decode [1 0]"; }), false},
        {"PNG predictor", with([](Scan& s) { s.predictor = true; }), false},
        {"drawing over the picture", with([](Scan& s) { s.content += " 0.5 g 20 45 40 40 re f"; }), false},
        {"annotation over the picture", with([](Scan& s) { s.annotation = true; }), false},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray pdf = scannedPage(c.scan);
        const QImage ours = paintedSlice(pdf);
        ASSERT_EQ(ours.size(), slice.size());

        Scan drawn = c.scan;
        drawn.content += " 0 g";
        EXPECT_LE(largestDifference(paintedSlice(scannedPage(drawn)), ours), c.plain && c.scan.jpeg ? 2 : 0);

        const QString path = dir.filePath(QStringLiteral("page.pdf"));
        PdfFixtures::writeFile(path, pdf);
        const QImage shown = pdftoppmSlice(path, dir.filePath(QStringLiteral("slice")));
        ASSERT_EQ(shown.size(), slice.size());
        // Poppler's painter and pdftoppm place the picture's columns a pixel or two apart.
        EXPECT_LT(RenderComparison::differingShare(shown, ours), 0.03);
    }
}

// A header's strip of a 300-dpi scan costs its rows, not the whole picture decoded (35 MB as
// poppler's painter holds it).
TEST(PdfScanSlice, AStripOfALargeScanCostsItsRows)
{
    const int width = 2480;
    const int height = 3508;
    QByteArray raw(width * height, char(255));
    for (int y = 100; y < 160; ++y)
        std::fill(raw.begin() + y * width + 200, raw.begin() + y * width + 900, char(0));
    const std::vector<QByteArray> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.2 841.92] /Resources << /XObject << /Im1 5 0 R >> >> "
        "/Contents 4 0 R >>",
        stream("", "q 595.2 0 0 841.92 0 0 cm /Im1 Do Q"),
        stream("/Type /XObject /Subtype /Image /Width 2480 /Height 3508 /ColorSpace /DeviceGray /BitsPerComponent 8 "
               "/Filter /FlateDecode",
               qCompress(raw).mid(4))};
    raw = {};
    const std::shared_ptr<PdfDocument> document = PdfDocument::openBytes(PdfFixtures::pdfFromObjects(objects));
    const auto peakKilobytes = [] {
        QFile status(QStringLiteral("/proc/self/status"));
        if (status.open(QIODevice::ReadOnly))
            for (const QByteArray& line : status.readAll().split('\n'))
                if (line.startsWith("VmHWM:"))
                    return line.mid(6).trimmed().split(' ').value(0).toLongLong();
        return 0LL;
    };
    document->pageCount();
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1)
        GTEST_SKIP() << "the kernel cannot reset the peak resident memory here";
    clear.close();
    const long long before = peakKilobytes();
    PdfDocument::RenderOptions options;
    options.paintSlice = true;
    // 200 dpi, the top tenth of the page.
    const double s = 200 / 72.0;
    const QImage strip =
        document->renderRegion(0, QTransform(s, 0, 0, -s, 0, 841.92 * s), QRect(0, 0, int(595.2 * s), 234), options);
    const long long grown = peakKilobytes() - before;
    ASSERT_EQ(strip.size(), QSize(int(595.2 * s), 234));
    EXPECT_EQ(qGray(strip.pixel(300, 90)), 0); // within the black bar (rows 100–160 at 300 dpi)
    EXPECT_EQ(qGray(strip.pixel(300, 20)), 255);
    EXPECT_LT(grown, 12 * 1024) << "kilobytes the strip cost";
}

namespace {

// The place of JPEG marker `marker` (0xC0 a baseline frame header, 0xC2 a progressive one) in `data`.
qsizetype markerAt(const QByteArray& data, unsigned char marker)
{
    return data.indexOf(QByteArray("\xFF") + char(marker));
}

// A frame header that says the picture is `width` × `height` (the data stays that of 600 × 300).
std::function<void(QByteArray&)> frameSays(int width, int height, unsigned char marker = 0xC0)
{
    return [=](QByteArray& data) {
        const qsizetype at = markerAt(data, marker);
        ASSERT_GT(at, 0);
        data[at + 5] = char(height >> 8);
        data[at + 6] = char(height);
        data[at + 7] = char(width >> 8);
        data[at + 8] = char(width);
    };
}

// Bytes that are not what they should be, the same in every run.
void scramble(QByteArray& data, qsizetype from)
{
    unsigned value = 12345;
    for (qsizetype i = std::max<qsizetype>(0, from); i < data.size(); ++i) {
        value = value * 1103515245 + 12345;
        data[i] = char(value >> 16);
    }
}

} // namespace

// Damaged scans: the slice declines (a null image: the caller asks poppler) or shows what poppler
// draws of the same page, and never decodes or allocates a picture the data does not hold.
TEST(PdfScanSlice, DamagedScansDeclineOrShowWhatPopplerDraws)
{
    enum Outcome {
        Declines,          // a null image
        DeclinesOrPoppler, // null, or what poppler's painter draws
    };
    struct Case {
        const char* name;
        Scan scan;
        Outcome outcome;
        QRect region = slice;
        std::optional<QRgb> everywhere = {}; // instead of poppler's drawing: one colour over the slice
    };
    const auto with = [](std::function<void(Scan&)> change) {
        Scan scan;
        change(scan);
        return scan;
    };
    const auto jpeg = [&](std::function<void(Scan&)> change) {
        return with([&](Scan& s) {
            s.jpeg = true;
            change(s);
        });
    };
    const std::vector<Case> cases = {
        {"JPEG cut in half", jpeg([](Scan& s) { s.damageData = [](QByteArray& d) { d.truncate(d.size() / 2); }; }),
         DeclinesOrPoppler},
        {"JPEG scrambled after its headers", jpeg([](Scan& s) {
             s.damageData = [](QByteArray& d) { scramble(d, markerAt(d, 0xDA) + 40); };
         }),
         DeclinesOrPoppler},
        {"garbage instead of a JPEG", jpeg([](Scan& s) { s.damageData = [](QByteArray& d) { scramble(d, 0); }; }),
         DeclinesOrPoppler},
        {"JPEG of no data after its headers", jpeg([](Scan& s) {
             s.damageData = [](QByteArray& d) { d.truncate(markerAt(d, 0xDA) + 14); };
         }),
         DeclinesOrPoppler},
        {"progressive JPEG", jpeg([](Scan& s) { s.progressive = true; }), DeclinesOrPoppler},
        {"JPEG larger than its dictionary", jpeg([](Scan& s) { s.size = "/Width 300 /Height 150"; }), Declines},
        {"JPEG smaller than its dictionary", jpeg([](Scan& s) { s.size = "/Width 1200 /Height 600"; }), Declines},
        {"RGB JPEG said to be grey", jpeg([](Scan& s) {
             s.colour = true;
             s.imageExtra = "/ColorSpace /DeviceGray"; // the later entry wins
         }),
         Declines},
        {"frame header of 65535 × 65535 over the data of 600 × 300", jpeg([](Scan& s) {
             s.damageData = frameSays(65535, 65535);
         }),
         Declines},
        {"65535 × 65535 in the frame header and the dictionary", jpeg([](Scan& s) {
             s.damageData = frameSays(65535, 65535);
             s.size = "/Width 65535 /Height 65535";
         }),
         Declines},
        {"progressive 20000 × 20000 in both", jpeg([](Scan& s) {
             s.progressive = true;
             s.damageData = frameSays(20000, 20000, 0xC2);
             s.size = "/Width 20000 /Height 20000";
         }),
         Declines},
        {"12-bit JPEG", jpeg([](Scan& s) {
             s.damageData = [](QByteArray& d) { d[markerAt(d, 0xC0) + 4] = 12; };
         }),
         Declines},
        {"Flate rows short of the picture", with([](Scan& s) {
             s.damageSamples = [](QByteArray& d) { d.chop(pictureWidth * 10 + 7); };
         }),
         Declines},
        {"Flate rows past the picture", with([](Scan& s) {
             s.damageSamples = [](QByteArray& d) { d.append(QByteArray(pictureWidth * 2000, '\0')); };
         }),
         Declines},
        {"Flate data cut short", with([](Scan& s) { s.damageData = [](QByteArray& d) { d.truncate(d.size() / 2); }; }),
         Declines},
        {"Flate data scrambled", with([](Scan& s) { s.damageData = [](QByteArray& d) { scramble(d, 2); }; }),
         DeclinesOrPoppler},
        {"width 0", with([](Scan& s) { s.size = "/Width 0 /Height 300"; }), Declines},
        {"negative height", with([](Scan& s) { s.size = "/Width 600 /Height -300"; }), Declines},
        {"100000 × 100000 over the data of 600 × 300", with([](Scan& s) { s.size = "/Width 100000 /Height 100000"; }),
         Declines},
        {"100000 × 100000 JPEG", jpeg([](Scan& s) { s.size = "/Width 100000 /Height 100000"; }), Declines},
        {"width past 100000", with([](Scan& s) { s.size = "/Width 100001 /Height 300"; }), Declines},
        {"1 bit per component", with([](Scan& s) { s.bits = "1"; }), Declines},
        {"16 bits per component", with([](Scan& s) { s.bits = "16"; }), Declines},
        {"region outside the page", {}, Declines, QRect(1000, 1000, 50, 50)},
        {"region hanging off the page", {}, Declines, QRect(300, 0, 200, 50)},
        {"region left of the page", {}, Declines, QRect(-10, 0, 50, 50)},
        {"content naming a missing picture", with([](Scan& s) { s.content = "q 200 0 0 100 0 0 cm /Im2 Do Q"; }),
         Declines},
        {"degenerate transform", with([](Scan& s) { s.content = "q 0 0 0 0 0 0 cm /Im1 Do Q"; }), Declines},
        {"page a hundredth of a point wide", with([](Scan& s) {
             s.mediaBox = "[0 0 0.01 0.01]";
             s.content = "q 0.01 0 0 0.01 0 0 cm /Im1 Do Q";
         }),
         Declines},
        // Two billion pixels wide: the slice is inside the picture's top-left pixel.
        {"huge transform", with([](Scan& s) {
             s.mediaBox = "[0 0 1000000000 1000000000]";
             s.content = "q 1000000000 0 0 1000000000 0 0 cm /Im1 Do Q";
         }),
         DeclinesOrPoppler, slice, qRgb(10, 10, 10)},
    };
    int shown = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray pdf = scannedPage(c.scan);
        const std::shared_ptr<PdfDocument> document = PdfDocument::openBytes(pdf);
        const QImage ours =
            PdfScanSlice::render(document->pageObject(0), document->pageGeometry(0), 150, 150, c.region);
        if (c.outcome == Declines || ours.isNull()) {
            EXPECT_TRUE(ours.isNull() || c.outcome != Declines);
            continue;
        }
        ++shown;
        ASSERT_EQ(ours.size(), c.region.size());
        if (c.everywhere) {
            for (int y = 0; y < ours.height(); ++y)
                for (int x = 0; x < ours.width(); ++x)
                    ASSERT_EQ(ours.pixel(x, y), *c.everywhere) << x << ", " << y;
            continue;
        }
        Scan drawn = c.scan;
        drawn.content += " 0 g";
        EXPECT_LE(largestDifference(paintedSlice(scannedPage(drawn)), ours), c.scan.jpeg ? 2 : 0);
    }
    // The progressive JPEG and the huge transform at least are read from the picture.
    EXPECT_GE(shown, 2);
}
