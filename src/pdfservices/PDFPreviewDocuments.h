#pragma once

#include "pdfservices/PDFFileRevision.h"
#include "platform/Error.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class PdfDocument;

// Template bytes that are not a PDF or have no page 1. The label engine's unreadable-template
// failure (LabelArtworkError::invalidPDF) says the same.
class PDFTemplateUnreadable : public UserError {
public:
    QString message() const override { return QStringLiteral("无法读取模板 PDF。"); }
};

// A least-recently-used cache of open PDF documents (keyed by the cleaned absolute path) and of
// parsed label-template documents (keyed by the caller's revision string), each bounded by
// `capacity`. A document is never served once its file's PDFFileRevision changed. No lock: one
// owner uses an instance and serialises its calls; the returned documents belong to that owner's
// thread as well.
class PDFPreviewDocuments {
public:
    static constexpr int capacity = 128;

    using Opener = std::function<std::shared_ptr<PdfDocument>(const QString& path)>;

    PDFPreviewDocuments();
    // `opener` replaces PDFDocumentSupport::open (tests use it to change a file while it opens).
    explicit PDFPreviewDocuments(Opener opener);

    // The open document of `path`, reopened when the file's revision differs from the cached one.
    // Throws what PDFFileRevision and PDFDocumentSupport::open throw, and
    // PDFDocumentFailure::changed(last path component) when the file changed while being opened.
    std::shared_ptr<PdfDocument> open(const QString& path);

    // The template document parsed from `bytes`; its page index 0 is the template's page 1. Bytes
    // are parsed once per `revision`: later calls with that revision get the first document whatever
    // bytes they pass. Throws PDFTemplateUnreadable when the bytes are not a PDF or have no
    // page 1.
    std::shared_ptr<PdfDocument> templatePage(const QByteArray& bytes, const QString& revision);

    // Empties both caches.
    void removeAll();

    int documentCount() const { return static_cast<int>(entries_.size()); }
    int templateCount() const { return static_cast<int>(templates_.size()); }

private:
    struct Entry {
        PDFFileRevision revision;
        std::shared_ptr<PdfDocument> document;
    };

    Opener opener_;
    QHash<QString, Entry> entries_;
    QStringList recency_; // least recently used first
    QHash<QString, std::shared_ptr<PdfDocument>> templates_;
    QStringList templateRecency_;
};
