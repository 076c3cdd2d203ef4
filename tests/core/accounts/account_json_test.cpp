// JSON forms of accounts: what the readers accept and refuse, and what the writers write.
#include "core/accounts/account.hpp"

#include <gtest/gtest.h>

namespace {

using account::AccountConfig;
using account::Accounts;
using account::SrtpMode;
using account::Transport;

// Reads from text and not from a parsed value, so the errors carry the line and column that the
// tables below expect.
std::expected<AccountConfig, json::Error> config_of(std::string_view text) {
  return json::read_text<AccountConfig>(text, account::read_config);
}
std::expected<Accounts, json::Error> accounts_of(std::string_view text) {
  return json::read_text<Accounts>(text, account::read_accounts);
}
// Tells only whether the text was read, or else the full message. The tables therefore say nothing
// about the values of an "ok" case; those are checked after the loops.
template <class T>
std::string outcome(const std::expected<T, json::Error>& r) {
  return r ? std::string("ok") : r.error().display();
}

// Exactly the three keys that must be present. display_name may be empty, but leaving it out is an
// error.
constexpr const char* kMinimal = R"({"display_name":"","username":"bob","domain":"d"})";

TEST(AccountJsonConfig, DefaultsAndValues) {
  auto c = config_of(kMinimal);
  // The message is evaluated only on failure, which matters because error() may be called only
  // when there is no value.
  ASSERT_TRUE(c) << c.error().display();
  EXPECT_EQ(c->username, "bob");
  EXPECT_EQ(c->auth_user, std::nullopt);
  EXPECT_EQ(c->transport, Transport::Udp);
  EXPECT_EQ(c->outbound_proxy, std::nullopt);
  EXPECT_EQ(c->regint, 300u);
  EXPECT_EQ(c->srtp, SrtpMode::Off);
  EXPECT_FALSE(c->pbx);

  // The keys stand in reverse order to show that order does not matter in the object form. The
  // enumerations use their {"word": null} form, and the unknown key "extra" is skipped together
  // with its nested value.
  auto full = config_of(R"({"pbx":true,"srtp":{"mandatory":null},"regint":4294967295,
    "outbound_proxy":null,"transport":{"tls":null},"domain":"d","auth_user":"",
    "username":"u","display_name":"N","extra":[1,{"a":2}]})");
  ASSERT_TRUE(full) << full.error().display();
  EXPECT_EQ(full->transport, Transport::Tls);
  EXPECT_EQ(full->srtp, SrtpMode::Mandatory);
  EXPECT_EQ(full->regint, 4294967295u);
  EXPECT_EQ(full->auth_user, "");  // present and empty stays apart from absent
  EXPECT_EQ(full->outbound_proxy, std::nullopt);
  EXPECT_TRUE(full->pbx);
}

TEST(AccountJsonConfig, RefusedValues) {
  struct Case {
    std::string text;
    const char* want;
  };
  // Puts the member under test last, after 49 fixed characters, and the expected columns depend on
  // that length. For "regint":4294967296 the key ends at 57, the colon is 58 and the ten digits
  // end at 68, the column in the message. Changing this prefix shifts the columns of the cases
  // built with it.
  auto with = [](std::string member) {
    return R"({"display_name":"","username":"bob","domain":"d",)" + member + "}";
  };
  // The column shows how far reading had come. A wrong value is reported at its last character, a
  // repeated key at the end of its second name and before its value, and a missing key at the
  // closing brace, as in "{}" with column 2. The number 3e2 counts as floating point although it
  // is whole, and is named as 300.0. A tenth array value is not skipped like an unknown key but
  // refused.
  const Case cases[] = {
      // regint: a whole number of 32 bits without sign, nothing else.
      {with(R"("regint":0)"), "ok"},
      {with(R"("regint":4294967295)"), "ok"},
      {with(R"("regint":4294967296)"),
       "invalid value: integer `4294967296`, expected u32 at line 1 column 68"},
      {with(R"("regint":-1)"), "invalid value: integer `-1`, expected u32 at line 1 column 60"},
      {with(R"("regint":300.0)"),
       "invalid type: floating point `300.0`, expected u32 at line 1 column 63"},
      {with(R"("regint":3e2)"),
       "invalid type: floating point `300.0`, expected u32 at line 1 column 61"},
      {with(R"("regint":"300")"), "invalid type: string \"300\", expected u32 at line 1 column 63"},
      {with(R"("regint":null)"), "invalid type: null, expected u32 at line 1 column 62"},
      // Enumeration words: lower case only, string or {"word": null}.
      {with(R"("transport":"tcp")"), "ok"},
      {with(R"("transport":"TLS")"),
       "unknown variant `TLS`, expected one of `udp`, `tcp`, `tls` at line 1 column 66"},
      {with(R"("transport":{"tls":1})"),
       "invalid type: integer `1`, expected unit variant at line 1 column 69"},
      {with(R"("transport":{"tls":null,"udp":null})"),
       "invalid value: map, expected map with a single key at line 1 column 84"},
      {with(R"("transport":2)"),
       "invalid type: integer `2`, expected enum Transport at line 1 column 62"},
      {with(R"("srtp":"Optional")"),
       "unknown variant `Optional`, expected one of `off`, `optional`, `mandatory` at line 1 "
       "column 66"},
      // Kinds: 1 is not a boolean, null only where an option is.
      {with(R"("pbx":1)"), "invalid type: integer `1`, expected a boolean at line 1 column 56"},
      {with(R"("auth_user":null)"), "ok"},
      {with(R"("auth_user":5)"),
       "invalid type: integer `5`, expected a string at line 1 column 62"},
      {R"({"display_name":null,"username":"bob","domain":"d"})",
       "invalid type: null, expected a string at line 1 column 20"},
      // A key twice is refused, even with the same value.
      {with(R"("pbx":true,"pbx":true)"), "duplicate field `pbx` at line 1 column 65"},
      {R"({"display_name":"","username":"bob","username":"bob","domain":"d"})",
       "duplicate field `username` at line 1 column 46"},
      // Missing required keys: display_name, then username, then domain.
      {R"({"domain":"d","username":"u"})", "missing field `display_name` at line 1 column 29"},
      {R"({"domain":"d"})", "missing field `display_name` at line 1 column 14"},
      {R"({"display_name":"","domain":"d"})", "missing field `username` at line 1 column 32"},
      {R"({"display_name":"","username":"u"})", "missing field `domain` at line 1 column 34"},
      {R"({})", "missing field `display_name` at line 1 column 2"},
      // The array form: values by position; defaults may be left off the end, options not.
      {R"(["N","u",null,"d","tls",null,0,"optional",true])", "ok"},
      {R"(["N","u",null,"d",{"udp":null},null])", "ok"},
      {R"(["N","u",null,"d"])",
       "invalid length 4, expected struct AccountConfig with 9 elements at line 1 column 18"},
      {R"(["N","u",null])",
       "invalid length 3, expected struct AccountConfig with 9 elements at line 1 column 14"},
      {R"(["N","u","a","d","udp",null,300,"off",false,1])",
       "trailing characters at line 1 column 45"},
      {R"("bob")",
       "invalid type: string \"bob\", expected struct AccountConfig at line 1 column 5"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(config_of(c.text)), c.want) << c.text;

  // "ok" in the table would not reveal values put in the wrong fields. The positions are
  // display_name, username, auth_user, domain, transport, outbound_proxy, regint, srtp, pbx, the
  // same order in which to_json writes the keys.
  auto positional = config_of(R"(["N","u",null,"d","tls",null,0,"optional",true])");
  ASSERT_TRUE(positional);
  EXPECT_EQ(positional->transport, Transport::Tls);
  EXPECT_EQ(positional->srtp, SrtpMode::Optional);
  EXPECT_EQ(positional->regint, 0u);
  EXPECT_TRUE(positional->pbx);
}

TEST(AccountJsonList, EntriesAndTheList) {
  struct Case {
    std::string text;
    const char* want;
  };
  // Columns count from the start of the whole text, not from the entry: in the case with "id"
  // twice the list opens at 9, the entry at 10, and the second "id" ends at 23. An entry that
  // lacks both its id and its display_name is reported for the id. Only "default" may be null;
  // "list", "label" and "enabled" may be left out but not set to null. Two entries with the same
  // id, a space in the user name and no domain are still read, so a caller must not take a
  // successful read for a valid list.
  const Case cases[] = {
      {"{}", "ok"},
      {R"({"list":[],"default":null})", "ok"},
      {R"({"list":null})", "invalid type: null, expected a sequence at line 1 column 12"},
      {R"({"default":5})", "invalid type: integer `5`, expected a string at line 1 column 12"},
      {R"({"list":[],"list":[]})", "duplicate field `list` at line 1 column 17"},
      // An entry is an object only; its id is required and reported before settings.
      {R"({"list":[["a","",true,false,"","u",null,"d"]]})",
       "invalid type: sequence, expected struct AccountEntry at line 1 column 44"},
      {R"({"list":[{"username":"u"}]})", "missing field `id` at line 1 column 25"},
      {R"({"list":[{"id":"a","username":"u"}]})",
       "missing field `display_name` at line 1 column 34"},
      {R"({"list":[{"id":"a","label":null,"display_name":"","username":"u","domain":"d"}]})",
       "invalid type: null, expected a string at line 1 column 31"},
      {R"({"list":[{"id":"a","enabled":null,"display_name":"","username":"u","domain":"d"}]})",
       "invalid type: null, expected a boolean at line 1 column 33"},
      {R"({"list":[{"id":"a","id":"b","display_name":"","username":"u","domain":"d"}]})",
       "duplicate field `id` at line 1 column 23"},
      {R"({"list":[{"id":"a","display_name":"","username":"u","domain":"d","domain":"d"}]})",
       "duplicate field `domain` at line 1 column 73"},
      {R"({"list":[{"id":"a","display_name":"","username":"u","domain":"d","transport":"UDP"}]})",
       "unknown variant `UDP`, expected one of `udp`, `tcp`, `tls` at line 1 column 82"},
      // The array form of the list: [list, default].
      {R"([[],"x"])", "ok"},
      {R"([[]])", "invalid length 1, expected struct Accounts with 2 elements at line 1 column 4"},
      {"[]", "invalid length 0, expected struct Accounts with 2 elements at line 1 column 2"},
      // Reading never validates: nine entries, repeated ids and bad names are read.
      {R"({"list":[{"id":"x","display_name":"","username":"a b","domain":""},
                   {"id":"x","display_name":"","username":"a b","domain":""}]})",
       "ok"},
      // Syntax faults name their place.
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\n  \"list\": [\n", "EOF while parsing a value at line 3 column 0"},
      {"{\"list\": [}", "expected value at line 1 column 11"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(accounts_of(c.text)), c.want) << c.text;

  // The id comes last and unknown keys stand at both levels, so the reader may not rely on the id
  // being first.
  auto a = accounts_of(
      R"({"junk":1,"default":"a","list":[{"display_name":"","username":"u","domain":"d","id":"a",
          "more":{"x":[]}}]})");
  ASSERT_TRUE(a) << a.error().display();
  // Stops the test before list[0] is read if the entry was lost.
  ASSERT_EQ(a->list.size(), 1u);
  // The JSON key is "default", the field default_id.
  EXPECT_EQ(a->default_id, "a");
  // The entry gives none of these three keys, so an absent label is empty, an absent enabled is
  // true and an absent managed is false.
  EXPECT_EQ(a->list[0].label, "");
  EXPECT_TRUE(a->list[0].enabled);
  EXPECT_FALSE(a->list[0].managed);
  EXPECT_EQ(a->list[0].config.username, "u");

  // An already parsed value reads by the same rules (no positions there).
  json::Value v = {{"list", json::Value::array({{{"id", "a"}, {"username", "u"}}})}};
  auto from_value = account::read_accounts(json::from_value(v));
  ASSERT_FALSE(from_value);
  // Same wording as for text, but without "at line ... column ...", because a parsed value no
  // longer knows where it stood.
  EXPECT_EQ(from_value.error().display(), "missing field `display_name`");
}

TEST(AccountJsonWrite, KeyOrderNullsAndRoundTrip) {
  Accounts a;
  account::AccountEntry e;
  e.id = "0a1b2c3d";
  // Quotes and a letter outside ASCII, which the writer has to escape or encode and the reader has
  // to bring back unchanged.
  e.label = "Uff\u00ECcio \"1\"";
  // Differs from the default on purpose, as does the regint of 0 below: a writer that dropped
  // false or zero would let the reader fill in true and 300, and the round trip would fail.
  e.enabled = false;
  e.config.display_name = "Mario";
  e.config.username = "201";
  e.config.domain = "pbx.example.it";
  e.config.auth_user = "a201";
  e.config.transport = Transport::Tls;
  e.config.srtp = SrtpMode::Optional;
  e.config.regint = 0;
  a.list.push_back(e);

  // Compared as text, so the order of the keys is part of what is checked. The unset proxy is
  // written as null and not left out, which the array form of the reader also expects at that
  // position.
  EXPECT_EQ(json::dump(account::to_json(e.config)),
            R"({"display_name":"Mario","username":"201","auth_user":"a201",)"
            R"("domain":"pbx.example.it","transport":"tls","outbound_proxy":null,"regint":0,)"
            R"("srtp":"optional","pbx":false})");
  EXPECT_EQ(json::dump(account::to_json(Accounts{})), R"({"list":[],"default":null})");
  // The file form has an indent of two spaces and no line break at the end. An empty list stays on
  // one line, and a missing default is written as null.
  EXPECT_EQ(account::accounts_file_text(Accounts{}), "{\n  \"list\": [],\n  \"default\": null\n}");

  // Goes through the file text and back, then compares the complete list. The label and the
  // enabled flag are checked only here, since the text above covers just the settings of the
  // entry.
  auto back = accounts_of(account::accounts_file_text(a));
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, a);
}

}  // namespace
