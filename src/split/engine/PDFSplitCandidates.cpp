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
    if (examples.isEmpty())
        return scan;
    const std::vector<QRegularExpression> patterns = similarKeywordPatterns(examples);
    std::shared_ptr<PdfDocument> document = open(input);
    const QString name = input.name();
    int count = 0;
    try {
        count = document->pageCount();
    } catch (const PdfError&) {
        throw Failure::unreadable(name);
    }

    // The pages whose text must be read, in search order, read ahead on helper threads.
    std::vector<int> toRead;
    for (int page : pages)
        if (page >= 0 && page < count && !recognized.contains(page))
            toRead.push_back(page);
    std::optional<PageReader> reader;
    if (toRead.size() > 1 && analysisThreads() > 1)
        reader.emplace(*document, toRead,
                       PageReader::Options{analysisThreads(), region, &input, &input.metrics.sizes, [&patterns](const QStringList& lines) {
                                               return std::any(similarKeywordValues(lines, patterns));
                                           }});
    int readPosition = 0;

    QHash<QString, qsizetype> groupOf;
    for (int page : pages) {
        Cancellation::check();
        if (page < 0 || page >= count)
            throw Failure::unreadable(name);
        QList<KeywordLocation> result;
        if (auto stored = recognized.constFind(page); stored != recognized.constEnd()) {
            result = *stored;
        } else {
            PageReader::Page ahead = reader ? reader->take(readPosition) : PageReader::Page{};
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
                const QStringList values = ready && !text.isRecognized ? *ready : similarKeywordValues(lines, patterns);
                if (!values.isEmpty())
                    result = keywordLocations(*document, page, text, values, region, name, true);
            } catch (const TaskCancelled&) {
                throw;
            } catch (const std::exception&) {
                continue; // an unreadable page offers no candidates
            }
        }
        if (result.isEmpty())
            continue;
        scan.locations.insert(page, result);
        for (const KeywordLocation& location : result) {
            auto found = groupOf.constFind(location.value);
            if (found == groupOf.constEnd()) {
                found = groupOf.insert(location.value, scan.groups.size());
                scan.groups.append(CandidateGroup{location.value, {}});
            }
            QList<int>& groupPages = scan.groups[*found].pages;
            if (groupPages.isEmpty() || groupPages.back() != page)
                groupPages.append(page);
        }
    }
    Cancellation::check();
    checkRevision(input);
    reader.reset();
    Disposal::later(std::move(document));
    return scan;
}

} // namespace PDFSplit
