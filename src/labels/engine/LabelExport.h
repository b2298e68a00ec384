#pragma once

#include "labels/engine/LabelArtwork.h"
#include "pdfservices/PDFPageNumbering.h"
#include "platform/Error.h"

#include <QString>
#include <QList>
#include <QStringList>

#include <functional>
#include <optional>

// The label export: one vector PDF page per code, each page 1 of the template with its placeholder
// painted over by the code's Data Matrix symbol and, when the style asks for it, its page number.
// The template page is embedded once and shared by every page; the file reaches the destination
// only through FilePublisher::publishPDF, after its page count has been verified.
namespace LabelExport {

// The export's own failures: the template file changed under the export twice in a row, so there
// is no stable content to export (the user is asked to try again); or the chosen destination lies
// in the template library.
class Failure : public UserError {
public:
    enum class Kind { templateChanged, destinationInLibrary };

    static Failure templateChanged() { return Failure(Kind::templateChanged); }
    static Failure destinationInLibrary() { return Failure(Kind::destinationInLibrary); }

    Kind kind() const { return kind_; }
    QString message() const override
    {
        return kind_ == Kind::templateChanged ? QStringLiteral("模板文件在导出期间发生变化，请重新导出。")
                                              : QStringLiteral("请选择模板资料库之外的导出位置。");
    }
    bool operator==(const Failure& other) const { return kind_ == other.kind_; }

private:
    explicit Failure(Kind kind) : kind_(kind) {}
    Kind kind_;
};

// What the export computes through other parts of the label engine; replaceable for tests.
struct Services {
    // The content revision of the file at a path; nothing when it is not a readable PDF file.
    std::function<std::optional<LabelArtwork::FileRevision>(const QString& path)> revision;
    // The placeholder detection of page 1 of the file at a path with the given revision, run
    // synchronously on the detection queue; throws its errors.
    std::function<LabelArtwork::Detection(const QString& path, const LabelArtwork::FileRevision& revision)> detect;

    // LabelTemplateDiskCache::revision and LabelTemplateDetection::resolve.
    static Services standard();
};

// The checks of a chosen destination before a label export, in this order:
// - Failure::destinationInLibrary when the folder the file goes to is the library root or lies
//   inside it (symbolic links resolved on both sides, compared as path text, so a sibling folder
//   whose name begins with the root's name is accepted; a folder that cannot be resolved counts as
//   inside, a root that cannot be resolved is taken as its cleaned absolute path), or when an
//   existing destination resolves into the library (a link to a template);
// - PDFDocumentFailure::invalidDestination when the destination is an existing folder, or would
//   overwrite one of `sources` or land in the library (PDFDocumentSupport::validateDestination
//   with the library root protected).
// Reads the file system only; any thread.
void validateDestination(const QString& destination, const QString& libraryRoot, const QList<QString>& sources = {});

// Receives (finished pages, total pages) on the exporting thread.
using OnProgress = std::function<void(int done, int total)>;

// Writes one label page per entry of `codes`, page i (1-based) showing codes[i - 1] and number i,
// every page of the template's displayed size (points), and publishes the file at `destination`.
//
// The placeholder is `detectedRegion` when it and `templateRevision` are given and the revision
// still matches the file; otherwise it is detected anew on the current file. The template's
// digest is taken before and after opening it; when the two differ the export starts once more
// from the beginning, and when they differ again it fails with Failure::templateChanged. Either
// way nothing has been written by then.
//
// Progress: `onProgress` gets (i, total) after page i when it is the first report, the last page,
// or at least 0.1 s (monotonic) after the previous report.
//
// Throws ArtworkError::invalidPDF (no content revision, unreadable template, no page 1),
// ArtworkError::detection(status) when the re-detection does not find exactly one placeholder,
// ArtworkError::cannotWrite when the output cannot be written, the detection's own errors,
// DataMatrix::EncodingError for a code the encoder rejects, PDFDocumentFailure::numberFontUnavailable
// when numbering needs a font that cannot be loaded, the publishing failures of FilePublisher (an
// empty list ends in PDFDocumentFailure::write), Failure::templateChanged, and TaskCancelled when the
// thread's cancellation token asks to stop (checked before every page). After any failure the
// destination is as it was and no temporary file or folder is left.
//
// Runs synchronously on the calling (background) thread; never on the main thread, since the
// re-detection waits for the detection queue.
void exportLabels(const QString& templatePath, const QStringList& codes, const QString& destination,
                  const PDFPageNumbering::Style& numberStyle, const std::optional<LabelArtwork::Region>& detectedRegion,
                  const std::optional<LabelArtwork::FileRevision>& templateRevision, const OnProgress& onProgress = {},
                  const Services& services = Services::standard());

} // namespace LabelExport
