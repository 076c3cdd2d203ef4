// Random identifiers in lower-case hexadecimal, from the operating system's random source.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <system_error>

namespace ids {

// `chars` lower-case hexadecimal digits (8 for accounts, 16 for contacts).
std::string random_hex(std::size_t chars);
// Fills `out` with `n` random bytes.
void random_bytes(void* out, std::size_t n);
// The same, reporting a failing random source instead of stopping the program.
std::expected<void, std::error_code> try_random_bytes(void* out, std::size_t n);
std::expected<std::string, std::error_code> try_random_hex(std::size_t chars);

}  // namespace ids
