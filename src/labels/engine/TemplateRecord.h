#pragma once

#include "labels/engine/LabelTemplateDetectionResult.h"
#include "pdfservices/PDFPageNumbering.h"
#include "platform/Error.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QTimeZone>
#include <QUuid>

#include <optional>

// One label template of the library as stored in its folder's "record.json". Pure value; any
// thread.
//
// Stored form: one compact JSON object with the keys "id" (upper-case UUID text), "name",
// "created" (seconds since 2001-01-01 00:00:00 UTC, fractional), then, only when present,
// "numberStyle", "barcodeDetection" and "normalized", written in that order. Readers take "id" in
// either letter case, require the first three keys with their JSON types, accept a missing or null
// optional, and ignore unknown keys.
struct TemplateRecord {
    // "created" counts from this moment: Unix time − 978307200.
    static constexpr double referenceDateUnixSeconds = 978307200.0;

    // Reading or writing a record failed on its content (not on the file system).
    class CodingError : public UserError {
    public:
        enum class Kind { unreadable, unwritable };
        explicit CodingError(Kind kind) : kind_(kind) {}
        Kind kind() const { return kind_; }
        // "模板记录格式无效。" for a record that does not decode, "模板记录含有无法保存的数值。"
        // for one holding a number JSON cannot store.
        QString message() const override;
        bool operator==(const CodingError&) const = default;

    private:
        Kind kind_;
    };

    QUuid id;
    QString name;
    double created = 0; // seconds since 2001-01-01 00:00:00 UTC
    std::optional<PDFPageNumbering::Style> numberStyle;
    std::optional<LabelTemplateDetection::Result> barcodeDetection;
    std::optional<bool> normalized; // true promises a one-page "template.pdf"

    bool operator==(const TemplateRecord&) const = default;

    // The upper-case text of `id`: the template's folder name and its entry in the order file.
    QString idText() const;

    // `created` as a moment (millisecond precision), and the other way round.
    QDateTime createdDate() const;
    static double referenceSeconds(const QDateTime& moment);

    // The stored bytes. Throws CodingError(unwritable) when a number is not finite.
    QByteArray encoded() const;
    // Reads stored bytes strictly. Throws CodingError(unreadable) on any other shape, a stored
    // detection or page-number rule of another shape included.
    static TemplateRecord decoded(const QByteArray& bytes);

    // The suggested file name of a label export made on `date`: the name with "/", ":" and control
    // characters replaced by "-", trailing ".pdf" (any case) removed, trimmed, bounded so that it and
    // "_" + the eight date digits (in `timeZone`) fit in 180 UTF-8 bytes; "码标生成" when nothing is
    // left; then the suffix and ".pdf".
    QString exportFilename(const QDateTime& date, const QTimeZone& timeZone) const;
};
