#pragma once

#include "pdfservices/PDFPageNumbering.h"
#include "split/engine/PDFSplitModel.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

// Export of a plan's groups as PDF files of their own. Synchronous, on the calling thread (the
// split tab calls it from a background worker, whose cancellation token it checks); keeps no state.
namespace PDFSplit {

// A group file written into the working folder, waiting for its final name.
struct StagedFile {
    QString location; // the written file
    QString stem;     // the final name without ".pdf"

    bool operator==(const StagedFile&) const = default;
};

// The exclusive rename publishing uses: 0 or an errno, as FilePublisher::exclusiveRename answers.
using ExclusiveRename = std::function<std::int32_t(const QString& source, const QString& destination)>;

// What export takes from its surroundings; the defaults are the application's.
struct ExportEnvironment {
    QString protectedDirectory; // empty: the label template library's root folder
    ExclusiveRename rename;     // empty: FilePublisher::exclusiveRename
    // Threads that write and verify built group files while the calling thread builds the next
    // ones; 0: chosen from the machine, 1: everything in turn on the calling thread.
    int threads = 0;
    // Reads a written group file back; empty: popplerPageCount (an independent reader).
    std::function<std::optional<int>(const QString& path)> countPages;
};

// Writes every exportable group (Plan::exportable, in plan order) into `destination` as its own
// PDF, named "<source stem> - <group name>.pdf" (splitFileStem) and never replacing a file.
// Order: no exportable group → Failure::noOutput (the destination untouched); the destination is
// validated against the protected folder (PDFDocumentFailure::invalidDestination); the source is
// reopened (its revision and page count must match); abandoned ".veltrane-split-" folders are
// removed; every group is written into a private working folder ".veltrane-split-" + UUID as
// "0.pdf", "1.pdf" … (with page numbers per `input.numbering`, restarting at 1 in every file, or as
// page copies when numbering is off), verified by poppler; after the last one every file is synced
// to the disk (a failure there is Failure::write of its group), and then, when the source is
// unchanged, the files are published in group order. `progress` gets (0, total) at once,
// then at most one report per 0.1 s and always the last one, on the calling thread.
// Returns the published paths in group order. Throws: Failure (noOutput, changed, unreadable,
// write); PDFDocumentFailure (invalidDestination, invalidPageSize, numberFontUnavailable, the open
// failures); SystemError when the working folder cannot be made; TaskCancelled while writing
// (nothing published); PartialCancellation while publishing. The working folder is always removed.
QList<QString> exportGroups(const Input& input, const Plan& plan, const QString& destination,
                            const PDFPageNumbering::Settings& numberSettings, const Progress& progress = {},
                            const ExportEnvironment& environment = {});

// Moves the staged files into `destination` in order, each under the first free name among
// "stem.pdf", "stem (2).pdf", "stem (3).pdf" … (counted per stem across the run), claimed by an
// exclusive rename or, where the file system has none, an exclusive copy. Returns the published
// paths. Throws PartialCancellation{files published so far} when cancelled before a name or during
// a copy, and Failure::write("stem.pdf（已保存 n 份）") for any other failure.
QList<QString> publishGroups(const QList<StagedFile>& staged, const QString& destination, const ExclusiveRename& rename = {});

// `text` made safe as a file stem: every control character (Cc, Cf), ":", "/" and "\" becomes "-",
// white space is trimmed, leading dots and white space are dropped, at most 180 UTF-8 bytes of
// whole characters are kept; "拆分结果" when nothing is left.
QString safeFileStem(const QString& text);

// "<source> - <group>" of the safe stems, the source part shortened from its end one character at
// a time until the whole fits 180 UTF-8 bytes; the group stem alone when no source part fits.
QString splitFileStem(const QString& source, const QString& group);

} // namespace PDFSplit
