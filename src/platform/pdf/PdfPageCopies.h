#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class PdfDocument;
class PdfPartsFile;

// One output page: page `pageIndex` (0-based) of source number `source` (an index into the
// sources list given with it).
struct PdfPageCopy {
    int source = 0;
    int pageIndex = 0;
    bool operator==(const PdfPageCopy&) const = default;
};

// Called around every page copy, on the writing thread. `beforePage` may throw to stop (for
// example TaskCancelled); the exception leaves writePdfPageCopies unchanged and nothing is written.
struct PdfPageCopyHooks {
    std::function<void()> beforePage;
    std::function<void()> afterPage;
};

// Writes a new PDF at `path` (built from an empty document, object streams, compressed) holding
// copies of the listed pages in the given order, with their annotations:
// - link annotations and GoTo actions whose destination is a page copied into this output point
//   at that copy (also forward links and named destinations, which become explicit ones);
//   links to pages left out are dropped, other annotations lose only such an action;
// - form fields keep working (their fields are copied into the output's form; a widget whose
//   parent fields are damaged is left out, widgets of the same fields on pages left out stay behind);
// - the sources' optional-content configurations come along, so hidden layers stay hidden;
// - no page object beyond the listed ones ends up in the file.
// Each entry of `sources` is its own copy source, also when two of them are the same file, so a
// page inserted twice from two sources becomes two pages; a page listed twice from one source also
// becomes two pages, each with annotation objects of its own (its fields renamed in the second). Inherited page attributes of a source
// are pushed down to its pages on first use (that is the only change made to a source); each
// source must stay alive and unused by other threads until the call returns. The output is then
// freed on the disposal thread (platform/async/Disposal.h): hand the sources over to it afterwards,
// or keep them alive until Disposal::drain() returns.
// Throws PdfError for a source index or page index out of range, for any failure of the PDF
// library while copying and when the file cannot be written; whatever `beforePage` throws.
void writePdfPageCopies(const std::vector<PdfDocument*>& sources, const std::vector<PdfPageCopy>& pages,
                        const QString& path, const PdfPageCopyHooks& hooks = {});

// The same in two steps: the pages are copied when the object is made, the file is written by
// write(). Between the two the sources must stay alive; write() reads stream data from them unless
// each was prepared with copyStreamDataAtOnce (see PdfSourcePreparation.h), in which case the
// object no longer depends on them and may be written on another thread. Used by one thread at a
// time. Throws as writePdfPageCopies does, the construction for copying, write() for writing.
class PdfPageCopyDocument {
public:
    PdfPageCopyDocument(const std::vector<PdfDocument*>& sources, const std::vector<PdfPageCopy>& pages,
                        const PdfPageCopyHooks& hooks = {});
    ~PdfPageCopyDocument();
    PdfPageCopyDocument(const PdfPageCopyDocument&) = delete;
    PdfPageCopyDocument& operator=(const PdfPageCopyDocument&) = delete;

    void write(const QString& path);
    // Writes the copies as part `part` of `file` (see PdfPartsFile.h); read as write() reads.
    void writePart(PdfPartsFile& file, int part);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// How the forms of the parts of one file join (planPdfPageCopyForms).
struct PdfPageCopyForms;

// Plans how the pages listed part by part (`parts`: the pages of each part of one PdfPartsFile, in
// the file's part order) bring their sources' forms into the file, so that each part holding pages
// of a source with a form is written as stored (writePdfPageCopiesPart with this plan), its fields
// named as copying all the parts' pages at once in that order names them (a later source's field
// whose name an earlier one has is renamed). Where only one part has pages of a form, that part is
// planned as it is written, and copied as before where it cannot be written as stored. Else null
// where some such part cannot be written so: pages of several sources, of a source with signature
// fields or a field tree only a copy handles, or pages that are not written as stored anyway; such
// parts belong in one part, written without a plan. A part is written with the plan from the pages planned for it, as listed here. Reads the
// sources (the parts' different sources side by side on the shared workers) and changes nothing
// in them; on the thread that may use them. Throws PdfError as writePdfPageCopies does.
std::shared_ptr<const PdfPageCopyForms> planPdfPageCopyForms(const std::vector<PdfDocument*>& sources,
                                                             const std::vector<std::vector<PdfPageCopy>>& parts);

// Copies of the listed pages as part `part` of `file` (see PdfPartsFile.h), as writePdfPageCopies
// copies them, on the calling thread. Pages of a single source without annotations, from a source
// without a form or whose form `forms` planned for this part, need nothing rewritten: they are
// written straight from the source, which is then not changed at all. Others are copied into a
// PdfPageCopyDocument first. The hooks run once per page before the part is written. The sources
// must stay alive and unused by other threads until the call returns. Throws as
// writePdfPageCopies does.
void writePdfPageCopiesPart(PdfPartsFile& file, int part, const std::vector<PdfDocument*>& sources,
                            const std::vector<PdfPageCopy>& pages, const PdfPageCopyHooks& hooks = {},
                            const PdfPageCopyForms* forms = nullptr);

// Whether writePdfPageCopiesPart without a plan of forms writes `pages` straight from their one
// source as stored, reading it while writing: such pages must be written on the thread that may
// use the source. Pages of a source with a form are written so only with their form
// (writePdfPageCopiesAsStored, or a plan). Throws PdfError as writePdfPageCopies does.
bool pdfPagesWrittenAsStored(const std::vector<PdfDocument*>& sources, const std::vector<PdfPageCopy>& pages);
// Writes `pages` as writePdfPageCopies does and returns true where they are written as stored
// (pdfPagesWrittenAsStored), on the calling thread; returns false, having written nothing, where
// they are not. Throws as writePdfPageCopies does.
bool writePdfPageCopiesAsStored(const std::vector<PdfDocument*>& sources, const std::vector<PdfPageCopy>& pages,
                                const QString& path, const PdfPageCopyHooks& hooks = {});

// The same for files: each listed file is opened once (read(), never mapped) as its own source.
// Throws PdfError also when a file cannot be opened or needs a password.
void writePdfPageCopies(const QStringList& sourceFiles, const std::vector<PdfPageCopy>& pages,
                        const QString& path, const PdfPageCopyHooks& hooks = {});
