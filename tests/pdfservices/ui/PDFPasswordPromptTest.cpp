/*
 * Operates the password prompt as a user would. Each test shows a main window, starts a request,
 * waits for currentDialog() to become visible, works the child widgets found by object name, and
 * awaits an optional string that is empty when the user or the stop token cancels. Events are
 * processed only inside the waits and the synthetic input, so the dialog can be inspected between
 * them. The last test puts the same prompt behind PDFImportSource::prepare with an encrypted file,
 * so that a wrong password leads to a second dialog.
 */
#include "pdfservices/ui/PDFPasswordPrompt.h"

#include "WidgetTestSupport.h"
#include "support/Await.h"
#include "support/ProtectedPdfFixtures.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using Request = PDFImportSource::PasswordRequest;

// Sends the events straight to the widget, so the window need not be active. A key the widget
// ignores travels on to its parent, which is how Return in a field can reach the dialog's default
// button.
void pressKey(QWidget* widget, int key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &release);
}

// After a timeout this returns whatever the prompt holds at that moment, null if no dialog was
// opened, so callers assert on it first.
QDialog* waitForDialog(const PDFPasswordPrompt& prompt)
{
    waitUntil([&] { return prompt.currentDialog() && prompt.currentDialog()->isVisible(); });
    return prompt.currentDialog();
}

TEST(PDFPasswordPrompt, SheetShowsTheRequestAndReturnInTheFieldUnlocks)
{
    QMainWindow window;
    window.show();
    PDFPasswordPrompt prompt;
    // The file name contains markup on purpose. The false flag asks for the first-attempt wording,
    // and the empty stop token can never be cancelled.
    auto task = prompt.requestPassword(Request{QStringLiteral("<b>合同</b>.pdf"), false}, {});
    QDialog* dialog = waitForDialog(prompt);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_EQ(dialog->parentWidget(), &window);

    auto* message = dialog->findChild<QLabel*>(QStringLiteral("messageText"));
    auto* informative = dialog->findChild<QLabel*>(QStringLiteral("informativeText"));
    auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("password"));
    auto* unlock = dialog->findChild<QPushButton*>(QStringLiteral("unlock"));
    auto* cancel = dialog->findChild<QPushButton*>(QStringLiteral("cancel"));
    ASSERT_TRUE(message && informative && field && unlock && cancel);
    EXPECT_EQ(message->text(), QStringLiteral("解锁 PDF"));
    EXPECT_EQ(informative->text(), QStringLiteral("请输入“<b>合同</b>.pdf”的密码。"));
    // With QLabel's default format the tags in the file name would be taken as rich text and the
    // name shown in bold; plain text keeps it literal.
    EXPECT_EQ(informative->textFormat(), Qt::PlainText);
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("styleIcon"))->property("alertStyle").toString(),
              QStringLiteral("informational"));
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    EXPECT_EQ(field->placeholderText(), QStringLiteral("PDF 密码"));
    EXPECT_EQ(field->size(), QSize(300, 24));
    EXPECT_EQ(unlock->text(), QStringLiteral("解锁"));
    EXPECT_TRUE(unlock->isDefault());
    EXPECT_EQ(cancel->text(), QStringLiteral("取消"));
    // focusWidget() reports the dialog's own focus child even while the window is inactive, so
    // this does not depend on the window system granting focus.
    EXPECT_EQ(dialog->focusWidget(), field);

    field->setText(QStringLiteral("s3cret"));
    pressKey(field, Qt::Key_Return);
    EXPECT_EQ(await(std::move(task)), std::optional<QString>(QStringLiteral("s3cret")));
    EXPECT_EQ(prompt.currentDialog(), nullptr);
}

// The true flag selects the retry wording and the warning style. The text typed before Escape must
// not come back as an answer: the result is nullopt, not "typed".
TEST(PDFPasswordPrompt, RetryIsAWarningAndEscapeOrCancelGiveNothing)
{
    QMainWindow window;
    window.show();
    PDFPasswordPrompt prompt;
    auto task = prompt.requestPassword(Request{QStringLiteral("a.pdf"), true}, {});
    QDialog* dialog = waitForDialog(prompt);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("informativeText"))->text(),
              QStringLiteral("“a.pdf”的密码有误，请重新输入。"));
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("styleIcon"))->property("alertStyle").toString(),
              QStringLiteral("warning"));
    dialog->findChild<QLineEdit*>(QStringLiteral("password"))->setText(QStringLiteral("typed"));
    pressKey(dialog, Qt::Key_Escape);
    EXPECT_EQ(await(std::move(task)), std::nullopt);

    // The same prompt object is used again, so a cancelled request must leave it ready for the
    // next one.
    auto second = prompt.requestPassword(Request{QStringLiteral("a.pdf"), true}, {});
    dialog = waitForDialog(prompt);
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QPushButton*>(QStringLiteral("cancel"))->click();
    EXPECT_EQ(await(std::move(second)), std::nullopt);
}

TEST(PDFPasswordPrompt, CancellingTheTaskClosesThePrompt)
{
    QMainWindow window;
    window.show();
    PDFPasswordPrompt prompt;
    std::stop_source stop;
    auto task = prompt.requestPassword(Request{QStringLiteral("a.pdf"), false}, stop.get_token());
    QDialog* dialog = waitForDialog(prompt);
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QLineEdit*>(QStringLiteral("password"))->setText(QStringLiteral("typed"));
    stop.request_stop();
    EXPECT_EQ(await(std::move(task)), std::nullopt);
    // The task may answer before the prompt lets go of its dialog, so this polls instead of
    // checking once.
    EXPECT_TRUE(waitUntil([&] { return !prompt.currentDialog(); }));
}

// The whole road through the real dialog: a wrong password, then the right one.
TEST(PDFPasswordPrompt, UnlocksAProtectedPDFThroughTheDialog)
{
    QTemporaryDir folder;
    const QString plain = folder.filePath(QStringLiteral("plain.pdf"));
    QFile file(plain);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(ProtectedPdfFixtures::outlinedPdf());
    // Closing flushes the buffered bytes; encrypt() is given only the path and would otherwise
    // find an incomplete file.
    file.close();
    const QString locked = folder.filePath(QStringLiteral("locked.pdf"));
    ProtectedPdfFixtures::encrypt(plain, locked, QStringLiteral("right"), QStringLiteral("owner"));

    QMainWindow window;
    window.show();
    PDFPasswordPrompt prompt;
    // Declared before the task and the source, so the directory is removed only after both are
    // destroyed.
    QTemporaryDir working;
    auto task = PDFImportSource::prepare(PickedFile(locked), prompt, {}, working.path());
    // "wrong" goes into the first dialog and must bring up a second one, which takes "right". A
    // prompt that gave up after one failure would fail the null check on the second pass.
    for (const QString& password : {QStringLiteral("wrong"), QStringLiteral("right")}) {
        QDialog* dialog = waitForDialog(prompt);
        ASSERT_NE(dialog, nullptr);
        dialog->findChild<QLineEdit*>(QStringLiteral("password"))->setText(password);
        dialog->findChild<QPushButton*>(QStringLiteral("unlock"))->click();
        // Waits until the answered dialog is no longer the current one; otherwise the next pass
        // could pick it up again and type into it. After "right" the current dialog becomes null,
        // which ends the wait as well.
        waitUntil([&] { return prompt.currentDialog() != dialog; });
    }
    const PDFImportSource source = await(std::move(task));
    EXPECT_TRUE(source.isUnlocked());
    // The source points to an unlocked file of its own, not to the locked.pdf that was picked.
    EXPECT_EQ(QFileInfo(source.path()).fileName(), QStringLiteral("unlocked.pdf"));
}

} // namespace
