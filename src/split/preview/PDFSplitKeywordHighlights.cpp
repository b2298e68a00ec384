/*
 * Maps evidence values to colours and turns one page's evidence into coloured highlights.
 * strokes() gathers the candidate values and the keyword values of the page into two lists and
 * asks candidateColor() and color() for each location's colour. Both let the selected value win,
 * then fall back on the value's rank in its sorted list, wrapped to the palette's length. So a
 * colour depends on the whole list passed in, not on the value alone.
 */
#include "split/preview/PDFSplitKeywordHighlights.h"

#include "ui/WorkbenchTheme.h"

#include <algorithm>

namespace PDFSplitKeywordHighlights {

namespace {

// A named system colour, light and dark.
struct Named {
    QColor light;
    QColor dark;
};

const Named green{QColor(52, 199, 89), QColor(48, 209, 88)};
const Named purple{QColor(175, 82, 222), QColor(191, 90, 242)};
const Named teal{QColor(48, 176, 199), QColor(64, 200, 224)};
const Named pink{QColor(255, 45, 85), QColor(255, 55, 95)};
const Named indigo{QColor(88, 86, 214), QColor(94, 92, 230)};
const Named red{QColor(255, 59, 48), QColor(255, 69, 58)};
const Named mint{QColor(0, 199, 190), QColor(99, 230, 226)};
const Named brown{QColor(162, 132, 94), QColor(172, 142, 104)};
const Named cyan{QColor(50, 173, 230), QColor(100, 210, 255)};

QList<QColor> systemColors(std::initializer_list<Named> names, const QPalette& appearance)
{
    const bool dark = WorkbenchTheme::isDark(appearance);
    QList<QColor> out;
    for (const Named& n : names)
        out.append(dark ? n.dark : n.light);
    return out;
}

// Takes the list by value so that sorting leaves the caller's order alone. Duplicates keep their
// slots: in {"B", "A", "A"} the value "B" has index 2, which palette() maps to teal.
qsizetype sortedIndex(const QString& value, QStringList among)
{
    // QString's operator< compares UTF-16 units; code points order differently only around
    // surrogates, so compare by code points explicitly.
    std::sort(among.begin(), among.end(), [](const QString& a, const QString& b) {
        // For example U+FF5E sorts before U+1F600 here, while by UTF-16 units the surrogate 0xD83D
        // would put the second one first.
        const QList<uint> ua = a.toUcs4();
        const QList<uint> ub = b.toUcs4();
        return std::lexicographical_compare(ua.begin(), ua.end(), ub.begin(), ub.end());
    });
    const qsizetype index = among.indexOf(value);
    // An index of -1 would stay negative through the callers' modulo and put at() out of range.
    return index < 0 ? 0 : index;
}

} // namespace

QList<QColor> palette(const QPalette& appearance)
{
    return systemColors({green, purple, teal, pink, indigo, red, mint, brown}, appearance);
}

QList<QColor> candidatePalette(const QPalette& appearance)
{
    return systemColors({cyan, indigo, teal, purple, pink, brown}, appearance);
}

QColor color(const QString& value, const QStringList& among, const std::optional<QString>& selected,
             const QPalette& appearance)
{
    if (selected && *selected == value)
        return WorkbenchTheme::accent(appearance);
    if (among.size() == 1)
        return WorkbenchTheme::warningAmber(appearance);
    const QList<QColor> colors = palette(appearance);
    // Colours repeat once the palette is used up: the ninth of nine distinct values has index 8,
    // and 8 % 8 = 0 gives green again.
    return colors.at(sortedIndex(value, among) % colors.size());
}

QColor candidateColor(const QString& value, const QStringList& among, const std::optional<QString>& selected,
                      const QPalette& appearance)
{
    if (selected && *selected == value)
        return WorkbenchTheme::accent(appearance);
    const QList<QColor> colors = candidatePalette(appearance);
    return colors.at(sortedIndex(value, among) % colors.size());
}

QList<PDFTextHighlight> strokes(const PDFSplit::EvidenceLocations& evidence, const std::optional<QString>& reviewValue,
                                const std::optional<QString>& candidateValue, const QPalette& appearance)
{
    // The two lists stay separate so that candidates do not shift the ranks, and so the colours,
    // of keywords. A value found in both may get two different colours.
    QStringList candidateValues;
    for (const PDFSplit::KeywordLocation& location : evidence.candidates)
        candidateValues.append(location.value);
    QStringList keywordValues;
    for (const PDFSplit::KeywordLocation& location : evidence.keywords)
        keywordValues.append(location.value);
    QList<PDFTextHighlight> out;
    for (const PDFSplit::KeywordLocation& location : evidence.candidates)
        out.append({location.rectangles, candidateColor(location.value, candidateValues, candidateValue, appearance)});
    for (const PDFSplit::KeywordLocation& location : evidence.keywords)
        out.append({location.rectangles, color(location.value, keywordValues, reviewValue, appearance)});
    out.append({evidence.field, WorkbenchTheme::warningAmber(appearance)});
    return out;
}

} // namespace PDFSplitKeywordHighlights
