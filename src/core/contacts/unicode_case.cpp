// Full Unicode case mapping for names (ICU): sorting and header matching of the address book.
#include "core/contacts/unicode_case.hpp"

#include "core/base/text.hpp"

#include <unicode/ucasemap.h>

#include <memory>

namespace contacts {

namespace {
std::string map_case(std::string_view s, bool upper) {
  if (s.empty()) return {};
  // ICU's UTF-8 case mapping; the root locale gives the locale-independent full mapping.
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status),
                                                           &ucasemap_close);
  if (U_FAILURE(status)) return std::string(s);
  const std::string src = text::to_valid_utf8(s);
  std::string out(src.size() * 3 + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    const int32_t n =
        upper ? ucasemap_utf8ToUpper(map.get(), out.data(), static_cast<int32_t>(out.size()),
                                     src.data(), static_cast<int32_t>(src.size()), &status)
              : ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()),
                                     src.data(), static_cast<int32_t>(src.size()), &status);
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
