/*
 * Turns errno values into the messages users see and failed system calls into exceptions.
 */
#include "platform/Error.h"

#include <cerrno>

const char* UserError::what() const noexcept
{
    try {
        // Kept in the object because the returned pointer must outlive this call; it holds until
        // what() is called again or the error is destroyed.
        what_ = message().toStdString();
    } catch (...) {
        return "error";
    }
    return what_.c_str();
}

QString SystemError::message() const { return describe(code_); }

QString SystemError::describe(int code)
{
    switch (code) {
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("磁盘空间不足。");
    case EACCES:
    case EPERM:
        return QStringLiteral("没有访问权限。");
    case EROFS:
        return QStringLiteral("文件系统为只读。");
    case ENOENT:
        return QStringLiteral("文件不存在。");
    case EMFILE:
    case ENFILE:
        return QStringLiteral("打开的文件过多。");
    case EIO:
        return QStringLiteral("读写磁盘时出错。");
    default:
        return QStringLiteral("系统错误（errno %1）。").arg(code);
    }
}

long checkSystemCall(long result)
{
    // Zero and positive results, such as descriptor 3, pass through.
    if (result < 0)
        throw SystemError(errno);
    return result;
}
