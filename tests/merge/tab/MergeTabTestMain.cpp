#include "support/WidgetTestApplication.h"

// The merge tab's suites run as a QApplication, offscreen.
int main(int argc, char** argv)
{
    return runWidgetTests(argc, argv, QStringLiteral("merge_tab_tests"));
}
