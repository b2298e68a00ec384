#include "support/WidgetTestApplication.h"

int main(int argc, char** argv)
{
    return runWidgetTests(argc, argv, QStringLiteral("split_page_tests"));
}
