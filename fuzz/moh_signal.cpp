// The hold music after decoding: samples as the decoder hands them (floats within kMaxSample,
// at any rate) go through the resampler and the finishing stages (silence test, trim, level,
// fades, the WAV writer), and the result stays within a hair of the same sums in doubles.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "core/prefs/moh_convert.hpp"
#include "fuzz.hpp"

namespace {

// The resampler's formula in doubles: its table, lookup and sums.
std::vector<double> resampled(const std::vector<float>& in, std::uint32_t rate) {
  constexpr double pi = std::numbers::pi;
  const double r = 16000.0 / rate, c = std::min(r, 1.0) * 0.5 * 0.92, w = 16.0 / (2 * c);
  const auto size = static_cast<std::size_t>(std::ceil(512 * w)) + 2;
  std::vector<double> table(size);
  for (std::size_t i = 0; i < size; ++i) {
    const double d = static_cast<double>(i) / 512, x = pi * 2 * c * d, u = d / w;
    const double s = x == 0 ? 2 * c : 2 * c * std::sin(x) / x;
    table[i] = d >= w ? 0 : (0.5 * std::cos(pi * u) + 0.42 + 0.08 * std::cos(2 * pi * u)) * s;
  }
  const auto n = static_cast<long long>(in.size());
  std::vector<double> out(static_cast<std::size_t>(std::floor(static_cast<double>(n) * r)));
  for (std::size_t m = 0; m < out.size(); ++m) {
    const double t = static_cast<double>(m) / r;
    const long long lo = std::max(0LL, static_cast<long long>(std::ceil(t - w)));
    const long long hi = std::min(static_cast<long long>(std::floor(t + w)), n - 1);
    for (long long k = lo; k <= hi; ++k) {
      const double x = std::abs(t - static_cast<double>(k)) * 512;
      const auto j = static_cast<std::size_t>(x);
      const double f = x - static_cast<double>(j);
      const double weight = j + 1 >= size ? 0 : (1 - f) * table[j] + f * table[j + 1];
      out[m] += weight * in[static_cast<std::size_t>(k)];
    }
  }
  return out;
}

// The finishing stages in doubles on the 16 kHz signal; where the audio starts and ends is
// taken from the float signal, as the threshold test is exact there. The WAV's samples.
std::vector<double> finished(const std::vector<float>& x) {
  float peak = 0;
  for (float v : x) peak = std::max(peak, std::abs(v));
  const float threshold = 0.01f * peak;
  std::size_t first = 0, past = x.size();
  while (first < past && !(std::abs(x[first]) > threshold)) ++first;
  while (past > first && !(std::abs(x[past - 1]) > threshold)) --past;
  std::vector<double> s(x.begin() + static_cast<std::ptrdiff_t>(first),
                        x.begin() + static_cast<std::ptrdiff_t>(past));
  const std::size_t len = s.size();
  double sum = 0, top = 0;
  for (double v : s) sum += v * v, top = std::max(top, std::abs(v));
  const double rms = std::max(std::sqrt(sum / static_cast<double>(len)), 1e-9);
  const double gain = std::min(0.1 / rms, 0.89 / top);
  const std::size_t half = len / 2, a = std::min<std::size_t>(480, half),
                    b = std::min<std::size_t>(480, half);
  for (std::size_t i = 0; i < len; ++i) {
    s[i] *= gain;
    if (i < a) s[i] *= static_cast<double>(i) / static_cast<double>(a);
    if (len - 1 - i < b) s[i] *= static_cast<double>(len - 1 - i) / static_cast<double>(b);
    s[i] = std::round(std::clamp(s[i], -1.0, 1.0) * 32767);
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  if (size < 5) return 0;
  // The rate: a common one, or any the file may declare.
  static constexpr std::uint32_t kRates[] = {8000, 11025, 16000, 22050, 44100, 48000, 96000};
  std::uint32_t rate;
  std::memcpy(&rate, data + 1, 4);
  if (data[0] & 1) rate = kRates[rate % std::size(kRates)];
  if (rate == 0) return 0;  // the decoder reports such a file as silent before this
  // The samples: 16-bit PCM as the decoder scales it, or raw floats, with what the decoder
  // takes for silence (not a number, beyond kMaxSample) as 0.
  std::vector<float> x;
  for (std::size_t i = 5; i + 4 <= size; i += (data[0] & 2) ? 2 : 4) {
    float v;
    if (data[0] & 2) {
      std::int16_t p;
      std::memcpy(&p, data + i, 2);
      v = static_cast<float>(p) / 32768.0f;
    } else {
      std::memcpy(&v, data + i, 4);
      if (!(std::abs(v) <= moh::kMaxSample)) v = 0;
    }
    x.push_back(v);
  }
  // Keep the work of one input small: at most 2^14 samples out of the resampler.
  const double per_input = 16000.0 / rate;
  x.resize(std::min<std::size_t>(x.size(), static_cast<std::size_t>((1 << 14) / per_input)));

  auto y = moh::resample(x, rate);
  if (rate > moh::kMaxInputRate) {
    FUZZ_CHECK(!y && y.error().kind == moh::MohError::Kind::Decode);
    return 0;
  }
  if (rate == moh::kRate) FUZZ_CHECK(y && *y == x);
  const auto want =
      rate == moh::kRate ? std::vector<double>(x.begin(), x.end()) : resampled(x, rate);
  if (want.empty() && rate != moh::kRate) {
    FUZZ_CHECK(!y && y.error().kind == moh::MohError::Kind::Silent);
    return 0;
  }
  FUZZ_CHECK(y && y->size() == want.size());
  double scale = 0;
  for (float v : x) scale = std::max(scale, static_cast<double>(std::abs(v)));
  for (std::size_t i = 0; i < want.size(); ++i)
    FUZZ_CHECK(std::abs((*y)[i] - want[i]) <= 1e-4 * scale + 1e-30);  // subnormals aside

  float peak = 0;
  for (float v : *y) peak = std::max(peak, std::abs(v));
  auto done = moh::finish(*y);
  if (peak < 1e-4f) {
    FUZZ_CHECK(!done && done.error().kind == moh::MohError::Kind::Silent);
    return 0;
  }
  FUZZ_CHECK(done && !done->truncated);
  const auto s = finished(*y);
  FUZZ_CHECK(done->wav.size() == 44 + 2 * s.size() && !s.empty());
  FUZZ_CHECK(done->secs == static_cast<float>(static_cast<double>(s.size()) / 16000.0));
  const auto got = moh::read_pcm16_mono(std::string_view(done->wav).substr(44));
  // Float sums against double ones: a long sum of squares in floats drifts by up to a few
  // parts in a thousand, and the rounding.
  for (std::size_t i = 0; i < s.size(); ++i)
    FUZZ_CHECK(std::abs(got[i] - s[i]) <= 1 + 1e-2 * std::abs(s[i]));
  return 0;
}
