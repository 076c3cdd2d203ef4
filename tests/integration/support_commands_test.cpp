// The support commands through the command table against the support desk double over HTTPS:
// a ticket created, listed, read and answered on an activated computer, with the technical
// report and no secret of the engine log reaching the portal; the support view; a computer
// that is not activated; no lock held while a request waits; and the memory of a large list.
#include "core/accounts/account.hpp"
#include "core/accounts/provisioning.hpp"
#include "core/base/fs.hpp"
#include "core/support/mail.hpp"

#include "https_suite.hpp"
#include "support/command_fixture.hpp"
#include "support/peak_memory.hpp"
#include "support/portal_double.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>

namespace {

using namespace std::chrono_literals;
using test_support::CommandFixture;
using test_support::PortalDouble;

// Calls the support commands by name, as the page does, and checks both the text they return and
// what reached the portal double. SetUp starts the double and fills the fixture's directory with
// two accounts and an engine log; the PC counts as activated only after a test calls activate().
// Results come back as "ok " followed by JSON, or "fail " followed by a message. The double's
// record of requests is the evidence for what was sent, for its order and for calls that must send
// nothing.
constexpr const char* kToken = "tok-Mario-7";
const std::filesystem::path kFixtureLog =
    NUVORA_SOURCE_DIR "/tests/core/app/support/fixtures/engine.log";
// Each is searched for in everything sent; a secret added to the fixture log needs its entry here
// to be covered.
const char* const kSecrets[] = {"K7b2QxW9",      "9f2c4e11ab", "Vm3pL0aZ", "77e1d0c3",
                                "Pw-Mario-2024", "Pw-Vecchia", "Tk-77aa",  "Cs-99bb",
                                "Rt-44dd",       "Ha-55cc",    "Sk-66ee"};
const std::string kNotActivated =
    "fail Questo PC non è attivato con il portale: scrivi all'assistenza (supporto@nuvora.it)";

// Members are destroyed in reverse order, so fx_ and its application go first, while the portal
// still stands.
class SupportCommands : public integration::HttpsSuite {
 protected:
  void SetUp() override {
    HttpsSuite::SetUp();
    if (HasFatalFailure()) return;
    auto d = PortalDouble::start({.tls = cert_, .support_token = kToken});
    ASSERT_TRUE(d) << d.error();
    portal_ = std::move(*d);
    // Replaced by a function that does nothing, so no resync of the extensions can add work or
    // requests to a test.
    fx_.state->resync_extensions = [] {};
    // The page's lines: one enabled account, one disabled.
    account::AccountEntry mario;
    mario.id = "portale";
    mario.managed = true;
    mario.config.display_name = "Mario Rossi";
    mario.config.username = "201";
    mario.config.domain = "pbx.rossi.it";
    // A copy, so the display name and domain stay the same; only the number 202 shows whether the
    // disabled line got into a ticket.
    account::AccountEntry off = mario;
    off.id = "0a0b0c0d";
    off.managed = false;
    off.enabled = false;
    off.config.username = "202";
    ASSERT_TRUE(fsutil::replace_file(fx_.state->accounts_path,
                                     account::accounts_file_text({{mario, off}, std::nullopt})));
    // Put at the path where the application looks for its engine log, so that the technical report
    // has lines to quote.
    auto log = fsutil::read_file(kFixtureLog);
    ASSERT_TRUE(log);
    ASSERT_TRUE(fsutil::replace_file(fx_.dir.path() / "engine" / "engine.log", *log));
  }

  // Activated at the double, as an activation leaves it.
  void activate(const std::string& server) {
    // Both parts are needed, the state file and the token in the keychain; one test below writes
    // only the first and is still treated as not activated.
    ASSERT_TRUE(
        provisioning::save_state(fx_.dir.path(), provisioning::ProvState{server, "Rossi S.r.l."}));
    ASSERT_TRUE(provisioning::save_token(fx_.state->keychain(), kToken));
  }
  json::Value call_json(std::string_view name, std::string_view args = "{}") {
    // Strips the three characters of "ok " and parses the rest. On a failure it records the error
    // and returns null.
    const std::string r = fx_.call(name, args);
    EXPECT_TRUE(r.starts_with("ok ")) << name << ": " << r;
    return r.starts_with("ok ") ? json::Value::parse(r.substr(3)) : json::Value();
  }
  // Joins request lines, headers and bodies into one text, so that a secret is found wherever it
  // was put.
  std::string everything_sent() {
    std::string all;
    for (const auto& r : portal_->requests()) {
      all += r.method + " " + r.path + "\n";
      for (const auto& h : r.headers) all += h.name + ": " + h.value + "\n";
      all += r.body + "\n";
    }
    return all;
  }

  std::unique_ptr<PortalDouble> portal_;
  CommandFixture fx_;
};

TEST_F(SupportCommands, ATicketIsCreatedListedReadAndAnswered) {
  // The trailing slash is deliberate: the paths are checked for double slashes further down.
  activate(portal_->base() + "/");

  const json::Value view = call_json("support_status");
  EXPECT_EQ(view["via_portal"], true);
  EXPECT_EQ(view["enabled"], true);
  EXPECT_EQ(view["email"], "assistenza@rossi.it");
  EXPECT_EQ(view["name"], "Rossi S.r.l.");
  EXPECT_EQ(view["support_email"], "supporto@nuvora.it");
  EXPECT_TRUE(view["error"].is_null());
  const std::string tech = view["tech"].get<std::string>();
  EXPECT_NE(tech.find("Attivato dal portale " + portal_->base() + "/ per Rossi S.r.l."),
            std::string::npos)
      << tech;
  // The report gives the number of log lines it quotes, here the 7 taken from the fixture log.
  EXPECT_NE(tech.find("Registro del motore (ultime 7 righe):"), std::string::npos) << tech;

  // The first ticket asks for the report with `allega`, and its subject has spaces to trim; the
  // line break inside the description must survive.
  EXPECT_EQ(fx_.call("support_create", R"({"oggetto":"  Audio assente ","descrizione":)"
                                       R"("Non sento il collega.\nDa stamattina.",)"
                                       R"("priorita":"urgente","allega":true})"),
            R"(ok {"id":1,"codice":"T-0001","stato":"nuovo"})");
  // The second ticket goes without the report, and its unknown priority "?" becomes "media".
  EXPECT_EQ(fx_.call("support_create",
                     R"({"oggetto":"Rubrica","descrizione":"Manca un interno","priorita":"?",)"
                     R"("allega":false})"),
            R"(ok {"id":2,"codice":"T-0002","stato":"nuovo"})");

  const json::Value listed = call_json("support_list", R"({"aperti":true})");
  ASSERT_EQ(listed.size(), 2u);
  // The newest ticket comes first, so T-0002 precedes T-0001.
  EXPECT_EQ(listed[0]["codice"], "T-0002");
  EXPECT_EQ(listed[0]["priorita"], "media");
  EXPECT_EQ(listed[1]["oggetto"], "Audio assente");
  EXPECT_EQ(listed[1]["n_messaggi"], 1);

  const json::Value thread = call_json("support_ticket", R"({"id":1})");
  EXPECT_EQ(thread["descrizione"], "Non sento il collega.\nDa stamattina.");
  EXPECT_EQ(thread["messaggi"], json::Value::array()) << "the staff's note stays at the portal";
  EXPECT_FALSE(thread.contains("note_interne"));

  const json::Value answered =
      call_json("support_reply", R"({"id":1,"testo":"  Ho riavviato, niente.  "})");
  ASSERT_EQ(answered["messaggi"].size(), 1u);
  EXPECT_EQ(answered["messaggi"][0]["testo"], "Ho riavviato, niente.");
  EXPECT_EQ(answered["messaggi"][0]["autore_tipo"], "cliente");
  EXPECT_EQ(answered["stato"], "in_lavorazione");
  EXPECT_EQ(fx_.call("support_ticket", R"({"id":9})"), "fail ticket non trovato");

  // What reached the portal: the device's credential on every request, the context of each
  // ticket with the report only when asked, and no secret of the engine log anywhere.
  const auto seen = portal_->requests();
  // The view, two creations, the list, the thread, the reply and the failed look at ticket 9 make
  // seven. The creations are therefore seen[1] and seen[2], which the checks below rely on.
  ASSERT_EQ(seen.size(), 7u);
  for (const auto& r : seen) {
    ASSERT_NE(r.header("Authorization"), nullptr);
    EXPECT_EQ(*r.header("Authorization"), std::string("Bearer ") + kToken);
    EXPECT_EQ(r.path.find("//"), std::string::npos) << r.path;
  }
  const json::Value first = json::Value::parse(seen[1].body);
  EXPECT_EQ(first["oggetto"], "Audio assente");
  const json::Value context = first["contesto"];
  EXPECT_EQ(context["prodotto"], "Nuvora");
  EXPECT_EQ(context["versione"], NUVORA_VERSION);
  // Only the enabled line is named; 202 is disabled and left out.
  EXPECT_EQ(context["linee"], json::Value::array({"sip:201@pbx.rossi.it"}));
  const std::string attached = context["dati_tecnici"].get<std::string>();
  EXPECT_NE(attached.find("- Mario Rossi <sip:201@pbx.rossi.it> · UDP, dal portale · "),
            std::string::npos)
      << attached;
  // An ordinary call line of the log must be there: without it, the search for secrets would also
  // pass on a report with no log.
  EXPECT_NE(attached.find("00012070 engine: CALL_ESTABLISHED 3 sip:202@pbx.rossi.it"),
            std::string::npos);
  // The member is still sent when no report was asked for, with a null value.
  EXPECT_TRUE(json::Value::parse(seen[2].body)["contesto"]["dati_tecnici"].is_null());
  const std::string sent = everything_sent();
  for (const char* secret : kSecrets) EXPECT_EQ(sent.find(secret), std::string::npos) << secret;
  // Searches for "Authorization: Digest" and not for the header's name alone, because each request
  // rightly carries an Authorization: Bearer header.
  for (const char* word : {"Authorization: Digest", "nonce", "password"})
    EXPECT_EQ(sent.find(word), std::string::npos) << word;
}

TEST_F(SupportCommands, TheSupportViewSaysHowToReachSupport) {
  // Not activated: no request, the address to write to and the report; every member in order.
  const std::string raw = fx_.call("support_status");
  // Compared as raw text, because the order of the members is part of the check.
  EXPECT_TRUE(raw.starts_with(R"(ok {"via_portal":false,"enabled":false,"email":"","name":"",)"
                              R"("support_email":"supporto@nuvora.it","error":null,)"
                              R"("tech":"Nuvora )"))
      << raw;
  json::Value view = json::Value::parse(raw.substr(3));
  EXPECT_NE(view["tech"].get<std::string>().find("\nNon attivato con il portale\n"),
            std::string::npos);
  EXPECT_TRUE(portal_->requests().empty());

  activate(portal_->base());
  // A portal without support answers 404. The view then shows it as disabled, without an error.
  portal_->answer("GET /v1/support", {.status = 404});
  view = call_json("support_status");
  EXPECT_EQ(view["via_portal"], true);
  EXPECT_EQ(view["enabled"], false);
  EXPECT_TRUE(view["error"].is_null());

  // A refused credential appears in the view's `error` while the command itself still succeeds, as
  // call_json requires.
  portal_->answer("GET /v1/support", {.status = 401});
  view = call_json("support_status");
  EXPECT_EQ(view["error"],
            "questo PC non è più attivato: l'assistenza tramite il portale non è disponibile");
  // Nothing stored changes on a refusal.
  EXPECT_TRUE(provisioning::load_state(fx_.dir.path()));
  EXPECT_EQ(provisioning::token(fx_.state->keychain()), kToken);

  // A null name makes the whole answer invalid, so even `enabled`, true in the body, is reported
  // as false. A name left out altogether would be accepted.
  portal_->answer("GET /v1/support", {.status = 200, .body = R"({"enabled":true,"name":null})"});
  view = call_json("support_status");
  EXPECT_EQ(view["enabled"], false);
  EXPECT_EQ(view["name"], "");
  EXPECT_EQ(view["error"],
            "risposta del portale non valida: invalid type: null, expected a string");

  // A portal that cannot be reached: still the report, with the reason.
  const std::string base = portal_->base();
  // The address is copied first because reset() destroys the portal; nothing after this may use
  // portal_.
  portal_.reset();
  activate(base);
  view = call_json("support_status");
  EXPECT_EQ(view["via_portal"], true);
  EXPECT_EQ(view["enabled"], false);
  EXPECT_TRUE(
      view["error"].get<std::string>().starts_with("portale dell'assistenza non raggiungibile: "))
      << view["error"];
  EXPECT_TRUE(view["tech"].get<std::string>().starts_with("Nuvora "));
}

TEST_F(SupportCommands, WithoutAnActivationTheTicketCommandsPointToTheSupportAddress) {
  // The blank texts would be refused on an activated PC. Here they must give the activation
  // message, which shows which check comes first.
  const std::pair<const char*, const char*> calls[] = {
      {"support_list", R"({"aperti":false})"},
      {"support_ticket", R"({"id":1})"},
      // The activation decides before the texts are looked at.
      {"support_create", R"({"oggetto":"","descrizione":"","priorita":"","allega":true})"},
      {"support_reply", R"({"id":1,"testo":""})"},
  };
  for (const auto& [name, args] : calls) EXPECT_EQ(fx_.call(name, args), kNotActivated) << name;
  // A state file without its token in the keychain is no activation either.
  ASSERT_TRUE(provisioning::save_state(fx_.dir.path(), provisioning::ProvState{portal_->base()}));
  for (const auto& [name, args] : calls) EXPECT_EQ(fx_.call(name, args), kNotActivated) << name;
  EXPECT_TRUE(portal_->requests().empty());

  // Arguments are read before anything else.
  activate(portal_->base());
  // An id in quotes is a string and is not converted to a number. The activation is in place, so
  // only the arguments can cause this failure.
  EXPECT_EQ(fx_.call("support_ticket", R"({"id":"1"})"),
            "fail invalid args `id` for command `support_ticket`: invalid type: string \"1\", "
            "expected u64");
  EXPECT_EQ(fx_.call("support_list", "{}"),
            "fail invalid args `aperti` for command `support_list`: command support_list missing "
            "required key aperti");
  // With an activation and well-formed arguments the text itself is checked; spaces and a newline
  // count as empty, and nothing is sent.
  EXPECT_EQ(fx_.call("support_reply", R"({"id":1,"testo":" \n "})"), "fail Il messaggio è vuoto");
  EXPECT_TRUE(portal_->requests().empty());
}

TEST_F(SupportCommands, NoLockIsHeldWhileARequestWaits) {
  activate(portal_->base());
  // The delay keeps the answer back long enough for the commands below to run in the meantime.
  portal_->answer("GET /v1/support/tickets?stato=tutti", {.status = 200, .body = "[]", .delay = 4});
  std::promise<Result> answer;
  auto pending = answer.get_future();
  // Dispatched with a callback, unlike fx_.call, so that the test can go on while the request
  // waits. The callback refers to `answer`, which must live until the result has been taken.
  ASSERT_TRUE(fx_.d.dispatch(*fx_.app, "support_list", json::Value{{"aperti", false}},
                             [&](Result r) { answer.set_value(std::move(r)); }));
  // Waits until the portal has the request; before that, the commands could run without anything
  // being in flight.
  ASSERT_TRUE(test_support::eventually([&] { return !portal_->requests().empty(); }));
  // Every part the report reads, and the report itself, while the request is in flight.
  for (const char* name : {"get_audio", "get_keys", "get_forwarding", "list_contacts",
                           "registration_state", "get_accounts"})
    EXPECT_TRUE(fx_.call(name).starts_with("ok ")) << name;
  // Builds the report as well, so it reads all its parts together during the wait.
  EXPECT_EQ(fx_.call("support_mail", R"({"oggetto":"o","descrizione":"d","allega":true})"),
            "ok null");
  // Proves that the commands above ended before the answer came. Had one of them waited for a lock
  // held by the request, the result would be ready by now.
  EXPECT_EQ(pending.wait_for(0s), std::future_status::timeout) << "the request had ended already";
  auto r = pending.get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->text(), "[]");
}

TEST_F(SupportCommands, ALargeListReachesThePageInLittleMemory) {
  activate(portal_->base());
  auto list_of = [](std::size_t n) {
    std::string body = "[";
    for (std::size_t i = 0; i < n; ++i) body += i ? R"(,{"id":1})" : R"({"id":1})";
    return body + "]";
  };
  // What the page receives for a ticket with only an id: texts empty, count 0, dates null. The
  // portal's 8 bytes become 111.
  const std::string one = R"({"id":1,"codice":"","oggetto":"","stato":"","priorita":"",)"
                          R"("n_messaggi":0,"creato_il":null,"aggiornato_il":null})";
  // The page's size is two brackets, the records, and one comma fewer than there are records: 2 +
  // 49,999 * 112 - 1 = 5,599,889 bytes.
  struct Case {
    std::size_t tickets;
    std::size_t page_bytes;  // of the answer the page is sent; 0: a refusal
  };
  // The most tickets an answer may hold (two values each, and the list), then 10 MiB of them.
  const Case cases[] = {{49'999, 2 + 49'999 * (one.size() + 1) - 1}, {1'100'000, 0}};
  for (const Case& c : cases) {
    portal_->answer("GET /v1/support/tickets?stato=tutti", {.body = list_of(c.tickets)});
    std::string got;
    const std::size_t peak =
        test_support::peak_above([&] { got = fx_.call("support_list", R"({"aperti":false})"); });
    // Only the start of a long answer is shown when it is not the one wanted.
    if (c.page_bytes) {
      // The 3 is for "ok " before the JSON; the next line adds the opening bracket, hence 4.
      EXPECT_EQ(got.size(), 3 + c.page_bytes) << c.tickets;
      EXPECT_EQ(got.substr(0, 4 + one.size()), "ok [" + one) << c.tickets;
    } else {
      EXPECT_TRUE(got == "fail risposta del portale non valida: troppi valori (più di 100000)")
          << got.substr(0, 200);
    }
    // The same bound as for the client alone, although here the list is also written out again as
    // text for the page.
    EXPECT_LT(peak, 150 * test_support::kMiB)
        << c.tickets << ": " << peak / test_support::kMiB << " MiB";
  }
}

}  // namespace
