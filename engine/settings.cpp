// The engine's start settings: the "config" file of the engine directory.
#include "settings.hpp"

#include <charconv>

#include "core/base/fs.hpp"
#include "core/base/text.hpp"

namespace settings {
namespace {

// The whole value must be a number: "12x" stops before the end, "-1" has a sign that an unsigned
// type does not take, and a value past 32 bits comes back as out of range. All of these, and an
// empty value, end in the same error, which names the key.
std::expected<std::uint32_t, Error> number(std::string_view key, std::string_view v) {
  std::uint32_t out = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  if (ec != std::errc{} || p != v.data() + v.size() || v.empty())
    return std::unexpected(
        Error{std::string(key) + ": numero non valido «" + std::string(v) + "»"});
  return out;
}

// Only the exact lower-case words count, so "Yes", "1" and "true" are errors and do not quietly
// become false.
std::expected<bool, Error> yes_no(std::string_view key, std::string_view v) {
  if (v == "yes") return true;
  if (v == "no") return false;
  return std::unexpected(
      Error{std::string(key) + ": atteso yes o no, non «" + std::string(v) + "»"});
}

}  // namespace

std::expected<HostPort, Error> parse_host_port(std::string_view text, bool port_required) {
  HostPort hp;
  std::string_view host = text;
  std::string_view port;
  // The brackets keep the colons of an IPv6 address from being taken for the one before the port.
  // After the closing bracket only nothing or a colon may follow.
  if (!text.empty() && text.front() == '[') {
    auto close = text.find(']');
    if (close == std::string_view::npos)
      return std::unexpected(Error{"indirizzo non valido: " + std::string(text)});
    host = text.substr(1, close - 1);
    std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':')
        return std::unexpected(Error{"indirizzo non valido: " + std::string(text)});
      port = rest.substr(1);
    }
  } else if (auto colon = text.rfind(':'); colon != std::string_view::npos) {
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  if (host.empty()) return std::unexpected(Error{"indirizzo non valido: " + std::string(text)});
  hp.host = std::string(host);
  // "host:" counts as having no port, just like "host". Zero in the result therefore means either
  // no port or a written 0.
  if (port.empty()) {
    if (port_required) return std::unexpected(Error{"porta mancante: " + std::string(text)});
    return hp;
  }
  // Read into a wider type than the port's, so that 70000 is caught by the range check and not cut
  // down to 16 bits.
  unsigned p = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
  if (ec != std::errc{} || end != port.data() + port.size() || p > 65535)
    return std::unexpected(Error{"porta non valida: " + std::string(text)});
  hp.port = static_cast<std::uint16_t>(p);
  return hp;
}

// Starts from the defaults in Settings and overwrites a field for each known key. When a key comes
// twice the last line wins, and the first value that does not read ends the whole parse.
std::expected<Settings, Error> parse(std::string_view text) {
  Settings s;
  std::size_t lineno = 0;
  while (!text.empty()) {
    // Counted before blank lines and comments are skipped, so the number in an error matches the
    // line an editor shows.
    ++lineno;
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    line = text::trim(line);
    if (line.empty() || line.front() == '#') continue;
    // The first blank or tab ends the key; the value keeps its inner blanks. A key alone on its
    // line has an empty value.
    auto sep = line.find_first_of(" \t");
    std::string_view key = line.substr(0, sep);
    std::string_view value =
        sep == std::string_view::npos ? std::string_view{} : text::trim(line.substr(sep));
    auto fail = [&](Error e) {
      e.message = "config, riga " + std::to_string(lineno) + ": " + e.message;
      return std::unexpected(std::move(e));
    };
    if (key == "sip_listen") {
      s.sip_listen = std::string(value);
    } else if (key == "sip_transports") {
      // The list written replaces the default one and does not add to it. Empty items are passed
      // over: "udp,,TLS" gives udp and tls.
      s.transports.clear();
      std::string_view rest = value;
      while (!rest.empty()) {
        auto comma = rest.find(',');
        std::string t = text::ascii_lower(text::trim(rest.substr(0, comma)));
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        if (t.empty()) continue;
        if (t != "udp" && t != "tcp" && t != "tls")
          return fail(Error{"sip_transports: trasporto sconosciuto «" + t + "»"});
        s.transports.push_back(t);
      }
    } else if (key == "sip_cafile") {
      s.cafile = std::string(value);
    } else if (key == "sip_verify_server") {
      auto v = yes_no(key, value);
      if (!v) return fail(v.error());
      s.verify_server = *v;
    } else if (key == "call_max_calls") {
      auto v = number(key, value);
      if (!v) return fail(v.error());
      s.max_calls = *v;
    } else if (key == "call_accept") {
      auto v = yes_no(key, value);
      if (!v) return fail(v.error());
      s.call_accept = *v;
    } else if (key == "call_hold_other_calls") {
      auto v = yes_no(key, value);
      if (!v) return fail(v.error());
      s.hold_other_calls = *v;
    } else if (key == "audio_player") {
      s.audio_player = std::string(value);
    } else if (key == "audio_source") {
      s.audio_source = std::string(value);
    } else if (key == "audio_alert") {
      s.audio_alert = std::string(value);
    } else if (key == "nvaec_volume") {
      auto v = number(key, value);
      if (!v) return fail(v.error());
      // Larger values are lowered to 400 without an error; 1000 is kept as 400.
      s.volume = std::min<std::uint32_t>(*v, 400);
    } else if (key == "nuvora_listen") {
      // The address is parsed only to report a bad one here, with its line number; the setting
      // keeps the text as written.
      auto hp = parse_host_port(value, true);
      if (!hp) return fail(hp.error());
      s.listen = std::string(value);
    } else if (key == "nuvora_auth_timeout") {
      auto v = number(key, value);
      if (!v) return fail(v.error());
      s.auth_timeout_ms = *v;
    } else if (key == "nuvora_moh") {
      s.moh = std::string(value);
    }
    // Everything else (module lines, sample rates, jitter buffer, codecs' bitrates) belongs to
    // settings that this engine chooses by itself.
  }
  return s;
}

// A file that cannot be read is an error too, and does not fall back to the defaults.
std::expected<Settings, Error> load(const std::filesystem::path& file) {
  auto text = fsutil::read_file(file);
  if (!text) return std::unexpected(Error{"config: " + fsutil::error_text(text.error())});
  return parse(*text);
}

}  // namespace settings
