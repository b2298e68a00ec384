/*
 * Turns one watermark into its stored JSON and back, and supplies the hash and one-line text that
 * go with it. Reading is lenient about what is absent and strict about what is present: a missing
 * key takes a default, while a wrong type or an unknown alignment rejects the whole value.
 * Placement is left to the page numbering's own encoder and decoder, except for the older form,
 * which is translated here. Alignment goes through the same raw strings in writing, reading and
 * hashing.
 */
#include "watermark/engine/PDFWatermarkSettings.h"

#include <QHashFunctions>
#include <QStringList>

#include <cmath>

namespace PDFWatermark {

namespace {

double finite(double value)
{
    // A null in the stored form would pass for an absent key: an opacity of NaN would come back as
    // 0.25 with no sign that it was lost.
    if (!std::isfinite(value))
        throw PDFPageNumbering::EncodingError();
    return value;
}

// The decoded value of an optional key: absent or null gives `fallback`; `ok` turns false for a
// value of another JSON type.
template <typename T, typename Read>
T optionalKey(const QJsonObject& object, const QString& key, T fallback, bool& ok, QJsonValue::Type type, Read read)
{
    // A wrong type also returns `fallback`, so the result means nothing until the caller has
    // looked at `ok`. `ok` is never set back to true, which lets several reads share one check.
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return fallback;
    if (value.type() != type) {
        ok = false;
        return fallback;
    }
    return read(value);
}

// Keeps the column of an older position and drops its row: "topLeft" and "centerLeft" both become
// bottomLeft. Text outside the three lists, the empty string of an absent key included, goes to
// bottomRight.
PDFPageNumbering::Position legacyPosition(const QString& raw)
{
    static const QStringList left{QStringLiteral("topLeft"), QStringLiteral("centerLeft"), QStringLiteral("bottomLeft")};
    static const QStringList right{QStringLiteral("topRight"), QStringLiteral("centerRight"), QStringLiteral("bottomRight")};
    static const QStringList center{QStringLiteral("topCenter"), QStringLiteral("center"), QStringLiteral("bottomCenter")};
    if (left.contains(raw))
        return PDFPageNumbering::Position::bottomLeft;
    if (center.contains(raw))
        return PDFPageNumbering::Position::bottomCenter;
    (void)right; // the default
    return PDFPageNumbering::Position::bottomRight;
}

} // namespace

QString rawValue(Alignment alignment)
{
    switch (alignment) {
    case Alignment::left: return QStringLiteral("left");
    case Alignment::center: return QStringLiteral("center");
    case Alignment::right: return QStringLiteral("right");
    }
    return {};
}

std::optional<Alignment> alignmentFromRawValue(const QString& raw)
{
    // Searching through `rawValue` keeps one table for both directions; a new alignment must also
    // be added to `allAlignments` to be readable.
    for (Alignment alignment : allAlignments)
        if (rawValue(alignment) == raw)
            return alignment;
    return std::nullopt;
}

size_t Settings::hash(size_t seed) const
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, text);
    seed = combine(seed, placement.hash());
    seed = combine(seed, rawValue(alignment));
    // −0.0 == 0.0 holds in `operator==`, so both must feed the same bits or equal settings could
    // hash differently.
    seed = combine(seed, opacity == 0 ? 0.0 : opacity);
    return seed;
}

QString Settings::summary() const
{
    QString normalised = text;
    normalised.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    normalised.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList kept;
    // For example "A\r\n\r\n  B " splits into "A", "" and "  B ", and gives "A · B".
    for (const QString& line : normalised.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed(); // QChar::isSpace: U+3000 and line breaks included
        if (!trimmed.isEmpty())
            kept.append(trimmed);
    }
    return kept.join(QStringLiteral(" · "));
}

QJsonObject toJson(const Settings& settings)
{
    QJsonObject object;
    object.insert(QStringLiteral("text"), settings.text);
    object.insert(QStringLiteral("placement"), PDFPageNumbering::toJson(settings.placement));
    object.insert(QStringLiteral("alignment"), rawValue(settings.alignment));
    object.insert(QStringLiteral("opacity"), finite(settings.opacity));
    return object;
}

std::optional<Settings> settingsFromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    bool ok = true;
    const auto readString = [](const QJsonValue& v) { return v.toString(); };
    const auto readNumber = [](const QJsonValue& v) { return v.toDouble(); };

    Settings settings;
    settings.text = optionalKey(object, QStringLiteral("text"), QString(), ok, QJsonValue::String, readString);
    const QString alignment =
        optionalKey(object, QStringLiteral("alignment"), QStringLiteral("center"), ok, QJsonValue::String, readString);
    // The default for a missing key, 0.25, differs from the 1 a fresh `Settings` starts with, so
    // the fallback has to be spelled out here.
    settings.opacity = optionalKey(object, QStringLiteral("opacity"), 0.25, ok, QJsonValue::Double, readNumber);
    if (!ok)
        return std::nullopt;
    const std::optional<Alignment> parsedAlignment = alignmentFromRawValue(alignment);
    if (!parsedAlignment)
        return std::nullopt;
    settings.alignment = *parsedAlignment;

    PDFPageNumbering::Settings placement; // bottom right, 3 mm, 5 mm, Liberation Sans, 12 pt
    // The mere presence of the key decides: with a null placement the older keys are not
    // consulted, and the defaults above stand.
    if (object.contains(QStringLiteral("placement"))) {
        const QJsonValue stored = object.value(QStringLiteral("placement"));
        if (!stored.isNull()) {
            const std::optional<PDFPageNumbering::Settings> decoded = PDFPageNumbering::settingsFromJson(stored);
            if (!decoded)
                return std::nullopt;
            placement = *decoded;
        }
    } else {
        const QString position =
            optionalKey(object, QStringLiteral("position"), QString(), ok, QJsonValue::String, readString);
        const double points =
            optionalKey(object, QStringLiteral("fontPoints"), 32.0, ok, QJsonValue::Double, readNumber);
        if (!ok)
            return std::nullopt;
        placement.position = legacyPosition(position);
        // An absent size gives 32 and a stored 144 is kept, while 0.5 or 200 becomes 12.
        // Out-of-range sizes are replaced, not clamped to the nearest bound.
        placement.fontPoints = points >= 1 && points <= 144 ? points : 12;
    }
    settings.placement = placement;
    return settings;
}

} // namespace PDFWatermark
