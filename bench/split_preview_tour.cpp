// Opens the split preview's views in a real window on the current display, in the light and the dark
// appearance, and saves a screenshot of each:
//   split_preview_tour --rotated ROTATED.pdf --orders ORDERS.pdf --out DIR
// (make_split_tour_pdf.py writes both files). The source page view shows page 2 of ROTATED.pdf
// (turned by 90°, cropped) with a content region drawn around its total line and "KX-2041"
// selected, both by pointer drags through the window; the groups preview shows ORDERS.pdf analysed
// by the keywords "KX-2041, KX-2042" with overlay numbering and the keyword evidence, its unmatched
// pages with the look-alike values the engine's candidate search finds there, the first chosen;
// the page inspector shows the page the last card's click asks for, then the same at 2.0× moved to
// its top by Home; the candidate chips show a search of many values with their 更多 menu open (the whole
// screen is saved, the menu being a window of its own). Prints one line per screenshot:
//   split_preview_tour: view=source|groups|inspector|inspector-zoomed|chips-menu theme=light|dark screenshot=PATH

#include "BenchSupport.h"

#include "preview/PDFThumbnailRenderer.h"
#include "split/engine/PDFSplitAnalysis.h"
#include "split/engine/PDFSplitCandidates.h"
#include "split/engine/PDFSplitSources.h"
#include "preview/ui/PDFPreviewCanvas.h"
#include "split/preview/PDFSplitCandidateChips.h"
#include "split/preview/PDFSplitDocumentLoader.h"
#include "split/preview/PDFSplitDocumentPageLoading.h"
#include "split/preview/PDFSplitGroupsView.h"
#include "split/preview/PDFSplitPageInspector.h"
#include "split/preview/PDFSplitRegionOverlay.h"
#include "split/preview/PDFSplitSourcePDFView.h"
#include "split/preview/PDFSplitTextPreview.h"
#include "ui/WorkbenchTheme.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QStyleFactory>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstdio>

namespace {

void pump(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
}

void shoot(QWidget& window, const QString& dir, const QString& view, const QString& theme, bool wholeScreen = false)
{
    const QString path = QDir(dir).filePath(view + (theme == QLatin1String("dark") ? QStringLiteral("-dark") : QString()) + ".png");
    if (wholeScreen) {
        // The window and the popup over it, from the screen.
        QRect shown = window.frameGeometry();
        if (QWidget* popup = QApplication::activePopupWidget())
            shown = shown.united(popup->geometry());
        window.screen()->grabWindow(0, shown.x(), shown.y(), shown.width(), shown.height()).save(path);
    }
    else
        window.grab().save(path);
    std::printf("split_preview_tour: view=%s theme=%s screenshot=%s\n", view.toUtf8().constData(), theme.toUtf8().constData(),
                path.toUtf8().constData());
    std::fflush(stdout);
}

void showWindow(QWidget& window)
{
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);
    QApplication::setActiveWindow(&window);
    window.activateWindow();
    (void)QTest::qWaitForWindowActive(&window, 1000);
}

void sourcePage(const PDFSplit::Input& input, const QString& dir, const QString& theme)
{
    PDFSplitDocumentLoader loader;
    PDFSplitDocumentPageLoading loading(loader);
    QWidget window;
    window.setWindowTitle(QStringLiteral("原文"));
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* preview = new PDFSplitTextPreview(&window);
    layout->addWidget(preview);
    window.resize(720, 540);
    showWindow(window);
    std::optional<PDFSplit::Region> region;
    const QUuid reset = QUuid::createUuid();
    std::function<void()> update = [&] {
        PDFSplitTextPreview::Inputs in(input);
        in.loader = &loading;
        in.index = 1;
        in.selectionReset = reset;
        in.region = region;
        in.canEditRegion = true;
        in.updateRegion = [&](std::optional<PDFSplit::Region> r) {
            region = r;
            QMetaObject::invokeMethod(&window, [&] { update(); }, Qt::QueuedConnection);
        };
        preview->update(in);
    };
    update();
    pump(800);
    PDFSplitSourcePDFView* view = preview->pdf();
    const auto text = view->pageText();
    const auto word = [&](const QString& w) {
        const qsizetype start = text->text().indexOf(w);
        QRectF r;
        for (qsizetype i = start; start >= 0 && i < start + w.size(); ++i)
            if (!text->characterBounds(i).isNull())
                r = r.isNull() ? view->pageToView(text->characterBounds(i)) : r.united(view->pageToView(text->characterBounds(i)));
        return r;
    };
    QWindow* handle = window.windowHandle();
    const auto dragThrough = [&](QPointF from, QPointF to, Qt::KeyboardModifiers modifiers) {
        const QPoint a = view->mapTo(&window, from).toPoint();
        const QPoint b = view->mapTo(&window, to).toPoint();
        QTest::mouseMove(handle, a);
        QTest::mousePress(handle, Qt::LeftButton, modifiers, a);
        for (int i = 1; i <= 10; ++i) {
            QTest::mouseMove(handle, a + (b - a) * i / 10);
            QApplication::processEvents();
        }
        QTest::mouseRelease(handle, Qt::LeftButton, modifiers, b);
        pump(100);
    };
    // The region around the order and total lines, then "KX-2041" selected inside it (the page is
    // turned by 90°: its lines run top to bottom).
    const QRectF total = word(QStringLiteral("Total 12.50 EUR")).united(word(QStringLiteral("Order KX-2041")));
    dragThrough(total.topLeft() - QPointF(8, 8), total.bottomRight() + QPointF(8, 8), Qt::ShiftModifier);
    const QRectF order = word(QStringLiteral("KX-2041"));
    dragThrough(QPointF(order.center().x(), order.top() + 2), QPointF(order.center().x(), order.bottom() - 2), {});
    QTest::mouseMove(handle, view->mapTo(&window, QPoint(20, 20)));
    pump(300);
    shoot(window, dir, QStringLiteral("source-page"), theme);
    preview->dismantle();
}

void groupsAndInspector(const PDFSplit::Input& input, const QString& dir, const QString& theme)
{
    PDFThumbnailRenderer renderer(4);
    PDFSplit::Rule rule;
    rule.mode = PDFSplit::Mode::keywords;
    rule.keywords = QStringLiteral("KX-2041, KX-2042");
    const PDFSplit::Plan plan = PDFSplit::analyze(input, rule);
    std::optional<PDFSplitInlineCandidates> candidates;
    for (const PDFSplit::Group& g : plan.groups) {
        if (g.disposition != PDFSplit::Disposition::unmatched)
            continue;
        const PDFSplit::CandidateScan scan =
            PDFSplit::scanCandidates(input, g.pages, std::nullopt, rule.keywordList(), plan.recognizedCandidateLocations);
        PDFSplitInlineCandidates c;
        c.planID = plan.id;
        c.groupID = g.id;
        c.groups = scan.groups;
        c.locations = scan.locations;
        if (!scan.groups.isEmpty())
            c.selectedValue = scan.groups.front().value;
        candidates = c;
    }

    QWidget window;
    window.setWindowTitle(QStringLiteral("分组"));
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* groups = new PDFSplitGroupsView(renderer, &window);
    layout->addWidget(groups);
    window.resize(760, 760);
    showWindow(window);
    PDFSplitGroupsView::Inputs in(input, plan);
    in.numberStyle.mode = PDFPageNumbering::Mode::overlay;
    in.reviewOptions = plan.reviewCandidates();
    in.candidates = candidates;
    in.canEditCandidates = true;
    if (!plan.groups.isEmpty() && !plan.groups.front().pages.isEmpty())
        in.target = PDFSplitPreview::GroupTarget{plan.groups.front().id, plan.groups.front().pages.front()};
    std::optional<std::pair<int, int>> clicked;
    in.inspect = [&](int page, int number) { clicked = {page, number}; };
    groups->setInputs(in);
    pump(2500);
    shoot(window, dir, QStringLiteral("groups"), theme);

    // The inspector of the last card (a candidate page), as a click opens it.
    const auto cards = groups->cards();
    if (!cards.empty()) {
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, cards.back().card->mapTo(&window, QPoint(70, 60)));
        pump(50);
    }
    const int page = clicked ? clicked->first : 0;
    PDFSplitPreview::InspectedPage inspected{input, page, clicked ? clicked->second : 1, in.numberStyle, {}, {}, {}, {}};
    if (plan.keywordEvidence.contains(page))
        inspected.keywordEvidence = plan.keywordEvidence.value(page);
    if (plan.fieldReadouts.contains(page))
        inspected.fieldReadout = plan.fieldReadouts.value(page);
    for (const PDFSplit::Group& g : plan.groups)
        if (g.pages.contains(page)) {
            inspected.groupName = g.name;
            break;
        }
    PDFSplitPageInspector::Inputs sheet(inspected);
    if (candidates && candidates->locations.contains(page))
        sheet.candidateEvidence = PDFSplit::CandidateEvidence{candidates->locations.value(page), candidates->selectedValue, false};
    PDFSplitPageInspector inspector(sheet, &window);
    inspector.open();
    pump(2000);
    shoot(inspector, dir, QStringLiteral("inspector"), theme);
    if (PDFPreviewCanvas* canvas = inspector.canvas()) {
        canvas->toggleZoom();
        QTest::keyClick(inspector.windowHandle(), Qt::Key_Home);
        pump(300);
        shoot(inspector, dir, QStringLiteral("inspector-zoomed"), theme);
    }
    inspector.reject();
}

void chipsMenu(const QString& dir, const QString& theme)
{
    QList<PDFSplit::CandidateGroup> values;
    for (int i = 0; i < 1361; ++i)
        values.append({QStringLiteral("R&D-%1").arg(1001 + i), QList<int>(1 + i % 3, i)});
    QWidget window;
    window.setWindowTitle(QStringLiteral("候选"));
    auto* layout = new QVBoxLayout(&window);
    auto* chips = new PDFSplitCandidateChips(&window);
    chips->setContent(values, values.at(1).value, {});
    layout->addWidget(chips);
    layout->addStretch(1);
    window.resize(520, window.screen()->availableGeometry().height());
    window.move(0, 0);
    showWindow(window);
    pump(200);
    // The button runs its menu in a loop of its own: the shot is taken from inside it.
    QTimer::singleShot(600, &window, [&] {
        shoot(window, dir, QStringLiteral("chips-menu"), theme, true);
        if (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
    });
    if (QToolButton* more = chips->menuButton())
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, more->mapTo(&window, more->rect().center()));
    pump(800);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QString rotated, orders, out;
    const QStringList args = app.arguments().mid(1);
    for (qsizetype i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--rotated"))
            rotated = args[i + 1];
        else if (args[i] == QLatin1String("--orders"))
            orders = args[i + 1];
        else if (args[i] == QLatin1String("--out"))
            out = args[i + 1];
    }
    if (rotated.isEmpty() || orders.isEmpty() || out.isEmpty() || args.size() != 6) {
        std::fprintf(stderr, "usage: split_preview_tour --rotated ROTATED.pdf --orders ORDERS.pdf --out DIR\n");
        return 2;
    }
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    try {
        const PDFSplit::Input source = PDFSplit::inspect(Bench::prepareSource(rotated));
        const PDFSplit::Input planned = PDFSplit::inspect(Bench::prepareSource(orders));
        for (const QString theme : {QStringLiteral("light"), QStringLiteral("dark")}) {
            QApplication::setPalette(theme == QLatin1String("dark") ? WorkbenchTheme::darkPalette() : WorkbenchTheme::lightPalette());
            sourcePage(source, out, theme);
            groupsAndInspector(planned, out, theme);
            chipsMenu(out, theme);
        }
    } catch (const std::exception& e) {
        std::printf("split_preview_tour: error=%s\n", Bench::describe(e).toUtf8().constData());
        return 1;
    }
    return 0;
}
