/*
 * Gives the file-system tests short helpers for writing, reading and listing files, and finds the
 * shared PDF corpus through an environment variable. A walk first collects the corpus, then either
 * hands it over, skips the test or fails it, depending on whether the shared folder exists. The
 * helpers keep no state, so each call looks at the disk and the environment afresh.
 */
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <iostream>

#include <sys/stat.h>

void TestFiles::put(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QByteArray TestFiles::contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

bool TestFiles::present(const QString& path)
{
    // lstat looks at the link itself and not at its target, so a link whose target is gone still
    // counts as present.
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

QStringList TestFiles::entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

TestFiles::Corpus TestFiles::corpus()
{
    Corpus corpus;
    const QString root = qEnvironmentVariable("QUILLMARK_CORPUS_DIR");
    corpus.folder = root + QStringLiteral("/qpdf-tests");
    corpus.files = QDir(corpus.folder).entryList({QStringLiteral("*.pdf")}, QDir::Files, QDir::Name);
    if (corpus.files.isEmpty()) {
        // The shared folder is the parent of the root: /work/shared/corpus gives /work/shared.
        const QString shared = QFileInfo(root).absolutePath();
        corpus.missing = !root.isEmpty() && QFileInfo(shared).isDir();
        corpus.skipReason = QStringLiteral("no corpus at %1 (no shared folder at %2)").arg(corpus.folder, shared);
    }
    return corpus;
}

void TestFiles::walkCorpus(std::optional<Corpus>& walk)
{
    // Cleared first, because the macros below return from this function alone: an empty `walk` is
    // how the caller learns that there is nothing to go through.
    walk.reset();
    Corpus found = corpus();
    if (found.files.isEmpty()) {
        ASSERT_FALSE(found.missing) << "the shared folder is there but " << found.folder.toStdString() << " holds no PDF";
        std::cout << "skipped: " << found.skipReason.toStdString() << std::endl;
        GTEST_SKIP() << found.skipReason.toStdString();
    }
    walk = std::move(found);
}
