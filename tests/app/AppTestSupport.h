#pragma once

#include "app/AppDelegate.h"

#include <QSettings>
#include <QString>
#include <QUrl>

// The program's delegate as the window tests start it: settings of the test's own, no tray, no
// quitting, no clean-up and no browser, memory pressure read from `pressureFile`.
inline AppDelegate::Options windowTestOptions(QSettings& settings, const QString& pressureFile)
{
    AppDelegate::Options options;
    options.settings = &settings;
    options.quit = [] {};
    options.openUrl = [](const QUrl&) { return true; };
    options.launchCleanup = [] {};
    options.pressureFile = pressureFile;
    options.useTray = false;
    return options;
}
