// A tone file made ready for liblinphone's ring player.
#include "ring_tone.hpp"

#include <cstdint>
#include <cstdlib>
#include <optional>

namespace ring_tone {
namespace {

std::uint32_t le32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

std::uint16_t le16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    static_cast<unsigned char>(b[at + 1]) << 8);
}

void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

std::unexpected<ReadError> bad(std::string why) {
  return std::unexpected(ReadError{"tono non utilizzabile: " + std::move(why)});
}

// Below this a sample counts as silence (a dithered file is not all zeros).
constexpr int kQuiet = 16;

}  // namespace

std::expected<std::string, ReadError> without_pause(std::string_view b,
                                                    std::chrono::milliseconds pause) {
  if (b.size() < 12 || b.substr(0, 4) != "RIFF" || b.substr(8, 4) != "WAVE")
    return bad("non è un file WAV");
  std::optional<std::string_view> fmt, data;
  for (std::size_t at = 12; at + 8 <= b.size();) {
    std::string_view id = b.substr(at, 4);
    std::size_t size = le32(b, at + 4);
    std::size_t body = at + 8;
    if (size > b.size() - body) {
      // A writer that could not seek back leaves the data chunk's size unknown (sox writes
      // 0x7fffffff or more): the data runs to the end of the file.
      if (id != "data") return bad("blocco più lungo del file");
      size = b.size() - body;
    }
    if (id == "fmt ") fmt = b.substr(body, size);
    if (id == "data" && !data) data = b.substr(body, size);
    at = body + size + (size & 1);
  }
  if (!fmt || fmt->size() < 16 || !data) return bad("mancano i blocchi fmt o data");
  const std::uint16_t format = le16(*fmt, 0), channels = le16(*fmt, 2), bits = le16(*fmt, 14);
  const std::uint32_t rate = le32(*fmt, 4);
  // WAVE_FORMAT_EXTENSIBLE carries the format in its sub-format; PCM there as well.
  const bool pcm = format == 1 || (format == 0xfffe && fmt->size() >= 26 && le16(*fmt, 24) == 1);
  if (!pcm || bits != 16 || channels == 0 || rate == 0 || rate > 384000)
    return bad("serve PCM a 16 bit");

  const std::size_t frame = 2u * channels;
  std::size_t frames = data->size() / frame;
  const std::size_t cut_most = static_cast<std::size_t>(pause.count()) * rate / 1000;
  std::size_t cut = 0;
  while (cut < cut_most && cut < frames) {
    const std::size_t at = (frames - cut - 1) * frame;
    bool quiet = true;
    for (std::size_t c = 0; c < channels && quiet; ++c)
      quiet = std::abs(static_cast<std::int16_t>(le16(*data, at + 2 * c))) <= kQuiet;
    if (!quiet) break;
    ++cut;
  }
  frames -= cut;

  std::string out = "RIFF";
  const std::size_t fmt_size = fmt->size() + (fmt->size() & 1);
  put32(out, static_cast<std::uint32_t>(4 + 8 + fmt_size + 8 + frames * frame));
  out += "WAVEfmt ";
  put32(out, static_cast<std::uint32_t>(fmt->size()));
  out += *fmt;
  if (fmt->size() & 1) out += '\0';
  out += "data";
  put32(out, static_cast<std::uint32_t>(frames * frame));
  out += data->substr(0, frames * frame);
  return out;
}

}  // namespace ring_tone
