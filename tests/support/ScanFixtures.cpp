/*
 * Draws lines of text into grey pictures and builds PDFs whose pages show just such a picture.
 * scannedPdf calls pagePicture for each distinct page description, stores the result as an image
 * object and adds a page and a content stream that stretch it over the page. An object's number is
 * its position in the vector plus one, so the order in which objects are appended decides what the
 * references point to.
 */
#include "support/ScanFixtures.h"

#include "support/PdfFixtures.h"

#include <QBuffer>
#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QPainter>

#include <cmath>
#include <random>

namespace ScanFixtures {

using PdfFixtures::number;
using PdfFixtures::stream;

QImage pagePicture(QSizeF size, const Page& page)
{
    // A point is 1/72 inch: at 200 dpi a width of 595 points gives 1652.8, rounded up to 1653
    // pixels.
    const double scale = page.scan.dpi / 72.0;
    const QSize pixels(static_cast<int>(std::ceil(size.width() * scale)), static_cast<int>(std::ceil(size.height() * scale)));
    QImage sheet(pixels, QImage::Format_Grayscale8);
    sheet.fill(255);
    {
        // The enclosing block ends this painter before the sheet is copied and read.
        QPainter painter(&sheet);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        for (const Line& line : page.lines) {
            QFont font(line.family);
            font.setPixelSize(static_cast<int>(std::lround(line.size * scale)));
            painter.setFont(font);
            painter.setPen(Qt::black);
            const QFontMetricsF metrics(font);
            // drawText places the baseline, while topLeft names the top of the line, so the ascent
            // is added.
            const QPointF origin(line.topLeft.x() * scale, line.topLeft.y() * scale + metrics.ascent());
            painter.drawText(origin, line.text);
            if (line.ruleBelow) {
                // The gap below the descent grows with the text: size 14 at 200 dpi gives 0.25 *
                // 14 * 2.78, about 9.7 pixels.
                const double y = origin.y() + metrics.descent() + 0.25 * line.size * scale;
                painter.setPen(QPen(Qt::black, std::max(1.0, 0.8 * scale)));
                painter.drawLine(QPointF(0.06 * pixels.width(), y), QPointF(0.94 * pixels.width(), y));
            }
        }
    }
    QImage picture = sheet;
    if (page.scan.degrees != 0) {
        // White fills the corners that the turned sheet leaves uncovered. The fill detaches the
        // picture's data, so `sheet` keeps its drawing.
        picture.fill(255);
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // The calls apply to a drawn point in reverse order: it is moved so that the centre lies
        // at the origin, turned, and moved back.
        painter.translate(pixels.width() / 2.0, pixels.height() / 2.0);
        painter.rotate(page.scan.degrees);
        painter.translate(-pixels.width() / 2.0, -pixels.height() / 2.0);
        painter.drawImage(0, 0, sheet);
    }
    // Noise comes after the turn, so the smoothing of the rotation does not blur the specks.
    if (page.scan.noise > 0) {
        // The seed depends on the number of lines alone, so the same page gives the same noise on
        // every run.
        std::mt19937 random(20240611u + static_cast<unsigned>(page.lines.size()));
        std::uniform_real_distribution<double> chance(0, 1);
        std::uniform_int_distribution<int> shade(0, 150);
        std::uniform_int_distribution<int> grain(-24, 24);
        for (int y = 0; y < picture.height(); ++y) {
            uchar* row = picture.scanLine(y);
            for (int x = 0; x < picture.width(); ++x) {
                // With noise on, every pixel gets grain of up to 24 levels either way; the share
                // in `noise` governs the specks alone.
                int value = row[x] + grain(random);
                if (chance(random) < page.scan.noise) {
                    value = shade(random);
                    // Specks are a few pixels wide, not single dots.
                    if (x + 1 < picture.width())
                        row[x + 1] = static_cast<uchar>(std::min<int>(row[x + 1], value + 40));
                    // The pixel below is darkened before its own row is visited, where it gets its
                    // grain on top. A speck of 100 brings a white neighbour down to 140, and min
                    // leaves a darker one as it is.
                    if (y + 1 < picture.height()) {
                        uchar* next = picture.scanLine(y + 1);
                        next[x] = static_cast<uchar>(std::min<int>(next[x], value + 40));
                    }
                }
                // Grain can leave the byte range: 255 + 24 is held at 255 instead of wrapping
                // round to 23.
                row[x] = static_cast<uchar>(std::clamp(value, 0, 255));
            }
        }
    }
    return picture;
}

QByteArray scannedPdf(QSizeF size, const std::vector<Page>& pages)
{
    std::vector<QByteArray> objects;
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    objects.push_back({}); // the page tree, written when the kids are known
    QByteArray kids;
    QHash<QByteArray, int> images; // one object per distinct picture
    for (const Page& page : pages) {
        // The key joins every field that shapes the picture; the page size is left out because it
        // is the same for the whole call. Numbers are written with six significant digits, so
        // values that differ only beyond those share an image.
        QByteArray identity = QByteArray::number(page.scan.dpi) + ' ' + QByteArray::number(page.scan.degrees) + ' '
                              + QByteArray::number(page.scan.noise) + ' ' + QByteArray::number(page.scan.jpeg);
        for (const Line& line : page.lines)
            identity += '\n' + line.text.toUtf8() + ' ' + line.family.toUtf8() + ' ' + QByteArray::number(line.size) + ' '
                        + QByteArray::number(line.topLeft.x()) + ' ' + QByteArray::number(line.topLeft.y()) + ' '
                        + QByteArray::number(line.ruleBelow);
        // A missing key gives 0, which cannot be a real entry since object numbers start at 1.
        int image = images.value(identity);
        if (!image) {
            const QImage picture = pagePicture(size, page);
            QByteArray data;
            QByteArray filter;
            if (page.scan.jpeg) {
                QBuffer buffer(&data);
                buffer.open(QIODevice::WriteOnly);
                picture.save(&buffer, "JPEG", 60);
                filter = "/DCTDecode";
            } else {
                QByteArray raw;
                raw.reserve(picture.width() * picture.height());
                // QImage may pad its rows to a multiple of four bytes, which the PDF image must
                // not contain, so just `width` bytes of each row are copied.
                for (int y = 0; y < picture.height(); ++y)
                    raw.append(reinterpret_cast<const char*>(picture.constScanLine(y)), picture.width());
                data = qCompress(raw).mid(4); // the zlib stream after qCompress's length
                filter = "/FlateDecode";
            }
            objects.push_back(stream("/Type /XObject /Subtype /Image /Width " + QByteArray::number(picture.width())
                                         + " /Height " + QByteArray::number(picture.height())
                                         + " /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter " + filter,
                                     data));
            image = static_cast<int>(objects.size());
            images.insert(identity, image);
        }
        // The page takes the next number and its content stream the one after, so the two appends
        // below must stay adjacent and in this order. For the first page the image is 3, the page
        // 4 and the content 5.
        const int pageObject = static_cast<int>(objects.size()) + 1;
        kids += QByteArray::number(pageObject) + " 0 R ";
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + number(size.width()) + " " + number(size.height())
                          + "] /Resources << /XObject << /Im1 " + QByteArray::number(image) + " 0 R >> >> /Contents "
                          + QByteArray::number(pageObject + 1) + " 0 R >>");
        // An image fills the unit square, so the matrix scales it to the page's width and height.
        objects.push_back(stream("", "q " + number(size.width()) + " 0 0 " + number(size.height()) + " 0 0 cm /Im1 Do Q"));
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(qsizetype(pages.size())) + " >>";
    return PdfFixtures::pdfFromObjects(objects);
}

} // namespace ScanFixtures
