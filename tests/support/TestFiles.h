#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// Small file helpers the file-system tests share.
namespace TestFiles {

// Writes `bytes` to `path` (created or truncated); a gtest failure when that fails. By default a
// file that exists and is not empty.
void put(const QString& path, const QByteArray& bytes = "x");

// The file's bytes, or "<missing>" when it cannot be read.
QByteArray contents(const QString& path);

// Whether anything (also a dangling link) is at `path`.
bool present(const QString& path);

// Every entry of the folder, hidden ones included, without "." and "..", sorted by name.
QStringList entries(const QString& folder);

// The PDFs of the shared corpus ("qpdf-tests" in QUILLMARK_CORPUS_DIR), sorted by name. A checkout
// without the shared folder next to it has none, and `skipReason` says so; when the shared folder
// is there, an empty corpus is a fault (`missing`) that the walk must report as a failure.
struct Corpus {
    QString folder;
    QStringList files;
    QString skipReason;
    bool missing = false;
};
Corpus corpus();

// The corpus for a walk through it, put in `walk`; where it is not on this machine the test is
// skipped, saying why, and where the shared folder holds no PDF it fails. Either way `walk` stays
// empty and the test returns at once.
void walkCorpus(std::optional<Corpus>& walk);

} // namespace TestFiles
