#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <functional>

// Stateless operations that put finished files in place without ever leaving a half-written or
// unverified file at a user's destination, and without overwriting a file nobody asked to replace.
// All run synchronously on the caller's thread (the tools call them from background workers) and
// see cancellation only through Cancellation::check() at the points named below.
namespace FilePublisher {

// Publishes one finished PDF at `destination`. `write` receives the path of a temporary file
// ("export.pdf" in a fresh hidden folder beside the destination, so the last step is a rename)
// and creates the PDF there; it may throw. The hidden folder (".quillmark-publish-" + UUID) holds
// an owner lease for the whole call; abandoned ones beside the destination (lease free, holding
// nothing but the lease and "export.pdf") are removed first, so a killed export leaves nothing
// behind for long. The file is published only when `pageCount` > 0 and
// poppler opens it with exactly `pageCount` pages; an existing destination (a link included) is
// then replaced by a rename, never written through. Cancellation is checked before writing, after
// writing and after verifying.
// Throws: TaskCancelled; SystemError(errno) when the temporary folder cannot be made or the final
// rename fails; the writer's own error; PDFDocumentSupport::Failure::write when verification fails.
// Whatever happens, the temporary folder is removed, and on any failure the destination is as it was.
void publishPDF(const QString& destination, int pageCount, const std::function<void(const QString& temporaryPath)>& write);

// Moves `source` to the new name `destination` by copying it in 256 KiB chunks (mode 0644 less the
// umask) and removing the source. False, with nothing changed, when the destination exists.
// Throws SystemError(errno) or TaskCancelled (checked before each chunk); the partial destination
// is then removed and the source left where it was.
bool copyExclusive(const QString& source, const QString& destination);

// Renames `source` to `destination` only if nothing is there yet (renameat2 RENAME_NOREPLACE).
// Returns 0 on success, otherwise the errno: EEXIST when the destination exists; EINVAL or ENOSYS,
// as they come, where the file system lacks the flag (callers then fall back to copyExclusive).
// Never throws.
std::int32_t exclusiveRename(const QString& source, const QString& destination);

// The modification date as shown on file cards: zh_CN order and separators in local time,
// "yyyy/MM/dd HH:mm" (e.g. "2025/03/07 14:05").
QString formattedModificationDate(const QDateTime& date);

} // namespace FilePublisher
