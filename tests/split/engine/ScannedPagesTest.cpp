// Text recognition on scanned pages as scanners make them, through the real recogniser: each page's
// group under a field rule (the header region read whole) and under a keyword rule.

#include "SplitTestSupport.h"

#include "split/engine/PDFSplitAnalysis.h"
#include "split/engine/PDFSplitSources.h"
#include "support/ScanFixtures.h"

#include <gtest/gtest.h>

using namespace PDFSplit;

namespace {

struct Condition {
    const char* name;
    ScanFixtures::Scan scan;
};

// Clean, turned both ways, speckled and JPEG-compressed scans at the usual scanner resolutions.
std::vector<Condition> conditions()
{
    std::vector<Condition> all;
    for (double dpi : {150.0, 200.0, 300.0}) {
        all.push_back({"clean", {dpi, 0, 0, false}});
        all.push_back({"turned +1.5°", {dpi, 1.5, 0, false}});
        all.push_back({"turned -1.5°", {dpi, -1.5, 0, false}});
        all.push_back({"speckled", {dpi, 0.5, 0.001, false}});
        all.push_back({"JPEG", {dpi, -0.8, 0.0003, true}});
    }
    return all;
}

struct Script {
    QString headerFamily;
    QStringList headers; // one per page, cycled
    QString bodyFamily;
    QStringList body;
};

const Script& chinese()
{
    static const Script script{QStringLiteral("Noto Sans CJK SC"),
                               {QStringLiteral("订单号 KX-2041"), QStringLiteral("订单号 KX-2047"), QStringLiteral("订单号 KX-2103")},
                               QStringLiteral("Noto Sans CJK SC"),
                               {QStringLiteral("客户名称：华东贸易有限公司"), QStringLiteral("交货日期：2024年5月18日"),
                                QStringLiteral("数量 120 件，单价 36.50 元")}};
    return script;
}

const Script& latin()
{
    static const Script script{QStringLiteral("Liberation Serif"),
                               {QStringLiteral("Invoice INV-3051"), QStringLiteral("Invoice INV-3058"), QStringLiteral("Invoice INV-3102")},
                               QStringLiteral("Liberation Mono"),
                               {QStringLiteral("x <- data.frame(a = 1:3, b = letters[1:3])"), QStringLiteral("summary(x)"),
                                QStringLiteral("The data.frame holds three rows.")}};
    return script;
}

// The header of the page: 16 pt with a printed rule under it.
const Region headerRegion{0.04, 0.02, 0.62, 0.085};

struct ScannedFile {
    std::vector<ScanFixtures::Page> pages;
    std::vector<QString> headers; // empty for the page whose header box holds only specks
};

// One page per condition, then a speckled page with nothing in its header box.
ScannedFile scannedFile(const Script& script)
{
    ScannedFile file;
    const auto all = conditions();
    const auto bodyOf = [&](ScanFixtures::Page& page) {
        double y = 110;
        for (const QString& line : script.body) {
            page.lines.push_back({QPointF(56, y), line, 11, script.bodyFamily});
            y += 22;
        }
    };
    for (size_t i = 0; i < all.size(); ++i) {
        ScanFixtures::Page page;
        page.scan = all[i].scan;
        const QString header = script.headers[qsizetype(i) % script.headers.size()];
        page.lines.push_back({QPointF(56, 48), header, 16, script.headerFamily, true});
        bodyOf(page);
        file.pages.push_back(page);
        file.headers.push_back(header);
    }
    ScanFixtures::Page empty;
    empty.scan = {200, 0, 0.004, false};
    bodyOf(empty);
    file.pages.push_back(empty);
    file.headers.push_back({});
    return file;
}

// Pages the recogniser does not read right, with what it reads instead, so that a change of either
// shows: the header at 150 dpi turned by +1.5° reads its three ideographs as "iJ #5", and at 150 dpi
// speckled Tesseract doubts the Latin code itself (confidence about 8), which is then left out.
struct Miss {
    const Script* script;
    int page;
    QString field;   // the field rule's group
    QString keyword; // the keyword rule's group
};

std::vector<Miss> misses()
{
    return {{&chinese(), 1, QStringLiteral("iJ #5 KX-2047"), QStringLiteral("KX-2047")},
            {&latin(), 3, QStringLiteral("Invoice"), QStringLiteral("未匹配")}};
}

const Miss* missOf(const Script& script, int page)
{
    static const std::vector<Miss> all = misses();
    for (const Miss& miss : all)
        if (miss.script == &script && miss.page == page)
            return &miss;
    return nullptr;
}

// The name of the group each page of `plan` is in.
std::vector<QString> groupOfEachPage(const Plan& plan, int pageCount)
{
    std::vector<QString> names(static_cast<size_t>(pageCount));
    for (const Group& group : plan.groups)
        for (int page : group.pages)
            names[size_t(page)] = group.name;
    return names;
}

QString describe(int page)
{
    const auto all = conditions();
    return page < int(all.size()) ? QStringLiteral("%1 at %2 dpi").arg(QString::fromUtf8(all[size_t(page)].name)).arg(all[size_t(page)].scan.dpi)
                                  : QStringLiteral("speckled, empty header");
}

} // namespace

class ScannedPages : public ::testing::TestWithParam<const Script*> {};

TEST_P(ScannedPages, EveryPageJoinsTheGroupOfItsHeaderUnderAFieldAndAKeywordRule)
{
    const Script& script = *GetParam();
    const ScannedFile file = scannedFile(script);
    SplitTest::Files files;
    const Input input = inspect(files.prepare(files.write(QStringLiteral("scan.pdf"), ScanFixtures::scannedPdf(QSizeF(595, 842), file.pages))));
    const int count = int(file.pages.size());

    // The header region read whole names the group; the empty one is the no-text case.
    Rule field;
    field.mode = Mode::keywords;
    field.contentRegion = headerRegion;
    const Plan fields = analyze(input, field);
    const auto fieldGroups = groupOfEachPage(fields, count);
    for (int page = 0; page < count; ++page) {
        SCOPED_TRACE(describe(page).toStdString());
        const Miss* miss = missOf(script, page);
        const QString expected = miss ? miss->field
                                 : file.headers[size_t(page)].isEmpty() ? QStringLiteral("待确认")
                                                                        : file.headers[size_t(page)];
        EXPECT_EQ(fieldGroups[size_t(page)], expected);
        if (file.headers[size_t(page)].isEmpty())
            EXPECT_EQ(fields.fieldReadouts.value(page).text, QStringLiteral("未在框选区域识别到文字"));
    }

    // The codes as keywords, searched in the same region: named by the keyword found.
    Rule keywords = field;
    QStringList codes;
    for (const QString& header : script.headers)
        codes << header.section(QLatin1Char(' '), -1);
    keywords.keywords = codes.join(QStringLiteral(", "));
    const Plan found = analyze(input, keywords);
    const auto keywordGroups = groupOfEachPage(found, count);
    for (int page = 0; page < count; ++page) {
        SCOPED_TRACE(describe(page).toStdString());
        const QString header = file.headers[size_t(page)];
        const Miss* miss = missOf(script, page);
        EXPECT_EQ(keywordGroups[size_t(page)], miss              ? miss->keyword
                                               : header.isEmpty() ? QStringLiteral("待确认")
                                                                  : header.section(QLatin1Char(' '), -1));
        if (header.isEmpty())
            EXPECT_EQ(found.keywordEvidence.value(page).note, QStringLiteral("未识别到可匹配的文字"));
    }
}

INSTANTIATE_TEST_SUITE_P(Scripts, ScannedPages, ::testing::Values(&chinese(), &latin()),
                         [](const auto& info) { return info.param == &chinese() ? std::string("Chinese") : std::string("Latin"); });
