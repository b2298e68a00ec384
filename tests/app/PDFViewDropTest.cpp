#include "FileDropTestSupport.h"

#include "app/FileDropRouter.h"
#include "app/FileDropWindow.h"
#include "platform/pdf/PdfDocument.h"
#include "preview/ui/WorkbenchPDFView.h"
#include "support/PdfFixtures.h"
#include "pdfservices/WorkbenchTab.h"

#include <QLineEdit>
#include <QMainWindow>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace filedroptest;

namespace {

// A page showing a PDF: after a new document, a page change and a text field added below the
// view, a file dragged over the page or the field still reaches the window's route.
TEST(PDFViewDropTest, FilesDraggedOverTheShownPageReachTheWindowsRoute)
{
    QMainWindow window;
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* view = new WorkbenchPDFView;
    view->configureSinglePage();
    layout->addWidget(view);
    window.setCentralWidget(page);
    window.resize(600, 500);
    auto* drops = new FileDropWindow(&window);
    RecordingRoute route;
    window.show();
    drops->router().setRoute(route.route(), QUuid::createUuid(), WorkbenchTab::labels);

    view->setDocument(PdfDocument::openBytes(PdfFixtures::minimalPdf({{}, {}})));
    ASSERT_TRUE(view->navigateIfNeeded(1));
    auto* field = new QLineEdit(view);
    field->setGeometry(20, 20, 160, 28);
    field->show();
    QTest::qWait(20);
    runPostedJobs();

    for (QWidget* w : view->findChildren<QWidget*>())
        EXPECT_TRUE(!w->acceptDrops() || w == field) << w->metaObject()->className();
    EXPECT_FALSE(view->acceptDrops());

    const auto data = fileDrag({QStringLiteral("/tmp/a.pdf")});
    const QPoint onPage = view->mapTo(&window, view->rect().center());
    EXPECT_TRUE(enter(&window, onPage, *data).accepted);
    EXPECT_TRUE(move(&window, onPage, *data).accepted);
    EXPECT_TRUE(drop(&window, onPage, *data).accepted);
    runPostedJobs();
    ASSERT_EQ(route.received.size(), 1);

    // Dragged straight at the field, the file goes up to the window and never into its text.
    const QPoint inField(field->width() / 2, field->height() / 2);
    enter(field, inField, *data);
    move(field, inField, *data);
    drop(field, inField, *data);
    runPostedJobs();
    EXPECT_TRUE(field->text().isEmpty());
    leave(&window);
    runPostedJobs();
}

} // namespace
