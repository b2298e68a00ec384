#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

// A font loaded from file bytes (TrueType or OpenType). The bytes are shared and immutable and
// outlive every FreeType face and HarfBuzz face made from them. A FontData is a cheap handle:
// copies share one font, and two handles compare equal only when they share it.
//
// FreeType is not thread-safe, so each thread that lays out text with a font gets its own
// FreeType library and face (made on first use, kept for the thread's lifetime while the font
// lives); handles may be copied and used on any thread.
class FontData {
public:
    // Loads face 0 of `bytes`. Answers nothing when the bytes are not a font FreeType and
    // HarfBuzz can read (empty, damaged, no glyph outlines, no units per em).
    static std::optional<FontData> fromBytes(QByteArray bytes);

    // Design units per em (2048 for Liberation Sans, 1000 for Noto Sans).
    int unitsPerEm() const;
    // The family name FreeType reports ("Liberation Sans").
    QString familyName() const;

    bool operator==(const FontData& other) const { return impl_ == other.impl_; }

    // The shared font itself; its definition is private to the text layer.
    struct Impl;
    const std::shared_ptr<const Impl>& impl() const { return impl_; }

private:
    explicit FontData(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<const Impl> impl_;
};
