// The framing of one SIP datagram: a datagram carries one whole message.
//
// liblinphone's SIP stack reads datagrams like a stream, so a datagram whose Content-Length
// runs past its end leaves it waiting for the rest of the body, and it takes every later
// datagram of that address and port for that body. `check` judges a datagram before the stack
// reads it: the bytes past the stated length are cut off, and a message that ends early, has
// no end of headers or holds a NUL byte among them is bad (a request gets a 400 answer).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace datagram {

struct Verdict {
  enum class Kind {
    Pass,       // not SIP, or sound as it is
    Trim,       // sound once cut to `size` bytes
    AddLength,  // sound, without Content-Length: the stack wants "Content-Length: {size}"
    Bad,        // not a whole message; `answer` is the response to send back, if any
  };
  Kind kind = Kind::Pass;
  std::size_t size = 0;
  std::string answer;
};

Verdict check(std::string_view d);

// The header line that `AddLength` asks for, inserted before the empty line of `d` into a
// buffer of `capacity` bytes that holds `d`; the new length, or 0 when it does not fit.
std::size_t add_length(char* buf, std::size_t len, std::size_t capacity, std::size_t body);

}  // namespace datagram
