/*
 * Works out where a page number and its source page go on an output canvas, and handles the
 * settings behind it: stored form, hash and fonts. Layout's constructor gets a font from
 * graphicsFont, lets measure size the digits, shrinks and places the plate, then scales the page
 * into the remaining space; drawMark paints the resulting mark without measuring again. The JSON
 * functions refuse wrong types but let odd ranges through, since Layout guards values on use.
 * Shared state is limited to the font tables: one built once from the resources, and an optional
 * replacement behind a mutex.
 */
#include "pdfservices/PDFPageNumbering.h"

#include "platform/pdf/Canvas.h"

#include <QFile>
#include <QHashFunctions>
#include <QTransform>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <mutex>

namespace PDFPageNumbering {

namespace {

constexpr double pointsPerMillimeter = 72.0 / 25.4;
constexpr double defaultFontPoints = 12;
constexpr double maximumHeightShare = 0.35;
constexpr int adjustmentLimit = 20;

// ---- Font table -------------------------------------------------------------------------------

using FontTable = std::array<std::optional<FontData>, allFonts.size()>;

// Entries are indexed by the enumerator's value, so allFonts must list every Font, numbered from 0
// without gaps; a font missing there would index past the array. A font without bytes stays an
// empty entry and becomes an error only when graphicsFont is asked for it.
std::shared_ptr<const FontTable> buildTable(const ScopedFontSource::Source& source)
{
    auto table = std::make_shared<FontTable>();
    for (Font font : allFonts) {
        std::optional<QByteArray> bytes = source(font);
        if (bytes)
            (*table)[size_t(font)] = FontData::fromBytes(std::move(*bytes));
    }
    return table;
}

std::optional<QByteArray> readResource(Font font)
{
    QFile file(QStringLiteral(":/PageNumberFonts/%1.ttf").arg(rawValue(font)));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.readAll();
    // readAll() has no failure result of its own, so without this check a partly read file would
    // pass for a font.
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

// Concurrent first callers wait in call_once until the table is complete. It is never reassigned
// afterwards, so the returned reference stays valid without a lock.
const FontTable& bundledFonts()
{
    static std::once_flag once;
    static std::shared_ptr<const FontTable> table;
    std::call_once(once, [] { table = buildTable(&readResource); });
    return *table;
}

// Protects the pointer, not the table behind it: tables are const once published, so readers copy
// the pointer and let go of the lock.
std::mutex overrideMutex;
std::shared_ptr<const FontTable> overrideTable; // guarded by overrideMutex

// ---- Measuring ---------------------------------------------------------------------------------

struct Measurement {
    ShapedLine line;
    double width;
    double height;
    double padding;
    double descent;
};

// In fit mode the plate ends at the tops of the digits (it lies on white paper there); otherwise
// it has the padding on all four sides of the ascent-descent box.
Measurement measure(const QString& text, const FontData& font, double points, bool fit)
{
    ShapedLine line(font, text, points);
    const double padding = points * 3.0 / 11.0;
    double top = line.ascent() + padding;
    if (fit) {
        const QRectF glyphs = line.glyphPathBounds();
        // An empty outline has no digit tops, so the plate then ends at the baseline. With padding
        // 3, descent 2.5 and digit tops at 8, the fit height is 13.5; an ascent of 10 would make
        // it 18.5 in the other modes.
        top = glyphs.isNull() ? 0.0 : glyphs.y() + glyphs.height();
    }
    const double width = line.width() + 2 * padding;
    const double height = padding + line.descent() + top;
    // Read before the return because braced initialisers run left to right: the line has already
    // been moved from when the later members are filled.
    const double descent = line.descent();
    return {std::move(line), width, height, padding, descent};
}

// Stored sizes may be anything; the layout must never divide by zero or produce NaN.
double usableFontPoints(double points)
{
    return std::isfinite(points) && points > 0 ? points : defaultFontPoints;
}

double usableMargin(double millimeters)
{
    return std::isfinite(millimeters) && millimeters > 0 ? millimeters : 0.0;
}

// Infinity stands for "no limit" in the callers, whose tests all ask whether a ratio is below 1.
double ratio(double numerator, double denominator)
{
    return denominator > 0 ? numerator / denominator : std::numeric_limits<double>::infinity();
}

// Never enlarges: the width limit applies only when the page is too wide, the height limit
// otherwise only when the page is too high.
double fittingScale(double fitW, double fitH)
{
    // The result is the smallest of 1, fitW and fitH: 0.8 and 0.9 give 0.8, 1.5 and 0.9 give 0.9,
    // 1.5 and 2 give 1.
    if (fitW < 1)
        return std::min(fitW, fitH);
    if (fitH < 1)
        return fitH;
    return 1;
}

// ---- JSON --------------------------------------------------------------------------------------

double finite(double value)
{
    // Qt's JSON writer puts null in place of such a value, and number() would then refuse it on
    // reading, losing the whole settings object.
    if (!std::isfinite(value))
        throw EncodingError();
    return value;
}

std::optional<double> number(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (!value.isDouble())
        return std::nullopt;
    return value.toDouble();
}

std::optional<QString> string(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

// Hashes equal values alike: 0.0 and -0.0 compare equal.
double hashable(double value)
{
    return value == 0 ? 0.0 : value;
}

} // namespace

// These strings are what toJson stores and what the parsers compare against, so changing one makes
// existing settings unreadable. The empty result is reached only by a value outside the
// enumerators.
QString rawValue(Mode mode)
{
    switch (mode) {
    case Mode::off: return QStringLiteral("off");
    case Mode::fit: return QStringLiteral("fit");
    case Mode::overlay: return QStringLiteral("overlay");
    }
    return {};
}

QString rawValue(Position position)
{
    switch (position) {
    case Position::bottomLeft: return QStringLiteral("bottomLeft");
    case Position::bottomCenter: return QStringLiteral("bottomCenter");
    case Position::bottomRight: return QStringLiteral("bottomRight");
    }
    return {};
}

QString rawValue(Font font)
{
    switch (font) {
    case Font::liberationSans: return QStringLiteral("LiberationSans-Bold");
    case Font::notoSans: return QStringLiteral("NotoSans-Bold");
    }
    return {};
}

// Searches by way of rawValue, so writing and parsing cannot drift apart. A mode left out of
// allModes could be stored but not read back.
std::optional<Mode> modeFromRawValue(const QString& raw)
{
    for (Mode mode : allModes)
        if (rawValue(mode) == raw)
            return mode;
    return std::nullopt;
}

std::optional<Position> positionFromRawValue(const QString& raw)
{
    for (Position position : allPositions)
        if (rawValue(position) == raw)
            return position;
    return std::nullopt;
}

std::optional<Font> fontFromRawValue(const QString& raw)
{
    for (Font font : allFonts)
        if (rawValue(font) == raw)
            return font;
    return std::nullopt;
}

QString displayName(Font font)
{
    switch (font) {
    case Font::liberationSans: return QStringLiteral("Liberation Sans 粗体");
    case Font::notoSans: return QStringLiteral("Noto Sans 粗体");
    }
    return {};
}

size_t Settings::hash(size_t seed) const
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, rawValue(position));
    seed = combine(seed, hashable(bottomMillimeters));
    seed = combine(seed, hashable(sideMillimeters));
    seed = combine(seed, rawValue(font));
    seed = combine(seed, hashable(fontPoints));
    // The flag separates an absent adjustment from a stored 0, which operator== also treats as
    // different.
    seed = combine(seed, fitAdjustment.has_value());
    if (fitAdjustment)
        seed = combine(seed, *fitAdjustment);
    return seed;
}

size_t Style::hash(size_t seed) const
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, rawValue(mode));
    return settings.hash(seed);
}

QJsonObject toJson(const Settings& settings)
{
    QJsonObject object;
    object.insert(QStringLiteral("position"), rawValue(settings.position));
    object.insert(QStringLiteral("bottomMillimeters"), finite(settings.bottomMillimeters));
    object.insert(QStringLiteral("sideMillimeters"), finite(settings.sideMillimeters));
    object.insert(QStringLiteral("font"), rawValue(settings.font));
    object.insert(QStringLiteral("fontPoints"), finite(settings.fontPoints));
    if (settings.fitAdjustment)
        object.insert(QStringLiteral("fitAdjustment"), *settings.fitAdjustment);
    return object;
}

QJsonObject toJson(const Style& style)
{
    QJsonObject object;
    object.insert(QStringLiteral("mode"), rawValue(style.mode));
    object.insert(QStringLiteral("settings"), toJson(style.settings));
    return object;
}

// Checks types and names only: a font size of 0 or a margin of -4 is accepted here and replaced
// when Layout uses it.
std::optional<Settings> settingsFromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const auto positionText = string(object, QStringLiteral("position"));
    const auto bottom = number(object, QStringLiteral("bottomMillimeters"));
    const auto side = number(object, QStringLiteral("sideMillimeters"));
    const auto fontText = string(object, QStringLiteral("font"));
    const auto points = number(object, QStringLiteral("fontPoints"));
    if (!positionText || !bottom || !side || !fontText || !points)
        return std::nullopt;
    const auto position = positionFromRawValue(*positionText);
    const auto font = fontFromRawValue(*fontText);
    if (!position || !font)
        return std::nullopt;

    Settings settings{*position, *bottom, *side, *font, *points, std::nullopt};
    const QJsonValue adjustment = object.value(QStringLiteral("fitAdjustment"));
    if (!adjustment.isUndefined() && !adjustment.isNull()) {
        if (!adjustment.isDouble())
            return std::nullopt;
        const double whole = adjustment.toDouble();
        // The range test must come before the cast, as converting a double outside int's range is
        // undefined. 3.0 passes and 3.5 fails; 50 is kept as 50 and limited to 20 only in Layout.
        if (whole != std::trunc(whole) || whole < double(INT_MIN) || whole > double(INT_MAX))
            return std::nullopt;
        settings.fitAdjustment = int(whole);
    }
    return settings;
}

std::optional<Style> styleFromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const auto modeText = string(object, QStringLiteral("mode"));
    if (!modeText)
        return std::nullopt;
    const auto mode = modeFromRawValue(*modeText);
    // Settings are required even when the mode is "off"; a missing key arrives as undefined and is
    // refused.
    const auto settings = settingsFromJson(object.value(QStringLiteral("settings")));
    if (!mode || !settings)
        return std::nullopt;
    return Style{*mode, *settings};
}

FontData graphicsFont(Font font)
{
    // This copy keeps the table alive after the lock is released, even if a ScopedFontSource ends
    // meanwhile. A replacement lacking the font does not fall back to the bundled one.
    std::shared_ptr<const FontTable> replaced;
    {
        std::lock_guard lock(overrideMutex);
        replaced = overrideTable;
    }
    const FontTable& table = replaced ? *replaced : bundledFonts();
    const std::optional<FontData>& entry = table[size_t(font)];
    if (!entry)
        throw PDFDocumentFailure::numberFontUnavailable(displayName(font));
    return *entry;
}

struct ScopedFontSource::Previous {
    std::shared_ptr<const FontTable> table;
};

// The source runs before the lock is taken, so it may take its time or throw without affecting the
// current table. Nested instances must end in reverse order, because each puts back the table it
// found; a null one means the bundled fonts.
ScopedFontSource::ScopedFontSource(const Source& source)
    : previous_(std::make_unique<Previous>())
{
    auto table = buildTable(source);
    std::lock_guard lock(overrideMutex);
    previous_->table = std::exchange(overrideTable, std::move(table));
}

ScopedFontSource::~ScopedFontSource()
{
    std::lock_guard lock(overrideMutex);
    overrideTable = std::move(previous_->table);
}

Layout::Layout(QSizeF size, QSizeF canvas, int pageNumber, const Style& style)
{
    const double W = canvas.width();
    const double H = canvas.height();
    const double w = size.width();
    const double h = size.height();
    const bool fit = style.mode == Mode::fit;
    const Settings& settings = style.settings;

    double reserve = 0;
    if (style.mode != Mode::off) {
        const QString text = QString::number(pageNumber);
        const FontData font = graphicsFont(settings.font);
        const double points = usableFontPoints(settings.fontPoints);
        Measurement plate = measure(text, font, points, fit);

        // The plate stays within the lowest 35 % of the canvas and within its width.
        const double maxH = maximumHeightShare * H;
        // Both limits feed one factor. With H = 100 the height limit is 35, so a plate 50 high
        // gives 0.7; if it is also 80 wide on a canvas of 40, 0.5 wins and 12 pt becomes 6 pt.
        // Factors of 1 or more change nothing.
        double s = ratio(maxH, plate.height);
        if (ratio(W, plate.width) < 1)
            s = std::min(s, ratio(W, plate.width));
        if (s < 1)
            plate = measure(text, font, points * s, fit);

        // The margin gives way before the plate does: with a limit of 35 and a plate 20 high, at
        // most 15 points of margin remain. The default 3 mm is about 8.5 points.
        const double bottom = std::min(std::max(0.0, maxH - plate.height),
                                       usableMargin(settings.bottomMillimeters) * pointsPerMillimeter);
        // Half the free width is the most a side margin can take, so a left or right plate stops
        // at the centre instead of crossing it.
        const double side = std::min(std::max(0.0, (W - plate.width) / 2),
                                     usableMargin(settings.sideMillimeters) * pointsPerMillimeter);
        double x = 0;
        switch (settings.position) {
        case Position::bottomLeft: x = side; break;
        case Position::bottomCenter: x = (W - plate.width) / 2; break;
        case Position::bottomRight: x = W - plate.width - side; break;
        }
        const QRectF bounds(x, bottom, plate.width, plate.height);
        const QPointF baseline(x + plate.padding, bottom + plate.padding + plate.descent);
        // A band of the plate's height plus its margin, once below and once above, keeps the page
        // centred.
        if (fit)
            reserve = 2 * (bottom + plate.height);
        mark = PageNumberMark{std::move(plate.line), bounds, baseline};
    }

    const double fitW = ratio(W, w);
    const double base = fittingScale(fitW, ratio(H - reserve, h));
    // Stored percentages beyond ±20 are cut here, and modes other than fit ignore them.
    const int adjustment = fit && settings.fitAdjustment
        ? std::clamp(*settings.fitAdjustment, -adjustmentLimit, adjustmentLimit)
        : 0;
    // For a page and canvas both 800 high and equally wide, a reserve of 40 gives a base of 0.95.
    // An adjustment of 3 makes it 0.9785; 10 would make it 1.045, which the cap holds at 1.
    const double wanted = base * (1 + adjustment / 100.0);
    // A positive adjustment may give back the reserved band, but never enlarges the page.
    const double cap = fittingScale(fitW, ratio(H, h));
    const double k = std::min(wanted, cap);

    // Centring splits the free height evenly, so in that example without adjustment the page
    // starts at 20, exactly where the plate's band ends.
    contentFrame = QRectF((W - k * w) / 2, (H - k * h) / 2, k * w, k * h);
    if (fit)
        paper = QRectF(0, 0, W, H);
}

void drawMark(const PageNumberMark& mark, Canvas& canvas)
{
    canvas.save();
    // The plate is filled before the translation because its bounds are canvas coordinates, while
    // the line is drawn from its own origin.
    canvas.fillRect(mark.bounds, RGBColor::white());
    canvas.concat(QTransform::fromTranslate(mark.baseline.x(), mark.baseline.y()));
    canvas.fillText(mark.line, RGBColor::black());
    canvas.restore();
}

} // namespace PDFPageNumbering
