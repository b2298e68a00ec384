// Drives the split tab in the program's own main window (real shell, store and page, the program's
// own settings), by synthetic clicks and keys on the widgets, as a user would:
//   split_tab_run --out DIR --shots DIR [--every N] [--numbering off|fit|overlay] [--preset-name TEXT] FILE...
// Ctrl+3 shows the split tab; "添加 PDF" opens the add panel, answered with FILE...; with
// --numbering the first file's card picks that numbering; "每 N 页" is clicked and N (default 2)
// typed into 每组页数; with --preset-name the name is typed and "保存预设" clicked; Return in
// 每组页数 applies the rule; the first card of the groups preview opens the inspector, which Escape
// closes; "导出 PDF" exports into the --out folder, answered in the folder panel. The open and
// folder panels are the program's own, answered through their name fields.
// Saves source.png (after adding) and groups.png (after applying) of the window and inspector.png
// of the sheet into the --shots folder, and prints
//   announce: TEXT        (every announcement, in order)
//   saved: TEXT           (the tab's saved message)
// and last
//   split_tab_run: files=F exportable=E saved=S
// F counts the files in the list, E the exportable groups of the applied plan, S the PDFs that
// appeared in the --out folder.

#include "WindowTour.h"
#include "app/Announcer.h"
#include "app/AppDelegate.h"
#include "app/VeltraneApp.h"
#include "app/WorkbenchContent.h"
#include "app/WorkbenchWindow.h"
#include "split/preview/PDFSplitGroupsView.h"
#include "split/preview/PDFSplitPageInspector.h"
#include "split/preview/PDFSplitTextPreview.h"
#include "split/preview/PDFSplitSourcePDFView.h"
#include "split/tab/PDFSplitRulePane.h"
#include "split/tab/PDFSplitView.h"
#include "split/tab/PDFSplitCenterPane.h"
#include "ui/PDFNumberingPicker.h"
#include "ui/WorkbenchFileCard.h"
#include "ui/WorkbenchHeaderButton.h"
#include "ui/WorkbenchSegmentedPicker.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include <cstdio>
#include <optional>

namespace {

using namespace WindowTour;

int usage()
{
    std::fprintf(stderr, "usage: split_tab_run --out DIR --shots DIR [--every N] [--numbering off|fit|overlay] "
                         "[--preset-name TEXT] FILE...\n");
    return 2;
}

void print(const QString& line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

struct Run : PageTour<PDFSplitView> {
    QString shots;

    bool idle() const { return page() && !store().isBusy() && !store().hasCandidateTask(); }

    void failOnError() const
    {
        if (page() && store().error())
            fail(QStringLiteral("error=") + QString(*store().error()).replace(QLatin1Char('\n'), QStringLiteral("\\n")));
    }

    static void save(const QPixmap& shot, const QString& path)
    {
        if (shot.isNull() || !shot.save(path))
            fail(QStringLiteral("cannot write ") + path);
    }
    void shootWindow(const QString& name)
    {
        wait(300);
        QScreen* screen = handle() ? handle()->screen() : QGuiApplication::primaryScreen();
        QPixmap shot = screen ? screen->grabWindow(window()->winId()) : QPixmap();
        if (shot.isNull() || QGuiApplication::platformName() == QLatin1String("offscreen"))
            shot = window()->grab();
        save(shot, QDir(shots).filePath(name));
    }

    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QWindow* target = QGuiApplication::focusWindow() ? QGuiApplication::focusWindow() : handle();
        QTest::keyClick(target, key, modifiers);
        QCoreApplication::processEvents();
    }

};

} // namespace

int main(int argc, char* argv[])
{
    WindowTour::program = "split_tab_run";
    WindowTour::waitLimit = 120000;
    VeltraneApp::raiseOpenFileLimit();
    QApplication app(argc, argv);
    VeltraneApp::configureApplication();

    QString out, shots, presetName;
    int every = 2;
    std::optional<PDFPageNumbering::Mode> numbering;
    bool named = false;
    QStringList files;
    const QStringList args = QCoreApplication::arguments().mid(1);
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (!arg.startsWith(QLatin1String("--"))) {
            files << QFileInfo(arg).absoluteFilePath();
            continue;
        }
        if (i + 1 >= args.size())
            return usage();
        const QString value = args[++i];
        if (arg == QLatin1String("--out") && out.isEmpty())
            out = value;
        else if (arg == QLatin1String("--shots") && shots.isEmpty())
            shots = value;
        else if (arg == QLatin1String("--every")) {
            bool ok = false;
            every = value.toInt(&ok);
            if (!ok || every <= 0 || !value.front().isDigit())
                return usage();
        } else if (arg == QLatin1String("--numbering") && !numbering) {
            numbering = PDFPageNumbering::modeFromRawValue(value);
            if (!numbering)
                return usage();
        } else if (arg == QLatin1String("--preset-name") && !named) {
            presetName = value;
            named = true;
        } else
            return usage();
    }
    if (out.isEmpty() || shots.isEmpty() || files.isEmpty())
        return usage();
    out = QFileInfo(out).absoluteFilePath();
    if (!QDir().mkpath(out) || !QDir().mkpath(shots)) {
        std::fprintf(stderr, "split_tab_run: cannot create the output folders\n");
        return 2;
    }
    const QStringList before = QDir(out).entryList({QStringLiteral("*.pdf")}, QDir::Files);

    QObject::connect(&Announcer::shared(), &Announcer::announcedText, &app,
                     [](const QString& text) { print(QStringLiteral("announce: ") + text); });
    const std::unique_ptr<AppDelegate> delegate = VeltraneApp::launch();
    Run run;
    run.delegate = delegate.get();
    run.shots = shots;
    waitFor([&] { return run.window() && run.window()->isVisible() && run.handle() && run.handle()->isExposed(); },
            QStringLiteral("the window"));
    run.window()->activateWindow();
    wait(200);

    // The split tab.
    run.key(Qt::Key_3, Qt::ControlModifier);
    waitFor([&] { return run.page() != nullptr; }, QStringLiteral("the split page"));
    wait(200);

    // "添加 PDF", answered with the files.
    click(run.page()->addButton());
    QString answer;
    if (files.size() == 1) {
        answer = files.first();
    } else {
        QStringList quoted;
        for (const QString& file : files)
            quoted << QLatin1Char('"') + file + QLatin1Char('"');
        answer = quoted.join(QLatin1Char(' '));
    }
    answerPanel(answer);
    waitFor([&] { return run.page() && !run.store().inputs().isEmpty() && run.idle(); }, QStringLiteral("the import"));
    if (run.store().error())
        for (const QString& line : run.store().error()->split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            std::fprintf(stderr, "split_tab_run: error: %s\n", line.toUtf8().constData());
    waitFor([&] { return run.store().currentTextStatus().has_value(); }, QStringLiteral("the first page"));
    run.shootWindow(QStringLiteral("source.png"));
    // The alert of a partly refused batch is answered as a user would.
    if (QMessageBox* alert = run.page()->errorAlert()) {
        for (QAbstractButton* button : alert->buttons())
            click(button);
        waitFor([&] { return !run.store().error(); }, QStringLiteral("the alert's dismissal"));
    }
    const QUuid first = run.store().inputs().first().id;
    if (run.store().selection() != first) {
        click(run.page()->rowCard(first));
        waitFor([&] { return run.store().selection() == first; }, QStringLiteral("the first file"));
    }

    // The first file's numbering on its card.
    if (numbering) {
        auto* card = qobject_cast<WorkbenchFileCard*>(run.page()->rowCard(first));
        auto* picker = card ? qobject_cast<PDFNumberingPicker*>(card->footer()) : nullptr;
        if (!picker)
            fail(QStringLiteral("the card has no numbering picker"));
        const int index = *numbering == PDFPageNumbering::Mode::off ? 0 : *numbering == PDFPageNumbering::Mode::fit ? 1 : 2;
        QAbstractButton* segment = nullptr;
        if (picker->arrangement() == PDFNumberingPicker::Arrangement::compact)
            segment = picker->compactButtons().at(size_t(index));
        else
            segment = picker->segments() ? picker->segments()->segment(index) : nullptr;
        if (!segment || !segment->isVisible()) {
            for (auto* picked : picker->findChildren<WorkbenchSegmentedPicker*>())
                if (picked->isVisible())
                    segment = picked->segment(index);
        }
        if (!segment)
            fail(QStringLiteral("the numbering segment is not shown"));
        click(segment);
        waitFor([&] { return run.store().inputs().first().numbering == *numbering; }, QStringLiteral("the numbering"));
    }

    // "每 N 页" and N typed into 每组页数.
    PDFSplitRulePane* pane = run.page()->rulePane();
    click(pane->modeRow(PDFSplit::Mode::every));
    waitFor([&] { return run.store().rule().mode == PDFSplit::Mode::every && pane->everyField()->isVisible(); },
            QStringLiteral("the every-N mode"));
    click(pane->everyField());
    pane->everyField()->selectAll();
    type(run.handle(), QString::number(every));
    waitFor([&] { return run.store().rule().pagesPerGroup == QString::number(every); }, QStringLiteral("the group size"));

    if (named) {
        click(pane->presetNameField());
        type(run.handle(), presetName);
        wait(50);
        const qsizetype count = run.store().cachedPresets().size();
        click(pane->savePresetButton());
        waitFor([&] { return run.store().cachedPresets().size() == count + 1; }, QStringLiteral("the saved preset"));
    }

    // Return in 每组页数.
    click(pane->everyField());
    run.key(Qt::Key_Return);
    waitFor([&] {
        run.failOnError();
        return run.idle() && run.store().snapshot().has_value();
    }, QStringLiteral("the analysis"));
    waitFor([&] { return !run.page()->center()->groupsView()->cards().empty(); }, QStringLiteral("the group cards"));
    run.shootWindow(QStringLiteral("groups.png"));
    const int exportable = int(run.store().snapshot()->plan.exportable().size());

    // The first card's inspector, closed with Escape.
    const auto cards = run.page()->center()->groupsView()->cards();
    click(cards.front().card);
    waitFor([&] { return run.page()->inspector() && run.page()->inspector()->isVisible(); }, QStringLiteral("the inspector"));
    PDFSplitPageInspector* sheet = run.page()->inspector();
    waitFor([&] { return !sheet->rendering() && (!sheet->image().isNull() || sheet->failure()); },
            QStringLiteral("the inspector's page"));
    wait(300);
    Run::save(sheet->grab(), QDir(shots).filePath(QStringLiteral("inspector.png")));
    QTest::keyClick(sheet->windowHandle() ? sheet->windowHandle() : run.handle(), Qt::Key_Escape);
    waitFor([&] { return !run.page()->inspector() && !run.store().detail(); }, QStringLiteral("the inspector's closing"));

    // "导出 PDF" into the folder.
    waitFor([&] { return run.page()->exportButton()->isEnabled(); }, QStringLiteral("the export button"));
    click(run.page()->exportButton());
    answerPanel(out);
    waitFor([&] {
        run.failOnError();
        return run.idle() && !run.store().choosingFile() && run.store().savedMessage().has_value();
    }, QStringLiteral("the export"));
    print(QStringLiteral("saved: ") + *run.store().savedMessage());

    const QStringList after = QDir(out).entryList({QStringLiteral("*.pdf")}, QDir::Files);
    int saved = 0;
    for (const QString& name : after)
        saved += before.contains(name) ? 0 : 1;
    print(QStringLiteral("split_tab_run: files=%1 exportable=%2 saved=%3")
              .arg(run.store().inputs().size())
              .arg(exportable)
              .arg(saved));
    std::fflush(stdout);
    std::_Exit(0);
}
