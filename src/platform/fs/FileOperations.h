#pragma once

#include <QString>

#include <string>
#include <vector>

// Descriptor-based file operations that never follow a symbolic link they did not ask for and
// never walk paths. All are safe on any thread.
namespace FileOperations {

// Renames without replacing: renameat2(RENAME_NOREPLACE). Returns 0 on success, otherwise the
// errno (EEXIST when the target exists, even as a dangling link; EINVAL or ENOSYS when the file
// system or kernel lacks the flag). Never throws.
int renameNoReplace(int fromDirectory, const char* from, int toDirectory, const char* to) noexcept;
int renameNoReplace(const QString& from, const QString& to) noexcept;

// Removes the entry `name` of the folder open as `directory`: a folder with everything inside it,
// anything else unlinked. Links are removed, never followed. Returns true when everything went.
bool removeTreeAt(int directory, const char* name) noexcept;

// Appends the names inside the folder open as `directory`, without "." and "..". False when the
// listing fails or is incomplete. The descriptor's own position is left alone.
bool listNames(int directory, std::vector<std::string>& names);

// Removes every entry inside the folder open as `directory`, keeping the folder.
bool removeContents(int directory) noexcept;

// removeTreeAt on the parent of `path` (which may be relative); its last component is not
// followed even when it is a link.
bool removeTree(const QString& path) noexcept;

// Copies `source` to the new file `destination` (O_EXCL, mode 0644 less the umask) in chunks of
// 256 KiB, then removes `source`. Returns false, changing nothing, when `destination` exists.
// Otherwise either the whole copy is in place and the source gone (true), or the partial
// destination is removed again and the source left, and SystemError(errno) or TaskCancelled (the
// current task, checked before each chunk) is thrown.
bool copyExclusive(const QString& source, const QString& destination);

// Flushes the file at `path` to the disk (fsync), so that a name given to it afterwards never
// shows less than what was written, even after a crash. Throws SystemError(errno).
void syncFile(const QString& path);
// Starts writing the file at `path` to the disk without waiting (sync_file_range), so that a
// syncFile of many files later finds most of them written. Only a hint: failures are left to
// syncFile to report.
void startWriting(const QString& path) noexcept;

// The size of one copy chunk.
inline constexpr long long copyChunkSize = 262144;

} // namespace FileOperations
