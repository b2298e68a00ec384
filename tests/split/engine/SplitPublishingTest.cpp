/*
 * Checks which names staged files get in a destination folder, and what is left there when
 * publishing stops half way. Each test stages small files, calls publishGroups and then looks at
 * the returned paths or the exception, and at the folders. The optional last argument replaces the
 * rename step and reports failure as an errno value, which lets a test count calls, force an error
 * or cancel at a chosen file.
 */
#include "split/engine/PDFSplitExport.h"
#include "split/engine/PDFSplitFailure.h"

#include "pdfservices/FilePublisher.h"
#include "platform/async/Cancellation.h"
#include "support/TestFiles.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>

using PDFSplit::StagedFile;
using TestFiles::contents;
using TestFiles::entries;
using TestFiles::put;

namespace {

class SplitPublishing : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(staging.isValid());
        ASSERT_TRUE(destination.isValid());
    }
    // Staged names are plain numbers, so stems may repeat: {"s", "s"} gives 0.pdf and 1.pdf
    // holding "file 0" and "file 1". Those contents later show which input received which name.
    QList<StagedFile> stage(const QStringList& stems)
    {
        QList<StagedFile> files;
        for (qsizetype i = 0; i < stems.size(); ++i) {
            const QString path = staging.filePath(QString::number(i) + ".pdf");
            put(path, "file " + QByteArray::number(i));
            files.append({path, stems[i]});
        }
        return files;
    }
    QString at(const QString& name) const { return destination.path() + "/" + name; }

    QTemporaryDir staging;
    QTemporaryDir destination;
    std::stop_source stop;
    // Built from stop's token, so it must stay declared after stop: members are initialised in
    // this order.
    Cancellation::Scope scope{stop.get_token()};
};

} // namespace

TEST_F(SplitPublishing, SameStemsGetNumberedNamesAndNothingIsEverReplaced)
{
    put(at("报告 - A.pdf"), "already here");
    const QList<QString> published = PDFSplit::publishGroups(stage({"报告 - A", "报告 - B", "报告 - A"}), destination.path());
    // Paths come back in input order. The first file finds its name taken and becomes (2); the
    // third has the same stem, finds both taken and becomes (3).
    EXPECT_EQ(published, (QList<QString>{at("报告 - A (2).pdf"), at("报告 - B.pdf"), at("报告 - A (3).pdf")}));
    EXPECT_EQ(contents(at("报告 - A.pdf")), "already here");
    EXPECT_EQ(contents(at("报告 - A (2).pdf")), "file 0");
    EXPECT_EQ(contents(at("报告 - A (3).pdf")), "file 2");
    EXPECT_TRUE(entries(staging.path()).isEmpty());
}

TEST_F(SplitPublishing, WithoutExclusiveRenameEveryFileArrivesByExclusiveCopies)
{
    for (int error : {EXDEV, EINVAL, ENOTSUP, ENOSYS}) {
        // A fresh folder for each error code; otherwise the numbering would carry on from the
        // round before.
        QTemporaryDir target;
        put(target.filePath("s.pdf"), "taken");
        int renames = 0;
        const QList<QString> published = PDFSplit::publishGroups(stage({"s", "s"}), target.path(), [&](const QString&, const QString&) {
            ++renames;
            return error;
        });
        EXPECT_EQ(published, (QList<QString>{target.filePath("s (2).pdf"), target.filePath("s (3).pdf")})) << error;
        EXPECT_EQ(contents(target.filePath("s.pdf")), "taken");
        EXPECT_EQ(contents(target.filePath("s (2).pdf")), "file 0");
        EXPECT_EQ(contents(target.filePath("s (3).pdf")), "file 1");
        EXPECT_EQ(renames, 2); // once per file: after a taken name the first file goes on copying
        EXPECT_TRUE(entries(staging.path()).isEmpty());
    }
}

TEST_F(SplitPublishing, OtherRenameErrorsFailWithTheSavedCountInsideTheQuotes)
{
    int calls = 0;
    try {
        PDFSplit::publishGroups(stage({"a", "b", "c"}), destination.path(), [&](const QString& from, const QString& to) {
            // The first two files are really moved. EACCES on the third is not answered by
            // copying, unlike the codes in the test above.
            return ++calls == 3 ? EACCES : FilePublisher::exclusiveRename(from, to);
        });
        ADD_FAILURE() << "published";
    } catch (const PDFSplit::Failure& failure) {
        EXPECT_EQ(failure.message(), "无法保存“c.pdf（已保存 2 份）”。");
    }
    EXPECT_EQ(entries(destination.path()), (QStringList{"a.pdf", "b.pdf"}));
}

TEST_F(SplitPublishing, CancellingAfterTwoFilesLeavesExactlyThoseTwo)
{
    int calls = 0;
    try {
        PDFSplit::publishGroups(stage({"1", "2", "3", "4", "5"}), destination.path(), [&](const QString& from, const QString& to) {
            const int result = FilePublisher::exclusiveRename(from, to);
            // The stop comes after the second rename is done, so that file still counts as saved.
            if (++calls == 2)
                stop.request_stop();
            return result;
        });
        ADD_FAILURE() << "published";
    } catch (const PDFSplit::PartialCancellation& cancelled) {
        EXPECT_EQ(cancelled.saved, 2);
    }
    EXPECT_EQ(entries(destination.path()), (QStringList{"1.pdf", "2.pdf"}));

    // Cancelled before anything: saved 0, also when copies are in use.
    try {
        // A stop request cannot be withdrawn, so the one made above still holds and this call
        // starts out cancelled.
        PDFSplit::publishGroups(stage({"x"}), destination.path(), [](const QString&, const QString&) { return EXDEV; });
        ADD_FAILURE() << "published";
    } catch (const PDFSplit::PartialCancellation& cancelled) {
        EXPECT_EQ(cancelled.saved, 0);
    }
    // There is no x.pdf, not even a partial copy.
    EXPECT_EQ(entries(destination.path()), (QStringList{"1.pdf", "2.pdf"}));
}
