/*
 * Converts a remembered search result to and from JSON, with toJson() and fromJson() bound to the
 * same three keys. fromJson() tests the outer shape and the version number itself, then leaves the
 * nested revision and detection to their own readers. A version other than the current one is
 * still read, so comparing it is up to the caller.
 */
#include "labels/engine/LabelTemplateDetectionResult.h"

#include <cmath>
#include <limits>

namespace LabelTemplateDetection {

QJsonObject Result::toJson() const
{
    return QJsonObject{
        {QStringLiteral("revision"), revision.toJson()},
        {QStringLiteral("algorithmVersion"), algorithmVersion},
        {QStringLiteral("detection"), detection.toJson()},
    };
}

Result Result::fromJson(const QJsonValue& value)
{
    using DecodingError = LabelArtwork::DecodingError;
    if (!value.isObject())
        throw DecodingError(DecodingError::Kind::typeMismatch,
                            QStringLiteral("Expected to decode a dictionary but found another value instead."));
    const QJsonObject object = value.toObject();
    for (const char* key : {"revision", "algorithmVersion", "detection"}) {
        if (!object.contains(QLatin1String(key)))
            throw DecodingError(DecodingError::Kind::keyNotFound,
                                QStringLiteral("No value associated with key \"%1\".").arg(QLatin1String(key)));
    }
    const QJsonValue version = object.value(QStringLiteral("algorithmVersion"));
    if (!version.isDouble())
        throw DecodingError(DecodingError::Kind::typeMismatch,
                            QStringLiteral("Expected to decode a number for \"algorithmVersion\"."));
    const double number = version.toDouble();
    // JSON numbers arrive as doubles, and casting one outside the int range is undefined, so both
    // tests come before the cast below. 3.0 passes, 3.5 fails the trunc comparison and 3000000000
    // fails the upper bound.
    if (number != std::trunc(number) || number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
        throw DecodingError(DecodingError::Kind::dataCorrupted, QStringLiteral("Parsed JSON number does not fit in Int."));

    Result result;
    result.revision = LabelArtwork::FileRevision::fromJson(object.value(QStringLiteral("revision")));
    result.algorithmVersion = static_cast<int>(number);
    result.detection = LabelArtwork::Detection::fromJson(object.value(QStringLiteral("detection")));
    return result;
}

} // namespace LabelTemplateDetection
