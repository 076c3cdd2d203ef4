// The support client against a support portal double over real HTTPS on loopback: every
// status of every request, the requests as sent, the portal's records end to end, internal
// messages, transport failures, redirects, the 20 s limit and the memory a large answer takes.
#include "core/support/client.hpp"

#include "https_suite.hpp"
#include "support/peak_memory.hpp"
#include "support/portal_double.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <vector>

namespace {

using namespace std::chrono_literals;
using support::SupportError;
using test_support::Answer;
using test_support::PortalDouble;

// Runs the five support requests against a portal double and compares each outcome as one line of
// text. SetUp starts a new double for each test; a test sets its answers by route, calls the
// client, then reads back what the double recorded. The page overloads turn a result into "ok ..."
// or "error ...", so tables can hold plain strings as expectations. The trusted test root is state
// shared by the process, so a test that changes it must put it back before its next request. The
// token holds /, + and = so that a credential altered on the way would show.
constexpr const char* kToken = "tok-dispositivo/+=1";

// Turns a result into one comparable line: the error's display text, or the record written as JSON
// by support::to_json.
template <class T>
std::string page(const support::Expected<T>& r) {
  if (!r) return "error " + r.error().display();
  return "ok " + json::dump(support::to_json(*r));
}
// Overload resolution prefers this plain function to the template for SupportInfo. It joins the
// fields with bars, so a disabled view with no address and no name reads "ok off||".
std::string page(const support::Expected<support::SupportInfo>& r) {
  if (!r) return "error " + r.error().display();
  return "ok " + std::string(r->enabled ? "on" : "off") + "|" + r->email + "|" + r->name;
}

// The HTTPS suite supplies the certificate and the trusted root; this class adds a double that
// accepts kToken.
class SupportClient : public integration::HttpsSuite {
 protected:
  void SetUp() override {
    HttpsSuite::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so it must be checked
    // here before cert_ is used.
    if (HasFatalFailure()) return;
    portal_ = start({.tls = cert_, .support_token = kToken});
    ASSERT_TRUE(portal_);
  }

  // The five requests, each on ticket 7 where it names one.
  std::map<std::string, std::function<std::string()>> requests(const std::string& server) {
    // The lambdas capture by value and so keep their own copy of server; they stay usable after
    // the argument is gone.
    return {
        {"status", [=] { return page(support::status(server, kToken)); }},
        {"list", [=] { return page(support::list(server, kToken, true)); }},
        {"detail", [=] { return page(support::detail(server, kToken, 7)); }},
        {"create",
         [=] {
           return page(support::create(server, kToken, "Audio", "Non sento", "alta",
                                       json::Value{{"prodotto", "Nuvora"}}));
         }},
        {"reply", [=] { return page(support::reply(server, kToken, 7, "Grazie")); }},
    };
  }
  // The keys must match those of requests(), since the table test looks up both by name. The query
  // string is part of a route: the list answer is set for stato=aperti because requests() asks for
  // open tickets only.
  static inline const std::map<std::string, std::string> kRoutes = {
      {"status", "GET /v1/support"},
      {"list", "GET /v1/support/tickets?stato=aperti"},
      {"detail", "GET /v1/support/tickets/7"},
      {"create", "POST /v1/support/tickets"},
      {"reply", "POST /v1/support/tickets/7/messaggi"},
  };

  std::unique_ptr<PortalDouble> portal_;
};

// kBad starts the outcome of an answer whose body cannot be read; kUnreachable covers transport
// failures and the statuses without a meaning of their own. Both begin with the "error " that
// page() puts before the display text.
const std::string kBad = "error risposta del portale non valida: ";
const std::string kUnreachable = "error portale dell'assistenza non raggiungibile: ";
const std::string kNotActive =
    "error questo PC non è più attivato: l'assistenza tramite il portale non è disponibile";
// A created ticket may lack every field: the client reports nulls instead of an error, unlike a
// detail without its id.
const std::string kNoTicket = R"(ok {"id":null,"codice":null,"stato":null})";

TEST_F(SupportClient, EveryStatusOfEveryRequest) {
  // One portal answer and what the five requests make of it: `want` holds unless `instead` has an
  // entry under the request's name.
  struct Row {
    int status;
    std::string body;
    std::string want;                            // for every request but those below
    std::map<std::string, std::string> instead;  // request -> its own outcome
  };
  // The text shown when a 400, 409 or 422 brings no usable reason of its own.
  const std::string refused = "error Il portale ha rifiutato la richiesta";
  // Only 200 and 201 have their body read, and an empty or blank body counts as null, which a list
  // takes as no tickets. For 400, 409 and 422 the reason is a `detail` string, or `error` when
  // `detail` is not a string: 7 gives way to "Campo mancante", while a blank `detail` still hides
  // `error` and yields the general refusal. 401 and 410 both mean the PC is no longer activated. A
  // 404 is a missing ticket, except for status, where it means that support is off.
  const Row rows[] = {
      {200,
       "{}",
       kBad + "missing field `id`",
       {{"status", "ok off||"},
        {"list", kBad + "invalid type: map, expected a sequence"},
        {"create", kNoTicket}}},
      {201,
       " [ ] ",
       kBad + "invalid type: sequence, expected struct TicketDetail",
       {{"status", "ok off||"}, {"list", "ok []"}, {"create", kNoTicket}}},
      {200,
       "",
       kBad + "invalid type: null, expected struct TicketDetail",
       {{"status", kBad + "invalid type: null, expected struct SupportInfo"},
        {"list", "ok []"},
        {"create", kBad + "invalid type: null, expected struct Created"}}},
      {201,
       "\n\t ",
       kBad + "invalid type: null, expected struct TicketDetail",
       {{"status", kBad + "invalid type: null, expected struct SupportInfo"},
        {"list", "ok []"},
        {"create", kBad + "invalid type: null, expected struct Created"}}},
      {200, "<html>", kBad + "expected value at line 1 column 1", {}},
      {204, "", kUnreachable + "il portale ha risposto 204", {}},
      {202, R"({"id":7})", kUnreachable + "il portale ha risposto 202", {}},
      {400, R"({"detail":"Testo non accettato"})", "error Testo non accettato", {}},
      {400, R"({"detail":7,"error":"Campo mancante"})", "error Campo mancante", {}},
      {409, "", refused, {}},
      {422, R"({"detail":" ","error":"non letto"})", refused, {}},
      {422, "[\"x\"]", refused, {}},
      {401, R"({"detail":"token"})", kNotActive, {}},
      {410, "", kNotActive, {}},
      {404, R"({"detail":"nessuno"})", "error ticket non trovato", {{"status", "ok off||"}}},
      {429, "", "error Troppe richieste: riprova tra qualche minuto", {}},
      {403, R"({"error":"Vietato"})", kUnreachable + "il portale ha risposto 403: Vietato", {}},
      {500, "Internal Server Error", kUnreachable + "il portale ha risposto 500", {}},
      {503,
       R"({"message":" in manutenzione "})",
       kUnreachable + "il portale ha risposto 503:  in manutenzione ",
       {}},
      // A redirect with nowhere to go is an answer like the others.
      {302, "", kUnreachable + "il portale ha risposto 302", {}},
  };
  auto calls = requests(portal_->base());
  for (const Row& row : rows) {
    // All five routes get the row's answer before any request is made, replacing that of the
    // previous row.
    for (const auto& [name, route] : kRoutes)
      portal_->answer(route, {.status = row.status, .body = row.body});
    for (auto& [name, call] : calls) {
      // For the 404 row, status finds its own entry "ok off||" while the other four fall back to
      // "ticket non trovato".
      auto it = row.instead.find(name);
      EXPECT_EQ(call(), it == row.instead.end() ? row.want : it->second)
          << name << " answered " << row.status << " " << row.body;
    }
  }
  // One request each time, all with the device's credential.
  const auto seen = portal_->requests();
  // 20 rows times 5 routes make 100 requests. A retry after an error status, or a request skipped,
  // would change the count.
  ASSERT_EQ(seen.size(), std::size(rows) * kRoutes.size());
  for (const auto& r : seen) {
    // Fatal, because the next line dereferences the pointer, which is null when the header is
    // absent.
    ASSERT_NE(r.header("Authorization"), nullptr) << r.path;
    EXPECT_EQ(*r.header("Authorization"), std::string("Bearer ") + kToken);
    ASSERT_NE(r.header("Accept"), nullptr) << r.path;
    EXPECT_EQ(*r.header("Accept"), "application/json");
  }
}

TEST_F(SupportClient, RequestsAsTheyAreSent) {
  // A stored address with trailing slashes: no double slash in any request.
  const std::string server = portal_->base() + "//";
  // The flag selects the query: false asks for all tickets (stato=tutti), true for the open ones
  // (stato=aperti).
  ASSERT_TRUE(support::list(server, kToken, false));
  ASSERT_TRUE(support::list(server, kToken, true));
  const json::Value context = {{"prodotto", "Nuvora"}, {"linee", {"sip:201@pbx.rossi.it"}}};
  // Every text here needs tidying: the spaces and newlines around subject and description must go,
  // and "Alta" with a capital is not taken as a priority, so "media" is sent in its place.
  auto made =
      support::create(server, kToken, "  Audio assente  ", "\nNon sento più\n", "Alta", context);
  ASSERT_TRUE(made) << made.error().display();
  // The id is optional in a created record, so this dereference relies on the double having
  // assigned one; the reply's path below expects it to be 1.
  ASSERT_TRUE(support::reply(server, kToken, *made->id, "  Grazie è tutto  "));
  const auto seen = portal_->requests();
  ASSERT_EQ(seen.size(), 4u);
  // The calls ran one after another, so the indexes follow the order above: two lists, the
  // creation, the reply.
  EXPECT_EQ(seen[0].method + " " + seen[0].path, "GET /v1/support/tickets?stato=tutti");
  EXPECT_EQ(seen[1].method + " " + seen[1].path, "GET /v1/support/tickets?stato=aperti");
  EXPECT_EQ(seen[2].method + " " + seen[2].path, "POST /v1/support/tickets");
  // The whole body is compared, so the layout counts too: two-space indentation, members in
  // alphabetical order though the context was built with `prodotto` first, and accented letters
  // sent as they are, not as escapes.
  EXPECT_EQ(seen[2].body,
            "{\n"
            "  \"contesto\": {\n"
            "    \"linee\": [\n"
            "      \"sip:201@pbx.rossi.it\"\n"
            "    ],\n"
            "    \"prodotto\": \"Nuvora\"\n"
            "  },\n"
            "  \"descrizione\": \"Non sento più\",\n"
            "  \"oggetto\": \"Audio assente\",\n"
            "  \"priorita\": \"media\"\n"
            "}");
  ASSERT_NE(seen[2].header("Content-Type"), nullptr);
  EXPECT_EQ(*seen[2].header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(seen[3].method + " " + seen[3].path, "POST /v1/support/tickets/1/messaggi");
  EXPECT_EQ(seen[3].body, "{\n  \"testo\": \"Grazie è tutto\"\n}");

  // Refused texts send nothing.
  portal_->clear_requests();
  // The checks on blank texts come before any traffic. The records were cleared just above, so the
  // empty list at the end covers both refused calls.
  EXPECT_EQ(support::create(server, kToken, " ", "d", "media", context).error().display(),
            "Scrivi l'oggetto e la descrizione del problema");
  EXPECT_EQ(support::reply(server, kToken, 1, "\t").error().display(), "Il messaggio è vuoto");
  EXPECT_TRUE(portal_->requests().empty());
}

TEST_F(SupportClient, TicketsThroughTheDeskWithoutInternalMessages) {
  const std::string server = portal_->base();
  auto on = support::status(server, kToken);
  // The status goes through the SupportInfo overload of page(): on or off, address, name.
  EXPECT_EQ(page(on), "ok on|assistenza@rossi.it|Rossi S.r.l.");
  EXPECT_EQ(page(support::list(server, kToken, false)), "ok []");

  auto made = support::create(server, kToken, "Audio", "Non sento", "urgente", json::Value());
  // "urgente" is a priority the client passes on unchanged, as the listing below confirms, and a
  // null context is accepted.
  EXPECT_EQ(page(made), R"(ok {"id":1,"codice":"T-0001","stato":"nuovo"})");
  // The desk counts its own note; the page never sees it, nor members no record names.
  const std::string listed = page(support::list(server, kToken, true));
  EXPECT_EQ(listed, R"(ok [{"id":1,"codice":"T-0001","oggetto":"Audio","stato":"nuovo",)"
                    R"("priorita":"urgente","n_messaggi":1,"creato_il":"2024-05-06T09:01:00Z",)"
                    R"("aggiornato_il":"2024-05-06T09:01:00Z"}])");
  const std::string thread = page(support::detail(server, kToken, 1));
  // The count says 1 while the message list is empty: the client removes the internal note from
  // the thread but leaves the portal's own count alone.
  EXPECT_EQ(thread, R"(ok {"id":1,"codice":"T-0001","oggetto":"Audio","stato":"nuovo",)"
                    R"("priorita":"urgente","n_messaggi":1,"creato_il":"2024-05-06T09:01:00Z",)"
                    R"("aggiornato_il":"2024-05-06T09:01:00Z","descrizione":"Non sento",)"
                    R"("riapribile_fino":null,"messaggi":[]})");
  const std::string answered = page(support::reply(server, kToken, 1, "Ora funziona"));
  // The customer's reply moves the ticket from "nuovo" to "in_lavorazione" and the count from 1 to
  // 2. The returned thread holds the reply alone, with id 2, because the note is filtered here as
  // well.
  EXPECT_NE(answered.find(R"("stato":"in_lavorazione")"), std::string::npos) << answered;
  EXPECT_NE(answered.find(R"("n_messaggi":2)"), std::string::npos) << answered;
  EXPECT_NE(answered.find(R"("messaggi":[{"id":2,"autore_tipo":"cliente","autore_nome":null,)"
                          R"("testo":"Ora funziona","interno":false,)"),
            std::string::npos)
      << answered;
  // Looks in all three texts for the note's wording and for two members that belong to the desk
  // only. Searching the serialized text catches them at any depth.
  for (const std::string& shown : {listed, thread, answered}) {
    EXPECT_EQ(shown.find("Nota per i colleghi"), std::string::npos);
    EXPECT_EQ(shown.find("assegnatario"), std::string::npos);
    EXPECT_EQ(shown.find("note_interne"), std::string::npos);
  }
  EXPECT_EQ(page(support::detail(server, kToken, 99)), "error ticket non trovato");
  // With a token the double does not know, the outcome is the same as for a 401: the PC counts as
  // no longer activated.
  EXPECT_EQ(page(support::list(server, "altro-token", true)), kNotActive);
}

TEST_F(SupportClient, TransportFailuresAreUnreachable) {
  // Nothing listens.
  auto gone = start({.tls = cert_});
  ASSERT_TRUE(gone);
  const std::string closed = gone->base();
  gone.reset();
  auto r = support::status(closed, kToken);
  ASSERT_FALSE(r);
  // Only the kind of error is required; the display text is printed to help when the check fails.
  EXPECT_EQ(r.error().kind, SupportError::Kind::Unreachable) << r.error().display();

  // A certificate no built-in root vouches for.
  http::set_test_roots("");
  r = support::status(portal_->base(), kToken);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, SupportError::Kind::Unreachable) << r.error().display();
  EXPECT_TRUE(portal_->requests().empty());
  http::set_test_roots(pki_->ca_pem());

  // Bodies: decoded when compressed, refused over 10 MiB or when not UTF-8.
  portal_->answer(
      "GET /v1/support",
      {.status = 200, .body = R"({"enabled":true,"name":"Rossi"})", .encoding = "gzip"});
  // The double sends the JSON compressed. The address it leaves out reads as empty, which gives
  // two bars in a row.
  EXPECT_EQ(page(support::status(portal_->base(), kToken)), "ok on||Rossi");
  // The body alone is valid and tiny; the padding of kMaxBody takes the answer over the limit, so
  // the size alone causes the refusal.
  portal_->answer("GET /v1/support/tickets?stato=aperti",
                  {.status = 200, .body = "[]", .pad = http::kMaxBody});
  EXPECT_EQ(page(support::list(portal_->base(), kToken, true)),
            kUnreachable + "risposta di oltre 10 MiB");
  // The byte e8 is è in Latin-1. In UTF-8 it opens a three-byte sequence, and the quote after it
  // cannot continue one, so the text is invalid.
  portal_->answer("GET /v1/support/tickets?stato=aperti",
                  {.status = 200, .body = "[{\"id\":1,\"oggetto\":\"caf\xe8\"}]"});
  EXPECT_EQ(page(support::list(portal_->base(), kToken, true)),
            kUnreachable + "la risposta non è testo UTF-8");
  // Plain HTTP to another computer never goes out.
  EXPECT_EQ(page(support::list("http://portale.rossi.it", kToken, true)),
            "error L'indirizzo del server di attivazione deve iniziare con https://");
}

TEST_F(SupportClient, TheTokenNeverGoesToAnotherOrigin) {
  // This double has the same certificate and accepts the same token, so a forwarded request would
  // succeed there. Only the origin sets the two apart.
  auto elsewhere = start({.tls = cert_, .support_token = kToken});
  ASSERT_TRUE(elsewhere);
  // Within the portal a redirect is followed, with the credential.
  portal_->answer("GET /v1/support", {.status = 308, .headers = {{"Location", "/v2/support"}}});
  portal_->answer("GET /v2/support", {.status = 200, .body = R"({"enabled":true})"});
  EXPECT_EQ(page(support::status(portal_->base(), kToken)), "ok on||");
  auto seen = portal_->requests();
  ASSERT_EQ(seen.size(), 2u);
  ASSERT_NE(seen[1].header("Authorization"), nullptr);

  // Elsewhere: refused, and the other server hears nothing at all.
  for (int status : {301, 302, 303, 307, 308}) {
    portal_->answer(
        "POST /v1/support/tickets",
        {.status = status, .headers = {{"Location", elsewhere->base() + "/v1/support/tickets"}}});
    auto r = support::create(portal_->base(), kToken, "Audio", "Non sento", "media", json::Value());
    ASSERT_FALSE(r) << status;
    // Only the start of the message is compared; it is the same for all five codes.
    EXPECT_TRUE(r.error().display().starts_with(
        "portale dell'assistenza non raggiungibile: reindirizzamento verso un altro server "
        "rifiutato"))
        << r.error().display();
  }
  // Checked once after the loop, so it covers all five attempts.
  EXPECT_TRUE(elsewhere->requests().empty());
}

TEST_F(SupportClient, ARequestEndsAfterTwentySeconds) {
  // The delay is twice the client's limit, so the client must give up first. The upper bound of 35
  // lies below the 40 s at which the answer would arrive: a client that simply waited would fail
  // here.
  portal_->answer("GET /v1/support/tickets?stato=aperti",
                  {.status = 200, .body = "[]", .delay = 40});
  const auto t0 = std::chrono::steady_clock::now();
  auto r = support::list(portal_->base(), kToken, true);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, SupportError::Kind::Unreachable) << r.error().display();
  // The lower bound shows that the request really ran up to its limit and did not fail early for
  // another reason, with half a second of tolerance.
  EXPECT_GE(took, 19.5);
  EXPECT_LT(took, 35.0);

  // The limit covers reading the body too.
  portal_->answer("GET /v1/support", {.status = 200, .body = "{}", .pad = 100, .trickle = 2.5});
  const auto t1 = std::chrono::steady_clock::now();
  auto slow = support::status(portal_->base(), kToken);
  const double read = std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().kind, SupportError::Kind::Unreachable);
  EXPECT_GE(read, 19.5);
  EXPECT_LT(read, 35.0);
}

// Bodies of about 10 MiB, the most an answer may bring, built of `item` repeated.
std::string repeated(std::string_view open, std::string_view item, std::string_view close,
                     std::size_t count) {
  // Joins the items with commas: "[", "0", "]" and 3 give [0,0,0]. A count of 0 gives just the
  // opening and the closing.
  std::string out(open);
  // Counts a comma for every item, one more than needed: for [0,0,0] it reserves 8 bytes for 7.
  // With bodies this large it avoids repeated growth and copying.
  out.reserve(open.size() + count * (item.size() + 1) + close.size());
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += ',';
    out += item;
  }
  out += close;
  return out;
}

// Each shape is expensive in its own way: many small records, many fields, ignored members,
// escapes, one long text or deep nesting. All must stay under one memory bound, whether accepted
// or refused.
TEST_F(SupportClient, ALargeAnswerOfAnyShapeTakesLittleMemory) {
  const std::string server = portal_->base();
  // Eight fields, which with the object itself make nine values: 10,000 of these in a list come to
  // 90,001, under the limit of 100,000.
  const std::string full_ticket =
      R"({"id":123456,"codice":"T-123456","oggetto":"Il telefono non squilla più in ufficio",)"
      R"("stato":"in_lavorazione","priorita":"alta","n_messaggi":12,)"
      R"("creato_il":"2024-05-06T09:01:00Z","aggiornato_il":"2024-05-07T10:12:00Z"})";
  const std::string message = R"({"id":9,"autore_tipo":"operatore","autore_nome":"Luca",)"
                              R"("testo":")" +
                              std::string(2000, 'm') +
                              R"(","interno":false,"creato_il":"2024-05-06T09:01:00Z"})";
  // Both helpers reduce a result to counts, so an expectation stays one short line however large
  // the answer is.
  auto tickets = [&] {
    auto r = support::list(server, kToken, true);
    return r ? "ok " + std::to_string(r->size()) + " tickets" : "error " + r.error().display();
  };
  auto thread = [&] {
    auto r = support::detail(server, kToken, 7);
    if (!r) return "error " + r.error().display();
    return "ok " + std::to_string(r->descrizione.size()) + " bytes, " +
           std::to_string(r->messaggi.size()) + " messages";
  };
  const std::string kTooMany = kBad + "troppi valori (più di 100000)";
  // `route` must be the one that `call` requests, otherwise the prepared body is never served.
  struct Shape {
    std::string what;
    std::string route;
    std::string body;
    std::function<std::string()> call;
    std::string want;
  };
  // The limit counts every value, containers included. 99,990 empty messages plus the object, its
  // id and the list make 99,993 and pass. The nested lists come to 30,000 times 101, plus one, and
  // are refused. Numbers in `allegati` count too, although no ticket field reads them. The escaped
  // subject is one single value, so 1.4 million letters pass.
  const std::vector<Shape> shapes = {
      {"1.1 million tickets {\"id\":1}", "GET /v1/support/tickets?stato=aperti",
       repeated("[", R"({"id":1})", "]", 1'100'000), tickets, kTooMany},
      {"10,000 tickets with every field", "GET /v1/support/tickets?stato=aperti",
       repeated("[", full_ticket, "]", 10'000), tickets, "ok 10000 tickets"},
      {"numbers beside a ticket's fields", "GET /v1/support/tickets?stato=aperti",
       repeated(R"([{"id":1,"allegati":[)", "0", "]}]", 5'000'000), tickets, kTooMany},
      {"a subject of escaped letters", "GET /v1/support/tickets?stato=aperti",
       repeated(R"([{"id":1,"oggetto":")", "\\u00e8", "\"}]", 1'400'000), tickets, "ok 1 tickets"},
      {"a description of 10 MiB", "GET /v1/support/tickets/7",
       R"({"id":7,"descrizione":")" + std::string(10'000'000, 'd') + R"("})", thread,
       "ok 10000000 bytes, 0 messages"},
      {"the most messages a thread holds", "GET /v1/support/tickets/7",
       repeated(R"({"id":7,"messaggi":[)", "{}", "]}", 99'990), thread,
       "ok 0 bytes, 99990 messages"},
      {"4,900 messages of 2 kB", "GET /v1/support/tickets/7",
       repeated(R"({"id":7,"messaggi":[)", message, "]}", 4'900), thread,
       "ok 0 bytes, 4900 messages"},
      {"nested lists", "GET /v1/support/tickets/7",
       repeated("[", repeated("[", "[]", "]", 100), "]", 30'000), thread, kTooMany},
      {"a refusal of 10 MiB", "GET /v1/support/tickets/7",
       R"({"detail":")" + std::string(10'000'000, 'x') + R"("})",
       [&] {
         // Gives the length of the message, not its text: the portal's reason comes through whole,
         // 10,000,000 bytes.
         auto r = support::detail(server, kToken, 7);
         return r ? std::string("ok") : "error of " + std::to_string(r.error().display().size());
       },
       "error of 10000000"},
  };
  for (const Shape& s : shapes) {
    // A body over kMaxBody would be refused for its size and its shape would never be tested.
    ASSERT_LE(s.body.size(), http::kMaxBody) << s.what;
    // The status follows from the name: a shape whose `what` starts with "a refusal" is answered
    // with 400, any other with 200. Renaming that shape changes what it tests.
    const bool refusal = s.what.starts_with("a refusal");
    portal_->answer(s.route, {.status = refusal ? 400 : 200, .body = s.body});
    std::string got;
    // The body was built beforehand, so the measured call covers the request, the parsing and the
    // records. `got` lives outside the lambda to keep the result.
    const std::size_t peak = test_support::peak_above([&] { got = s.call(); });
    // Cut to 200 characters so that a wrong answer does not fill the log; every expected text is
    // shorter.
    EXPECT_EQ(got.substr(0, 200), s.want) << s.what;
    // The body itself is 10 MiB; once read, neither the tree nor the records take much more.
    EXPECT_LT(peak, 150 * test_support::kMiB)
        << s.what << ": " << peak / test_support::kMiB << " MiB";
  }
}

}  // namespace
