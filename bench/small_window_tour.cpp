// Shows the four tab pages in the program's own main window at its smallest size (860 wide), each
// with files dropped on the window as a user drops them, and saves each page in the light and the
// dark appearance; then merges MERGE.pdf with itself and saves the merge tab while that export runs,
// cancelling it with the header's "取消".
//   small_window_tour --pdf A.pdf --template T.pdf --merge MERGE.pdf --screenshots DIR
// Saves DIR/small-<tab>-<light|dark>.png and DIR/merge-export-progress.png, printing
//   small_window_tour: step=<name> screenshot=DIR/<name>.png
// and exits non-zero, naming the check, when a step fails. Run it with a throw-away data folder
// (XDG_DATA_HOME): the template goes into the library there.

#include "WindowTour.h"
#include "app/AppDelegate.h"
#include "app/VeltraneApp.h"
#include "app/WorkbenchContent.h"
#include "app/WorkbenchState.h"
#include "ui/ClearFileListButton.h"
#include "ui/WorkbenchHeader.h"
#include "ui/WorkbenchProgress.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QScreen>
#include <QTemporaryDir>

#include <cstdio>

namespace {

using namespace WindowTour;

void dropOn(QWidget* window, const QStringList& paths)
{
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls << QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
    data.setUrls(urls);
    const QPoint at = window->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &move);
    if (!move.isAccepted())
        fail(QStringLiteral("the window refused the drag"));
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &drop);
}

// The header status of the visible page, when one shows.
WorkbenchProgress* headerProgress(AppDelegate& delegate)
{
    QWidget* page = delegate.content() ? delegate.content()->activePage() : nullptr;
    if (!page)
        return nullptr;
    for (auto* header : page->findChildren<WorkbenchHeader*>())
        if (auto* progress = qobject_cast<WorkbenchProgress*>(header->status()))
            return progress;
    return nullptr;
}

void save(AppDelegate& delegate, const QString& dir, const QString& name)
{
    wait(600);
    QWidget* window = delegate.window();
    QPixmap shot;
    if (QScreen* screen = window->screen())
        shot = screen->grabWindow(window->winId());
    if (shot.isNull())
        shot = window->grab();
    const QString path = QDir(dir).filePath(name + QStringLiteral(".png"));
    if (!shot.save(path))
        fail(QStringLiteral("cannot save ") + path);
    std::printf("small_window_tour: step=%s screenshot=%s\n", name.toUtf8().constData(), path.toUtf8().constData());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    program = "small_window_tour";
    VeltraneApp::raiseOpenFileLimit();
    QApplication app(argc, argv);
    VeltraneApp::configureApplication();
    QString pdf, templatePath, mergePath, dir;
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    for (qsizetype i = 0; i + 1 < arguments.size(); i += 2) {
        const QString& key = arguments.at(i);
        const QString& value = arguments.at(i + 1);
        if (key == QLatin1String("--pdf"))
            pdf = value;
        else if (key == QLatin1String("--template"))
            templatePath = value;
        else if (key == QLatin1String("--merge"))
            mergePath = value;
        else if (key == QLatin1String("--screenshots"))
            dir = value;
    }
    if (pdf.isEmpty() || templatePath.isEmpty() || mergePath.isEmpty() || dir.isEmpty() || arguments.size() != 8) {
        std::fprintf(stderr, "usage: small_window_tour --pdf A.pdf --template T.pdf --merge MERGE.pdf --screenshots DIR\n");
        return 2;
    }
    QDir().mkpath(dir);
    const std::unique_ptr<AppDelegate> delegate = VeltraneApp::launch();
    waitFor([&] { return delegate->window() && delegate->window()->isVisible(); }, QStringLiteral("the window"));
    wait(800);
    delegate->window()->showNormal();
    // The smallest window the program allows: 860 wide, its content's least height with the
    // toolbar and the menu bar.
    delegate->window()->resize(delegate->window()->minimumSize());
    wait(800);
    const QSize size = delegate->window()->size();
    if (size != delegate->window()->minimumSize() || size.width() != 860 || size.height() > 610)
        fail(QStringLiteral("the window is %1 × %2, not 860 × 604 (smallest %3 × %4)")
                 .arg(size.width())
                 .arg(size.height())
                 .arg(delegate->window()->minimumWidth())
                 .arg(delegate->window()->minimumHeight()));

    struct Page {
        const char* tab;
        const char* menu;
        QStringList files;
    };
    const Page pages[] = {{"labels", "码标生成", {templatePath}},
                          {"merge", "PDF合并", {pdf, pdf}},
                          {"split", "PDF拆分", {pdf}},
                          {"watermark", "添加水印", {pdf}}};
    for (const Page& page : pages) {
        QAction* item = delegate->menuAction(QString::fromUtf8(page.menu));
        if (!item)
            fail(QStringLiteral("no menu item ") + QString::fromUtf8(page.menu));
        item->trigger();
        wait(800);
        dropOn(delegate->window(), page.files);
        wait(2500);
        waitFor([&] { return !headerProgress(*delegate); }, QStringLiteral("the import on ") + QString::fromUtf8(page.tab));
        for (const AppearanceMode mode : {AppearanceMode::light, AppearanceMode::dark}) {
            // 视图 › 外观, as a user picks it.
            delegate->menuAction(mode == AppearanceMode::dark ? QStringLiteral("深色") : QStringLiteral("浅色"))->trigger();
            save(*delegate, dir, QStringLiteral("small-%1-%2").arg(QString::fromUtf8(page.tab),
                                                                   mode == AppearanceMode::dark ? QStringLiteral("dark")
                                                                                                 : QStringLiteral("light")));
        }
        delegate->menuAction(QStringLiteral("浅色"))->trigger();
    }

    // A long merge export in progress, then its "取消".
    delegate->menuAction(QStringLiteral("PDF合并"))->trigger();
    wait(300);
    for (auto* button : delegate->content()->activePage()->findChildren<ClearFileListButton*>())
        click(button);
    wait(500);
    dropOn(delegate->window(), {mergePath, mergePath});
    waitFor([&] { return !headerProgress(*delegate); }, QStringLiteral("the merge import"), 120000);
    wait(1500);
    QTemporaryDir out;
    // The export command is offered once both copies are in the list.
    waitFor([&] {
        QAction* exporting = delegate->menuAction(QStringLiteral("导出…"));
        delegate->validateMenus();
        return exporting && exporting->isEnabled();
    }, QStringLiteral("the export command"), 120000);
    delegate->menuAction(QStringLiteral("导出…"))->trigger();
    answerPanel(out.filePath(QStringLiteral("merged.pdf")));
    waitFor([&] {
        WorkbenchProgress* progress = headerProgress(*delegate);
        return progress && progress->title().contains(QStringLiteral(" / ")) && progress->cancelButton()
               && !progress->title().startsWith(QStringLiteral("正在导出 1 /"));
    }, QStringLiteral("the export's progress"), 120000);
    save(*delegate, dir, QStringLiteral("merge-export-progress"));
    if (WorkbenchProgress* progress = headerProgress(*delegate))
        click(progress->cancelButton());
    waitFor([&] { return !headerProgress(*delegate); }, QStringLiteral("the cancelled export"), 30000);
    std::printf("small_window_tour: done\n");
    return 0;
}
