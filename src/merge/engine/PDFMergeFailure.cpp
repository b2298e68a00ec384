/*
 * Turns merge errors into the text a user reads: a Failure words itself from its kind and stored
 * strings, and messageOf reaches that wording through a stored exception of unknown type.
 */
#include "merge/engine/PDFMergeFailure.h"

#include "pdfservices/PDFDocumentFailure.h"

namespace PDFMerge {

QString Failure::message() const
{
    // The document failures a merge shares read as they do everywhere else.
    switch (kind_) {
    case Kind::unreadable:
        return PDFDocumentFailure::unreadable(name_).message();
    case Kind::changed:
        return PDFDocumentFailure::changed(name_).message();
    case Kind::invalidPageSize:
        return PDFDocumentFailure::invalidPageSize(name_).message();
    case Kind::labels:
        return QStringLiteral("“") + name_ + QStringLiteral("”：") + detail_;
    case Kind::invalidDestination:
        return PDFDocumentFailure::invalidDestination().message();
    case Kind::tooFewFiles:
        return QStringLiteral("请至少添加两项合并来源。");
    case Kind::write:
        return QStringLiteral("无法生成合并后的 PDF。");
    }
    // Reached only if kind_ holds a value outside the enum; without a default case, compilers can
    // warn when a new kind is left out above.
    return {};
}

QString messageOf(const std::exception_ptr& error)
{
    try {
        // An exception_ptr does not show its type, so it is rethrown to let the handlers sort it.
        std::rethrow_exception(error);
    } catch (const UserError& e) {
        return e.message();
    } catch (...) {
        return QStringLiteral("操作失败。");
    }
}

} // namespace PDFMerge
