// Opening a link (a mail link) with the program the desktop has for its scheme.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace shell {

// The text for a link whose scheme has no program to open it.
std::string no_handler_text(std::string_view scheme);

// Opens the URL. `open` hands it to the desktop (on the GUI thread) and tells whether the
// desktop took it. On Linux a scheme without a handler fails before anything is started,
// since the desktop's own opener would report success and show nothing.
std::expected<void, std::string> open_url(std::string_view url,
                                          const std::function<bool(const std::string&)>& open);

}  // namespace shell
