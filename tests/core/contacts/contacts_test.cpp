// The address book: number matching, the contacts file's reading rules, the store and its commands.
#include "core/contacts/contacts.hpp"
#include "core/app/app_state.hpp"
#include "core/base/fs.hpp"
#include "core/base/json.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <set>

#include "support/command_fixture.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using contacts::Contact;
using contacts::ContactError;
using contacts::ContactStore;
using contacts::Phone;

const fs::path kFixtures = fs::path(NUVORA_SOURCE_DIR) / "tests/core/contacts/fixtures";

Contact make(std::string id, std::string name, std::vector<Phone> phones = {},
             std::string source = "local", std::string company = "") {
  Contact c;
  c.id = std::move(id);
  c.name = std::move(name);
  c.company = std::move(company);
  c.phones = std::move(phones);
  c.source = std::move(source);
  return c;
}

std::vector<std::string> names(const std::vector<Contact>& list) {
  std::vector<std::string> out;
  for (const auto& c : list) out.push_back(c.name);
  return out;
}

// A store whose file lies in a fresh folder.
struct StoreFixture {
  test_support::TempDir dir;
  ContactStore store = ContactStore::load(dir.path());
  std::string file() const { return *fsutil::read_file(store.path); }
};

// --- Number matching -------------------------------------------------------------------------

TEST(ContactsNumbers, NormalizeKeys) {
  struct Case {
    std::string in, key;
  };
  const Case cases[] = {
      // Italian numbers reduce to national form, landlines keep their leading 0.
      {"+39 06 1234 5678", "0612345678"},
      {"0039 06 1234 5678", "0612345678"},
      {"(06) 1234-5678", "0612345678"},
      {"06/12345678", "0612345678"},
      {"+39 333 1234567", "3331234567"},
      {"0039 333.123.4567", "3331234567"},
      {"333 1234567", "3331234567"},
      {"tel:+39-333-1234567", "3331234567"},
      {"tel:+39-06-1234-5678;phone-context=example.it", "0612345678"},
      {"TEL:+39 333 1234567", "393331234567"},  // upper-case scheme kept: '+' not first
      {"  \u00a0+39 02 1234567\u3000", "021234567"},
      // SIP forms: the user part only, host, port and parameters dropped.
      {"sip:201@pbx.example.it", "201"},
      {"<sip:201@pbx.example.it>", "201"},
      {"sip:201@10.0.0.1:5060;transport=udp", "201"},
      {"sip:+390612345678@pbx.example.it;user=phone", "0612345678"},
      {"<sip:+390612345678@pbx.example.it>", "390612345678"},  // bracket first: '+' not first
      {"sips:201@host", "201"},
      {"\"Mario Rossi\" <sip:3331234567@host>", "3331234567"},
      {"sip: +39 06 1234@host", "061234"},  // blanks after the scheme are skipped for '+'
      // Foreign numbers: 00, country code, number either way.
      {"+41 44 123 45 67", "0041441234567"},
      {"0041 44 123 45 67", "0041441234567"},
      {"+0039 06 1234", "000039061234"},
      // Short codes and degenerate texts.
      {"112", "112"},
      {"*21#", "21"},
      {"+39", ""},
      {"0039", ""},
      {"+", "00"},
      {"+5", "005"},
      {"tel:", ""},
      {"Mario", ""},
      {"", ""},
      {"١٢٣٤٥", ""},  // digits of another script are not digits here
  };
  for (const auto& c : cases) EXPECT_EQ(contacts::normalize(c.in), c.key) << "input: " << c.in;
}

TEST(ContactsNumbers, SameNumberIsSymmetricAndToleratesPrefixes) {
  struct Case {
    std::string a, b;
    bool same;
  };
  const Case cases[] = {
      {"201", "sip:201@pbx.example.it", true},
      {"201", "<sip:201@192.168.1.10:5060>;tag=abc", true},
      {"201", "sip:202@pbx.example.it", false},
      {"112", "112", true},
      {"12", "12", false},  // keys under 3 digits never match, not even themselves
      {"", "", false},
      {"100", "+100", false},  // 100 against 00100: short, so no suffix rule
      {"12345678", "012345678", false},
      {"123456789", "0123456789", true},
      {"+39 06 1234 5678", "06 1234 5678", true},
      {"0039 06 1234 5678", "+39 06 1234 5678", true},
      {"+39 333 1234567", "333 123 4567", true},
      {"sip:+393331234567@pbx.example.it", "3331234567", true},
      {"tel:+39-333-1234567", "0039 333 1234567", true},
      {"<sip:+390612345678@host>", "0612345678", true},  // by the last 9 digits
      {"TEL:+39 333 1234567", "333 1234567", true},
      {"+44 20 7946 0000", "020 7946 0000", true},
      {"+41 44 123 45 67", "0041 44 123 45 67", true},
      {"0612345678", "+41 612345678", true},  // same last 9 digits, different countries
      {"06 1234 5678", "02 1234 5678", false},
      {"+39", "0039", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(contacts::same_number(c.a, c.b), c.same) << c.a << " vs " << c.b;
    EXPECT_EQ(contacts::same_number(c.b, c.a), c.same) << c.b << " vs " << c.a;
  }
}

// The page carries its own copy of the rule: both read this one table, so they cannot drift.
TEST(ContactsNumbers, SharedTableOfNumberCases) {
  const auto text =
      fsutil::read_file(fs::path(NUVORA_SOURCE_DIR) / "tests/fixtures-shared/numbers.json");
  ASSERT_TRUE(text);
  const auto parsed = json::parse_value(*text);
  ASSERT_TRUE(parsed) << parsed.error().display();
  const json::Value& table = *parsed;
  ASSERT_FALSE(table.at("normalize").empty());
  for (const auto& c : table.at("normalize"))
    EXPECT_EQ(contacts::normalize(c[0].get<std::string>()), c[1].get<std::string>()) << c.dump();
  ASSERT_FALSE(table.at("same_number").empty());
  for (const auto& c : table.at("same_number")) {
    const auto a = c[0].get<std::string>(), b = c[1].get<std::string>();
    EXPECT_EQ(contacts::same_number(a, b), c[2].get<bool>()) << c.dump();
    EXPECT_EQ(contacts::same_number(b, a), c[2].get<bool>()) << c.dump();
  }
}

TEST(ContactsNumbers, LooksLikePhone) {
  struct Case {
    std::string in;
    bool phone;
  };
  std::vector<Case> cases = {
      {"12345", true},      {"+39 (06) 1234-56.78/9", true},
      {"1234", false},      {"", false},
      {"tel:12345", false}, {"12345\t", false},
      {"12345 ext", false}, {"12345\u00a0", false},  // non-ASCII white space
      {"1234５", false},                             // full-width digit
      {"+++++", false},
  };
  for (char sep : std::string(" +-./()")) {
    cases.push_back({std::string(1, sep) + "12345", true});
    cases.push_back({"12" + std::string(1, sep) + "345", true});
    cases.push_back({"12345" + std::string(1, sep), true});
  }
  for (const auto& c : cases) EXPECT_EQ(contacts::looks_like_phone(c.in), c.phone) << c.in;
}

TEST(ContactsNumbers, FindByNumberTakesTheFirstContactInStoredOrder) {
  const std::vector<Contact> list = {
      make("1", "Senza telefono"),
      make("2", "Mario", {{"Casa", "02 111 2222"}, {"Cellulare", "+39 333 1234567"}}),
      make("3", "Anna", {{"", "3331234567"}}),
  };
  const Contact* hit = contacts::find_by_number(list, "sip:3331234567@pbx.example.it");
  ASSERT_NE(hit, nullptr);
  EXPECT_EQ(hit->name, "Mario");
  EXPECT_EQ(contacts::find_by_number(list, "sip:12@pbx"), nullptr);
  EXPECT_EQ(contacts::find_by_number(list, ""), nullptr);
}

// Phone texts that meet every branch of the rule: short keys, equal keys, the 9-digit suffix,
// prefixes, schemes, texts without digits.
const std::vector<std::string> kForms = {
    "201",
    "sip:201@pbx",
    "12",
    "",
    "+39 06 1234 5678",
    "0612345678",
    "+41 612345678",
    "0041 612345678",
    "123456789",
    "0123456789",
    "+44 20 7946 0000",
    "020 7946 0000",
    "TEL:+39 333 1234567",
    "3331234567",
    "<sip:+393331234567@h>",
    "+100",
    "100",
    "tel:",
    "112",
    "*21#",
    "+0039 06 1234",
    "0039",
    "Mario",
    "a1b2",
};

// Contacts of one, two or no phones drawn from the forms, in an order that lets an earlier
// contact match by suffix and a later one exactly. Names are unique.
std::vector<Contact> drawn_contacts(std::size_t n, std::size_t seed) {
  std::vector<Contact> list;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t k = i + seed;
    std::vector<Phone> phones{{"", kForms[(k * 7) % kForms.size()]}};
    if (k % 3 == 0) phones.push_back({"", kForms[(k * 5 + 3) % kForms.size()]});
    if (k % 11 == 0) phones.clear();
    list.push_back(make(std::to_string(k), "c" + std::to_string(k), phones));
  }
  return list;
}

// The store's lookup names the contact the plain scan of its list names, for every form.
void expect_lookup_agrees(const ContactStore& store, const std::string& when) {
  for (const auto& q : kForms) {
    const Contact* want = contacts::find_by_number(store.contacts(), q);
    const Contact* got = store.find_by_number(q);
    EXPECT_EQ(got ? got->name : "none", want ? want->name : "none") << when << ", " << q;
    if (got) {
      EXPECT_EQ(got, want) << "not a contact of the list: " << when;
    }
  }
}

TEST(ContactsNumbers, StoreLookupAgreesWithTheScan) {
  const ContactStore store({}, drawn_contacts(kForms.size(), 0));
  expect_lookup_agrees(store, "built");
  EXPECT_EQ(store.find_by_number(""), nullptr);
  EXPECT_EQ(ContactStore().find_by_number("201"), nullptr);
}

TEST(ContactsNumbers, StoreLookupFollowsEveryChange) {
  StoreFixture f;
  f.store = ContactStore(f.store.path, drawn_contacts(kForms.size(), 0));
  const std::string first_id = f.store.contacts().front().id;
  const std::string middle_id = f.store.contacts()[5].id;
  struct Step {
    std::string what;
    std::function<bool()> change;
  };
  const std::vector<Step> steps = {
      {"a new contact appended",
       [&] {
         return f.store.upsert(make("", "nuovo", {{"", "201"}, {"", "0612345678"}})).has_value();
       }},
      {"an edited contact takes new numbers in its place",
       [&] {
         return f.store.upsert(make(middle_id, "cambiato", {{"", "112"}, {"", "100"}})).has_value();
       }},
      {"an edited contact drops its numbers",
       [&] { return f.store.upsert(make(first_id, "svuotato")).has_value(); }},
      {"a contact deleted", [&] { return f.store.remove(f.store.contacts()[2].id).has_value(); }},
      {"a source replaced",
       [&] {
         auto pbx = drawn_contacts(6, 3);
         return f.store.replace_source("local", std::move(pbx)).has_value();
       }},
      {"contacts imported", [&] { return f.store.import(drawn_contacts(9, 40)).has_value(); }},
      {"a source withdrawn", [&] { return f.store.replace_source("import", {}).has_value(); }},
  };
  for (const auto& step : steps) {
    ASSERT_TRUE(step.change()) << step.what;
    expect_lookup_agrees(f.store, step.what);
  }
  // A store read back from its file answers the same.
  expect_lookup_agrees(ContactStore::load(f.dir.path()), "loaded");
}

// --- Reading rules ---------------------------------------------------------------------------

std::string read_error(std::string_view text) {
  auto r = json::read_text<Contact>(text, contacts::read_contact);
  return r ? "ok" : r.error().display();
}

TEST(ContactsJson, RecordReadingRules) {
  struct Case {
    std::string text, result;
  };
  const Case cases[] = {
      {R"({"name":"A"})", "ok"},
      {R"({"name":"A","phones":[["Casa","0612"]]})", "ok"},
      {R"(["", "A"])", "ok"},
      {R"({})", "missing field `name` at line 1 column 2"},
      {R"({"name":"A","name":"B"})", "duplicate field `name` at line 1 column 18"},
      {R"({"name":null})", "invalid type: null, expected a string at line 1 column 12"},
      {R"({"name":"A","source":null})",
       "invalid type: null, expected a string at line 1 column 25"},
      {R"({"name":"A","phones":null})",
       "invalid type: null, expected a sequence at line 1 column 25"},
      {R"({"name":"A","phones":[{"label":"Casa"}]})", "missing field `number` at line 1 column 38"},
      {R"({"name":"A","phones":["0612"]})",
       "invalid type: string \"0612\", expected struct Phone at line 1 column 28"},
      {R"("Mario")", "invalid type: string \"Mario\", expected struct Contact at line 1 column 7"},
      {R"(["x1"])", "invalid length 1, expected struct Contact with 7 elements at line 1 column 6"},
      {R"(["x1","A","",[],"","","local","extra"])", "trailing characters at line 1 column 31"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.text), c.result) << c.text;
}

TEST(ContactsJson, ReadDefaultsAndArrayForm) {
  auto bare = json::read_text<Contact>(R"({"name":"A","phones":[{"number":"0612"}]})",
                                       contacts::read_contact);
  ASSERT_TRUE(bare);
  EXPECT_EQ(*bare, make("", "A", {{"", "0612"}}, "local"));

  test_support::TempDir dir;
  fs::copy_file(kFixtures / "array-form.json", dir.path() / "contacts.json");
  const auto store = ContactStore::load(dir.path());
  ASSERT_EQ(store.contacts().size(), 2u);
  Contact anna = make("a1b2c3d4e5f60718", "Anna Bianchi",
                      {{"Ufficio", "02 1234 5678"}, {"", "333 7654321"}}, "import");
  anna.email = "anna@example.it";
  anna.notes = "note";
  EXPECT_EQ(store.contacts()[0], anna);
  EXPECT_EQ(store.contacts()[1], make("", "Solo nome", {}, "local"));
}

TEST(ContactsJson, LoadingTheFile) {
  struct Case {
    std::string fixture;
    std::vector<std::string> names;  // empty: the whole file is refused
  };
  const Case cases[] = {
      {"valid.json", {"Mario Rossi", "Centralino"}},
      {"array-form.json", {"Anna Bianchi", "Solo nome"}},
      {"extra-key.json", {"Luca"}},
      {"duplicate-key.json", {}},
      {"one-bad-record.json", {}},
      {"bad-phone.json", {}},
      {"null-value.json", {}},
      {"surplus-values.json", {}},
      {"not-an-array.json", {}},
      {"truncated.json", {}},
  };
  for (const auto& c : cases) {
    test_support::TempDir dir;
    fs::copy_file(kFixtures / c.fixture, dir.path() / "contacts.json");
    const auto store = ContactStore::load(dir.path());
    EXPECT_EQ(store.path, dir.path() / "contacts.json");
    EXPECT_EQ(names(store.contacts()), c.names) << c.fixture;
    // Loading never writes or moves anything.
    EXPECT_EQ(test_support::entry_names(dir.path()), std::vector<fs::path>{"contacts.json"})
        << c.fixture;
  }
  test_support::TempDir empty;
  const auto none = ContactStore::load(empty.path() / "missing-folder");
  EXPECT_TRUE(none.contacts().empty());
  EXPECT_EQ(none.path, empty.path() / "missing-folder" / "contacts.json");
}

TEST(ContactsJson, WrittenFormIsCompactWithEveryKeyInOrder) {
  StoreFixture f;
  Contact c = make("", "Zoë \"Z\" Àlfa", {{"Interno", "201"}}, "local", "Reparto\\Nord");
  c.notes = "riga1\nriga2";
  auto stored = f.store.upsert(c);
  ASSERT_TRUE(stored);
  const std::string expected =
      R"([{"id":")" + stored->id +
      R"(","name":"Zoë \"Z\" Àlfa","company":"Reparto\\Nord","phones":[{"label":"Interno","number":"201"}],"email":"","notes":"riga1\nriga2","source":"local"}])";
  EXPECT_EQ(f.file(), expected);
  // It reads back equal, and so does an empty book.
  EXPECT_EQ(ContactStore::load(f.dir.path()).contacts(), f.store.contacts());
  ASSERT_TRUE(f.store.remove(stored->id));
  EXPECT_EQ(f.file(), "[]");
}

TEST(ContactsJson, TheFileWriterAndTheValueWriterAgree) {
  // The file is written directly; the page and the backup get values: the same bytes.
  Contact odd = make("0123456789abcdef", "Zoë \"Z\"\n\\", {{"", ""}, {"Casa\t", "+39\x01"}},
                     "import", "Ditta\xff");
  odd.email = "a@b.it";
  odd.notes = "\xE2\x82";
  const std::vector<std::vector<Contact>> lists = {
      {}, {make("", "")}, {odd, make("x", "Due", {{"Interno", "201"}}), odd}};
  for (const auto& list : lists)
    EXPECT_EQ(contacts::to_json_text(list), json::dump(contacts::to_json(list)));
}

TEST(ContactsJson, UnknownKeysAreGoneAfterTheNextChange) {
  test_support::TempDir dir;
  fs::copy_file(kFixtures / "extra-key.json", dir.path() / "contacts.json");
  auto store = ContactStore::load(dir.path());
  ASSERT_TRUE(store.upsert(make("", "Nuovo")));
  const std::string text = *fsutil::read_file(store.path);
  EXPECT_EQ(text.find("birthday"), std::string::npos);
  EXPECT_EQ(text.find("type"), std::string::npos);
  EXPECT_NE(text.find("\"Luca\""), std::string::npos);
}

// --- Cleaning and changes --------------------------------------------------------------------

TEST(ContactsStore, CleanRules) {
  struct Case {
    Contact in;
    std::optional<Contact> out;  // none: refused with the name message
  };
  const Case cases[] = {
      {make("", "", {}, "local", "Magazzino centrale"),
       make("", "Magazzino centrale", {}, "local", "Magazzino centrale")},
      {make("", "", {}, "local", ""), std::nullopt},
      {make("", " \t\u00a0", {}, "local", "\u3000"), std::nullopt},
      {make(" id ", "  Mario\u2003",
            {{" Casa ", " 1 "}, {"x", "+"}, {"y", ""}, {" Cell ", " a1b2 "}}, " local ",
            "  Rossi "),
       make(" id ", "Mario", {{"Cell", "a1b2"}}, " local ", "Rossi")},
      {make("", "Anna", {{"", "٠١٢٣"}}), make("", "Anna")},  // other scripts' digits do not count
  };
  for (const auto& c : cases) {
    auto r = ContactStore::clean(c.in);
    if (c.out) {
      ASSERT_TRUE(r) << c.in.name;
      EXPECT_EQ(*r, *c.out);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().display(), "Il nome è obbligatorio");
    }
  }
}

TEST(ContactsStore, UpsertKeepsPlaceAndStoredSource) {
  StoreFixture f;
  f.store = ContactStore(
      f.store.path,
      {make("aaaa", "Primo"), make("bbbb", "Importato", {}, "import"), make("cccc", "Ultimo")});
  // Edited: stays in its place, keeps "import" although "local" was sent.
  auto edited = f.store.upsert(make("bbbb", " Importato bis ", {{"Casa", "0612345678"}}, "local"));
  ASSERT_TRUE(edited);
  EXPECT_EQ(edited->source, "import");
  EXPECT_EQ(edited->name, "Importato bis");
  EXPECT_EQ(names(f.store.contacts()),
            (std::vector<std::string>{"Primo", "Importato bis", "Ultimo"}));
  // New: a fresh 16-digit id, appended.
  auto added = f.store.upsert(make("", "Nuovo"));
  ASSERT_TRUE(added);
  EXPECT_EQ(added->id.size(), 16u);
  EXPECT_EQ(added->id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(f.store.contacts().back(), *added);
  // Unknown id: appended with that very id.
  auto foreign = f.store.upsert(make("zzzz", "Straniero", {}, "local"));
  ASSERT_TRUE(foreign);
  EXPECT_EQ(f.store.contacts().back().id, "zzzz");
  // Everything reached the file.
  EXPECT_EQ(ContactStore::load(f.dir.path()).contacts(), f.store.contacts());
}

TEST(ContactsStore, ReadOnlySourcesAreRefusedAndNothingChanges) {
  struct Case {
    std::string source, message;
  };
  const Case cases[] = {
      {"pbx", "Gli interni del centralino si modificano dal portale"},
      {"m365", "I contatti di Outlook si modificano in Outlook"},
      {"outlook", "I contatti di Outlook si modificano in Outlook"},
  };
  for (const auto& c : cases) {
    StoreFixture f;
    f.store =
        ContactStore(f.store.path, {make("ro", "Sola lettura", {{"Interno", "201"}}, c.source)});
    ASSERT_TRUE(f.store.persist());
    const auto before = f.file();
    auto r = f.store.upsert(make("ro", "Cambiato", {}, "local"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ContactError::Kind::Message);
    EXPECT_EQ(r.error().display(), c.message);
    EXPECT_EQ(f.store.contacts().front().name, "Sola lettura");
    EXPECT_EQ(f.file(), before);
  }
  // A new contact that carries "pbx" is stored so, and is read-only from then on.
  StoreFixture f;
  auto pbx = f.store.upsert(make("", "Interno nuovo", {}, "pbx"));
  ASSERT_TRUE(pbx);
  EXPECT_EQ(pbx->source, "pbx");
  EXPECT_FALSE(f.store.upsert(make(pbx->id, "Altro")));
  // The case of a source counts: "PBX" is editable.
  ASSERT_TRUE(f.store.upsert(make("up", "Maiuscolo", {}, "PBX")));
  EXPECT_TRUE(f.store.upsert(make("up", "Modificato")));
}

TEST(ContactsStore, DeleteRemovesEveryMatchAndAlwaysWrites) {
  StoreFixture f;
  f.store =
      ContactStore(f.store.path, {make("d", "Uno"), make("k", "Due", {}, "pbx"), make("d", "Tre")});
  ASSERT_TRUE(f.store.remove("d"));
  EXPECT_EQ(names(f.store.contacts()), std::vector<std::string>{"Due"});
  ASSERT_TRUE(f.store.remove("k"));  // also a read-only source
  EXPECT_TRUE(f.store.contacts().empty());
  fs::remove(f.store.path);
  ASSERT_TRUE(f.store.remove("nessuno"));
  EXPECT_EQ(f.file(), "[]");
}

TEST(ContactsStore, ReplaceSourceCleansRenumbersAndAppends) {
  StoreFixture f;
  f.store =
      ContactStore(f.store.path,
                   {make("p1", "Vecchio interno", {}, "pbx"), make("l1", "Locale"),
                    make("p2", "Altro interno", {}, "pbx"), make("i1", "Importato", {}, "import")});
  std::vector<Contact> directory = {
      make("keep-me-not", " Mario ", {{"Interno", " 201 "}}, "local"),
      make("", "", {{"Interno", "202"}}, "pbx", ""),  // neither name nor company: dropped
      make("", "", {{"Interno", "203"}, {"Interno", "9"}}, "m365", "Reception"),
  };
  auto added = f.store.replace_source("pbx", directory);
  ASSERT_TRUE(added);
  EXPECT_EQ(*added, 2u);
  EXPECT_EQ(names(f.store.contacts()),
            (std::vector<std::string>{"Locale", "Importato", "Mario", "Reception"}));
  std::set<std::string> ids;
  for (std::size_t i = 2; i < 4; ++i) {
    const auto& c = f.store.contacts()[i];
    EXPECT_EQ(c.source, "pbx");
    EXPECT_EQ(c.id.size(), 16u);
    EXPECT_NE(c.id, "keep-me-not");
    ids.insert(c.id);
  }
  EXPECT_EQ(ids.size(), 2u);
  EXPECT_EQ(f.store.contacts()[2].phones, (std::vector<Phone>{{"Interno", "201"}}));
  EXPECT_EQ(f.store.contacts()[3].phones, (std::vector<Phone>{{"Interno", "203"}}));
  // An empty list withdraws the source.
  auto none = f.store.replace_source("pbx", {});
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0u);
  EXPECT_EQ(names(f.store.contacts()), (std::vector<std::string>{"Locale", "Importato"}));
  EXPECT_EQ(ContactStore::load(f.dir.path()).contacts(), f.store.contacts());
}

TEST(ContactsStore, ImportSkipsDuplicatesOfEverySource) {
  StoreFixture f;
  f.store = ContactStore(f.store.path, {make("s1", "Mario Rossi", {{"Cell", "06 1234 5678"}}),
                                        make("s2", "Interno", {{"Interno", "201"}}, "pbx"),
                                        make("s3", "Senza numeri")});
  std::vector<Contact> incoming = {
      make("", "mario rossi", {{"Casa", "+39 06 1234 5678"}}),              // same, by the rule
      make("", "MARIO ROSSI", {{"", "0612345678"}, {"", "333 111 2222"}}),  // not every number
      make("", "Mario Rossi"),                                              // no phones: duplicate
      make("", "Interno", {{"", "sip:201@pbx"}}),                           // a PBX contact counts
      make("", "Senza numeri", {{"", "02 9999 8888"}}),                     // stored one has none
      make("", "", {}, "local", ""),                                        // refused by cleaning
      make("x", "Nuova", {{"", "0298765432"}}, "local"),
      make("", " nuova ", {{"", "02 9876 5432"}}),  // duplicates the one added just before
  };
  auto counts = f.store.import(incoming);
  ASSERT_TRUE(counts);
  EXPECT_EQ(*counts, (contacts::ImportCounts{3, 5}));
  EXPECT_EQ(names(f.store.contacts()),
            (std::vector<std::string>{"Mario Rossi", "Interno", "Senza numeri", "MARIO ROSSI",
                                      "Senza numeri", "Nuova"}));
  for (std::size_t i = 3; i < f.store.contacts().size(); ++i) {
    EXPECT_EQ(f.store.contacts()[i].source, "import");
    EXPECT_EQ(f.store.contacts()[i].id.size(), 16u);
  }
  // Importing the same again adds nothing but still writes.
  fs::remove(f.store.path);
  auto again = f.store.import(incoming);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, (contacts::ImportCounts{0, 8}));
  EXPECT_EQ(ContactStore::load(f.dir.path()).contacts(), f.store.contacts());
}

TEST(ContactsStore, FailedWriteKeepsTheChangeInMemory) {
  test_support::TempDir dir;
  ASSERT_TRUE(fsutil::replace_file(dir.path() / "blocker", "a file, not a folder"));
  auto store = ContactStore::load(dir.path() / "blocker");
  auto r = store.upsert(make("", "Mario"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ContactError::Kind::Io);
  EXPECT_EQ(r.error().display(), "file rubrica: Not a directory");
  EXPECT_EQ(names(store.contacts()), std::vector<std::string>{"Mario"});
  EXPECT_FALSE(store.remove("x"));
  EXPECT_FALSE(store.replace_source("pbx", {}));
  EXPECT_FALSE(store.import({make("", "Luca")}));
  EXPECT_EQ(names(store.contacts()), (std::vector<std::string>{"Mario", "Luca"}));
  // Once the place is writable, the next change carries everything.
  fs::remove(dir.path() / "blocker");
  ASSERT_TRUE(store.upsert(make("", "Anna")));
  EXPECT_EQ(names(ContactStore::load(dir.path() / "blocker").contacts()),
            (std::vector<std::string>{"Mario", "Luca", "Anna"}));
}

TEST(ContactsStore, AnUnreadableFileIsMovedAsideBeforeTheFirstWrite) {
  for (const char* fixture : {"one-bad-record.json", "truncated.json"}) {
    test_support::TempDir dir;
    fs::copy_file(kFixtures / fixture, dir.path() / "contacts.json");
    const std::string original = *fsutil::read_file(dir.path() / "contacts.json");
    auto store = ContactStore::load(dir.path());
    EXPECT_TRUE(store.contacts().empty());
    ASSERT_TRUE(store.upsert(make("", "Nuovo")));
    ASSERT_TRUE(store.upsert(make("", "Secondo")));
    const auto files = test_support::entry_names(dir.path());
    ASSERT_EQ(files.size(), 2u) << fixture;
    EXPECT_EQ(files[0], "contacts.json");
    EXPECT_TRUE(files[1].string().starts_with("contacts.json.unreadable-")) << files[1];
    EXPECT_EQ(*fsutil::read_file(dir.path() / files[1]), original);
    EXPECT_EQ(names(ContactStore::load(dir.path()).contacts()),
              (std::vector<std::string>{"Nuovo", "Secondo"}));
  }
  // A path that exists but cannot be read as a file is kept aside the same way.
  test_support::TempDir dir;
  fs::create_directories(dir.path() / "contacts.json" / "inside");
  auto store = ContactStore::load(dir.path());
  ASSERT_TRUE(store.upsert(make("", "Nuovo")));
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "contacts.json"));
  EXPECT_EQ(test_support::entry_names(dir.path()).size(), 2u);
}

// --- Commands --------------------------------------------------------------------------------

// The real state and command table, with the extension re-sync counted.
struct ContactCommands : test_support::CommandFixture {
  std::atomic<int> resyncs{0};
  explicit ContactCommands(const fs::path& data_dir = {}) : CommandFixture(data_dir) {
    state->resync_extensions = [this] { ++resyncs; };
  }
  void seed(std::vector<Contact> list) {
    auto book = state->contacts.lock();
    *book = ContactStore(book->path, std::move(list));
  }
  std::vector<std::string> listed() {
    const std::string r = call("list_contacts");
    EXPECT_TRUE(r.starts_with("ok ")) << r;
    std::vector<std::string> out;
    for (const auto& c : json::Value::parse(r.substr(3))) out.push_back(c.at("name"));
    return out;
  }
};

TEST(ContactsCommands, ListIsSortedByLowerCasedNameStably) {
  struct Case {
    std::vector<std::string> stored, listed;
  };
  const Case cases[] = {
      {{"alfa", "Beta", "Alfa"}, {"alfa", "Alfa", "Beta"}},
      {{"Alfa", "Beta", "alfa"}, {"Alfa", "alfa", "Beta"}},
      {{"Èrica", "Zeno", "erica", "Ugo"}, {"erica", "Ugo", "Zeno", "Èrica"}},
      {{"Salone", "Sala"}, {"Sala", "Salone"}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    ContactCommands f;
    std::vector<Contact> stored;
    for (const auto& n : c.stored) stored.push_back(make(n, n));
    f.seed(stored);
    EXPECT_EQ(f.listed(), c.listed);
    EXPECT_EQ(names(f.state->contacts.get().contacts()), c.stored);  // stored order unchanged
  }
  ContactCommands f;
  EXPECT_EQ(f.call("list_contacts", "{}"), "ok []");
}

TEST(ContactsCommands, TheStateLoadsTheBookAndListsEveryKeyInOrder) {
  test_support::TempDir dir;
  fs::copy_file(kFixtures / "valid.json", dir.path() / "contacts.json");
  ContactCommands f(dir.path());
  EXPECT_EQ(
      f.call("list_contacts", "{}"),
      R"(ok [{"id":"","name":"Centralino","company":"","phones":[{"label":"","number":"06 1234 5678"}],)"
      R"("email":"","notes":"","source":"local"},)"
      R"({"id":"a1b2c3d4e5f60718","name":"Mario Rossi","company":"Rossi Srl","phones":[)"
      R"({"label":"Cellulare","number":"+39 333 1234567"},{"label":"Interno","number":"201"}],)"
      R"("email":"mario@rossi.it","notes":"","source":"local"}])");
}

TEST(ContactsCommands, SaveAndDeleteResyncOnlyAfterSuccess) {
  ContactCommands f;
  f.seed({make("pbx1", "Interno", {{"Interno", "201"}}, "pbx")});

  const std::string saved = f.call(
      "save_contact",
      R"({"contact":{"id":"","name":" Mario ","phones":[{"label":"Casa","number":"0612345678"}],"source":"local"}})");
  ASSERT_TRUE(saved.starts_with("ok ")) << saved;
  const auto stored = json::Value::parse(saved.substr(3));
  EXPECT_EQ(stored.at("id").get<std::string>().size(), 16u);
  EXPECT_EQ(stored.at("name"), "Mario");
  EXPECT_EQ(f.resyncs, 1);
  EXPECT_EQ(f.listed(), (std::vector<std::string>{"Interno", "Mario"}));

  struct Refusal {
    const char* args;
    std::string answer;
  };
  const Refusal refusals[] = {
      {R"({"contact":{"id":"pbx1","name":"Cambiato"}})",
       "fail Gli interni del centralino si modificano dal portale"},
      {R"({"contact":{"id":"","name":"  ","company":""}})", "fail Il nome è obbligatorio"},
      {R"({"contact":{"id":""}})",
       "fail invalid args `contact` for command `save_contact`: missing field `name`"},
      {R"({})",
       "fail invalid args `contact` for command `save_contact`: command save_contact missing "
       "required key contact"},
  };
  for (const auto& r : refusals) EXPECT_EQ(f.call("save_contact", r.args), r.answer) << r.args;
  EXPECT_EQ(f.resyncs, 1);
  EXPECT_EQ(f.listed(), (std::vector<std::string>{"Interno", "Mario"}));

  EXPECT_EQ(f.call("delete_contact", R"({"id":"nessuno"})"), "ok null");
  EXPECT_EQ(f.resyncs, 2);
  EXPECT_EQ(f.call("delete_contact", R"({"id":7})"),
            "fail invalid args `id` for command `delete_contact`: invalid type: integer `7`, "
            "expected a string");
  const std::string by_id = json::dump(json::Value{{"id", stored.at("id")}});
  EXPECT_EQ(f.call("delete_contact", by_id.c_str()), "ok null");
  EXPECT_EQ(f.resyncs, 3);
  EXPECT_EQ(f.listed(), std::vector<std::string>{"Interno"});
}

TEST(ContactsCommands, AFailedWriteFailsWithoutResyncButKeepsTheChange) {
  test_support::TempDir dir;
  ASSERT_TRUE(fsutil::replace_file(dir.path() / "blocker", "x"));
  ContactCommands f(dir.path() / "blocker");
  EXPECT_EQ(f.call("save_contact", R"({"contact":{"name":"Mario"}})"),
            "fail file rubrica: Not a directory");
  EXPECT_EQ(f.call("delete_contact", R"({"id":"x"})"), "fail file rubrica: Not a directory");
  EXPECT_EQ(f.resyncs, 0);
  EXPECT_EQ(f.listed(), std::vector<std::string>{"Mario"});
}

TEST(ContactsErrors, DisplayTexts) {
  EXPECT_EQ(ContactError::io("Permission denied").display(), "file rubrica: Permission denied");
  EXPECT_EQ(ContactError::json_error("x").display(), "rubrica non leggibile: x");
  EXPECT_EQ(ContactError::csv("riga 3").display(), "file CSV non leggibile: riga 3");
  EXPECT_EQ(ContactError::message("Nessun contatto riconosciuto nel file").display(),
            "Nessun contatto riconosciuto nel file");
}

}  // namespace
