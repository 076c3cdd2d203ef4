// The account line that the program sends with "nvua": display name, address, and parameters.
#pragma once

#include "error.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace account_line {

enum class MediaEnc { None, Srtp, SrtpMandatory };

struct AccountLine {
  std::string display_name;  // empty when the line has none
  std::string aor;           // "sip:user@domain", without URI parameters
  std::string user;
  std::string domain;  // host, with ":port" when one was written
  std::string transport = "udp";
  std::optional<std::string> auth_user;
  std::optional<std::string> outbound;  // a SIP URI, with its own parameters
  std::uint32_t regint = 3600;          // 0: never REGISTER
  MediaEnc mediaenc = MediaEnc::None;
  std::vector<std::string> codecs;  // "pcma", "opus/48000/2", in order of preference
  bool answer_manual = true;
};

using Error = ReadError;

std::expected<AccountLine, Error> parse(std::string_view line);

// The (lower-cased) address of record used to find an account: "sip:user@domain".
std::string aor_key(std::string_view aor);

}  // namespace account_line
