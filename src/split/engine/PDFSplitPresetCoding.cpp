/*
 * Turns split presets into JSON and back with two mirrored sets of functions that nest alike:
 * list, preset, rule, region. Writing reports trouble by an exception that passes up through the
 * levels, while reading returns an empty optional that each level hands on, so one bad region
 * discards the whole list. The key names are spelled out separately in the writers and the readers
 * and have to be changed in both.
 */
#include "split/engine/PDFSplitPresetCoding.h"

#include "platform/fs/UuidText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>

namespace PDFSplit {

QString PresetEncodingError::message() const
{
    return QStringLiteral("拆分预设含有无法保存的数值。");
}

QJsonObject toJson(const Region& region)
{
    // All four numbers are tested before the object is built, so infinity or NaN in one region
    // stops encodePresets for the whole list instead of giving partial output.
    for (double v : {region.x, region.y, region.width, region.height})
        if (!std::isfinite(v))
            throw PresetEncodingError();
    return QJsonObject{{QStringLiteral("x"), region.x},
                       {QStringLiteral("y"), region.y},
                       {QStringLiteral("width"), region.width},
                       {QStringLiteral("height"), region.height}};
}

QJsonObject toJson(const Rule& rule)
{
    // These four keys are written even when their text is empty, because ruleFromJson rejects a
    // rule that lacks one of them.
    QJsonObject object{{QStringLiteral("mode"), rawValue(rule.mode)},
                       {QStringLiteral("ranges"), rule.ranges},
                       {QStringLiteral("pagesPerGroup"), rule.pagesPerGroup},
                       {QStringLiteral("keywords"), rule.keywords}};
    // An optional that is set but empty is still written, as "", and so reads back as set rather
    // than absent.
    if (rule.boundaryText)
        object.insert(QStringLiteral("boundaryText"), *rule.boundaryText);
    if (rule.boundarySide)
        object.insert(QStringLiteral("boundarySide"), rawValue(*rule.boundarySide));
    if (rule.contentRegion)
        object.insert(QStringLiteral("contentRegion"), toJson(*rule.contentRegion));
    return object;
}

QJsonObject toJson(const Preset& preset)
{
    return QJsonObject{{QStringLiteral("id"), UuidText::write(preset.id)},
                       {QStringLiteral("name"), preset.name},
                       {QStringLiteral("rule"), toJson(preset.rule)}};
}

namespace {

// A missing key and null both mean absent.
bool absent(const QJsonValue& value)
{
    return value.isUndefined() || value.isNull();
}

// Keeps an empty string, which is a valid value, apart from a missing or wrongly typed one, which
// gives nullopt.
std::optional<QString> requiredString(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

} // namespace

std::optional<Region> regionFromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    double numbers[4];
    // The order must match the brace initialisation of Region below, since the values are passed
    // by position.
    const char* keys[] = {"x", "y", "width", "height"};
    for (int i = 0; i < 4; ++i) {
        const QJsonValue number = object.value(QLatin1String(keys[i]));
        // Whole numbers pass too, as Qt reports every JSON number as a double; a string such as
        // "0.5" does not.
        if (!number.isDouble())
            return std::nullopt;
        numbers[i] = number.toDouble();
    }
    return Region{numbers[0], numbers[1], numbers[2], numbers[3]};
}

std::optional<Rule> ruleFromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const std::optional<QString> modeText = requiredString(object, "mode");
    const std::optional<QString> ranges = requiredString(object, "ranges");
    const std::optional<QString> pagesPerGroup = requiredString(object, "pagesPerGroup");
    const std::optional<QString> keywords = requiredString(object, "keywords");
    if (!modeText || !ranges || !pagesPerGroup || !keywords)
        return std::nullopt;
    const std::optional<Mode> mode = modeFromRawValue(*modeText);
    if (!mode)
        return std::nullopt;

    Rule rule;
    rule.mode = *mode;
    rule.ranges = *ranges;
    rule.pagesPerGroup = *pagesPerGroup;
    rule.keywords = *keywords;

    const QJsonValue boundaryText = object.value(QStringLiteral("boundaryText"));
    if (!absent(boundaryText)) {
        if (!boundaryText.isString())
            return std::nullopt;
        rule.boundaryText = boundaryText.toString();
    }
    const QJsonValue side = object.value(QStringLiteral("boundarySide"));
    if (!absent(side)) {
        if (!side.isString())
            return std::nullopt;
        // The result goes straight into the optional field, so an unknown raw value leaves it
        // empty; the test below turns that into a failed read instead of a rule that silently lost
        // its side.
        rule.boundarySide = boundarySideFromRawValue(side.toString());
        if (!rule.boundarySide)
            return std::nullopt;
    }
    const QJsonValue region = object.value(QStringLiteral("contentRegion"));
    if (!absent(region)) {
        rule.contentRegion = regionFromJson(region);
        if (!rule.contentRegion)
            return std::nullopt;
    }
    return rule;
}

std::optional<Preset> presetFromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const std::optional<QString> idText = requiredString(object, "id");
    const std::optional<QString> name = requiredString(object, "name");
    if (!idText || !name)
        return std::nullopt;
    const std::optional<QUuid> id = UuidText::parse(*idText);
    if (!id)
        return std::nullopt;
    // A missing rule key arrives as Undefined, which ruleFromJson refuses as not being an object.
    // Left non-const so that the rule can be moved out below.
    std::optional<Rule> rule = ruleFromJson(object.value(QStringLiteral("rule")));
    if (!rule)
        return std::nullopt;
    return Preset{*id, *name, std::move(*rule)};
}

QByteArray encodePresets(const QList<Preset>& presets)
{
    QJsonArray array;
    for (const Preset& preset : presets)
        array.append(toJson(preset));
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

std::optional<QList<Preset>> decodePresets(const QByteArray& bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // A top-level object parses without error, so the array test is needed as well.
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    QList<Preset> presets;
    for (const QJsonValue& element : document.array()) {
        std::optional<Preset> preset = presetFromJson(element);
        if (!preset)
            return std::nullopt;
        presets.append(std::move(*preset));
    }
    // The stored text [] gives an empty list, which callers can tell from nullopt for unreadable
    // bytes.
    return presets;
}

} // namespace PDFSplit
