// The label export from the tab: destination, progress, outcomes and the library check.
#include "LabelTabFixture.h"

#include "labels/engine/LabelExport.h"

#include <QCryptographicHash>
#include <QImage>
#include <QRegularExpression>
#include <QSignalSpy>

using namespace LabelTabTesting;

namespace {

// The page sizes pdfinfo reports, in points.
std::vector<QSizeF> pageSizes(const QString& pdf, int pages)
{
    // The range asked for may run one page past what the caller expects. pdfinfo lists the pages
    // that exist, so a caller that asks for 4 and gets 3 sizes has also proved that there is no
    // fourth page.
    const ToolRun info = tool(QStringLiteral("pdfinfo"),
                              {QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"), QString::number(pages), pdf});
    std::vector<QSizeF> sizes;
    // With a page range pdfinfo prints one numbered size line per page, and the pattern requires
    // that number. Multiline mode makes ^ match at each line start. Without it no line after the
    // first could match.
    static const QRegularExpression line(QStringLiteral("^Page\\s+\\d+ size:\\s+([0-9.]+) x ([0-9.]+) pts"),
                                         QRegularExpression::MultilineOption);
    auto it = line.globalMatch(QString::fromUtf8(info.out));
    while (it.hasNext()) {
        const auto match = it.next();
        sizes.emplace_back(match.captured(1).toDouble(), match.captured(2).toDouble());
    }
    return sizes;
}

// Page `page` (1-based) rendered by pdftoppm.
QImage render(const QString& pdf, int page, const QString& stem, int dpi = 100)
{
    // The same page is given as first and last, and -singlefile makes pdftoppm write exactly
    // stem.png without a page number in the name, which is the path read back below.
    const ToolRun run = tool(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QString::number(dpi), QStringLiteral("-f"),
                                                          QString::number(page), QStringLiteral("-l"), QString::number(page),
                                                          QStringLiteral("-singlefile"), QStringLiteral("-png"), pdf, stem});
    // An expectation, since a fatal assertion cannot return from a function that has a result. It
    // matters for the picture comparisons: two null images compare equal, so without it two failed
    // renders would look like a match.
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    return QImage(stem + QStringLiteral(".png"));
}

} // namespace

// Gives the export tests an output folder separate from the library and the template files.
// Because it starts empty, a test can list it afterwards and see both the exported file and
// anything left behind beside it.
class StoreExportTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        out = folder.filePath(QStringLiteral("out"));
        ASSERT_TRUE(QDir().mkpath(out));
        // The answer the save panel gives unless a test changes it. A test that resets it gets a
        // cancelled panel instead.
        destination = out + QStringLiteral("/labels.pdf");
    }

    // One listed template with its artwork shown and `count` codes linked.
    TemplateRecord prepare(int count, const QByteArray& bytes = labelTemplate())
    {
        // The template is put in the library before the store is made, so the first list read
        // finds it and selects it. The artwork is shown before the codes are linked, as a user
        // would see it. The result is read back from the store, which needs a selected, listed
        // record: the dereference at the end has no fallback.
        const TemplateRecord record = importDirect(QStringLiteral("a.pdf"), bytes);
        makeStore();
        reload();
        loadArtwork();
        upload(record, codes(count));
        return *store->selectedRecord();
    }

    void exportNow(const PDFPageNumbering::Settings& defaults = {})
    {
        // The defaults stand for the window's numbering settings. The export runs asynchronously,
        // so the helper waits for the store to settle before the caller checks messages or files.
        store->exportLabels(sessionSource(), defaults);
        EXPECT_TRUE(settle());
    }

    QStringList outEntries() const
    {
        // Hidden and system entries are included so that a dot-named temporary file or a dangling
        // link counts as a leftover too.
        return QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    QString out;
};

TEST_F(StoreExportTest, ThreeCodesGiveThreePagesEachCarryingItsCode)
{
    // The second pass repeats everything with a page turned by 90 degrees, where page size and
    // code position are both different on screen.
    for (const int rotate : {0, 90}) {
        SCOPED_TRACE(rotate);
        // The library is emptied between the passes. The store goes first so that nothing works on
        // the folders while they are removed, and a new session drops the codes linked in the
        // first pass. The hidden order file needs its own removal, because the folder listing
        // covers directories only.
        store.reset();
        session = LabelCSVSession();
        for (const QString& entry : QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            QDir(root + QLatin1Char('/') + entry).removeRecursively();
        QFile::remove(root + QStringLiteral("/.template-order.json"));
        prepare(3, labelTemplate(rotate));
        destination = out + QStringLiteral("/labels-%1.pdf").arg(rotate);
        QStringList statuses;
        // The writing status is gone once the export ends, so it has to be collected while it
        // runs. Repeated signals with the same text are stored once.
        QObject::connect(store.get(), &VeltraneStore::changed, [&] {
            if (const auto status = store->workStatus(); status && (statuses.isEmpty() || statuses.back() != *status))
                statuses << *status;
        });
        exportNow();
        EXPECT_EQ(store->completionMessage(), QStringLiteral("已导出 labels-%1.pdf").arg(rotate));
        EXPECT_EQ(store->exportedName(), QStringLiteral("labels-%1.pdf").arg(rotate));
        EXPECT_FALSE(store->error());
        EXPECT_FALSE(store->exporting());
        EXPECT_TRUE(statuses.contains(QStringLiteral("正在导出标签 PDF…")));

        const QSizeF expected = rotate == 90 ? labelSize.transposed() : labelSize;
        // Asks for four pages and expects three sizes, so an extra page fails the count as surely
        // as a missing one.
        const std::vector<QSizeF> sizes = pageSizes(*destination, 4);
        ASSERT_EQ(sizes.size(), 3u);
        for (const QSizeF& size : sizes) {
            EXPECT_NEAR(size.width(), expected.width(), 0.01);
            EXPECT_NEAR(size.height(), expected.height(), 0.01);
        }
        // The region is in fractions of the page, measured from the bottom left, while image rows
        // count from the top. The top edge is therefore 1 - y - height: with y = 0.2 and height =
        // 0.3 the crop starts at half the image height. The 20 pixels added on each side keep the
        // blank margin a Data Matrix reader needs.
        const LabelArtwork::Region region = LabelFixtures::displayed(placeholder, rotate);
        for (int page = 1; page <= 3; ++page) {
            const QImage image = render(*destination, page, folder.filePath(QStringLiteral("p%1-%2").arg(rotate).arg(page)));
            const double W = image.width(), H = image.height();
            const QRect crop = QRectF(region.x * W, (1 - region.y - region.height) * H, region.width * W, region.height * H)
                                   .adjusted(-20, -20, 20, 20)
                                   .toAlignedRect();
            const QString cropPath = folder.filePath(QStringLiteral("c%1-%2.png").arg(rotate).arg(page));
            ASSERT_TRUE(image.copy(crop).save(cropPath));
            // Stops after one symbol and gives up after 5000 ms. The exit code is not looked at: a
            // page without a readable code gives an empty text, which fails the comparison with
            // that page's code.
            const ToolRun read = tool(QStringLiteral("dmtxread"), {QStringLiteral("-N1"), QStringLiteral("-m5000"), cropPath});
            EXPECT_EQ(QString::fromUtf8(read.out).trimmed(), codes(3).at(page - 1)) << page;
        }
    }
}

TEST_F(StoreExportTest, TheStoredRuleIsExportedNeverTheDraftAndNoRuleMeansNoNumbers)
{
    const TemplateRecord record = prepare(2);
    // The stored rule has 14 points, the draft 40 and the window's settings 30. With three
    // different sizes the rendered number shows which of them the export used.
    const PDFPageNumbering::Settings stored{.fontPoints = 14};
    store->savePageRule(record.id, {}, [stored](PDFPageNumbering::Style& style) {
        style = PDFPageNumbering::Style{PDFPageNumbering::Mode::fit, stored};
    });
    // The rule is written in the background. Exporting before the write has ended would not test
    // the stored rule.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store->hasPendingRecordWrite(record.id); }, 10000));
    store->setDraftNumberSettings(VeltraneStore::DraftNumberSettings{record.id, PDFPageNumbering::Settings{.fontPoints = 40}});
    exportNow(PDFPageNumbering::Settings{.fontPoints = 30});
    ASSERT_EQ(store->completionMessage(), QStringLiteral("已导出 labels.pdf"));

    const QString reference = folder.filePath(QStringLiteral("reference.pdf"));
    // The engine makes the expected file directly from the stored rule. The two files are compared
    // as rendered pictures of page 2.
    LabelExport::exportLabels(library->pdfPath(record), codes(2), reference,
                              PDFPageNumbering::Style{PDFPageNumbering::Mode::fit, stored}, std::nullopt, std::nullopt);
    EXPECT_EQ(render(*destination, 2, folder.filePath(QStringLiteral("mine"))),
              render(reference, 2, folder.filePath(QStringLiteral("ref"))));

    // Without a stored rule the window's settings give no numbers.
    const TemplateRecord bare = importDirect(QStringLiteral("bare.pdf"));
    // A new store is needed to get the second template into the list, and it is then selected by
    // its id because the list now holds two templates.
    store.reset();
    makeStore();
    reload();
    store->setSelection(bare.id);
    loadArtwork();
    upload(bare, codes(2));
    destination = out + QStringLiteral("/bare.pdf");
    exportNow(PDFPageNumbering::Settings{.fontPoints = 30});
    const QString plain = folder.filePath(QStringLiteral("plain.pdf"));
    LabelExport::exportLabels(library->pdfPath(bare), codes(2), plain, PDFPageNumbering::Style{}, std::nullopt, std::nullopt);
    EXPECT_EQ(render(*destination, 2, folder.filePath(QStringLiteral("bare"))),
              render(plain, 2, folder.filePath(QStringLiteral("plain"))));
}

TEST_F(StoreExportTest, TheSuggestedNameTakesItsDateFromTheClockAndZoneAtPanelTime)
{
    prepare(1);
    // 23:30 UTC on 18 December is 07:30 on the 19th at eight hours east, so the name must carry
    // 20261219. Both values are set after the preparation, which shows that the date is taken when
    // the panel opens.
    now = QDateTime(QDate(2026, 12, 18), QTime(23, 30), Qt::UTC);
    zone = QTimeZone(8 * 3600);
    destination.reset();
    exportNow();
    ASSERT_EQ(suggestedNames.size(), 1);
    EXPECT_EQ(suggestedNames.front(), QStringLiteral("a_20261219.pdf"));
    EXPECT_EQ(startDirectories.front(), inbox) << "the panel opens where the CSV was";
    EXPECT_FALSE(store->completionMessage()) << "a cancelled panel says nothing";
    EXPECT_FALSE(store->error());
    EXPECT_FALSE(store->exporting());
}

TEST_F(StoreExportTest, CancellingAfterTheFirstProgressLeavesTheDestinationAsItWas)
{
    // Enough pages that the export is still writing when its first progress report arrives.
    prepare(2000);
    PdfFixtures::writeFile(*destination, "previous export");
    std::vector<int> seen;
    // The signal also fires when the progress is cleared, and that call has no value to record.
    // Cancelling happens inside the first report, while the worker is running. Later reports may
    // still arrive, and they must not count backwards.
    QObject::connect(store.get(), &VeltraneStore::exportProgressChanged, [&] {
        if (!store->exportProgress())
            return;
        seen.push_back(store->exportProgress()->completed);
        if (seen.size() == 1)
            store->cancelWork();
    });
    exportNow();
    EXPECT_EQ(store->completionMessage(), QStringLiteral("已取消导出"));
    EXPECT_FALSE(store->error());
    EXPECT_EQ(TestFiles::contents(*destination), QByteArray("previous export"));
    EXPECT_EQ(outEntries(), QStringList{QStringLiteral("labels.pdf")}) << "no temporary files";
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_FALSE(store->exportProgress());
}

TEST_F(StoreExportTest, ClosingTheWindowDuringTheWriteShowsNothing)
{
    prepare(2000);
    PdfFixtures::writeFile(*destination, "previous export");
    // Closes the store from inside its own progress signal and drops the session with it, as a
    // closing window would. The exporting check keeps this to the time of the write.
    QObject::connect(store.get(), &VeltraneStore::exportProgressChanged, [&] {
        if (store->exportProgress() && store->exporting()) {
            store->close();
            session = LabelCSVSession();
        }
    });
    store->exportLabels(sessionSource(), {});
    EXPECT_TRUE(store->exporting());
    EXPECT_FALSE(store->workStatus()) << "an open save panel adds nothing to the status line";
    ASSERT_TRUE(settle());
    // Extra time after the store is idle, so that a late result from the worker would show up in
    // the checks below.
    QTest::qWait(500);
    EXPECT_FALSE(store->exporting());
    EXPECT_FALSE(store->completionMessage());
    EXPECT_FALSE(store->error());
    EXPECT_FALSE(store->workStatus());
    EXPECT_EQ(TestFiles::contents(*destination), QByteArray("previous export"));
    EXPECT_EQ(outEntries(), QStringList{QStringLiteral("labels.pdf")});
}

TEST_F(StoreExportTest, ATemplateReplacedByOneWithoutPlaceholderWritesNothing)
{
    const TemplateRecord record = prepare(3);
    // The file is swapped after the artwork was read, so the store still knows a template with a
    // placeholder. The export has to examine the file itself, and it must fail before anything
    // appears in the output folder.
    PdfFixtures::writeFile(library->pdfPath(record), labelTemplate(0, 0));
    exportNow();
    EXPECT_EQ(store->error(), QStringLiteral("未识别到 Data Matrix"));
    EXPECT_FALSE(store->completionMessage());
    EXPECT_TRUE(outEntries().isEmpty());
}

TEST_F(StoreExportTest, ATemplateChangingUnderTheExportIsAnErrorNotACancellation)
{
    const TemplateRecord record = importDirect(QStringLiteral("a.pdf"));
    VeltraneStore::Environment env = environment();
    // The real page writer is replaced by one that fails at once with the changed-template
    // failure. That avoids timing a real file change. The replacement has to be in the environment
    // before the store is made, so prepare() cannot be used here.
    env.exportPages = [](const QString&, const QStringList&, const QString&, const PDFPageNumbering::Style&,
                         const std::optional<LabelArtwork::Region>&, const std::optional<LabelArtwork::FileRevision>&,
                         const std::function<void(int, int)>&) { throw LabelExport::Failure::templateChanged(); };
    makeStore(env);
    reload();
    loadArtwork();
    upload(record, codes(2));
    exportNow();
    EXPECT_EQ(store->error(), QStringLiteral("模板文件在导出期间发生变化，请重新导出。"));
    EXPECT_FALSE(store->completionMessage());
}

TEST_F(StoreExportTest, DestinationsInsideTheLibraryAreRefused)
{
    const TemplateRecord record = prepare(1);
    // The link lies outside the library by its path but leads into it, so it is refused only if
    // links are resolved. The sibling's path begins with the same text as the root, so a bare text
    // prefix check would refuse it wrongly.
    const QString templateFolder = root + QLatin1Char('/') + record.idText();
    const QString link = folder.filePath(QStringLiteral("shortcut"));
    ASSERT_TRUE(QFile::link(templateFolder, link));
    const QString sibling = folder.filePath(QStringLiteral("Veltrane/TransparencyLabels-out"));
    ASSERT_TRUE(QDir().mkpath(sibling));
    const QString refused = QStringLiteral("请选择模板资料库之外的导出位置。");
    struct Case {
        const char* name;
        QString destination;
        bool refused;
    };
    const std::vector<Case> cases = {
        {"the root", root + QStringLiteral("/x.pdf"), true},
        {"a template folder", templateFolder + QStringLiteral("/x.pdf"), true},
        {"a linked folder into the library", link + QStringLiteral("/x.pdf"), true},
        {"a sibling named like the root", sibling + QStringLiteral("/x.pdf"), false},
    };
    const QStringList before = QDir(templateFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const Case& c : cases) {
        // Each case starts without an error, so the accepted one cannot inherit the refusal before
        // it.
        store->setError(std::nullopt);
        destination = c.destination;
        exportNow();
        EXPECT_EQ(store->error(), c.refused ? std::optional<QString>(refused) : std::nullopt) << c.name;
        EXPECT_EQ(QFileInfo::exists(c.destination), !c.refused) << c.name;
        EXPECT_FALSE(store->exporting()) << c.name;
    }
    EXPECT_EQ(QDir(templateFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);

    // A typed name in a folder that does not exist: refused with the folder's name, not the library's rule.
    store->setError(std::nullopt);
    // The missing folder gets its own message and is not created by the attempt.
    const QString missing = folder.filePath(QStringLiteral("nowhere"));
    destination = missing + QStringLiteral("/x.pdf");
    exportNow();
    EXPECT_EQ(store->error(), QStringLiteral("找不到文件夹“") + missing + QStringLiteral("”，请选择已有的文件夹作为导出位置。"));
    EXPECT_FALSE(QFileInfo::exists(missing));
    EXPECT_FALSE(store->exporting());
}

TEST_F(StoreExportTest, ALinkToTheTemplateAsDestinationIsRefusedAndTheTemplateStaysUntouched)
{
    const TemplateRecord record = prepare(2);
    // The link's own folder is an allowed place, but the file it names is the template. Writing
    // through it would overwrite that file, so the bytes are compared before and after.
    const QByteArray before = TestFiles::contents(library->pdfPath(record));
    destination = out + QStringLiteral("/linked.pdf");
    ASSERT_TRUE(QFile::link(library->pdfPath(record), *destination));
    exportNow();
    EXPECT_EQ(store->error(), QStringLiteral("请选择模板资料库之外的导出位置。"));
    EXPECT_EQ(TestFiles::contents(library->pdfPath(record)), before);
    EXPECT_FALSE(store->exporting());
}
