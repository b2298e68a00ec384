#pragma once

#include "labels/engine/DataMatrix.h"
#include "labels/engine/LabelArtworkError.h"
#include "pdfservices/PDFPageNumbering.h"
#include "pdfservices/PDFPageRegion.h"
#include "platform/barcode/DataMatrixScanner.h"

#include <QByteArray>
#include <QHashFunctions>
#include <QImage>
#include <QJsonObject>
#include <QJsonValue>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class Canvas;
class PdfDocument;

// A label template ready for drawing, and the namespace of the label engine's drawing and
// placeholder-search operations.
//
// Coordinates: PDF user space (points, origin bottom-left, y up). The displayed size of a page is
// its visible box (crop box ∩ media box) with the rotation applied. Placeholder regions are
// fractions of the displayed page with the origin at its lower-left corner (LabelArtwork::Region).
struct LabelArtwork {
    using ArtworkError = LabelArtworkError;

    // A placeholder region: fractions of the displayed page, origin at its lower-left corner.
    using Region = PDFPageRegion;

    // Encoding a stored form met a number JSON cannot hold (NaN, ±infinity); the owner of the
    // containing file turns it into its own write failure.
    class EncodingError : public std::runtime_error {
    public:
        EncodingError() : std::runtime_error("label detection holds a non-finite number") {}
    };

    // A stored form does not have the expected shape. `description()` says what was wrong; a
    // "detection" object without exactly one case key is a type mismatch described as
    // "Invalid number of keys found, expected one.".
    class DecodingError : public std::runtime_error {
    public:
        enum class Kind { typeMismatch, keyNotFound, dataCorrupted };
        DecodingError(Kind kind, const QString& description)
            : std::runtime_error(description.toStdString()), kind_(kind), description_(description)
        {
        }
        Kind kind() const { return kind_; }
        const QString& description() const { return description_; }

    private:
        Kind kind_;
        QString description_;
    };

    // The content identity of a template file: the bare 64 lowercase hex digits of the SHA-256 of
    // its bytes. Equal and hashed by the digest text only. Stored as {"digest": text}.
    struct FileRevision {
        QString digest;

        bool operator==(const FileRevision&) const = default;

        QJsonObject toJson() const;
        // Throws DecodingError unless `value` is an object with a string "digest"; other keys are
        // ignored.
        static FileRevision fromJson(const QJsonValue& value);
    };

    // The outcome of the placeholder search. Equal when the case and its payload are equal.
    class Detection {
    public:
        enum class Kind { found, missing, multiple, unavailable };

        static Detection found(const Region& region);
        static Detection missing();
        // `count` symbols were found (at least 2).
        static Detection multiple(int count);
        static Detection unavailable();

        Kind kind() const { return kind_; }
        bool isFound() const { return kind_ == Kind::found; }
        // The symbol's region; present only for found.
        std::optional<Region> region() const;
        // The number of symbols for multiple; 0 for the other cases.
        int count() const { return count_; }

        // "已定位 Data Matrix", "未识别到 Data Matrix", "识别到 N 个 Data Matrix，无法唯一定位",
        // "无法识别 Data Matrix": what the user is shown for this outcome.
        QString status() const;

        // The stored form: an object with exactly one key, the case name, whose value is
        // {"_0": [[x, y], [width, height]]} for found, {"_0": n} for multiple and {} otherwise.
        // Throws EncodingError when a found region holds a non-finite number.
        QJsonObject toJson() const;
        // Reads exactly that shape; keys other than the four case names are ignored. Throws
        // DecodingError otherwise.
        static Detection fromJson(const QJsonValue& value);

        bool operator==(const Detection&) const = default;

    private:
        Detection(Kind kind, Region region, int count) : kind_(kind), region_(region), count_(count) {}
        Kind kind_ = Kind::unavailable;
        Region region_;
        int count_ = 0;
    };

    // One previewed label page: the preview draws the template page into `layout.contentFrame`
    // itself, then drawOverlay() puts the symbol and the number over it.
    struct PreviewComposition {
        QSizeF pageSize;                            // the artwork's page size, also the canvas
        PDFPageNumbering::Layout layout;            // placement of the page and the number mark
        std::optional<DataMatrix> replacement;      // the previewed code's symbol
        std::optional<Region> region;               // the found placeholder

        // Draws, on a canvas in page points (origin bottom-left), the symbol over `region` within
        // the content frame (only when both are present) and then the number mark, with the same
        // routines as the vector label pages. Leaves the canvas's state as it found it.
        void drawOverlay(Canvas& canvas) const;

        bool operator==(const PreviewComposition&) const = default;
    };

    // A template page ready to be redrawn as label pages. Keeps the page's document alive and
    // uses it for every page it draws, so it is used by one thread at a time, and the document must
    // stay alive until a PDF canvas it drew on has been written (it holds the document for that).
    struct VectorPages {
        std::shared_ptr<PdfDocument> document;
        int pageIndex = 0;
        Region region;                          // the placeholder, always usable
        PDFPageNumbering::Style numberStyle;
        QSizeF size;                            // displayed size of the page; every label page's size

        // Takes `detectedRegion` when it is usable; otherwise renders the page (2200 pixels on its
        // longer side) and searches it. Throws ArtworkError::invalidPDF when the page cannot be
        // measured or rendered, ArtworkError::detection(status) when the search does not find
        // exactly one usable symbol. Runs the search on the calling thread.
        VectorPages(std::shared_ptr<PdfDocument> document, int pageIndex, std::optional<Region> detectedRegion,
                    PDFPageNumbering::Style numberStyle);
        // The same from the bytes of a template PDF, using its page 1. Throws
        // ArtworkError::invalidPDF when the bytes do not give a page 1, otherwise as above.
        VectorPages(const QByteArray& templateBytes, std::optional<Region> detectedRegion,
                    PDFPageNumbering::Style numberStyle);

        // Draws the label page of `code` with number `pageNumber` (1-based) onto `canvas`, on which
        // the caller has begun a page of `size`. Throws DataMatrix::EncodingError for a code the
        // encoder rejects and PDFDocumentFailure::numberFontUnavailable when numbering needs a font
        // that cannot be loaded.
        void draw(const QString& code, int pageNumber, Canvas& canvas) const;

        bool operator==(const VectorPages&) const = default;
    };

    std::optional<FileRevision> cacheRevision; // identity of the file the record was made from
    QImage templateImage;                      // page 1 by bitmap(): 2200 pixels on the longer side
    Detection detection = Detection::unavailable();
    QSizeF pageSize;                           // displayed size of page 1, points

    bool operator==(const LabelArtwork&) const = default;

    // Describes the preview of label page `pageNumber` (1-based) showing `code`, or the bare
    // template page without a code. Throws DataMatrix::EncodingError for an unencodable code,
    // ArtworkError::detection(status) when a code is given but the detection is not found, and the
    // layout's font error.
    PreviewComposition previewComposition(const std::optional<QString>& code, int pageNumber,
                                          const PDFPageNumbering::Style& numberStyle) const;

    // Draws page `pageIndex` (0-based) of `document` with its visible box stretched to fill `rect`
    // exactly (the two scale factors are independent); the rotation is applied. Throws
    // ArtworkError::invalidPDF when the page has no usable size or cannot be read.
    static void draw(PdfDocument& document, int pageIndex, const QRectF& rect, Canvas& canvas);

    // Paints `symbol` over `region` of a page occupying `pageRect` (points): a white area of the
    // region enlarged by one module on every side, then the dark modules as filled squares of
    // side min(region width, region height) / size, centred on the region, with edge smoothing
    // off. Never fails.
    static void draw(const DataMatrix& symbol, const Region& region, const QRectF& pageRect, Canvas& canvas);

    // Writes page 1 of the PDF at `sourcePath` as the only page of a new PDF at `destinationPath`:
    // media box (0, 0, displayed size), the rotation baked into the content, no annotations or
    // links. Throws ArtworkError::invalidPDF when the source or its page 1 cannot be opened,
    // PDFDocumentFailure::invalidPageSize(name) when page 1 has no usable size (`name` being what
    // the user calls the file), ArtworkError::cannotWrite when writing fails or the written file
    // does not reopen with exactly one page.
    static void writeFirstPage(const QString& sourcePath, const QString& destinationPath, const QString& name);

    // Page 1 of the PDF file at `pdfPath` as the detection bitmap (bitmap() with detectionEdge).
    // Throws ArtworkError::invalidPDF when the file cannot be opened or has no usable page 1.
    static QImage detectionBitmap(const QString& pdfPath);

    // Renders page `pageIndex` onto a white Format_RGB32 bitmap (sRGB, annotations hidden) whose
    // longer side is `maximumEdge` pixels: each side is displayed size × scale rounded half away
    // from zero, at least 1. The whole system uses 2200. Throws ArtworkError::invalidPDF when the
    // page has no usable size or cannot be rendered. Any thread; the document one thread at a time.
    static QImage bitmap(PdfDocument& document, int pageIndex, int maximumEdge);

    // Searches `image` for Data Matrix symbols and classifies the outcome: exactly one decoded
    // symbol gives found with its box as a Region (unavailable when the box is empty or reaches
    // outside the image), none gives missing, two or more give multiple(count). A scan cut short by
    // its step limits (a damaged symbol, say) with fewer than two symbols decoded gives unavailable,
    // so that it is retried rather than remembered. Never throws; any thread.
    static Detection detect(const QImage& image);
    // The classification detect() applies to the scan of an image of `imageSize` pixels (symbol
    // corners in pixels, origin top left).
    static Detection classify(const ScanResult& scan, QSize imageSize);

    // The detection bitmap's longer side everywhere in the system.
    static constexpr int detectionEdge = 2200;
};

inline size_t qHash(const LabelArtwork::FileRevision& revision, size_t seed = 0)
{
    return qHash(revision.digest, seed);
}

template <>
struct std::hash<LabelArtwork::FileRevision> {
    size_t operator()(const LabelArtwork::FileRevision& revision) const noexcept { return qHash(revision.digest); }
};
