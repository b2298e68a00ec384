#pragma once

#include "platform/Error.h"

#include <QString>

#include <exception>

namespace PDFMerge {

// The merge engine's errors. `name` is a source's display name, inserted unchanged.
class Failure : public UserError {
public:
    enum class Kind { unreadable, changed, invalidPageSize, labels, invalidDestination, tooFewFiles, write };

    static Failure unreadable(const QString& name) { return {Kind::unreadable, name, {}}; }
    static Failure changed(const QString& name) { return {Kind::changed, name, {}}; }
    static Failure invalidPageSize(const QString& name) { return {Kind::invalidPageSize, name, {}}; }
    // "“name”：message" — which label batch failed, and why.
    static Failure labels(const QString& name, const QString& message) { return {Kind::labels, name, message}; }
    static Failure invalidDestination() { return {Kind::invalidDestination, {}, {}}; }
    static Failure tooFewFiles() { return {Kind::tooFewFiles, {}, {}}; }
    static Failure write() { return {Kind::write, {}, {}}; }

    Kind kind() const { return kind_; }
    const QString& name() const { return name_; }
    const QString& detail() const { return detail_; }
    QString message() const override;
    bool operator==(const Failure& other) const
    {
        return kind_ == other.kind_ && name_ == other.name_ && detail_ == other.detail_;
    }

private:
    Failure(Kind kind, QString name, QString detail) : kind_(kind), name_(std::move(name)), detail_(std::move(detail)) {}
    Kind kind_;
    QString name_;
    QString detail_;
};

// What the user reads for `error`: a UserError's message, otherwise a generic sentence (library
// texts are English and not meant for users). Never called for a cancellation.
QString messageOf(const std::exception_ptr& error);

} // namespace PDFMerge
