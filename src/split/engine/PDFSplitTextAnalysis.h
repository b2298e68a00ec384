#pragma once

#include "split/engine/PDFSplitModel.h"

#include <QStringList>

#include <memory>

class PdfDocument;
class PdfPageText;

// The pieces of the keywords mode's analysis (analyzeText, PDFSplitKeywordAnalysis.h).
namespace PDFSplit {

// The classification of one page.
struct Match {
    enum class Kind { named, review, unmatched };

    Kind kind = Kind::unmatched;
    QString name; // for `named`: the keyword as listed in the rule, or the region's text

    static Match named(QString name) { return {Kind::named, std::move(name)}; }
    static Match review() { return {Kind::review, {}}; }
    static Match unmatched() { return {Kind::unmatched, {}}; }

    bool operator==(const Match&) const = default;
};

struct KeywordMatchResult {
    Match match;
    QStringList values; // the matched texts as they stand on the page, in keyword order
};

// Classifies a page by its text lines: no lines → review; the lines joined by one blank are
// searched for each keyword (first occurrence, case and accents ignored, substrings included);
// one keyword found → named by that keyword, several → review, none → unmatched.
KeywordMatchResult keywordMatch(const QStringList& lines, const QStringList& keywords);

// Reads the content region of page `index`: its text-layer lines, or, when it has none, the
// recognised lines; the value is their compact form joined by blanks, with the rectangles of the
// lines as evidence. An empty value gives the message "未在框选区域识别到文字". `text` is the
// page's text layer when already read (else it is read here). Throws the failures of textCrop,
// readPageText and recognizeText.
FieldReadout readField(PdfDocument& document, int index, const Region& region, const Input& input,
                       std::shared_ptr<const PdfPageText> text = nullptr);

} // namespace PDFSplit
