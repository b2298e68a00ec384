/*
 * Builds a split failure's user-facing sentence on demand from its stored kind and text, so
 * comparing two failures never depends on wording.
 */
#include "split/engine/PDFSplitFailure.h"

namespace PDFSplit {

QString Failure::message() const
{
    // There is no default label, so a compiler that warns about unhandled enumerators can point at
    // a Kind added without a sentence.
    switch (kind_) {
    case Kind::unreadable:
        return QStringLiteral("无法读取“") + text_ + QStringLiteral("”中的 PDF。");
    case Kind::changed:
        return QStringLiteral("“") + text_ + QStringLiteral("”已更改，请移除并重新添加。");
    case Kind::range:
        return QStringLiteral("页码范围无效或重复：") + text_ + QStringLiteral("。请用逗号分隔各组，例如 1-3, 5, 7-9。");
    case Kind::boundary:
        return QStringLiteral("无效的拆分页码：") + text_ + QStringLiteral("。请输入原文件中的页码，用逗号或换行分隔。");
    case Kind::write:
        return QStringLiteral("无法保存“") + text_ + QStringLiteral("”。");
    case Kind::each:
        return QStringLiteral("每组页数必须是大于 0 的整数。");
    case Kind::keywords:
        return QStringLiteral("请选取或输入关键词，也可以框选要读取的文字。");
    case Kind::keywordExample:
        return QStringLiteral("无法用已应用关键词查找同格式候选。");
    case Kind::field:
        return QStringLiteral("请先在原文中框选字段区域。");
    case Kind::unsupportedDrop:
        return QStringLiteral("请拖入 PDF 文件。");
    case Kind::duplicateInput:
        return QStringLiteral("文件已在列表中");
    case Kind::noBookmarks:
        return QStringLiteral("此 PDF 没有可用的顶层书签。");
    case Kind::noOutput:
        return QStringLiteral("没有可导出的分组。");
    }
    // Every present Kind returns above; a new one without a case would end here with an empty
    // message.
    return {};
}

} // namespace PDFSplit
