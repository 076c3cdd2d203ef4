// Parameter texts of the control commands: call ids, on/off, tones, URIs, hang-up codes.
#pragma once

#include "error.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace params {

using Error = ReadError;

// "{id} {word}": exactly two blank-separated words.
struct Pair {
  std::string first;
  std::string second;
};
std::expected<Pair, Error> pair(std::string_view text, std::string_view what_second);

// One word (a call id, an address of record).
std::expected<std::string, Error> one(std::string_view text, std::string_view what);

// "{id} on|off".
struct Switch {
  std::string id;
  bool on = false;
};
std::expected<Switch, Error> on_off(std::string_view text);

// "{id} {tones}" with tones of [0-9*#ABCD]+.
std::expected<Pair, Error> dtmf(std::string_view text);

// "{id}" or "{id} scode=486 reason=Busy" (the reason may hold blanks).
struct Hangup {
  std::string id;
  std::optional<int> code;  // 300..699
  std::string reason;
};
std::expected<Hangup, Error> hangup(std::string_view text);

// "{a} {b} ..." addresses for the watch, each a sip: or sips: URI, or "*".
std::expected<std::vector<std::string>, Error> addresses(std::string_view text, bool allow_star);

// A plain file name inside the engine directory: no separators, no "..", not empty.
bool plain_file_name(std::string_view name);

// A SIP URI as the commands take it: sip: or sips:, no blanks, quotes or angle brackets, and
// nothing that adds header lines or sends the request to another host (core/base/sip_uri.hpp).
bool sip_uri(std::string_view uri);

// No real address is longer; liblinphone's address parser takes seconds on a few thousand
// bytes, on the one thread that serves every call.
constexpr std::size_t kMaxUri = 256;
// The refusal of a URI longer than `kMaxUri`.
std::string uri_too_long(std::string_view uri);

}  // namespace params
