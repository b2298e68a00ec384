#pragma once

#include "platform/Error.h"

#include <QString>

#include <exception>

namespace PDFSplit {

// The split engine's errors, each with its fixed Chinese message. The first five cases carry a
// text (a file name, the offending entry as the grammar reported it, a group name or file text),
// placed between the two pieces of the message unchanged.
class Failure : public UserError {
public:
    enum class Kind {
        unreadable,     // "无法读取“name”中的 PDF。"
        changed,        // "“name”已更改，请移除并重新添加。"
        range,          // "页码范围无效或重复：entry。请用逗号分隔各组，例如 1-3, 5, 7-9。"
        boundary,       // "无效的拆分页码：entry。请输入原文件中的页码，用逗号或换行分隔。"
        write,          // "无法保存“text”。"
        each,
        keywords,
        keywordExample,
        field,
        unsupportedDrop,
        duplicateInput, // the one message without a closing "。"
        noBookmarks,
        noOutput,
    };

    static Failure unreadable(const QString& name) { return {Kind::unreadable, name}; }
    static Failure changed(const QString& name) { return {Kind::changed, name}; }
    static Failure range(const QString& entry) { return {Kind::range, entry}; }
    static Failure boundary(const QString& entry) { return {Kind::boundary, entry}; }
    static Failure write(const QString& text) { return {Kind::write, text}; }
    static Failure each() { return {Kind::each, {}}; }
    static Failure keywords() { return {Kind::keywords, {}}; }
    static Failure keywordExample() { return {Kind::keywordExample, {}}; }
    static Failure field() { return {Kind::field, {}}; }
    static Failure unsupportedDrop() { return {Kind::unsupportedDrop, {}}; }
    static Failure duplicateInput() { return {Kind::duplicateInput, {}}; }
    static Failure noBookmarks() { return {Kind::noBookmarks, {}}; }
    static Failure noOutput() { return {Kind::noOutput, {}}; }

    Kind kind() const { return kind_; }
    // The carried text; empty for the cases that carry nothing.
    const QString& text() const { return text_; }
    QString message() const override;
    bool operator==(const Failure& other) const { return kind_ == other.kind_ && text_ == other.text_; }

private:
    Failure(Kind kind, QString text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    QString text_;
};

// Publishing split files was cancelled after `saved` files were already in place. Not an error to
// the user: the split tab turns it into a message with the count.
class PartialCancellation : public std::exception {
public:
    explicit PartialCancellation(int saved) : saved(saved) {}
    const char* what() const noexcept override { return "split publishing cancelled after some files were saved"; }
    bool operator==(const PartialCancellation& other) const { return saved == other.saved; }

    int saved = 0;
};

} // namespace PDFSplit
