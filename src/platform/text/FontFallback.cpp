/*
 * Finds an installed font that covers a set of code points and remembers what it learned. fallback
 * takes the mutex and looks for a known answer when there is one code point; otherwise
 * findFallback has fontconfig rank the installed fonts and walks down the list. A font is chosen
 * when both its fontconfig character set and its loaded face have the wanted characters. The maps
 * and the fontconfig configuration are shared by the process and used under that one mutex, so
 * other callers wait while a font loads.
 */
#include "platform/text/FontData.h"

#include <fontconfig/fontconfig.h>

#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace {

// Fallback fonts by file and face. A .ttc such as Noto Sans CJK is 20 MB: read once, shared by
// every line and thread that needs it, kept until the process ends.
struct FallbackFonts {
    std::mutex mutex;
    // An empty optional marks a file that was tried and could not be loaded.
    std::map<std::pair<QString, int>, std::optional<FontData>> byFile;
    std::map<char32_t, std::optional<FontData>> byCodePoint; // answers for single code points
    FcConfig* config = nullptr;
    // Tells "not loaded yet" from "loading failed", since `config` is null in both cases; a failed
    // load is not repeated.
    bool configTried = false;
};

FallbackFonts& fallbackFonts()
{
    static FallbackFonts fonts;
    return fonts;
}

struct PatternDeleter {
    void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
struct CharSetDeleter {
    void operator()(FcCharSet* c) const { FcCharSetDestroy(c); }
};
struct FontSetDeleter {
    void operator()(FcFontSet* s) const { FcFontSetDestroy(s); }
};

// Under the mutex: the font fontconfig ranks first among those that have every code point.
std::optional<FontData> findFallback(FallbackFonts& fonts, const std::vector<char32_t>& codePoints)
{
    if (!fonts.configTried) {
        fonts.configTried = true;
        fonts.config = FcInitLoadConfigAndFonts();
    }
    if (!fonts.config || codePoints.empty())
        return std::nullopt;

    std::unique_ptr<FcCharSet, CharSetDeleter> wanted(FcCharSetCreate());
    for (char32_t c : codePoints)
        FcCharSetAddChar(wanted.get(), FcChar32(c));
    std::unique_ptr<FcPattern, PatternDeleter> pattern(FcPatternCreate());
    // Character set, language and weight steer the ranking and do not exclude fonts, which is why
    // coverage is checked for the candidates below.
    FcPatternAddCharSet(pattern.get(), FC_CHARSET, wanted.get());
    FcPatternAddString(pattern.get(), FC_LANG, reinterpret_cast<const FcChar8*>("zh-cn"));
    FcPatternAddInteger(pattern.get(), FC_WEIGHT, FC_WEIGHT_BOLD);
    FcPatternAddBool(pattern.get(), FC_SCALABLE, FcTrue);
    // Both substitutions must come before the sort: first the rules of the configuration, then
    // defaults for what is still unset.
    FcConfigSubstitute(fonts.config, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());

    FcResult result = FcResultNoMatch;
    // FcTrue trims fonts that add no characters to those ranked before them.
    std::unique_ptr<FcFontSet, FontSetDeleter> sorted(FcFontSort(fonts.config, pattern.get(), FcTrue, nullptr, &result));
    if (!sorted)
        return std::nullopt;
    for (int i = 0; i < sorted->nfont; ++i) {
        FcPattern* candidate = sorted->fonts[i];
        FcCharSet* has = nullptr;
        // `has`, like `file` below, is lent by the candidate pattern and must not be freed here.
        if (FcPatternGetCharSet(candidate, FC_CHARSET, 0, &has) != FcResultMatch || !has)
            continue;
        bool all = true;
        for (char32_t c : codePoints)
            all = all && FcCharSetHasChar(has, FcChar32(c));
        if (!all)
            continue;
        FcChar8* file = nullptr;
        if (FcPatternGetString(candidate, FC_FILE, 0, &file) != FcResultMatch || !file)
            continue;
        // Stays 0 when the pattern names no index. The index is part of the key because one .ttc
        // file holds several faces.
        int index = 0;
        FcPatternGetInteger(candidate, FC_INDEX, 0, &index);
        const auto key = std::make_pair(QString::fromUtf8(reinterpret_cast<const char*>(file)), index);
        auto found = fonts.byFile.find(key);
        if (found == fonts.byFile.end()) {
            found = fonts.byFile.emplace(key, FontData::fromFile(key.first, index)).first;
        }
        if (!found->second)
            continue;
        bool covered = true;
        // The first check used fontconfig's record of the font; this one asks the character map of
        // the face that will supply the glyphs.
        for (char32_t c : codePoints)
            covered = covered && found->second->covers(c);
        if (covered)
            return found->second;
    }
    return std::nullopt;
}

} // namespace

std::optional<FontData> FontData::fallback(const std::vector<char32_t>& codePoints)
{
    FallbackFonts& fonts = fallbackFonts();
    std::lock_guard lock(fonts.mutex);
    // Answers for larger sets are not remembered and are ranked again on each call, though byFile
    // still spares them the loading.
    if (codePoints.size() == 1) {
        if (auto known = fonts.byCodePoint.find(codePoints.front()); known != fonts.byCodePoint.end())
            return known->second;
        std::optional<FontData> font = findFallback(fonts, codePoints);
        // "Nothing" is stored too, so a character no font has is searched for once.
        fonts.byCodePoint.emplace(codePoints.front(), font);
        return font;
    }
    return findFallback(fonts, codePoints);
}
