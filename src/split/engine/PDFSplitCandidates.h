#pragma once

#include "split/engine/PDFSplitModel.h"

#include <QList>
#include <QMap>
#include <QStringList>

#include <optional>

// The look-alike search of unmatched pages: values shaped like the applied keywords.
namespace PDFSplit {

// Searches `pages` (0-based, in order) of `input` for values of the same shape as `examples` (the
// applied rule's keyword list), within `region` when given. A page with an entry in `recognized`
// (the plan's stored candidate locations) takes that entry as its result without being read; other
// pages read their text layer, or are recognised when it has no line, and locate their values with
// token boundaries. Returns the values in first-seen order with their pages (each page once per
// value) and the located values per page that had any. An empty example list returns an empty scan
// without opening the file. Pages whose text cannot be read are skipped. Runs on the calling
// thread, which may be cancelled.
// Throws Failure::keywordExample (before anything is read), the open failures, Failure::unreadable
// (picked file's name) for a page the document lacks, Failure::changed when the file changed before
// or during the search, and TaskCancelled.
CandidateScan scanCandidates(const Input& input, const QList<int>& pages, const std::optional<Region>& region,
                             const QStringList& examples, const QMap<int, QList<KeywordLocation>>& recognized);

} // namespace PDFSplit
