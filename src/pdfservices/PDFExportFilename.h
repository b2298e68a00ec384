#pragma once

#include <QString>

#include <functional>
#include <optional>

// File-name rules for single-file PDF exports. Pure functions, callable from any thread. Characters
// are grapheme clusters throughout, so a composed character or an emoji is never split.
namespace PDFExportFilename {

// Stem and reserved suffix together fit in this many bytes of UTF-8.
inline constexpr int stemBudget = 180;

// Cuts `stem` so that it and `reserving` (a text appended later, e.g. a date suffix) fit in
// `stemBudget` UTF-8 bytes: leading "." and white-space characters (line breaks included) are
// skipped, then whole characters are kept from the front while they fit. Trailing dots and white
// space are kept. Absent when no character is left.
std::optional<QString> boundedStem(const QString& stem, const QString& reserving = {});

} // namespace PDFExportFilename

// The pure part of the export save panel; the panel itself adds `choose` in the interface layer.
namespace PDFExportDestination {

inline const QString panelTitle = QStringLiteral("选择 PDF 导出位置");
inline const QString fallbackFilename = QStringLiteral("导出.pdf");

// Validates and completes a suggested name: trimmed of white space and line breaks; absent when
// empty, "." or "..", or when it holds a control character (Cc or Cf), "/" or ":". A ".pdf"
// extension in any letter case is kept as typed, otherwise ".pdf" is appended; the stem is bounded
// by PDFExportFilename::boundedStem, and a stem with nothing left gives absent.
std::optional<QString> pdfFilename(const QString& suggested);

// What the panel's name field starts with: pdfFilename of the suggestion, else "导出.pdf".
QString panelFilename(const QString& suggested);

// A path the file dialog returned, completed for writing. The dialog does not enforce the
// extension, so a name whose extension is not "pdf" in any case gets ".pdf" appended; such a
// completed path names a file the user has not confirmed, so it must be confirmed again when it
// exists.
struct ChosenPath {
    QString path;
    bool needsOverwriteConfirmation = false;
    bool operator==(const ChosenPath&) const = default;
};

// `exists` tells whether a file is present at a path (injected so the rule stays pure).
ChosenPath completeChosenPath(const QString& path, const std::function<bool(const QString&)>& exists);

} // namespace PDFExportDestination
