#include "support/BarcodeFixtures.h"

#include <QPainter>
#include <QPainterPath>
#include <QProcess>

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace BarcodeFixtures {

ModuleMatrix encode(const QString& text, const QString& symbolSize)
{
    // One pixel per module and the smallest margin the tool allows (one module), cut off below.
    QStringList arguments{"-d", "1", "-m", "1"};
    if (!symbolSize.isEmpty())
        arguments << "-s" << symbolSize;
    QProcess tool;
    tool.start("dmtxwrite", arguments);
    tool.write(text.toUtf8());
    tool.closeWriteChannel();
    if (!tool.waitForFinished(10000) || tool.exitCode() != 0) {
        ADD_FAILURE() << "dmtxwrite failed: " << tool.readAllStandardError().toStdString();
        return {};
    }
    const QImage png = QImage::fromData(tool.readAllStandardOutput(), "PNG");
    if (png.isNull() || png.width() < 10 || png.height() < 10) {
        ADD_FAILURE() << "dmtxwrite gave no symbol";
        return {};
    }
    ModuleMatrix matrix;
    matrix.width = png.width() - 2;
    matrix.height = png.height() - 2;
    matrix.dark.resize(std::size_t(matrix.width) * matrix.height);
    for (int y = 0; y < matrix.height; ++y)
        for (int x = 0; x < matrix.width; ++x)
            matrix.set(x, y, qGray(png.pixel(x + 1, y + 1)) < 128);
    return matrix;
}

QImage labelPage(int height)
{
    const int width = int(std::lround(height / std::sqrt(2.0)));
    QImage page(width, height, QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter p(&page);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    const double inset = 0.02 * height;
    p.setPen(QPen(Qt::black, 2));
    p.drawRect(QRectF(inset, inset, width - 2 * inset, height - 2 * inset));

    QFont title;
    title.setPixelSize(height / 30);
    title.setBold(true);
    p.setFont(title);
    p.drawText(QRectF(0, 0.22 * height, width, 0.08 * height), Qt::AlignCenter, "产品标签 PRODUCT LABEL");

    QFont body;
    body.setPixelSize(height / 80);
    p.setFont(body);
    const double top = 0.35 * height, left = 0.12 * width, right = 0.88 * width;
    const double rowHeight = 0.03 * height;
    const QStringList fields{"批次 LOT", "型号 MODEL", "日期 DATE", "数量 QTY", "产地 ORIGIN"};
    const QStringList values{"2024-0917-A", "QM-500/X", "2024-09-17", "1 200 PCS", "中国 深圳"};
    p.setPen(QPen(Qt::black, 1.5));
    for (int row = 0; row <= fields.size(); ++row)
        p.drawLine(QPointF(left, top + row * rowHeight), QPointF(right, top + row * rowHeight));
    p.drawLine(QPointF(left, top), QPointF(left, top + fields.size() * rowHeight));
    p.drawLine(QPointF((left + right) / 2, top), QPointF((left + right) / 2, top + fields.size() * rowHeight));
    p.drawLine(QPointF(right, top), QPointF(right, top + fields.size() * rowHeight));
    for (int row = 0; row < fields.size(); ++row) {
        p.drawText(QRectF(left + 10, top + row * rowHeight, (right - left) / 2, rowHeight),
                   Qt::AlignVCenter | Qt::AlignLeft, fields[row]);
        p.drawText(QRectF((left + right) / 2 + 10, top + row * rowHeight, (right - left) / 2, rowHeight),
                   Qt::AlignVCenter | Qt::AlignLeft, values[row]);
    }

    const double paragraphTop = top + (fields.size() + 1) * rowHeight;
    const QString line = "注意事项：请存放于阴凉干燥处，避免阳光直射。Store in a cool dry place, away from sunlight.";
    for (int k = 0; k < 14; ++k)
        p.drawText(QRectF(left, paragraphTop + k * height / 55.0, right - left, height / 55.0),
                   Qt::AlignVCenter | Qt::AlignLeft, line.mid(k % 7));
    return page;
}

QRectF paintSymbol(QImage& page, const ModuleMatrix& symbol, QPointF centre, double modulePx,
                   double degrees, double quietModules)
{
    const double halfWidth = symbol.width * modulePx / 2;
    const double halfHeight = symbol.height * modulePx / 2;
    QPainter p(&page);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(centre);
    p.rotate(degrees);
    const double quiet = quietModules * modulePx;
    p.fillRect(QRectF(-halfWidth - quiet, -halfHeight - quiet, 2 * (halfWidth + quiet), 2 * (halfHeight + quiet)),
               Qt::white);
    // One path for all modules: filled at once, neighbouring modules show no anti-aliasing seams.
    QPainterPath modules;
    modules.setFillRule(Qt::WindingFill);
    for (int y = 0; y < symbol.height; ++y)
        for (int x = 0; x < symbol.width; ++x)
            if (symbol.at(x, y))
                modules.addRect(QRectF(-halfWidth + x * modulePx, -halfHeight + y * modulePx, modulePx, modulePx));
    p.fillPath(modules, Qt::black);

    const double radians = degrees * M_PI / 180;
    const double c = std::abs(std::cos(radians)), s = std::abs(std::sin(radians));
    const double extentX = halfWidth * c + halfHeight * s;
    const double extentY = halfWidth * s + halfHeight * c;
    return QRectF(centre.x() - extentX, centre.y() - extentY, 2 * extentX, 2 * extentY);
}

void paintNoiseSquare(QImage& page, QPointF centre, int cells, double cellPx, unsigned seed)
{
    std::mt19937 random(seed);
    std::bernoulli_distribution dark(0.5);
    const double half = cells * cellPx / 2;
    QPainter p(&page);
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    for (int y = 0; y < cells; ++y)
        for (int x = 0; x < cells; ++x)
            if (dark(random))
                path.addRect(QRectF(centre.x() - half + x * cellPx, centre.y() - half + y * cellPx, cellPx, cellPx));
    p.fillPath(path, Qt::black);
}

} // namespace BarcodeFixtures
