// The backup file: its written form, every fault its reader refuses, what the reader keeps
// and drops, the hold-music check and the summary.
#include "core/prefs/backup.hpp"

#include "core/base/fs.hpp"
#include "core/base/text.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace {

namespace fs = std::filesystem;
using backup::Backup;

const fs::path kFixtures = fs::path(NUVORA_SOURCE_DIR) / "tests/core/prefs/fixtures";

// Label and display name stay empty, so texts that name the account fall back to its user name.
// With managed set, the reader drops the entry.
json::Value own_entry(const std::string& id, const std::string& user,
                      const std::string& domain = "sip.example", bool managed = false) {
  return {{"id", id},           {"label", ""},      {"enabled", true}, {"managed", managed},
          {"display_name", ""}, {"username", user}, {"domain", domain}};
}

// The smallest document that reads: only the required members.
json::Value minimal() {
  // The key panel has a count but no list; the reader fills in the slots. The app version is here
  // also because the text for a newer file quotes it.
  return {{"format", "nuvora-backup"},
          {"version", 1},
          {"app_version", "0.6.3"},
          {"created_at", 1700000000},
          {"accounts", {{"list", json::Value::array()}, {"default", nullptr}}},
          {"keys", {{"count", 8}}}};
}

// Each caller starts from a fresh document that reads, so the fault reported comes from its own
// change alone.
std::string with(const std::function<void(json::Value&)>& change) {
  json::Value v = minimal();
  change(v);
  return json::dump(v);
}

// The size is that of the decoded bytes, not of the base64 text: 44 bytes give 60 characters. It
// must be at least 12, or resize cuts the header that the check looks for.
std::string wav_of(std::size_t size) {
  std::string b = "RIFF....WAVE";
  b.resize(size, 'x');
  return text::base64(b);
}

// One of everything, as the export writes it.
Backup full() {
  Backup b;
  b.app_version = "0.6.3";
  b.created_at = 1741305600;
  b.device = "Ufficio-PC";
  account::AccountEntry e;
  e.id = "a1b2c3d4";
  e.label = "Ufficio";
  e.config.display_name = "Mario Rossi";
  e.config.username = "201";
  e.config.domain = "pbx.example.it";
  e.config.pbx = true;
  b.accounts.list.push_back(e);
  b.accounts.default_id = "a1b2c3d4";
  b.contacts.push_back({"0123456789abcdef",
                        "Anna",
                        "Rossi Srl",
                        {{"Cellulare", "333 1234567"}},
                        "anna@example.it",
                        "",
                        "local"});
  b.keys.count = 8;
  // The list must be as long as the count. The reader normalises the panel to its count, so a
  // shorter list would come back longer and the round trip would no longer compare equal.
  b.keys.keys.assign(8, std::nullopt);
  b.keys.keys[1] = keys::SpeedKey{"Anna", "202"};
  // Forward, audio and window are plain JSON values, not structs, and have to come back equal,
  // member for member.
  b.forward = json::Value{{"target", "3331234567"}, {"enabled", true}};
  b.audio = json::Value{{"volume", 140}, {"echo_cancel", false}};
  b.window = json::Value{{"front_on_ring", false}, {"close_to", "tray"}, {"always_on_top", true}};
  // 12.5 has an exact binary form, so writing it as text and reading it back can't shift it.
  b.moh = backup::MohData{"Attesa.mp3", 12.5f, wav_of(44)};
  history::CallRecord r;
  r.id = "call-1";
  r.direction = "incoming";
  r.peer_uri = "sip:202@pbx.example.it";
  r.peer_name = "Anna";
  r.started_at = 1741300000;
  r.answered = true;
  r.duration_secs = 65;
  r.account = "sip:201@pbx.example.it";
  b.history.push_back(r);
  return b;
}

TEST(BackupFile, WrittenFormIsTheFixture) {
  const auto bytes = full().to_bytes();
  ASSERT_TRUE(bytes);
  const auto want = fsutil::read_file(kFixtures / "full.nuvora");
  ASSERT_TRUE(want);
  // The comparison is byte for byte, so member order, spacing and number format are all pinned. A
  // deliberate change to the written form needs a new fixture with it.
  EXPECT_EQ(*bytes, *want);
  // Nothing follows the last brace, not even a line break. An editor that adds one to the fixture
  // on saving breaks the comparison above.
  EXPECT_EQ(bytes->back(), '}');
}

TEST(BackupFile, WhatIsWrittenReadsBackTheSame) {
  const auto bytes = full().to_bytes();
  ASSERT_TRUE(bytes);
  auto read = Backup::parse(*bytes);
  ASSERT_TRUE(read) << read.error();
  // A second call to full() gives the expected value, so it must build the same content on every
  // call: no clock, no random ids.
  EXPECT_EQ(*read, full());
}

TEST(BackupFile, EveryFaultHasItsText) {
  const std::string newer = "Il backup è stato fatto con una versione più recente di Nuvora ";
  const std::string retry = ": aggiorna l'app e riprova";
  const std::string not_backup(backup::kNotABackup);
  const std::string whole = *full().to_bytes();
  std::string nine;
  {
    // Ids and user names all differ, so the number of accounts is the one thing wrong.
    json::Value list = json::Value::array();
    for (int i = 0; i < 9; ++i)
      list.push_back(own_entry("id" + std::to_string(i), "u" + std::to_string(i)));
    nine = with([&](json::Value& v) { v["accounts"]["list"] = list; });
  }
  std::string bad_utf8 = json::dump(minimal());
  // The member goes in just before the closing brace, which leaves the JSON well formed apart from
  // the byte 0xFF, which UTF-8 never uses.
  bad_utf8.insert(bad_utf8.size() - 1, ",\"device\":\"\xff\"");
  // A document that reads, padded with spaces to one byte over the limit: its size is the only
  // fault.
  std::string big = json::dump(minimal());
  big.resize(backup::kMaxBytes + 1, ' ');

  struct Case {
    const char* what;
    std::string bytes;
    std::string want;
  };
  // The cases also fix the order of the checks: first whether this is a backup, then the version,
  // then the members. The version must be the integer 1; 1.0 and "1" count as newer, and so does
  // none at all.
  const Case cases[] = {
      {"empty file", "", not_backup},
      {"truncated file", whole.substr(0, whole.size() / 2), not_backup},
      {"last brace missing", whole.substr(0, whole.size() - 1), not_backup},
      {"text after the document", whole + "\n{}", not_backup},
      {"not UTF-8", bad_utf8, not_backup},
      {"an array", "[1,2]", not_backup},
      {"a text", R"("nuvora-backup")", not_backup},
      {"no format", with([](json::Value& v) { v.erase("format"); }), not_backup},
      {"format of another case", with([](json::Value& v) { v["format"] = "Nuvora-backup"; }),
       not_backup},
      {"format with a space", with([](json::Value& v) { v["format"] = "nuvora-backup "; }),
       not_backup},
      {"format not a text", with([](json::Value& v) { v["format"] = 1; }), not_backup},
      {"version 2", with([](json::Value& v) { v["version"] = 2; }), newer + "(0.6.3)" + retry},
      {"version 1.0", with([](json::Value& v) { v["version"] = 1.0; }), newer + "(0.6.3)" + retry},
      {"version as text", with([](json::Value& v) { v["version"] = "1"; }),
       newer + "(0.6.3)" + retry},
      {"no version", with([](json::Value& v) { v.erase("version"); }), newer + "(0.6.3)" + retry},
      {"version 2, no app version", with([](json::Value& v) {
         // Two faults at once: the version is judged first, so the lost app version shows up as
         // "sconosciuta" and not as a missing field.
         v["version"] = 2;
         v.erase("app_version");
       }),
       newer + "(sconosciuta)" + retry},
      {"version 2, app version not a text", with([](json::Value& v) {
         // An app version of the wrong type is treated here like one left out, since the text for
         // a newer file must come out whatever that member holds.
         v["version"] = 2;
         v["app_version"] = 7;
       }),
       newer + "(sconosciuta)" + retry},
      {"no keys", with([](json::Value& v) { v.erase("keys"); }),
       "Backup danneggiato: missing field `keys`"},
      {"no app version", with([](json::Value& v) { v.erase("app_version"); }),
       "Backup danneggiato: missing field `app_version`"},
      {"no accounts", with([](json::Value& v) { v.erase("accounts"); }),
       "Backup danneggiato: missing field `accounts`"},
      {"no creation time", with([](json::Value& v) { v.erase("created_at"); }),
       "Backup danneggiato: missing field `created_at`"},
      {"negative creation time", with([](json::Value& v) { v["created_at"] = -1; }),
       "Backup danneggiato: invalid value: integer `-1`, expected u64"},
      {"creation time as text", with([](json::Value& v) { v["created_at"] = "1700000000"; }),
       "Backup danneggiato: invalid type: string \"1700000000\", expected u64"},
      {"device not a text", with([](json::Value& v) { v["device"] = false; }),
       "Backup danneggiato: invalid type: boolean `false`, expected a string"},
      {"contacts not a list", with([](json::Value& v) {
         // A braced pair that starts with a text becomes an object, hence "map" in the error. A
         // list of one object takes another pair of braces, as in the next case.
         v["contacts"] = {{"a", 1}};
       }),
       "Backup danneggiato: invalid type: map, expected a sequence"},
      {"a contact without a name", with([](json::Value& v) {
         v["contacts"] = {{{"phones", json::Value::array()}}};
       }),
       "Backup danneggiato: missing field `name`"},
      {"a call record of the wrong type", with([](json::Value& v) {
         v["history"] = {{{"id", 5}}};
       }),
       "Backup danneggiato: invalid type: integer `5`, expected a string"},
      {"an account without a user name", with([](json::Value& v) {
         // Enabled and managed are left out too, but they are optional: the Summary test reads an
         // entry without them.
         v["accounts"]["list"] = {{{"id", "a"}, {"display_name", ""}, {"domain", "d"}}};
       }),
       "Backup danneggiato: missing field `username`"},
      {"keys not a panel", with([](json::Value& v) { v["keys"] = "16"; }),
       "Backup danneggiato: invalid type: string \"16\", expected struct KeyPanel"},
      {"hold music without its file", with([](json::Value& v) {
         v["moh"] = {{"name", "a"}, {"secs", 1}};
       }),
       "Backup danneggiato: missing field `wav`"},
      {"hold music length as text", with([](json::Value& v) {
         v["moh"] = {{"name", "a"}, {"secs", "1"}, {"wav", wav_of(44)}};
       }),
       "Backup danneggiato: invalid type: string \"1\", expected f32"},
      {"hold music length beyond a float", with([](json::Value& v) {
         // 1e39 fits a double but not a float, whose largest value is about 3.4e38. The number is
         // therefore valid JSON and is refused only when it is narrowed.
         v["moh"] = {{"name", "a"}, {"secs", 1e39}, {"wav", wav_of(44)}};
       }),
       "Backup danneggiato: invalid value: floating point `" + json::format_float(1e39) +
           "`, expected f32"},
      {"hold music as two values", with([](json::Value& v) {
         // These braces hold no pairs, so they make a list of two. The error counts its elements
         // against the three members instead of calling the type wrong.
         v["moh"] = {"a", 1};
       }),
       "Backup danneggiato: invalid length 2, expected struct MohData with 3 elements"},
      {"nine own accounts", nine, "Account del backup non validi: Al massimo 8 account"},
      {"one address twice but for case", with([](json::Value& v) {
         // Addresses are compared without regard to case. The name in the error is the user name,
         // because label and display name are empty.
         v["accounts"]["list"] = {own_entry("a", "Mario", "Sip.Example"),
                                  own_entry("b", "mario", "sip.example")};
       }),
       "Account del backup non validi: L'account sip:mario@sip.example è già configurato "
       "(«Mario»)"},
      {"an account with a blank user name",
       with([](json::Value& v) { v["accounts"]["list"] = {own_entry("a", "")}; }),
       "Account del backup non validi: Il campo «Utente» è obbligatorio"},
      {"an account without an id",
       with([](json::Value& v) { v["accounts"]["list"] = {own_entry("", "201")}; }),
       "Account del backup non validi: Identificativo dell'account non valido"},
      {"20 keys", with([](json::Value& v) { v["keys"]["count"] = 20; }),
       "Pulsantiera del backup non valida: Numero di tasti non previsto: scegli 8, 16, 32, 64 o "
       "128"},
      {"a key with a bad number", with([](json::Value& v) {
         // The error counts keys from 1, so the entry at index 0 is "Tasto 1".
         v["keys"]["keys"] = {{{"label", "x"}, {"number", "20<1"}}};
       }),
       "Pulsantiera del backup non valida: Tasto 1: numero non valido"},
      {"hold music of 43 bytes", with([](json::Value& v) {
         // One byte under the least size accepted; the header itself is right.
         v["moh"] = {{"name", "a"}, {"secs", 1}, {"wav", wav_of(43)}};
       }),
       "musica di attesa non valida nel backup"},
      {"hold music that is no WAV", with([](json::Value& v) {
         // Long enough to pass the size check, so what fails is the header.
         v["moh"] = {{"name", "a"}, {"secs", 1}, {"wav", text::base64(std::string(100, 'x'))}};
       }),
       "musica di attesa non valida nel backup"},
      {"hold music without padding", with([](json::Value& v) {
         // The size is chosen for its padding: 46 is one more than a multiple of three, so the
         // text ends in two "=" to strip. With 45 there would be none and the case would test
         // nothing.
         std::string w = wav_of(46);
         while (w.back() == '=') w.pop_back();
         v["moh"] = {{"name", "a"}, {"secs", 1}, {"wav", w}};
       }),
       "musica di attesa illeggibile nel backup"},
      {"hold music in lines", with([](json::Value& v) {
         // 120 bytes give 160 characters without padding, so the line break after the 76th is the
         // only fault. The decoder doesn't skip white space.
         v["moh"] = {{"name", "a"}, {"secs", 1}, {"wav", wav_of(120).insert(76, "\n")}};
       }),
       "musica di attesa illeggibile nel backup"},
      {"one byte over 64 MiB", big, std::string(backup::kTooBig)},
  };
  for (const auto& c : cases) {
    auto r = Backup::parse(c.bytes);
    // An accepted document has no error to read, so the test must stop here; a wrong text below
    // lets the other cases run on.
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.want) << c.what;
  }
}

TEST(BackupFile, ExactlySixtyFourMebibytesStillRead) {
  std::string bytes = *full().to_bytes();
  // Spaces after the document are allowed up to the limit, unlike the "{}" that the test above
  // appends.
  bytes.resize(backup::kMaxBytes, ' ');
  auto r = Backup::parse(bytes);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, full());
  // Not a document at all, and just as long: the size passes, the reading does not.
  EXPECT_EQ(Backup::parse(std::string(backup::kMaxBytes, 'x')).error(), backup::kNotABackup);
}

TEST(BackupFile, OnlyTheRequiredMembersGiveTheDefaults) {
  auto r = Backup::parse(json::dump(minimal()));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->device, "");
  EXPECT_TRUE(r->contacts.empty());
  EXPECT_TRUE(r->history.empty());
  // Null stands for a member that was not in the file, which keeps it apart from an empty object.
  EXPECT_TRUE(r->forward.is_null());
  EXPECT_TRUE(r->audio.is_null());
  EXPECT_TRUE(r->window.is_null());
  EXPECT_FALSE(r->moh);
  // The panel was normalised to its count.
  EXPECT_EQ(r->keys.keys.size(), 8u);
}

TEST(BackupFile, ManagedAccountsAndThePortalsIdAreDropped) {
  json::Value list = json::Value::array();
  list.push_back(own_entry("portale", "100", "portal.example", true));
  for (int i = 0; i < 7; ++i)
    list.push_back(own_entry("id" + std::to_string(i), "u" + std::to_string(i)));
  // An own account under the portal's id would collide with the managed one later.
  list.push_back(own_entry("portale", "u7"));
  // Of ten entries two are dropped, which leaves eight, the most allowed. The file reads only if
  // dropping comes before the count. This entry also shows that those after a dropped one are
  // kept.
  list.push_back(own_entry("last", "u8"));
  auto r = Backup::parse(with([&](json::Value& v) {
    v["accounts"] = {{"list", list}, {"default", "portale"}};
  }));
  ASSERT_TRUE(r) << r.error();
  std::vector<std::string> ids;
  for (const auto& e : r->accounts.list) ids.push_back(e.id);
  // The survivors keep the order of the file.
  EXPECT_EQ(ids,
            (std::vector<std::string>{"id0", "id1", "id2", "id3", "id4", "id5", "id6", "last"}));
  // The default is left as read, even when it named a dropped entry.
  EXPECT_EQ(r->accounts.default_id, "portale");
}

TEST(BackupFile, AKeyGivenTwiceKeepsItsLastValue) {
  std::string bytes = json::dump(minimal());
  // The closing brace comes off so that members can be added as text, and the added text brings
  // its own. A JSON object built in code holds one value per key, so the repeats have to be
  // written by hand.
  bytes.pop_back();
  bytes +=
      R"(,"device":"primo","device":"secondo",)"
      R"("contacts":[{"name":"Anna","name":"Bea","phones":[]}],"audio":{"volume":1,"volume":2}})";
  auto r = Backup::parse(bytes);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->device, "secondo");
  ASSERT_EQ(r->contacts.size(), 1u);
  EXPECT_EQ(r->contacts[0].name, "Bea");
  // The last value wins inside the free-form members as well, not just in those read into a
  // struct.
  EXPECT_EQ(r->audio, (json::Value{{"volume", 2}}));
}

TEST(BackupFile, HoldMusicCheck) {
  struct Case {
    std::string wav;
    std::string want;  // "ok" or the text
  };
  // Each of the two has one wrong letter in its header and is padded to 44 bytes, so the size
  // can't be the reason for the refusal.
  std::string no_wave = "RIFF....WAVX";
  no_wave.resize(44, 'x');
  std::string no_riff = "RIFX....WAVE";
  no_riff.resize(44, 'x');
  // Two texts, two stages: "illeggibile" when the base64 doesn't decode, "non valida" when the
  // decoded bytes are too short or lack the header. Empty text decodes to zero bytes and so gets
  // the second. A trailing space, absent padding and a "*" fail at the first.
  const Case cases[] = {
      {wav_of(44), "ok"},
      {wav_of(45), "ok"},
      {wav_of(43), "musica di attesa non valida nel backup"},
      {"", "musica di attesa non valida nel backup"},
      {text::base64(no_wave), "musica di attesa non valida nel backup"},
      {text::base64(no_riff), "musica di attesa non valida nel backup"},
      {wav_of(44) + " ", "musica di attesa illeggibile nel backup"},
      {"UklGRg", "musica di attesa illeggibile nel backup"},
      {"UklG*g==", "musica di attesa illeggibile nel backup"},
  };
  for (const auto& c : cases) {
    auto r = backup::MohData{"a", 1, c.wav}.wav_bytes();
    EXPECT_EQ(r ? "ok" : r.error(), c.want) << c.wav;
  }
  // The length is given because the literal contains zero bytes: without it the string would end
  // after the fifth character.
  std::string wav("RIFF\x24\0\0\0WAVE", 12);
  // More zeros up to 60 bytes show that decoding carries binary data through whole and doesn't
  // stop at a zero.
  wav.resize(60, '\0');
  const backup::MohData m{"a", 1, text::base64(wav)};
  EXPECT_EQ(m.wav_bytes(), wav);
}

TEST(BackupFile, Summary) {
  auto r = Backup::parse(with([](json::Value& v) {
    v["device"] = "Portatile";
    // An account is shown by its label, then its display name, then its user name, passing over
    // blank ones. The first has just a user name and gives "201"; the second has a label of
    // spaces, so its display name is used, trimmed to "Mario".
    v["accounts"]["list"] = {own_entry("a", "201", "pbx.example"),
                             {{"id", "b"},
                              {"label", "  "},
                              {"display_name", " Mario "},
                              {"username", "mario"},
                              {"domain", "sip.example"}}};
    json::Value keys = json::Value::array();
    // Sixteen slots come with a count of 8. Indexes 0, 3 and 6 hold a number and the rest are
    // null, so the summary reports 3 keys out of 8. An empty label doesn't make a key empty.
    for (int i = 0; i < 16; ++i)
      keys.push_back(i < 8 && i % 3 == 0
                         ? json::Value{{"label", ""}, {"number", "20" + std::to_string(i)}}
                         : json::Value());
    v["keys"] = {{"count", 8}, {"keys", keys}};
    v["contacts"] = {{{"name", "Anna"}, {"phones", json::Value::array()}},
                     {{"name", "Bea"}, {"phones", json::Value::array()}}};
    v["moh"] = {{"name", "Jazz.mp3"}, {"secs", 3}, {"wav", wav_of(44)}};
    // The space before the number is kept: the summary passes the target on as it stands.
    v["forward"] = {{"enabled", true}, {"target", " 201"}};
  }));
  ASSERT_TRUE(r) << r.error();
  // The raw strings need the delimiter x because the text itself contains a bracket followed by a
  // quote, which would end a plain one. Contacts and history appear as counts, hold music by its
  // name.
  const std::string want =
      R"x({"created_at":1700000000,"app_version":"0.6.3","device":"Portatile",)x"
      R"x("accounts":["201 (sip:201@pbx.example)","Mario (sip:mario@sip.example)"],)x"
      R"x("contacts":2,"keys":3,"key_count":8,"history":0,"moh":"Jazz.mp3","forward":" 201"})x";
  EXPECT_EQ(json::dump(backup::summary_json(r->summary())), want);
}

TEST(BackupFile, SummaryForwardIsATargetOnlyWhenOnAndGiven) {
  struct Case {
    json::Value forward;
    std::optional<std::string> want;
  };
  // Enabled must be the boolean true and the target a text that isn't empty. A single space
  // passes, while "true" as text, 201 as a number, a list and null all give no target.
  const Case cases[] = {
      {{{"enabled", true}, {"target", "3331234567"}}, "3331234567"},
      {{{"enabled", true}, {"target", " "}}, " "},
      {{{"enabled", true}, {"target", ""}}, std::nullopt},
      {{{"enabled", "true"}, {"target", "201"}}, std::nullopt},
      {{{"enabled", false}, {"target", "201"}}, std::nullopt},
      {{{"enabled", true}, {"target", 201}}, std::nullopt},
      {{{"enabled", true}}, std::nullopt},
      {json::Value::array({true, "201"}), std::nullopt},
      {json::Value(), std::nullopt},
  };
  for (const auto& c : cases) {
    Backup b;
    // The value is set directly, without the reader, so the summary itself has to cope with any
    // JSON shape here.
    b.forward = c.forward;
    EXPECT_EQ(b.summary().forward, c.want) << json::dump(c.forward);
  }
}

}  // namespace
