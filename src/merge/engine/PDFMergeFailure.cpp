#include "merge/engine/PDFMergeFailure.h"

namespace PDFMerge {

QString Failure::message() const
{
    switch (kind_) {
    case Kind::unreadable:
        return QStringLiteral("无法读取“%1”。请确认文件是可打开的非空 PDF。").arg(name_);
    case Kind::changed:
        return QStringLiteral("“%1”的页数已变化，请重新添加后再导出。").arg(name_);
    case Kind::invalidPageSize:
        return QStringLiteral("“%1”包含无法识别尺寸的页面。").arg(name_);
    case Kind::labels:
        return QStringLiteral("“") + name_ + QStringLiteral("”：") + detail_;
    case Kind::invalidDestination:
        return QStringLiteral("请选择一个新的导出文件，避免覆盖源 PDF 或模板资料。");
    case Kind::tooFewFiles:
        return QStringLiteral("请至少添加两项合并来源。");
    case Kind::write:
        return QStringLiteral("无法生成合并后的 PDF。");
    }
    return {};
}

QString messageOf(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const UserError& e) {
        return e.message();
    } catch (...) {
        return QStringLiteral("操作失败。");
    }
}

} // namespace PDFMerge
