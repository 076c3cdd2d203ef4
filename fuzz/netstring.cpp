// Netstring decoder: the stream cut at random places gives what it gives in one piece, and
// both agree with a plain reading of the frame rules.
#include "core/base/netstring.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <optional>
#include <string>
#include <vector>

#include "fuzz.hpp"

namespace {

struct Outcome {
  std::vector<std::string> frames;
  std::optional<netstring::NetstringError::Kind> error;
  std::uint64_t length = 0;  // TooLong
  std::size_t rest = 0;      // bytes left waiting when there was no error
};

// The frame rules read the simplest way, one frame after the other.
Outcome reference(std::string_view s) {
  using Kind = netstring::NetstringError::Kind;
  Outcome out;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  while (!s.empty()) {
    const auto colon = s.find(':');
    if (colon == std::string_view::npos) {
      bool digits = s.size() <= 10;
      for (char c : s) digits = digits && digit(c);
      if (!digits) out.error = Kind::BadHeader;
      else out.rest = s.size();
      return out;
    }
    bool header = colon >= 1 && colon <= 9;
    std::uint64_t n = 0;
    for (std::size_t i = 0; header && i < colon; ++i) {
      header = digit(s[i]);
      n = n * 10 + static_cast<std::uint64_t>(s[i] - '0');
    }
    if (!header) {
      out.error = Kind::BadHeader;
      return out;
    }
    if (n > netstring::DECODER_LIMIT) {
      out.error = Kind::TooLong;
      out.length = n;
      return out;
    }
    if (s.size() < colon + n + 2) {
      out.rest = s.size();
      return out;
    }
    if (s[colon + 1 + n] != ',') {
      out.error = Kind::MissingTerminator;
      return out;
    }
    out.frames.emplace_back(s.substr(colon + 1, n));
    s.remove_prefix(colon + n + 2);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  // The first bytes choose where the stream is cut; the rest is the stream.
  std::vector<std::size_t> cuts;
  const std::size_t ncuts = in.ConsumeIntegralInRange<std::size_t>(0, 16);
  for (std::size_t i = 0; i < ncuts; ++i)
    cuts.push_back(in.ConsumeIntegralInRange<std::size_t>(0, 64));
  const std::string stream = in.ConsumeRemainingBytesAsString();
  const Outcome want = reference(stream);

  netstring::Decoder whole;
  auto all = whole.push(stream);
  if (want.error) {
    FUZZ_CHECK(!all);
    FUZZ_CHECK(all.error().kind == *want.error);
    FUZZ_CHECK(all.error().length == want.length);
  } else {
    FUZZ_CHECK(all);
    FUZZ_CHECK(*all == want.frames);
    FUZZ_CHECK(whole.buffered() == want.rest);
  }

  netstring::Decoder pieces;
  std::vector<std::string> got;
  std::optional<netstring::NetstringError> failed;
  std::size_t at = 0;
  for (std::size_t i = 0; at < stream.size() && !failed; ++i) {
    const std::size_t n =
        i < cuts.size() ? std::min(cuts[i], stream.size() - at) : stream.size() - at;
    auto r = pieces.push(std::string_view(stream).substr(at, n));
    at += n;
    if (!r) failed = r.error();
    else got.insert(got.end(), r->begin(), r->end());
  }
  if (want.error) {
    // The frames completed by the failing push are not returned: what came is a prefix.
    FUZZ_CHECK(failed && failed->kind == *want.error && failed->length == want.length);
    FUZZ_CHECK(got.size() <= want.frames.size());
    for (std::size_t i = 0; i < got.size(); ++i) FUZZ_CHECK(got[i] == want.frames[i]);
  } else {
    FUZZ_CHECK(!failed);
    FUZZ_CHECK(got == want.frames);
    FUZZ_CHECK(pieces.buffered() == want.rest);
  }

  // What the encoder writes reads back frame for frame.
  std::string encoded;
  for (const auto& f : want.frames) encoded += netstring::encode(f);
  netstring::Decoder again;
  auto back = again.push(encoded);
  FUZZ_CHECK(back && *back == want.frames && again.buffered() == 0);
  return 0;
}
