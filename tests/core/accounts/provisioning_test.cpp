// Provisioning without the network: the address and code rules, the configuration document,
// the state file, this computer's identity, the token item and the error texts.
#include "core/accounts/provisioning.hpp"

#include "core/base/fs.hpp"
#include "core/base/platform.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using provisioning::ProvError;
using provisioning::ProvState;

template <class T>
std::string outcome(const provisioning::Result<T>& r) {
  if (!r) return "error: " + r.error().display();
  if constexpr (std::is_same_v<T, std::string>) return *r;
  return "ok";
}

constexpr std::string_view kNeedsHttps = provisioning::kNeedsHttps;
constexpr std::string_view kBadServer = provisioning::kBadServer;

TEST(ProvisioningServer, AddressRule) {
  struct Case {
    std::string typed;
    std::string want;  // the normalised address, or "error: " and the message
  };
  const std::string https = "error: " + std::string(kNeedsHttps);
  const std::string invalid = "error: " + std::string(kBadServer);
  const Case cases[] = {
      // Blanks around and trailing slashes go; letter case stays as typed.
      {"  https://portal.example.it///  ", "https://portal.example.it"},
      {"\u00a0https://portal.example.it/\u3000", "https://portal.example.it"},
      {"HTTPS://PORTAL.Example.IT/", "HTTPS://PORTAL.Example.IT"},
      {"https://portal.example.it/base/path/", "https://portal.example.it/base/path"},
      {"https://portal.example.it:8443", "https://portal.example.it:8443"},
      // Plain HTTP to this computer only.
      {"http://localhost", "http://localhost"},
      {"http://localhost:8080/portale/", "http://localhost:8080/portale"},
      {"http://127.0.0.1:9000", "http://127.0.0.1:9000"},
      {"http://[::1]", "http://[::1]"},
      {"http://[::1]:8080/", "http://[::1]:8080"},
      {"HTTP://LOCALHOST:8080", "HTTP://LOCALHOST:8080"},
      {"Http://127.0.0.1", "Http://127.0.0.1"},
      {"http://localhost.example.it", https},
      {"http://localhostx", https},
      {"http://127.0.0.12", https},
      {"http://127.0.0.1.example.it", https},
      {"http://portal.example.it", https},
      {"http://[::2]", https},
      {"http://[0:0:0:0:0:0:0:1]", https},
      // The prefix is not enough: the host reached must be this computer.
      {"http://localhost:x@portal.example", https},
      {"http://localhost:8080@portal.example/", https},
      {"http://127.0.0.1:80@portal.example", https},
      {"http://[::1]:1@portal.example", https},
      {"HTTP://LOCALHOST:X@PORTAL.EXAMPLE", https},
      {"http://localhost:x@localhost:8080", invalid},
      {"http://localhost:99999", invalid},
      // User information would be shown wherever the address is (report, status); a query
      // or a fragment would take in the paths the requests append to the address.
      {"https://user@portal.example.it", invalid},
      {"https://admin:s3cret@portal.example", invalid},
      {"https://:s3cret@portal.example", invalid},
      {"https://@portal.example", invalid},
      {"HTTPS://Admin@Portal.Example/base/", invalid},
      {"https://portal.example?tenant=x", invalid},
      {"https://portal.example/?tenant=x", invalid},
      {"https://portal.example/base?", invalid},
      {"https://portal.example#p", invalid},
      {"https://portal.example/base/#", invalid},
      {"http://localhost:8080?x=1", invalid},
      {"http://[::1]/#x", invalid},
      // An "@" in the path names no user: the address goes where it says.
      {"https://portal.example/utenti/@mario", "https://portal.example/utenti/@mario"},
      // Nothing, or nothing after the scheme.
      {"", https},
      {"   ", https},
      {"/", https},
      {"https://", https},
      {"https:///", https},
      {"https:////portal", https},
      {"https:/portal.example.it", https},
      {"ftp://portal.example.it", https},
      {"portal.example.it", https},
      // White space and control characters inside.
      {"https://portal example.it", invalid},
      {"https://portal.example.it/a\tb", invalid},
      {"https://portal.example.it/\u00a0x", invalid},
      {"https://portal\x01.example.it", invalid},
      {"https://portal.example.it\x7f", invalid},
      {"https://portal.example.it/\u0085x", invalid},
      {"http://localhost/\nx", invalid},
      {std::string("https://portal\0.example.it", 26), invalid},
      // With a wrong scheme and a blank, the scheme's message is the one shown.
      {"ftp://portal example", https},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(provisioning::normalize_server(c.typed)), c.want) << "«" << c.typed << "»";
    // Applying the rule again changes nothing.
    if (auto once = provisioning::normalize_server(c.typed)) {
      EXPECT_EQ(outcome(provisioning::normalize_server(*once)), *once) << c.typed;
    }
  }
}

TEST(ProvisioningCode, CodeRule) {
  const std::string bad = "error: " + std::string(provisioning::kBadCode);
  struct Case {
    std::string typed;
    std::string want;
  };
  const Case cases[] = {
      {"  ab12-cd34  ", "AB12-CD34"},
      {"ab 12\tcd\u00a034\u3000", "AB12CD34"},
      {"Zz9-yY", "ZZ9-YY"},
      {"ab 1 2 c", bad},  // five letters and digits once the blanks go
      {"abcde", bad},
      {"abcdef", "ABCDEF"},
      {std::string(64, 'a'), std::string(64, 'A')},
      {std::string(65, 'a'), bad},
      {" " + std::string(64, '7') + " ", std::string(64, '7')},
      {"abc_def", bad},
      {"abcdèf", bad},
      {"ABCDEF\x01", bad},
      {"ABC.DEF", bad},
      {"", bad},
      {"      ", bad},
      {"ÄBCDEF", bad},
  };
  for (const Case& c : cases)
    EXPECT_EQ(outcome(provisioning::normalize_code(c.typed)), c.want) << "«" << c.typed << "»";
}

TEST(ProvisioningCode, AWrongAddressIsReportedBeforeAWrongCodeAndNothingIsSent) {
  auto r = provisioning::activate("http://portal.example.it", "x", provisioning::Device{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ProvError::invalid(std::string(kNeedsHttps)));
  auto code = provisioning::activate("https://portal.invalid", "x", provisioning::Device{});
  ASSERT_FALSE(code);
  EXPECT_EQ(code.error(), ProvError::invalid(std::string(provisioning::kBadCode)));
}

TEST(ProvisioningError, DisplayTexts) {
  keychain::KeychainError kc{keychain::KeychainError::Kind::Failure, "bloccato"};
  struct Case {
    ProvError e;
    const char* want;
  };
  const Case cases[] = {
      {ProvError::invalid("Messaggio"), "Messaggio"},
      {ProvError::revoked(), "questo PC è stato disattivato dal portale"},
      {ProvError::network("il server ha risposto 503"),
       "server di attivazione non raggiungibile: il server ha risposto 503"},
      {ProvError::bad_response("manca device_token"),
       "risposta del server di attivazione non valida: manca device_token"},
      {ProvError::keychain(kc), "portachiavi di sistema: bloccato"},
      {ProvError::io(std::make_error_code(std::errc::no_such_file_or_directory)),
       "file di configurazione: No such file or directory"},
      {provisioning::network(http::Error{http::Error::Kind::Transport, "tempo scaduto"}),
       "server di attivazione non raggiungibile: tempo scaduto"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.e.display(), c.want);
}

// --- The configuration document ---------------------------------------------------------------

constexpr std::string_view kAccount =
    R"("account":{"display_name":"Mario","username":"201","domain":"pbx.example.it","password":"s3greta"})";

std::string doc(std::string_view members) {
  return "{" + std::string(kAccount) + (members.empty() ? "" : ",") + std::string(members) + "}";
}

TEST(ProvisioningDocument, ValuesAndDefaults) {
  auto full = provisioning::parse_config(std::string_view(doc(
      R"("tenant":{"name":" Rossi S.r.l. ","x":1},"refresh_secs":10,"later":[1],
         "extensions":[{"name":"Centralino","number":"200","department":"Reception"},
                       ["Magazzino","  204 "]])")));
  ASSERT_TRUE(full) << full.error().display();
  EXPECT_EQ(full->tenant.name, " Rossi S.r.l. ");  // nothing is trimmed
  EXPECT_EQ(full->refresh_secs, 10u);
  ASSERT_EQ(full->extensions.size(), 2u);
  EXPECT_EQ(full->extensions[0], (provisioning::Extension{"Centralino", "200", "Reception"}));
  EXPECT_EQ(full->extensions[1], (provisioning::Extension{"Magazzino", "  204 ", ""}));
  EXPECT_EQ(full->account.config.username, "201");
  EXPECT_EQ(full->account.config.regint, 300u);
  EXPECT_EQ(full->account.password, "s3greta");

  auto bare = provisioning::parse_config(
      std::string_view(R"({"account":{"display_name":"","username":"u","domain":"d"}})"));
  ASSERT_TRUE(bare) << bare.error().display();
  EXPECT_EQ(bare->tenant.name, "");
  EXPECT_TRUE(bare->extensions.empty());
  EXPECT_EQ(bare->refresh_secs, std::nullopt);
  EXPECT_EQ(bare->account.password, std::nullopt);

  // A key given twice counts once, with its last value.
  auto twice = provisioning::parse_config(std::string_view(
      R"({"refresh_secs":"x","account":{"display_name":"","username":"u","domain":"d",
          "password":"","password":"buona"},"refresh_secs":600})"));
  ASSERT_TRUE(twice) << twice.error().display();
  EXPECT_EQ(twice->refresh_secs, 600u);
  EXPECT_EQ(twice->account.password, "buona");

  // The array form, trailing values left out.
  auto array = provisioning::parse_config(
      std::string_view(R"([["Bianchi"],{"display_name":"","username":"u","domain":"d"}])"));
  ASSERT_TRUE(array) << array.error().display();
  EXPECT_EQ(array->tenant.name, "Bianchi");
  EXPECT_EQ(array->refresh_secs, std::nullopt);
}

TEST(ProvisioningDocument, Faults) {
  const std::string bad = "error: risposta del server di attivazione non valida: ";
  struct Case {
    std::string body;
    std::string want;
  };
  const Case cases[] = {
      {doc(""), "ok"},
      {doc(R"("refresh_secs":null)"), "ok"},
      {doc(R"("refresh_secs":0)"), "ok"},
      {doc(R"("refresh_secs":18446744073709551615)"), "ok"},
      {doc(R"("refresh_secs":-5)"), bad + "invalid value: integer `-5`, expected u64"},
      {doc(R"("refresh_secs":1.5)"), bad + "invalid type: floating point `1.5`, expected u64"},
      {doc(R"("refresh_secs":300.0)"), bad + "invalid type: floating point `300.0`, expected u64"},
      {doc(R"("refresh_secs":3e2)"), bad + "invalid type: floating point `300.0`, expected u64"},
      {doc(R"("refresh_secs":"60")"), bad + "invalid type: string \"60\", expected u64"},
      {doc(R"("tenant":null)"), bad + "invalid type: null, expected struct Tenant"},
      {doc(R"("tenant":{"name":null})"), bad + "invalid type: null, expected a string"},
      {doc(R"("tenant":"Rossi")"), bad + "invalid type: string \"Rossi\", expected struct Tenant"},
      {doc(R"("extensions":null)"), bad + "invalid type: null, expected a sequence"},
      {doc(R"("extensions":[{"name":"A"}])"), bad + "missing field `number`"},
      {doc(R"("extensions":[{"number":"200"}])"), bad + "missing field `name`"},
      {doc(R"("extensions":[["A"]])"),
       bad + "invalid length 1, expected struct Extension with 3 elements"},
      {doc(R"("extensions":[{"name":"A","number":"200","department":null}])"),
       bad + "invalid type: null, expected a string"},
      {doc(R"("extensions":[{"name":"A","number":200}])"),
       bad + "invalid type: integer `200`, expected a string"},
      {R"({"tenant":{"name":"x"}})", bad + "missing field `account`"},
      {R"({"account":null})", bad + "invalid type: null, expected struct ProvAccount"},
      {R"({"account":["","u","d"]})", bad + "invalid type: sequence, expected struct ProvAccount"},
      {R"({"account":{"display_name":"","domain":"d"}})", bad + "missing field `username`"},
      {R"([{"name":"x"}])", bad + "invalid length 1, expected struct ProvConfig with 4 elements"},
      {R"([{},{"display_name":"","username":"u","domain":"d"},[],5,6])",
       bad + "invalid length 5, expected fewer elements in array"},
      {"null", bad + "invalid type: null, expected struct ProvConfig"},
      {"\"config\"", bad + "invalid type: string \"config\", expected struct ProvConfig"},
      {R"({"account":{"display_name":"","username":"u","domain":"d","password":5}})",
       bad + "invalid type: integer `5`, expected a string"},
      // The account's own rules.
      {R"({"account":{"display_name":"","username":"u u","domain":"d"}})",
       bad + "account: Il campo «Utente» contiene un carattere non ammesso: «spazio»"},
      {R"({"account":{"display_name":"","username":"","domain":"d"}})",
       bad + "account: Il campo «Utente» è obbligatorio"},
      {R"({"account":{"display_name":"","username":"u","domain":"d","srtp":"mandatory"}})",
       bad + "account: La cifratura audio (SRTP) richiede il trasporto TLS"},
      // The password: absent or null is fine, empty or holding NUL is not.
      {R"({"account":{"display_name":"","username":"u","domain":"d","password":null}})", "ok"},
      {R"({"account":{"display_name":"","username":"u","domain":"d","password":""}})",
       bad + "password vuota o non valida"},
      {R"({"account":{"display_name":"","username":"u","domain":"d","password":"a\u0000b"}})",
       bad + "password vuota o non valida"},
      {R"({"account":{"display_name":"","username":"u","domain":"d","password":"  "}})", "ok"},
      // The first extension without a number, by its name as received.
      {doc(R"("extensions":[{"name":"Uno","number":"201"},{"name":" Due ","number":"  "},
                            {"name":"Tre","number":""}])"),
       bad + "interno senza numero:  Due "},
      // Text that is no JSON at all: the reader's own words, with the place.
      {"", bad + "EOF while parsing a value at line 1 column 0"},
  };
  for (const Case& c : cases) {
    auto r = provisioning::parse_config(std::string_view(c.body));
    EXPECT_EQ(r ? std::string("ok") : "error: " + r.error().display(), c.want) << c.body;
    if (!r) {
      EXPECT_EQ(r.error().kind, ProvError::Kind::BadResponse);
    }
  }
}

// --- The state file ---------------------------------------------------------------------------

std::optional<ProvState> load_text(const fs::path& dir, std::string_view text) {
  std::ofstream(dir / "provisioning.json", std::ios::binary) << text;
  return provisioning::load_state(dir);
}

TEST(ProvisioningState, ReadingRules) {
  test_support::TempDir dir;
  EXPECT_EQ(provisioning::load_state(dir.path()), std::nullopt) << "no file";

  ProvState only_server;
  only_server.server = "https://p.example";
  ProvState full{"https://p.example", "Rossi", "W/\"x\"", 17, 18, "errore", 3600};
  const std::string full_obj =
      R"({"server":"https://p.example","tenant":"Rossi","etag":"W/\"x\"","activated_at":17,)"
      R"("last_check":18,"last_error":"errore","refresh_secs":3600})";
  struct Case {
    std::string text;
    std::optional<ProvState> want;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"{}", std::nullopt},
      {R"({"server":"https://p.example"})", only_server},
      {" \n\t" + full_obj + "\r\n ", full},
      {R"({"server":"https://p.example","etag":null,"last_check":null,"last_error":null})",
       only_server},
      {R"({"server":"https://p.example","written_by":"a later version","x":[{}]})", only_server},
      // Nulls only where allowed; numbers only as plain non-negative integers.
      {R"({"server":null})", std::nullopt},
      {R"({"server":"https://p.example","tenant":null})", std::nullopt},
      {R"({"server":"https://p.example","activated_at":null})", std::nullopt},
      {R"({"server":"https://p.example","refresh_secs":null})", std::nullopt},
      {R"({"server":"https://p.example","refresh_secs":-1})", std::nullopt},
      {R"({"server":"https://p.example","last_check":1.5})", std::nullopt},
      {R"({"server":"https://p.example","activated_at":"17"})", std::nullopt},
      {R"({"server":"https://p.example","activated_at":18446744073709551616})", std::nullopt},
      {R"({"server":"https://p.example","etag":5})", std::nullopt},
      // A key given twice, a byte order mark, anything after the object.
      {R"({"server":"https://p.example","server":"https://q.example"})", std::nullopt},
      {R"({"server":"https://p.example","tenant":"a","tenant":"a"})", std::nullopt},
      {"\xEF\xBB\xBF" + full_obj, std::nullopt},
      {full_obj + "x", std::nullopt},
      {full_obj + "{}", std::nullopt},
      {full_obj.substr(0, full_obj.size() - 1), std::nullopt},
      // The array form.
      {R"(["https://p.example"])", only_server},
      {R"(["https://p.example","Rossi","W/\"x\"",17,18,"errore",3600])", full},
      {R"(["https://p.example","Rossi","W/\"x\"",17,18,"errore",3600,0])", std::nullopt},
      {"[]", std::nullopt},
      {R"([null])", std::nullopt},
      // Not an object at all.
      {R"("https://p.example")", std::nullopt},
      {"null", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(load_text(dir.path(), c.text), c.want) << c.text;
  // The server is taken as stored, without the address rule.
  auto odd = load_text(dir.path(), R"({"server":"  ftp://x/ ","refresh_secs":5})");
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->server, "  ftp://x/ ");
  EXPECT_EQ(odd->refresh_secs, 5u);
  // A file that does not read is left as it is.
  load_text(dir.path(), "{broken");
  EXPECT_EQ(fsutil::read_file(dir.path() / "provisioning.json").value_or(""), "{broken");
}

TEST(ProvisioningState, SavedTextAndRoundTrip) {
  test_support::TempDir dir;
  ProvState s{"https://portal.example.it",
              "Rossi \"& figli\" — Città\n",
              std::nullopt,
              1700000000,
              std::nullopt,
              std::nullopt,
              3600};
  ASSERT_TRUE(provisioning::save_state(dir.path(), s));
  EXPECT_EQ(fsutil::read_file(dir.path() / "provisioning.json").value_or(""),
            "{\n"
            "  \"server\": \"https://portal.example.it\",\n"
            "  \"tenant\": \"Rossi \\\"& figli\\\" — Città\\n\",\n"
            "  \"etag\": null,\n"
            "  \"activated_at\": 1700000000,\n"
            "  \"last_check\": null,\n"
            "  \"last_error\": null,\n"
            "  \"refresh_secs\": 3600\n"
            "}");
  EXPECT_EQ(provisioning::load_state(dir.path()), s);

  ProvState all{"http://localhost:8080",
                "",
                "W/\"a\tb\"",
                1,
                18446744073709551615u,
                "server di attivazione non raggiungibile: il server ha risposto 503",
                300};
  ASSERT_TRUE(provisioning::save_state(dir.path(), all));
  EXPECT_EQ(provisioning::load_state(dir.path()), all);
  // Only the file itself stays behind: no temporary file.
  EXPECT_EQ(test_support::entry_names(dir.path()), std::vector<fs::path>{"provisioning.json"});
}

TEST(ProvisioningState, SavingIntoAMissingDirectoryFailsAndCreatesNothing) {
  test_support::TempDir dir;
  const fs::path gone = dir.path() / "gone";
  auto r = provisioning::save_state(gone, ProvState{"https://p.example"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ProvError::Kind::Io);
  EXPECT_EQ(r.error().display(), "file di configurazione: No such file or directory");
  EXPECT_FALSE(fs::exists(gone));

  // A data folder that is a file: the save fails and the file stays.
  ASSERT_TRUE(fsutil::replace_file(dir.path() / "file", "x"));
  auto blocked = provisioning::save_state(dir.path() / "file", ProvState{"https://p.example"});
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind, ProvError::Kind::Io);
  EXPECT_EQ(*fsutil::read_file(dir.path() / "file"), "x");
}

TEST(ProvisioningState, AReaderNeverMeetsAHalfWrittenFile) {
  // Readers take no lock: while the file is rewritten again and again, every read finds one
  // whole state or the other, never a part that reads as "not activated".
  test_support::TempDir dir;
  ProvState a{"https://a.example", std::string(20000, 'a'), "\"1\"", 1, 2, std::nullopt, 300};
  ProvState b{"https://b.example", std::string(30000, 'b'), std::nullopt, 3, 4, "errore", 3600};
  ASSERT_TRUE(provisioning::save_state(dir.path(), a));
  std::atomic<bool> stop = false;
  std::thread writer([&] {
    for (int i = 0; i < 120; ++i) ASSERT_TRUE(provisioning::save_state(dir.path(), i % 2 ? a : b));
    stop = true;
  });
  int reads = 0, bad = 0;
  while (!stop) {
    auto s = provisioning::load_state(dir.path());
    ++reads;
    if (!s || (*s != a && *s != b)) ++bad;
  }
  writer.join();
  EXPECT_GT(reads, 0);
  EXPECT_EQ(bad, 0);
}

// --- This computer ----------------------------------------------------------------------------

TEST(ProvisioningDevice, NameFromTheEnvironment) {
  struct Case {
    const char* computername;  // null: unset
    const char* hostname;
    const char* want;
  };
  const Case cases[] = {
      {"UFFICIO-1", "host", "UFFICIO-1"},
      {"  ", "host", "PC"},  // blank, and HOSTNAME is not asked
      {"", "host", "PC"},
      {nullptr, " portatile ", " portatile "},  // not trimmed
      {nullptr, "\t", "PC"},
      {nullptr, nullptr, "PC"},
      {"\xff\xfe", "host-b", "host-b"},  // not text: HOSTNAME stands in
      {"\xff\xfe", "\xc3", "PC"},
      {" Sala riunioni ", nullptr, " Sala riunioni "},
  };
  for (const Case& c : cases) {
    if (c.computername) ::setenv("COMPUTERNAME", c.computername, 1);
    else ::unsetenv("COMPUTERNAME");
    if (c.hostname) ::setenv("HOSTNAME", c.hostname, 1);
    else ::unsetenv("HOSTNAME");
    const auto d = provisioning::Device::this_computer();
    EXPECT_EQ(d.name, c.want) << (c.computername ? c.computername : "(unset)");
    EXPECT_EQ(d.os, platform::kOs);
    EXPECT_EQ(d.app_version, NUVORA_VERSION);
  }
  ::unsetenv("COMPUTERNAME");
  ::unsetenv("HOSTNAME");
}

// --- The token item ---------------------------------------------------------------------------

TEST(ProvisioningToken, KeptUnderItsOwnItemAndFailuresOfReadingAndForgettingAreSilent) {
  keychain::MemoryKeychain kc;
  EXPECT_EQ(provisioning::token(kc), std::nullopt);
  provisioning::forget_token(kc);  // nothing there: no error

  ASSERT_TRUE(provisioning::save_token(kc, "tok-1 é"));
  EXPECT_TRUE(kc.contains(platform::kAppId, "provisioning-device-token"));
  EXPECT_EQ(kc.read(platform::kAppId, "provisioning-device-token").value_or(""), "tok-1 é");
  ASSERT_TRUE(provisioning::save_token(kc, "tok-2"));
  EXPECT_EQ(provisioning::token(kc), "tok-2");
  EXPECT_EQ(kc.size(), 1u);

  kc.fail_with("servizio non disponibile");
  auto failed = provisioning::save_token(kc, "tok-3");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "portachiavi di sistema: servizio non disponibile");
  EXPECT_EQ(provisioning::token(kc), std::nullopt);
  provisioning::forget_token(kc);
  kc.fail_with("");
  EXPECT_EQ(provisioning::token(kc), "tok-2");  // the failures changed nothing

  provisioning::forget_token(kc);
  EXPECT_EQ(provisioning::token(kc), std::nullopt);
  EXPECT_EQ(kc.size(), 0u);
}

}  // namespace
