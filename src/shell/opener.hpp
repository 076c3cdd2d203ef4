// Opening a link (a mail link) with the program the desktop has for its scheme.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

namespace shell {

// How long an opener that has not ended yet is waited for: one still running by then is the
// chosen program itself, started in the opener's foreground, and counts as opened.
inline constexpr std::chrono::milliseconds kOpenerWait{3000};

// The text for a link whose scheme has no program to open it.
std::string no_handler_text(std::string_view scheme);
// The text for a scheme whose chosen program did not start.
std::string not_started_text(std::string_view scheme);

// Opens the URL with the desktop's program for its scheme and reports what happened: a scheme
// without a program, or a program that cannot be started, is a failure with an Italian text,
// never a silent success. May be called from any thread; blocks it at most kOpenerWait (and
// the desktop database's answer).
std::expected<void, std::string> open_url(std::string_view url);

}  // namespace shell
