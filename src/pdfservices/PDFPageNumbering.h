#pragma once

#include "pdfservices/PDFDocumentFailure.h"
#include "platform/text/FontData.h"
#include "platform/text/ShapedLine.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>

class Canvas;

// The page-number vocabulary shared by every writer and thumbnail view, and the one placement
// algorithm they all use. Lengths are PDF points (1/72 in) except the two margins, which are
// millimetres. Canvas coordinates have their origin at the bottom left; a QRectF's y() is its
// bottom edge. Everything here is pure and safe on any thread, apart from the font table, which is
// built once per process on first use.
namespace PDFPageNumbering {

enum class Mode { off, fit, overlay };
enum class Position { bottomLeft, bottomCenter, bottomRight };
enum class Font { liberationSans, notoSans };

inline constexpr std::array<Mode, 3> allModes{Mode::off, Mode::fit, Mode::overlay};
inline constexpr std::array<Position, 3> allPositions{Position::bottomLeft, Position::bottomCenter, Position::bottomRight};
inline constexpr std::array<Font, 2> allFonts{Font::liberationSans, Font::notoSans};

// Stored raw values ("fit", "bottomRight", "LiberationSans-Bold"); parsing is exact, case included.
QString rawValue(Mode mode);
QString rawValue(Position position);
QString rawValue(Font font); // also the resource file name without ".ttf"
std::optional<Mode> modeFromRawValue(const QString& raw);
std::optional<Position> positionFromRawValue(const QString& raw);
std::optional<Font> fontFromRawValue(const QString& raw);

// "Liberation Sans 粗体", "Noto Sans 粗体": shown in pickers and in the font error.
QString displayName(Font font);

// What the user chooses for the number. Values read from storage are kept as stored even when out
// of range; the layout guards them when it uses them.
struct Settings {
    Position position = Position::bottomRight;
    double bottomMillimeters = 3;
    double sideMillimeters = 5;
    Font font = Font::liberationSans;
    double fontPoints = 12;
    std::optional<int> fitAdjustment; // whole percent on the fit-mode scale; absent means 0

    bool operator==(const Settings&) const = default;
    // Feeds the position's raw value, both margins, the font's raw value, the size, then a presence
    // flag and the adjustment when present.
    size_t hash(size_t seed = 0) const;
};

// What a writer receives per document.
struct Style {
    Mode mode = Mode::off;
    Settings settings;

    bool operator==(const Style&) const = default;
    // Feeds the mode's raw value, then the settings.
    size_t hash(size_t seed = 0) const;
};

// A number that JSON cannot hold (NaN, ±infinity) was to be encoded. The owner of the containing
// file turns it into its own write failure.
class EncodingError : public std::runtime_error {
public:
    EncodingError() : std::runtime_error("page-number settings hold a non-finite number") {}
};

// The stored JSON form: Settings {"position", "bottomMillimeters", "sideMillimeters", "font",
// "fontPoints", "fitAdjustment" (only when present)}, Style {"mode", "settings"}. Encoding throws
// EncodingError for a non-finite number.
QJsonObject toJson(const Settings& settings);
QJsonObject toJson(const Style& style);
// Decoding answers nothing when a required key is missing, a value has the wrong JSON type (numbers
// must be JSON numbers, "fitAdjustment" a whole number), or a string is not an exact raw value.
// "fitAdjustment" missing or null reads as absent; unknown keys are ignored.
std::optional<Settings> settingsFromJson(const QJsonValue& value);
std::optional<Style> styleFromJson(const QJsonValue& value);

// The bundled font for `font`, from the process-wide table built once from the resources
// ":/PageNumberFonts/<raw value>.ttf" (fonts that cannot be read are left out silently). Throws
// PDFDocumentFailure::numberFontUnavailable(display name) when the font is not in the table.
FontData graphicsFont(Font font);

// Replaces where the font table comes from while it lives (tests simulate missing fonts with it):
// the table is built from `source` at construction and the previous one is restored at
// destruction. `source` answers a font's file bytes, or nothing when the file is missing.
// Not for use while layouts run on other threads.
class ScopedFontSource {
public:
    using Source = std::function<std::optional<QByteArray>(Font)>;
    explicit ScopedFontSource(const Source& source);
    ~ScopedFontSource();
    ScopedFontSource(const ScopedFontSource&) = delete;
    ScopedFontSource& operator=(const ScopedFontSource&) = delete;

private:
    struct Previous;
    std::unique_ptr<Previous> previous_;
};

// The number on its white plate: `bounds` is the plate in canvas points, `baseline` where the
// line's origin (its baseline at the left pen position) goes.
struct PageNumberMark {
    ShapedLine line;
    QRectF bounds;
    QPointF baseline;

    bool operator==(const PageNumberMark&) const = default;
};

// The placement of one source page on one output canvas.
struct Layout {
    // Where the source page's visible box goes (canvas points, origin bottom-left).
    QRectF contentFrame;
    // The whole canvas, to be painted white; only in fit mode.
    std::optional<QRectF> paper;
    // The number; absent when the mode is off.
    std::optional<PageNumberMark> mark;

    // Places a page of visible size `size` on a canvas of size `canvas` (both points, positive
    // and finite) and, unless numbering is off, the plate for `pageNumber` (printed in decimal).
    // A non-finite or non-positive font size counts as 12 pt and a negative or non-finite margin
    // as 0. Throws PDFDocumentFailure::numberFontUnavailable when the mode is not off and the
    // font is not available; mode off never loads a font and never throws.
    Layout(QSizeF size, QSizeF canvas, int pageNumber, const Style& style);

    bool operator==(const Layout&) const = default;
};

// Draws the number of a layout: fills the plate white, then the glyph outlines black at the
// baseline. Leaves the canvas's graphics state as it found it.
void drawMark(const PageNumberMark& mark, Canvas& canvas);

} // namespace PDFPageNumbering

inline size_t qHash(const PDFPageNumbering::Settings& settings, size_t seed = 0) { return settings.hash(seed); }
inline size_t qHash(const PDFPageNumbering::Style& style, size_t seed = 0) { return style.hash(seed); }

template <>
struct std::hash<PDFPageNumbering::Settings> {
    size_t operator()(const PDFPageNumbering::Settings& settings) const noexcept { return settings.hash(); }
};
template <>
struct std::hash<PDFPageNumbering::Style> {
    size_t operator()(const PDFPageNumbering::Style& style) const noexcept { return style.hash(); }
};
