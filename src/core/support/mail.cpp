// Support by mail: percent-encoding and the shortened mail link.
#include "core/support/mail.hpp"

#include "core/base/text.hpp"

namespace support {

namespace {

constexpr std::string_view kMarker = "\n[…]";

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (unreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

std::string mailto(std::string_view address, std::string_view subject, std::string_view body,
                   std::size_t limit) {
  const std::string start =
      "mailto:" + std::string(address) + "?subject=" + encode(subject) + "&body=";
  std::string current(body);
  for (;;) {
    std::string link = start + encode(current);
    if (link.size() <= limit || current.empty()) return link;
    const std::size_t n = text::char_count(current);
    std::string shorter(text::take_chars(current, n * 9 / 10));
    if (const auto lf = shorter.rfind('\n'); lf != std::string::npos) shorter.resize(lf);
    shorter += kMarker;
    // A body this short loses no more than the marker adds: it stays as it is.
    if (text::char_count(shorter) >= n) return link;
    current = std::move(shorter);
  }
}

}  // namespace support
