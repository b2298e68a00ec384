/*
 * Holds the label engine's failures as one comparable value, so that a caller can branch on the
 * kind or simply show the message. Instances come from the three static factories, because the
 * constructor is private; the two kinds without a status leave that text empty.
 */
#pragma once

#include "pdfservices/PDFPreviewDocuments.h"
#include "platform/Error.h"

#include <QString>

// The label engine's errors (LabelArtwork::ArtworkError). `detection` carries the status text of a
// detection that is not `found`, which is also its message.
class LabelArtworkError : public UserError {
public:
    enum class Kind { detection, invalidPDF, cannotWrite };

    static LabelArtworkError detection(const QString& status) { return {Kind::detection, status}; }
    static LabelArtworkError invalidPDF() { return {Kind::invalidPDF, {}}; }
    static LabelArtworkError cannotWrite() { return {Kind::cannotWrite, {}}; }

    Kind kind() const { return kind_; }
    QString message() const override
    {
        switch (kind_) {
        case Kind::detection:
            return status_;
        case Kind::invalidPDF:
            return PDFTemplateUnreadable().message();
        case Kind::cannotWrite:
            return QStringLiteral("无法创建 PDF 文件。");
        }
        return {};
    }
    // The status counts too: two detection errors with different texts are unequal, while two
    // invalidPDF errors always match.
    bool operator==(const LabelArtworkError& other) const { return kind_ == other.kind_ && status_ == other.status_; }

private:
    LabelArtworkError(Kind kind, QString status) : kind_(kind), status_(std::move(status)) {}
    Kind kind_;
    QString status_;
};
