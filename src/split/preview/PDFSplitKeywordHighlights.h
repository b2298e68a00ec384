#pragma once

#include "preview/PDFTextHighlight.h"
#include "split/engine/PDFSplitModel.h"

#include <QColor>
#include <QList>
#include <QPalette>
#include <QString>
#include <QStringList>

#include <optional>

// The colours of evidence values shared by the groups preview and the page inspector: every value
// keeps its colour wherever it is shown (its place in the sorted list of the values shown with it),
// the chosen value takes the accent colour, a lone keyword value and field rectangles are warning
// amber. The named system colours follow the palette's light or dark appearance; colours are
// resolved per call, never cached. Main thread.
namespace PDFSplitKeywordHighlights {

// Keyword values: green, purple, teal, pink, indigo, red, mint, brown.
QList<QColor> palette(const QPalette& appearance);
// Candidate values: cyan, indigo, teal, purple, pink, brown.
QList<QColor> candidatePalette(const QPalette& appearance);

// The chosen value: accent; a list of exactly one element: amber; else palette[index mod 8] with the
// index of the first equal element in the list sorted by code points (0 when absent). A value listed
// twice counts twice.
QColor color(const QString& value, const QStringList& among, const std::optional<QString>& selected,
             const QPalette& appearance);
// As color() without the amber step: a lone candidate is cyan.
QColor candidateColor(const QString& value, const QStringList& among, const std::optional<QString>& selected,
                      const QPalette& appearance);

// One page's highlights: the candidate locations in order, then the keyword locations in order, then
// exactly one amber highlight with every field rectangle (possibly none). Rectangles pass unchanged.
QList<PDFTextHighlight> strokes(const PDFSplit::EvidenceLocations& evidence, const std::optional<QString>& reviewValue,
                                const std::optional<QString>& candidateValue, const QPalette& appearance);

} // namespace PDFSplitKeywordHighlights
