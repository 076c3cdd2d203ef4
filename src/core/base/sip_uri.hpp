// What a SIP address may not carry when it comes from outside: parts that add to the request
// made with it or send it elsewhere than the host it names.
#pragma once

#include <string_view>

namespace sip_uri {

// True when the address holds a header part ("?", whose headers the SIP stack copies into the
// request), a control character (U+0000-U+001F, U+007F), raw or percent-escaped (an escaped
// CR LF becomes a header line of its own, a NUL cuts the address), a "%" that starts no
// escape, or a "maddr" parameter (the request goes to that host instead). Every other
// parameter may stand.
bool adds_or_reroutes(std::string_view uri);

}  // namespace sip_uri
