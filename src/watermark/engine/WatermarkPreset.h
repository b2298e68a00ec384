#pragma once

#include "watermark/engine/PDFWatermarkSettings.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

// A named, stored watermark. The whole list lives in the user default "watermark-presets-v1" as one
// compact UTF-8 JSON array, in list order.
struct WatermarkPreset {
    QUuid id = QUuid::createUuid();
    QString name;
    PDFWatermark::Settings settings = newSettings();

    bool operator==(const WatermarkPreset&) const = default;

    // What a new preset starts with: empty text, bottom centre 8 mm / 5 mm, Liberation Sans 15 pt,
    // centred, opaque.
    static PDFWatermark::Settings newSettings();

    // {"id": upper-case UUID text, "name", "settings"}. Throws PDFPageNumbering::EncodingError for
    // a non-finite number.
    QJsonObject toJson() const;
    // All three keys are required and typed; the id is read strictly (36 characters).
    static std::optional<WatermarkPreset> fromJson(const QJsonValue& value);

    // The stored value of a list. Throws PDFPageNumbering::EncodingError (nothing is produced, so
    // nothing can be stored) for a non-finite number anywhere in the list.
    static QByteArray encodeList(const QList<WatermarkPreset>& presets);

    // A stored value read back: the list, and whether the bytes were present but could not be read
    // (malformed JSON, not an array, or any preset failing), in which case the list is empty and the
    // bytes deserve keeping before they are written over. Empty data is an empty, readable list.
    struct StoredList {
        QList<WatermarkPreset> presets;
        bool unreadable = false;
        bool operator==(const StoredList&) const = default;
    };
    static StoredList decodeList(const QByteArray& data);
};
