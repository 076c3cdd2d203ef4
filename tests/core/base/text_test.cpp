// Text helpers: the White_Space set, trimming, UTF-8 walking and case mapping.
#include "core/base/text.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace {

std::string utf8(char32_t c) {
  std::string s;
  text::append_utf8(s, c);
  return s;
}

TEST(Text, WhiteSpaceSetIsExactlyTheUnicodeOne) {
  const char32_t white[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,  0x1680,
                            0x2000, 0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t c : white)
    EXPECT_TRUE(text::is_white_space(c)) << std::hex << static_cast<unsigned>(c);
  // Look-alikes that are not White_Space: zero-width space, BOM, mongolian vowel separator.
  const char32_t other[] = {0x08,   0x0E,   0x1F,   0x21,   0x84,   0x86,   0x9F,  0x180E,
                            0x200B, 0x2027, 0x202A, 0x205E, 0x2060, 0xFEFF, 0x3001};
  for (char32_t c : other)
    EXPECT_FALSE(text::is_white_space(c)) << std::hex << static_cast<unsigned>(c);
}

TEST(Text, TrimRemovesEveryWhiteSpaceAtBothEnds) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"  a b  ", "a b"},
      {utf8(0x3000) + "x" + utf8(0xA0) + "\t\n", "x"},
      {utf8(0x200B) + "x", utf8(0x200B) + "x"},  // zero-width space stays
      {utf8(0x85) + utf8(0x2028), ""},
      {"", ""},
      {"\xff ", "\xff"},  // an invalid byte is not white space
  };
  for (const auto& c : cases) EXPECT_EQ(text::trim(c.in), c.want) << c.in;
  EXPECT_TRUE(text::is_blank(" \t" + utf8(0x2003)));
  EXPECT_FALSE(text::is_blank(" . "));
  EXPECT_EQ(text::trim_start("  a "), "a ");
  EXPECT_EQ(text::trim_end("  a "), "  a");
}

TEST(Text, CodePointsCountsAndCuts) {
  const std::string s = "a\xC3\xA0\xF0\x9F\x98\x80z";  // a à 😀 z
  EXPECT_EQ(text::char_count(s), 4u);
  EXPECT_EQ(text::take_chars(s, 2), "a\xC3\xA0");
  EXPECT_EQ(text::take_chars(s, 3), "a\xC3\xA0\xF0\x9F\x98\x80");
  EXPECT_EQ(text::take_chars(s, 10), s);
  EXPECT_TRUE(text::is_valid_utf8(s));
  EXPECT_FALSE(text::is_valid_utf8("\xC3"));
  EXPECT_FALSE(text::is_valid_utf8("\xED\xA0\x80"));  // a surrogate
  EXPECT_EQ(text::to_valid_utf8("a\xC3"), "a\xEF\xBF\xBD");
}

TEST(Text, CaseMapping) {
  EXPECT_EQ(text::ascii_lower("SIP:Ab\xC3\x80"), "sip:ab\xC3\x80");  // À untouched
  EXPECT_EQ(text::ascii_upper("quoted-printable"), "QUOTED-PRINTABLE");
  EXPECT_TRUE(text::iequals_ascii("Tel:", "tEL:"));
  EXPECT_TRUE(text::starts_with_ascii_ci("CALLTO:123", "callto:"));
  EXPECT_FALSE(text::starts_with_ascii_ci("cal", "callto:"));
  EXPECT_TRUE(text::is_ascii_digits("0123"));
  EXPECT_FALSE(text::is_ascii_digits(""));
  EXPECT_FALSE(text::is_ascii_digits("12a"));
}

TEST(Text, FromUtf16BothOrders) {
  struct Case {
    std::string le;  // little-endian bytes; the big-endian case swaps each pair
    std::string want;
  };
  const Case cases[] = {
      {std::string("M\0a\0r\0i\0o\0", 10), "Mario"},
      {std::string("\xE0\0\xAC\x20", 4), "à€"},
      {std::string("\x3D\xD8\x00\xDE", 4), "\xF0\x9F\x98\x80"},  // a surrogate pair
      {std::string("\x3D\xD8"
                   "A\0",
                   4),
       "\xEF\xBF\xBD"
       "A"},  // high alone, then A
      {std::string("\x00\xDE"
                   "A\0",
                   4),
       "\xEF\xBF\xBD"
       "A"},                                         // low alone
      {std::string("\x3D\xD8", 2), "\xEF\xBF\xBD"},  // high at the end
      {std::string("A\0B", 3), "A\xEF\xBF\xBD"},     // an odd last byte
      {std::string("\0\0", 2), std::string(1, '\0')},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::from_utf16(c.le, false), c.want);
    std::string be = c.le;
    for (std::size_t i = 0; i + 1 < be.size(); i += 2) std::swap(be[i], be[i + 1]);
    EXPECT_EQ(text::from_utf16(be, true), c.want);
  }
}

TEST(Text, FromWindows1252EveryHighByte) {
  // 0x80..0x9F as browsers read them; the five undefined bytes are C1 controls.
  const char32_t high[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                             0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                             0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                             0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
  for (int b = 0; b < 256; ++b) {
    const char32_t want = b >= 0x80 && b < 0xA0 ? high[b - 0x80] : static_cast<char32_t>(b);
    EXPECT_EQ(text::from_windows1252(std::string(1, static_cast<char>(b))), utf8(want))
        << std::hex << b;
  }
  EXPECT_EQ(text::from_windows1252("Citt\xE0 \x80 5"), "Città € 5");
}

TEST(Text, SplitBlanks) {
  const auto parts = text::split_blanks("  a\tbb \r\n c ");
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0], "a");
  EXPECT_EQ(parts[1], "bb");
  EXPECT_EQ(parts[2], "c");
  EXPECT_TRUE(text::split_blanks(" \t ").empty());
}

TEST(Text, Base64IsTheStandardAlphabetWithPadding) {
  struct Case {
    std::string in, want;
  };
  // RFC 4648's vectors, then bytes that need "+" and "/" and a zero byte.
  const Case cases[] = {{"", ""},
                        {"f", "Zg=="},
                        {"fo", "Zm8="},
                        {"foo", "Zm9v"},
                        {"foob", "Zm9vYg=="},
                        {"fooba", "Zm9vYmE="},
                        {"foobar", "Zm9vYmFy"},
                        {std::string("\xfb\xff\xbf", 3), "+/+/"},
                        {std::string("\0\0", 2), "AAA="}};
  for (const auto& c : cases) EXPECT_EQ(text::base64(c.in), c.want) << c.want;
}

TEST(Text, Base64DecodesOnlyWhatTheEncoderWrites) {
  struct Case {
    std::string in;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9vYmFy", "foobar"},
      {"+/+/", std::string("\xfb\xff\xbf", 3)},
      {"AAA=", std::string("\0\0", 2)},
      // Padding left out, doubled or in the middle.
      {"Zg", std::nullopt},
      {"Zm8", std::nullopt},
      {"Zg===", std::nullopt},
      {"Z===", std::nullopt},
      {"====", std::nullopt},
      {"Zg==Zg==", std::nullopt},
      // White space, line breaks and other alphabets.
      {"Zm9v\nYmFy", std::nullopt},
      {"Zm9v YmFy", std::nullopt},
      {" Zm9vYmFy", std::nullopt},
      {"Zm9vYmFy\r\n", std::nullopt},
      {"-_-_", std::nullopt},
      {std::string("Zm\0v", 4), std::nullopt},
      // Bits beyond the last byte that no encoder sets.
      {"Zh==", std::nullopt},
      {"Zm9=", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(text::from_base64(c.in), c.want) << c.in;
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  for (std::size_t n = 0; n <= all.size(); n += 37)
    EXPECT_EQ(text::from_base64(text::base64(all.substr(0, n))), all.substr(0, n)) << n;
}

}  // namespace
