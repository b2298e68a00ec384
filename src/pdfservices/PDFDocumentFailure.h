#pragma once

#include "platform/Error.h"

#include <QString>

// The six shared PDF error messages. File names are the last path component of the file concerned
// or the display name the caller passes.
class PDFDocumentFailure : public UserError {
public:
    enum class Kind { unreadable, changed, invalidPageSize, numberFontUnavailable, invalidDestination, write };

    static PDFDocumentFailure unreadable(const QString& name) { return {Kind::unreadable, name}; }
    static PDFDocumentFailure changed(const QString& name) { return {Kind::changed, name}; }
    static PDFDocumentFailure invalidPageSize(const QString& name) { return {Kind::invalidPageSize, name}; }
    static PDFDocumentFailure numberFontUnavailable(const QString& fontName) { return {Kind::numberFontUnavailable, fontName}; }
    static PDFDocumentFailure invalidDestination() { return {Kind::invalidDestination, {}}; }
    static PDFDocumentFailure write() { return {Kind::write, {}}; }

    Kind kind() const { return kind_; }
    const QString& name() const { return name_; }
    QString message() const override;
    bool operator==(const PDFDocumentFailure& other) const { return kind_ == other.kind_ && name_ == other.name_; }

private:
    PDFDocumentFailure(Kind kind, QString name) : kind_(kind), name_(std::move(name)) {}
    Kind kind_;
    QString name_;
};
