// The technical report from a known state and the ticket context: no line of the fixture
// log that carries a password, a nonce, an authorisation or a token gets through.
#include "core/app/support/report.hpp"

#include "core/accounts/account.hpp"
#include "core/accounts/provisioning.hpp"
#include "core/app/app_state.hpp"
#include "core/base/fs.hpp"
#include "core/base/platform.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;

// NUVORA_SOURCE_DIR is joined to the rest as one string literal, so the log is found whatever
// folder the test runs in. Each test that uses it copies the log into its own temporary folder,
// and the report is made from that copy.
const fs::path kFixtureLog = NUVORA_SOURCE_DIR "/tests/core/app/support/fixtures/engine.log";

// What the fixture log holds that must never leave this computer.
const char* const kSecrets[] = {"K7b2QxW9",      "9f2c4e11ab", "Vm3pL0aZ", "77e1d0c3",
                                "Pw-Mario-2024", "Pw-Vecchia", "Tk-77aa",  "Cs-99bb",
                                "Rt-44dd",       "Ha-55cc",    "Sk-66ee"};

// A state known in every part the report reads.
struct ReportFixture : ::testing::Test {
  // Declared before state, so it is destroyed after it: the AppState never outlives the folder it
  // was loaded from.
  test_support::TempDir dir;
  std::unique_ptr<AppState> state;
  // Empty means the variable was not set at all, which TearDown must tell apart from a variable
  // set to an empty text.
  std::optional<std::string> saved_name;

  // The first line of the report names the computer, so the name is fixed here before a test can
  // ask for a report.
  void SetUp() override {
    // The text is copied at once, because the pointer from getenv may no longer hold after the
    // setenv below.
    if (const char* v = std::getenv("COMPUTERNAME")) saved_name = v;
    ::setenv("COMPUTERNAME", "PC-MARIO", 1);
    // The folder is new for each test, so the state starts with no accounts, no activation and no
    // log.
    state = AppState::load(dir.path(), std::make_shared<keychain::MemoryKeychain>());
  }
  void TearDown() override {
    if (saved_name) ::setenv("COMPUTERNAME", saved_name->c_str(), 1);
    else ::unsetenv("COMPUTERNAME");
  }

  // Gives every account a display name made from its user, which the report falls back on when the
  // label is empty: the fax account shows as "Nuvora fax".
  static account::AccountEntry entry(std::string id, std::string label, std::string user,
                                     std::string domain) {
    account::AccountEntry e;
    e.id = std::move(id);
    e.label = std::move(label);
    // This must come before the next line, which moves user away.
    e.config.display_name = "Nuvora " + user;
    e.config.username = std::move(user);
    e.config.domain = std::move(domain);
    return e;
  }

  // The list goes to the file and not into the state, because the report reads the file when it is
  // asked: a broken file written later in a test changes the next report.
  void write_accounts(const account::Accounts& a) {
    ASSERT_TRUE(fsutil::replace_file(state->accounts_path, account::accounts_file_text(a)));
  }

  // Each account takes a different path through the report: a failed registration, a good one, a
  // disabled account and one that does not register. The total is 2 of 3 because the disabled
  // account is left out and the fax, which needs no registration, counts as good beside Casa.
  void known_state() {
    auto managed = entry("portale", "", "201", "pbx.rossi.it");
    managed.config.display_name = "Mario Rossi";
    managed.managed = true;
    managed.config.transport = account::Transport::Tls;
    managed.config.outbound_proxy = "sip:proxy.rossi.it";
    // The spaces around the label are there to be trimmed: the report shows "Casa".
    auto home = entry("a1b2c3d4", "  Casa ", "mario", "voip.example.it");
    home.config.pbx = true;
    // The capitals in user and domain must reach the report as they are written here.
    auto old = entry("0f0f0f0f", "Vecchio", "Old", "VoIP.example.it");
    old.enabled = false;
    old.config.transport = account::Transport::Tcp;
    old.config.outbound_proxy = "";  // empty: no proxy
    auto fax = entry("12345678", "", "fax", "voip.example.it");
    // An interval of 0 means no registration, so the report says NO_REGISTER although the map
    // below has no entry for this account.
    fax.config.regint = 0;
    write_accounts({{managed, home, old, fax}, std::string("a1b2c3d4")});
    ASSERT_TRUE(provisioning::save_state(
        dir.path(), provisioning::ProvState{"https://portale.rossi.it", "Rossi S.r.l."}));
    // With the engine ready the status line is worked out from the accounts. Any other status used
    // in these tests is shown as it is.
    state->engine_status.set(json::Value{{"type", "ENGINE_READY"}});
    // The keys are the accounts' addresses, "sip:user@domain", which is how a result finds its
    // account line.
    std::unordered_map<std::string, json::Value> registered;
    registered["sip:201@pbx.rossi.it"] =
        json::Value{{"type", "REGISTER_FAIL"}, {"param", "401 Unauthorized"}};
    registered["sip:mario@voip.example.it"] = json::Value{{"type", "REGISTER_OK"}};
    state->registrations.set(std::move(registered));
    state->audio.set(AudioSettings{"Microfono USB", "default", false, 140});
    {
      // The inner block gives the panel back before the next part of the state is set.
      auto panel = state->keys.lock();
      panel->keys[0] = keys::SpeedKey{"Anna", "201"};
      // A key with a number but no name still counts as programmed, which makes 2 with the one
      // above.
      panel->keys[5] = keys::SpeedKey{"", "0212345678"};
    }
    // The leading space is kept by the report, hence the two spaces after "verso" in the expected
    // text.
    state->forward.set(ForwardSettings{true, " 333 1234567"});
    std::vector<contacts::Contact> list;
    // One contact for each source: the report counts all three, not just the local one.
    for (const char* source : {"local", "pbx", "import"}) {
      contacts::Contact c;
      c.name = std::string("Contatto ") + source;
      c.source = source;
      list.push_back(c);
    }
    auto book = state->contacts.lock();
    *book = contacts::ContactStore(book->path, std::move(list));
  }

  void write_log(const std::string& text) {
    ASSERT_TRUE(fsutil::replace_file(dir.path() / "engine" / "engine.log", text));
  }

  // Only macOS has a display form of its own here; any other system name is printed as the
  // platform gives it.
  static std::string first_line() {
    const std::string os = platform::kOs == "macos" ? "macOS" : std::string(platform::kOs);
    return "Nuvora " NUVORA_VERSION " · " + os + " · PC PC-MARIO";
  }
};

TEST_F(ReportFixture, DescribesTheSetUpLineByLine) {
  known_state();
  const std::string want = first_line() +
                           "\n"
                           "Attivato dal portale https://portale.rossi.it per Rossi S.r.l.\n"
                           "Stato: REGISTER_PARTIAL (2 di 3)\n"
                           "- Mario Rossi <sip:201@pbx.rossi.it> · TLS, dal portale, outbound "
                           "proxy · REGISTER_FAIL (401 Unauthorized)\n"
                           "- Casa <sip:mario@voip.example.it> · UDP, centralino · REGISTER_OK\n"
                           "- Vecchio <sip:Old@VoIP.example.it> · TCP · DISABLED\n"
                           "- Nuvora fax <sip:fax@voip.example.it> · UDP · NO_REGISTER\n"
                           "Audio: microfono Microfono USB, altoparlante default, cancellazione "
                           "dell'eco no, volume 140%\n"
                           "Pulsantiera: 16 tasti, 2 programmati\n"
                           "Inoltro di tutte le chiamate verso  333 1234567\n"
                           "Contatti in rubrica: 3";
  EXPECT_EQ(support::tech_info(*state, false), want);
  // No log yet: asking for it changes nothing.
  EXPECT_EQ(support::tech_info(*state, true), want);

  // The fixture log: only its clean lines, under their heading, in file order.
  auto log = fsutil::read_file(kFixtureLog);
  ASSERT_TRUE(log);
  write_log(*log);
  // The log is now in place, but a report that does not ask for it stays the same.
  EXPECT_EQ(support::tech_info(*state, false), want);
  const std::string with_log = support::tech_info(*state, true);
  // The seven lines include the empty one, and the last carries no line break.
  EXPECT_EQ(with_log,
            want +
                "\n\nRegistro del motore (ultime 7 righe):\n"
                "00012001 engine: starting in /home/mario/.local/share/it.nuvora.softphone/engine\n"
                "00012030 liblinphone warning [belle-sip] REGISTER sip:pbx.rossi.it SIP/2.0\n"
                "00012050 liblinphone warning [liblinphone] passing call to the audio thread\n"
                "00012051 liblinphone warning [liblinphone] auth requested for "
                "sip:201@pbx.rossi.it\n"
                "00012060 engine: REGISTER_OK sip:201@pbx.rossi.it\n"
                "\n"
                "00012070 engine: CALL_ESTABLISHED 3 sip:202@pbx.rossi.it");
  // The exact comparison above covers this too, but here a failure names the secret that got
  // through.
  for (const char* secret : kSecrets) EXPECT_EQ(with_log.find(secret), std::string::npos) << secret;

  // A log that is not UTF-8 counts as none.
  write_log(*log + "\xff\n");
  // The clean lines are still in the file, yet one bad byte drops the whole section, heading
  // included.
  EXPECT_EQ(support::tech_info(*state, true), want);
}

TEST_F(ReportFixture, WhatIsMissingOrFailedShowsAsSuch) {
  // Nothing stored: no activation, no account, forwarding off, an empty log.
  state->engine_status.set(json::Value{{"type", "ENGINE_READY"}});
  write_log("");
  // With an empty log there is no heading either, and with forwarding off its line is left out.
  EXPECT_EQ(support::tech_info(*state, true),
            first_line() +
                "\nNon attivato con il portale\nStato: NO_ACCOUNT\n"
                "Audio: microfono default, altoparlante default, cancellazione dell'eco sì, "
                "volume 100%\nPulsantiera: 16 tasti, 0 programmati\nContatti in rubrica: 0");

  // A failed engine start still lists the accounts; a customer without a name.
  known_state();
  // Written after known_state, which stores a customer name; only the name changes.
  ASSERT_TRUE(provisioning::save_state(dir.path(),
                                       provisioning::ProvState{"https://portale.rossi.it", ""}));
  state->engine_status.set(
      json::Value{{"type", "ENGINE_FAILED"}, {"param", "motore SIP non trovato: /x/baresip"}});
  // The number stays filled in, so the missing line below depends on the switch alone.
  state->forward.set(ForwardSettings{false, "333"});
  std::string report = support::tech_info(*state, false);
  EXPECT_NE(report.find("\nAttivato dal portale https://portale.rossi.it per (cliente senza nome)\n"
                        "Stato: ENGINE_FAILED (motore SIP non trovato: /x/baresip)\n- Mario Rossi"),
            std::string::npos)
      << report;
  EXPECT_EQ(report.find("Inoltro"), std::string::npos);

  // An account list that does not read: no account lines at all.
  ASSERT_TRUE(fsutil::replace_file(state->accounts_path, "{rotto"));
  state->engine_status.set(json::Value{{"type", "ENGINE_STARTING"}});
  report = support::tech_info(*state, false);
  // Status and audio lines directly after one another prove that no account line stands between
  // them.
  EXPECT_NE(report.find("\nStato: ENGINE_STARTING\nAudio: "), std::string::npos) << report;

  // A broken provisioning file is no activation.
  ASSERT_TRUE(fsutil::replace_file(dir.path() / "provisioning.json", "{\"tenant\":\"x\"}"));
  // The file is valid JSON but lacks what an activation needs, so it counts as absent.
  EXPECT_NE(support::tech_info(*state, false).find("\nNon attivato con il portale\n"),
            std::string::npos);
}

TEST_F(ReportFixture, TheTicketContextCarriesTheReportOnlyWhenAsked) {
  known_state();
  auto log = fsutil::read_file(kFixtureLog);
  ASSERT_TRUE(log);
  write_log(*log);
  const json::Value bare = support::ticket_context(*state, false);
  const std::string os(platform::kOs);
  // Keys come out in alphabetical order. The disabled account is missing from the lines, while the
  // one whose registration failed is listed. The system name is the raw one, without the "macOS"
  // form of the report.
  EXPECT_EQ(json::dump(bare), R"({"dati_tecnici":null,"dispositivo":"PC-MARIO",)"
                              R"("linee":["sip:201@pbx.rossi.it","sip:mario@voip.example.it",)"
                              R"("sip:fax@voip.example.it"],"os":")" +
                                  os +
                                  R"(","prodotto":"Nuvora","versione":")" NUVORA_VERSION R"("})");
  const json::Value full = support::ticket_context(*state, true);
  ASSERT_TRUE(full["dati_tecnici"].is_string());
  EXPECT_EQ(full["dati_tecnici"], support::tech_info(*state, true));
  const std::string sent = json::dump_pretty(full);
  EXPECT_NE(sent.find("Registro del motore (ultime 7 righe):"), std::string::npos);
  // The search runs over the written JSON, so a secret in any field would be found, not only one
  // in the report.
  for (const char* secret : kSecrets) EXPECT_EQ(sent.find(secret), std::string::npos) << secret;

  // No readable account list: no lines.
  ASSERT_TRUE(fsutil::replace_file(state->accounts_path, "[1"));
  // The field stays an array, empty rather than null.
  EXPECT_EQ(support::ticket_context(*state, false)["linee"], json::Value::array());
}

}  // namespace
