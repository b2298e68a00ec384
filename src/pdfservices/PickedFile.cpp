#include "pdfservices/PickedFile.h"

#include "platform/fs/UniqueFd.h"

#include <QFile>
#include <QMimeData>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Copies everything from `from` to `to`. False with errno set when a call fails.
bool copyContents(int from, int to)
{
    bool kernelCopy = true;
    char buffer[1 << 16];
    for (;;) {
        if (kernelCopy) {
            const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
            if (n > 0)
                continue;
            if (n == 0)
                return true;
            if (errno == EINTR)
                continue;
            // Across file systems or where the kernel cannot: plain reads and writes from here on
            // (the file offsets stay where the kernel copy left them).
            if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
                return false;
            kernelCopy = false;
        }
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return true;
        for (ssize_t written = 0; written < n;) {
            const ssize_t w = ::write(to, buffer + written, static_cast<size_t>(n - written));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            written += w;
        }
    }
}

} // namespace

bool PickedFile::defaultStartAccess(const QString&) { return true; }

void PickedFile::defaultStopAccess(const QString&) {}

PickedFile::PickedFile(QString path, StartAccess startAccess, StopAccess stopAccess)
    : path_(std::move(path))
    , startAccess_(startAccess ? std::move(startAccess) : StartAccess(&PickedFile::defaultStartAccess))
    , stopAccess_(stopAccess ? std::move(stopAccess) : StopAccess(&PickedFile::defaultStopAccess))
{
}

PickedFile::PickedFile(std::shared_ptr<const TemporaryPDFFile> copy)
    : path_(copy->path())
    , startAccess_([](const QString&) { return false; })
    , stopAccess_([](const QString&) {})
    , copy_(std::move(copy))
{
}

PickedFile::CopyFailure PickedFile::copyFailure(const QString& path)
{
    return CopyFailure(errno, path);
}

std::shared_ptr<const TemporaryPDFFile> PickedFile::makeCopy(const QString& source, const QString& filename,
                                                             const QString& folder)
{
    // Declared first, so the descriptors below are closed before a failure releases the folder.
    auto copy = std::make_shared<const TemporaryPDFFile>(filename, folder, TemporaryPDFFile::snapshotDirectoryPrefix);

    // Non-blocking, so that a FIFO named like a PDF is refused instead of waiting for a writer.
    UniqueFd from(::open(QFile::encodeName(source).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!from)
        throw copyFailure(source);
    struct stat st {};
    if (::fstat(from.get(), &st) != 0)
        throw copyFailure(source);
    if (!S_ISREG(st.st_mode))
        throw FileDrop::Failure::unsupported();

    UniqueFd to(::open(QFile::encodeName(copy->path()).constData(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!to)
        throw copyFailure(copy->path());
    if (!copyContents(from.get(), to.get()))
        throw copyFailure(source);
    // A verbatim mode could leave our own copy unreadable or carry setuid bits.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::fchmod(to.get(), (st.st_mode & 0777) | S_IRUSR | S_IWUSR) != 0 || ::futimens(to.get(), times) != 0)
        throw copyFailure(source);
    if (to.close() != 0)
        throw copyFailure(copy->path());
    return copy;
}

namespace FileDrop {

QString Failure::message() const
{
    switch (kind_) {
    case Kind::unreadable:
        return QStringLiteral("文件读取失败，拖放来源未提供可读取的文件。");
    case Kind::unsupported:
        return QStringLiteral("不支持此文件类型。");
    }
    return {};
}

QList<QUrl> readURLs(const QMimeData& data)
{
    QList<QUrl> urls;
    if (!data.hasUrls())
        return urls;
    for (const QUrl& url : data.urls()) {
        if (url.isLocalFile())
            urls.append(url);
    }
    return urls;
}

QList<Result> results(const QList<QUrl>& urls)
{
    QList<Result> list;
    if (urls.isEmpty()) {
        list.append(Result::failure(Failure::unreadable()));
        return list;
    }
    for (const QUrl& url : urls) {
        if (url.isLocalFile())
            list.append(Result::success(PickedFile(url.toLocalFile())));
        else
            list.append(Result::failure(Failure::unsupported()));
    }
    return list;
}

} // namespace FileDrop
