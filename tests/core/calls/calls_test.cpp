// The account a dial goes out on, at the edges of "a short internal number".
#include "core/calls/calls.hpp"

#include <gtest/gtest.h>

namespace {

account::AccountEntry entry(std::string id, bool enabled, bool pbx) {
  account::AccountEntry e;
  e.id = id;
  e.enabled = enabled;
  e.config.username = id;
  e.config.domain = id + ".example";
  e.config.pbx = pbx;
  return e;
}

TEST(DialAccount, ShortInternalNumbersGoOnTheFirstEnabledPbxLine) {
  struct Case {
    std::vector<account::AccountEntry> list;
    std::optional<std::string> wanted;
    const char* target;
    const char* want;  // the account's id, or the refusal
  };
  const auto a = entry("a", true, false);
  const auto p = entry("p", true, true);
  const auto q = entry("q", true, true);
  const auto off_pbx = entry("x", false, true);
  const Case cases[] = {
      {{a, p}, {}, "20", "p"},
      {{a, p}, {}, "123456", "p"},
      {{a, p}, {}, " 201 ", "p"},
      {{a, p}, {}, "2", "a"},
      {{a, p}, {}, "1234567", "a"},
      {{a, p}, {}, "2 01", "a"},
      {{a, p}, {}, "+201", "a"},
      {{a, p}, {}, "mario", "a"},
      {{a, off_pbx}, {}, "201", "a"},
      {{a, off_pbx, q, p}, {}, "201", "q"},
      {{p, a}, {}, "0612345678", "p"},
      {{a, p}, std::string("a"), "201", "a"},
      {{a, p}, std::string(""), "201", "p"},
      {{a, p}, std::string("z"), "201", "Account non trovato"},
      {{a, off_pbx}, std::string("x"), "201", "L'account «x» è disattivato"},
      {{off_pbx}, {}, "201", "Nessun account configurato"},
  };
  for (const auto& c : cases) {
    account::Accounts list{c.list, std::nullopt};
    auto got = calls::dial_account(list, c.wanted, c.target);
    EXPECT_EQ(got ? got->id : got.error(), c.want) << c.target;
  }
}

}  // namespace
