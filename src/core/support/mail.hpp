// Support by mail: the help desk's address and the pre-filled mail link, percent-encoded and
// shortened to fit what mail programs and systems take.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace support {

// The operator's help desk: the mail's recipient, and the address named to the page.
inline constexpr std::string_view kSupportEmail = "supporto@nuvora.it";

// The whole link's length once encoded, in bytes.
inline constexpr std::size_t kMailLimit = 1900;

// Every byte of the UTF-8 text but the unreserved A-Z a-z 0-9 - . _ ~ as %XX (upper-case hex);
// never "+".
std::string encode(std::string_view text);

// "mailto:{address}?subject={subject}&body={body}", both encoded. A body that does not fit
// `limit` loses a tenth of its characters at a time, back to its last line feed, and ends with
// a line feed and "[…]"; the subject is never cut. When the body cannot get shorter the link
// stays over the limit.
std::string mailto(std::string_view address, std::string_view subject, std::string_view body,
                   std::size_t limit);

}  // namespace support
