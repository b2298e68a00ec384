/*
 * Moves staged files into the destination folder one after another, numbering the name when it is
 * taken. A rename is tried first, and a copy replaces it when the error suggests that renaming
 * cannot work there. Both must refuse an existing name, since that refusal drives the numbering.
 * Files already placed stay when a later one fails, and the exception carries their count.
 */
#include "split/engine/PDFSplitExport.h"

#include "pdfservices/FilePublisher.h"
#include "platform/async/Cancellation.h"
#include "split/engine/PDFSplitFailure.h"

#include <QHash>

#include <cerrno>
#include <exception>
#include <limits>

namespace PDFSplit {

namespace {

QString candidateName(const QString& stem, qint64 n)
{
    return n == 1 ? stem + QStringLiteral(".pdf") : stem + QStringLiteral(" (") + QString::number(n) + QStringLiteral(").pdf");
}

Failure publishingFailure(const QString& stem, int saved)
{
    return Failure::write(stem + QStringLiteral(".pdf（已保存 ") + QString::number(saved) + QStringLiteral(" 份）"));
}

} // namespace

QList<QString> publishGroups(const QList<StagedFile>& staged, const QString& destination, const ExclusiveRename& rename)
{
    const ExclusiveRename& exclusiveRename = rename ? rename : ExclusiveRename(FilePublisher::exclusiveRename);
    // The next number to try per stem: two files with stem a in an empty folder become a.pdf and a
    // (2).pdf, the second starting at 2.
    QHash<QString, qint64> nextNumber;
    QList<QString> published;
    for (const StagedFile& file : staged) {
        const int saved = static_cast<int>(published.size());
        qint64 n = nextNumber.value(file.stem, 1);
        bool copying = false;
        for (;;) {
            if (Cancellation::isCancelled())
                throw PartialCancellation(saved);
            if (n == std::numeric_limits<qint64>::max())
                throw publishingFailure(file.stem, saved); // every name taken: never wrap around
            nextNumber.insert(file.stem, n + 1);
            const QString candidate = destination + QLatin1Char('/') + candidateName(file.stem, n);
            if (!copying) {
                const std::int32_t error = exclusiveRename(file.location, candidate);
                if (error == 0) {
                    published.append(candidate);
                    break;
                }
                if (error == EEXIST) {
                    ++n;
                    continue;
                }
                // EXDEV means another file system; the other three are taken as no support for
                // this rename. They fall through to a copy under the same n.
                if (error != EXDEV && error != EINVAL && error != ENOTSUP && error != ENOSYS)
                    throw publishingFailure(file.stem, saved);
            }
            bool copied = false;
            try {
                copied = FilePublisher::copyExclusive(file.location, candidate);
            } catch (const TaskCancelled&) {
                throw PartialCancellation(saved);
            } catch (const std::exception&) {
                throw publishingFailure(file.stem, saved);
            }
            if (copied) {
                published.append(candidate);
                break;
            }
            // The name was taken. Later tries for this file go straight to copying, as another
            // name would not cure the rename error.
            copying = true;
            ++n;
        }
    }
    return published;
}

} // namespace PDFSplit
