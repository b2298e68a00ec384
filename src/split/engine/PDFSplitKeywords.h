#pragma once

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <optional>

#include <vector>

// The text functions the keyword analysis, the look-alike search and rule editing share. All are
// pure, synchronous and safe on any thread.
namespace PDFSplit {

// A range of UTF-16 units of a text.
struct TextRange {
    qsizetype start = 0;
    qsizetype length = 0;
    qsizetype end() const { return start + length; }
    bool operator==(const TextRange&) const = default;
};

// NFKC, then every run of white space (U+3000 included) collapsed to one blank, ends trimmed.
QString compactText(const QString& text);

// The ranges of `text` where `value` occurs, searched from the start and on from the end of each
// hit. Without `tokenBoundary` case and accents are ignored; with it only full- and half-width forms
// count as equal and a hit is kept only when it stands alone as a token. Ranges lie on character
// boundaries of `text`. A value that is empty (or folds to nothing) finds nothing.
std::vector<TextRange> keywordRanges(const QString& text, const QString& value, bool tokenBoundary);
// keywordRanges of each value, in order, folding `text` once for all of them.
std::vector<std::vector<TextRange>> keywordRanges(const QString& text, const QStringList& values, bool tokenBoundary);

// The first occurrence of `value` in `text`, ignoring case and accents, or nothing.
std::optional<TextRange> firstOccurrence(const QString& text, const QString& value);
// The same for each of `values`, folding `text` once.
std::vector<std::optional<TextRange>> firstOccurrences(const QString& text, const QStringList& values);

// Whether `range` of `text` stands alone: neither the character before it nor the one at its end is
// a letter or a number.
bool isKeywordToken(TextRange range, const QString& text);

// One compiled shape pattern per distinct shape of the examples, in order of first appearance.
// Throws PDFSplit::Failure::keywordExample for an example of more than 100 characters (after
// compaction) or with neither a letter nor a number.
std::vector<QRegularExpression> similarKeywordPatterns(const QStringList& examples);

// The distinct texts the patterns match in the compacted lines, in order of line, pattern and
// position.
QStringList similarKeywordValues(const QStringList& lines, const std::vector<QRegularExpression>& patterns);

} // namespace PDFSplit
