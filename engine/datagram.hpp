// The framing of one SIP datagram: a datagram carries one whole message.
//
// liblinphone's SIP stack reads datagrams like a stream, so a datagram whose Content-Length
// runs past its end leaves it waiting for the rest of the body, and it takes every later
// datagram of that address and port for that body. `check` judges a datagram before the stack
// reads it: the bytes past the stated length are cut off, and a message that ends early, has
// no end of headers or holds a NUL byte among them is bad (a request gets a 400 answer).
#pragma once

#include <cstddef>
#include <optional>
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

// The body length a header block (up to its empty line) states. `bad` when one of its
// Content-Length values is not a plain decimal number or two of them differ: no body can be
// framed by it, over a datagram or a connection.
struct Length {
  bool bad = false;
  std::optional<std::size_t> value;  // none: no Content-Length
};
Length stated_length(std::string_view head);

// The header line that `AddLength` asks for, inserted before the empty line of `d` into a
// buffer of `capacity` bytes that holds `d`; the new length, or 0 when it does not fit.
std::size_t add_length(char* buf, std::size_t len, std::size_t capacity, std::size_t body);

}  // namespace datagram
