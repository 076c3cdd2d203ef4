// The program's clock: whole Unix seconds, the unit of every stored time, and local dates.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Current time in whole seconds since 1970-01-01 UTC; 0 when the clock reads earlier.
std::uint64_t now_secs();

// `secs` as local date and time in the computer's time zone, by a strftime pattern such as
// "%Y-%m-%d %H:%M:%S"; none when that instant is no calendar date the system can name.
std::optional<std::string> local_time_text(std::uint64_t secs, const char* pattern);
