#pragma once

#include "pdfservices/PDFPageNumbering.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <array>
#include <cstddef>
#include <functional>
#include <optional>

// One text watermark and its stored JSON form. Values read from storage are kept as stored (an
// opacity of 1.5 stays 1.5); the drawing code guards them where it uses them.
namespace PDFWatermark {

// How the lines of a multi-line text line up inside the text block.
enum class Alignment { left, center, right };
inline constexpr std::array<Alignment, 3> allAlignments{Alignment::left, Alignment::center, Alignment::right};

// "left", "center", "right"; parsing is exact.
QString rawValue(Alignment alignment);
std::optional<Alignment> alignmentFromRawValue(const QString& raw);

struct Settings {
    QString text; // lines separated by LF, CRLF or CR, kept exactly as typed
    // Where and how large the text goes; its fitAdjustment is carried but never used for marks.
    PDFPageNumbering::Settings placement;
    Alignment alignment = Alignment::center;
    double opacity = 1; // meant to lie in 0…1

    bool operator==(const Settings&) const = default;
    // Feeds the text, the placement's hash, the alignment's raw value and the opacity (−0 as 0).
    size_t hash(size_t seed = 0) const;

    // The text as one line for lists: line breaks normalised, every line trimmed, empty lines
    // dropped, the rest joined with " · ". Empty for a text of blanks and line breaks only.
    QString summary() const;
};

// The stored form: exactly "text", "placement", "alignment", "opacity". Throws
// PDFPageNumbering::EncodingError for a non-finite number (JSON would hold null instead).
QJsonObject toJson(const Settings& settings);

// Reads a stored watermark. Every key is optional (absent or null: "" text, center, 0.25 opacity);
// without a "placement" key at all the older keys "position" and "fontPoints" adjust a bottom-right
// 3 mm / 5 mm / Liberation Sans placement (no "fontPoints": 32 pt; outside 1…144: 12 pt), while a
// "placement" of null gives the 12 pt default. Answers nothing for a value that is not an object,
// a key of the wrong JSON type, an unknown alignment or a placement its own decoder rejects.
std::optional<Settings> settingsFromJson(const QJsonValue& value);

} // namespace PDFWatermark

inline size_t qHash(const PDFWatermark::Settings& settings, size_t seed = 0) { return settings.hash(seed); }

template <>
struct std::hash<PDFWatermark::Settings> {
    size_t operator()(const PDFWatermark::Settings& settings) const noexcept { return settings.hash(); }
};
