// The engine log's tail: no line that carries a password, a nonce, an authorisation or a
// token gets through.
#include "core/support/report.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string lines_of(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& l : v) out += l + "|";
  return out;
}

TEST(SupportLogTail, KeepsTheLastCleanLinesInFileOrder) {
  struct Case {
    std::string log;
    std::size_t max;
    std::string want;
  };
  const Case cases[] = {
      {"", 80, ""},
      {"\n", 80, "|"},
      {"a\nb", 80, "a|b|"},
      {"a\nb\n", 80, "a|b|"},
      {"a\r\nb\r\n", 80, "a|b|"},
      {"a\rb\r", 80, "a\rb\r|"},  // a carriage return alone ends no line
      {"a\n\n\nb\n", 80, "a|||b|"},
      {"1\n2\n3\n4\n", 2, "3|4|"},
      // Any letter case, also inside longer words.
      {"ok\nTOKEN x\nrefreshtoken\nclient_secret=1\nAuthorization: Digest\nauth_pass=2\n"
       "my password\nPasswd\nfine\n",
       80, "ok|fine|"},
      // Near misses stay.
      {"pass the call\nauth ok\nauthentic\ntok\nsecre\n", 80,
       "pass the call|auth ok|authentic|tok|secre|"},
      // Only ASCII letters are lowered.
      {"TOKEN\nTOKÈN\n", 80, "TOKÈN|"},
  };
  for (const auto& c : cases) EXPECT_EQ(lines_of(support::log_tail(c.log, c.max)), c.want) << c.log;
}

// A nonce and a password hash (ha1) are dropped as words of their own, in any letter case and
// between any other signs; inside longer words (a cipher suite's SHA1) the line stays.
TEST(SupportLogTail, NonceAndHa1AreWholeWords) {
  struct Case {
    std::string line;
    bool kept;
  };
  const Case cases[] = {
      {"nonce=\"a\"", false},
      {"WWW-Authenticate: Digest realm=\"x\", NONCE=\"a\"", false},
      {"nonce", false},
      {"nonce_count=1", false},
      {"ha1=c", false},
      {"auth info HA1: c", false},
      {"auth_ha1=c", false},
      {"(ha1)", false},
      {"srtp suite AES_CM_128_HMAC_SHA1_80", true},
      {"sha1 digest", true},
      {"ha1b column", true},
      {"ha12", true},
      {"cnonce=b", true},
      {"nonces", true},
      {"announce", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(support::log_tail("ok\n" + c.line + "\n", 80).size(), c.kept ? 2u : 1u) << c.line;
}

TEST(SupportLogTail, FiltersTheWholeLogBeforeTakingTheTail) {
  std::string log;
  for (int i = 1; i <= 100; ++i)
    log += (i % 10 < 3 ? "line " + std::to_string(i) + " " + (i % 2 ? "Token" : "tOkEn")
                       : "line " + std::to_string(i)) +
           "\n";
  auto tail = support::log_tail(log, 80);
  ASSERT_EQ(tail.size(), 70u);
  EXPECT_EQ(tail.front(), "line 3");
  EXPECT_EQ(tail.back(), "line 99");

  std::string clean;
  for (int i = 1; i <= 1000; ++i) clean += "riga " + std::to_string(i) + "\n";
  tail = support::log_tail(clean, 80);
  ASSERT_EQ(tail.size(), 80u);
  EXPECT_EQ(tail.front(), "riga 921");
  EXPECT_EQ(tail.back(), "riga 1000");
}

}  // namespace
