// Platform choices in one place: the product targets macOS, this build runs on Linux too.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// The application identifier: names the data directory and the keychain service.
inline constexpr std::string_view kAppId = "it.nuvora.softphone";

#if defined(__APPLE__)
inline constexpr std::string_view kOs = "macos";
// Audio driver name written into the engine's configuration.
inline constexpr std::string_view kAudioDriver = "coreaudio";
inline constexpr std::string_view kKeychainBackend = "macOS Keychain";
#else
inline constexpr std::string_view kOs = "linux";
inline constexpr std::string_view kAudioDriver = "pulse";
inline constexpr std::string_view kKeychainBackend = "Secret Service";
#endif

// Per-user application data directory: ~/Library/Application Support/{id} on macOS,
// $XDG_DATA_HOME/{id} (else ~/.local/share/{id}) on Linux. Fails, with the reason, when
// neither names an absolute folder.
std::expected<std::filesystem::path, std::string> data_dir();

}  // namespace platform
