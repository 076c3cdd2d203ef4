// The portal client against a portal double over real HTTPS on loopback: every status of the
// three requests, the activation body byte for byte, entity tags, compressed and oversized
// answers, the memory a large document takes, time limits, redirects, certificates and the
// plain-HTTP rule.
#include "core/accounts/provisioning.hpp"

#include "https_suite.hpp"
#include "support/peak_memory.hpp"
#include "support/portal_double.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

namespace {

using namespace std::chrono_literals;
using provisioning::ProvError;
using test_support::Answer;
using test_support::PortalDouble;

// The valid configuration document, served whole for GET /v1/config and spliced in after "config":
// in the activation answers. The tests read its tenant name, refresh_secs, username, password and
// single extension back literally, so a value changed here must change in those checks too.
const std::string kConfig =
    R"({"tenant":{"name":"Rossi S.r.l."},"refresh_secs":900,)"
    R"("account":{"display_name":"Mario Rossi","username":"201","domain":"pbx.rossi.it",)"
    R"("transport":"tls","password":"pw-201"},)"
    R"("extensions":[{"name":"Centralino","number":"200","department":"Reception"}]})";

// Sent with each activation whose body is not itself under test.
const provisioning::Device kDevice{"PC di Mario", "linux", "1.0.0"};

// Flattens a result into one string, so a table can compare success and failure with a single
// EXPECT_EQ. The value is dropped: a NotModified and a NewConfig both read "ok", and a test that
// must tell them apart looks into the result itself.
template <class T>
std::string outcome(const provisioning::Result<T>& r) {
  return r ? std::string("ok") : "error: " + r.error().display();
}

// Gives each test its own portal double on the suite's certificate, so canned answers and recorded
// requests do not carry over from one test to the next.
class PortalClient : public integration::HttpsSuite {
 protected:
  void SetUp() override {
    HttpsSuite::SetUp();
    // An ASSERT in the base set-up returns from that function only. Without this check the set-up
    // would go on with a certificate that may not exist.
    if (HasFatalFailure()) return;
    portal_ = start({.tls = cert_});
    // start() records a non-fatal failure and returns null; this assertion makes it fatal, so no
    // test body runs with a null portal_.
    ASSERT_TRUE(portal_);
  }

  provisioning::Result<provisioning::Activation> activate(std::string code = "ab12-cd34") {
    return provisioning::activate(portal_->base(), code, kDevice);
  }
  // Without an argument no If-None-Match is sent. An empty string is a stored tag like any other
  // and does send the header, which is why the parameter is an optional and not a plain string.
  provisioning::Result<provisioning::ConfigAnswer> fetch(
      const std::optional<std::string>& etag = std::nullopt) {
    return provisioning::fetch_config(portal_->base(), "tok-1", etag);
  }

  std::unique_ptr<PortalDouble> portal_;
};

// This message is complete, while the two below are prefixes ending in ": " to which each case
// adds its detail.
const std::string kInvalidCode = "error: Codice di attivazione non valido, scaduto o già usato";
const std::string kUnreachable = "error: server di attivazione non raggiungibile: ";
const std::string kUnreadable = "error: risposta del server di attivazione non valida: ";

// One portal serves the whole table, each case replacing the answer on the same route. The good
// document under 500 and 202 shows that the status decides before the body counts: only 200 and
// 201 let it be read.
TEST_F(PortalClient, ActivationByStatusAndAnswer) {
  struct Case {
    int status;
    std::string body;
    std::string want;
  };
  // The blanks at both ends and the characters /+= would show any trimming or re-encoding of the
  // token; the check in the loop wants it back unchanged.
  const std::string good = R"({"device_token":" tok/+= 1 ","config":)" + kConfig + "}";
  // The expected texts are compared whole, so rewording a message breaks its row. A token that is
  // absent, empty, null or a number gives the same error, as does an answer that is an array. A
  // missing config reads exactly like a null one.
  const Case cases[] = {
      {201, good, "ok"},
      {200, good, "ok"},
      {400, R"({"error":"codice"})", kInvalidCode},
      {404, "", kInvalidCode},
      {410, "", kInvalidCode},
      {429, "", "error: Troppi tentativi: riprova tra qualche minuto"},
      {401, "", kUnreachable + "il server ha risposto 401"},
      {403, "", kUnreachable + "il server ha risposto 403"},
      {500, good, kUnreachable + "il server ha risposto 500"},
      {502, "", kUnreachable + "il server ha risposto 502"},
      {503, "", kUnreachable + "il server ha risposto 503"},
      {202, good, kUnreachable + "il server ha risposto 202"},
      {204, "", kUnreachable + "il server ha risposto 204"},
      {304, "", kUnreachable + "il server ha risposto 304"},
      // A redirect without an address to go to is an answer like any other.
      {302, "", kUnreachable + "il server ha risposto 302"},
      // The answer's own faults.
      {201, R"({"device_token":"","config":)" + kConfig + "}", kUnreadable + "manca device_token"},
      {201, R"({"device_token":42,"config":)" + kConfig + "}", kUnreadable + "manca device_token"},
      {201, R"({"device_token":null,"config":)" + kConfig + "}",
       kUnreadable + "manca device_token"},
      {201, R"({"config":)" + kConfig + "}", kUnreadable + "manca device_token"},
      {201, "[\"tok\"]", kUnreadable + "manca device_token"},
      {201, R"({"device_token":"t"})",
       kUnreadable + "invalid type: null, expected struct ProvConfig"},
      {201, R"({"device_token":"t","config":null})",
       kUnreadable + "invalid type: null, expected struct ProvConfig"},
      {201,
       R"({"device_token":"t","config":{"account":{"display_name":"","username":"u",)"
       R"("domain":"d"},"extensions":[{"name":"Uno","number":" "}]}})",
       kUnreadable + "interno senza numero: Uno"},
      {201, "", kUnreadable + "EOF while parsing a value at line 1 column 0"},
      {201, "<html>", kUnreadable + "expected value at line 1 column 1"},
  };
  for (const Case& c : cases) {
    portal_->answer("POST /v1/activate", {.status = c.status, .body = c.body});
    auto r = activate();
    EXPECT_EQ(outcome(r), c.want) << c.status << " " << c.body;
    if (r) {
      EXPECT_EQ(r->token, " tok/+= 1 ");  // as the portal sent it
      EXPECT_EQ(r->config.tenant.name, "Rossi S.r.l.");
      EXPECT_EQ(r->config.account.password, "pw-201");
      EXPECT_EQ(r->config.refresh_secs, 900u);
    }
  }
  // Exactly one request per case: an error such as 503 is not retried, and the 302 without a
  // Location is not followed.
  EXPECT_EQ(portal_->requests().size(), std::size(cases));
}

TEST_F(PortalClient, TheActivationBodyIsSentByteForByte) {
  portal_->answer("POST /v1/activate",
                  {.status = 201, .body = R"({"device_token":"t","config":)" + kConfig + "}"});
  // Input as a user might paste it. The blanks and the three slashes around the address must go,
  // leaving the path "/v1/activate", and the code " ab12-cd 34\t" must become "AB12-CD34", losing
  // even its inner blank. The device name is escaped, not tidied: its quotes and newline survive.
  const std::string typed = "  " + portal_->base() + "/// ";
  auto r = provisioning::activate(typed, " ab12-cd 34\t", {"PC \"di\" Mario\n", "linux", "1.0.0"});
  ASSERT_TRUE(r) << r.error().display();
  auto seen = portal_->requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/v1/activate");
  // Compared as text, not as parsed JSON, so the two-space indent, the alphabetical order of the
  // keys and the missing final newline are all part of what is checked.
  EXPECT_EQ(seen[0].body,
            "{\n"
            "  \"code\": \"AB12-CD34\",\n"
            "  \"device\": {\n"
            "    \"app_version\": \"1.0.0\",\n"
            "    \"name\": \"PC \\\"di\\\" Mario\\n\",\n"
            "    \"os\": \"linux\"\n"
            "  }\n"
            "}");
  ASSERT_NE(seen[0].header("Content-Type"), nullptr);
  EXPECT_EQ(*seen[0].header("Content-Type"), "application/json; charset=utf-8");
  // Activation is what obtains the token, so there is none to send yet.
  EXPECT_EQ(seen[0].header("Authorization"), nullptr);
}

// The same statuses mean other things here than in activation: 401 and 410 say that this PC was
// deactivated, 304 is a success without a document, and 201, 400 and 404 are plain network errors.
TEST_F(PortalClient, ConfigurationByStatus) {
  struct Case {
    int status;
    std::string body;
    std::string want;  // "new", "not modified", or the error
  };
  const Case cases[] = {
      {200, kConfig, "new"},
      {304, "", "not modified"},
      {401, "", "error: questo PC è stato disattivato dal portale"},
      {410, "", "error: questo PC è stato disattivato dal portale"},
      {201, kConfig, kUnreachable + "il server ha risposto 201"},
      {204, "", kUnreachable + "il server ha risposto 204"},
      {400, "", kUnreachable + "il server ha risposto 400"},
      {403, "", kUnreachable + "il server ha risposto 403"},
      {404, "", kUnreachable + "il server ha risposto 404"},
      {429, "", kUnreachable + "il server ha risposto 429"},
      {500, kConfig, kUnreachable + "il server ha risposto 500"},
      {503, "", kUnreachable + "il server ha risposto 503"},
      {200, "", kUnreadable + "EOF while parsing a value at line 1 column 0"},
      {200, R"({"tenant":{}})", kUnreadable + "missing field `account`"},
      {200, R"({"account":{"display_name":"","username":"u","domain":"d","password":""}})",
       kUnreadable + "password vuota o non valida"},
  };
  for (const Case& c : cases) {
    portal_->answer("GET /v1/config", {.status = c.status, .body = c.body});
    auto r = fetch();
    std::string got = outcome(r);
    // outcome() gives "ok" for both kinds of success, so the alternative held by the variant picks
    // the word the table expects.
    if (r) got = std::holds_alternative<provisioning::NotModified>(*r) ? "not modified" : "new";
    EXPECT_EQ(got, c.want) << c.status << " " << c.body;
    // Only a 200 carries a document; std::get on the 304 case would throw.
    if (r && c.status == 200) {
      const auto& config = std::get<provisioning::NewConfig>(*r).config;
      EXPECT_EQ(config.account.config.username, "201");
      ASSERT_EQ(config.extensions.size(), 1u);
      EXPECT_EQ(config.extensions[0].department, "Reception");
    }
  }
  auto seen = portal_->requests();
  // Fatal, because the lines below index seen[0]. The count also shows that no status makes the
  // client ask again.
  ASSERT_EQ(seen.size(), std::size(cases));
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].path, "/v1/config");
  ASSERT_NE(seen[0].header("Authorization"), nullptr);
  EXPECT_EQ(*seen[0].header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(seen[0].header("If-None-Match"), nullptr) << "no tag stored, none sent";
}

// Covers both directions: which tags are kept from an answer, then how a kept one is sent back.
TEST_F(PortalClient, EntityTagsAreKeptAndSentBackExactly) {
  struct Case {
    std::optional<std::string> header;  // the answer's "etag" value; none: no such header
    std::optional<std::string> kept;
  };
  // Tabs and blanks inside a tag are kept, while a byte from 0x80 up or the DEL character 0x7f
  // drops the tag. Dropping it does not fail the fetch: the document still arrives, only without a
  // tag. An empty header is kept as an empty string, distinct from no header at all.
  const Case cases[] = {
      {"W/\"v-17\"", "W/\"v-17\""},  {"\"a\tb c\"", "\"a\tb c\""},   {"", ""},
      {"\"caf\x80\"", std::nullopt}, {"\"\xc3\xa8\"", std::nullopt}, {"\"\x7f\"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    Answer a{.status = 200, .body = kConfig};
    if (c.header) a.headers = {{"etag", *c.header}};
    portal_->answer("GET /v1/config", a);
    auto r = fetch();
    ASSERT_TRUE(r) << r.error().display();
    ASSERT_TRUE(std::holds_alternative<provisioning::NewConfig>(*r));
    EXPECT_EQ(std::get<provisioning::NewConfig>(*r).etag, c.kept)
        << (c.header ? *c.header : "(none)");
  }

  // A stored tag goes back byte for byte, quotes, weak prefix and an empty one included.
  portal_->answer("GET /v1/config", {.status = 304});
  for (const std::string& stored :
       {std::string("W/\"v-17\""), std::string("\"a\tb c\""), std::string()}) {
    // Forgets the earlier rounds, so that seen[0] is the request that carried this tag.
    portal_->clear_requests();
    auto r = fetch(stored);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_TRUE(std::holds_alternative<provisioning::NotModified>(*r));
    auto seen = portal_->requests();
    ASSERT_EQ(seen.size(), 1u);
    // The header must be present even for the empty tag; comparing the value alone would not tell
    // an empty header from a missing one.
    ASSERT_NE(seen[0].header("If-None-Match"), nullptr) << stored;
    EXPECT_EQ(*seen[0].header("If-None-Match"), stored);
  }
}

TEST_F(PortalClient, CompressedAnswersAreRead) {
  // Reading the tenant name back shows that the body was decoded before parsing, since bytes still
  // compressed would not parse as JSON. Both requests are tried with both encodings.
  for (const char* encoding : {"gzip", "deflate"}) {
    portal_->answer("GET /v1/config",
                    {.headers = {{"ETag", "\"z\""}}, .body = kConfig, .encoding = encoding});
    auto r = fetch();
    ASSERT_TRUE(r) << encoding << ": " << r.error().display();
    EXPECT_EQ(std::get<provisioning::NewConfig>(*r).config.tenant.name, "Rossi S.r.l.");
    portal_->answer("POST /v1/activate",
                    {.status = 201,
                     .body = R"({"device_token":"t","config":)" + kConfig + "}",
                     .encoding = encoding});
    auto a = activate();
    ASSERT_TRUE(a) << encoding << ": " << a.error().display();
  }
}

// The limit is inclusive. Padding of kMaxBody - kConfig.size() brings the body to exactly kMaxBody
// and passes; one blank more is refused. The refusal counts as an unreadable answer, not as an
// unreachable server.
TEST_F(PortalClient, AnAnswerOverTenMebibytesIsUnreadable) {
  // Blanks after the document keep it valid JSON: only its size can refuse it.
  portal_->answer("GET /v1/config", {.body = kConfig, .pad = http::kMaxBody - kConfig.size()});
  EXPECT_EQ(outcome(fetch()), "ok");
  portal_->answer("GET /v1/config", {.body = kConfig, .pad = http::kMaxBody - kConfig.size() + 1});
  EXPECT_EQ(outcome(fetch()), kUnreadable + "risposta di oltre 10 MiB");
  portal_->answer("GET /v1/config",
                  {.body = kConfig, .encoding = "gzip", .pad = 3 * http::kMaxBody});
  EXPECT_EQ(outcome(fetch()), kUnreadable + "risposta di oltre 10 MiB");
  // The padding is worked out from this longer text, not from kConfig, so that the activation body
  // too ends exactly one byte over the limit.
  const std::string answer = R"({"device_token":"t","config":)" + kConfig + "}";
  portal_->answer("POST /v1/activate",
                  {.status = 201, .body = answer, .pad = http::kMaxBody - answer.size() + 1});
  EXPECT_EQ(outcome(activate()), kUnreadable + "risposta di oltre 10 MiB");
}

// Two limits meet here: a document may fit the size limit and still hold too many values, and
// neither refusing it nor reading a large acceptable one may take much memory.
TEST_F(PortalClient, ALargeDirectoryTakesLittleMemory) {
  // A document with `n` unnamed extensions of a PBX, numbered from 100000.
  auto directory = [](std::size_t n) {
    std::string doc = R"({"account":{"display_name":"","username":"201","domain":"pbx.rossi.it"},)"
                      R"("extensions":[)";
    // Each entry is 29 bytes plus a comma, because 100000 + i keeps six digits for every i used
    // here. So 330,000 entries come to about 9.9 million bytes, just under 10 MiB.
    for (std::size_t i = 0; i < n; ++i)
      doc += (i ? "," : "") + std::string(R"({"name":"","number":")") + std::to_string(100000 + i) +
             "\"}";
    return doc + "]}";
  };
  struct Case {
    std::size_t extensions;
    std::string want;
  };
  // The first case is far over 100,000 values however they are counted. The second holds 90,000
  // objects and strings, keys aside, and must pass.
  const Case cases[] = {
      {330'000, kUnreadable + "troppi valori (più di 100000)"},
      {30'000, "ok 30000 extensions"},
  };
  for (const Case& c : cases) {
    const std::string doc = directory(c.extensions);
    // Makes sure that the size limit is not what refuses the large document; otherwise the limit
    // on values would go untested.
    ASSERT_LE(doc.size(), http::kMaxBody);
    portal_->answer("GET /v1/config", {.body = doc});
    std::string got;
    // The document is built and handed to the portal before the measured call. Only the short text
    // in got leaves the lambda, so the parsed result is released inside it. A NotModified would
    // leave got empty and fail the comparison.
    const std::size_t peak = test_support::peak_above([&] {
      auto r = fetch();
      if (!r) got = outcome(r);
      else if (auto* fresh = std::get_if<provisioning::NewConfig>(&*r))
        got = "ok " + std::to_string(fresh->config.extensions.size()) + " extensions";
    });
    EXPECT_EQ(got, c.want) << c.extensions;
    EXPECT_LT(peak, 150 * test_support::kMiB)
        << c.extensions << ": " << peak / test_support::kMiB << " MiB";
  }
}

// The loop chains eleven redirects, from /v1/config to /hop/1 and on to /hop/11. The client makes
// the first request and follows ten, which is eleven requests, then refuses the eleventh redirect
// without asking for /hop/11.
TEST_F(PortalClient, RedirectsEndAfterTen) {
  for (int i = 0; i < 11; ++i)
    portal_->answer("GET " + std::string(i ? "/hop/" + std::to_string(i) : "/v1/config"),
                    {.status = 302, .headers = {{"Location", "/hop/" + std::to_string(i + 1)}}});
  portal_->answer("GET /hop/11", {.body = kConfig});
  EXPECT_EQ(outcome(fetch()), kUnreachable + "troppi reindirizzamenti (più di 10)");
  EXPECT_EQ(portal_->requests().size(), 11u);
  // With /hop/10 now answering the document, the same chain has exactly ten redirects and must
  // succeed.
  portal_->answer("GET /hop/10", {.body = kConfig});
  EXPECT_EQ(outcome(fetch()), "ok");
}

TEST_F(PortalClient, ARedirectToAnotherOriginCarriesNoToken) {
  // The second double uses the same certificate, so the redirected request gets through and what
  // it carried can be examined.
  auto elsewhere = start({.tls = cert_});
  ASSERT_TRUE(elsewhere);
  portal_->answer("GET /v1/config",
                  {.status = 307, .headers = {{"Location", elsewhere->base() + "/v1/config"}}});
  elsewhere->answer("GET /v1/config", {.status = 200, .body = kConfig});
  // A token found nowhere else in the test, so that the search through the headers below cannot
  // match by chance.
  auto r = provisioning::fetch_config(portal_->base(), "tok-segreto", "\"e1\"");
  ASSERT_TRUE(r) << r.error().display();
  auto seen = elsewhere->requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("Authorization"), nullptr);
  // Looks at every header, since the token must not leak under another name either.
  for (const auto& h : seen[0].headers)
    EXPECT_EQ(h.value.find("tok-segreto"), std::string::npos) << h.name;

  elsewhere->clear_requests();
  portal_->answer("POST /v1/deactivate",
                  {.status = 308, .headers = {{"Location", elsewhere->base() + "/v1/deactivate"}}});
  // Nothing is returned to check, so the other portal's record is the evidence: the 308 was
  // followed with the method still POST and the token left behind.
  provisioning::deactivate(portal_->base(), "tok-segreto");
  seen = elsewhere->requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].header("Authorization"), nullptr);
}

TEST_F(PortalClient, OnlyThePortalThatHoldsTheTokenCanRevokeIt) {
  auto elsewhere = start({.tls = cert_});
  ASSERT_TRUE(elsewhere);
  // These are the two statuses that mean a revocation when the portal answers directly. Each is
  // tried from another origin and then from a second path of the portal.
  for (int status : {401, 410}) {
    // Sent on to another origin, which never saw the token: not a revocation.
    portal_->answer("GET /v1/config",
                    {.status = 302, .headers = {{"Location", elsewhere->base() + "/v1/config"}}});
    elsewhere->answer("GET /v1/config", {.status = status});
    auto r = fetch();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), ProvError::network("il server ha risposto " + std::to_string(status) +
                                            " da un altro indirizzo"));
    // Moved within the portal itself, the token went along: the portal has withdrawn it.
    portal_->answer("GET /v1/config", {.status = 307, .headers = {{"Location", "/v2/config"}}});
    portal_->answer("GET /v2/config", {.status = status});
    r = fetch();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), ProvError::revoked()) << r.error().display();
  }
  // Away and back again: the token stayed behind at the first step off the portal.
  portal_->answer("GET /v1/config",
                  {.status = 302, .headers = {{"Location", elsewhere->base() + "/back"}}});
  elsewhere->answer("GET /back",
                    {.status = 302, .headers = {{"Location", portal_->base() + "/v2/config"}}});
  portal_->clear_requests();
  // /v2/config still gives the 410 set in the last turn of the loop. It comes from the portal
  // itself, yet it must count as a network error, because the request that reached it no longer
  // carried the token.
  auto r = fetch();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ProvError::Kind::Network) << r.error().display();
  auto seen = portal_->requests();
  // The first request is /v1/config, the second the return to /v2/config, which is the one that
  // must lack the header.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].header("Authorization"), nullptr);
}

// The first certificate names another host. The second names the right one, so checking the name
// alone would not refuse it.
TEST_F(PortalClient, CertificatesThatDoNotProveThePortalAreRefused) {
  auto other = pki_->server("portal.other", {"DNS:portal.other"});
  auto own = pki_->server("localhost", {"DNS:localhost", "IP:127.0.0.1"}, true);
  ASSERT_TRUE(other && own);
  for (const auto& cert : {*other, *own}) {
    auto d = start({.tls = cert});
    ASSERT_TRUE(d);
    d->answer("POST /v1/activate",
              {.status = 201, .body = R"({"device_token":"t","config":)" + kConfig + "}"});
    auto r = provisioning::activate(d->base(), "ab12-cd34", kDevice);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ProvError::Kind::Network) << r.error().display();
    auto f = provisioning::fetch_config(d->base(), "tok-1", std::nullopt);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().kind, ProvError::Kind::Network) << f.error().display();
    // The failure must come before any HTTP is sent: an error after the request had gone out would
    // already have given away the code or the token.
    EXPECT_TRUE(d->requests().empty()) << "the code and the token never left";
  }
  // The portal's own certificate, once its authority is not trusted by the test seam.
  http::set_test_roots("");
  auto r = activate();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ProvError::Kind::Network);
  EXPECT_TRUE(portal_->requests().empty());
}

TEST_F(PortalClient, PlainHttpOnlyToThisComputer) {
  // Started without a certificate, so its address is plain HTTP.
  auto local = start({});
  auto watch = start({.tunnel_to = 1});  // a proxy that would see anything leaving
  ASSERT_TRUE(local && watch);
  const std::string via = "http://127.0.0.1:" + std::to_string(watch->port());
  // Set-up has cleared no_proxy, so no host is exempt from the proxy by the environment. These
  // variables belong to the whole process; TearDown removes them for the tests that follow.
  for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ALL_PROXY"})
    ::setenv(v, via.c_str(), 1);
  local->answer("POST /v1/activate",
                {.status = 201, .body = R"({"device_token":"t","config":)" + kConfig + "}"});
  local->answer("GET /v1/config", {.status = 304});
  EXPECT_EQ(outcome(provisioning::activate(local->base(), "ab12-cd34", kDevice)), "ok");
  // The 304 reads as "ok" because outcome() accepts either kind of success. The name localhost is
  // tried here beside the default form of the address.
  EXPECT_EQ(outcome(provisioning::fetch_config(local->base("localhost"), "t", std::nullopt)), "ok");

  // The text begins like this computer, but the host is another one.
  const std::string https = "error: " + std::string(provisioning::kNeedsHttps);
  for (const std::string& server :
       {std::string("http://localhost:x@portal.example"),
        "http://localhost:" + std::to_string(local->port()) + "@portal.example",
        std::string("http://127.0.0.1:80@portal.example/v1")}) {
    EXPECT_EQ(outcome(provisioning::activate(server, "ab12-cd34", kDevice)), https) << server;
    EXPECT_EQ(outcome(provisioning::fetch_config(server, "t", std::nullopt)), https) << server;
    provisioning::deactivate(server, "t");
  }
  // deactivate() reports no error, so this is what shows that it sent nothing through the proxy.
  // It also shows that the two accepted loopback requests went straight to the local server.
  EXPECT_TRUE(watch->requests().empty());
  EXPECT_EQ(local->requests().size(), 2u);
}

TEST_F(PortalClient, DeactivationSendsTheTokenAndLooksAtNothingElse) {
  // Success, failure and a body that is not JSON must all make no difference, and the slash added
  // to the address must not double in the path.
  for (int status : {200, 204, 401, 500}) {
    portal_->answer("POST /v1/deactivate", {.status = status, .body = "{broken"});
    provisioning::deactivate(portal_->base() + "/", "tok-9");
  }
  auto seen = portal_->requests();
  ASSERT_EQ(seen.size(), 4u);
  for (const auto& s : seen) {
    EXPECT_EQ(s.method, "POST");
    EXPECT_EQ(s.path, "/v1/deactivate");
    EXPECT_EQ(s.body, "");
    ASSERT_NE(s.header("Authorization"), nullptr);
    EXPECT_EQ(*s.header("Authorization"), "Bearer tok-9");
  }
  // A stored address the rule now refuses: nothing is sent, and no error.
  portal_->clear_requests();
  // Both addresses point at the running portal, so a request sent by mistake would appear in its
  // record. The tab sits inside the path, where trimming the ends does not reach it.
  provisioning::deactivate(portal_->base() + "/a\tb", "tok-9");
  provisioning::deactivate("ftp://localhost:" + std::to_string(portal_->port()), "tok-9");
  EXPECT_TRUE(portal_->requests().empty());
}

// The time limit of each request, against a portal that never answers.
struct Limit {
  // Selects the call in the test body and also becomes the suffix of the test's name, so it must
  // hold only characters GoogleTest allows there. A word matching no call would do nothing and
  // fail the lower time bound.
  const char* request;
  double seconds;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Limit.
// Without it a failure would show the parameter as raw bytes.
void PrintTo(const Limit& l, std::ostream* os) { *os << l.request << " " << l.seconds << " s"; }

// Adds a parameter to the existing fixture. The TEST_F cases of PortalClient are not run again for
// it.
class PortalTimeLimit : public PortalClient, public ::testing::WithParamInterface<Limit> {};

TEST_P(PortalTimeLimit, HoldsForTheWholeExchange) {
  const Limit l = GetParam();
  const std::string request = l.request;
  // All three routes stall, so whichever request is chosen meets a silent portal. The delay lies
  // well beyond the largest upper bound, 15 + 10 seconds, so waiting for the answer would fail the
  // test.
  for (const char* route : {"POST /v1/activate", "GET /v1/config", "POST /v1/deactivate"})
    portal_->answer(route, {.status = 200, .body = kConfig, .delay = 60});
  const auto t0 = std::chrono::steady_clock::now();
  std::string got = "ok";
  if (request == "activate") got = outcome(activate());
  if (request == "config") got = outcome(fetch());
  if (request == "deactivate") provisioning::deactivate(portal_->base(), "tok-1");
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // The lower bound shows that the request really waited and did not fail at once, with 0.2 s of
  // tolerance. The 10 s above the limit leave room for a slow machine.
  EXPECT_GE(took, l.seconds - 0.2);
  EXPECT_LT(took, l.seconds + 10);
  // deactivate() gives back no result, so got would still be "ok" and only the time can be judged.
  if (request != "deactivate") {
    EXPECT_TRUE(got.starts_with(kUnreachable)) << got;
  }
  // The request did reach the portal, and running out of time did not make the client try again
  // within the same call.
  EXPECT_EQ(portal_->requests().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Requests, PortalTimeLimit,
                         ::testing::Values(Limit{"activate", 15}, Limit{"config", 15},
                                           Limit{"deactivate", 5}),
                         [](const auto& info) { return std::string(info.param.request); });

}  // namespace
