// WAV files for the hold music: the preview takes the samples a walk of the file's chunks by
// their rules finds (or refuses with "WAV inatteso") and gives them back as a 16-bit mono WAV
// in a data: URL, also through added chunks and pad bytes; and a conversion of the same file
// gives a levelled 16 kHz WAV of the length it reports, or one of its errors, and never holds
// more memory than a few times what the file and its audio take.
#include "core/prefs/moh_convert.hpp"

#include <sanitizer/allocator_interface.h>

#include <algorithm>
#include <atomic>

#include "core/base/text.hpp"
#include "fuzz.hpp"
#include "support/audio_files.hpp"

namespace {

namespace wav = test_support::wav;

fuzz::Scratch scratch;

// Bytes held by the heap now, and the most since `peak` was last set.
std::atomic<std::size_t> held{0}, peak{0};

void on_alloc(const volatile void*, std::size_t size) {
  const std::size_t now = held += size;
  std::size_t was = peak.load();
  while (now > was && !peak.compare_exchange_weak(was, now)) {
  }
}
void on_free(const volatile void* p) {
  held -= __sanitizer_get_allocated_size(const_cast<const void*>(p));
}

[[maybe_unused]] const int hooks = __sanitizer_install_malloc_and_free_hooks(on_alloc, on_free);

// What a decoding or a conversion may hold at most: the decoder's own tables and buffers, then
// a few copies of the file and of its audio at both rates, 4 bytes a sample.
std::size_t allowed(const std::filesystem::path& path,
                    const std::expected<moh::Decoded, moh::MohError>& d) {
  const std::size_t samples = d ? d->mono.size() : 0;
  const std::size_t at16k = d && d->rate ? samples * 16000 / d->rate : 0;
  return (32u << 20) + 16 * std::filesystem::file_size(path) + 24 * (samples + at16k);
}

// Runs `work` and checks that it held no more than `limit(...)` bytes beyond what was held.
template <class Work, class Limit>
auto within(Work work, Limit limit) {
  const std::size_t before = held;
  peak = before;
  auto r = work();
  const std::size_t cost = peak - before, most = limit(r);
  if (cost > most) std::fprintf(stderr, "held %zu bytes, more than %zu\n", cost, most);
  FUZZ_CHECK(cost <= most);
  return r;
}

constexpr std::string_view kUrl = "data:audio/wav;base64,";

std::uint32_t le32(std::string_view b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}
std::uint16_t le16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    static_cast<unsigned char>(b[at + 1]) << 8);
}

struct Pcm {
  std::uint32_t rate = 0;
  std::vector<std::int16_t> samples;
};

// The first data chunk's samples after a usable format chunk, by the file's rules.
std::optional<Pcm> walk(std::string_view b) {
  if (b.size() < 20 || !b.starts_with("RIFF") || b.substr(8, 4) != "WAVE") return std::nullopt;
  Pcm pcm;
  bool usable = false;
  for (std::uint64_t at = 12; at + 8 <= b.size();) {
    const std::uint64_t size = le32(b, at + 4), body = at + 8;
    const std::string_view id = b.substr(at, 4);
    const std::string_view chunk = b.substr(body, std::min<std::uint64_t>(size, b.size() - body));
    if (id == "fmt " && chunk.size() >= 16) {
      pcm.rate = le32(chunk, 4);
      usable = le16(chunk, 0) == 1 && le16(chunk, 2) == 1 && le16(chunk, 14) == 16;
    } else if (id == "data") {
      if (!usable) return std::nullopt;
      for (std::size_t i = 0; i + 1 < chunk.size(); i += 2)
        pcm.samples.push_back(static_cast<std::int16_t>(le16(chunk, i)));
      return pcm;
    }
    at = body + size + size % 2;
  }
  return std::nullopt;
}

std::string header(std::uint32_t rate, std::size_t n) {
  std::string h = "RIFF";
  wav::u32(h, static_cast<std::uint32_t>(36 + 2 * n));
  h += "WAVEfmt ";
  wav::u32(h, 16);
  wav::u16(h, 1);
  wav::u16(h, 1);
  wav::u32(h, rate);
  wav::u32(h, 2 * rate);
  wav::u16(h, 2);
  wav::u16(h, 16);
  h += "data";
  wav::u32(h, static_cast<std::uint32_t>(2 * n));
  return h;
}

// The preview of the file `bytes`: what the walk finds, the first `secs` of it, each sample
// as it was but -32768, which comes back as -32767.
void check_preview(const std::filesystem::path& path, std::string_view bytes, std::uint32_t secs) {
  auto url = moh::preview_data_url(path, secs);
  const auto want = walk(bytes);
  if (!want) {
    FUZZ_CHECK(!url && url.error().display() ==
                           "formato audio non riconosciuto o non supportato (WAV inatteso)");
    return;
  }
  FUZZ_CHECK(url && url->starts_with(kUrl));
  const auto file = text::from_base64(std::string_view(*url).substr(kUrl.size()));
  FUZZ_CHECK(file);
  const std::size_t n = std::min<std::size_t>(want->samples.size(), secs * want->rate);
  FUZZ_CHECK(file->size() == 44 + 2 * n);
  FUZZ_CHECK(file->substr(0, 44) == header(want->rate, n));
  const auto got = moh::read_pcm16_mono(std::string_view(*file).substr(44));
  FUZZ_CHECK(got.size() == n);
  for (std::size_t i = 0; i < n; ++i)
    FUZZ_CHECK(got[i] == std::max<std::int16_t>(want->samples[i], -32767));
}

// What a conversion gives: a header for its samples at 16 kHz, the length it says, a level
// within the limit, and silence at both ends once there are fades.
void check_conversion(const std::filesystem::path& path) {
  // The resampler is slow under the fuzzer's instrumentation: a long result is only decoded.
  auto d =
      within([&] { return moh::decode(path); }, [&](const auto& r) { return allowed(path, r); });
  if (d && d->rate != moh::kRate && d->mono.size() * (16000.0 / d->rate) > (1 << 16)) return;
  auto r =
      within([&] { return moh::convert(path); }, [&](const auto&) { return allowed(path, d); });
  FUZZ_CHECK(d || (!r && r.error().kind == d.error().kind));
  if (!r) {
    FUZZ_CHECK(r.error().kind != moh::MohError::Kind::Io);
    FUZZ_CHECK(text::is_valid_utf8(r.error().display()));
    return;
  }
  FUZZ_CHECK(r->wav.size() >= 44 && r->wav.size() % 2 == 0);
  const std::size_t n = (r->wav.size() - 44) / 2;
  FUZZ_CHECK(n >= 1);  // something was heard, so something is kept
  FUZZ_CHECK(r->wav.substr(0, 44) == header(moh::kRate, n));
  FUZZ_CHECK(r->secs == static_cast<float>(static_cast<double>(n) / 16000.0));
  FUZZ_CHECK(n <= moh::kMaxSamples);
  const auto s = moh::read_pcm16_mono(std::string_view(r->wav).substr(44));
  for (std::int16_t v : s) FUZZ_CHECK(std::abs(v) <= 29164);  // 0.89 of full scale
  if (n >= 2) FUZZ_CHECK(s.front() == 0 && s.back() == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view bytes = fuzz::as_text(data, size);
  const auto& dir = scratch.fresh();
  const auto path = dir / "musica.wav";
  fuzz::put(path, bytes);
  check_preview(path, bytes, 30);
  check_preview(path, bytes, static_cast<std::uint32_t>(size % 3));
  check_conversion(path);

  // What the writer wrote: the same samples, also with other chunks in the way, one of an odd
  // size with its pad byte.
  const std::uint32_t rate = size >= 2 ? 1u + le16(bytes, 0) : 8000u;
  std::vector<float> x;
  std::vector<std::int16_t> pcm;
  for (std::size_t i = 2; i + 1 < size; i += 2) {
    pcm.push_back(static_cast<std::int16_t>(le16(bytes, i)));
    x.push_back(static_cast<float>(pcm.back()) / 32767.0f);
  }
  const std::string written = moh::wav_bytes(x, rate);
  FUZZ_CHECK(written.size() == 44 + 2 * x.size() &&
             written.substr(0, 44) == header(rate, x.size()));
  const std::string data_chunk = written.substr(36);
  const std::string odd = wav::riff({wav::chunk("fmt ", written.substr(20, 16)),
                                     wav::chunk("LIST", bytes.substr(0, size % 7)),
                                     wav::chunk("fact", "\x01"), data_chunk});
  for (const std::string& file : {written, odd}) {
    fuzz::put(path, file);
    auto w = walk(file);
    FUZZ_CHECK(w && w->rate == rate && w->samples.size() == pcm.size());
    for (std::size_t i = 0; i < pcm.size(); ++i)
      FUZZ_CHECK(w->samples[i] == std::max<std::int16_t>(pcm[i], -32767));
    check_preview(path, file, 300);
  }
  return 0;
}
