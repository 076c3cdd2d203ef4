// Full Unicode case mapping for names (ICU): sorting and header matching of the address book.
#pragma once

#include <string>
#include <string_view>

namespace contacts {

// Locale-independent full case mapping; invalid UTF-8 is mapped as U+FFFD.
std::string unicode_lower(std::string_view s);
std::string unicode_upper(std::string_view s);

}  // namespace contacts
