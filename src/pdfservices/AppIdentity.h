#pragma once

// The application's identity, in one place: queue labels, log categories and the single-instance
// socket are derived from it.
namespace AppIdentity {

inline constexpr char bundleIdentifier[] = "com.veltrane.quillmark";

} // namespace AppIdentity
