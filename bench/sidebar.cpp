// Times a selection change in a file sidebar of file cards, as a tab with many templates shows it:
//   sidebar --rows N
// prints "sidebar: rows=N selection_ms=T rebuilt_rows=K" (T: the longest of several selection
// changes, from the click's write to the painted list; K: rows built again for one change).
#include "platform/fs/UuidText.h"
#include "ui/PDFFileSidebar.h"
#include "ui/WorkbenchFileCard.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QUuid>

#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

// Everything here runs through shared locals: the select action writes selection and calls render,
// render hands the sidebar the full list of ids, and the row builder reads items and selection
// back to fill each card. built counts the builder's calls.
int main(int argc, char** argv)
{
    int rows = -1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rows") == 0 && i + 1 < argc) {
            rows = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: sidebar --rows N\n");
            return 2;
        }
    }
    if (rows <= 0) {
        std::fprintf(stderr, "usage: sidebar --rows N\n");
        return 2;
    }
    // Must run before QApplication is constructed, since that is when Qt loads its platform
    // plugin. A platform already chosen in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    struct Item {
        QUuid id;
        QString name;
    };
    std::vector<Item> items;
    for (int i = 0; i < rows; ++i)
        items.push_back({QUuid::createUuid(), QStringLiteral("模板 %1.pdf").arg(i + 1)});
    std::optional<QString> selection;
    long long built = 0;

    // Declared ahead of render, which captures it by reference. It stays null until the
    // constructor below returns, so render must not be called before then.
    PDFFileSidebar* sidebar = nullptr;
    auto render = [&] {
        PDFFileSidebar::Fields fields;
        fields.title = QStringLiteral("模板");
        for (const Item& item : items)
            fields.items << UuidText::write(item.id);
        fields.selection = selection;
        fields.canDelete = true;
        sidebar->setFields(fields);
    };
    PDFFileSidebar::Actions actions;
    actions.select = [&](const std::optional<QString>& id) {
        // Written before render, because the row builder compares each id with this value to mark
        // the selected card.
        selection = id;
        render();
    };
    sidebar = new PDFFileSidebar(
        nullptr, nullptr,
        [&](const QString& id, QWidget* existing) -> QWidget* {
            ++built;
            // This search runs inside the timed section and writes out one id for each item it
            // passes, so a row far down the list costs more to build.
            const auto found = std::find_if(items.begin(), items.end(), [&](const Item& item) { return UuidText::write(item.id) == id; });
            WorkbenchFileCard::Fields fields;
            fields.icon = QStringLiteral("doc.text");
            fields.name = found != items.end() ? found->name : QString();
            fields.information = QStringLiteral("数据源时间未知");
            fields.selected = selection == id;
            fields.removeLabel = QStringLiteral("删除");
            fields.remove = [] {};
            fields.rename = [] {};
            // A card handed in is refilled and returned, yet it has already been counted in built.
            // A null or differently typed widget fails the cast and gets a new card.
            if (auto* card = qobject_cast<WorkbenchFileCard*>(existing)) {
                card->setFields(fields);
                return card;
            }
            return new WorkbenchFileCard(fields);
        },
        nullptr, actions);
    sidebar->resize(290, 800);
    sidebar->show();
    // The first build and its pending events finish before any timer starts, so only later changes
    // are measured.
    render();
    QApplication::processEvents();

    double worst = 0;
    long long rebuilt = 0;
    for (int step = 0; step < 10; ++step) {
        // The stride spreads the choices and the remainder keeps them in range: 100 rows give 0,
        // 37, 74, 11 and so on. With 1 or 37 rows each step picks row 0.
        const auto& item = items.at(static_cast<size_t>((step * 37) % rows));
        built = 0;
        QElapsedTimer timer;
        timer.start();
        actions.select(UuidText::write(item.id));
        // repaint paints at once instead of queueing, and processEvents then runs work the change
        // has posted, so both count towards the time.
        sidebar->repaint();
        QApplication::processEvents();
        worst = std::max(worst, timer.nsecsElapsed() / 1e6);
        // Kept apart from worst, so the two printed maxima may come from different steps.
        rebuilt = std::max(rebuilt, built);
    }
    std::printf("sidebar: rows=%d selection_ms=%.2f rebuilt_rows=%lld\n", rows, worst, rebuilt);
    delete sidebar;
    return 0;
}
