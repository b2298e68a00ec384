#pragma once

#include "pdfservices/PDFFileRevision.h"
#include "pdfservices/PDFImportSource.h"
#include "pdfservices/PDFInput.h"
#include "pdfservices/PDFPageNumbering.h"

#include <QHash>
#include <QList>
#include <QLocale>
#include <QMap>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QUuid>

#include <cstddef>
#include <functional>
#include <optional>

// The split model: plain values passed between the split engine, the split tab and the split
// preview. Page indices are 0-based everywhere (group pages, map keys); texts shown to the user
// count from 1. Every type here is a value, safe to copy and to send to workers.
namespace PDFSplit {

// The kind of split rule; the raw value is what presets store.
enum class Mode { keywords, ranges, every, parity, bookmarks, boundaries };

// Where a listed cut page cuts; a rule without a side behaves as `before`.
enum class BoundarySide {
    before, // "页前": the listed page starts a new file
    after,  // "页后": the listed page ends a file
};

// What becomes of a group. Only `output` groups with pages are exported.
enum class Disposition { output, review, unmatched, excluded };

// All cases in declaration order.
const QList<Mode>& allModes();
const QList<BoundarySide>& allBoundarySides();

// "keywords", "ranges", "every", "parity", "bookmarks", "boundaries"; "页前", "页后".
QString rawValue(Mode mode);
QString rawValue(BoundarySide side);
// Exactly the raw values above (case-sensitive); nothing for any other text.
std::optional<Mode> modeFromRawValue(QStringView text);
std::optional<BoundarySide> boundarySideFromRawValue(QStringView text);

// The content region: fractions of the displayed page (crop box within media box, rotation
// applied), origin at the top-left corner, y growing downwards. Compared exactly; −0.0 and 0.0
// compare and hash alike.
struct Region {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    // The region of a rectangle dragged on the page view (`rect` in displayed-page points, origin
    // top-left; `displayedSize` the displayed page size): standardised, clipped to the page, as
    // fractions. Nothing when the size is not positive, the rectangle misses the page, its part on
    // the page is thinner than 0.005 of the page in either direction, or any input is not finite.
    static std::optional<Region> fromRect(const QRectF& rect, QSizeF displayedSize);

    bool operator==(const Region&) const = default;
};

size_t qHash(const Region& region, size_t seed = 0);

// A matched value and where it lies: fractions of the page's visible area (x and width by the
// visible width, y and height by the visible height), origin at the bottom-left corner of the
// visible page. Empty rectangles: the value has no place on the page.
struct KeywordLocation {
    QString value;
    QList<QRectF> rectangles;

    bool operator==(const KeywordLocation&) const = default;
};

// The text read from the content region of one page, or why none could be read.
struct FieldReadout {
    enum class Kind { value, message };

    Kind kind = Kind::message;
    QString text;             // the value read, or the message shown instead
    QList<QRectF> rectangles; // where the value lies (evidence space, as KeywordLocation); empty for a message

    static FieldReadout value(QString text, QList<QRectF> rectangles) { return {Kind::value, std::move(text), std::move(rectangles)}; }
    static FieldReadout message(QString text) { return {Kind::message, std::move(text), {}}; }

    bool operator==(const FieldReadout&) const = default;
};

// The keyword evidence of one page.
struct KeywordEvidence {
    QList<KeywordLocation> locations; // one per distinct matched value, in the order of the values
    std::optional<QString> note;      // why the page went to review or stayed unmatched

    // The value of every location, in order, duplicates kept.
    QStringList values() const;

    bool operator==(const KeywordEvidence&) const = default;
};

// The candidate state of one page.
struct CandidateEvidence {
    QList<KeywordLocation> locations;
    std::optional<QString> selectedValue;
    bool confirmed = false;

    bool operator==(const CandidateEvidence&) const = default;
};

// A look-alike value and the pages that carry it; identified by `value`.
struct CandidateGroup {
    QString value;
    QList<int> pages;

    bool operator==(const CandidateGroup&) const = default;
};

// The result of a candidate search.
struct CandidateScan {
    QList<CandidateGroup> groups;                  // first-found order
    QMap<int, QList<KeywordLocation>> locations;   // per scanned page

    bool operator==(const CandidateScan&) const = default;
};

// The evidence drawn over one page.
struct EvidenceLocations {
    QList<KeywordLocation> keywords;
    QList<KeywordLocation> candidates;
    QList<QRectF> field;

    // True when any rectangle is present: in `field` or in any location of `keywords` or `candidates`.
    bool hasRectangles() const;

    bool operator==(const EvidenceLocations&) const = default;
};

// The split rule of one file. The texts keep exactly what the user typed; only the fields of the
// rule's mode are read by the operations on a rule, except `hasDraftValues` and equality.
struct Rule {
    Mode mode = Mode::keywords;
    QString ranges;                          // e.g. "1-3, 5, 7-9"
    QString pagesPerGroup;                   // as typed
    std::optional<QString> boundaryText;     // the cut pages
    std::optional<BoundarySide> boundarySide; // absent behaves as `before`
    QString keywords;                        // separated by commas, semicolons or line breaks
    std::optional<Region> contentRegion;

    // All seven fields equal; texts by canonical equivalence (precomposed "é" equals "e" + U+0301).
    bool operator==(const Rule& other) const;

    // `pagesPerGroup` as a positive integer (trimmed; ASCII digits with an optional sign), or nothing.
    std::optional<qint64> groupPageCount() const;

    // The distinct keywords of `keywords`, and whether the keywords mode reads the content region as
    // a whole (keywords mode, a region and no keyword).
    QStringList keywordList() const;
    // Whether keywordList() would not be empty, without building it.
    bool hasKeyword() const;
    bool usesWholeBlock() const;

    // Rule editing: sets the mode and clears the fields of the other modes.
    void selectMode(Mode newMode);
    // Whether anything is entered in any field, whatever the mode (a region counts, the side does not).
    bool hasDraftValues() const;
    // The cut-page and keyword texts as the editor shows and stores them (line-break runs become ", ").
    QString boundaryInput() const;
    void setBoundaryInput(const QString& text);
    QString keywordInput() const;
    void setKeywordInput(const QString& text);
    // Puts a word captured on the page into the keyword list (the mode becomes keywords); returns the
    // word now in the list, or nothing.
    std::optional<QString> insertSelectedKeyword(const QString& word, const std::optional<QString>& previous);
    // The one-line summary shown for the applied rule and for presets.
    QString appliedDescription() const;
};

// A saved rule.
struct Preset {
    QUuid id;     // a new random UUID when saved
    QString name; // may be empty
    Rule rule;

    // `name` when it holds anything besides blanks and line breaks, else the rule's summary.
    QString displayName() const;

    bool operator==(const Preset&) const = default;
};

// One named group of pages.
struct Group {
    QUuid id;          // new for every group built
    QString name;      // export derives the file name from it
    QList<int> pages;  // ascending 0-based source page indices
    Disposition disposition = Disposition::output;

    bool operator==(const Group&) const = default;
};

// The result of analysing one file under one rule. Maps are keyed by 0-based source page index;
// structural modes leave all five maps empty.
struct Plan {
    QUuid id; // new for every analysis and every edit
    QList<Group> groups;
    QMap<int, FieldReadout> fieldReadouts;
    QMap<int, KeywordEvidence> keywordEvidence;
    QMap<int, QList<KeywordLocation>> recognizedCandidateLocations;
    QMap<int, CandidateEvidence> confirmedCandidates;
    QMap<int, QString> confirmedReviewValues;

    // The groups export writes: `output` with at least one page, in plan order.
    QList<Group> exportable() const;
    // The card order: output, then review, then unmatched and excluded interleaved as they stand;
    // groups without pages dropped.
    QList<Group> previewGroups() const;
    // The values of the first review group's keyword evidence, in first-seen order, with their pages.
    QList<CandidateGroup> reviewCandidates() const;
    // Moves the candidate's pages out of the review or unmatched group `from` into the output group
    // named by the value (created when missing), records the confirmation and gives the plan a new
    // id. Returns false, with the plan untouched, when the assignment is refused.
    bool assignCandidate(const CandidateGroup& candidate, const QUuid& from,
                         const QMap<int, QList<KeywordLocation>>& locations);
    // Moves `pages` of the unmatched group `from`, each carrying several candidate values, into the
    // first review group (a new "待确认" group at the end when there is none), as the keyword
    // analysis treats a page with several hits: their keyword evidence becomes their `locations`
    // with the note for several values, so the review chips offer every value. Returns false, with
    // the plan untouched, when `from` is not an unmatched group or a page is not one of its own.
    bool moveToReview(const QList<int>& pages, const QUuid& from, const QMap<int, QList<KeywordLocation>>& locations);

    bool operator==(const Plan&) const = default;
};

// One imported split source, built by inspection.
struct Input {
    QUuid id;                      // new for every inspection
    PDFImportSource source;        // keeps the working copy alive
    int pageCount = 0;             // qpdf's count at inspection
    QString fileInformation;       // "N 页 · 210 × 297 mm · 2025/03/07 14:05"
    PDFInput::PageMetrics metrics; // visible sizes of all pages
    PDFFileRevision revision;      // the working copy's revision at inspection
    PDFPageNumbering::Mode numbering = PDFPageNumbering::Mode::off;

    // The picked file's name, as every message names it.
    QString name() const { return source.displayName(); }

    // The size line of a plan's details: the millimetre size of the first page of the first group,
    // followed by "（多种尺寸）" when any page of the groups differs from it. Nothing for an empty
    // list, an empty first group or a page beyond the measured ones.
    std::optional<QString> outputSizeDescription(const QList<Group>& groups, const QLocale& locale = QLocale()) const;
};

// The review group's name and the note of a page on which several values were found.
QString reviewGroupName();
QString severalValuesNote();

// A fresh random (version 4) UUID for a group, plan or input. Drawn from a per-thread generator
// seeded once from the system's, so that plans of ten thousand groups need no system call per id.
QUuid newID();

// Receives (pages done, total pages); may be called on any thread. May be empty.
using Progress = std::function<void(int done, int total)>;

} // namespace PDFSplit

template <>
struct std::hash<PDFSplit::Region> {
    size_t operator()(const PDFSplit::Region& region) const noexcept { return PDFSplit::qHash(region); }
};
