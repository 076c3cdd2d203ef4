// Support by mail: percent-encoding, the mail link and its shortening to the byte limit.
#include "core/support/mail.hpp"

#include "core/base/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using support::encode;
using support::mailto;

// The body of a link, decoded back to text.
std::string decoded_body(const std::string& link) {
  const auto at = link.find("&body=");
  std::string out;
  for (std::size_t i = at + 6; i < link.size(); ++i) {
    if (link[i] == '%') {
      out += static_cast<char>(std::stoi(link.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += link[i];
    }
  }
  return out;
}

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

const std::string kStart = "mailto:supporto@nuvora.it?subject=%5BNuvora%5D%20Aiuto&body=";

TEST(SupportMail, EncodingKeepsOnlyTheUnreservedCharacters) {
  EXPECT_EQ(encode("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(encode("[Nuvora] Non sento più l'audio\r\n"),
            "%5BNuvora%5D%20Non%20sento%20pi%C3%B9%20l%27audio%0D%0A");
  EXPECT_EQ(encode("è+&=?#%/:@"), "%C3%A8%2B%26%3D%3F%23%25%2F%3A%40");
  EXPECT_EQ(encode("…😀"), "%E2%80%A6%F0%9F%98%80");
  EXPECT_EQ(encode(std::string_view("\0\x7f", 2)), "%00%7F");
  EXPECT_EQ(encode(""), "");
}

TEST(SupportMail, AShortLinkIsTheWholeText) {
  const std::string body = "Buongiorno,\nnon sento più l'audio.\n\n-- Dati tecnici --\nNuvora";
  const std::string link = mailto(support::kSupportEmail, "[Nuvora] Aiuto", body, 1900);
  EXPECT_EQ(link, kStart + encode(body));
  EXPECT_EQ(decoded_body(link), body);
  EXPECT_EQ(mailto("a@b.it", "x", "", 10), "mailto:a@b.it?subject=x&body=");
}

TEST(SupportMail, ALongBodyIsCutByTenthsBackToItsLastLineFeed) {
  // Paragraphs of 99 characters and a line feed: 40 of them encode to far over the limit.
  std::string body;
  for (int i = 0; i < 40; ++i)
    body += std::string(2, static_cast<char>('a' + i % 26)) + repeat("è", 97) + "\n";
  const std::string link = mailto(support::kSupportEmail, "[Nuvora] Aiuto", body, 1900);
  ASSERT_LE(link.size(), 1900u);
  ASSERT_TRUE(link.starts_with(kStart));
  const std::string got = decoded_body(link);
  ASSERT_TRUE(text::is_valid_utf8(got));
  ASSERT_TRUE(got.ends_with("\n[…]"));
  // The marker once, after whole paragraphs of the start of the description.
  const std::string kept = got.substr(0, got.size() - std::string("\n[…]").size());
  EXPECT_EQ(got.find("[…]"), kept.size() + 1);
  EXPECT_TRUE(body.starts_with(kept + "\n")) << kept;

  // Each pass by hand: nine tenths, back to the last line feed, then the marker; until it fits.
  std::string expect = body;
  while ((kStart + encode(expect)).size() > 1900) {
    const std::size_t n = text::char_count(expect);
    std::string cut(text::take_chars(expect, n * 9 / 10));
    if (auto lf = cut.rfind('\n'); lf != std::string::npos) cut.resize(lf);
    expect = cut + "\n[…]";
  }
  EXPECT_EQ(got, expect);
}

TEST(SupportMail, WithoutLineFeedsEachPassKeepsNineTenthsOnACharacterBoundary) {
  // 1000 two-byte characters: 6000 bytes encoded. 1000 -> 900 + marker -> 813 ... until it fits.
  const std::string body = repeat("à", 1000);
  const std::string link = mailto("a@b.it", "x", body, 1900);
  ASSERT_LE(link.size(), 1900u);
  const std::string got = decoded_body(link);
  ASSERT_TRUE(text::is_valid_utf8(got));
  std::size_t n = 1000;
  std::string expect = body;
  while (("mailto:a@b.it?subject=x&body=" + encode(expect)).size() > 1900) {
    n = text::char_count(expect);
    expect = std::string(text::take_chars(expect, n * 9 / 10)) + "\n[…]";
  }
  EXPECT_EQ(got, expect);
  // A cut inside a character would have left half of it: none is ever taken apart.
  for (std::size_t limit = 1880; limit <= 1900; ++limit)
    EXPECT_TRUE(text::is_valid_utf8(decoded_body(mailto("a@b.it", "x", body, limit)))) << limit;
  // The limit counts the encoded bytes of the whole link.
  const std::string fits = repeat("à", 100);
  const std::size_t exact = ("mailto:a@b.it?subject=x&body=" + encode(fits)).size();
  EXPECT_EQ(mailto("a@b.it", "x", fits, exact), "mailto:a@b.it?subject=x&body=" + encode(fits));
  EXPECT_NE(mailto("a@b.it", "x", fits, exact - 1), "mailto:a@b.it?subject=x&body=" + encode(fits));
}

TEST(SupportMail, ASubjectTooLongForAnyBodyEndsWithTheLinkOverTheLimit) {
  // 160 characters outside the Basic Multilingual Plane: 1920 bytes of subject alone.
  const std::string subject = repeat("😀", 160);
  const std::string link = mailto("a@b.it", subject, repeat("testo ", 300), 1900);
  const std::string start = "mailto:a@b.it?subject=" + encode(subject) + "&body=";
  ASSERT_TRUE(link.starts_with(start));
  // The body was cut as far as it goes, never the subject.
  const std::string body = decoded_body(link);
  EXPECT_TRUE(body.ends_with("\n[…]")) << body;
  EXPECT_LE(text::char_count(body), 45u);
}

}  // namespace
