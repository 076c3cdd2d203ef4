// Audio files for tests, made at test time: with Debian's ffmpeg, or written byte by byte when
// the exact sample values or the file's layout are the point.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// `text` as one word for the shell.
inline std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs `ffmpeg -y {args} {out}` quietly; true when it made the file.
inline bool ffmpeg(const std::string& args, const std::filesystem::path& out) {
  const std::string cmd =
      "ffmpeg -hide_banner -loglevel error -nostdin -y " + args + " " + shell_quoted(out.string());
  return std::system(cmd.c_str()) == 0 && std::filesystem::exists(out);
}

// A sine from ffmpeg's generator: `secs` of `hz` at `rate`, `channels` of it, amplitude 1/8.
inline std::string sine_input(int hz, double secs, int rate, int channels = 1) {
  return "-f lavfi -i sine=frequency=" + std::to_string(hz) +
         ":sample_rate=" + std::to_string(rate) + ":duration=" + std::to_string(secs) + " -ac " +
         std::to_string(channels);
}

namespace wav {

inline void u16(std::string& o, std::uint32_t v) {
  o.push_back(static_cast<char>(v & 0xFF));
  o.push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void u32(std::string& o, std::uint32_t v) {
  u16(o, v & 0xFFFF);
  u16(o, v >> 16);
}
// One RIFF chunk: identifier, size, body and the pad byte of an odd size.
inline std::string chunk(std::string_view id, std::string_view body) {
  std::string o(id);
  u32(o, static_cast<std::uint32_t>(body.size()));
  o += body;
  if (body.size() % 2) o.push_back('\0');
  return o;
}
inline std::string fmt_body(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate,
                            std::uint16_t bits) {
  std::string o;
  u16(o, tag);
  u16(o, channels);
  u32(o, rate);
  u32(o, rate * channels * bits / 8);
  u16(o, static_cast<std::uint16_t>(channels * bits / 8));
  u16(o, bits);
  return o;
}
// "RIFF" + size + "WAVE" + the chunks, in the order given.
inline std::string riff(const std::vector<std::string>& chunks) {
  std::string body = "WAVE";
  for (const auto& c : chunks) body += c;
  std::string o = "RIFF";
  u32(o, static_cast<std::uint32_t>(body.size()));
  return o + body;
}
inline std::string pcm16(const std::vector<std::int16_t>& samples) {
  std::string o;
  for (auto s : samples) u16(o, static_cast<std::uint16_t>(s));
  return o;
}
inline std::string floats(const std::vector<float>& samples) {
  std::string o(samples.size() * 4, '\0');
  for (std::size_t i = 0; i < samples.size(); ++i) std::memcpy(o.data() + 4 * i, &samples[i], 4);
  return o;
}
// A 16-bit PCM mono file.
inline std::string mono16(const std::vector<std::int16_t>& samples, std::uint32_t rate) {
  return riff({chunk("fmt ", fmt_body(1, 1, rate, 16)), chunk("data", pcm16(samples))});
}
// A 32-bit float file; with several channels the samples are interleaved.
inline std::string float32(const std::vector<float>& samples, std::uint32_t rate,
                           std::uint16_t channels = 1) {
  return riff({chunk("fmt ", fmt_body(3, channels, rate, 32)), chunk("data", floats(samples))});
}
// A 64-bit float mono file.
inline std::string float64(const std::vector<double>& samples, std::uint32_t rate) {
  std::string data(samples.size() * 8, '\0');
  for (std::size_t i = 0; i < samples.size(); ++i) std::memcpy(data.data() + 8 * i, &samples[i], 8);
  return riff({chunk("fmt ", fmt_body(3, 1, rate, 64)), chunk("data", data)});
}

}  // namespace wav

}  // namespace test_support
