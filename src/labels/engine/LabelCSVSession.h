#pragma once

#include "pdfservices/PDFBatchRevision.h"
#include "pdfservices/PickedFile.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>

// The per-window CSV links: which code list belongs to which template. A value owned by the
// main-thread application state; a new window session is a new value with a fresh `generation` and
// no links. Nothing here is written to disk.
class LabelCSVSession {
public:
    // The token of one association, shared by reference with every label batch copied out of it.
    using Revision = PDFBatchRevision;

    struct Association {
        // What reading needs of a picked file. The shell's picked file supplies its URL's path, its
        // access callbacks and whether it carries a private copy.
        struct File {
            QString path;
            // Starts access to the path; true when access was started and must be stopped.
            std::function<bool(const QString&)> startAccess = [](const QString&) { return true; };
            std::function<void(const QString&)> stopAccess = [](const QString&) {};
            bool hasPrivateCopy = false;
        };

        // A fresh token for every association made, so no two associations share one by accident.
        std::shared_ptr<Revision> token = std::make_shared<Revision>();
        // The accepted codes in file order, each the whole trimmed first-column value; never empty.
        QStringList codes;
        // The file's creation date, else its content modification date.
        std::optional<QDateTime> sourceDate;
        // Absolute path of the folder holding the CSV file; absent for temporary reads and private
        // copies. The label export opens its save panel there.
        std::optional<QString> sourceDirectory;
        // `sourceDate` in the modification-date format; absent exactly when `sourceDate` is.
        std::optional<QString> formattedSourceDate;

        // Reads `file` into a new association with a new token. Throws SystemError when the file
        // cannot be read, LabelWorkbook::ReadError for its contents, TaskCancelled when the thread's
        // token asks to stop. Blocking; meant for a background worker. Access is stopped before the
        // text is parsed.
        static Association read(const File& file, bool isTemporary);
        // The same for a picked file, with its own access callbacks; a private copy has no folder.
        static Association read(const PickedFile& file, bool isTemporary);

        // "数据源时间 " followed by the formatted date, or "数据源时间未知".
        QString sourceTimeDescription() const;

        bool operator==(const Association&) const = default;
    };

    // A new session: fresh generation, no associations.
    LabelCSVSession() : generation_(QUuid::createUuid()) {}

    // Identity of this window session. Background reads note it before starting and drop their
    // result when it has changed by the time they finish.
    const QUuid& generation() const { return generation_; }
    // Key: the template's record id; at most one association per template.
    const std::map<QUuid, Association>& associations() const { return associations_; }
    const Association* association(const QUuid& templateID) const;

    // Links `association` to the template, or removes the link when given none. An association
    // whose token is already invalidated changes nothing at all. Replacing an association with one
    // of another token, or removing it, invalidates the held token; storing the same token again
    // keeps it valid. Main thread only.
    void update(const QUuid& templateID, std::optional<Association> association);

    bool operator==(const LabelCSVSession&) const = default;

private:
    QUuid generation_;
    std::map<QUuid, Association> associations_;
};
