#pragma once

#include "labels/engine/LabelArtwork.h"

#include <QJsonObject>
#include <QJsonValue>

namespace LabelTemplateDetection {

// The version of the placeholder search whose results are produced and reused; results stored by
// another version are ignored. Version 3 recognises rectangular symbols and no longer gives up on a
// candidate after a fixed time, so the `missing` and `unavailable` answers of version 2 are retried.
inline constexpr int algorithmVersion = 3;

// A remembered placeholder search: which content it belongs to, which search produced it, and its
// outcome. Stored as {"revision": {"digest": …}, "algorithmVersion": n, "detection": {…}}.
struct Result {
    LabelArtwork::FileRevision revision;
    int algorithmVersion = LabelTemplateDetection::algorithmVersion;
    LabelArtwork::Detection detection = LabelArtwork::Detection::unavailable();

    bool operator==(const Result&) const = default;

    // Throws LabelArtwork::EncodingError when the detection holds a non-finite number.
    QJsonObject toJson() const;
    // Reads exactly the stored shape (unknown keys ignored); throws LabelArtwork::DecodingError on
    // any other shape, "algorithmVersion" not a whole JSON number in the int range included.
    static Result fromJson(const QJsonValue& value);
};

} // namespace LabelTemplateDetection
