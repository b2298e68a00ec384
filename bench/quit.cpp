// How long the program takes to end after Ctrl+Q in its own window on the current X display:
//   quit FILE [--export DIR]
// Runs the program in a child process. Without --export, FILE is added through "添加 PDF" in the
// merge tab and in the split tab; once both tabs are idle and a second has passed, this program
// presses Ctrl+Q through the X server's test extension (a key press as the keyboard makes it, so the
// window system and the menu shortcut take part). With --export, FILE is added in the split tab,
// split every page ("每 N 页", 1, Return) and exported through "导出 PDF" into DIR, and Ctrl+Q comes
// once the export has reported progress. Prints
//   quit: idle_seconds=S
//   quit: export_seconds=S saved_files=N leftover_folders=L
// where S runs from the key press to the child's end as its parent sees it, N counts the PDFs in DIR
// afterwards and L the export's working folders (".veltrane-split-…") left in DIR. A failure prints
// "quit: MESSAGE" and exits 1.

#include "WindowTour.h"
#include "app/AppDelegate.h"
#include "app/VeltraneApp.h"
#include "app/WorkbenchContent.h"
#include "app/WorkbenchWindow.h"
#include "merge/tab/PDFMergeView.h"
#include "split/tab/PDFSplitRulePane.h"
#include "split/tab/PDFSplitStore.h"
#include "split/tab/PDFSplitView.h"
#include "ui/WorkbenchHeaderButton.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QTest>
#include <QWindow>

#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string_view>

namespace {

using namespace WindowTour;
using Clock = std::chrono::steady_clock;

// The program's window with FILE in two tabs, or exporting it into `exportFolder` when that is
// given; writes one byte to `ready` when Ctrl+Q may come. Returns what the program's main returns.
int runProgram(int argc, char* argv[], const QString& file, const QString& exportFolder, int ready)
{
    VeltraneApp::raiseOpenFileLimit();
    QApplication app(argc, argv);
    VeltraneApp::configureApplication();
    const std::unique_ptr<AppDelegate> delegate = VeltraneApp::launch();
    PageTour<PDFMergeView> merge{delegate.get()};
    PageTour<PDFSplitView> split{delegate.get()};
    waitFor([&] { return merge.window() && merge.window()->isVisible() && merge.handle()->isExposed(); },
            QStringLiteral("the window"));
    merge.window()->activateWindow();
    wait(300);

    if (exportFolder.isEmpty()) {
        QTest::keyClick(merge.handle(), Qt::Key_2, Qt::ControlModifier);
        waitFor([&] { return merge.page() != nullptr; }, QStringLiteral("the merge page"));
        click(merge.page()->addButton());
        answerPanel(file);
        waitFor([&] { return !merge.store().list().inputs().isEmpty() && !merge.page()->busy(); },
                QStringLiteral("the merge source"));
        merge.window()->activateWindow();
        wait(300);
    }

    QTest::keyClick(split.handle(), Qt::Key_3, Qt::ControlModifier);
    waitFor([&] { return split.page() != nullptr; }, QStringLiteral("the split page"));
    click(split.page()->addButton());
    answerPanel(file);
    waitFor([&] { return !split.store().inputs().isEmpty() && !split.store().isBusy() && split.store().currentTextStatus(); },
            QStringLiteral("the split input"));
    if (!exportFolder.isEmpty()) {
        PDFSplitRulePane* pane = split.page()->rulePane();
        click(pane->modeRow(PDFSplit::Mode::every));
        waitFor([&] { return split.store().rule().mode == PDFSplit::Mode::every && pane->everyField()->isVisible(); },
                QStringLiteral("the every-N mode"));
        click(pane->everyField());
        pane->everyField()->selectAll();
        type(split.handle(), QStringLiteral("1"));
        waitFor([&] { return split.store().rule().pagesPerGroup == QStringLiteral("1"); }, QStringLiteral("the group size"));
        QTest::keyClick(split.handle(), Qt::Key_Return);
        waitFor([&] { return !split.store().isBusy() && split.store().snapshot().has_value(); }, QStringLiteral("the analysis"));
        waitFor([&] { return split.page()->exportButton()->isEnabled(); }, QStringLiteral("the export button"));
        click(split.page()->exportButton());
        answerPanel(exportFolder);
        waitFor([&] { return split.store().hasOperation() && split.store().pageProgress().has_value(); },
                QStringLiteral("the export's progress"));
        split.window()->activateWindow();
        wait(300);
    } else {
        // Previews and thumbnails settle; the window has the keyboard again after the panel.
        split.window()->activateWindow();
        wait(1000);
    }
    if (!split.window()->isActiveWindow())
        fail(QStringLiteral("the window is not active"));

    const char byte = 1;
    if (write(ready, &byte, 1) != 1)
        fail(QStringLiteral("cannot tell the parent"));
    return app.exec();
}

// Presses and releases Ctrl+Q on the display named by DISPLAY, through libX11 and libXtst loaded
// here (the program needs neither otherwise). False when either is missing.
bool pressControlQ()
{
    void* x11 = dlopen("libX11.so.6", RTLD_NOW);
    void* xtst = dlopen("libXtst.so.6", RTLD_NOW);
    if (!x11 || !xtst)
        return false;
    using Open = void* (*)(const char*);
    using Keycode = unsigned char (*)(void*, unsigned long);
    using Flush = int (*)(void*);
    using FakeKey = int (*)(void*, unsigned, int, unsigned long);
    const auto open = reinterpret_cast<Open>(dlsym(x11, "XOpenDisplay"));
    const auto keycode = reinterpret_cast<Keycode>(dlsym(x11, "XKeysymToKeycode"));
    const auto flush = reinterpret_cast<Flush>(dlsym(x11, "XFlush"));
    const auto fakeKey = reinterpret_cast<FakeKey>(dlsym(xtst, "XTestFakeKeyEvent"));
    if (!open || !keycode || !flush || !fakeKey)
        return false;
    void* display = open(nullptr);
    if (!display)
        return false;
    constexpr unsigned long controlL = 0xffe3; // XK_Control_L
    constexpr unsigned long q = 0x71;          // XK_q
    const unsigned control = keycode(display, controlL);
    const unsigned key = keycode(display, q);
    fakeKey(display, control, 1, 0);
    fakeKey(display, key, 1, 0);
    fakeKey(display, key, 0, 0);
    fakeKey(display, control, 0, 0);
    flush(display);
    return true; // the connection stays open until this program ends
}

} // namespace

int main(int argc, char* argv[])
{
    WindowTour::program = "quit";
    if (argc != 2 && !(argc == 4 && std::string_view(argv[2]) == "--export")) {
        std::fprintf(stderr, "usage: quit FILE [--export DIR]\n");
        return 2;
    }
    const QString file = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    const QString exportFolder = argc == 4 ? QFileInfo(QString::fromLocal8Bit(argv[3])).absoluteFilePath() : QString();
    if (!exportFolder.isEmpty() && !QDir().mkpath(exportFolder))
        return 2;
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return 1;
    const pid_t child = fork();
    if (child < 0)
        return 1;
    if (child == 0) {
        close(pipeEnds[0]);
        return runProgram(argc, argv, file, exportFolder, pipeEnds[1]);
    }
    close(pipeEnds[1]);
    char byte = 0;
    const bool ready = read(pipeEnds[0], &byte, 1) == 1;
    const Clock::time_point pressed = Clock::now();
    if (ready && !pressControlQ()) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        std::printf("quit: cannot press keys on the display (libX11 and libXtst are needed)\n");
        return 1;
    }
    int status = 0;
    while (ready && waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::duration<double>(Clock::now() - pressed).count() > 30) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
            std::printf("quit: the program still runs 30 s after Ctrl+Q\n");
            return 1;
        }
        usleep(1000);
    }
    if (!ready)
        waitpid(child, &status, 0);
    const double seconds = std::chrono::duration<double>(Clock::now() - pressed).count();
    if (!ready || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::printf("quit: the program failed before or at quitting (status %d)\n", status);
        return 1;
    }
    if (exportFolder.isEmpty()) {
        std::printf("quit: idle_seconds=%.3f\n", seconds);
        return 0;
    }
    const QDir folder(exportFolder);
    const qsizetype saved = folder.entryList({QStringLiteral("*.pdf")}, QDir::Files).size();
    const qsizetype leftover =
        folder.entryList({QStringLiteral(".veltrane-split-*")}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot).size();
    std::printf("quit: export_seconds=%.3f saved_files=%lld leftover_folders=%lld\n", seconds, static_cast<long long>(saved),
                static_cast<long long>(leftover));
    return 0;
}
