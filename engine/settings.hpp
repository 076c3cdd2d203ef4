// The engine's start settings: the "config" file of the engine directory, one "key<tab>value" a
// line.
#pragma once

#include "error.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace settings {

struct Settings {
  std::optional<std::string> sip_listen;  // "addr" or "addr:port"; none binds every interface
  std::vector<std::string> transports{"udp", "tcp", "tls"};
  std::optional<std::string> cafile;  // as written; relative to the engine directory
  bool verify_server = true;
  unsigned max_calls = 4;
  bool call_accept = false;       // answer by itself (never for accounts with answermode=manual)
  bool hold_other_calls = false;  // put the call in progress on hold for a new one
  std::string audio_player = "nvaec,pulse/default";
  std::string audio_source = "nvaec,pulse/default";
  std::string audio_alert = "pulse,default";
  std::uint32_t volume = 100;          // nvaec_volume
  std::string listen = "127.0.0.1:0";  // nuvora_listen
  std::uint32_t auth_timeout_ms = 15000;
  std::string moh = "moh.wav";  // nuvora_moh, a file name in the engine directory
};

using Error = ReadError;

// Reads the text of "config". Unknown keys (module lines among them) are skipped; a known key
// whose value does not read is an error naming the line.
std::expected<Settings, Error> parse(std::string_view text);
std::expected<Settings, Error> load(const std::filesystem::path& file);

// "127.0.0.1:5060" -> host and port; the port is required.
struct HostPort {
  std::string host;
  std::uint16_t port = 0;
};
std::expected<HostPort, Error> parse_host_port(std::string_view text, bool port_required);

}  // namespace settings
