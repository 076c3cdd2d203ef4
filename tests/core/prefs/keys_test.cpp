// The speed-key panel: loading with count repair, validation, saving, extension numbers.
#include "core/prefs/keys.hpp"
#include "core/base/fs.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace {

using keys::KeyPanel;
using keys::SpeedKey;

// A keys array with programmed keys at the given 1-based positions.
std::string keys_array(std::size_t length, std::initializer_list<std::size_t> programmed) {
  // Key i carries the number 200 + i, so a loaded key can be told from its neighbours.
  // keys_array(2, {2}) gives [null,{"label":"k","number":"202"}].
  std::string s = "[";
  for (std::size_t i = 1; i <= length; ++i) {
    if (i > 1) s += ",";
    bool on = false;
    // A linear search is enough for these short lists. A position above length matches nothing and
    // is silently left out.
    for (auto p : programmed) on = on || p == i;
    s += on ? R"({"label":"k","number":")" + std::to_string(200 + i) + "\"}" : "null";
  }
  return s + "]";
}

// A stored count of 8 or 128 is kept, and keys past it are dropped. Otherwise the last programmed
// key picks the size: key 20 needs 32, key 33 needs 64. With no key the result is 16, not 8, and a
// key past 128 cannot be kept.
TEST(KeysLoad, CountRepair) {
  struct Case {
    const char* name;
    std::string file;  // empty: no file
    std::size_t count;
    std::vector<std::size_t> programmed;  // positions left in the loaded panel
  };
  // The last four rows, from "bad during_call" on, show that one bad field discards the whole
  // file: most of them store a valid count of 8, yet the default 16 empty slots come back.
  const Case cases[] = {
      {"no file", "", 16, {}},
      {"count 12, key at 20", R"({"count":12,"keys":)" + keys_array(20, {20}) + "}", 32, {20}},
      {"count 12, no key", R"({"count":12,"keys":)" + keys_array(12, {}) + "}", 16, {}},
      {"count 20, key at 20", R"({"count":20,"keys":)" + keys_array(20, {20}) + "}", 32, {20}},
      {"count 200, key at 150",
       R"({"count":200,"keys":)" + keys_array(150, {3, 150}) + "}",
       128,
       {3}},
      {"count 8, ten entries", R"({"count":8,"keys":)" + keys_array(10, {2, 10}) + "}", 8, {2}},
      {"count 8, twelve keys",
       R"({"count":8,"keys":)" + keys_array(12, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}) + "}",
       8,
       {1, 2, 3, 4, 5, 6, 7, 8}},
      {"count 128, three keys",
       R"({"count":128,"keys":)" + keys_array(3, {1, 2, 3}) + "}",
       128,
       {1, 2, 3}},
      {"count 0", R"({"count":0,"keys":)" + keys_array(40, {33}) + "}", 64, {33}},
      // Each size takes its last place itself; one place more needs the next size.
      {"count 12, key at 16", R"({"count":12,"keys":)" + keys_array(16, {16}) + "}", 16, {16}},
      {"count 12, key at 17", R"({"count":12,"keys":)" + keys_array(17, {17}) + "}", 32, {17}},
      {"count 40, key at 32", R"({"count":40,"keys":)" + keys_array(40, {32}) + "}", 32, {32}},
      {"count 40, key at 64", R"({"count":40,"keys":)" + keys_array(64, {64}) + "}", 64, {64}},
      {"count 40, key at 65", R"({"count":40,"keys":)" + keys_array(65, {65}) + "}", 128, {65}},
      {"bad during_call", R"({"count":8,"during_call":"later"})", 16, {}},
      {"negative count", R"({"count":-8})", 16, {}},
      {"key without number", R"({"count":8,"keys":[{"label":"x"}]})", 16, {}},
      {"key of wrong type", R"({"count":8,"keys":[5]})", 16, {}},
  };
  for (const auto& c : cases) {
    // A fresh directory per case keeps one case's keys.json from being read by the next, and lets
    // the first case run with no file at all.
    test_support::TempDir dir;
    if (!c.file.empty()) {
      ASSERT_TRUE(fsutil::replace_file(dir.path() / "keys.json", c.file));
    }
    const KeyPanel p = KeyPanel::load(dir.path());
    EXPECT_EQ(p.count, c.count) << c.name;
    ASSERT_EQ(p.keys.size(), c.count) << c.name;
    std::vector<std::size_t> got;
    // Slots are 0-based and the table is 1-based, hence i + 1. The vectors are compared in order,
    // so the positions in the table must be ascending.
    for (std::size_t i = 0; i < p.keys.size(); ++i)
      if (p.keys[i]) got.push_back(i + 1);
    EXPECT_EQ(got, c.programmed) << c.name;
  }
}

TEST(KeysLoad, DefaultPanel) {
  test_support::TempDir dir;
  const KeyPanel p = KeyPanel::load(dir.path());
  // Equality with KeyPanel{} would still hold if the defaults changed, so the lines below pin the
  // values themselves.
  EXPECT_EQ(p, KeyPanel{});
  EXPECT_EQ(p.pickup_prefix, "**");
  EXPECT_EQ(p.during_call, keys::DuringCall::Blind);
  EXPECT_FALSE(p.side);
}

// Takes the panel by value because validate() rewrites it while checking. Success and failure both
// become a string, so one table column can hold either.
std::string validated(KeyPanel p) {
  auto r = p.validate();
  return r ? "ok" : r.error();
}

TEST(KeysValidate, FirstBrokenRule) {
  // Count and slot count are set apart so that a panel can hold more slots than it declares:
  // panel(8, 16) leaves room for a key at 12.
  auto panel = [](std::size_t count, std::size_t len) {
    KeyPanel p;
    p.count = count;
    p.keys.assign(len, std::nullopt);
    return p;
  };
  auto with_key = [](KeyPanel p, std::size_t pos, SpeedKey k) {
    // pos is 1-based, like the positions in the messages, and must lie within the slots the panel
    // already has.
    p.keys[pos - 1] = k;
    return p;
  };
  const std::string label24 = [] {
    std::string s;
    // The letter takes two bytes in UTF-8, so this label is 48 bytes long. Its acceptance shows
    // that the limit of 24 counts characters, not bytes.
    for (int i = 0; i < 24; ++i) s += "è";
    return s;
  }();
  struct Case {
    const char* name;
    KeyPanel panel;
    std::string want;
  };
  KeyPanel bad_pickup = panel(16, 16);
  // Only permitted characters, but seven of them, so length alone can fail here. The other prefix
  // is short enough and fails on its letter; both give the same message.
  bad_pickup.pickup_prefix = "**12345";
  KeyPanel letter_pickup = panel(16, 16);
  letter_pickup.pickup_prefix = "*a";
  // The blank key beyond the count is refused although a blank key within it is merely cleared, so
  // the check against the count has to come before the clearing.
  const Case cases[] = {
      {"count 12", panel(12, 12), "Numero di tasti non previsto: scegli 8, 16, 32, 64 o 128"},
      {"key beyond count", with_key(panel(8, 16), 12, {"x", "201"}),
       "Il tasto 12 è programmato: svuotalo prima di ridurre la pulsantiera a 8 tasti"},
      {"blank key beyond count", with_key(panel(8, 16), 12, {"x", "  "}),
       "Il tasto 12 è programmato: svuotalo prima di ridurre la pulsantiera a 8 tasti"},
      {"24 accented letters", with_key(panel(16, 16), 3, {label24, "201"}), "ok"},
      {"25 characters", with_key(panel(16, 16), 3, {std::string(25, 'a'), "201"}),
       "Tasto 3: il nome può avere al massimo 24 caratteri"},
      {"64-byte number", with_key(panel(16, 16), 2, {"", std::string(64, '1')}), "ok"},
      {"65-byte number", with_key(panel(16, 16), 2, {"", std::string(65, '1')}),
       "Tasto 2: numero non valido"},
      {"semicolon", with_key(panel(16, 16), 4, {"", "201;x"}), "Tasto 4: numero non valido"},
      {"tab", with_key(panel(16, 16), 4, {"", "20\t1"}), "Tasto 4: numero non valido"},
      {"angle bracket", with_key(panel(16, 16), 4, {"", "<sip:a@b>"}),
       "Tasto 4: numero non valido"},
      {"quote", with_key(panel(16, 16), 4, {"", "a\"b"}), "Tasto 4: numero non valido"},
      {"C1 control",
       with_key(panel(16, 16), 4,
                {"",
                 "a\xC2\x85"
                 "b"}),
       "Tasto 4: numero non valido"},
      {"letters, plus, at", with_key(panel(16, 16), 4, {"", "+39 sip:mario@example.com"}), "ok"},
      {"pickup 7 bytes", bad_pickup,
       "Il codice per rispondere al posto di un collega può contenere solo cifre, * e #"},
      {"pickup letter", letter_pickup,
       "Il codice per rispondere al posto di un collega può contenere solo cifre, * e #"},
  };
  for (const auto& c : cases) EXPECT_EQ(validated(c.panel), c.want) << c.name;
}

TEST(KeysValidate, Normalises) {
  KeyPanel p;
  p.count = 32;
  // Fewer slots than the count is not an error: validate() pads the vector from 16 to 32 with
  // empty slots.
  p.keys.assign(16, std::nullopt);
  p.keys[0] = SpeedKey{"  Mario ", " 201 "};
  // A number of nothing but white space empties the slot, label included.
  p.keys[1] = SpeedKey{"Vuoto", " \t "};
  p.pickup_prefix = " **# ";
  ASSERT_TRUE(p.validate());
  EXPECT_EQ(p.keys.size(), 32u);
  EXPECT_EQ(p.keys[0], (SpeedKey{"Mario", "201"}));
  EXPECT_FALSE(p.keys[1].has_value());
  EXPECT_EQ(p.pickup_prefix, "**#");
  KeyPanel empty_pickup;
  // An empty prefix is allowed. Six characters is the longest accepted, next to the seven refused
  // in the table above.
  empty_pickup.pickup_prefix = "";
  EXPECT_TRUE(empty_pickup.validate());
  KeyPanel six;
  six.pickup_prefix = "**#123";
  EXPECT_TRUE(six.validate());
}

TEST(Keys, ExtensionNumbers) {
  KeyPanel p;
  // One digit, seven digits, a letter and a plus sign each rule a number out. Order and duplicates
  // are kept, and " 202 " qualifies with its spaces intact because validate() has not run.
  const char* numbers[] = {"201", " 202 ", "1", "1234567", "20a", "+3920", "201"};
  for (std::size_t i = 0; i < std::size(numbers); ++i) p.keys[i] = SpeedKey{"", numbers[i]};
  EXPECT_EQ(p.extension_numbers(), (std::vector<std::string>{"201", " 202 ", "201"}));
}

TEST(Keys, SavedFileShapeAndRoundTrip) {
  test_support::TempDir dir;
  KeyPanel p;
  p.count = 8;
  p.keys.assign(8, std::nullopt);
  p.keys[1] = SpeedKey{"Anna", "202"};
  p.during_call = keys::DuringCall::Consult;
  p.side = true;
  ASSERT_TRUE(p.save(dir.path()));
  const auto text = *fsutil::read_file(dir.path() / "keys.json");
  // The exact text fixes the field order, the two-space indent, null for an empty slot and the
  // absence of a final newline.
  EXPECT_EQ(text,
            "{\n  \"count\": 8,\n  \"keys\": [\n    null,\n    {\n      \"label\": \"Anna\",\n"
            "      \"number\": \"202\"\n    },\n    null,\n    null,\n    null,\n    null,\n"
            "    null,\n    null\n  ],\n  \"during_call\": \"consult\",\n  \"pickup_prefix\": "
            "\"**\",\n  \"side\": true\n}");
  // A count of 8 is an allowed size, so loading repairs nothing and the panel must come back
  // equal.
  EXPECT_EQ(KeyPanel::load(dir.path()), p);
}

}  // namespace
