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
  // The tone from zero crossings (with a little hysteresis, so that noise around zero does not
  // count), over the 10 ms blocks that carry sound: a dropout on a loaded machine shortens
  // the sound, it does not lower its pitch.
  const int th = 300;
  const std::size_t block = static_cast<std::size_t>(rate) / 100;
  std::size_t crossings = 0, active = 0;
  for (std::size_t start = 0; start + block <= s.size(); start += block) {
    double bsum = 0;
    for (std::size_t i = start; i < start + block; ++i) bsum += static_cast<double>(s[i]) * s[i];
    if (std::sqrt(bsum / static_cast<double>(block)) < 1000) continue;
    ++active;
    int state = 0;
    for (std::size_t i = start; i < start + block; ++i) {
      int now = s[i] > th ? 1 : (s[i] < -th ? -1 : 0);
      if (now != 0 && state != 0 && now != state) ++crossings;
      if (now != 0) state = now;
    }
  }
  if (active > 0)
    t.hz = static_cast<double>(crossings) / 2.0 / (static_cast<double>(active * block) / rate);
  return t;
}

}  // namespace test_support
