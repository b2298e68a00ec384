#pragma once

#include <QString>

#include <functional>
#include <optional>

// Widget suites need a QApplication (widgets, styles, popups), not the QGuiApplication of the shared
// test main: their executables bring a main() that calls this. It runs the suites offscreen as
// APPLICATIONNAME, with settings in a private folder, never the user's. BEFORETESTS runs once the
// application and the settings stand; a value it returns ends the process with that code instead.
int runWidgetTests(int& argc, char** argv, const QString& applicationName,
                   const std::function<std::optional<int>()>& beforeTests = {});
