// The HTTP client against real servers on loopback: HTTPS with certificates made for the test
// and trusted through the test seam only, plain HTTP, and a recording proxy.
#include "core/net/http.hpp"

#include "https_suite.hpp"
#include "support/portal_double.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

using namespace std::chrono_literals;
using test_support::Answer;
using test_support::PortalDouble;

// Uses the steady clock, so a change of the system time during a test cannot bend the measured
// span; the result is fractional seconds, e.g. 1.5 for 1500 ms.
double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Flattens success and failure into one string, so a table row can hold either and be checked with
// a single EXPECT_EQ. On success only the status shows; the body has to be checked separately.
std::string outcome(const std::expected<http::Response, http::Error>& r) {
  return r ? "status " + std::to_string(r->status) : "error: " + r.error().display();
}

// The three factories differ only in the options they pass to start(): a certificate makes an
// HTTPS double, no options a plain one, and a tunnel port a proxy. Each hands ownership to the
// test, which must check the pointer before use because a double may fail to start, and must keep
// it alive for as long as requests are sent to it.
class HttpClient : public integration::HttpsSuite {
 protected:
  static std::unique_ptr<PortalDouble> https() { return start({.tls = cert_}); }
  static std::unique_ptr<PortalDouble> plain() { return start({}); }
  // A proxy that records what reaches it and tunnels CONNECTs to `port`.
  static std::unique_ptr<PortalDouble> proxy(std::uint16_t port) {
    return start({.tunnel_to = port});
  }
};

// An http::Error is kept for exchanges that fail: a 404 or a 503 is still a value whose status the
// caller has to look at. The 3xx codes listed here come back as they are too, since these answers
// carry no Location to follow.
TEST_F(HttpClient, EveryStatusIsAnAnswerWithItsHeadersAndBody) {
  auto d = https();
  ASSERT_TRUE(d);
  for (int status :
       {200, 201, 202, 204, 300, 304, 305, 400, 401, 403, 404, 410, 418, 429, 500, 502, 503, 599}) {
    // HTTP allows no body with 204 and 304, so the double sends none and the test expects none.
    const bool no_body = status == 204 || status == 304;
    const std::string path = "/stato/" + std::to_string(status);
    d->answer("GET " + path, {.status = status,
                              .headers = {{"X-Prova", "valore " + std::to_string(status)}},
                              .body = no_body ? "" : "corpo " + std::to_string(status)});
    auto r = http::send(http::Request::get(d->base() + path, 5s));
    ASSERT_TRUE(r) << status << ": " << r.error().display();
    EXPECT_EQ(r->status, status);
    // The header is sent as X-Prova and looked up here in lower case and below in upper case, so
    // header() has to ignore case. It returns a pointer that is null when the header is absent,
    // hence the check before it is dereferenced.
    ASSERT_NE(r->header("x-prova"), nullptr) << status;
    EXPECT_EQ(*r->header("X-PROVA"), "valore " + std::to_string(status));
    EXPECT_EQ(r->body, no_body ? "" : "corpo " + std::to_string(status));
  }
  auto seen = d->requests();
  ASSERT_FALSE(seen.empty());
  ASSERT_NE(seen[0].header("User-Agent"), nullptr);
  // The two literals are joined at compile time, so NUVORA_VERSION must itself be a string
  // literal.
  EXPECT_EQ(*seen[0].header("User-Agent"), "Nuvora/" NUVORA_VERSION);
}

TEST_F(HttpClient, CallerHeadersAndJsonBodiesAreSentAsGiven) {
  auto d = https();
  ASSERT_TRUE(d);
  d->answer("POST /v1/x", {.status = 201, .body = "{}"});
  // "z" is put in before "a" on purpose: an object type that sorted its keys would send them the
  // other way round and fail the exact comparison below.
  json::Ordered body = json::Ordered::object();
  body["z"] = "Città";
  body["a"] = json::Ordered::array({1, json::Ordered::object({{"k", nullptr}})});
  auto r = http::send(http::Request::post(d->base() + "/v1/x", 5s)
                          .header("Accept", "application/json")
                          .header("X-Vuoto", "")
                          .json(body));
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->status, 201);

  // A POST with no body and no type of its own goes without a made-up form type.
  d->answer("POST /v1/vuoto", {.status = 200});
  ASSERT_TRUE(http::send(http::Request::post(d->base() + "/v1/vuoto", 5s)));

  auto seen = d->requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].body,
            "{\n  \"z\": \"Città\",\n  \"a\": [\n    1,\n    {\n      \"k\": null\n    }\n  ]\n}");
  ASSERT_NE(seen[0].header("Content-Type"), nullptr);
  EXPECT_EQ(*seen[0].header("Content-Type"), "application/json; charset=utf-8");
  ASSERT_NE(seen[0].header("Accept"), nullptr);
  EXPECT_EQ(*seen[0].header("Accept"), "application/json");
  ASSERT_NE(seen[0].header("X-Vuoto"), nullptr);
  EXPECT_EQ(*seen[0].header("X-Vuoto"), "");
  // Without an Expect header the body goes out at once instead of waiting for the server's interim
  // 100 answer.
  EXPECT_EQ(seen[0].header("Expect"), nullptr);
  EXPECT_EQ(seen[1].body, "");
  EXPECT_EQ(seen[1].header("Content-Type"), nullptr);
  // An explicit length of zero tells the server that the POST is complete; some servers answer 411
  // when a POST has no length at all.
  ASSERT_NE(seen[1].header("Content-Length"), nullptr);
  EXPECT_EQ(*seen[1].header("Content-Length"), "0");
}

TEST_F(HttpClient, HeadersThatWouldSplitTheRequestAreRefusedBeforeSending) {
  auto d = https();
  ASSERT_TRUE(d);
  // The values cover CR LF, a lone LF and a NUL; the names cover a line break, a colon, a space, a
  // semicolon and no name at all. The NUL case passes its length, 5 for the characters "a, NUL,
  // b", because a string built from the bare literal would end at the NUL and no longer contain
  // it.
  const http::Header bad[] = {
      {"Authorization", "Bearer tok\r\nX-Iniettata: 1"},
      {"Authorization", "Bearer tok\nX-Iniettata: 1"},
      {"If-None-Match", std::string("\"a\0b\"", 5)},
      {"X-Nome\r\nX-Iniettata", "1"},
      {"X-Nome: 1", "2"},
      {"X Nome", "2"},
      {"X-Nome;", "2"},
      {"", "vuoto"},
  };
  for (const auto& h : bad) {
    auto r = http::send(http::Request::get(d->base() + "/v1/config", 5s).header(h.name, h.value));
    ASSERT_FALSE(r) << h.name;
    // The refusal has no kind of its own. It shares Transport with network failures, so only the
    // text tells them apart.
    EXPECT_EQ(r.error().kind, http::Error::Kind::Transport);
    EXPECT_TRUE(r.error().display().starts_with("intestazione non valida")) << r.error().display();
  }
  // Checked once after the loop: none of the eight requests reached the double, not even with the
  // bad header left out.
  EXPECT_TRUE(d->requests().empty());
}

// The caller sees the decoded text whatever the encoding on the wire. The 5000 repeated characters
// compress to very little, so a body handed over still encoded could not be mistaken for the text.
TEST_F(HttpClient, GzipAndDeflateBodiesAreDecoded) {
  auto d = https();
  ASSERT_TRUE(d);
  const std::string text =
      R"({"tenant":{"name":"Rossi"},"note":")" + std::string(5000, 'x') + "\"}";
  for (const char* encoding : {"gzip", "deflate", ""}) {
    // The path is the same on every turn: a new answer() for it takes the place of the one before.
    d->answer("GET /v1/config", {.body = text, .encoding = encoding});
    auto r = http::send(http::Request::get(d->base() + "/v1/config", 5s));
    ASSERT_TRUE(r) << encoding << ": " << r.error().display();
    EXPECT_EQ(r->body, text) << encoding;
  }
  const auto seen = d->requests();
  ASSERT_FALSE(seen.empty());
  // A server may compress only with what the client offers, so both encodings have to be named in
  // the request itself.
  const auto* offered = seen[0].header("Accept-Encoding");
  ASSERT_NE(offered, nullptr);
  EXPECT_NE(offered->find("gzip"), std::string::npos) << *offered;
  EXPECT_NE(offered->find("deflate"), std::string::npos) << *offered;
}

// The limit counts the bytes handed to the caller, not those received, and it is inclusive:
// kMaxBody bytes pass and one more is refused.
TEST_F(HttpClient, BodiesAreReadUpToTenMebibytesAfterDecoding) {
  auto d = https();
  ASSERT_TRUE(d);
  struct Case {
    std::size_t size;
    const char* encoding;
    const char* want;
  };
  const Case cases[] = {
      {http::kMaxBody, "", "status 200"},
      {http::kMaxBody, "gzip", "status 200"},
      {http::kMaxBody + 1, "", "error: risposta di oltre 10 MiB"},
      // Small on the wire, too large once decoded.
      {http::kMaxBody + 1, "gzip", "error: risposta di oltre 10 MiB"},
      {4 * http::kMaxBody, "deflate", "error: risposta di oltre 10 MiB"},
  };
  for (const Case& c : cases) {
    // The body "{}" takes 2 bytes and the padding supplies the rest, so the decoded size is
    // exactly c.size. The kMaxBody + 1 rows, for example, pad with kMaxBody - 1 bytes.
    d->answer("GET /grande", {.body = "{}", .encoding = c.encoding, .pad = c.size - 2});
    auto r = http::send(http::Request::get(d->base() + "/grande", 20s));
    EXPECT_EQ(outcome(r), c.want) << c.size << " " << c.encoding;
    if (r) {
      EXPECT_EQ(r->body.size(), c.size);
    } else {
      // TooLarge is a kind apart from Transport, so a caller can tell an oversized answer from a
      // failed connection.
      EXPECT_EQ(r.error().kind, http::Error::Kind::TooLarge);
    }
  }
}

// One limit runs from the start of the request to the last byte of the body and is not renewed by
// progress or by a redirect. The three paths are built so that a limit on connecting, on silence
// or on a single hop would let at least one of them run on.
TEST_F(HttpClient, TheTimeLimitCoversTheWholeExchange) {
  auto d = https();
  ASSERT_TRUE(d);
  // An answer that does not start; one whose body trickles in; a chain of slow redirects.
  d->answer("GET /lento", {.body = "{}", .delay = 20});
  d->answer("GET /goccia", {.body = std::string(100, 'x'), .trickle = 0.6});
  // Each hop waits 0.5 s, well inside the 1.5 s limit, so a limit restarted at every hop would
  // never fire. Counted over the chain it runs out at about the third hop, before the six
  // redirects are used up and far below the cap of ten.
  for (int i = 0; i < 6; ++i)
    d->answer("GET /catena/" + std::to_string(i),
              {.status = 302,
               .headers = {{"Location", "/catena/" + std::to_string(i + 1)}},
               .delay = 0.5});
  struct Case {
    const char* path;
    std::chrono::milliseconds limit;
  };
  for (const Case& c :
       {Case{"/lento", 1500ms}, Case{"/goccia", 2000ms}, Case{"/catena/0", 1500ms}}) {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = http::send(http::Request::get(d->base() + c.path, c.limit));
    const double took = seconds_since(t0);
    ASSERT_FALSE(r) << c.path << " answered " << r->status;
    EXPECT_EQ(r.error().kind, http::Error::Kind::Transport);
    const double limit = std::chrono::duration<double>(c.limit).count();
    // The lower bound shows that the limit ended the request and not some earlier error; the upper
    // one leaves 3 s for a slow machine. With a limit of 1.5 s the accepted span runs from 1.4 to
    // 4.5 s.
    EXPECT_GE(took, limit - 0.1) << c.path;
    EXPECT_LT(took, limit + 3.0) << c.path;
  }
}

TEST_F(HttpClient, RedirectsAreFollowedUpToTen) {
  auto d = https();
  ASSERT_TRUE(d);
  // Sets up /r/0 to /r/10, each pointing to the next, with 302 on even steps and 301 on odd ones.
  for (int i = 0; i < 11; ++i)
    d->answer("GET /r/" + std::to_string(i),
              {.status = i % 2 ? 301 : 302,
               .headers = {{"Location", d->base() + "/r/" + std::to_string(i + 1)}}});
  // The first chain does not get this far. It is there for the second: if an eleventh redirect
  // were taken, it would end in a good answer and the test would notice.
  d->answer("GET /r/11", {.body = "arrivato"});
  // Replaces the redirect just set for /r/10 with a final answer. The chain now has ten redirects,
  // from /r/0 to /r/9, and so eleven requests.
  d->answer("GET /r/10", {.body = "arrivato"});
  auto ten = http::send(http::Request::get(d->base() + "/r/0", 5s));
  ASSERT_TRUE(ten) << ten.error().display();
  EXPECT_EQ(ten->body, "arrivato");
  EXPECT_EQ(d->requests().size(), 11u);

  // Turning /r/10 back into a redirect makes the chain one too long. The recorded requests are
  // cleared first, or the eleven of the first run would be counted again.
  d->answer("GET /r/10", {.status = 307, .headers = {{"Location", "/r/11"}}});
  d->clear_requests();
  auto eleven = http::send(http::Request::get(d->base() + "/r/0", 5s));
  EXPECT_EQ(outcome(eleven), "error: troppi reindirizzamenti (più di 10)");
  auto seen = d->requests();
  ASSERT_EQ(seen.size(), 11u);
  EXPECT_EQ(seen.back().path, "/r/10");  // the eleventh redirect is not taken
}

// After 301, 302 and 303 the second request is a GET without a body; 307 and 308 repeat the POST
// unchanged. Both methods have an answer at /dopo, so a wrong choice shows up as the wrong method
// and not as a failed request.
TEST_F(HttpClient, RedirectsOfAPostKeepOrDropTheBodyByTheirStatus) {
  auto d = https();
  ASSERT_TRUE(d);
  d->answer("GET /dopo", {.body = "get"});
  d->answer("POST /dopo", {.body = "post"});
  struct Case {
    int status;
    const char* method;
  };
  for (const Case& c : {Case{301, "GET"}, Case{302, "GET"}, Case{303, "GET"}, Case{307, "POST"},
                        Case{308, "POST"}}) {
    d->answer("POST /prima", {.status = c.status, .headers = {{"Location", "/dopo"}}});
    d->clear_requests();
    auto r = http::send(http::Request::post(d->base() + "/prima", 5s).json(json::Value{{"a", 1}}));
    ASSERT_TRUE(r) << c.status << ": " << r.error().display();
    auto seen = d->requests();
    ASSERT_EQ(seen.size(), 2u) << c.status;
    EXPECT_EQ(seen[1].method, c.method) << c.status;
    const bool post = std::string(c.method) == "POST";
    EXPECT_EQ(seen[1].body, post ? "{\n  \"a\": 1\n}" : "") << c.status;
    // The type has to go together with the body: a GET that kept Content-Type would describe
    // content it does not carry.
    EXPECT_EQ(seen[1].header("Content-Type") != nullptr, post) << c.status;
  }
}

TEST_F(HttpClient, AuthorizationNeverFollowsARedirectToAnotherOrigin) {
  auto a = https();
  auto b = https();
  ASSERT_TRUE(a && b);
  const auto send = [&](const std::string& url) {
    return http::send(http::Request::get(url, 5s)
                          .header("Authorization", "Bearer segreto-123")
                          .header("X-Altro", "resta"));
  };
  // Same origin: the header stays.
  a->answer("GET /qui", {.status = 302, .headers = {{"Location", "/anche-qui"}}});
  a->answer("GET /anche-qui", {.body = "ok"});
  ASSERT_TRUE(send(a->base() + "/qui"));
  auto same = a->requests();
  ASSERT_EQ(same.size(), 2u);
  ASSERT_NE(same[1].header("Authorization"), nullptr);
  EXPECT_EQ(*same[1].header("Authorization"), "Bearer segreto-123");

  // Another port, another host name for the same port, and back again: never after it left.
  a->clear_requests();
  a->answer("GET /via", {.status = 307, .headers = {{"Location", b->base() + "/altrove"}}});
  b->answer("GET /altrove",
            {.status = 308, .headers = {{"Location", a->base("127.0.0.1") + "/ritorno"}}});
  a->answer("GET /ritorno", {.status = 302, .headers = {{"Location", a->base() + "/fine"}}});
  a->answer("GET /fine", {.body = "ok"});
  auto r = send(a->base() + "/via");
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->body, "ok");
  auto at_b = b->requests();
  ASSERT_EQ(at_b.size(), 1u);
  EXPECT_EQ(at_b[0].header("Authorization"), nullptr);
  // Only Authorization is held back; the caller's other headers still travel with the redirect.
  ASSERT_NE(at_b[0].header("X-Altro"), nullptr);
  auto at_a = a->requests();
  ASSERT_EQ(at_a.size(), 3u);
  // Starts at 1 because request 0 went to the address the caller gave and rightly carried the
  // header. Index 2 is the return to the first origin.
  for (std::size_t i = 1; i < at_a.size(); ++i) EXPECT_EQ(at_a[i].header("Authorization"), nullptr);
  for (const auto& req : at_b)
    for (const auto& h : req.headers)
      EXPECT_EQ(h.value.find("segreto-123"), std::string::npos) << h.name;
}

// This is stricter than dropping Authorization: the body must not reach another server either, so
// a redirect out of the origin ends the request with an error instead of being followed.
TEST_F(HttpClient, ASameOriginOnlyRequestNeverGoesElsewhere) {
  auto a = https();
  auto b = https();
  ASSERT_TRUE(a && b);
  const auto send = [&](const std::string& url) {
    return http::send(http::Request::post(url, 5s)
                          .header("Authorization", "Bearer segreto-123")
                          .json(json::Value{{"testo", "ciao"}})
                          .same_origin_only());
  };
  // Within the origin it is followed as usual.
  a->answer("POST /qui", {.status = 307, .headers = {{"Location", "/anche-qui"}}});
  a->answer("POST /anche-qui", {.body = "ok"});
  auto here = send(a->base() + "/qui");
  ASSERT_TRUE(here) << here.error().display();
  EXPECT_EQ(here->body, "ok");
  ASSERT_EQ(a->requests().size(), 2u);

  // Another port, and the same port under another host name: refused before anything goes.
  for (const std::string& elsewhere : {b->base() + "/altrove", a->base("127.0.0.1") + "/qui"}) {
    a->clear_requests();
    b->clear_requests();
    a->answer("POST /via", {.status = 302, .headers = {{"Location", elsewhere}}});
    auto r = send(a->base() + "/via");
    ASSERT_FALSE(r) << elsewhere;
    EXPECT_EQ(r.error().kind, http::Error::Kind::Transport);
    EXPECT_TRUE(
        r.error().display().starts_with("reindirizzamento verso un altro server rifiutato: "))
        << r.error().display();
    // The single request is the one that received the redirect. For the second address this count
    // is what matters, since that redirect leads back to a itself under another name.
    EXPECT_EQ(a->requests().size(), 1u);
    EXPECT_TRUE(b->requests().empty());
  }
}

// Plain HTTP is accepted only for this computer, both for the address the caller gives and for
// each redirect target. The proxy variables are set throughout, so a request that slipped past the
// check would be recorded by the watching proxy.
TEST_F(HttpClient, PlainHttpNeverLeavesThisComputer) {
  auto local = plain();
  auto secure = https();
  auto watch = proxy(1);  // would see any request that tried to leave
  ASSERT_TRUE(local && secure && watch);
  const std::string via = "http://127.0.0.1:" + std::to_string(watch->port());
  for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "all_proxy", "ALL_PROXY"})
    ::setenv(v, via.c_str(), 1);

  // This computer, always reached directly.
  local->answer("GET /v1/config", {.body = "locale"});
  auto direct = http::send(http::Request::get(local->base() + "/v1/config", 5s));
  ASSERT_TRUE(direct) << direct.error().display();
  EXPECT_EQ(direct->body, "locale");
  auto direct_name = http::send(http::Request::get(local->base("localhost") + "/v1/config", 5s));
  ASSERT_TRUE(direct_name) << direct_name.error().display();

  for (const char* url :
       {"http://portal.example/v1/config", "http://localhost:x@portal.example/",
        "http://127.0.0.1:80@portal.example/v1", "HTTP://PORTAL.EXAMPLE", "http://127.0.0.2/"}) {
    auto r = http::send(http::Request::post(url, 3s).header("Authorization", "Bearer t"));
    ASSERT_FALSE(r) << url;
    EXPECT_TRUE(r.error().display().starts_with("collegamento non cifrato")) << r.error().display();
  }
  // Schemes other than HTTP and HTTPS are turned down with a message of their own, before the
  // question of encryption arises.
  EXPECT_EQ(outcome(http::send(http::Request::get("ftp://portal.example/", 3s))),
            "error: protocollo non ammesso: ftp");

  // A secure portal may send us on to this computer in plain HTTP, never elsewhere.
  secure->answer("GET /giu",
                 {.status = 302, .headers = {{"Location", local->base() + "/v1/config"}}});
  auto down = http::send(http::Request::get(secure->base() + "/giu", 5s));
  ASSERT_TRUE(down) << down.error().display();
  EXPECT_EQ(down->body, "locale");
  secure->answer("GET /fuori",
                 {.status = 301, .headers = {{"Location", "http://portal.example/v1/config"}}});
  auto out = http::send(http::Request::get(secure->base() + "/fuori", 5s));
  EXPECT_EQ(outcome(out),
            "error: collegamento non cifrato verso portal.example rifiutato: solo HTTPS");
  // Covers the HTTPS requests to the secure double as well: https_proxy was set for them too, yet
  // a loopback address is reached directly.
  EXPECT_TRUE(watch->requests().empty());
}

TEST_F(HttpClient, TheProxyComesFromTheEnvironmentInEitherLetterCase) {
  auto d = https();
  ASSERT_TRUE(d);
  // The proxy sends every tunnel to d's port whatever name is asked for, which is how portal.test
  // can reach a double on loopback.
  auto p = proxy(d->port());
  ASSERT_TRUE(p);
  d->answer("GET /v1/config", {.body = "attraverso il proxy"});
  const std::string via = "http://127.0.0.1:" + std::to_string(p->port());
  // Not a loopback name, so it may go through a proxy; it resolves nowhere, so only the
  // proxy's tunnel reaches the double.
  const std::string url = "https://portal.test:" + std::to_string(d->port()) + "/v1/config";
  struct Case {
    const char* variable;
    const char* exclusions;  // the variable naming them, then its value
    const char* excluded;
    bool proxied;
  };
  const Case cases[] = {
      {"HTTPS_PROXY", nullptr, nullptr, true},
      {"https_proxy", nullptr, nullptr, true},
      {"ALL_PROXY", nullptr, nullptr, true},
      {"all_proxy", nullptr, nullptr, true},
      {"HTTPS_PROXY", "NO_PROXY", "portal.test", false},
      {"https_proxy", "no_proxy", ".test", false},
      {"ALL_PROXY", "NO_PROXY", "*", false},
      {"HTTPS_PROXY", "NO_PROXY", "other.test,example.it", true},
      // A plain-HTTP proxy is for plain-HTTP addresses, and those stay on this computer.
      {"HTTP_PROXY", nullptr, nullptr, false},
      {"http_proxy", nullptr, nullptr, false},
  };
  for (const Case& c : cases) {
    // The environment belongs to the whole process, so each row has to start from nothing. The
    // HTTPS_PROXY left by the eighth row, for example, would otherwise send the HTTP_PROXY rows
    // through the proxy and fail them.
    clear_proxies();
    ::setenv(c.variable, via.c_str(), 1);
    if (c.exclusions) ::setenv(c.exclusions, c.excluded, 1);
    p->clear_requests();
    auto r = http::send(http::Request::get(url, 3s));
    const std::string label =
        std::string(c.variable) + (c.exclusions ? std::string(" ") + c.excluded : "");
    if (c.proxied) {
      ASSERT_TRUE(r) << label << ": " << r.error().display();
      EXPECT_EQ(r->body, "attraverso il proxy");
      auto seen = p->requests();
      // One CONNECT is all the proxy sees: the request itself runs encrypted inside the tunnel.
      // The target is still the name, so looking it up is left to the proxy.
      ASSERT_EQ(seen.size(), 1u) << label;
      EXPECT_EQ(seen[0].method, "CONNECT");
      EXPECT_EQ(seen[0].path, "portal.test:" + std::to_string(d->port()));
    } else {
      // Going direct fails because the name does not resolve, which alone would not prove much;
      // the empty record shows that the proxy was not tried.
      EXPECT_FALSE(r) << label;
      EXPECT_TRUE(p->requests().empty()) << label;
    }
  }
}

TEST_F(HttpClient, ThreadsSendAtTheSameTimeEachGettingItsOwnAnswer) {
  // Provisioning and support reach the portal from different threads without a common lock.
  auto d = https();
  ASSERT_TRUE(d);
  constexpr int kThreads = 8, kEach = 4;
  // Every path gets its own length, letter and ETag, so a mixed-up answer cannot pass: t = 3 gives
  // 20003 times 'd', ETag 3 and gzip. Odd paths are compressed, so decoding runs in parallel as
  // well.
  for (int t = 0; t < kThreads; ++t)
    d->answer("GET /t/" + std::to_string(t), {.headers = {{"ETag", std::to_string(t)}},
                                              .body = std::string(20000 + t, 'a' + t),
                                              .encoding = t % 2 ? "gzip" : ""});
  // One slot for each thread, all created before the first starts. Each thread writes only its
  // own, so no lock is needed, and they are read only after the joins.
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  // t is captured by value because the loop goes on changing it while the threads run; the rest is
  // by reference and outlives them thanks to the joins below.
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        auto r = http::send(http::Request::get(d->base() + "/t/" + std::to_string(t), 10s)
                                .header("Authorization", "Bearer " + std::to_string(t)));
        if (!r) failures[t] += r.error().display() + "; ";
        else if (r->body != std::string(20000 + t, 'a' + t) || !r->header("etag") ||
                 *r->header("etag") != std::to_string(t))
          failures[t] += "wrong answer; ";
      }
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], "") << t;
  // 8 threads with 4 requests each make 32: none was lost and none was silently sent twice.
  EXPECT_EQ(d->requests().size(), std::size_t{kThreads * kEach});
}

TEST_F(HttpClient, CertificatesAreCheckedAgainstTheBuiltInRootsOnly) {
  // Each certificate has one fault: the first comes from the test authority but names another
  // host, the second names the right hosts but vouches for itself.
  auto other_name = pki_->server("portal.other", {"DNS:portal.other"});
  auto self_signed = pki_->server("localhost", {"DNS:localhost", "IP:127.0.0.1"}, true);
  ASSERT_TRUE(other_name && self_signed);
  auto good = https();
  auto wrong_host = start({.tls = *other_name});
  auto own = start({.tls = *self_signed});
  ASSERT_TRUE(good && wrong_host && own);
  // All three doubles have a good answer ready, so a certificate accepted by mistake would give a
  // success and not some other error.
  for (auto* d : {good.get(), wrong_host.get(), own.get()})
    d->answer("GET /v1/config", {.body = "{}"});
  const auto get = [](const PortalDouble& d, std::string host = {}) {
    return http::send(http::Request::get(d.base(host) + "/v1/config", 5s));
  };
  auto fine = get(*good);
  ASSERT_TRUE(fine) << fine.error().display();
  auto mismatch = get(*wrong_host);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().kind, http::Error::Kind::Transport);
  auto unknown = get(*own);
  ASSERT_FALSE(unknown);

  // Without the seam, the test authority is trusted nowhere: not through the variables that
  // steer OpenSSL's and libcurl's own defaults either.
  http::set_test_roots("");
  const std::filesystem::path ca_dir = pki_->ca_file().parent_path();
  ::setenv("SSL_CERT_FILE", pki_->ca_file().c_str(), 1);
  ::setenv("SSL_CERT_DIR", ca_dir.c_str(), 1);
  ::setenv("CURL_CA_BUNDLE", pki_->ca_file().c_str(), 1);
  // The same double answered a moment ago, so the earlier success must not carry over, for
  // instance through a connection or TLS session kept from it.
  EXPECT_FALSE(get(*good));
  EXPECT_FALSE(get(*own));
  ::unsetenv("SSL_CERT_FILE");
  ::unsetenv("SSL_CERT_DIR");
  ::unsetenv("CURL_CA_BUNDLE");

  // Not one request made it past the handshake.
  EXPECT_EQ(good->requests().size(), 1u);
  EXPECT_TRUE(wrong_host->requests().empty());
  EXPECT_TRUE(own->requests().empty());
}

}  // namespace
