// Netstring framing: encoder, incremental decoder and its three faults.
#include "core/base/netstring.hpp"

#include <gtest/gtest.h>

namespace {

using netstring::NetstringError;

// Feeds each chunk in turn; the outcome of every push, as text.
std::vector<std::string> run(std::initializer_list<std::string> chunks) {
  netstring::Decoder d;
  std::vector<std::string> out;
  for (const auto& c : chunks) {
    auto r = d.push(c);
    if (!r) {
      out.push_back("error: " + r.error().display());
      continue;
    }
    std::string frames;
    for (const auto& f : *r) frames += "[" + f + "]";
    out.push_back(frames);
  }
  return out;
}

TEST(Netstring, EncodesTheLengthWithoutLeadingZeros) {
  EXPECT_EQ(netstring::encode(""), "0:,");
  EXPECT_EQ(netstring::encode("ab"), "2:ab,");
  EXPECT_EQ(netstring::encode(std::string(5'000'000, 'x')).substr(0, 8), "5000000:");
}

TEST(Netstring, DecoderTable) {
  struct Case {
    const char* name;
    std::initializer_list<std::string> chunks;
    std::vector<std::string> want;
  };
  const std::string big_header = "4194304:";
  const Case cases[] = {
      {"empty payload", {"0:,"}, {"[]"}},
      {"leading zeros", {"007:abcdefg,"}, {"[abcdefg]"}},
      {"two frames at once", {"1:a,2:bc,"}, {"[a][bc]"}},
      {"frame then start of next", {"1:a,3:b", "cd,"}, {"[a]", "[bcd]"}},
      {"split header", {"1", "2:abcdefghijkl,"}, {"", "[abcdefghijkl]"}},
      {"digits then letter", {"12x"}, {"error: intestazione netstring non valida"}},
      {"ten digits wait", {"1234567890"}, {""}},
      {"eleven bytes fail", {"12345678901"}, {"error: intestazione netstring non valida"}},
      {"ten digit header", {"1234567890:"}, {"error: intestazione netstring non valida"}},
      {"colon first", {":abc,"}, {"error: intestazione netstring non valida"}},
      {"limit waits", {big_header}, {""}},
      {"over limit", {"4194305:"}, {"error: frame netstring troppo grande (4194305 byte)"}},
      {"bad terminator", {"3:abc;"}, {"error: terminatore ',' mancante"}},
      {"terminator not yet here", {"3:abc"}, {""}},
      {"frame then bad header", {"1:a,x:"}, {"error: intestazione netstring non valida"}},
      {"byte by byte", {"2", ":", "h", "i", ","}, {"", "", "", "", "[hi]"}},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.chunks), c.want) << c.name;
}

TEST(Netstring, KeepsOnlyTheStartOfTheNextFrame) {
  netstring::Decoder d;
  ASSERT_TRUE(d.push("3:abc,2:d"));
  EXPECT_EQ(d.buffered(), 3u);
  auto r = d.push("e,");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0], "de");
  EXPECT_EQ(d.buffered(), 0u);
}

TEST(Netstring, TheLimitItselfPassesAndAFailureKeepsTheFailingFrame) {
  netstring::Decoder d;
  auto whole = d.push(netstring::encode(std::string(netstring::DECODER_LIMIT, 'x')));
  ASSERT_TRUE(whole);
  ASSERT_EQ(whole->size(), 1u);
  EXPECT_EQ((*whole)[0].size(), netstring::DECODER_LIMIT);

  netstring::Decoder e;
  ASSERT_FALSE(e.push("1:a,x:"));
  EXPECT_EQ(e.buffered(), 2u);  // the frame before it was consumed, the bad one kept
}

TEST(Netstring, RefusesAFrameTheEncoderAccepts) {
  netstring::Decoder d;
  auto r = d.push(netstring::encode(std::string(5'000'000, 'x')));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, NetstringError::Kind::TooLong);
  EXPECT_EQ(r.error().length, 5'000'000u);
}

}  // namespace
