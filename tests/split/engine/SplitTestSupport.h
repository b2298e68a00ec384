/*
 * Supplies the split tests with throw-away PDFs and a way to compare failures as text. Page
 * descriptions become bytes through pdfOf, Files writes them and prepares a source from the path,
 * and the code under test runs inside outcome. The folder is deleted along with its Files object,
 * which must therefore outlive the use of the paths and sources it gave out.
 */
#pragma once

#include "pdfservices/PDFImportSource.h"
#include "platform/Error.h"
#include "platform/async/Cancellation.h"
#include "split/engine/PDFSplitModel.h"
#include "support/Await.h"
#include "support/PdfFixtures.h"
#include "support/ScriptedPasswordPrompt.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>

namespace SplitTest {

// What `action` ends with: "" when it returns, the message of a user error, "<cancelled>" for
// cancellation and "<other: …>" for anything else.
inline QString outcome(const std::function<void()>& action)
{
    // Handlers are tried in order, so the general one stays last and cannot take what the first
    // two name.
    try {
        action();
        return {};
    } catch (const UserError& error) {
        return error.message();
    } catch (const TaskCancelled&) {
        return QStringLiteral("<cancelled>");
    } catch (const std::exception& other) {
        return QStringLiteral("<other: %1>").arg(QString::fromUtf8(other.what()));
    }
}

inline void setModificationTime(const QString& path, qint64 seconds)
{
    // The first entry is the access time, the second the modification time.
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    // A failed ASSERT returns from this helper only; the test is marked as failed but its body
    // goes on.
    ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

// Picked files in a temporary folder, pinned to working copies in another one.
class Files {
public:
    Files() { QDir(dir.path()).mkpath(QStringLiteral("work")); }

    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir.filePath(name);
        PdfFixtures::writeFile(path, bytes);
        return path;
    }

    PDFImportSource prepare(const QString& path)
    {
        // An empty script, for files that need no password. The prompt is local, so the wait has
        // to end before it goes out of scope.
        ScriptedPasswordPrompt prompt;
        return await(PDFImportSource::prepare(PickedFile(path), prompt, {}, dir.filePath(QStringLiteral("work"))));
    }

    QTemporaryDir dir;
};

// Both ends are included: 2 to 4 gives 2, 3, 4. A last below first gives an empty list.
inline QList<int> range(int first, int last)
{
    QList<int> pages;
    for (int page = first; page <= last; ++page)
        pages.append(page);
    return pages;
}

inline QList<PdfFixtures::Page> a4Pages(int count)
{
    QList<PdfFixtures::Page> pages;
    for (int i = 0; i < count; ++i) {
        PdfFixtures::Page page;
        page.mediaBox = QRectF(0, 0, 595.276, 841.89);
        pages.append(page);
    }
    return pages;
}

inline QByteArray pdfOf(const QList<PdfFixtures::Page>& pages)
{
    return PdfFixtures::minimalPdf(std::vector<PdfFixtures::Page>(pages.begin(), pages.end()));
}

} // namespace SplitTest
