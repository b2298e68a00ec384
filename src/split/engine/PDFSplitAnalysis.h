#pragma once

#include "split/engine/PDFSplitModel.h"

#include <QList>
#include <QMap>
#include <QString>

#include <memory>

class PdfDocument;

// Analysis: one imported file and one rule become a plan. Stateless; runs on the calling thread
// (the split tab calls it from a background worker, which installs its cancellation token).
namespace PDFSplit {

// Opens the source (PDFSplit::open for the keywords mode, openStructure for the others; no cache:
// an unreadable or changed file fails before the rule is looked at), builds the groups of the rule's mode, checks for cancellation and the revision
// once more, and returns a plan with a new id. Only the keywords mode (analyzeText) reports
// progress. Throws Failure (range, boundary, each, noBookmarks, changed), the open failures, the
// keyword analysis's failures, or TaskCancelled; no partial plan is ever returned.
Plan analyze(const Input& input, const Rule& rule, const Progress& progress = {});

// Groups covering pages 0..count−1, cut before each position of `cuts` that lies in (0, count)
// (given ascending, unique); each named by `names` for its first page, else by pageName.
QList<Group> sequentialGroups(int count, const QList<int>& cuts, const QMap<int, QString>& names);

// One group per top-level bookmark of `document` (qpdf's page order), "书签前页面" for the pages
// before the first one. Checks cancellation before each bookmark. Throws Failure::noBookmarks when
// no top-level bookmark points to a page of the document, TaskCancelled.
QList<Group> bookmarkGroups(PdfDocument& document);

// "第 5 页" for a = b = 4; "第 1–3 页" (U+2013) for a = 0, b = 2. Indices are 0-based.
QString pageName(int first, int last);

// Rule completeness, as the split tab's Apply and Save preset buttons use it; reads no document.
bool canSavePreset(const Rule& rule);

} // namespace PDFSplit
