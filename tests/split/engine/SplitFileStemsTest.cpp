#include "split/engine/PDFSplitExport.h"

#include <gtest/gtest.h>

using PDFSplit::safeFileStem;
using PDFSplit::splitFileStem;

TEST(SplitFileStems, SafeFileStemReplacesPathAndControlCharactersAndTrims)
{
    struct Case {
        QString input;
        QString expected;
    };
    const Case cases[] = {
        {"客户 A", "客户 A"},
        {"a/b:c\\d", "a-b-c-d"},
        {"../../etc/passwd", "-..-etc-passwd"}, // leading dots go, the rest stays one component
        {"tab\there\nnew", "tab-here-new"},
        {QString::fromUtf8("zero\u200Bwidth"), "zero-width"}, // Cf
        {"\u3000  名称 \u3000", "名称"},                      // ideographic space is white space
        {"...", "拆分结果"},
        {". . .", "拆分结果"},
        {"", "拆分结果"},
        {"  .hidden", "hidden"},
        {QString("a") + QChar(0) + "b", "a-b"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(safeFileStem(c.input), c.expected) << c.input.toStdString();

    // 180 UTF-8 bytes at most, cut at whole characters: 60 three-byte characters fit, 61 do not.
    EXPECT_EQ(safeFileStem(QString(61, QChar(0x4E2D))), QString(60, QChar(0x4E2D)));
    const QString family = QString::fromUtf8("\U0001F468\u200D\U0001F469"); // a joined cluster with a Cf inside
    EXPECT_EQ(safeFileStem(family), QString::fromUtf8("\U0001F468-\U0001F469"));
}

TEST(SplitFileStems, SplitFileStemShortensTheSourcePartFromItsEnd)
{
    EXPECT_EQ(splitFileStem("发票.2024", "客户/A"), "发票.2024 - 客户-A");
    EXPECT_EQ(splitFileStem("", "第 1 页"), "拆分结果 - 第 1 页");

    const QString group(50, QChar(u'g'));                     // 50 bytes; 127 left for the source
    const QString source = QString(130, QChar(u's'));
    EXPECT_EQ(splitFileStem(source, group), QString(127, QChar(u's')) + " - " + group);

    // Whole user-perceived characters: "é" as e + combining accent is one character of 3 bytes.
    const QString accented = QString("e\u0301").repeated(50); // 150 bytes
    const QString shortened = splitFileStem(accented, QString(30, QChar(u'g')));
    EXPECT_EQ(shortened, QString("e\u0301").repeated(49) + " - " + QString(30, QChar(u'g')));

    // The group alone takes everything: no source part fits, not even an empty one.
    const QString full(178, QChar(u'g'));
    EXPECT_EQ(splitFileStem("source", full), full);
}
