#pragma once

#include "pdfservices/PickedFile.h"
#include "ui/WorkbenchActions.h"
#include "pdfservices/WorkbenchTab.h"

#include <QList>
#include <QPointer>
#include <QString>

#include <functional>

class QWidget;

// How a tab page takes file drops: the texts it shows and what it does with dropped files.
struct WorkbenchFileDropOptions {
    QString prompt;                     // shown while an acceptable drag hovers
    std::function<QString()> rejection; // shown and announced on a refusal; read each time
    std::function<bool()> canAccept;    // asked on every drag event
    // The dropped files; true when the page took them.
    std::function<bool(const QList<FileDrop::Result>&)> perform;

    // The route of a page that takes files while it is not `busy`: refused with "当前正忙，请等待当前
    // 操作完成" while busy, else with `unsupported` (what the page takes).
    static WorkbenchFileDropOptions files(QString prompt, QString unsupported, std::function<bool()> busy,
                                          std::function<bool(const QList<FileDrop::Result>&)> perform)
    {
        WorkbenchFileDropOptions options;
        options.prompt = std::move(prompt);
        options.rejection = [busy, unsupported = std::move(unsupported)] {
            return busy() ? QStringLiteral("当前正忙，请等待当前操作完成") : unsupported;
        };
        options.canAccept = [busy] { return !busy(); };
        options.perform = std::move(perform);
        return options;
    }

    // The route of a page that takes PDF files: "拖入 PDF 文件", refused with "仅支持 PDF 文件".
    static WorkbenchFileDropOptions pdfFiles(std::function<bool()> busy,
                                             std::function<bool(const QList<FileDrop::Result>&)> perform)
    {
        return files(QStringLiteral("拖入 PDF 文件"), QStringLiteral("仅支持 PDF 文件"), std::move(busy),
                     std::move(perform));
    }
};

// What the shell hands each tab page when it builds it, so that pages never reach into the shell:
// the page's tab, where its commands, drop route and announcements go, and whether the window is
// open. Every callback may be empty (a page built outside a window, as in tests); the helpers below
// then do nothing. Main thread only.
struct WorkbenchPageContext {
    WorkbenchTab tab = WorkbenchTab::labels;
    // Makes the actions the window's commands; the shell keeps them only while this page is the
    // visible tab of the open window.
    std::function<void(WorkbenchActions)> publishActions;
    // Installs the page's drop route on its root widget (the shell's drop surface, owned by `root`).
    std::function<void(QWidget* root, WorkbenchFileDropOptions options)> installFileDrop;
    // Speaks a short completion message to assistive technology.
    std::function<void(const QString& message)> announce;
    std::function<bool()> isWindowOpen;
};

namespace WorkbenchPage {

// The page's command publication: call it whenever the page's state changes what it offers. A
// command left empty in `actions` is unavailable (its menu item is disabled and its key ignored).
inline void publishCommands(const WorkbenchPageContext& context, WorkbenchActions actions)
{
    if (context.publishActions)
        context.publishActions(std::move(actions));
}

// A command that calls `method` on `page` while the page lives and does nothing once it is gone
// (the shell may hold a command past its page).
template <typename Page>
std::function<void()> command(Page* page, void (Page::*method)())
{
    return [guard = QPointer<Page>(page), method] {
        if (guard)
            (guard.data()->*method)();
    };
}

inline void announce(const WorkbenchPageContext& context, const QString& message)
{
    if (context.announce && !message.isEmpty())
        context.announce(message);
}

} // namespace WorkbenchPage
