// Measures recorded audio: level and the dominant tone.
#include "support/audio_check.hpp"

#include <cmath>

namespace test_support {

ToneInfo analyse(const std::vector<std::int16_t>& s, int rate) {
  ToneInfo t;
  if (s.size() < 2) return t;
  double sum = 0;
  for (auto v : s) sum += static_cast<double>(v) * v;
  t.rms = std::sqrt(sum / static_cast<double>(s.size())) / 32768.0;
  // Crossings with a little hysteresis, so that noise around zero does not count.
  const int th = 300;
  int state = 0;
  std::size_t crossings = 0;
  for (auto v : s) {
    int now = v > th ? 1 : (v < -th ? -1 : 0);
    if (now != 0 && state != 0 && now != state) ++crossings;
    if (now != 0) state = now;
  }
  t.hz = static_cast<double>(crossings) / 2.0 / (static_cast<double>(s.size()) / rate);
  return t;
}

}  // namespace test_support
