// Random identifiers in lower-case hexadecimal, from the operating system's random source.
#pragma once

#include <cstddef>
#include <string>

namespace ids {

// `chars` lower-case hexadecimal digits (8 for accounts, 16 for contacts).
std::string random_hex(std::size_t chars);
// Fills `out` with `n` random bytes.
void random_bytes(void* out, std::size_t n);

}  // namespace ids
