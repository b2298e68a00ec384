/*
 * Checks the rules that turn suggested text, or a path picked in a dialog, into the name of an
 * exported PDF. Tables of cases cover completing or refusing a name and cutting a stem to a byte
 * budget; a short test covers the default name. The last test passes its own existence check to
 * the path completion, so it touches no real file and can see which paths were looked up.
 */
#include "pdfservices/PDFExportFilename.h"

#include <gtest/gtest.h>

#include <set>

namespace {

QString repeated(const QString& unit, int count)
{
    QString text;
    for (int i = 0; i < count; ++i)
        text += unit;
    return text;
}

} // namespace

TEST(PDFExportFilenameTest, PdfFilenameRules)
{
    // 标 takes 3 bytes in UTF-8, so 60 of them fill the 180-byte stem budget exactly and a 61st
    // would make 183. The .pdf added afterwards is not counted in that budget.
    const QString cjk60 = repeated("标", 60);
    struct Case {
        const char* name;
        QString suggested;
        std::optional<QString> expected;
    };
    // The extension is split off before leading dots are dropped. For ..a.pdf the stem ..a becomes
    // a, giving a.pdf, while ..pdf leaves the stem . and so nothing. A bare .pdf counts as having
    // no extension: it gets .pdf appended, loses its leading dot and ends as pdf.pdf.
    const Case cases[] = {
        {"trimmed, upper-case extension kept as typed", "  a.PDF ", QStringLiteral("a.PDF")},
        {"mixed-case extension kept", "报告.Pdf", QStringLiteral("报告.Pdf")},
        {"no extension gets .pdf", "x", QStringLiteral("x.pdf")},
        {"another extension gets .pdf", "notes.txt", QStringLiteral("notes.txt.pdf")},
        {"trailing dot kept before .pdf", "x.", QStringLiteral("x..pdf")},
        {"line breaks and ideographic spaces trimmed", QStringLiteral("\r\n\u3000标签 2025\t\n"), QStringLiteral("标签 2025.pdf")},
        {"inner white space kept", "a  b.pdf", QStringLiteral("a  b.pdf")},
        {"empty", "", std::nullopt},
        {"spaces only", "   ", std::nullopt},
        {"one dot", " . ", std::nullopt},
        {"two dots", "..", std::nullopt},
        {"dots before pdf leave no stem", "..pdf", std::nullopt},
        {"many dots before PDF leave no stem", "....PDF", std::nullopt},
        {"a leading dot is a hidden name, not an extension", ".pdf", QStringLiteral("pdf.pdf")},
        {"leading dots dropped from the stem", "..a.pdf", QStringLiteral("a.pdf")},
        {"slash", "a/b.pdf", std::nullopt},
        {"colon", "a:b", std::nullopt},
        {"control character (Cc)", QStringLiteral("a\u0007b"), std::nullopt},
        {"inner line break is a control character", "a\nb", std::nullopt},
        {"format character (Cf)", QStringLiteral("a\u200Bb.pdf"), std::nullopt},
        {"format character outside the BMP (Cf)", QStringLiteral("a\U000E0001b"), std::nullopt},
        {"DEL", QStringLiteral("a\u007Fb"), std::nullopt},
        {"stem bounded to 180 bytes before .pdf", repeated("标", 61) + ".pdf", cjk60 + ".pdf"},
        {"stem without extension bounded too", repeated("标", 61), cjk60 + ".pdf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PDFExportDestination::pdfFilename(c.suggested), c.expected);
    }
}

TEST(PDFExportFilenameTest, BoundedStemKeepsWholeCharactersWithinBudget)
{
    const QString family = QStringLiteral("👨‍👩‍👧"); // 18 bytes, one character
    const QString flag = QStringLiteral("🇨🇳");     // 8 bytes, one character
    const QString composed = QStringLiteral("e\u0301"); // 3 bytes, one character
    struct Case {
        const char* name;
        QString stem;
        QString reserving;
        std::optional<QString> expected;
    };
    // The stem and the reserved text share 180 UTF-8 bytes. Reserving 13 leaves 167, which holds
    // 55 characters of 3 bytes (165) but not 56 (168). One a and 22 flags make 177 bytes, and a
    // 23rd flag would make 185. After 178 letters the bare e would still fit, yet its accent would
    // not, so both go.
    const Case cases[] = {
        {"61 CJK characters keep 60", repeated("标", 61), "", repeated("标", 60)},
        {"reserving 13 bytes keeps 55", repeated("标", 61), "-20250307.pdf", repeated("标", 55)},
        {"exactly 180 ASCII bytes fit", repeated("a", 180), "", repeated("a", 180)},
        {"181 ASCII bytes lose one", repeated("a", 181), "", repeated("a", 180)},
        // 10 families = 180 bytes; with one byte reserved only 9 fit.
        {"emoji clusters are never split", repeated(family, 11), "", repeated(family, 10)},
        {"a cluster that would cross the budget is dropped whole", repeated(family, 10), "x", repeated(family, 9)},
        {"flags kept whole", "a" + repeated(flag, 23), "", "a" + repeated(flag, 22)},
        {"combining sequences kept whole", repeated("a", 178) + composed, "", repeated("a", 178)},
        {"reserved text alone over budget", "abc", repeated("r", 181), std::nullopt},
        {"leading dot dropped", ".word", "", QStringLiteral("word")},
        {"space, dot, space dropped", " . x", "", QStringLiteral("x")},
        {"leading line breaks and ideographic space dropped", QStringLiteral("\n\u3000.x"), "", QStringLiteral("x")},
        {"trailing dots and white space kept", "a. .", "", QStringLiteral("a. .")},
        {"only dots and spaces", ". . ", "", std::nullopt},
        {"empty", "", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QString> result = PDFExportFilename::boundedStem(c.stem, c.reserving);
        EXPECT_EQ(result, c.expected);
        if (result) {
            // Counted in UTF-8 bytes, since QString::size() counts UTF-16 units and would let long
            // CJK names through.
            EXPECT_LE(result->toUtf8().size() + c.reserving.toUtf8().size(), 180);
        }
    }
}

TEST(PDFExportFilenameTest, PanelStartsWithCompletedNameOrFallback)
{
    EXPECT_EQ(PDFExportDestination::panelFilename(" 标签.PDF"), QStringLiteral("标签.PDF"));
    EXPECT_EQ(PDFExportDestination::panelFilename("a/b"), QStringLiteral("导出.pdf"));
    EXPECT_EQ(PDFExportDestination::panelFilename(""), QStringLiteral("导出.pdf"));
}

TEST(PDFExportFilenameTest, ChosenPathWithoutPdfExtensionIsCompletedAndConfirmedWhenPresent)
{
    const std::set<QString> present{"/home/u/a.pdf", "/home/u/c.txt.pdf"};
    std::vector<QString> asked;
    // Records each lookup, so the test can tell a name that was not looked up from one that was
    // found absent.
    auto exists = [&](const QString& path) {
        asked.push_back(path);
        return present.count(path) > 0;
    };
    using PDFExportDestination::ChosenPath;
    using PDFExportDestination::completeChosenPath;

    EXPECT_EQ(completeChosenPath("/home/u/a.PDF", exists), (ChosenPath{"/home/u/a.PDF", false}));
    EXPECT_TRUE(asked.empty()); // the dialog already confirmed a name it shows
    // The flag in ChosenPath says that the completed name already exists. Adding .pdf yields a
    // file the dialog did not show, so the user has not yet agreed to replace it.
    EXPECT_EQ(completeChosenPath("/home/u/a", exists), (ChosenPath{"/home/u/a.pdf", true}));
    EXPECT_EQ(completeChosenPath("/home/u/b", exists), (ChosenPath{"/home/u/b.pdf", false}));
    EXPECT_EQ(completeChosenPath("/home/u/c.txt", exists), (ChosenPath{"/home/u/c.txt.pdf", true}));
    // A dot in a folder name is no extension of the file.
    EXPECT_EQ(completeChosenPath("/home/u.pdf/d", exists), (ChosenPath{"/home/u.pdf/d.pdf", false}));
    // The name is hidden and has no extension, so .pdf is appended. Unlike in pdfFilename, which
    // would give pdf.pdf, the leading dot stays.
    EXPECT_EQ(completeChosenPath("/home/u/.pdf", exists), (ChosenPath{"/home/u/.pdf.pdf", false}));
}
