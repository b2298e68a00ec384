/*
 * Turns a template record into JSON bytes and back, and builds the dated file name for an exported
 * PDF. Encoding writes the record's own fields by hand, then passes the nested page-number style
 * and detection through their own toJson and the ordered writer, so the key order on disk is
 * fixed. Decoding goes through Qt's parser and looks fields up by key, so it accepts them in any
 * order. Values that cannot be stored or read surface as CodingError, with kind unwritable or
 * unreadable.
 */
#include "labels/engine/TemplateRecord.h"

#include "pdfservices/PDFExportFilename.h"
#include "platform/fs/UuidText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>

namespace {

// QJsonObject sorts its keys; the stored forms list theirs in a fixed order, so objects are written
// by hand with these keys first (in this order) and any others after them.
const QStringList& preferredKeyOrder()
{
    // One list serves every nesting level, because the sort looks only at the key's text and not
    // at the object holding it. A key added to a nested form but not listed here is written after
    // the listed ones.
    static const QStringList order{
        // LabelTemplateDetection::Result and LabelArtwork::FileRevision
        QStringLiteral("revision"), QStringLiteral("algorithmVersion"), QStringLiteral("detection"),
        QStringLiteral("digest"),
        // PDFPageNumbering::Style and Settings
        QStringLiteral("mode"), QStringLiteral("settings"), QStringLiteral("position"),
        QStringLiteral("bottomMillimeters"), QStringLiteral("sideMillimeters"), QStringLiteral("font"),
        QStringLiteral("fontPoints"), QStringLiteral("fitAdjustment")};
    return order;
}

// Scalars go through QJsonDocument so that escaping and number forms are Qt's own.
QByteArray scalarJson(const QJsonValue& value)
{
    // QJsonDocument holds only an object or an array at the top, so the scalar is wrapped in an
    // array and the two brackets are cut off again: ["a"] becomes "a" with its quotes.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

// Declared ahead because the object and value overloads call each other.
QByteArray orderedJson(const QJsonValue& value);

QByteArray orderedJson(const QJsonObject& object)
{
    QStringList keys = object.keys();
    const QStringList& order = preferredKeyOrder();
    // Two unknown keys compare as equal, so the sort must be stable to keep their order. For
    // example, font, mode, zeta comes out as mode, font, zeta.
    std::stable_sort(keys.begin(), keys.end(), [&](const QString& a, const QString& b) {
        const qsizetype pa = order.indexOf(a);
        const qsizetype pb = order.indexOf(b);
        if (pa < 0 || pb < 0)
            return pa >= 0 && pb < 0; // known keys first; unknown ones keep QJsonObject's order
        return pa < pb;
    });
    QByteArray out = "{";
    for (const QString& key : keys) {
        if (out.size() > 1)
            out += ',';
        out += scalarJson(key) + ':' + orderedJson(object.value(key));
    }
    return out + '}';
}

QByteArray orderedJson(const QJsonValue& value)
{
    if (value.isObject())
        return orderedJson(value.toObject());
    if (value.isArray()) {
        QByteArray out = "[";
        const QJsonArray array = value.toArray();
        for (qsizetype i = 0; i < array.size(); ++i) {
            if (i > 0)
                out += ',';
            out += orderedJson(array.at(i));
        }
        return out + ']';
    }
    return scalarJson(value);
}

// Being noreturn, it lets callers use a value straight after the check that guards it.
[[noreturn]] void unreadable() { throw TemplateRecord::CodingError(TemplateRecord::CodingError::Kind::unreadable); }

bool isControlOrFormat(char32_t scalar)
{
    const auto category = QChar::category(scalar);
    return category == QChar::Other_Control || category == QChar::Other_Format;
}

} // namespace

QString TemplateRecord::CodingError::message() const
{
    switch (kind_) {
    case Kind::unreadable:
        return QStringLiteral("模板记录格式无效。");
    case Kind::unwritable:
        return QStringLiteral("模板记录含有无法保存的数值。");
    }
    return {};
}

QString TemplateRecord::idText() const { return UuidText::write(id); }

QDateTime TemplateRecord::createdDate() const
{
    // Rounds before the cast, which by itself drops the fraction: 1000.9999 must give millisecond
    // 1001, not 1000.
    const double milliseconds = std::round((created + referenceDateUnixSeconds) * 1000.0);
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(milliseconds), QTimeZone::utc());
}

double TemplateRecord::referenceSeconds(const QDateTime& moment)
{
    // The inverse of createdDate, at millisecond resolution. The time zone of the moment has no
    // effect, since the count is from the UTC epoch.
    return double(moment.toMSecsSinceEpoch()) / 1000.0 - referenceDateUnixSeconds;
}

QByteArray TemplateRecord::encoded() const
{
    // JSON has no infinity or NaN; Qt would write null, which decoded rejects as a creation time.
    if (!std::isfinite(created))
        throw CodingError(CodingError::Kind::unwritable);
    QByteArray out = "{\"id\":" + scalarJson(idText()) + ",\"name\":" + scalarJson(name)
                     + ",\"created\":" + scalarJson(created);
    try {
        if (numberStyle)
            out += ",\"numberStyle\":" + orderedJson(PDFPageNumbering::toJson(*numberStyle));
        if (barcodeDetection)
            out += ",\"barcodeDetection\":" + orderedJson(barcodeDetection->toJson());
    } catch (const PDFPageNumbering::EncodingError&) {
        throw CodingError(CodingError::Kind::unwritable);
    } catch (const LabelArtwork::EncodingError&) {
        throw CodingError(CodingError::Kind::unwritable);
    }
    // Three states are kept apart: an unset flag leaves the key out, while false and true are both
    // written.
    if (normalized)
        out += QByteArray(",\"normalized\":") + (*normalized ? "true" : "false");
    return out + '}';
}

// Fills a fresh record, so a failure leaves nothing half read. Keys not looked up here are
// ignored, and are therefore gone once the record is encoded again.
TemplateRecord TemplateRecord::decoded(const QByteArray& bytes)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        unreadable();
    const QJsonObject object = document.object();

    TemplateRecord record;
    const QJsonValue id = object.value(QStringLiteral("id"));
    const QJsonValue name = object.value(QStringLiteral("name"));
    const QJsonValue created = object.value(QStringLiteral("created"));
    // Types are checked first because Qt's conversions do not fail: a wrong type would quietly
    // become an empty string or 0.
    if (!id.isString() || !name.isString() || !created.isDouble())
        unreadable();
    const std::optional<QUuid> uuid = UuidText::parse(id.toString());
    if (!uuid)
        unreadable();
    record.id = *uuid;
    record.name = name.toString();
    record.created = created.toDouble();

    const QJsonValue numberStyle = object.value(QStringLiteral("numberStyle"));
    // A missing key and an explicit null both mean unset; any other value must decode.
    if (!numberStyle.isUndefined() && !numberStyle.isNull()) {
        record.numberStyle = PDFPageNumbering::styleFromJson(numberStyle);
        if (!record.numberStyle)
            unreadable();
    }
    const QJsonValue detection = object.value(QStringLiteral("barcodeDetection"));
    if (!detection.isUndefined() && !detection.isNull()) {
        try {
            record.barcodeDetection = LabelTemplateDetection::Result::fromJson(detection);
        } catch (const LabelArtwork::DecodingError&) {
            unreadable();
        }
    }
    const QJsonValue normalized = object.value(QStringLiteral("normalized"));
    if (!normalized.isUndefined() && !normalized.isNull()) {
        if (!normalized.isBool())
            unreadable();
        record.normalized = normalized.toBool();
    }
    return record;
}

QString TemplateRecord::exportFilename(const QDateTime& date, const QTimeZone& timeZone) const
{
    // Whole characters (grapheme clusters), so a composed character is replaced as one.
    QString text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, name);
    qsizetype start = 0;
    while (start < name.size()) {
        qsizetype end = finder.toNextBoundary();
        // The finder returns -1 when no boundary is left; taking the rest of the name keeps the
        // loop moving to its end.
        if (end < 0)
            end = name.size();
        const QString character = name.mid(start, end - start);
        const auto scalars = character.toUcs4();
        // Testing full code points covers characters outside the 16-bit range. One control or
        // format scalar replaces its whole cluster, so an emoji sequence joined by U+200D becomes
        // a single dash.
        const bool replace = character == u"/" || character == u":"
                             || std::any_of(scalars.begin(), scalars.end(), isControlOrFormat);
        text += replace ? QStringLiteral("-") : character;
        start = end;
    }
    // Repeats because the extension may be doubled: "a.pdf.PDF" is cut down to "a".
    while (text.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive))
        text.chop(4);
    text = text.trimmed();

    // The day depends on the zone: 20:00 UTC on 5 March 2024 gives _20240306 at UTC+8.
    const QString suffix = u'_' + date.toTimeZone(timeZone).toString(QStringLiteral("yyyyMMdd"));
    const std::optional<QString> stem = PDFExportFilename::boundedStem(text, suffix);
    // A fixed stem stands in when boundedStem yields none, so the result is never just the suffix
    // and extension.
    return stem.value_or(QStringLiteral("码标生成")) + suffix + QStringLiteral(".pdf");
}
