#include "support/WidgetTestApplication.h"

#include <QCoreApplication>

// The shell's suites run as a QApplication (widgets, styles, menus), with a version of their own.
int main(int argc, char** argv)
{
    return runWidgetTests(argc, argv, QStringLiteral("app_tests"), []() -> std::optional<int> {
        QCoreApplication::setApplicationVersion(QStringLiteral("9.8"));
        return std::nullopt;
    });
}
