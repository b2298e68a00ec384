#include "app/VeltraneApp.h"

#include "app/AppDelegate.h"
#include "app/SingleInstance.h"
#include "pdfservices/AppIdentity.h"
#include "pdfservices/ui/PDFExportDestinationPanel.h"
#include "platform/ProcessMemory.h"
#include "platform/async/BackgroundWorker.h"
#include "platform/pdf/PdfDocument.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QSettings>
#include <QTimer>
#include <QTranslator>

#ifndef QUILLMARK_VERSION
#define QUILLMARK_VERSION ""
#endif

rlim_t VeltraneApp::raiseOpenFileLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            return raised.rlim_cur;
    }
    return limit.rlim_cur;
}

QTranslator* VeltraneApp::installQtTranslations()
{
    auto* translator = new QTranslator(QCoreApplication::instance());
    // The interface is Chinese on every system, so the language is fixed, not the user's locale.
    if (!translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        qWarning("Qt's Chinese translations (qtbase_zh_CN) are missing; standard dialogs stay in English");
        delete translator;
        return nullptr;
    }
    QCoreApplication::installTranslator(translator);
    return translator;
}

void VeltraneApp::configureApplication()
{
    installQtTranslations();
    QCoreApplication::setOrganizationName(QStringLiteral("Veltrane"));
    QCoreApplication::setApplicationName(QLatin1String(AppIdentity::applicationName));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUILLMARK_VERSION));
    QGuiApplication::setApplicationDisplayName(QLatin1String(AppIdentity::applicationName));
    QGuiApplication::setDesktopFileName(QLatin1String(AppIdentity::bundleIdentifier));
    QSettings settings;
    PDFExportDestination::registerExpandedSavePanelDefault(settings);
    // Once the loop ends the process only tears down: the documents the tabs, previews and
    // thumbnail workers still hold are left to the system rather than freed one object at a time,
    // which took seconds with long documents open; a running export is cancelled and given a
    // moment to remove its working files.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, [] {
        PdfDocument::leaveMemoryAtExit();
        BackgroundWorker::finishForExit(400);
    });
}

std::unique_ptr<AppDelegate> VeltraneApp::launch()
{
    auto delegate = std::make_unique<AppDelegate>();
    QTimer::singleShot(0, delegate.get(), &AppDelegate::applicationDidFinishLaunching);
    return delegate;
}

int VeltraneApp::main(int argc, char* argv[])
{
    ProcessMemory::configure();
    raiseOpenFileLimit();
    QApplication app(argc, argv);
    configureApplication();

    // A running instance shows its window instead; without a private folder there is no socket
    // and every start runs on its own.
    std::unique_ptr<SingleInstance> instance;
    if (const auto socket = SingleInstance::defaultSocketPath()) {
        if (SingleInstance::notifyRunning(*socket))
            return 0;
        instance = std::make_unique<SingleInstance>(*socket);
        instance->listen();
    }

    const std::unique_ptr<AppDelegate> delegate = launch();
    if (instance)
        QObject::connect(instance.get(), &SingleInstance::activationRequested, delegate.get(), &AppDelegate::openWindow);
    return app.exec();
}
