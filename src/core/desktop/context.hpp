// The application's fixed description: identity, the one window, the page's origin and its
// content security policy.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace context {

inline constexpr std::string_view kProductName = "Nuvora";
inline constexpr std::string_view kVersion = NUVORA_VERSION;
inline constexpr std::string_view kDescription = "Nuvora softphone";

// The one window, in logical pixels.
inline constexpr std::string_view kWindowLabel = "main";
inline constexpr std::string_view kWindowTitle = "Nuvora";
inline constexpr int kWidth = 380;
inline constexpr int kHeight = 640;
inline constexpr int kMinWidth = 340;
inline constexpr int kMinHeight = 480;

// The page is served under its own origin; nothing else may be shown in the window.
inline constexpr std::string_view kScheme = "app";
inline constexpr std::string_view kHost = "localhost";
inline constexpr std::string_view kStartUrl = "app://localhost/index.html";

// No inline script, no network: the page reaches the core only through the command bridge.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "media-src 'self' data:; connect-src ipc: http://ipc.localhost";

// The page file served for a request path ("/" is the entry document); none for a path
// that tries to leave the page's folder.
std::optional<std::string> page_file(std::string_view request_path);

// The MIME type for a page file, by its extension.
std::string_view mime_type(std::string_view file);

// The entry document as served: when its head carries no policy of its own, the policy above
// goes in as the head's first element, so it holds before anything loads.
std::string with_policy(std::string_view html);

}  // namespace context
