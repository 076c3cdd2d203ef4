// The engine log's tail for the support staff, with every line that could carry a credential
// left out.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace support {

// Lines of the engine log in the report.
inline constexpr std::size_t kLogLines = 80;

// The last `max` lines of `log` that name no password, authorisation, secret, token or nonce
// (ASCII case ignored, also inside longer words), in file order. The filter runs over the
// whole text before the tail is taken.
std::vector<std::string> log_tail(std::string_view log, std::size_t max);

}  // namespace support
