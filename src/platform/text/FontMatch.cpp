/*
 * Resolves a fontconfig name to a loaded font and keeps the answer, "nothing" included, for the
 * life of the process. The key is the pattern text as given, so two spellings of one font are
 * looked up and loaded separately. The mutex is held through matching and loading, so threads
 * asking for the same name at once load it a single time.
 */
#include "platform/text/FontData.h"

#include <fontconfig/fontconfig.h>

#include <map>
#include <memory>
#include <mutex>

std::optional<FontData> FontData::matching(const QString& pattern)
{
    static std::mutex mutex;
    static std::map<QString, std::optional<FontData>> known;
    std::lock_guard lock(mutex);
    if (auto found = known.find(pattern); found != known.end())
        return found->second;
    std::optional<FontData> font;
    if (FcConfig* config = FcConfigGetCurrent()) {
        const QByteArray name = pattern.toUtf8();
        std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> wanted(
            FcNameParse(reinterpret_cast<const FcChar8*>(name.constData())), &FcPatternDestroy);
        if (wanted) {
            FcPatternAddBool(wanted.get(), FC_SCALABLE, FcTrue);
            // FcFontMatch needs both substitutions applied first, configuration rules before
            // defaults.
            FcConfigSubstitute(config, wanted.get(), FcMatchPattern);
            FcDefaultSubstitute(wanted.get());
            FcResult result = FcResultNoMatch;
            std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> match(FcFontMatch(config, wanted.get(), &result),
                                                                          &FcPatternDestroy);
            // The string belongs to `match`, so it is used while `match` is alive.
            FcChar8* file = nullptr;
            if (match && FcPatternGetString(match.get(), FC_FILE, 0, &file) == FcResultMatch && file) {
                int index = 0;
                FcPatternGetInteger(match.get(), FC_INDEX, 0, &index);
                font = FontData::fromFile(QString::fromUtf8(reinterpret_cast<const char*>(file)), index);
            }
        }
    }
    // Failed steps above also end here, with `font` empty.
    known.emplace(pattern, font);
    return font;
}
