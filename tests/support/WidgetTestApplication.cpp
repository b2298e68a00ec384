/*
 * Sets up a widget application with its own settings store, runs an optional hook and then the
 * Google Test suites.
 */
#include "WidgetTestApplication.h"

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int runWidgetTests(int& argc, char** argv, const QString& applicationName,
                   const std::function<std::optional<int>()>& beforeTests)
{
    // The platform is read when the application is constructed, so it must be set before; a value
    // already set wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("QuillmarkTests"));
    QCoreApplication::setApplicationName(applicationName);
    // Must outlive the test run: its destructor deletes the settings folder.
    QTemporaryDir settings;
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());
    if (beforeTests)
        if (const std::optional<int> code = beforeTests())
            return *code;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
