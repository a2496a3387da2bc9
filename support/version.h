#pragma once
// The product banner, as the QL sees it through the emulator services and as the log shows it.
namespace tarvel {
inline constexpr const char* kProductName = "Tarvel";
inline constexpr const char* kProductBanner = "Tarvel " TARVEL_VERSION;
}  // namespace tarvel
