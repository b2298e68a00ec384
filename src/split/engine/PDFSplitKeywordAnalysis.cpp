/*
 * Builds the split plan of the keywords mode by reading the pages in order and gathering those
 * with the same outcome into one group. A page's text is matched against the keywords or, when the
 * rule uses the whole block, the text of the region itself becomes the group name. The text layer
 * is tried first, and recognition steps in when it yields no lines. With several pages and threads
 * a PageReader works out matches ahead, but the loop still takes them in page order, which decides
 * the order of the groups. A page that fails while being read or matched goes to review with a
 * note, whereas cancellation ends the run.
 */
#include "split/engine/PDFSplitKeywordAnalysis.h"

#include "split/engine/PDFSplitFailure.h"
#include "split/engine/PDFSplitKeywords.h"
#include "split/engine/PDFSplitPageReader.h"
#include "split/engine/PDFSplitPageText.h"
#include "split/engine/PDFSplitRecognition.h"
#include "split/engine/PDFSplitTextAnalysis.h"

#include "pdfservices/PDFDocumentSupport.h"
#include "pdfservices/PDFPageProgress.h"
#include "platform/async/Cancellation.h"
#include "platform/pdf/PdfDocument.h"

#include <QHash>

#include <optional>

namespace PDFSplit {

namespace {

const QString unmatchedGroupName = QStringLiteral("未匹配");
const QString noTextNote = QStringLiteral("未识别到可匹配的文字");
const QString noMatchNote = QStringLiteral("应用的规则在此页未找到匹配文字");
const QString unreadableNote = QStringLiteral("无法读取此页的匹配文字");
const QString emptyFieldMessage = QStringLiteral("未在框选区域识别到文字");

// Pages with equal keys share a group. The prefix keeps keywords apart from the other outcomes: a
// keyword "r" gives "nr" and cannot land among the review pages.
QString matchKey(const Match& match)
{
    switch (match.kind) {
    case Match::Kind::named:
        return QStringLiteral("n") + match.name;
    case Match::Kind::review:
        return QStringLiteral("r");
    case Match::Kind::unmatched:
        break;
    }
    return QStringLiteral("u");
}

// Keywords that differ only in accents fold alike and hit the same text, so the values of one
// match can repeat. Order is kept and the first of equal values stays.
QStringList withoutRepeats(const QStringList& values)
{
    QStringList out;
    for (const QString& value : values)
        if (!out.contains(value))
            out.append(value);
    return out;
}

QStringList recognizedLines(const std::vector<RecognizedText>& recognized)
{
    QStringList out;
    for (const RecognizedText& text : recognized)
        out += lines(text.string);
    return out;
}

// What the read-ahead helpers work out for a page: its keyword match with the evidence of its
// values and, for an unmatched page, its look-alike values and where they stand.
struct PreparedPage {
    KeywordMatchResult match;
    QList<KeywordLocation> locations;
    // Empty when the page is not unmatched or there are no patterns. An empty list, by contrast,
    // means the search ran and found nothing.
    std::optional<QStringList> similar;
    QList<KeywordLocation> similarLocations;
};

QString failureMessage(const std::exception& error, const QString& name)
{
    // A UserError already carries a message to show. Any other exception is replaced by the
    // general unreadable message for this input, so its internal text does not appear in the
    // readout.
    if (const auto* user = dynamic_cast<const UserError*>(&error))
        return user->message();
    return Failure::unreadable(name).message();
}

} // namespace

// A page gets a name when exactly one keyword occurs, however often it does. With two or more
// there is no preference for the first or longest: a page holding both "INV" and "PO" goes to
// review with both values. A page without lines also goes to review but with no values, and
// analyzeText relies on that difference to choose its note.
KeywordMatchResult keywordMatch(const QStringList& lines, const QStringList& keywords)
{
    if (lines.isEmpty())
        return {Match::review(), {}};
    // The blank between lines lets a keyword such as "Order 7" match when "Order" ends one line
    // and "7" begins the next.
    const QString text = lines.join(QLatin1Char(' '));
    QStringList hits;
    QStringList values;
    const std::vector<std::optional<TextRange>> occurrences = firstOccurrences(text, keywords);
    for (qsizetype k = 0; k < keywords.size(); ++k) {
        if (const std::optional<TextRange>& range = occurrences[size_t(k)]) {
            hits.append(keywords[k]);
            // Keeps the page's own spelling, "inv" for the keyword "INV", because the value is
            // looked up on the page again to find its location. The group name comes from the
            // keyword instead.
            values.append(text.mid(range->start, range->length));
        }
    }
    if (hits.size() == 1)
        return {Match::named(hits.front()), values};
    if (hits.size() > 1)
        return {Match::review(), values};
    return {Match::unmatched(), {}};
}

FieldReadout readField(PdfDocument& document, int index, const Region& region, const Input& input,
                       std::shared_ptr<const PdfPageText> text)
{
    const QString name = input.name();
    // A caller that already holds the page text passes it in to save a second reading; null makes
    // this method read it.
    if (!text)
        text = readPageText(document, index, name);
    const TextCrop crop = textCrop(document, index, region, name, text->visibleSize());
    // A null source rectangle selects nothing instead of being passed to the selection.
    const PdfPageText::Selection selection = crop.sourceRect.isNull() ? PdfPageText::Selection() : text->select(crop.sourceRect);
    QStringList found = lines(text->text(selection));
    QList<QRectF> rectangles;
    if (!found.isEmpty()) {
        // Parts that hold nothing but blanks, or have no bounds, would add locations that show no
        // text.
        for (const PdfPageText::LinePart& part : text->lineParts(selection))
            if (!compactText(part.text).isEmpty() && !part.bounds.isNull())
                rectangles.append(part.bounds.normalized());
    } else {
        // Runs when the selected text layer has no lines. From here both the value and its
        // rectangles come from recognition, so the two sources are never mixed.
        const std::vector<RecognizedText> recognized = recognizeText(document, index, region, input);
        found = recognizedLines(recognized);
        for (const RecognizedText& line : recognized)
            if (!compactText(line.string).isEmpty())
                if (const std::optional<QRectF> box = line.boundingBox())
                    rectangles.append(placeInScope(*box, crop.scope));
    }
    // Lines are joined with a blank and then compacted: "No." and " 12" give "No. 12". The result
    // becomes the group name, so pages that differ only in spacing still share a group.
    const QString value = compactText(found.join(QLatin1Char(' ')));
    QList<QRectF> clipped;
    for (const QRectF& rectangle : rectangles)
        clipped.append(rectangle.intersected(crop.scope));
    if (value.isEmpty())
        return FieldReadout::message(emptyFieldMessage);
    return FieldReadout::value(value, normalizedLocations(clipped, crop.canvas, crop.scope));
}

Plan analyzeText(PdfDocument& document, const Input& input, const Rule& rule, const Progress& progress)
{
    const QStringList keywords = rule.keywordList();
    // True only when the rule has a content region, which is what makes `*region` in the page loop
    // valid.
    const bool whole = rule.usesWholeBlock();
    if (!whole && keywords.isEmpty())
        throw Failure::keywords();
    // Look-alikes are an extra beside the exact match. One keyword without a letter or digit, such
    // as "---", makes the pattern builder throw; that switches the look-alike search off for all
    // keywords, while matching goes on.
    std::optional<std::vector<QRegularExpression>> patterns;
    try {
        patterns = similarKeywordPatterns(keywords);
    } catch (const std::exception&) {
        patterns.reset();
    }

    const QString name = input.name();
    const std::optional<Region> region = rule.contentRegion;
    QMap<int, FieldReadout> fieldReadouts;
    QMap<int, KeywordEvidence> keywordEvidence;
    QMap<int, QList<KeywordLocation>> candidateLocations;
    // These three belong together: `slot` maps a match key to one index that is valid in both
    // `order` and `pagesOf`, so the two lists must grow in step.
    QList<Match> order;
    QList<QList<int>> pagesOf;
    QHash<QString, qsizetype> slot;

    const int count = input.pageCount;
    PDFPageProgress pageProgress(count, progress);
    std::optional<PageReader> reader;
    // With one page or one thread no reader is made, and the loop gives pageLayer an empty Page
    // instead.
    if (count > 1 && analysisThreads() > 1) {
        PageReader::Options options{analysisThreads(), region, &input, &input.metrics.sizes, {}, count};
        // Runs in the read-ahead helpers and holds references to `keywords`, `patterns` and
        // `region`. Those must stay unchanged while the reader lives; they are declared before it
        // and so outlive it.
        if (!whole)
            options.prepare = [&keywords, &patterns, &region](const std::shared_ptr<const PdfPageText>& text,
                                                              const QStringList& lines) {
                PreparedPage prepared{keywordMatch(lines, keywords), {}, std::nullopt, {}};
                const PageText layer = PageText::textLayer(text);
                prepared.locations =
                    keywordLocations(text->visibleSize(), layer, withoutRepeats(prepared.match.values), region, false);
                if (prepared.match.match.kind == Match::Kind::unmatched && patterns) {
                    prepared.similar = similarKeywordValues(lines, *patterns);
                    prepared.similarLocations = keywordLocations(text->visibleSize(), layer, *prepared.similar, region, true);
                }
                return std::any(std::move(prepared));
            };
        reader.emplace(document, PageReader::allPages(count), std::move(options));
    }

    for (int i = 0; i < count; ++i) {
        Cancellation::check();
        // Stands outside the try block: an exception thrown here ends the analysis, while one
        // thrown further down only sends this page to review.
        PageReader::Page ahead = reader ? reader->take(i) : PageReader::Page{};
        Match match = Match::review();
        try {
            PageLayer read = pageLayer(document, i, region, name, std::move(ahead));
            const std::shared_ptr<const PdfPageText> layer = read.text;
            if (!whole) {
                QStringList pageLines = std::move(read.lines);
                PageText pageText = PageText::textLayer(layer);
                // Recognition replaces the lines and the source of their positions together, so
                // that the evidence is looked up in the same text that was matched.
                if (pageLines.isEmpty()) {
                    std::vector<RecognizedText> recognized = recognizeText(document, i, region, input);
                    pageLines = recognizedLines(recognized);
                    pageText = PageText::recognition(std::move(recognized));
                }
                // Prepared results were worked out from the text layer and no longer apply once
                // recognition has supplied the lines. The pointer form of any_cast gives null when
                // nothing was prepared, and the match is then made here.
                const auto* ready = pageText.isRecognized ? nullptr : std::any_cast<PreparedPage>(&read.prepared);
                const KeywordMatchResult result = ready ? ready->match : keywordMatch(pageLines, keywords);
                match = result.match;
                std::optional<QString> note;
                // No values means the page had no lines to search; otherwise several keywords were
                // found.
                if (match.kind == Match::Kind::review)
                    note = result.values.isEmpty() ? noTextNote : severalValuesNote();
                else if (match.kind == Match::Kind::unmatched)
                    note = noMatchNote;
                const QList<KeywordLocation> locations =
                    ready ? ready->locations
                          : keywordLocations(document, i, pageText, withoutRepeats(result.values), region, name, false);
                keywordEvidence.insert(i, KeywordEvidence{locations, note});
                // Look-alikes from recognised text travel in the plan itself, while those from the
                // text layer are handed to storeLookAlikes below.
                if (match.kind == Match::Kind::unmatched && pageText.isRecognized && patterns) {
                    const QStringList similar = similarKeywordValues(pageLines, *patterns);
                    candidateLocations.insert(i, keywordLocations(document, i, pageText, similar, region, name, true));
                } else if (match.kind == Match::Kind::unmatched && patterns) {
                    // The candidate search that follows would read this page again for the same values.
                    if (ready && ready->similar) {
                        storeLookAlikes(input, i, region, keywords, ready->similarLocations);
                    } else {
                        const QStringList similar = similarKeywordValues(pageLines, *patterns);
                        // An empty result is stored as well; only the search for locations is
                        // skipped.
                        storeLookAlikes(input, i, region, keywords,
                                        similar.isEmpty() ? QList<KeywordLocation>()
                                                          : keywordLocations(document, i, pageText, similar, region, name, true));
                    }
                }
            } else {
                const FieldReadout readout = readField(document, i, *region, input, layer);
                fieldReadouts.insert(i, readout);
                // Pages whose region reads the same share a group named after that text. A region
                // without text sends the page to review, where its readout holds the message.
                match = readout.kind == FieldReadout::Kind::value ? Match::named(readout.text) : Match::review();
            }
        } catch (const TaskCancelled&) {
            // This handler comes first, so a cancellation ends the whole analysis and is not taken
            // for an unreadable page.
            throw TaskCancelled();
        } catch (const std::exception& error) {
            // The match may already have been set when a later step, such as finding locations,
            // threw. It is put back to review, and the insert below replaces any evidence stored
            // for the page before.
            match = Match::review();
            if (!whole)
                keywordEvidence.insert(i, KeywordEvidence{{}, unreadableNote});
            else
                fieldReadouts.insert(i, FieldReadout::message(failureMessage(error, name)));
        }
        const QString key = matchKey(match);
        auto found = slot.constFind(key);
        // A key seen for the first time opens a group. Pages matching A, B, A give the order A, B
        // with page indexes 0, 2 and 1.
        if (found == slot.constEnd()) {
            found = slot.insert(key, order.size());
            order.append(match);
            pagesOf.append(QList<int>());
        }
        pagesOf[*found].append(i);
        pageProgress.report(i + 1);
    }

    // The loop put every page into exactly one list, so the groups cover the document without
    // overlap and none is empty.
    Plan plan;
    plan.id = QUuid::createUuid();
    for (qsizetype g = 0; g < order.size(); ++g) {
        Group group;
        group.id = QUuid::createUuid();
        group.pages = pagesOf[g];
        switch (order[g].kind) {
        case Match::Kind::named:
            group.name = order[g].name;
            group.disposition = Disposition::output;
            break;
        case Match::Kind::review:
            group.name = reviewGroupName();
            group.disposition = Disposition::review;
            break;
        case Match::Kind::unmatched:
            group.name = unmatchedGroupName;
            group.disposition = Disposition::unmatched;
            break;
        }
        plan.groups.append(group);
    }
    plan.fieldReadouts = std::move(fieldReadouts);
    plan.keywordEvidence = std::move(keywordEvidence);
    plan.recognizedCandidateLocations = std::move(candidateLocations);
    return plan;
}

} // namespace PDFSplit
