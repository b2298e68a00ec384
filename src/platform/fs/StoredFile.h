#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

// Our own stored files (records, the order file, preview-cache entries) are replaced whole: the new
// bytes go to a hidden temporary file in the same folder (".<name>.XXXXXX"), are fsynced and
// renamed over the old name. A reader sees the old file or the new one, never a part; a link at
// `path` is replaced, never written through. Safe on any thread; writers of the same path are not
// coordinated here.
namespace StoredFile {

// Writes `bytes` to `path` with permissions `mode`. Throws SystemError(errno); on failure the old
// file is unchanged and no temporary file is left.
void write(const QString& path, const QByteArray& bytes, mode_t mode = 0644);

} // namespace StoredFile
