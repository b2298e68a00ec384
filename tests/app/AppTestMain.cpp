#include "support/WidgetTestApplication.h"

#include <QCoreApplication>
#include <QTemporaryDir>

// The shell's suites run as a QApplication (widgets, styles, menus), with a version of their own.
int main(int argc, char** argv)
{
    // The label page reads the template library under the data folder: a private one, too.
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CACHE_HOME", data.filePath(QStringLiteral("cache")).toUtf8());
    return runWidgetTests(argc, argv, QStringLiteral("app_tests"), []() -> std::optional<int> {
        QCoreApplication::setApplicationVersion(QStringLiteral("9.8"));
        return std::nullopt;
    });
}
