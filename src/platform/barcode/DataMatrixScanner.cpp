#include "platform/barcode/DataMatrixScanner.h"

#include <dmtx.h>

#include <QStringDecoder>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>

// libdmtx searches a whole page by walking a scan grid over every pixel and following each edge it
// meets; on a label page with text and frame lines that takes seconds. A symbol, though, is easy to
// see at a coarse scale: a square whose modules cover about half of it, with two solid finder edges.
// So the page is reduced to cells at a few scales, the module pattern is closed into blobs, and only
// squarish, well-filled, half-dark blobs with an L of solid edges are cropped and handed to libdmtx.

QRectF ScannedSymbol::bounds() const
{
    qreal left = corners[0].x(), right = left, top = corners[0].y(), bottom = top;
    for (const QPointF& p : corners) {
        left = std::min(left, p.x());
        right = std::max(right, p.x());
        top = std::min(top, p.y());
        bottom = std::max(bottom, p.y());
    }
    return QRectF(QPointF(left, top), QPointF(right, bottom));
}

namespace {

// Finest cell edge in pixels; each further scale doubles it. A scale works for modules of about half
// to twice its cell, so cells of 3, 6, 12 and 24 pixels cover modules from about 2 to 50 pixels.
constexpr int kBaseCell = 3;
constexpr int kScales = 4;

// Closing radius in cells: white runs of up to 2 × radius cells inside a symbol are bridged.
constexpr int kClosingRadius = 2;

// Minimum dark fraction of a cell before the cell counts as dark. Thin lines (frames, rules) drop out
// at the coarser scales.
constexpr double kCellDarkFraction = 0.2;

// Blob shape limits. Symbols are squares or rectangles of 8 × 18 up to 16 × 48 modules (sides about
// 1 : 2.2 to 1 : 4). The bounding box of a square turned by any angle is a square the blob covers at
// least half of; a 1 : 4 rectangle turned by 45° covers only a third of its (square) box.
constexpr double kMaxBoxAspect = 4.8;
constexpr double kMinFill = 0.28;
// Dark share of the pixels under a blob: modules are about half dark; text and hatching are far
// lighter, filled shapes far darker.
constexpr double kMinDensity = 0.25;
constexpr double kMaxDensity = 0.85;
// The smallest symbol side (8 modules) at 2 pixels per module, and the smallest square (10 × 10).
constexpr int kMinShortSidePx = 16;
constexpr int kMinSidePx = 20;
// Side ratios of the symbol outline itself (smallest enclosing rectangle of its dark pixels):
// squares up to 1.25 (anti-aliasing and rounding), rectangles from 8 × 18 (2.25) to 8 × 32 (4).
constexpr double kMaxSquareRatio = 1.25;
constexpr double kMinRectangleRatio = 1.8;
constexpr double kMaxRectangleRatio = 4.6;
// Share of dark samples along a solid finder edge (anti-aliasing and rounding cost a little).
constexpr double kMinFinderDark = 0.85;

// The decoder examines pixel locations from the crop's centre outwards, coarse to fine (scanOrder),
// so a real symbol decodes within the first few hundred locations and the first few edges it follows
// (at most three on the test pages). A crop of something else that passed every check, a damaged
// symbol above all, makes it follow one edge after another, thousands in such a crop. Work is
// therefore counted in steps of about the cost of one location without an edge, 0.1 µs on a current
// desktop processor. Measured so: an edge followed costs up to 1 ms plus 0.8 µs per pixel of the
// crop's width and height (tracing it, fitting lines, trying every symbol size), a symbol region
// sampled about 10 ns per pixel of the crop. The limits are what about 20 ms per candidate and 50 ms
// per page buy, several times what any decodable symbol needs.
constexpr std::int64_t kEdgeSteps = 10'000;
constexpr std::int64_t kEdgeStepsPerPixel = 8;
constexpr std::int64_t kCandidateSteps = 200'000;
constexpr std::int64_t kPageSteps = 500'000;
// Crops are shrunk to at most kMaxDecodedSide decoder pixels a side, which bounds the length of an
// edge and so the cost of following it.
constexpr int kMaxDecodedSide = 720;
// Finest spacing of the examined locations in decoder pixels (libdmtx's own default scan gap).
constexpr int kScanGap = 2;

// 8-bit grey copy of `image` with the histogram of its values.
QImage toGrey(const QImage& image, std::array<std::uint64_t, 256>& histogram)
{
    histogram.fill(0);
    const int width = image.width(), height = image.height();
    if (image.format() == QImage::Format_Grayscale8) {
        for (int y = 0; y < height; ++y) {
            const uchar* row = image.constScanLine(y);
            for (int x = 0; x < width; ++x)
                ++histogram[row[x]];
        }
        return image;
    }
    // Qt's own grey conversion goes through colour management and costs more than the whole search.
    const QImage rgb = image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32
                           ? image
                           : image.convertToFormat(QImage::Format_RGB32);
    QImage grey(width, height, QImage::Format_Grayscale8);
    if (grey.isNull() || rgb.isNull())
        return QImage();
    for (int y = 0; y < height; ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        uchar* out = grey.scanLine(y);
        for (int x = 0; x < width; ++x) {
            const uchar g = uchar(qGray(in[x]));
            out[x] = g;
            ++histogram[g];
        }
    }
    return grey;
}

int otsuThreshold(const std::array<std::uint64_t, 256>& histogram)
{
    double total = 0, sumAll = 0;
    for (int i = 0; i < 256; ++i) {
        total += double(histogram[i]);
        sumAll += double(i) * histogram[i];
    }
    double weightBelow = 0, sumBelow = 0, bestVariance = -1;
    int best = 127;
    for (int t = 0; t < 256; ++t) {
        weightBelow += histogram[t];
        if (weightBelow == 0)
            continue;
        const double weightAbove = total - weightBelow;
        if (weightAbove == 0)
            break;
        sumBelow += double(t) * histogram[t];
        const double meanBelow = sumBelow / weightBelow;
        const double meanAbove = (sumAll - sumBelow) / weightAbove;
        const double variance = weightBelow * weightAbove * (meanBelow - meanAbove) * (meanBelow - meanAbove);
        if (variance > bestVariance) {
            bestVariance = variance;
            best = t;
        }
    }
    // A nearly blank page has no meaningful split; keep the threshold in the mid range so that
    // anti-aliasing noise never becomes "dark".
    return std::clamp(best + 1, 64, 192);
}

// Dark pixel counts per square cell; the last row and column may be partial.
struct CellGrid {
    int cell = 0;
    int width = 0;  // cells
    int height = 0; // cells
    std::vector<std::uint32_t> dark;
    std::vector<std::uint32_t> area; // pixels inside the image

    std::size_t index(int x, int y) const { return std::size_t(y) * width + x; }
};

CellGrid baseCells(const QImage& grey, int threshold)
{
    CellGrid g;
    g.cell = kBaseCell;
    const int width = grey.width(), height = grey.height();
    g.width = (width + kBaseCell - 1) / kBaseCell;
    g.height = (height + kBaseCell - 1) / kBaseCell;
    g.dark.assign(std::size_t(g.width) * g.height, 0);
    g.area.assign(g.dark.size(), 0);
    for (int y = 0; y < height; ++y) {
        const uchar* row = grey.constScanLine(y);
        std::uint32_t* dark = &g.dark[g.index(0, y / kBaseCell)];
        std::uint32_t* area = &g.area[g.index(0, y / kBaseCell)];
        for (int cx = 0, x = 0; cx < g.width; ++cx) {
            const int end = std::min(width, x + kBaseCell);
            std::uint32_t n = 0;
            for (; x < end; ++x)
                n += row[x] < threshold ? 1 : 0;
            dark[cx] += n;
            area[cx] += std::uint32_t(end - cx * kBaseCell);
        }
    }
    return g;
}

CellGrid coarser(const CellGrid& fine)
{
    CellGrid g;
    g.cell = fine.cell * 2;
    g.width = (fine.width + 1) / 2;
    g.height = (fine.height + 1) / 2;
    g.dark.assign(std::size_t(g.width) * g.height, 0);
    g.area.assign(g.dark.size(), 0);
    for (int y = 0; y < fine.height; ++y)
        for (int x = 0; x < fine.width; ++x) {
            g.dark[g.index(x / 2, y / 2)] += fine.dark[fine.index(x, y)];
            g.area[g.index(x / 2, y / 2)] += fine.area[fine.index(x, y)];
        }
    return g;
}

// Binary grid with box queries, for the dilation and erosion of the closing.
class BoxSums {
public:
    BoxSums(const std::vector<std::uint8_t>& cells, int w, int h) : w_(w), h_(h), sums_(std::size_t(w + 1) * (h + 1), 0)
    {
        for (int y = 0; y < h; ++y) {
            int rowSum = 0;
            for (int x = 0; x < w; ++x) {
                rowSum += cells[std::size_t(y) * w + x];
                sums_[std::size_t(y + 1) * (w + 1) + x + 1] = sums_[std::size_t(y) * (w + 1) + x + 1] + rowSum;
            }
        }
    }

    // Set cells and cells in total in the window of `radius` around (x, y), clipped to the grid.
    std::pair<int, int> window(int x, int y, int radius) const
    {
        const int x0 = std::max(0, x - radius), x1 = std::min(w_, x + radius + 1);
        const int y0 = std::max(0, y - radius), y1 = std::min(h_, y + radius + 1);
        const auto at = [&](int cx, int cy) { return sums_[std::size_t(cy) * (w_ + 1) + cx]; };
        return {at(x1, y1) - at(x0, y1) - at(x1, y0) + at(x0, y0), (x1 - x0) * (y1 - y0)};
    }

private:
    int w_;
    int h_;
    std::vector<int> sums_;
};

struct Candidate {
    QRect box; // pixels, clipped to the image
    int cell = 0;
    // Which cells of the box (row by row, box.width() / cell per row, rounded up) belong to the blob.
    std::vector<std::uint8_t> member;
    int memberStride = 0;

    bool contains(int x, int y) const
    {
        const int cx = (x - box.x()) / cell, cy = (y - box.y()) / cell;
        return member[std::size_t(cy) * memberStride + cx] != 0;
    }
};

void findCandidates(const CellGrid& g, int imageWidth, int imageHeight, std::vector<Candidate>& out)
{
    if (g.width < 4 || g.height < 4)
        return;
    std::vector<std::uint8_t> on(g.dark.size());
    for (std::size_t i = 0; i < on.size(); ++i)
        on[i] = g.dark[i] >= kCellDarkFraction * g.area[i] ? 1 : 0;

    // Closing: dilate, then erode. Outside the grid counts as set for the erosion (clipped
    // windows), so blobs touching the border keep their extent.
    std::vector<std::uint8_t> dilated(on.size());
    {
        const BoxSums sums(on, g.width, g.height);
        for (int y = 0; y < g.height; ++y)
            for (int x = 0; x < g.width; ++x)
                dilated[g.index(x, y)] = sums.window(x, y, kClosingRadius).first > 0 ? 1 : 0;
    }
    std::vector<std::uint8_t> closed(on.size());
    {
        const BoxSums sums(dilated, g.width, g.height);
        for (int y = 0; y < g.height; ++y)
            for (int x = 0; x < g.width; ++x) {
                const auto [set, total] = sums.window(x, y, kClosingRadius);
                closed[g.index(x, y)] = set == total ? 1 : 0;
            }
    }

    // Connected blobs (8-neighbourhood), measured while flooding. Visited cells get the blob's
    // number so that the blob's own cells can be told from neighbours inside its box afterwards.
    std::vector<int> label(on.size(), 0);
    std::vector<int> stack;
    std::vector<int> cells;
    int blobs = 0;
    for (int sy = 0; sy < g.height; ++sy) {
        for (int sx = 0; sx < g.width; ++sx) {
            if (!closed[g.index(sx, sy)] || label[g.index(sx, sy)])
                continue;
            const int id = ++blobs;
            int minX = sx, maxX = sx, minY = sy, maxY = sy;
            std::uint64_t darkPixels = 0, pixels = 0;
            label[g.index(sx, sy)] = id;
            stack.assign(1, int(g.index(sx, sy)));
            cells.clear();
            while (!stack.empty()) {
                const int i = stack.back();
                stack.pop_back();
                cells.push_back(i);
                const int x = i % g.width, y = i / g.width;
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
                minY = std::min(minY, y);
                maxY = std::max(maxY, y);
                darkPixels += g.dark[std::size_t(i)];
                pixels += g.area[std::size_t(i)];
                for (int dy = -1; dy <= 1; ++dy) {
                    const int ny = y + dy;
                    if (ny < 0 || ny >= g.height)
                        continue;
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = x + dx;
                        if (nx < 0 || nx >= g.width || !closed[g.index(nx, ny)] || label[g.index(nx, ny)])
                            continue;
                        label[g.index(nx, ny)] = id;
                        stack.push_back(int(g.index(nx, ny)));
                    }
                }
            }
            const int bw = maxX - minX + 1, bh = maxY - minY + 1;
            if (bw < 4 || bh < 4)
                continue;
            if (std::max(bw, bh) > kMaxBoxAspect * std::min(bw, bh) + 1)
                continue;
            if (double(cells.size()) < kMinFill * bw * bh)
                continue;
            const double density = double(darkPixels) / double(pixels);
            if (density < kMinDensity || density > kMaxDensity)
                continue;
            Candidate c;
            c.box = QRect(minX * g.cell, minY * g.cell, bw * g.cell, bh * g.cell)
                        .intersected(QRect(0, 0, imageWidth, imageHeight));
            if (std::max(c.box.width(), c.box.height()) < kMinSidePx)
                continue;
            c.cell = g.cell;
            c.memberStride = bw;
            c.member.assign(std::size_t(bw) * bh, 0);
            for (int i : cells)
                c.member[std::size_t(i / g.width - minY) * bw + (i % g.width - minX)] = 1;
            out.push_back(std::move(c));
        }
    }
}

double cross(QPointF o, QPointF a, QPointF b)
{
    return (a.x() - o.x()) * (b.y() - o.y()) - (a.y() - o.y()) * (b.x() - o.x());
}

// Convex hull (monotone chain); only the outline matters, not its orientation.
std::vector<QPointF> convexHull(std::vector<QPointF> points)
{
    std::sort(points.begin(), points.end(), [](QPointF a, QPointF b) {
        return a.x() < b.x() || (a.x() == b.x() && a.y() < b.y());
    });
    if (points.size() < 3)
        return points;
    std::vector<QPointF> hull(2 * points.size());
    std::size_t k = 0;
    for (const QPointF& p : points) {
        while (k >= 2 && cross(hull[k - 2], hull[k - 1], p) <= 0)
            --k;
        hull[k++] = p;
    }
    for (std::size_t i = points.size() - 1, lower = k + 1; i-- > 0;) {
        while (k >= lower && cross(hull[k - 2], hull[k - 1], points[i]) <= 0)
            --k;
        hull[k++] = points[i];
    }
    hull.resize(k - 1);
    return hull;
}

// The outline of a blob that passed the finder check, in pixels.
struct Outline {
    double shortSide = 0;
    double longSide = 0;
    bool rectangular = false;
};

// The outline when the blob's dark pixels form a square or a symbol-shaped rectangle whose two
// adjacent sides are solid, as a symbol's finder L is. Text, hatching, noise and other
// two-dimensional codes (their outer edges are broken) fail it, which spares the decoder its slowest
// work: an exhaustive search of a crop with no symbol.
std::optional<Outline> finderOutline(const QImage& grey, int threshold, const Candidate& candidate)
{
    const QRect& box = candidate.box;
    std::vector<QPointF> outline;
    outline.reserve(std::size_t(box.height()) * 4);
    for (int y = box.top(); y <= box.bottom(); ++y) {
        const uchar* row = grey.constScanLine(y);
        int first = -1, last = -1;
        for (int x = box.left(); x <= box.right(); ++x)
            if (row[x] < threshold && candidate.contains(x, y)) {
                if (first < 0)
                    first = x;
                last = x;
            }
        if (first < 0)
            continue;
        outline.insert(outline.end(), {QPointF(first, y), QPointF(first, y + 1), QPointF(last + 1, y), QPointF(last + 1, y + 1)});
    }
    const std::vector<QPointF> hull = convexHull(std::move(outline));
    if (hull.size() < 3)
        return std::nullopt;

    // Smallest enclosing rectangle: one of its sides lies on a hull edge.
    double bestArea = -1;
    QPointF u, v;
    double minU = 0, maxU = 0, minV = 0, maxV = 0;
    for (std::size_t i = 0; i < hull.size(); ++i) {
        const QPointF edge = hull[(i + 1) % hull.size()] - hull[i];
        const double length = std::hypot(edge.x(), edge.y());
        if (length <= 0)
            continue;
        const QPointF eu = edge / length, ev(-eu.y(), eu.x());
        double lu = 1e18, hu = -1e18, lv = 1e18, hv = -1e18;
        for (const QPointF& p : hull) {
            const double pu = QPointF::dotProduct(p, eu), pv = QPointF::dotProduct(p, ev);
            lu = std::min(lu, pu);
            hu = std::max(hu, pu);
            lv = std::min(lv, pv);
            hv = std::max(hv, pv);
        }
        const double area = (hu - lu) * (hv - lv);
        if (bestArea < 0 || area < bestArea) {
            bestArea = area;
            u = eu;
            v = ev;
            minU = lu;
            maxU = hu;
            minV = lv;
            maxV = hv;
        }
    }
    const double lengthU = maxU - minU, lengthV = maxV - minV;
    Outline shape{std::min(lengthU, lengthV), std::max(lengthU, lengthV), false};
    if (shape.shortSide < kMinShortSidePx || shape.longSide < kMinSidePx)
        return std::nullopt;
    const double ratio = shape.longSide / shape.shortSide;
    shape.rectangular = ratio > kMaxSquareRatio;
    if (shape.rectangular && (ratio < kMinRectangleRatio || ratio > kMaxRectangleRatio))
        return std::nullopt;

    // Sample just inside each side, well within the one-module-wide finder line even for small
    // modules, and away from the corners.
    const double inset = std::clamp(std::min(lengthU, lengthV) / 60, 1.0, 3.0);
    const auto darkShare = [&](QPointF from, QPointF to) {
        const QPointF step = to - from;
        const int samples = std::max(8, int(std::hypot(step.x(), step.y())));
        int dark = 0, total = 0;
        for (int k = 0; k <= samples; ++k) {
            const double t = 0.08 + 0.84 * k / samples;
            const QPointF p = from + t * step;
            const int x = int(std::floor(p.x())), y = int(std::floor(p.y()));
            if (x < 0 || y < 0 || x >= grey.width() || y >= grey.height())
                continue;
            ++total;
            dark += grey.constScanLine(y)[x] < threshold ? 1 : 0;
        }
        return total > 0 ? double(dark) / total : 0.0;
    };
    const auto at = [&](double pu, double pv) { return pu * u + pv * v; };
    const double lowU = minU + inset, highU = maxU - inset, lowV = minV + inset, highV = maxV - inset;
    const double sideLowV = darkShare(at(minU, lowV), at(maxU, lowV));
    const double sideHighV = darkShare(at(minU, highV), at(maxU, highV));
    const double sideLowU = darkShare(at(lowU, minV), at(lowU, maxV));
    const double sideHighU = darkShare(at(highU, minV), at(highU, maxV));
    // Two adjacent sides solid, the two opposite ones broken (the timing pattern alternates); a solid
    // block, such as one large module cluster, has four solid sides.
    const auto finderAt = [](double side, double opposite) { return side >= kMinFinderDark && opposite < kMinFinderDark; };
    const bool finderV = finderAt(sideLowV, sideHighV) || finderAt(sideHighV, sideLowV);
    const bool finderU = finderAt(sideLowU, sideHighU) || finderAt(sideHighU, sideLowU);
    if (!finderU || !finderV)
        return std::nullopt;
    return shape;
}

double overlapOfSmaller(const QRectF& a, const QRectF& b)
{
    const QRectF common = a.intersected(b);
    if (common.isEmpty())
        return 0;
    const double smaller = std::min(a.width() * a.height(), b.width() * b.height());
    return smaller > 0 ? common.width() * common.height() / smaller : 0;
}

QString textOf(const DmtxMessage& message)
{
    const QByteArray bytes(reinterpret_cast<const char*>(message.output), int(message.outputIdx));
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (utf8.hasError())
        return QString::fromLatin1(bytes);
    return text;
}

struct ImageDeleter {
    void operator()(DmtxImage* p) const { dmtxImageDestroy(&p); }
};
struct DecodeDeleter {
    void operator()(DmtxDecode* p) const { dmtxDecodeDestroy(&p); }
};
struct RegionDeleter {
    void operator()(DmtxRegion* p) const { dmtxRegionDestroy(&p); }
};
struct MessageDeleter {
    void operator()(DmtxMessage* p) const { dmtxMessageDestroy(&p); }
};

struct CropOutcome {
    std::vector<ScannedSymbol> symbols;
    std::int64_t steps = 0;
    bool exhausted = false; // stopped at the step limit with locations left to examine
};

// Pixel locations of a `width` × `height` decoder image in the order they are examined, each once:
// the row and the column through the centre, then ever finer grids of rows and columns (halving the
// spacing down to kScanGap), nearest the centre first. A line through a symbol crosses its solid
// finder edges near the crop's border, where the decoder takes hold: the lines of one ring are walked
// together, each from both ends inwards. At most `limit` + 1 locations, so that the caller can tell a
// finished search from a cut one.
std::vector<QPoint> scanOrder(int width, int height, std::size_t limit)
{
    std::vector<QPoint> order;
    if (width <= 0 || height <= 0)
        return order;
    const int cx = width / 2, cy = height / 2;
    int spacing = kScanGap;
    while (spacing < std::max(width, height))
        spacing *= 2;
    std::vector<std::uint8_t> listed(std::size_t(width) * height, 0);
    const auto add = [&](int x, int y) {
        std::uint8_t& seen = listed[std::size_t(y) * width + x];
        if (!seen) {
            seen = 1;
            order.push_back(QPoint(x, y));
        }
    };
    struct Line {
        bool row;
        int at;
    };
    std::vector<Line> lines;
    for (; spacing >= kScanGap && order.size() <= limit; spacing /= 2) {
        const int rings = std::max(width, height) / spacing + 1;
        for (int ring = 0; ring <= rings && order.size() <= limit; ++ring) {
            lines.clear();
            for (const int sign : {1, -1}) {
                if (ring == 0 && sign < 0)
                    continue;
                if (const int y = cy + sign * ring * spacing; y >= 0 && y < height)
                    lines.push_back({true, y});
                if (const int x = cx + sign * ring * spacing; x >= 0 && x < width)
                    lines.push_back({false, x});
            }
            for (int k = 0; k < std::max(width, height) && order.size() <= limit; ++k)
                for (const Line& line : lines) {
                    const int length = line.row ? width : height;
                    if (k >= length)
                        continue;
                    const int along = k % 2 == 0 ? k / 2 : length - 1 - k / 2;
                    if (line.row)
                        add(along, line.at);
                    else
                        add(line.at, along);
                }
        }
    }
    if (order.size() > limit + 1)
        order.resize(limit + 1);
    return order;
}

// Decodes the symbols in `crop` of `grey` within `budget` steps; the last followed edge may take the
// count past it. Stops early once a decoded symbol accounts for the blob.
CropOutcome decodeCrop(const QImage& grey, const QRect& crop, const Candidate& candidate, const Outline& shape,
                       std::int64_t budget)
{
    CropOutcome outcome;
    QImage pixels = grey.copy(crop);
    if (pixels.isNull())
        return outcome;
    // Large symbols have large modules: shrinking keeps the decoder's work small without losing them.
    const int scale = 1 + (std::max(pixels.width(), pixels.height()) - 1) / kMaxDecodedSide;

    std::unique_ptr<DmtxImage, ImageDeleter> image(
        dmtxImageCreate(pixels.bits(), pixels.width(), pixels.height(), DmtxPack8bppK));
    if (!image)
        return outcome;
    dmtxImageSetProp(image.get(), DmtxPropRowPadBytes, int(pixels.bytesPerLine()) - pixels.width());
    std::unique_ptr<DmtxDecode, DecodeDeleter> decoder(dmtxDecodeCreate(image.get(), scale));
    if (!decoder)
        return outcome;
    dmtxDecodeSetProp(decoder.get(), DmtxPropSymbolSize, shape.rectangular ? DmtxSymbolRectAuto : DmtxSymbolSquareAuto);
    // The outline measured on the blob bounds the symbol's edges; the cell grid adds some slack.
    dmtxDecodeSetProp(decoder.get(), DmtxPropEdgeMin, std::max(8, int(0.6 * shape.shortSide / scale)));
    dmtxDecodeSetProp(decoder.get(), DmtxPropEdgeMax, int((1.2 * shape.longSide + 2 * candidate.cell) / scale));

    const int decodedWidth = dmtxDecodeGetProp(decoder.get(), DmtxPropWidth);
    const int decodedHeight = dmtxDecodeGetProp(decoder.get(), DmtxPropHeight);
    if (decodedWidth <= 0 || decodedHeight <= 0)
        return outcome;
    const double toPixelsX = double(pixels.width()) / decodedWidth;
    const double toPixelsY = double(pixels.height()) / decodedHeight;

    const std::int64_t edgeSteps = kEdgeSteps + kEdgeStepsPerPixel * (decodedWidth + decodedHeight);
    const std::int64_t regionSteps = std::int64_t(decodedWidth) * decodedHeight / 8;
    // Every location costs at least one step.
    const std::size_t limit = std::size_t(std::max<std::int64_t>(0, budget));
    const std::vector<QPoint> order = scanOrder(decodedWidth, decodedHeight, limit);
    const QRectF blob(candidate.box);
    for (const QPoint& location : order) {
        if (outcome.steps >= budget) {
            outcome.exhausted = true;
            break;
        }
        ++outcome.steps;
        // The decoder marks the pixels of an edge it follows in its cache, starting at the examined
        // location, and skips locations inside a decoded symbol (top bit). A cleared mark that is set
        // afterwards tells that an edge was followed from here.
        unsigned char* mark = dmtxDecodeGetCache(decoder.get(), location.x(), location.y());
        const bool watched = mark && (*mark & 0x80) == 0;
        if (watched)
            *mark = 0;
        std::unique_ptr<DmtxRegion, RegionDeleter> region(
            dmtxRegionScanPixel(decoder.get(), location.x(), location.y()));
        if (watched && *mark != 0)
            outcome.steps += edgeSteps;
        if (!region)
            continue;
        // Sampling the symbol's modules is the other costly part, in proportion to its area.
        outcome.steps += regionSteps;
        std::unique_ptr<DmtxMessage, MessageDeleter> message(
            dmtxDecodeMatrixRegion(decoder.get(), region.get(), DmtxUndefined));
        if (!message)
            continue;
        ScannedSymbol symbol;
        symbol.text = textOf(*message);
        const DmtxVector2 unit[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (int k = 0; k < 4; ++k) {
            DmtxVector2 in = unit[k], p;
            dmtxMatrix3VMultiply(&p, &in, region->fit2raw);
            // libdmtx's y axis points up from the crop's last row (no flip requested).
            symbol.corners[std::size_t(k)] =
                QPointF(crop.x() + p.X * toPixelsX, crop.y() + pixels.height() - p.Y * toPixelsY);
        }
        const QRectF found = symbol.bounds();
        outcome.symbols.push_back(std::move(symbol));
        const QRectF common = found.intersected(blob);
        if (common.width() * common.height() >= 0.5 * blob.width() * blob.height())
            break;
    }
    return outcome;
}

} // namespace

ScanLimits ScanLimits::standard()
{
    return {kCandidateSteps, kPageSteps};
}

ScanResult scanDataMatrix(const QImage& image)
{
    return scanDataMatrix(image, ScanLimits::standard());
}

ScanResult scanDataMatrix(const QImage& image, const ScanLimits& limits)
{
    ScanResult result;
    if (image.isNull() || std::min(image.width(), image.height()) < kMinShortSidePx ||
        std::max(image.width(), image.height()) < kMinSidePx)
        return result;
    std::array<std::uint64_t, 256> histogram;
    const QImage grey = toGrey(image, histogram);
    if (grey.isNull())
        return result;
    const int threshold = otsuThreshold(histogram);

    std::vector<Candidate> candidates;
    CellGrid cells = baseCells(grey, threshold);
    for (int scale = 0; scale < kScales; ++scale) {
        if (scale > 0)
            cells = coarser(cells);
        findCandidates(cells, grey.width(), grey.height(), candidates);
    }

    // The same symbol usually forms a blob at more than one scale; the finer scale's box is tighter.
    struct Checked {
        const Candidate* candidate;
        Outline shape;
    };
    std::vector<Checked> distinct;
    for (const Candidate& c : candidates) {
        const bool seen = std::any_of(distinct.begin(), distinct.end(), [&](const Checked& d) {
            const QRectF a(c.box), b(d.candidate->box);
            const QRectF common = a.intersected(b);
            const double united = a.width() * a.height() + b.width() * b.height() - common.width() * common.height();
            return united > 0 && common.width() * common.height() > 0.6 * united;
        });
        if (seen)
            continue;
        if (const std::optional<Outline> shape = finderOutline(grey, threshold, c))
            distinct.push_back({&c, *shape});
    }

    // Largest first: the blobs that parts of a large symbol form at the finer scales then fall inside
    // a decoded symbol and are skipped.
    std::stable_sort(distinct.begin(), distinct.end(), [](const Checked& a, const Checked& b) {
        return qint64(a.candidate->box.width()) * a.candidate->box.height() >
               qint64(b.candidate->box.width()) * b.candidate->box.height();
    });

    const QRect imageRect(0, 0, grey.width(), grey.height());
    for (const auto& [candidate, shape] : distinct) {
        // A blob inside a symbol already decoded needs no second look.
        const bool explained = std::any_of(result.symbols.begin(), result.symbols.end(), [&](const ScannedSymbol& s) {
            return overlapOfSmaller(s.bounds(), QRectF(candidate->box)) > 0.7;
        });
        if (explained)
            continue;
        const std::int64_t left = limits.pageSteps - result.steps;
        if (left <= 0) {
            // The image's limit is spent: this candidate stays unsearched.
            result.complete = false;
            continue;
        }
        const int side = std::max(candidate->box.width(), candidate->box.height());
        const int margin = std::max(8, side / 8) + candidate->cell;
        const QRect crop = candidate->box.adjusted(-margin, -margin, margin, margin).intersected(imageRect);
        CropOutcome outcome = decodeCrop(grey, crop, *candidate, shape, std::min(limits.candidateSteps, left));
        result.steps += outcome.steps;
        if (outcome.exhausted)
            result.complete = false;
        for (ScannedSymbol& symbol : outcome.symbols) {
            const bool duplicate = std::any_of(result.symbols.begin(), result.symbols.end(), [&](const ScannedSymbol& s) {
                return overlapOfSmaller(s.bounds(), symbol.bounds()) > 0.5;
            });
            if (!duplicate)
                result.symbols.push_back(std::move(symbol));
        }
    }

    std::sort(result.symbols.begin(), result.symbols.end(), [](const ScannedSymbol& a, const ScannedSymbol& b) {
        const QRectF ra = a.bounds(), rb = b.bounds();
        if (ra.top() != rb.top())
            return ra.top() < rb.top();
        return ra.left() < rb.left();
    });
    return result;
}
