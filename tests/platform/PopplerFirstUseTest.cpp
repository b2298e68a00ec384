#include "support/PdfFixtures.h"
#include "support/TextPdfFixtures.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

// Several threads of a fresh process making their first page text and render at once: poppler's
// process-wide colour profile, made by the first graphics states, must be made once, by one thread
// (the helper makes the profile slow to make and counts; see first_poppler_readers.cpp).
TEST(PopplerFirstUse, ReadersStartingTogetherInFreshProcessesMakeItsSharedProfileOnce)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    std::vector<TextPdfFixtures::Page> pages(6);
    for (int i = 0; i < 6; ++i)
        pages[i].runs = {{QPointF(72, 760), QStringLiteral("AB-12 page %1").arg(i + 1), 12}};
    const QString pdf = folder.filePath("six.pdf");
    PdfFixtures::writeFile(pdf, TextPdfFixtures::textPdf(pages));

    const QString helper = QCoreApplication::applicationDirPath() + "/first_poppler_readers";
    constexpr int runs = 24;
    constexpr int sideBySide = 6;
    int failed = 0;
    QString firstFailure;
    for (int started = 0; started < runs; started += sideBySide) {
        std::vector<std::unique_ptr<QProcess>> batch;
        for (int i = 0; i < sideBySide; ++i) {
            batch.push_back(std::make_unique<QProcess>());
            batch.back()->setProcessChannelMode(QProcess::MergedChannels);
            batch.back()->start(helper, {pdf, "8"});
        }
        for (const std::unique_ptr<QProcess>& process : batch) {
            ASSERT_TRUE(process->waitForFinished(60000)) << "a run did not end";
            if (process->exitStatus() != QProcess::NormalExit || process->exitCode() != 0) {
                if (failed++ == 0)
                    firstFailure = QStringLiteral("exit status %1, code %2: %3")
                                       .arg(process->exitStatus())
                                       .arg(process->exitCode())
                                       .arg(QString::fromUtf8(process->readAll()).left(400));
            }
        }
    }
    EXPECT_EQ(failed, 0) << failed << " of " << runs << " runs failed; the first: " << firstFailure.toStdString();
}
