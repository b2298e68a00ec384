/*
 * Converts modes and boundary sides to their raw texts and back, turns a dragged rectangle into
 * page fractions, makes ids and compares rules. Parsing walks the list of cases and tests each
 * against rawValue, so a text is spelled in one place, but a case left out of its list could be
 * written and not read back. The id generator is the one piece of changing state and each thread
 * has its own, so drawing ids takes no lock.
 */
#include "split/engine/PDFSplitModel.h"

#include <QByteArrayView>
#include <QHashFunctions>
#include <QRandomGenerator>

#include <algorithm>
#include <array>
#include <cstring>
#include <cmath>

namespace PDFSplit {

QUuid newID()
{
    thread_local QRandomGenerator64 generator = [] {
        std::array<quint32, 16> seed;
        QRandomGenerator::system()->fillRange(seed.data(), seed.size());
        return QRandomGenerator64(seed.data(), seed.data() + seed.size());
    }();
    quint64 halves[2] = {generator.generate(), generator.generate()};
    uchar bytes[16];
    std::memcpy(bytes, halves, sizeof bytes);
    // Overwrites the high four bits and keeps the random low ones: 0xA7 becomes 0x47. With the two
    // bits fixed in byte 8, 122 random bits remain.
    bytes[6] = uchar((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = uchar((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    return QUuid::fromRfc4122(QByteArrayView(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

const QList<Mode>& allModes()
{
    static const QList<Mode> modes{Mode::keywords, Mode::ranges, Mode::every, Mode::parity, Mode::bookmarks, Mode::boundaries};
    return modes;
}

const QList<BoundarySide>& allBoundarySides()
{
    static const QList<BoundarySide> sides{BoundarySide::before, BoundarySide::after};
    return sides;
}

QString rawValue(Mode mode)
{
    switch (mode) {
    case Mode::keywords:
        return QStringLiteral("keywords");
    case Mode::ranges:
        return QStringLiteral("ranges");
    case Mode::every:
        return QStringLiteral("every");
    case Mode::parity:
        return QStringLiteral("parity");
    case Mode::bookmarks:
        return QStringLiteral("bookmarks");
    case Mode::boundaries:
        return QStringLiteral("boundaries");
    }
    // Reached only by a value outside the enum, which gives a null text. Without a default label a
    // compiler can still warn about a mode the switch misses.
    return {};
}

QString rawValue(BoundarySide side)
{
    return side == BoundarySide::after ? QStringLiteral("页后") : QStringLiteral("页前");
}

std::optional<Mode> modeFromRawValue(QStringView text)
{
    for (Mode mode : allModes())
        if (text == rawValue(mode))
            return mode;
    return std::nullopt;
}

std::optional<BoundarySide> boundarySideFromRawValue(QStringView text)
{
    for (BoundarySide side : allBoundarySides())
        if (text == rawValue(side))
            return side;
    return std::nullopt;
}

std::optional<Region> Region::fromRect(const QRectF& rect, QSizeF displayedSize)
{
    const double W = displayedSize.width();
    const double H = displayedSize.height();
    if (!std::isfinite(W) || !std::isfinite(H) || !(W > 0) || !(H > 0))
        return std::nullopt;
    const double values[] = {rect.x(), rect.y(), rect.width(), rect.height()};
    if (!std::all_of(std::begin(values), std::end(values), [](double v) { return std::isfinite(v); }))
        return std::nullopt;
    // Standardised (a drag may go left or up), then clipped to the page.
    const double left = std::max(std::min(rect.left(), rect.right()), 0.0);
    // For a page 500 wide, a drag from x 550 with width -150 ends up spanning 400 to 500, so the
    // region gets x 0.8 and width 0.2.
    const double right = std::min(std::max(rect.left(), rect.right()), W);
    const double top = std::max(std::min(rect.top(), rect.bottom()), 0.0);
    const double bottom = std::min(std::max(rect.top(), rect.bottom()), H);
    // A rectangle wholly beside the page crosses over here: x from -50 to -20 gives left 0 and
    // right -20. One that just touches an edge passes with zero size and falls to the thickness
    // test below.
    if (!(right >= left) || !(bottom >= top))
        return std::nullopt;
    const double width = right - left;
    const double height = bottom - top;
    if (width / W < 0.005 || height / H < 0.005)
        return std::nullopt;
    return Region{left / W, top / H, width / W, height / H};
}

size_t qHash(const Region& region, size_t seed)
{
    // Adding 0.0 turns −0.0 into +0.0, so values that compare equal hash equal.
    return qHashMulti(seed, region.x + 0.0, region.y + 0.0, region.width + 0.0, region.height + 0.0);
}

QStringList KeywordEvidence::values() const
{
    QStringList result;
    result.reserve(locations.size());
    for (const KeywordLocation& location : locations)
        result.append(location.value);
    return result;
}

bool EvidenceLocations::hasRectangles() const
{
    const auto any = [](const QList<KeywordLocation>& list) {
        return std::any_of(list.begin(), list.end(), [](const KeywordLocation& l) { return !l.rectangles.isEmpty(); });
    };
    return !field.isEmpty() || any(keywords) || any(candidates);
}

namespace {

bool canonicallyEqual(const QString& a, const QString& b)
{
    if (a == b)
        return true;
    // Form D folds canonical differences only, so full-width and half-width digits stay different.
    return a.normalized(QString::NormalizationForm_D) == b.normalized(QString::NormalizationForm_D);
}

bool canonicallyEqual(const std::optional<QString>& a, const std::optional<QString>& b)
{
    if (a.has_value() != b.has_value())
        return false;
    // Both are present or both absent by now, so one test guards both dereferences.
    return !a || canonicallyEqual(*a, *b);
}

} // namespace

bool Rule::operator==(const Rule& other) const
{
    // An absent side differs from an explicit `before`, although both cut alike.
    return mode == other.mode && canonicallyEqual(ranges, other.ranges)
           && canonicallyEqual(pagesPerGroup, other.pagesPerGroup) && canonicallyEqual(boundaryText, other.boundaryText)
           && boundarySide == other.boundarySide && canonicallyEqual(keywords, other.keywords)
           && contentRegion == other.contentRegion;
}

} // namespace PDFSplit
