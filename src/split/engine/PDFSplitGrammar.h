#pragma once

#include "split/engine/PDFSplitModel.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <limits>
#include <optional>
#include <utility>

// The grammars of the texts typed for the structural modes. Strict: numbers are ASCII digits with
// an optional leading sign, within 64 bits; anything else (full-width digits, "4.0", inner blanks)
// is invalid. Stateless; any thread.
namespace PDFSplit {

// One range entry: "7", "1-3", " 2 - 5 ", "+2-04". The 1-based pages (first, last), or nothing
// when the entry is not one or two pieces around "-", a piece is not an integer after trimming,
// first < 1 or last < first.
std::optional<std::pair<qint64, qint64>> rangeBounds(QStringView entry);

// The ranges mode's groups for a document of `count` pages: en dashes become "-", entries are split
// at ",", "，" and line feed, one output group per entry in entry order, then "未选页" (excluded)
// with the pages no entry names. Throws Failure::range with the entry as split (untrimmed), or
// "空白" for an empty one, when an entry is invalid, passes the last page or reuses a page.
QList<Group> parseRanges(const QString& text, int count);

// The listed cut pages of `text` (NFKC first; entries split at commas and line breaks, trimmed,
// empty ones dropped), ascending and once each. Throws Failure::boundary with "空白" when no entry
// is left, or with the first entry that is not an integer from 1 to `pageCount`.
QList<qint64> boundaryPages(const QString& text, qint64 pageCount = std::numeric_limits<qint64>::max());

// The strict integer of the grammars: `text` trimmed of blanks and line breaks, ASCII digits with
// an optional "+" or "-", within 64 bits; nothing otherwise.
std::optional<qint64> strictInteger(QStringView text);

} // namespace PDFSplit
