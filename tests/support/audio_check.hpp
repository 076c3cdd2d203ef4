// Measures recorded audio: level and the dominant tone, for checks of what a far end hears.
#pragma once

#include <cstdint>
#include <vector>

namespace test_support {

struct ToneInfo {
  double rms = 0;  // 0..1 of full scale
  double hz = 0;   // from zero crossings; meaningful only when rms is well above silence
};

ToneInfo analyse(const std::vector<std::int16_t>& samples, int rate);

}  // namespace test_support
