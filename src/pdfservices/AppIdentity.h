#pragma once

#include <array>
#include <cstddef>

// The application's identity, in one place: queue labels, log categories and the single-instance
// socket are derived from it.
namespace AppIdentity {

inline constexpr char bundleIdentifier[] = "com.veltrane.quillmark";
// The application's name; on X11 it is also the window's class, which the desktop entry names.
inline constexpr char applicationName[] = "Quillmark";

// bundleIdentifier followed by `suffix`, built at compile time (queue labels); NUL-terminated,
// so data() is a C string.
template <std::size_t N>
constexpr std::array<char, sizeof(bundleIdentifier) + N - 1> derivedLabel(const char (&suffix)[N])
{
    std::array<char, sizeof(bundleIdentifier) + N - 1> label{};
    std::size_t at = 0;
    for (std::size_t i = 0; i + 1 < sizeof(bundleIdentifier); ++i)
        label[at++] = bundleIdentifier[i];
    for (std::size_t i = 0; i < N; ++i)
        label[at++] = suffix[i];
    return label;
}

} // namespace AppIdentity
