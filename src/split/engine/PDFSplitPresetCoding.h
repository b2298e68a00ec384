#pragma once

#include "platform/Error.h"
#include "split/engine/PDFSplitModel.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>

#include <optional>

// The stored JSON form of split presets, rules and regions. The split tab keeps the whole preset
// list as one compact JSON array (UTF-8) under the user default `presetsKey`. Optional keys are
// written only when present; readers take a missing or null optional as absent, ignore unknown
// keys, require exact JSON types and raw values, and take the UUID in either letter case (36
// characters; braces are malformed). Stateless; any thread.
namespace PDFSplit {

inline constexpr const char* presetsKey = "pdf-split-presets-v1";

// A preset list could not be written: a region holds a non-finite number, which JSON cannot store
// (QJsonDocument would write null, and the next read would lose the whole list).
class PresetEncodingError : public UserError {
public:
    // "拆分预设含有无法保存的数值。"
    QString message() const override;
};

// Throw PresetEncodingError for a non-finite region number.
QJsonObject toJson(const Region& region);
QJsonObject toJson(const Rule& rule);
QJsonObject toJson(const Preset& preset);

// Nothing when the value breaks the stored form.
std::optional<Region> regionFromJson(const QJsonValue& value);
std::optional<Rule> ruleFromJson(const QJsonValue& value);
std::optional<Preset> presetFromJson(const QJsonValue& value);

// The list as stored, in list order. Throws PresetEncodingError.
QByteArray encodePresets(const QList<Preset>& presets);
// The stored list; nothing when the bytes are not a JSON array or any element is unreadable
// (nothing is read partially).
std::optional<QList<Preset>> decodePresets(const QByteArray& bytes);

} // namespace PDFSplit
