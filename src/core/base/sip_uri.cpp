// What a SIP address may not carry when it comes from outside.
#include "core/base/sip_uri.hpp"

#include "core/base/text.hpp"

#include <string>

namespace sip_uri {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The name compared as the SIP stack reads it, with its escapes decoded.
bool names_maddr(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '%' && i + 2 < name.size() && hex_value(name[i + 1]) >= 0 &&
        hex_value(name[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(name[i + 1]) * 16 + hex_value(name[i + 2])));
      i += 2;
    } else {
      out.push_back(name[i]);
    }
  }
  return text::iequals_ascii(out, "maddr");
}

}  // namespace

bool adds_or_reroutes(std::string_view uri) {
  if (uri.find('?') != std::string_view::npos) return true;
  for (std::size_t i = 0; i < uri.size(); ++i) {
    const auto raw = static_cast<unsigned char>(uri[i]);
    if (raw < 0x20 || raw == 0x7f) return true;
    if (uri[i] != '%') continue;
    if (i + 2 >= uri.size()) return true;
    const int hi = hex_value(uri[i + 1]);
    const int lo = hex_value(uri[i + 2]);
    if (hi < 0 || lo < 0) return true;
    const int byte = hi * 16 + lo;
    if (byte < 0x20 || byte == 0x7f) return true;
    i += 2;
  }
  // Every ";name" piece, in the user part (a telephone number's parameters) or after the host.
  for (std::size_t semi = uri.find(';'); semi != std::string_view::npos;
       semi = uri.find(';', semi + 1)) {
    std::string_view name = uri.substr(semi + 1);
    name = name.substr(0, name.find_first_of("=;@"));
    if (names_maddr(name)) return true;
  }
  return false;
}

}  // namespace sip_uri
