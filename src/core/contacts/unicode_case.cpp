// Full Unicode case mapping for names (ICU): sorting and header matching of the address book.
#include "core/contacts/unicode_case.hpp"

#include "core/base/text.hpp"

#include <unicode/ucasemap.h>

namespace contacts {

namespace {
bool is_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// ICU's UTF-8 case mapping; the root locale gives the locale-independent full mapping. One
// per thread: opening it costs more than mapping a name.
UCaseMap* case_map() {
  struct Holder {
    UCaseMap* map = nullptr;
    Holder() {
      UErrorCode status = U_ZERO_ERROR;
      map = ucasemap_open("", 0, &status);
      if (U_FAILURE(status)) map = nullptr;
    }
    ~Holder() {
      if (map) ucasemap_close(map);
    }
  };
  thread_local Holder holder;
  return holder.map;
}

std::string map_case(std::string_view s, bool upper) {
  if (s.empty()) return {};
  // Names and headers are mostly ASCII, whose full mapping is the ASCII one.
  if (is_ascii(s)) return upper ? text::ascii_upper(s) : text::ascii_lower(s);
  UCaseMap* map = case_map();
  if (!map) return std::string(s);
  UErrorCode status = U_ZERO_ERROR;
  const std::string src = text::to_valid_utf8(s);
  std::string out(src.size() * 3 + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    const int32_t n =
        upper ? ucasemap_utf8ToUpper(map, out.data(), static_cast<int32_t>(out.size()), src.data(),
                                     static_cast<int32_t>(src.size()), &status)
              : ucasemap_utf8ToLower(map, out.data(), static_cast<int32_t>(out.size()), src.data(),
                                     static_cast<int32_t>(src.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(n) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status)) return src;
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return src;
}
}  // namespace

std::string unicode_lower(std::string_view s) { return map_case(s, false); }
std::string unicode_upper(std::string_view s) { return map_case(s, true); }

}  // namespace contacts
