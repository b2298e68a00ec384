#pragma once

#include "platform/Error.h"
#include "platform/Fallible.h"
#include "pdfservices/TemporaryPDFFile.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QMimeData;

// A file as a tool receives it: what the user dropped or chose (`path`, a local file), with the
// means to start and stop access to it, or the private copy of such a file, whose owned folder
// (`copy`) lives as long as anything holds it. Immutable value; copies share the owned folder.
// Instances and their callbacks may be used from any thread. Releasing a PickedFile never stops
// access: whoever started access stops it.
class PickedFile {
public:
    using StartAccess = std::function<bool(const QString& path)>;
    using StopAccess = std::function<void(const QString& path)>;

    // Linux has no sandbox grant to start: access always starts (true) and stopping does nothing.
    static bool defaultStartAccess(const QString& path);
    static void defaultStopAccess(const QString& path);

    // A file as the user gave it; absent callbacks take the defaults above.
    explicit PickedFile(QString path, StartAccess startAccess = {}, StopAccess stopAccess = {});

    // The private-copy kind: `path` is the copy's file, access never needs starting (false) and
    // stopping does nothing.
    explicit PickedFile(std::shared_ptr<const TemporaryPDFFile> copy);

    const QString& path() const { return path_; }
    bool startAccess() const { return startAccess_(path_); }
    void stopAccess() const { stopAccess_(path_); }
    const std::shared_ptr<const TemporaryPDFFile>& copy() const { return copy_; }

    // A failed system call while copying: the errno and the path that call used.
    class CopyFailure : public SystemError {
    public:
        CopyFailure(int code, QString path) : SystemError(code), path_(std::move(path)) {}
        const QString& path() const { return path_; }

    private:
        QString path_;
    };

    // Copies the file at `source` into a new owned folder ".workbench-pdf-" + UUID inside `folder`,
    // under the name `filename`, and returns that folder's object. The copy carries the contents, the
    // modification time and the source's permission bits (& 0777) plus owner read and write; never
    // setuid, setgid or sticky bits. The source is opened without blocking and refused before
    // anything is read when it is not a regular file (a FIFO, a folder, a device).
    // Throws: the TemporaryPDFFile errors (InvalidFileName, SystemError); FileDrop::Failure
    // unsupported for a source that is not a regular file; CopyFailure for a failed system call,
    // carrying the source's path, or the copy's path when the copy cannot be created. No partial
    // copy or folder survives a failure. Safe on any thread; blocking (run it on a worker).
    static std::shared_ptr<const TemporaryPDFFile> makeCopy(const QString& source, const QString& filename,
                                                            const QString& folder);

    // The error for a failed system call in makeCopy: the current errno and `path`.
    static CopyFailure copyFailure(const QString& path);

private:
    QString path_;
    StartAccess startAccess_;
    StopAccess stopAccess_;
    std::shared_ptr<const TemporaryPDFFile> copy_;
};

// What a drop delivers and the drop errors the tools' import code raises too.
namespace FileDrop {

class Failure : public UserError {
public:
    enum class Kind { unreadable, unsupported };

    static Failure unreadable() { return Failure(Kind::unreadable); }
    static Failure unsupported() { return Failure(Kind::unsupported); }

    Kind kind() const { return kind_; }
    QString message() const override;
    bool operator==(const Failure& other) const { return kind_ == other.kind_; }

private:
    explicit Failure(Kind kind) : kind_(kind) {}
    Kind kind_;
};

inline size_t qHash(const Failure& failure, size_t seed = 0) noexcept
{
    return ::qHash(static_cast<int>(failure.kind()), seed);
}

// One dropped item: a picked file, or the error that stands in its place.
using Result = Fallible<PickedFile>;

// The file URLs a drop carries (only file URLs are read). Empty when there are none. Main thread.
QList<QUrl> readURLs(const QMimeData& data);

// One result per URL in order: a local file URL gives a picked file with the default access
// callbacks, any other URL Failure::unsupported; an empty list gives exactly one
// Failure::unreadable. Nothing is opened or tested here. Main thread.
QList<Result> results(const QList<QUrl>& urls);

} // namespace FileDrop
