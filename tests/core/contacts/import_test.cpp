// Contact import: decoding, the choice of reader, the fixtures through the command, the counts,
// and what stays when an import fails or is cancelled.
#include "core/contacts/import.hpp"

#include "core/app/contacts/contacts_commands.hpp"
#include "core/base/fs.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "core/contacts/contacts_summary.hpp"
#include "support/command_fixture.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using contacts::Contact;
using test_support::summaries;
using Rows = std::vector<std::string>;

// Fixtures are read straight from the source tree that NUVORA_SOURCE_DIR names at compile time. A
// fixture is therefore found by its file name alone, and the tests must leave the folder as it is:
// whatever they write goes to a data or temporary folder.
const fs::path kFixtures = fs::path(NUVORA_SOURCE_DIR) / "tests/core/contacts/fixtures/import";

// The rows fix the order of decisions. A mark settles the encoding first; without one, text that
// is valid UTF-8 throughout stays as it is; otherwise every byte is read as Windows-1252. So
// "\xC3\xA0 \xE0" is not repaired in part: the last byte is invalid UTF-8, and the first two
// become Ã and a no-break space instead of à.
TEST(ImportDecode, ByteOrderMarksAndEncodings) {
  struct Case {
    const char* what;
    // Strings rather than char pointers, because UTF-16 bytes and the text of the unmarked case
    // hold NULs. Those rows also pass a length, 6 for a mark and two code units, or the string
    // would end at the first NUL.
    std::string bytes, text;
  };
  // Several literals are split in two because a hex escape takes every hex digit that follows:
  // "\xBF" run together with "Citt" would read the C as part of the escape.
  const Case cases[] = {
      {"UTF-8", "Citt\xC3\xA0", "Città"},
      {"UTF-8 loses its mark",
       "\xEF\xBB\xBF"
       "Citt\xC3\xA0",
       "Città"},
      {"only the first mark goes",
       "\xEF\xBB\xBF\xEF\xBB\xBF"
       "a",
       "\xEF\xBB\xBF"
       "a"},
      {"a second mark before invalid UTF-8: UTF-8 with U+FFFD",
       "\xEF\xBB\xBF\xEF\xBB\xBF"
       "a\xE0",
       "a\xEF\xBF\xBD"},
      {"UTF-16 LE by its mark",
       std::string("\xFF\xFE"
                   "A\0\xE0\0",
                   6),
       "Aà"},
      {"UTF-16 BE by its mark", std::string("\xFE\xFF\0A\0\xE0", 6), "Aà"},
      {"UTF-16 with a lone surrogate",
       std::string("\xFF\xFE\x3D\xD8"
                   "A\0",
                   6),
       "\xEF\xBF\xBD"
       "A"},
      {"Windows-1252 with the 0x80-0x9F range", "Citt\xE0 \x80\x92\x9F\x81", "Città €’Ÿ\xC2\x81"},
      {"valid UTF-8 with one invalid byte: all of it Windows-1252", "\xC3\xA0 \xE0", "Ã\xC2\xA0 à"},
      {"a UTF-8 mark before an invalid byte is dropped, the rest Windows-1252",
       "\xEF\xBB\xBF"
       "Caf\xE9",
       "Café"},
      {"UTF-16 without a mark is not recognised", std::string("A\0\xE0\0", 4),
       std::string("A\0\xC3\xA0\0", 5)},
      {"empty", "", ""},
  };
  // The label is streamed into the message because the strings alone hardly tell the rows apart
  // when one fails.
  for (const auto& c : cases) EXPECT_EQ(contacts::decode_text(c.bytes), c.text) << c.what;
}

// The test for a vCard skips leading white space, Unicode spaces included, then compares the next
// 11 characters, the length of "BEGIN:VCARD", without regard to case. It counts characters and not
// bytes: the row with the dotless i is 12 bytes long, so a cut after 11 bytes would lose the final
// d and answer false.
TEST(ImportDecode, VcardOrCsv) {
  struct Case {
    std::string text;
    bool vcard;
  };
  const Case cases[] = {
      {"BEGIN:VCARD\n", true},
      {"\n\n  \t begin:vcard\n", true},
      {"\u00a0\u3000Begin:VCard", true},
      {"BEGIN:VCARDS", true},      // only the first 11 count
      {"beg\u0131n:vcard", true},  // dotless i upper-cases to I
      {"BEGIN:VCAR", false},
      {"BEGIN: VCARD", false},
      {"\xEF\xBB\xBF"
       "BEGIN:VCARD",
       false},  // a mark left in the text is not white space
      {"nome;telefono", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(contacts::is_vcard(c.text), c.vcard) << c.text;
}

// The result is unwrapped without a check, so callers pass a file that must exist: a fixture, or a
// book that a command has just written.
std::string file(const fs::path& p) { return *fsutil::read_file(p); }

// What each fixture holds, as the reader gives it (before the store cleans it), or the failure.
TEST(ImportRead, Fixtures) {
  struct Case {
    const char* fixture;
    // One row per contact, in file order: name | company | phones | email | note. Phones are
    // label:number joined by commas, and an empty field keeps its separators.
    Rows want;
    // Empty when the read must succeed. Otherwise it is the full error text and `want` is not
    // looked at.
    std::string failure;
  };
  // These are the reader's results before the import touches them. duplicates.vcf still gives
  // three contacts, and the company without a person in italian-export.csv still has an empty
  // name; dropping the duplicate and filling the name happen later, in the command.
  const Case cases[] = {
      {"utf8-bom.vcf",
       {"Niccolò Bàrbera | Studio Bàrbera | Cellulare:+39 333 111 2222 | niccolo@barbera.it | "}},
      {"utf8.csv", {"Zoë Łukasiewicz | Ćma Srl | Cellulare:+48 600 123 456 | zoe@cma.pl | "}},
      {"utf16le-bom.csv", {"Àngela Rossi |  | Cellulare:333 1234567 |  | "}},
      {"utf16be-bom.vcf", {"Jürgen Groß |  | Ufficio:+49 30 1234567 |  | "}},
      {"utf16le-no-bom.csv", {}, "Nessun contatto riconosciuto nel file"},
      {"windows-1252.csv",
       {"Nicolò | Caffè Ñandú | Telefono:06 1234 5678 |  | € 5 ’ok’ ŠœŸ \u0081"}},
      {"mixed-invalid.csv",
       {"CittÃ |  | Telefono:06 1234 5678 |  | ", "Café |  | Telefono:02 9876 5432 |  | "}},
      {"quoted.csv",
       {"Rossi, Mario | Rossi \"&\" Figli | Telefono:06 1234 5678 |  | prima riga\r\nseconda, riga",
        "Bianchi | Acme | Telefono:02 1111 2222 |  | x\"y",
        "Verdi |  | Telefono:333 555 6666 |  | "}},
      {"blank-first-line.txt", {"Anna |  | Telefono:06 1234 5678 |  | "}},
      {"italian-export.csv",
       {"Mario Rossi | Rossi Srl | Ufficio:06 1234 5678, Cellulare:+39 333 1234567 | "
        "mario@rossi.it | cliente",
        " | Magazzino Nord | Ufficio:02 555 1234 |  | ", "Solo Numeri |  |  |  | "}},
      {"english-export.csv",
       {"Anna Maria Bianchi | Acme Ltd | Ufficio:+44 20 7946 0000, Casa:020 7946 0001, "
        "Cellulare:07700 900123 | anna@acme.co.uk | note",
        "John Smith |  |  |  | "}},
      // Postal codes under "Business Postal Code" and "CAP ufficio" are no phones.
      {"mail-program-english.csv",
       {"Anna Bianchi | Studio Bianchi | Ufficio:02 1234 5678, Centralino:02 1234 5600, "
        "Casa:011 765 4321, Cellulare:333 123 4567 | anna@studiobianchi.it | cliente",
        "Luca Neri |  |  |  | "}},
      {"mail-program-italian.csv",
       {"Mario Rossi | Rossi & Figli Srl | Ufficio:06 1234 5678, Casa:06 8765 4321, "
        "Cellulare:347 123 4567 | mario.rossi@example.it | cliente storico",
        " | Verdi Logistica |  | magazzino@verdi.example.it | "}},
      {"online-address-book.csv",
       {"Giulia Verdi |  | Telefono:+39 333 111 2222, Telefono:+39 333 333 4444, "
        "Telefono:02 1234 5678 | giulia.verdi@gmail.example | amica di scuola",
        "Paolo Blu |  | Telefono:340 555 6666 |  | "}},
      {"folded.vcf",
       {"Maria Teresa Neri |  | Casa:06 1234 5678 |  | prima, seconda e terza parte"}},
      {"quoted-printable.vcf",
       {"Dott. Nicolò Città |  | Cellulare:333 1234567 |  | perché = uguale, =ZZ resta,=finee "
        "basta"}},
      {"phone-types.vcf",
       {"Tipi |  | Cellulare:333 000 0001, Cellulare:333 000 0002, Casa:06 000 0003, "
        "Ufficio:06 000 0004, Telefono:06 000 0007, Telefono:06 000 0008, "
        "Cellulare:+39-333-000-0009 |  | "}},
      {"org-only.vcf", {" | Farmacia Centrale | Telefono:06 1234 5678 |  | "}},
      {"duplicates.vcf",
       {"Luca Verdi |  | Telefono:06 1111 2222 |  | ",
        "LUCA VERDI |  | Telefono:+39 06 1111 2222 |  | ",
        "Luca Verdi |  | Telefono:06 3333 4444 |  | "}},
      {"neither.txt", {}, "Nessun contatto riconosciuto nel file"},
      {"unclosed-quote.csv",
       {},
       "file CSV non leggibile: virgolette non chiuse nel campo che inizia alla riga 3"},
  };
  for (const auto& c : cases) {
    // The raw bytes go in, so each row runs the whole chain of decoding, choice between vCard and
    // CSV, and parsing.
    auto got = contacts::read_address_book(file(kFixtures / c.fixture));
    if (c.failure.empty()) {
      // An assertion, because the next line dereferences the result. It ends the test at the first
      // fixture that cannot be read, and the rows after it do not run.
      ASSERT_TRUE(got) << c.fixture << ": " << got.error().display();
      EXPECT_EQ(summaries(*got), c.want) << c.fixture;
    } else {
      ASSERT_FALSE(got) << c.fixture;
      EXPECT_EQ(got.error().display(), c.failure) << c.fixture;
    }
  }
  // An empty file and one of blank lines are tables without contacts.
  for (const char* empty : {"", "\n\r\n  \n"}) {
    // Both inputs must fail rather than give an empty list, so that the user is told that nothing
    // was found instead of seeing an import of zero contacts.
    auto got = contacts::read_address_book(empty);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().display(), "Nessun contatto riconosciuto nel file");
  }
}

// --- The command ------------------------------------------------------------------------------

// The real state and command table; the dialog answers from a script, the re-sync is counted.
struct ImportCommand : test_support::CommandFixture {
  // Atomic because the concurrent test imports and saves from several threads, and the hook may
  // run on any of them.
  std::atomic<int> resyncs{0};
  // The hook captures `this`, so the fixture has to stay where it was built while commands run.
  // Only the failed-write test passes a folder of its own.
  explicit ImportCommand(const fs::path& data_dir = {}) : CommandFixture(data_dir) {
    state->resync_extensions = [this] { ++resyncs; };
  }
  // The answer is queued before the call because the command asks for the dialog while it runs,
  // and an empty queue counts as a cancelled dialog. What comes back is the command's whole reply:
  // "ok " and JSON, or "fail " and the error text.
  std::string import(const fs::path& chosen) {
    shell.dialog_answers.push_back(std::optional<fs::path>(chosen));
    return call("import_contacts");
  }
  // Reads the contacts in memory, not the file. Tests that care about the file load it again or
  // compare its bytes, which is how the two are told apart when a write fails.
  Rows stored() { return summaries(state->contacts.get().contacts()); }
  fs::path book() { return state->data_dir / "contacts.json"; }
};

TEST(ImportCommand, FixturesGiveTheirCountsAndContacts) {
  struct Case {
    const char* fixture;
    std::string answer;
    // Compare with the reader's rows for the same fixture: " | Magazzino Nord" is stored as
    // "Magazzino Nord | Magazzino Nord", since a contact without a name takes its company's.
    Rows stored;  // after the store's clean step
  };
  // In duplicates.vcf, "LUCA VERDI" with +39 06 1111 2222 matches the first card, because neither
  // letter case nor the +39 prefix makes a difference. The third card has the same name but a new
  // number, so it stays: 2 added, 1 skipped.
  const Case cases[] = {
      {"italian-export.csv",
       R"(ok {"added":3,"skipped":0})",
       {"Mario Rossi | Rossi Srl | Ufficio:06 1234 5678, Cellulare:+39 333 1234567 | "
        "mario@rossi.it | cliente",
        "Magazzino Nord | Magazzino Nord | Ufficio:02 555 1234 |  | ", "Solo Numeri |  |  |  | "}},
      {"org-only.vcf",
       R"(ok {"added":1,"skipped":0})",
       {"Farmacia Centrale | Farmacia Centrale | Telefono:06 1234 5678 |  | "}},
      {"duplicates.vcf",
       R"(ok {"added":2,"skipped":1})",
       {"Luca Verdi |  | Telefono:06 1111 2222 |  | ",
        "Luca Verdi |  | Telefono:06 3333 4444 |  | "}},
      {"utf16le-bom.csv",
       R"(ok {"added":1,"skipped":0})",
       {"Àngela Rossi |  | Cellulare:333 1234567 |  | "}},
  };
  for (const auto& c : cases) {
    // A new book for each fixture; with a shared one, contacts from an earlier row could turn up
    // as duplicates and change the counts.
    ImportCommand f;
    EXPECT_EQ(f.import(kFixtures / c.fixture), c.answer) << c.fixture;
    EXPECT_EQ(f.stored(), c.stored) << c.fixture;
    // The store is held in a named variable so that it outlives the loop over its contacts,
    // whatever get() hands back.
    const contacts::ContactStore book = f.state->contacts.get();
    for (const Contact& s : book.contacts()) {
      EXPECT_EQ(s.source, "import");
      // The vCard reader leaves the id empty, so a 16-character id shows that one was given on the
      // way into the book.
      EXPECT_EQ(s.id.size(), 16u);
    }
    // One re-sync for the whole import, not one per contact: italian-export.csv adds three and
    // still counts 1.
    EXPECT_EQ(f.resyncs, 1) << c.fixture;
    // What is in memory reached the file.
    EXPECT_EQ(summaries(contacts::ContactStore::load(f.state->data_dir).contacts()), c.stored);
    // Must hold before the first dialog is indexed below. It also shows that one import asks only
    // once.
    ASSERT_EQ(f.shell.dialogs_seen.size(), 1u);
    const FileDialog& d = f.shell.dialogs_seen[0];
    EXPECT_EQ(d.title, "Importa contatti");
    ASSERT_EQ(d.filters.size(), 1u);
    EXPECT_EQ(d.filters[0].name, "Contatti (CSV, vCard)");
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(d.filters[0].extensions, (std::vector<std::string>{"csv", "vcf", "txt"}));
  }
}

TEST(ImportCommand, DuplicatesAgainstTheBookAndTheSameFileTwice) {
  ImportCommand f;
  // A PBX contact and a local one the file duplicates; a same-named one without phones.
  ASSERT_EQ(
      f.call(
           "save_contact",
           R"({"contact":{"name":"luca verdi","phones":[{"label":"Casa","number":"+39 06 3333 4444"}]}})")
          .substr(0, 3),
      "ok ");
  // Put into the store directly, as no command is involved here. That is why this step does not
  // appear in the re-sync count at the end.
  f.state->contacts.lock()->replace_source(
      "pbx", {Contact{.name = "Mario Rossi", .phones = {{"Interno", "06 1234 5678"}}}});
  const std::size_t before = f.state->contacts.get().contacts().size();

  const std::string first = f.import(kFixtures / "duplicates.vcf");
  // Of the three cards, the first is new, the second repeats the first, and the third matches the
  // saved "luca verdi" by its number 06 3333 4444. A duplicate is thus found both in the book and
  // among the contacts of the same file.
  EXPECT_EQ(first, R"(ok {"added":1,"skipped":2})");
  EXPECT_EQ(f.state->contacts.get().contacts().size(), before + 1);

  // The Italian export: Mario Rossi has a number the PBX contact lacks, so he is added.
  EXPECT_EQ(f.import(kFixtures / "italian-export.csv"), R"(ok {"added":3,"skipped":0})");
  // Taken after both first imports, so rows and bytes describe the book that the repeated imports
  // must reproduce.
  const Rows after = f.stored();
  const std::string bytes = file(f.book());

  // The same files again: every contact read is skipped, the book is as it was, still written.
  fs::remove(f.book());
  // The file was removed just before, so the byte comparison below can only succeed if an import
  // that adds nothing still writes the book.
  EXPECT_EQ(f.import(kFixtures / "duplicates.vcf"), R"(ok {"added":0,"skipped":3})");
  EXPECT_EQ(f.import(kFixtures / "italian-export.csv"), R"(ok {"added":0,"skipped":3})");
  EXPECT_EQ(f.stored(), after);
  // Stricter than comparing rows, which show neither id nor source.
  EXPECT_EQ(file(f.book()), bytes);
  // The two imports that added nothing count as well: success triggers the re-sync, not a change
  // in the book.
  EXPECT_EQ(f.resyncs, 1 + 4);  // the save, then every import that succeeded
}

TEST(ImportCommand, CountsAddUpToWhatTheReaderReturned) {
  const char* fixtures[] = {"italian-export.csv", "english-export.csv", "duplicates.vcf",
                            "phone-types.vcf",    "quoted.csv",         "mixed-invalid.csv"};
  // One book for all files and both rounds, on purpose: the second round has to meet everything
  // the first one stored.
  ImportCommand f;
  for (int round = 0; round < 2; ++round)
    for (const char* name : fixtures) {
      // The same file is read on its own, without the command, to learn how many contacts the
      // counts must cover.
      const auto read = contacts::read_address_book(file(kFixtures / name));
      ASSERT_TRUE(read) << name;
      const std::size_t stored_before = f.state->contacts.get().contacts().size();
      // Drops the three characters of "ok " so that only the JSON is parsed.
      const auto answer = json::Value::parse(f.import(kFixtures / name).substr(3));
      const std::size_t added = answer.at("added"), skipped = answer.at("skipped");
      // No contact may vanish uncounted: each one read is either added or skipped.
      EXPECT_EQ(added + skipped, read->size()) << name;
      EXPECT_EQ(f.state->contacts.get().contacts().size(), stored_before + added) << name;
      // Only the second round can demand zero. In the first, the split depends on the duplicates
      // within a file and on what earlier files stored.
      if (round == 1) {
        EXPECT_EQ(added, 0u) << name;
      }
    }
}

TEST(ImportCommand, CancelledDialogAnswersNullAndTouchesNothing) {
  ImportCommand f;
  // Gives the cancelled import an existing book to leave alone, and accounts for the single
  // re-sync expected below.
  ASSERT_EQ(f.call("save_contact", R"({"contact":{"name":"Anna"}})").substr(0, 3), "ok ");
  const std::string bytes = file(f.book());
  // Moves the file's time far from the present. Otherwise a rewrite right after the save could get
  // the same time stamp on a coarse clock and go unnoticed.
  fs::last_write_time(f.book(), fs::file_time_type{});
  // Read back instead of reusing the value just set, since a file system may round the times it
  // stores.
  const auto stamp = fs::last_write_time(f.book());
  // The recording shell answers "cancelled" when it has no answer queued.
  EXPECT_EQ(f.call("import_contacts"), "ok null");
  EXPECT_EQ(file(f.book()), bytes);
  EXPECT_EQ(fs::last_write_time(f.book()), stamp);
  EXPECT_EQ(f.resyncs, 1);  // the save's only
  // The open dialog is the only thing asked of the shell: a cancelled choice brings up no further
  // message.
  EXPECT_EQ(f.shell.calls(), std::vector<std::string>{"dialog:open:Importa contatti"});
}

TEST(ImportCommand, FailuresGiveTheirTextAndLeaveTheBookByteIdentical) {
  test_support::TempDir files;
  fs::create_directories(files.path() / "a folder");
  struct Case {
    const char* what;
    // Holds the three possible outcomes of a dialog: a path, no path when the user cancels, or the
    // error text of the dialog service.
    std::expected<std::optional<fs::path>, std::string> dialog;
    std::string answer;
  };
  // The rows fail at successive stages: the dialog, reading the file, and parsing it. Each error
  // text must reach the reply unchanged after "fail ".
  const Case cases[] = {
      {"the dialog service fails", std::unexpected(std::string("Nessun servizio di dialogo")),
       "fail Nessun servizio di dialogo"},
      {"a file that is gone", std::optional(files.path() / "sparito.vcf"),
       "fail No such file or directory"},
      {"a folder, not a file", std::optional(files.path() / "a folder"), "fail Is a directory"},
      {"a CSV the reader refuses", std::optional(kFixtures / "unclosed-quote.csv"),
       "fail file CSV non leggibile: virgolette non chiuse nel campo che inizia alla riga 3"},
      {"neither format", std::optional(kFixtures / "neither.txt"),
       "fail Nessun contatto riconosciuto nel file"},
      {"a UTF-16 file without its mark", std::optional(kFixtures / "utf16le-no-bom.csv"),
       "fail Nessun contatto riconosciuto nel file"},
  };
  for (const auto& c : cases) {
    ImportCommand f;
    // The save leaves a book with one contact and one re-sync, so the count of 1 checked below
    // means that the failed import added none.
    ASSERT_EQ(f.call("save_contact", R"({"contact":{"name":"Anna"}})").substr(0, 3), "ok ");
    const std::string bytes = file(f.book());
    const Rows before = f.stored();
    // Queued directly because import() can only queue a path, and the first row needs an error.
    f.shell.dialog_answers.push_back(c.dialog);
    EXPECT_EQ(f.call("import_contacts"), c.answer) << c.what;
    EXPECT_EQ(file(f.book()), bytes) << c.what;
    EXPECT_EQ(f.stored(), before) << c.what;
    EXPECT_EQ(f.resyncs, 1) << c.what;
    // Also rules out leftovers such as a temporary or backup file next to the book.
    EXPECT_EQ(test_support::entry_names(f.state->data_dir), std::vector<fs::path>{"contacts.json"})
        << c.what;
  }
}

TEST(ImportCommand, ConcurrentImportsAndSavesLoseNothing) {
  ImportCommand f;
  const char* fixtures[] = {"italian-export.csv", "english-export.csv", "phone-types.vcf",
                            "quoted.csv"};
  // All four answers are queued before any thread starts, one for each importing thread. Which
  // thread gets which file is left open, so the checks use only the sum of the counts.
  for (const char* name : fixtures)
    f.shell.dialog_answers.push_back(std::optional<fs::path>(kFixtures / name));
  std::atomic<std::size_t> added{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      auto counts = contacts::import_contacts(*f.app);
      // Two checks in one: the import succeeded, and it was not cancelled, which would leave the
      // inner optional empty. In a thread a failed assertion leaves only this lambda, so the joins
      // below still run.
      ASSERT_TRUE(counts && *counts);
      added += (*counts)->added;
    });
    // `i` is captured by value because the loop changes it while the thread runs. It is part of
    // the names, such as "Salvato 2-7", which must all differ.
    threads.emplace_back([&, i] {
      for (int k = 0; k < 10; ++k)
        ASSERT_TRUE(contacts::save_contact(
            *f.state, Contact{.name = "Salvato " + std::to_string(i) + "-" + std::to_string(k)}));
    });
  }
  for (auto& t : threads) t.join();
  const Rows stored = f.stored();
  // Four threads save ten contacts each, hence 40. A lost update in either direction would make
  // the book smaller than this sum.
  EXPECT_EQ(stored.size(), added + 40);
  // The file must match memory in content and order, so the last write may not come from an older
  // state of the book.
  EXPECT_EQ(summaries(contacts::ContactStore::load(f.state->data_dir).contacts()), stored);
}

TEST(ImportCommand, AFailedWriteKeepsTheContactsInMemoryWithoutResync) {
  test_support::TempDir dir;
  // A plain file stands where the data folder should be, so any path below it fails with "Not a
  // directory". Unlike removed permissions, this also stops a privileged user.
  ASSERT_TRUE(fsutil::replace_file(dir.path() / "blocker", "a file, not a folder"));
  ImportCommand f(dir.path() / "blocker");
  EXPECT_EQ(f.import(kFixtures / "duplicates.vcf"), "fail file rubrica: Not a directory");
  // The re-sync belongs after a successful write; here the contacts are already in memory, but the
  // command has failed.
  EXPECT_EQ(f.resyncs, 0);
  const std::string listed = f.call("list_contacts");
  // This is the number of the last contact the file adds, so the merge was complete before the
  // write failed and was not undone.
  EXPECT_NE(listed.find("06 3333 4444"), std::string::npos) << listed;
  EXPECT_EQ(file(dir.path() / "blocker"), "a file, not a folder");
}

}  // namespace
