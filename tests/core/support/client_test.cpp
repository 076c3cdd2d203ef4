// The support client without the network: the error texts, the meaning of each answer, the
// portal's own words, the ticket checks and the request base.
#include "core/support/client.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using support::SupportError;

// A good answer is dumped again from its parsed form, so spacing in the body disappears: "[1, 2]"
// is expected as "[1,2]".
std::string outcome(const support::Expected<json::Node>& r) {
  return r ? "ok " + json::dump(json::to_value(*r)) : "error " + r.error().display();
}

// The number counts copies, not bytes: 160 copies of "è" take 320 bytes in UTF-8, which the length
// cases below rely on.
std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(SupportClient, ErrorTexts) {
  EXPECT_EQ(SupportError::message("Scrivi qualcosa").display(), "Scrivi qualcosa");
  EXPECT_EQ(SupportError::not_active().display(),
            "questo PC non è più attivato: l'assistenza tramite il portale non è disponibile");
  EXPECT_EQ(SupportError::not_found().display(), "ticket non trovato");
  EXPECT_EQ(SupportError::unreachable("tempo scaduto").display(),
            "portale dell'assistenza non raggiungibile: tempo scaduto");
  EXPECT_EQ(SupportError::bad_response("missing field `id`").display(),
            "risposta del portale non valida: missing field `id`");
}

TEST(SupportClient, EachAnswerByItsStatus) {
  struct Case {
    int status;
    std::string body;
    std::string want;
  };
  const std::string refused = "error Il portale ha rifiutato la richiesta";
  const std::string unreachable = "error portale dell'assistenza non raggiungibile: ";
  // The status picks the branch before the body matters. 200 and 201 parse the body, with a blank
  // one read as null. 400, 409 and 422 show the portal's words or the fixed refusal. 401, 410, 404
  // and 429 have fixed texts and ignore the body. The remaining statuses, 204 and 202 among them,
  // count as unreachable and give the number, followed by the portal's words if there are any.
  const Case cases[] = {
      {200, R"({"id":1})", R"(ok {"id":1})"},
      {201, "  [1, 2]\r\n", "ok [1,2]"},
      {200, "", "ok null"},
      {201, " \n\t ", "ok null"},
      {200, "{",
       "error risposta del portale non valida: EOF while parsing an object at line 1 "
       "column 1"},
      {200, "ok", "error risposta del portale non valida: expected value at line 1 column 1"},
      {400, R"({"detail":"Oggetto troppo lungo"})", "error Oggetto troppo lungo"},
      {409, R"({"error":"Ticket già chiuso"})", "error Ticket già chiuso"},
      {422, R"({"message":"Priorità sconosciuta"})", "error Priorità sconosciuta"},
      {422, "", refused},
      // A blank text decides: the later keys are not looked at.
      {422, R"({"detail":"  ","error":"non letto"})", refused},
      // A key of another type is passed over.
      {400, R"({"detail":5,"error":"Campo mancante"})", "error Campo mancante"},
      {400, R"(["Campo mancante"])", refused},
      {400, "Bad Request", refused},
      // The portal's words reach the user as written, blanks included.
      {400, R"({"detail":"  spazi intorno  "})", "error   spazi intorno  "},
      {401, R"({"detail":"token"})",
       "error questo PC non è più attivato: l'assistenza tramite il portale non è disponibile"},
      {410, "",
       "error questo PC non è più attivato: l'assistenza tramite il portale non è disponibile"},
      {404, R"({"detail":"altro"})", "error ticket non trovato"},
      {429, R"({"detail":"piano"})", "error Troppe richieste: riprova tra qualche minuto"},
      {204, "", unreachable + "il portale ha risposto 204"},
      {202, R"({"id":1})", unreachable + "il portale ha risposto 202"},
      {100, "", unreachable + "il portale ha risposto 100"},
      {302, "", unreachable + "il portale ha risposto 302"},
      {403, R"({"error":"Vietato"})", unreachable + "il portale ha risposto 403: Vietato"},
      {500, "<html>Internal Server Error</html>", unreachable + "il portale ha risposto 500"},
      {503, R"({"message":" in manutenzione "})",
       unreachable + "il portale ha risposto 503:  in manutenzione "},
  };
  for (const auto& c : cases)
    EXPECT_EQ(outcome(support::answer(c.status, c.body)), c.want) << c.status << " " << c.body;
}

TEST(SupportClient, ThePortalsOwnWords) {
  // The order of preference is detail, error, message, wherever they stand in the object.
  EXPECT_EQ(support::message_of(R"({"message":"c","error":"b","detail":"a"})"), "a");
  // Null and an array are not strings, so the search moves on to the next key.
  EXPECT_EQ(support::message_of(R"({"detail":null,"error":["x"],"message":"c"})"), "c");
  // An empty string ends the search with no message; it is not skipped as a value of the wrong
  // type would be.
  EXPECT_EQ(support::message_of(R"({"detail":""})"), std::nullopt);
  EXPECT_EQ(support::message_of(R"({"other":"x"})"), std::nullopt);
  // Valid JSON that is not an object has no keys to look up, and gives the same empty result as
  // text that does not parse.
  EXPECT_EQ(support::message_of(R"("solo testo")"), std::nullopt);
  EXPECT_EQ(support::message_of(""), std::nullopt);
}

TEST(SupportClient, TicketChecks) {
  const std::string need = "error Scrivi l'oggetto e la descrizione del problema";
  const std::string subject_long = "error L'oggetto può avere al massimo 160 caratteri";
  const std::string text_long = "error La descrizione può avere al massimo 8000 caratteri";
  struct Case {
    std::string oggetto, descrizione, priorita;
    std::string want;  // "ok {subject}|{description}|{priority}" or the error
  };
  // Subject and description are trimmed first, including the no-break space and the ideographic
  // space, and only then checked for being empty or too long. So 160 letters with a blank on each
  // side pass. Length is counted in code points: 8000 emoji are 32000 bytes and still fit, while
  // 161 plain letters do not. The priority is not trimmed, which is why " alta" becomes "media".
  const Case cases[] = {
      {"  Audio assente \u00a0", "\n Non sento \t", "alta", "ok Audio assente|Non sento|alta"},
      {"a", "b", "bassa", "ok a|b|bassa"},
      {"a", "b", "urgente", "ok a|b|urgente"},
      {"a", "b", "media", "ok a|b|media"},
      // The priority never refuses: anything but the four words exactly is "media".
      {"a", "b", "Alta", "ok a|b|media"},
      {"a", "b", " alta", "ok a|b|media"},
      {"a", "b", "", "ok a|b|media"},
      {"a", "b", "critica", "ok a|b|media"},
      {"   ", "descrizione", "alta", need},
      {"oggetto", "\u3000", "alta", need},
      {"", "", "", need},
      {repeat("x", 160), "d", "", "ok " + repeat("x", 160) + "|d|media"},
      {repeat("è", 160), "d", "", "ok " + repeat("è", 160) + "|d|media"},
      {" " + repeat("x", 160) + " ", "d", "", "ok " + repeat("x", 160) + "|d|media"},
      {repeat("x", 161), "d", "", subject_long},
      {"o", repeat("😀", 8000), "", "ok o|" + repeat("😀", 8000) + "|media"},
      {"o", repeat("x", 8001), "", text_long},
      // The subject's length is looked at before the description's.
      {repeat("x", 161), repeat("x", 8001), "", subject_long},
  };
  for (const auto& c : cases) {
    auto r = support::check_ticket(c.oggetto, c.descrizione, c.priorita);
    const std::string got = r ? "ok " + r->oggetto + "|" + r->descrizione + "|" + r->priorita
                              : "error " + r.error().display();
    // The subject is cut to 20 bytes to keep a failure readable, as some rows hold thousands of
    // characters.
    EXPECT_EQ(got, c.want) << c.oggetto.substr(0, 20) << " / " << c.priorita;
    if (!r) {
      // Each refusal has the kind used for plain messages, so a caller cannot tell an empty text
      // from a long one by kind.
      EXPECT_EQ(r.error().kind, SupportError::Kind::Message);
    }
  }
}

TEST(SupportClient, TheRequestBaseIsTheNormalisedAddress) {
  // Blanks around the address and every trailing slash are removed, so a path can be appended
  // directly. A refused address would show as "?" in the failed comparison.
  EXPECT_EQ(support::base(" https://portale.rossi.it/// ").value_or("?"),
            "https://portale.rossi.it");
  // Plain http is accepted for the loopback address, port included, while the named host below is
  // refused for the same scheme.
  EXPECT_EQ(support::base("http://127.0.0.1:8080/").value_or("?"), "http://127.0.0.1:8080");
  auto refused = support::base("http://portale.rossi.it");
  ASSERT_FALSE(refused);
  EXPECT_EQ(
      refused.error(),
      SupportError::message("L'indirizzo del server di attivazione deve iniziare con https://"));
  // Refused before anything is sent: no request of any kind reaches the network.
  EXPECT_EQ(support::list("https://porta le.it", "t", true).error(),
            SupportError::message("Indirizzo del server non valido"));
  // An address of another scheme is refused as a message, not reported as an unreachable portal.
  EXPECT_EQ(support::reply("ftp://x", "t", 1, "ciao").error().kind, SupportError::Kind::Message);
}

TEST(SupportClient, TextsAreCheckedBeforeTheAddress) {
  // Nothing could be sent here anyway; what decides is the order of the refusals.
  EXPECT_EQ(support::create("ftp://x", "t", " ", "d", "", json::Value()).error().display(),
            "Scrivi l'oggetto e la descrizione del problema");
  // A reply is also judged after trimming: a blank, a newline and a blank count as empty.
  EXPECT_EQ(support::reply("ftp://x", "t", 1, " \n ").error().display(), "Il messaggio è vuoto");
  // The reply has the same limit of 8000 as a description, but its own wording.
  EXPECT_EQ(support::reply("ftp://x", "t", 1, repeat("x", 8001)).error().display(),
            "Il messaggio può avere al massimo 8000 caratteri");
}

}  // namespace
