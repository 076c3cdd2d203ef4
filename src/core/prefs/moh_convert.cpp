// Hold-music conversion: any audio file to the engine's 16 kHz mono WAV, and its preview.
#include "core/prefs/moh_convert.hpp"

#include "core/base/fs.hpp"
#include "core/base/text.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <numbers>
#include <optional>
#include <system_error>
#include <thread>

namespace moh {

std::string MohError::display() const {
  switch (kind) {
    case Kind::Decode:
      return "formato audio non riconosciuto o non supportato (" + detail + ")";
    case Kind::Silent:
      return "il file non contiene audio";
    case Kind::Io:
      return "file non leggibile: " + fsutil::error_text(io);
  }
  return {};
}

namespace {

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

std::string av_text(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  if (av_strerror(code, buf, sizeof buf) < 0)
    return "errore " + std::to_string(code) + " del decodificatore";
  return buf;
}

// --- Reading the file through our own descriptor -------------------------------------------
//
// The decoder reads only the descriptor we opened: the path is never parsed as a URL, and a
// file that names other files or addresses (playlists, concat lists) cannot make it open them.

struct Source {
  int fd = -1;
  ~Source() {
    if (fd >= 0) ::close(fd);
  }
};

int read_source(void* opaque, std::uint8_t* buf, int size) {
  const int fd = static_cast<Source*>(opaque)->fd;
  for (;;) {
    const ssize_t n = ::read(fd, buf, static_cast<std::size_t>(size));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return AVERROR(errno);
    if (n == 0) return AVERROR_EOF;
    return static_cast<int>(n);
  }
}

std::int64_t seek_source(void* opaque, std::int64_t offset, int whence) {
  const int fd = static_cast<Source*>(opaque)->fd;
  if (whence & AVSEEK_SIZE) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : AVERROR(errno);
  }
  const off_t at = ::lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : static_cast<std::int64_t>(at);
}

int refuse_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

struct IoDeleter {
  void operator()(AVIOContext* io) const {
    if (!io) return;
    av_freep(&io->buffer);
    avio_context_free(&io);
  }
};
struct FormatDeleter {
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct CodecDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};

// A decoded sample as a float; what is not a number, or lies beyond kMaxSample (a double may
// not even fit a float), counts as silence, so that one bad sample cannot spoil the levelling
// of the rest.
float as_float(std::uint8_t v) { return (static_cast<float>(v) - 128.0f) / 128.0f; }
float as_float(std::int16_t v) { return static_cast<float>(v) / 32768.0f; }
float as_float(std::int32_t v) { return static_cast<float>(v) / 2147483648.0f; }
float as_float(std::int64_t v) {
  return static_cast<float>(static_cast<double>(v) / 9223372036854775808.0);
}
float as_float(float v) { return std::abs(v) <= kMaxSample ? v : 0.0f; }
float as_float(double v) { return std::abs(v) <= kMaxSample ? static_cast<float>(v) : 0.0f; }

// Appends one mono sample per frame of the block: the sum of its channels, in channel order,
// divided by their number.
template <class T>
void mix_down(const AVFrame& f, int channels, bool planar, std::vector<float>& mono) {
  auto at = [&](int ch, int i) {
    T v;
    const std::uint8_t* base = planar ? f.extended_data[ch] : f.extended_data[0];
    const std::size_t index =
        planar ? static_cast<std::size_t>(i) : static_cast<std::size_t>(i) * channels + ch;
    std::memcpy(&v, base + index * sizeof(T), sizeof(T));
    return as_float(v);
  };
  const auto divisor = static_cast<float>(channels);
  for (int i = 0; i < f.nb_samples; ++i) {
    float sum = 0.0f;
    for (int ch = 0; ch < channels; ++ch) sum += at(ch, i);
    mono.push_back(sum / divisor);
  }
}

void append_mono(const AVFrame& f, std::vector<float>& mono) {
  const int channels = std::max(1, f.ch_layout.nb_channels);
  const auto fmt = static_cast<AVSampleFormat>(f.format);
  const bool planar = av_sample_fmt_is_planar(fmt);
  switch (av_get_packed_sample_fmt(fmt)) {
    case AV_SAMPLE_FMT_U8:
      return mix_down<std::uint8_t>(f, channels, planar, mono);
    case AV_SAMPLE_FMT_S16:
      return mix_down<std::int16_t>(f, channels, planar, mono);
    case AV_SAMPLE_FMT_S32:
      return mix_down<std::int32_t>(f, channels, planar, mono);
    case AV_SAMPLE_FMT_S64:
      return mix_down<std::int64_t>(f, channels, planar, mono);
    case AV_SAMPLE_FMT_FLT:
      return mix_down<float>(f, channels, planar, mono);
    case AV_SAMPLE_FMT_DBL:
      return mix_down<double>(f, channels, planar, mono);
    default:
      // No other sample format exists; a block of one would be silence.
      mono.insert(mono.end(), static_cast<std::size_t>(std::max(0, f.nb_samples)), 0.0f);
  }
}

// The decoder library allocates what a file's headers claim; a single allocation beyond
// this fails (the reader then gives up on that part or on the file) instead of taking
// gigabytes for a few bytes of file. The process's only user of the library is this module.
constexpr std::size_t kMaxDecoderAlloc = 16 * 1024 * 1024;

void set_up_decoder() {
  static std::once_flag once;
  std::call_once(once, [] {
    av_log_set_level(AV_LOG_QUIET);
    av_max_alloc(kMaxDecoderAlloc);
  });
}

std::uint32_t le32(const unsigned char* b) {
  return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
         static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}
std::uint32_t be32(const unsigned char* b) {
  return static_cast<std::uint32_t>(b[3]) | static_cast<std::uint32_t>(b[2]) << 8 |
         static_cast<std::uint32_t>(b[1]) << 16 | static_cast<std::uint32_t>(b[0]) << 24;
}

// In a WAV file (and its kin RIFX, RF64, BW64) the first chunk other than the samples that
// claims more bytes than the file holds after it: the decoder would allocate its claim before
// finding the end. The samples may run to the end whatever their header says; real files
// have a handful of chunks, so only the first few hundred are walked.
std::optional<std::string> oversized_chunk(int fd, std::uint64_t file_size) {
  unsigned char head[12];
  if (::pread(fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head)) return std::nullopt;
  const std::string_view form(reinterpret_cast<const char*>(head), 4);
  if (std::memcmp(head + 8, "WAVE", 4) != 0 ||
      (form != "RIFF" && form != "RIFX" && form != "RF64" && form != "BW64"))
    return std::nullopt;
  const bool big_endian = form == "RIFX";
  std::uint64_t at = 12;
  for (int chunks = 0; chunks < 512 && at + 8 <= file_size; ++chunks) {
    unsigned char h[8];
    if (::pread(fd, h, sizeof h, static_cast<off_t>(at)) != static_cast<ssize_t>(sizeof h))
      return std::nullopt;
    const std::uint64_t size = big_endian ? be32(h + 4) : le32(h + 4);
    const std::uint64_t room = file_size - at - 8;
    if (std::memcmp(h, "data", 4) == 0) {
      if (size > room) return std::nullopt;
    } else if (size > room) {
      std::string id;
      for (int i = 0; i < 4; ++i) id += h[i] >= 0x20 && h[i] < 0x7F ? static_cast<char>(h[i]) : '?';
      return id;
    }
    at += 8 + size + (size & 1);
  }
  return std::nullopt;
}

}  // namespace

std::expected<Decoded, MohError> decode(const std::filesystem::path& path) {
  set_up_decoder();
  Source src;
  src.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (src.fd < 0) return std::unexpected(MohError::io_error(last_error()));
  struct stat st {};
  if (::fstat(src.fd, &st) != 0) return std::unexpected(MohError::io_error(last_error()));
  if (S_ISDIR(st.st_mode))
    return std::unexpected(MohError::io_error(std::make_error_code(std::errc::is_a_directory)));
  const auto file_size = static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
  if (auto id = oversized_chunk(src.fd, file_size))
    return std::unexpected(MohError::decode("blocco «" + *id + "» più lungo del file"));

  constexpr int kBuffer = 64 * 1024;
  auto* buffer = static_cast<unsigned char*>(av_malloc(kBuffer));
  if (!buffer) return std::unexpected(MohError::decode(av_text(AVERROR(ENOMEM))));
  std::unique_ptr<AVIOContext, IoDeleter> io(
      avio_alloc_context(buffer, kBuffer, 0, &src, read_source, nullptr, seek_source));
  if (!io) {
    av_free(buffer);
    return std::unexpected(MohError::decode(av_text(AVERROR(ENOMEM))));
  }

  AVFormatContext* raw = avformat_alloc_context();
  if (!raw) return std::unexpected(MohError::decode(av_text(AVERROR(ENOMEM))));
  raw->pb = io.get();
  raw->flags |= AVFMT_FLAG_CUSTOM_IO;
  raw->io_open = refuse_open;
  // The file name is only a hint for the format's detection.
  const std::string name = path.filename().string();
  const std::string hint = text::is_valid_utf8(name) ? name : std::string();
  // Readers that open other inputs themselves (concat lists) get no protocol at all.
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "none", 0);
  const int opened = avformat_open_input(&raw, hint.c_str(), nullptr, &options);
  av_dict_free(&options);
  if (opened < 0) return std::unexpected(MohError::decode(av_text(opened)));  // frees `raw`
  std::unique_ptr<AVFormatContext, FormatDeleter> fmt(raw);
  (void)avformat_find_stream_info(fmt.get(), nullptr);  // best effort: decoding tells the rest

  const int track = av_find_best_stream(fmt.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (track < 0) return std::unexpected(MohError::decode("nessuna traccia audio"));
  const AVCodecParameters* par = fmt->streams[track]->codecpar;
  if (par->codec_type != AVMEDIA_TYPE_AUDIO || par->codec_id == AV_CODEC_ID_NONE)
    return std::unexpected(MohError::decode("traccia senza parametri audio"));
  for (unsigned i = 0; i < fmt->nb_streams; ++i)
    if (static_cast<int>(i) != track) fmt->streams[i]->discard = AVDISCARD_ALL;
  const AVCodec* codec = avcodec_find_decoder(par->codec_id);
  if (!codec) return std::unexpected(MohError::decode(av_text(AVERROR_DECODER_NOT_FOUND)));
  std::unique_ptr<AVCodecContext, CodecDeleter> dec(avcodec_alloc_context3(codec));
  if (!dec) return std::unexpected(MohError::decode(av_text(AVERROR(ENOMEM))));
  if (int r = avcodec_parameters_to_context(dec.get(), par); r < 0)
    return std::unexpected(MohError::decode(av_text(r)));
  if (int r = avcodec_open2(dec.get(), codec, nullptr); r < 0)
    return std::unexpected(MohError::decode(av_text(r)));

  std::unique_ptr<AVPacket, PacketDeleter> pkt(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
  if (!pkt || !frame) return std::unexpected(MohError::decode(av_text(AVERROR(ENOMEM))));

  Decoded out;
  if (fmt->duration > 0 && par->sample_rate > 0) {
    // Room for what the header announces, within what is ever kept of an ordinary file and
    // what its bytes usually hold (a file of a lower bit rate grows its room as it decodes).
    const double secs = std::min(static_cast<double>(fmt->duration) / AV_TIME_BASE,
                                 static_cast<double>(kReadSecs) + 1.0);
    const auto announced =
        static_cast<std::uint64_t>(secs * std::min(par->sample_rate, 192000)) + 8192;
    out.mono.reserve(static_cast<std::size_t>(std::min(announced, 4 * file_size + 8192)));
  }
  bool full = false;
  // Takes every block the decoder has ready; a failure other than a malformed block ends it.
  auto drain = [&]() -> std::expected<void, MohError> {
    for (;;) {
      const int r = avcodec_receive_frame(dec.get(), frame.get());
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return {};
      if (r == AVERROR_INVALIDDATA) continue;
      if (r < 0) return std::unexpected(MohError::decode(av_text(r)));
      append_mono(*frame, out.mono);
      out.rate = static_cast<std::uint32_t>(std::max(0, frame->sample_rate));
      av_frame_unref(frame.get());
      if (out.rate != 0 && out.mono.size() > static_cast<std::size_t>(kReadSecs) * out.rate) {
        full = true;
        return {};
      }
    }
  };

  std::int64_t stuck_at = -1;
  int stuck = 0;
  while (!full) {
    const int r = av_read_frame(fmt.get(), pkt.get());
    if (r == AVERROR_EOF || (r < 0 && avio_feof(fmt->pb))) break;
    if (r == AVERROR_INVALIDDATA) {
      // A malformed stretch is skipped; one that does not let the reader move on ends it.
      const std::int64_t at = avio_tell(fmt->pb);
      stuck = at == stuck_at ? stuck + 1 : 0;
      stuck_at = at;
      if (stuck > 100) break;
      continue;
    }
    if (r < 0) return std::unexpected(MohError::decode(av_text(r)));
    stuck = 0;
    if (pkt->stream_index != track) {
      av_packet_unref(pkt.get());
      continue;
    }
    const int sent = avcodec_send_packet(dec.get(), pkt.get());
    av_packet_unref(pkt.get());
    if (sent == AVERROR_INVALIDDATA) continue;
    if (sent < 0 && sent != AVERROR(EAGAIN))
      return std::unexpected(MohError::decode(av_text(sent)));
    if (auto d = drain(); !d) return std::unexpected(d.error());
  }
  if (!full) {
    // The decoder may still hold the last blocks.
    if (avcodec_send_packet(dec.get(), nullptr) >= 0)
      if (auto d = drain(); !d) return std::unexpected(d.error());
  }
  if (out.rate == 0 || out.mono.empty()) return std::unexpected(MohError::silent());
  return out;
}

namespace {

// The resampling kernel for one input rate, tabulated once per conversion.
struct Kernel {
  double r = 0;              // output samples per input sample
  double w = 0;              // half-width, in input samples
  std::vector<float> table;  // one zero more than the kernel's size, read past its end
  std::size_t size = 0;      // the kernel's size

  static constexpr double kPoints = 512.0;  // table points per input sample

  explicit Kernel(std::uint32_t rate) {
    constexpr double pi = std::numbers::pi;
    r = static_cast<double>(kRate) / rate;
    const double c = std::min(r, 1.0) * 0.5 * 0.92;  // cutoff, a fraction of the input rate
    const double two_c = 2.0 * c;
    w = 16.0 / two_c;
    size = static_cast<std::size_t>(std::ceil(kPoints * w)) + 2;
    table.assign(size + 1, 0.0f);
    // Deliberately not normalised: the weights of a sample are used as they come.
    for (std::size_t i = 0; i < size; ++i) {
      const double d = static_cast<double>(i) / kPoints;
      if (d >= w) continue;
      const double u = d / w;
      const double x = pi * two_c * d;
      const double s = x == 0.0 ? two_c : two_c * std::sin(x) / x;
      table[i] =
          static_cast<float>((0.5 * std::cos(pi * u) + 0.42 + 0.08 * std::cos(2.0 * pi * u)) * s);
    }
  }
};

// Output samples [begin, end) of the resampled signal. Each output's sum runs over its inputs
// in order; four outputs are summed side by side only so that the additions overlap.
void resample_range(const Kernel& kn, const std::vector<float>& in, std::vector<float>& out,
                    std::size_t begin, std::size_t end) {
  constexpr int kGroup = 4;
  const auto n = static_cast<std::int64_t>(in.size());
  const auto span = static_cast<std::size_t>(2 * kn.w) + 4;
  std::vector<float> products(kGroup * span);
  const float* table = kn.table.data();
  // A lookup at the kernel's last entry or beyond weighs 0: that entry and the padding are 0.
  const int last_entry = static_cast<int>(kn.size) - 1;
  for (std::size_t m0 = begin; m0 < end; m0 += kGroup) {
    const int group = static_cast<int>(std::min<std::size_t>(kGroup, end - m0));
    std::size_t len[kGroup] = {};
    for (int q = 0; q < group; ++q) {
      const double t = static_cast<double>(m0 + q) / kn.r;
      const auto lo = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::ceil(t - kn.w)));
      const auto hi =
          std::min<std::int64_t>(static_cast<std::int64_t>(std::floor(t + kn.w)), n - 1);
      if (hi < lo || lo >= n) continue;
      float* p = &products[static_cast<std::size_t>(q) * span];
      const float* x = in.data() + lo;
      const int first = static_cast<int>(lo);
      const int count = static_cast<int>(hi - lo + 1);
      for (int i = 0; i < count; ++i) {
        const double pos = std::abs(t - static_cast<double>(first + i)) * Kernel::kPoints;
        const int j = std::min(static_cast<int>(pos), last_entry);
        const auto f = static_cast<float>(pos - static_cast<double>(j));
        p[i] = ((1.0f - f) * table[j] + f * table[j + 1]) * x[i];
      }
      len[q] = static_cast<std::size_t>(count);
    }
    float sum[kGroup] = {};
    const std::size_t common = *std::min_element(len, len + group);
    for (std::size_t i = 0; i < common; ++i)
      for (int q = 0; q < kGroup; ++q) sum[q] += products[static_cast<std::size_t>(q) * span + i];
    for (int q = 0; q < group; ++q) {
      for (std::size_t i = common; i < len[q]; ++i)
        sum[q] += products[static_cast<std::size_t>(q) * span + i];
      out[m0 + q] = sum[q];
    }
  }
}

}  // namespace

std::expected<std::vector<float>, MohError> resample(std::vector<float> in, std::uint32_t rate) {
  if (rate == kRate) return in;
  // The kernel grows with the input rate: a header that claims gigahertz would take minutes
  // and gigabytes of memory before anything is heard.
  if (rate > kMaxInputRate)
    return std::unexpected(
        MohError::decode("frequenza di campionamento di " + std::to_string(rate) + " Hz"));
  if (in.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) / 2)
    return std::unexpected(MohError::decode(av_text(AVERROR(ERANGE))));
  const Kernel kn(rate);
  const auto count = static_cast<std::size_t>(std::floor(static_cast<double>(in.size()) * kn.r));
  std::vector<float> out(count, 0.0f);
  // Outputs do not depend on each other: long signals are shared out among a few threads.
  const std::size_t threads =
      count < (1u << 16) ? 1 : std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
  std::vector<std::thread> helpers;
  const std::size_t share = (count + threads - 1) / threads;
  std::size_t done = share;  // the first share is this thread's own
  for (; done < count && helpers.size() + 1 < threads; done += share) {
    const std::size_t from = done, to = std::min(count, done + share);
    try {
      helpers.emplace_back([&, from, to] { resample_range(kn, in, out, from, to); });
    } catch (const std::system_error&) {
      break;  // no thread to spare: the rest is done here
    }
  }
  resample_range(kn, in, out, 0, std::min(share, count));
  resample_range(kn, in, out, done, count);
  for (auto& h : helpers) h.join();
  if (out.empty()) return std::unexpected(MohError::silent());
  return out;
}

std::expected<Converted, MohError> finish(std::vector<float> x) {
  float peak = 0.0f;
  for (float v : x) peak = std::max(peak, std::abs(v));
  if (peak < 1e-4f) return std::unexpected(MohError::silent());

  // Quiet lead-in and tail: everything up to 1 % of the peak.
  const float threshold = 0.01f * peak;
  auto loud = [&](float v) { return std::abs(v) > threshold; };
  const auto first = std::find_if(x.begin(), x.end(), loud);
  const auto past = std::find_if(x.rbegin(), x.rend(), loud).base();
  const auto trimmed = static_cast<std::size_t>(past - first);
  const std::size_t len = std::min(trimmed, kMaxSamples);
  const bool truncated = trimmed > kMaxSamples;
  std::vector<float> s(first, first + static_cast<std::ptrdiff_t>(len));
  x = {};

  float sum = 0.0f;
  float peak2 = 0.0f;
  for (float v : s) {
    sum += v * v;
    peak2 = std::max(peak2, std::abs(v));
  }
  const float rms = std::max(std::sqrt(sum / static_cast<float>(len)), 1e-9f);
  const float gain = std::min(0.1f / rms, 0.89f / peak2);
  for (float& v : s) v *= gain;

  const std::size_t half = len / 2;
  if (half > 0) {
    const std::size_t a = std::min<std::size_t>(480, half);
    const std::size_t b = std::min<std::size_t>(truncated ? 32000 : 480, half);
    for (std::size_t i = 0; i < a; ++i) s[i] *= static_cast<float>(i) / static_cast<float>(a);
    for (std::size_t j = 0; j < b; ++j)
      s[len - 1 - j] *= static_cast<float>(j) / static_cast<float>(b);
  }

  Converted c;
  c.wav = wav_bytes(s, kRate);
  c.secs = static_cast<float>(static_cast<double>(len) / 16000.0);
  c.truncated = truncated;
  return c;
}

std::expected<Converted, MohError> convert(const std::filesystem::path& path) {
  try {
    auto d = decode(path);
    if (!d) return std::unexpected(d.error());
    auto at16k = resample(std::move(d->mono), d->rate);
    if (!at16k) return std::unexpected(at16k.error());
    return finish(std::move(*at16k));
  } catch (const std::bad_alloc&) {
    // Minutes of audio at a high rate need hundreds of megabytes; without them, say so.
    return std::unexpected(MohError::decode(av_text(AVERROR(ENOMEM))));
  }
}

namespace {

void put_u16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
void put_u32(std::string& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}
std::uint16_t get_u16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    static_cast<unsigned char>(b[at + 1]) << 8);
}
std::uint32_t get_u32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(get_u16(b, at)) | static_cast<std::uint32_t>(get_u16(b, at + 2))
                                                          << 16;
}

std::int16_t quantise(float x) {
  if (std::isnan(x)) return 0;
  const float v = std::round(std::clamp(x, -1.0f, 1.0f) * 32767.0f);  // halves away from zero
  return static_cast<std::int16_t>(std::clamp(v, -32768.0f, 32767.0f));
}

}  // namespace

std::string wav_bytes(std::span<const float> samples, std::uint32_t rate) {
  const auto data = static_cast<std::uint32_t>(2 * samples.size());
  std::string out;
  out.reserve(44 + 2 * samples.size());
  out += "RIFF";
  put_u32(out, 36 + data);
  out += "WAVEfmt ";
  put_u32(out, 16);
  put_u16(out, 1);  // PCM
  put_u16(out, 1);  // mono
  put_u32(out, rate);
  put_u32(out, 2 * rate);
  put_u16(out, 2);
  put_u16(out, 16);
  out += "data";
  put_u32(out, data);
  for (float x : samples) put_u16(out, static_cast<std::uint16_t>(quantise(x)));
  return out;
}

std::vector<std::int16_t> read_pcm16_mono(std::string_view data) {
  std::vector<std::int16_t> out(data.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<std::int16_t>(get_u16(data, 2 * i));
  return out;
}

std::expected<std::string, MohError> preview_data_url(const std::filesystem::path& path,
                                                      std::uint32_t secs) {
  auto bytes = fsutil::read_file(path);
  if (!bytes) return std::unexpected(MohError::io_error(bytes.error()));
  const std::string_view b = *bytes;
  const auto unexpected_wav = [] { return std::unexpected(MohError::decode("WAV inatteso")); };
  if (b.size() < 20 || b.substr(0, 4) != "RIFF" || b.substr(8, 4) != "WAVE")
    return unexpected_wav();

  std::uint32_t rate = 0;
  bool usable = false;
  std::uint64_t at = 12;
  while (at + 8 <= b.size()) {
    const std::string_view id = b.substr(static_cast<std::size_t>(at), 4);
    const std::uint32_t size = get_u32(b, static_cast<std::size_t>(at) + 4);
    const std::uint64_t body = at + 8;
    const std::string_view chunk =
        b.substr(static_cast<std::size_t>(body),
                 static_cast<std::size_t>(std::min<std::uint64_t>(size, b.size() - body)));
    if (id == "fmt " && chunk.size() >= 16) {
      rate = get_u32(chunk, 4);
      usable = get_u16(chunk, 0) == 1 && get_u16(chunk, 2) == 1 && get_u16(chunk, 14) == 16;
    } else if (id == "data") {
      if (!usable) return unexpected_wav();
      const std::vector<std::int16_t> pcm = read_pcm16_mono(chunk);
      const std::uint32_t wanted = secs * rate;  // as the file format's unsigned 32 bits
      const std::size_t keep = std::min<std::size_t>(pcm.size(), wanted);
      std::vector<float> x(keep);
      for (std::size_t i = 0; i < keep; ++i) x[i] = static_cast<float>(pcm[i]) / 32767.0f;
      return "data:audio/wav;base64," + text::base64(wav_bytes(x, rate));
    }
    at = body + size + (size & 1);
  }
  return unexpected_wav();
}

}  // namespace moh
