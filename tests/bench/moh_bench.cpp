// Figures for the hold-music conversion: a 5-minute MP3, as a multiple of real time.
#include "core/prefs/moh_convert.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "support/audio_files.hpp"
#include "support/temp_dir.hpp"

int main() {
  test_support::TempDir dir;
  const auto mp3 = dir.path() / "cinque-minuti.mp3";
  // Music-like: a chord over pink noise, stereo at 44.1 kHz, 192 kbit/s.
  if (!test_support::ffmpeg("-f lavfi -i sine=frequency=220:sample_rate=44100:duration=300 "
                            "-f lavfi -i sine=frequency=277:sample_rate=44100:duration=300 "
                            "-f lavfi -i anoisesrc=color=pink:sample_rate=44100:amplitude=0.05:"
                            "duration=300 -filter_complex amix=inputs=3 -ac 2 -b:a 192k",
                            mp3)) {
    std::fprintf(stderr, "ffmpeg could not make the MP3\n");
    return 1;
  }
  // Must match the duration=300 given to the three ffmpeg sources, since the speed printed at the
  // end is worked out from it.
  constexpr double kSecs = 300;
  std::vector<double> runs;
  for (int i = 0; i < 5; ++i) {
    // Only the conversion lies between the two clock readings: the MP3 is made once beforehand,
    // and the result is looked at after the time is taken.
    const auto a = std::chrono::steady_clock::now();
    auto r = moh::convert(mp3);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
    if (!r) {
      std::fprintf(stderr, "conversion failed: %s\n", r.error().display().c_str());
      return 1;
    }
    runs.push_back(took);
  }
  std::sort(runs.begin(), runs.end());
  // Element 2 of the five sorted times.
  const double median = runs[runs.size() / 2];
  std::printf(
      "hold music, 5-minute MP3 (44.1 kHz stereo, 192 kbit/s) to 16 kHz WAV (median of 5)\n");
  // The second figure is seconds of music per second of work: a median of 3 s gives 300 / 3 =
  // 100x, just on the goal.
  std::printf("  conversion:                      %6.2f s  %6.0fx real time  (goal >= 100x)\n",
              median, kSecs / median);
  return 0;
}
