// Random identifiers in lower-case hexadecimal, from the operating system's random source.
#include "core/base/ids.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace ids {

// Fills buffers from getrandom and spells the bytes as hexadecimal; the try_ forms return the
// system's error, while random_bytes and random_hex call them and abort on it, so a caller of
// those two never sees partly filled data.
std::expected<void, std::error_code> try_random_bytes(void* out, std::size_t n) {
  auto* p = static_cast<unsigned char*>(out);
  while (n > 0) {
    const ssize_t got = ::getrandom(p, n, 0);
    if (got < 0) {
      // A signal that interrupts the wait is no failure; the same request is made again.
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::generic_category()));
    }
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return {};
}

void random_bytes(void* out, std::size_t n) {
  // No random source: nothing safe to fall back on.
  if (!try_random_bytes(out, n)) std::abort();
}

std::string random_hex(std::size_t chars) {
  auto hex = try_random_hex(chars);
  if (!hex) std::abort();
  return std::move(*hex);
}

std::expected<std::string, std::error_code> try_random_hex(std::size_t chars) {
  static constexpr char kHex[] = "0123456789abcdef";
  // A byte gives two digits, so an odd count rounds up: 5 digits take 3 bytes, and the final
  // resize drops the sixth.
  std::vector<unsigned char> bytes((chars + 1) / 2);
  if (auto r = try_random_bytes(bytes.data(), bytes.size()); !r) return std::unexpected(r.error());
  std::string out;
  out.reserve(chars);
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  out.resize(chars);
  return out;
}

}  // namespace ids
