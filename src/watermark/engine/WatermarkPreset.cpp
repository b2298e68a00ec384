/*
 * Provides the starting settings of a preset and stores lists of presets as compact JSON. The list
 * functions work through `toJson` and `fromJson`, which in turn leave the settings to the
 * watermark's own coder. Decoding is all or nothing: one unreadable entry gives an empty list with
 * the flag set, so a caller can tell damaged data from a list that is merely empty.
 */
#include "watermark/engine/WatermarkPreset.h"

#include "platform/fs/UuidText.h"

#include <QJsonArray>
#include <QJsonDocument>

PDFWatermark::Settings WatermarkPreset::newSettings()
{
    // The text is left empty; the remaining fields are set here, so they do not depend on the
    // defaults of the types.
    PDFWatermark::Settings settings;
    settings.placement.position = PDFPageNumbering::Position::bottomCenter;
    settings.placement.bottomMillimeters = 8;
    settings.placement.sideMillimeters = 5;
    settings.placement.font = PDFPageNumbering::Font::liberationSans;
    settings.placement.fontPoints = 15;
    settings.placement.fitAdjustment.reset();
    settings.alignment = PDFWatermark::Alignment::center;
    settings.opacity = 1.0;
    return settings;
}

QJsonObject WatermarkPreset::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("id"), UuidText::write(id));
    object.insert(QStringLiteral("name"), name);
    object.insert(QStringLiteral("settings"), PDFWatermark::toJson(settings));
    return object;
}

std::optional<WatermarkPreset> WatermarkPreset::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue id = object.value(QStringLiteral("id"));
    const QJsonValue name = object.value(QStringLiteral("name"));
    if (!id.isString() || !name.isString())
        return std::nullopt;
    const std::optional<QUuid> uuid = UuidText::parse(id.toString());
    if (!uuid)
        return std::nullopt;
    // An absent "settings" key yields an undefined value, which is not an object, so the preset is
    // rejected. An empty object is accepted and takes the decoder's defaults.
    const std::optional<PDFWatermark::Settings> settings = PDFWatermark::settingsFromJson(object.value(QStringLiteral("settings")));
    if (!settings)
        return std::nullopt;
    WatermarkPreset preset;
    preset.id = *uuid;
    preset.name = name.toString();
    preset.settings = *settings;
    return preset;
}

QByteArray WatermarkPreset::encodeList(const QList<WatermarkPreset>& presets)
{
    QJsonArray array;
    for (const WatermarkPreset& preset : presets)
        array.append(preset.toJson());
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

WatermarkPreset::StoredList WatermarkPreset::decodeList(const QByteArray& data)
{
    // No data at all counts as an empty list, not as damage; the JSON parser would report an error
    // for it.
    if (data.isEmpty())
        return {};
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return {{}, true};
    QList<WatermarkPreset> presets;
    for (const QJsonValue& item : document.array()) {
        std::optional<WatermarkPreset> preset = fromJson(item);
        // Entries already read are discarded too: with three presets and a bad second one, the
        // first is not returned.
        if (!preset)
            return {{}, true};
        presets.append(std::move(*preset));
    }
    return {presets, false};
}
