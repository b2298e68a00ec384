#pragma once

#include "split/tab/SplitStoreFixture.h"

#include "preview/PDFThumbnailRenderer.h"
#include "split/tab/PDFSplitView.h"
#include "ui/WorkbenchDefaults.h"

#include <QApplication>
#include <QSettings>
#include <QVBoxLayout>
#include <QTest>
#include <QWindow>

#include <memory>

namespace SplitPageTest {

using namespace SplitStoreTest;

// The split page over a store on the fake engine, with its own settings file, a recorded command
// publication, drop route and announcements, shown in a window of 1280 × 800.
class PageFixture : public SplitStoreTest::Fixture {
public:
    void SetUp() override
    {
        Fixture::SetUp();
        settings = std::make_unique<QSettings>(files.dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
        defaults = std::make_unique<WorkbenchDefaults>(settings.get());
    }
    void TearDown() override
    {
        page.reset();
        window.reset();
    }

    PDFSplitView& open()
    {
        window = std::make_unique<QWidget>();
        window->resize(1280, 800);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        WorkbenchPageContext context;
        context.tab = WorkbenchTab::split;
        context.publishActions = [this](WorkbenchActions actions) { published = std::move(actions); };
        context.installFileDrop = [this](QWidget*, WorkbenchFileDropOptions options) { drop = std::move(options); };
        context.announce = [this](const QString& text) { pageAnnounced.append(text); };
        context.isWindowOpen = [this] { return windowOpen; };
        page.reset(new PDFSplitView(*store, WorkbenchBinding<PDFPageNumbering::Settings>::to(numberSettings), renderer,
                                    *defaults, context));
        layout->addWidget(page.get());
        window->show();
        settle();
        return *page;
    }
    void close()
    {
        page.reset();
        settle();
    }
    // Types `text` into the focused widget of the page's window, one key per character.
    void typeText(const QString& text)
    {
        QWindow* handle = window->windowHandle();
        for (const QChar c : text) {
            const Qt::Key code = c.unicode() < 128 ? Qt::Key(c.toUpper().unicode()) : Qt::Key_unknown;
            QTest::sendKeyEvent(QTest::Press, handle, code, QString(c), Qt::NoModifier);
            QTest::sendKeyEvent(QTest::Release, handle, code, QString(c), Qt::NoModifier);
        }
        settle();
    }
    static void settle()
    {
        for (int i = 0; i < 4; ++i)
            QApplication::processEvents();
    }

    std::unique_ptr<QSettings> settings;
    std::unique_ptr<WorkbenchDefaults> defaults;
    PDFThumbnailRenderer renderer{2};
    PDFPageNumbering::Settings numberSettings = PDFSplitStore::standardNumberSettings();
    bool windowOpen = true;
    WorkbenchActions published;
    WorkbenchFileDropOptions drop;
    QStringList pageAnnounced;
    std::unique_ptr<QWidget> window;
    std::unique_ptr<PDFSplitView> page;
};

} // namespace SplitPageTest
