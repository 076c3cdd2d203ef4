// Hold-music conversion: any audio file to the engine's 16 kHz mono WAV, and its preview.
//
// The module keeps no state: every call works on its own buffers and may run on any thread.
// Its output is fixed to the sample, so the same file always gives the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace moh {

inline constexpr std::uint32_t kRate = 16000;
// The longest hold music: 300 s at 16 kHz.
inline constexpr std::size_t kMaxSamples = 4'800'000;
// Of a longer file only this much is decoded.
inline constexpr std::uint32_t kReadSecs = 360;
// The highest input rate that is resampled (audio files go up to 768 kHz).
inline constexpr std::uint32_t kMaxInputRate = 768'000;
// A decoded sample further than this from silence (a million million times full scale) counts
// as silence: the float sums of the resampler and of the level stay finite below it.
inline constexpr float kMaxSample = 1e12f;

struct MohError {
  enum class Kind { Decode, Silent, Io };
  Kind kind;
  std::string detail;  // Decode: the decoder's text
  std::error_code io;  // Io

  static MohError decode(std::string why) { return {Kind::Decode, std::move(why), {}}; }
  static MohError silent() { return {Kind::Silent, {}, {}}; }
  static MohError io_error(std::error_code ec) { return {Kind::Io, {}, ec}; }
  std::string display() const;
};

struct Converted {
  std::string wav;  // the whole WAV file
  float secs = 0;
  bool truncated = false;  // the usable audio was longer than kMaxSamples and was cut
};

// Converts the audio file at `path`. Slow for long files: never on the event loop.
std::expected<Converted, MohError> convert(const std::filesystem::path& path);

// A 16-bit mono PCM WAV file of `samples` at `rate`: the 44-byte header, then the samples.
std::string wav_bytes(std::span<const float> samples, std::uint32_t rate);

// "data:audio/wav;base64,..." holding the first `secs` seconds of a 16-bit mono PCM WAV file.
std::expected<std::string, MohError> preview_data_url(const std::filesystem::path& path,
                                                      std::uint32_t secs);

// --- Stages of `convert` -----------------------------------------------------------------

struct Decoded {
  std::vector<float> mono;
  std::uint32_t rate = 0;  // of the last decoded block
};

// The file's default audio track down-mixed to mono, at most kReadSecs (plus the rest of the
// block in which that point falls).
std::expected<Decoded, MohError> decode(const std::filesystem::path& path);
// Windowed-sinc resampling to 16 kHz; a 16 kHz signal passes unchanged.
std::expected<std::vector<float>, MohError> resample(std::vector<float> mono, std::uint32_t rate);
// From a 16 kHz signal of finite samples: silence test, trim, length cap, level, fades, the
// WAV file.
std::expected<Converted, MohError> finish(std::vector<float> signal);
// Signed 16-bit little-endian samples; a last odd byte is dropped.
std::vector<std::int16_t> read_pcm16_mono(std::string_view data);

}  // namespace moh
