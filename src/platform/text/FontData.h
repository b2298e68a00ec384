#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

// A font loaded from file bytes (TrueType or OpenType). The bytes are shared and immutable and
// outlive every FreeType face and HarfBuzz face made from them. A FontData is a cheap handle:
// copies share one font, and two handles compare equal only when they share it.
//
// FreeType is not thread-safe, so each thread that lays out text with a font gets its own
// FreeType library and face (made on first use, kept for the thread's lifetime while the font
// lives); handles may be copied and used on any thread.
class FontData {
public:
    // Loads face `faceIndex` of `bytes` (a collection such as a .ttc holds several). Answers nothing
    // when the bytes are not a font FreeType and HarfBuzz can read (empty, damaged, no glyph
    // outlines, no units per em, no such face).
    static std::optional<FontData> fromBytes(QByteArray bytes, int faceIndex = 0);
    // The same for a font file mapped read-only into memory: only the parts of a large collection
    // that are read become resident. Nothing when the file cannot be opened or mapped.
    static std::optional<FontData> fromFile(const QString& path, int faceIndex = 0);

    // A system font (fontconfig) that has every code point of `codePoints`, preferring bold and the
    // Simplified Chinese forms: the fallback for text the bundled fonts lack. Each font file is read
    // once per process and then shared; a code point's answer is remembered. Nothing when no
    // installed font covers them all. Any thread.
    static std::optional<FontData> fallback(const std::vector<char32_t>& codePoints);
    // The system font fontconfig picks for `pattern` (a fontconfig name such as "Liberation Sans:bold"),
    // which is always some installed font when any is. Each answer is remembered for the process;
    // nothing when no font can be loaded. Any thread.
    static std::optional<FontData> matching(const QString& pattern);

    // Whether the font maps `codePoint` to a glyph of its own (a cmap entry other than .notdef).
    bool covers(char32_t codePoint) const;

    // Design units per em (2048 for Liberation Sans, 1000 for Noto Sans).
    int unitsPerEm() const;
    // The family name FreeType reports ("Liberation Sans").
    QString familyName() const;

    bool operator==(const FontData& other) const { return impl_ == other.impl_; }

    // The shared font itself; its definition is private to the text layer.
    struct Impl;
    const std::shared_ptr<const Impl>& impl() const { return impl_; }

private:
    static std::optional<FontData> load(std::shared_ptr<Impl> impl);
    explicit FontData(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<const Impl> impl_;
};
