// The core's one HTTP client: blocking HTTPS requests against the built-in public web roots.
//
// Every request is made afresh (no connection, cookie or answer survives it) and blocks its
// thread until the whole exchange is over: call it from a worker, never from the GUI thread or
// the engine reader. Server certificates and host names are checked against the roots compiled
// into the program, whatever the system trusts. Plain HTTP reaches only this computer
// (localhost, 127.0.0.1, [::1]). Every status is an answer; redirects are followed here.
#pragma once

#include "core/base/json.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {

// The largest body read, after gzip or deflate decoding.
inline constexpr std::size_t kMaxBody = 10 * 1024 * 1024;
// The most values a JSON answer may hold (json::parse_as_value): the records read from it,
// and what the page is sent of them, then stay within a small multiple of kMaxBody whatever
// its shape, in the program too. Far above any real answer: 10,000 tickets, or 25,000
// extensions.
inline constexpr std::size_t kMaxValues = 100'000;
// Redirects followed before the request fails.
inline constexpr int kMaxRedirects = 10;

enum class Method { Get, Post };

struct Header {
  std::string name;
  std::string value;
  bool operator==(const Header&) const = default;
};

struct Request {
  Method method = Method::Get;
  std::string url;
  // Sent as given, after the client's own (user agent, accepted encodings). A name or value
  // holding CR, LF or NUL makes the request fail before anything is sent.
  std::vector<Header> headers;
  std::string body;  // POST only; empty is an empty body
  // The whole exchange: name resolution, connection, TLS, every redirect, the last body byte.
  std::chrono::milliseconds time_limit{0};
  // A redirect to another origin fails the request instead of being followed: for requests
  // whose credentials must reach only the server asked.
  bool same_origin_redirects = false;

  static Request get(std::string url, std::chrono::milliseconds time_limit);
  static Request post(std::string url, std::chrono::milliseconds time_limit);
  Request& header(std::string name, std::string value);
  Request& same_origin_only();
  // The body as JSON text indented by two spaces, typed "application/json; charset=utf-8".
  Request& json(const json::Ordered& body);
  Request& json(const json::Value& body);
};

struct Response {
  int status = 0;
  std::vector<Header> headers;  // of the final answer, in the order received
  std::string body;             // decoded
  // A redirect led off the origin asked: headers meant for it (Authorization) were not sent
  // on, so the answer cannot speak for that origin's credentials.
  bool left_origin = false;

  // The value of the first header of that name (ASCII case ignored), or null.
  const std::string* header(std::string_view name) const;
};

struct Error {
  enum class Kind {
    Transport,  // no answer: refused address, name, connection, proxy, TLS, time limit
    TooLarge,   // an answer whose body passed kMaxBody
  };
  Kind kind = Kind::Transport;
  std::string message;  // the client's description

  std::string display() const { return message; }
};

// Sends the request and follows redirects (at most kMaxRedirects). A redirect never leads to
// plain HTTP off this computer, and carries no Authorization header to another origin (nor
// goes there at all for a same-origin-only request); 301 and 302 after a POST, and every 303,
// continue as a GET without body.
std::expected<Response, Error> send(const Request& request);

// The parts of an absolute http or https address that decide where a request goes.
struct Url {
  std::string scheme;  // "http" or "https", lower case
  std::string host;    // as parsed; an IPv6 address in brackets
  std::uint16_t port = 0;
  bool has_user = false;  // user information before the host

  bool is_loopback() const;
  // Scheme, host (ASCII case ignored) and port.
  bool same_origin(const Url& other) const;
};

// Parses with the same rules the client connects by, so a check made on the result holds for
// the request. Fails for anything but an absolute http or https address with a host.
std::expected<Url, Error> parse_url(std::string_view text);

// Test seam: further PEM roots trusted beside the built-in ones, by every later request of
// this process (empty: none). Only tests call it.
void set_test_roots(std::string pem);

}  // namespace http
