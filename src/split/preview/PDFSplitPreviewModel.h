#pragma once

#include "pdfservices/PDFPageNumbering.h"
#include "split/engine/PDFSplitModel.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QSizeF>
#include <QString>
#include <QUuid>

#include <cstddef>
#include <optional>

// The values the split tab's store and its preview views share, so that a view needs neither the
// store nor another view to name them. Plain values; main thread or workers alike.
namespace PDFSplitPreview {

// What the user is told about the shown source page: whether it has a text layer, or why it
// cannot be read. Sizes are the visible page size in points.
struct TextStatus {
    enum class Kind { available, missing, unavailable };

    Kind kind = Kind::unavailable;
    QSizeF size;     // `available` and `missing` only
    QString message; // `unavailable` only; may be empty (a cancelled load)

    static TextStatus available(QSizeF size) { return {Kind::available, size, {}}; }
    static TextStatus missing(QSizeF size) { return {Kind::missing, size, {}}; }
    static TextStatus unavailable(QString message) { return {Kind::unavailable, {}, std::move(message)}; }

    // Same case and same payload; sizes compare exactly (QSizeF's own == is fuzzy).
    bool operator==(const TextStatus& other) const;
};

// One source page of one file: the file's input id and the 0-based page index.
struct PageKey {
    QUuid file;
    int page = 0;

    bool operator==(const PageKey&) const = default;
};

// Hashes `file`, then `page`.
size_t qHash(const PageKey& key, size_t seed = 0);

// The group page the groups preview scrolls to: a group id of the applied plan and a 0-based
// source page index within that group.
struct GroupTarget {
    QUuid group;
    int page = 0;

    bool operator==(const GroupTarget&) const = default;
};

// The page the inspector shows; identified by `index`. Built by the centre pane.
struct InspectedPage {
    PDFSplit::Input input;
    int index = 0;      // 0-based page index in `input`
    int pageNumber = 0; // the number the groups preview gives the page within its group
    PDFPageNumbering::Style numberStyle;
    std::optional<PDFSplit::FieldReadout> fieldReadout;
    std::optional<PDFSplit::KeywordEvidence> keywordEvidence;
    std::optional<QString> reviewValue; // the value under review for the page
    std::optional<QString> groupName;   // the first group that holds the page
};

} // namespace PDFSplitPreview

// The look-alike values found for the unmatched group of the selected file's plan. Readers ignore
// a value whose `planID` is not the id of the selected file's current plan.
struct PDFSplitInlineCandidates {
    QUuid planID;
    QUuid groupID;                          // the unmatched group searched
    QList<PDFSplit::CandidateGroup> groups; // in the order found; empty while scanning
    QMap<int, QList<PDFSplit::KeywordLocation>> locations; // per 0-based page
    std::optional<QString> selectedValue;
    std::optional<QString> message; // why the search gave nothing ("已取消候选搜索" after a cancel)
    bool scanning = false;

    // The first group whose value is `selectedValue`; nothing without a selection or a match.
    std::optional<PDFSplit::CandidateGroup> selected() const;

    // Takes confirmed pages out of every group (groups left empty go) and out of `locations`, and
    // clears the selected value.
    void removeConfirmedPages(const QList<int>& pages);

    bool operator==(const PDFSplitInlineCandidates&) const = default;
};

namespace PDFSplitPreview {

// The pages `group` shows in the groups preview, also followed by page stepping: a review group
// with a chosen review value shows that value's pages; the searched unmatched group with a chosen
// candidate shows that candidate's pages; any other group its own pages.
QList<int> previewPages(const PDFSplit::Group& group, const std::optional<PDFSplitInlineCandidates>& candidates,
                        const std::optional<PDFSplit::CandidateGroup>& review);

} // namespace PDFSplitPreview
