// The program's clock: whole Unix seconds, the unit of every stored time.
#pragma once

#include <cstdint>

// Current time in whole seconds since 1970-01-01 UTC; 0 when the clock reads earlier.
std::uint64_t now_secs();
