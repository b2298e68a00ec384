/*
 * Finds texts resembling the example keywords on the requested pages and groups the pages by the
 * text found. A first pass sorts out which pages already have results, either passed in or stored,
 * and which must be read. The second pass walks the pages in the same order, takes each result
 * from its source and adds it to the scan. Read pages use their text layer, or text recognition
 * when that has no lines.
 */
#include "split/engine/PDFSplitCandidates.h"

#include "split/engine/PDFSplitAnalysis.h"
#include "split/engine/PDFSplitFailure.h"
#include "split/engine/PDFSplitKeywords.h"
#include "split/engine/PDFSplitPageReader.h"
#include "split/engine/PDFSplitPageText.h"
#include "split/engine/PDFSplitRecognition.h"
#include "split/engine/PDFSplitSources.h"

#include "pdfservices/PDFDocumentSupport.h"
#include "platform/async/Cancellation.h"
#include "platform/async/Disposal.h"
#include "platform/pdf/PdfDocument.h"

#include <QHash>

namespace PDFSplit {

CandidateScan scanCandidates(const Input& input, const QList<int>& pages, const std::optional<Region>& region,
                             const QStringList& examples, const QMap<int, QList<KeywordLocation>>& recognized)
{
    CandidateScan scan;
    // Without examples the result is empty, and the file is not even checked.
    if (examples.isEmpty())
        return scan;
    const std::vector<QRegularExpression> patterns = similarKeywordPatterns(examples);
    const QString name = input.name();
    // Pages the keyword analysis already searched come from its store; only the others are read,
    // and the document is opened only when there are such pages.
    checkRevision(input);
    int count = input.pageCount;
    QHash<int, QList<KeywordLocation>> analysed;
    std::vector<int> toRead;
    for (int page : pages) {
        // A page outside the document is only passed over here; the second loop fails the whole
        // scan for it.
        if (page < 0 || page >= count || recognized.contains(page) || analysed.contains(page))
            continue;
        if (std::optional<QList<KeywordLocation>> stored = storedLookAlikes(input, page, region, examples))
            analysed.insert(page, std::move(*stored));
        else
            toRead.push_back(page);
    }
    std::shared_ptr<PdfDocument> document;
    if (!toRead.empty()) {
        document = open(input);
        try {
            count = document->pageCount();
        } catch (const PdfError&) {
            throw Failure::unreadable(name);
        }
    }

    // The pages whose text must be read, in search order, read ahead on helper threads.
    std::optional<PageReader> reader;
    // For a single page or thread no reader is made, and the loop below passes pageLayer an empty
    // page instead. The callback uses patterns by reference on the helpers, so patterns and the
    // document are declared before the reader and outlive it, also when an exception unwinds.
    if (toRead.size() > 1 && analysisThreads() > 1)
        reader.emplace(*document, toRead,
                       PageReader::Options{analysisThreads(), region, &input, &input.metrics.sizes, [&patterns](const std::shared_ptr<const PdfPageText>&, const QStringList& lines) {
                                               return std::any(similarKeywordValues(lines, patterns));
                                           }, count});
    int readPosition = 0;

    QHash<QString, qsizetype> groupOf;
    for (int page : pages) {
        Cancellation::check();
        if (page < 0 || page >= count)
            throw Failure::unreadable(name);
        QList<KeywordLocation> result;
        if (auto stored = recognized.constFind(page); stored != recognized.constEnd()) {
            result = *stored;
        } else if (auto searched = analysed.constFind(page); searched != analysed.constEnd()) {
            result = *searched;
        } else {
            PageReader::Page ahead = reader ? reader->take(readPosition) : PageReader::Page{};
            // Advanced before the try block so that a page that fails to read still uses up its
            // position in toRead; otherwise later pages would receive the wrong text.
            ++readPosition;
            try {
                PageLayer read = pageLayer(*document, page, region, name, std::move(ahead));
                QStringList lines = std::move(read.lines);
                PageText text = PageText::textLayer(read.text);
                if (lines.isEmpty()) {
                    std::vector<RecognizedText> recognizedLines = recognizeText(*document, page, region, input);
                    for (const RecognizedText& line : recognizedLines)
                        lines += PDFSplit::lines(line.string);
                    text = PageText::recognition(std::move(recognizedLines));
                }
                const auto* ready = std::any_cast<QStringList>(&read.prepared);
                // The prepared values were computed from the text layer. After recognition the
                // lines are different ones, so the values are worked out again.
                const QStringList values = ready && !text.isRecognized ? *ready : similarKeywordValues(lines, patterns);
                if (!values.isEmpty())
                    result = keywordLocations(*document, page, text, values, region, name, true);
            } catch (const TaskCancelled&) {
                // Cancellation has to end the scan, whereas the handler below merely skips the
                // page.
                throw;
            } catch (const std::exception&) {
                continue; // an unreadable page offers no candidates
            }
        }
        if (result.isEmpty())
            continue;
        scan.locations.insert(page, result);
        for (const KeywordLocation& location : result) {
            // Groups keep the order in which their values first appear, and the map stores indices
            // because appending may move the groups. If page 0 has A and B and page 1 has A, the
            // result is A with pages 0 and 1, then B with page 0.
            auto found = groupOf.constFind(location.value);
            if (found == groupOf.constEnd()) {
                found = groupOf.insert(location.value, scan.groups.size());
                scan.groups.append(CandidateGroup{location.value, {}});
            }
            QList<int>& groupPages = scan.groups[*found].pages;
            // Looking at the last entry is enough to list a page once when a value occurs on it
            // several times, since one page is finished before the next begins.
            if (groupPages.isEmpty() || groupPages.back() != page)
                groupPages.append(page);
        }
    }
    Cancellation::check();
    checkRevision(input);
    // The reader works on the document, so it must be gone before the document is given away.
    reader.reset();
    if (document)
        Disposal::later(std::move(document));
    return scan;
}

} // namespace PDFSplit
