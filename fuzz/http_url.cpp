// Where a request goes: an address the HTTP client takes has an http or https scheme and a
// host fit for a message, reads the same written back from its parts, and its texts are valid
// UTF-8; a portal address the address rule lets through is the rule's result (trimmed, no
// trailing "/", https or plain HTTP to this computer, no user, query or fragment), stays itself
// when normalised again, and with the request's path still leads to this computer when it is
// plain HTTP.
#include "core/net/http.hpp"

#include "core/accounts/provisioning.hpp"
#include "core/base/text.hpp"
#include "fuzz.hpp"

namespace {

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// The address rule by its steps alone, without the client's reading of the host.
std::expected<std::string, std::string_view> address_rule(std::string_view typed) {
  std::string_view s = text::trim(typed);
  while (s.ends_with('/')) s.remove_suffix(1);
  const std::string lower = text::ascii_lower(s);
  bool plain = false;
  for (std::string_view p : {"http://localhost", "http://127.0.0.1", "http://[::1]"})
    plain = plain || (lower.starts_with(p) && (lower.size() == p.size() || lower[p.size()] == '/' ||
                                               lower[p.size()] == ':'));
  const bool https = lower.starts_with("https://") && lower.size() > 8 && lower[8] != '/';
  if (!plain && !https) return std::unexpected(provisioning::kNeedsHttps);
  for (std::size_t pos = 0; pos < s.size();) {
    const char32_t c = text::next_code_point(s, pos);
    if (text::is_white_space(c) || is_control(c)) return std::unexpected(provisioning::kBadServer);
  }
  return std::string(s);
}

void check_url(std::string_view text) {
  auto u = http::parse_url(text);
  if (!u) {
    FUZZ_CHECK(text::is_valid_utf8(u.error().display()));
    return;
  }
  FUZZ_CHECK(u->scheme == "http" || u->scheme == "https");
  FUZZ_CHECK(!u->host.empty());
  // The host goes into the client's messages and decides the origin.
  FUZZ_CHECK(text::is_valid_utf8(u->host));
  for (std::size_t pos = 0; pos < u->host.size();) {
    const char32_t c = text::next_code_point(u->host, pos);
    FUZZ_CHECK(!text::is_white_space(c) && !is_control(c));
  }
  FUZZ_CHECK(u->same_origin(*u));
  auto again = http::parse_url(u->scheme + "://" + u->host + ":" + std::to_string(u->port) + "/");
  FUZZ_CHECK(again && again->same_origin(*u) && again->host == u->host && !again->has_user);
}

void check_address(std::string_view typed) {
  auto got = provisioning::normalize_server(typed);
  auto want = address_rule(typed);
  if (!want) {
    FUZZ_CHECK(!got && got.error().display() == want.error());
    return;
  }
  if (!got) {
    // Refusals beyond the rule's steps: plain HTTP whose host is not this computer after all;
    // an address the client cannot read, or one with user information, a query or a fragment.
    auto u = http::parse_url(*want);
    if (got.error().display() == provisioning::kNeedsHttps) {
      FUZZ_CHECK(text::starts_with_ascii_ci(*want, "http://"));
      FUZZ_CHECK(u && !u->is_loopback());
    } else {
      FUZZ_CHECK(got.error().display() == provisioning::kBadServer);
      FUZZ_CHECK(!u || u->has_user || want->find_first_of("?#@") != std::string::npos);
    }
    return;
  }
  FUZZ_CHECK(*got == *want);
  // What the requests append to stays the path, and no password is shown with the address.
  auto u = http::parse_url(*got);
  FUZZ_CHECK(u && !u->has_user && got->find_first_of("?#") == std::string::npos);
  auto twice = provisioning::normalize_server(*got);
  FUZZ_CHECK(twice && *twice == *got);
  if (text::starts_with_ascii_ci(*got, "http://")) {
    for (std::string_view path : {"", "/v1/activate", "/v1/config", "/v1/deactivate"}) {
      auto u = http::parse_url(*got + std::string(path));
      FUZZ_CHECK(u && u->scheme == "http" && u->is_loopback());
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view bytes = fuzz::as_text(data, size);
  check_url(bytes);
  check_address(bytes);
  return 0;
}
