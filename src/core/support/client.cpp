// The client of the operator portal's support service: requests, answers and ticket checks.
#include "core/support/client.hpp"

#include "core/accounts/provisioning.hpp"
#include "core/base/text.hpp"
#include "core/net/http.hpp"

#include <array>
#include <utility>

namespace support {

namespace {

// Sends support requests to the operator's portal and turns each reply into a typed record or a
// SupportError with Italian text. Calls run from get or post through exchange, which sends, to
// answer, which sorts by HTTP status, and then to read, which applies a record reader. Texts typed
// by the user are trimmed and checked before anything is sent. No state is kept between calls:
// server and token come in with each one.
constexpr std::string_view kRefused = "Il portale ha rifiutato la richiesta";
constexpr std::string_view kTooMany = "Troppe richieste: riprova tra qualche minuto";
constexpr std::string_view kNeedTexts = "Scrivi l'oggetto e la descrizione del problema";
constexpr std::string_view kEmptyReply = "Il messaggio è vuoto";
constexpr std::array<std::string_view, 4> kPriorities = {"bassa", "media", "alta", "urgente"};

// `what` opens the sentence and brings its own article, as in "L'oggetto può avere al massimo
// ...".
std::string at_most(std::string_view what, std::size_t limit) {
  return std::string(what) + " può avere al massimo " + std::to_string(limit) + " caratteri";
}

SupportError bad(const json::Error& e) { return SupportError::bad_response(e.display()); }

// Moves the record out on success; a reader's failure becomes a bad-response error, so callers see
// one error type.
template <class T>
Expected<T> read(const json::Node& n, RecordReader<T> reader) {
  auto r = reader(n);
  if (!r) return std::unexpected(bad(r.error()));
  return std::move(*r);
}

// The answer as the one tree its readers take, within what an answer may hold.
std::expected<json::Node, json::Error> whole(std::string_view body) {
  return json::parse_as_value(body, http::kMaxValues);
}

// Only a failed send or a body that is not UTF-8 ends here as unreachable; an HTTP error status is
// still a reply and goes on to answer.
Expected<json::Node> exchange(http::Request request, std::string_view token) {
  // The request carries the bearer token, so it is bound to its own origin.
  request.header("Authorization", "Bearer " + std::string(token))
      .header("Accept", "application/json")
      .same_origin_only();
  auto r = http::send(request);
  if (!r) return std::unexpected(SupportError::unreachable(r.error().display()));
  // Tested before the status is looked at, since answer may put the portal's words into a message
  // for the user. A 404 whose body is not UTF-8 is thus reported as unreachable, not as not found.
  if (!text::is_valid_utf8(r->body))
    return std::unexpected(SupportError::unreachable("la risposta non è testo UTF-8"));
  return answer(r->status, r->body);
}

std::string ticket_path(std::uint64_t id) { return "/v1/support/tickets/" + std::to_string(id); }

}  // namespace

std::string SupportError::display() const {
  switch (kind) {
    case Kind::Message:
      return detail;
    case Kind::NotActive:
      return "questo PC non è più attivato: l'assistenza tramite il portale non è disponibile";
    case Kind::NotFound:
      return "ticket non trovato";
    case Kind::Unreachable:
      return "portale dell'assistenza non raggiungibile: " + detail;
    case Kind::BadResponse:
      return "risposta del portale non valida: " + detail;
  }
  // The switch returns for each kind it names; this covers a value outside them, so that the
  // function always returns.
  return detail;
}

// Returns the trimmed texts, and it is these that create sends. The first failed check decides the
// message: empty texts, then the subject's length, then the description's.
Expected<TicketTexts> check_ticket(std::string_view oggetto, std::string_view descrizione,
                                   std::string_view priorita) {
  TicketTexts t{std::string(text::trim(oggetto)), std::string(text::trim(descrizione)),
                std::string(kDefaultPriority)};
  if (t.oggetto.empty() || t.descrizione.empty())
    return std::unexpected(SupportError::message(std::string(kNeedTexts)));
  // Counted in characters, not bytes, after trimming; a text of exactly the limit passes.
  if (text::char_count(t.oggetto) > kMaxSubject)
    return std::unexpected(SupportError::message(at_most("L'oggetto", kMaxSubject)));
  if (text::char_count(t.descrizione) > kMaxDescription)
    return std::unexpected(SupportError::message(at_most("La descrizione", kMaxDescription)));
  // The match is exact: "alta" is kept, while "Alta" or an unknown word leaves the default
  // priority and is no error.
  for (std::string_view p : kPriorities)
    if (priorita == p) t.priorita = p;
  return t;
}

Expected<std::string> base(std::string_view server) {
  auto b = provisioning::normalize_server(server);
  if (!b) return std::unexpected(SupportError::message(b.error().display()));
  return std::move(*b);
}

// The path is appended as it is, so it must start with a slash and already hold its query.
Expected<json::Node> get(std::string_view server, std::string_view token, std::string_view path) {
  auto b = base(server);
  if (!b) return std::unexpected(std::move(b.error()));
  return exchange(http::Request::get(*b + std::string(path), kRequestLimit), token);
}

Expected<json::Node> post(std::string_view server, std::string_view token, std::string_view path,
                          const json::Value& body) {
  auto b = base(server);
  if (!b) return std::unexpected(std::move(b.error()));
  http::Request request = http::Request::post(*b + std::string(path), kRequestLimit);
  request.json(body);
  return exchange(std::move(request), token);
}

// Looks for the portal's own words, trying the keys in this order. A value that is not a string is
// passed over: {"detail": [], "error": "x"} gives "x". A body that is not a JSON object gives
// nothing, and the caller then uses its own text.
std::optional<std::string> message_of(std::string_view body) {
  auto v = whole(body);
  if (!v || !v->is_object()) return std::nullopt;
  for (const char* key : {"detail", "error", "message"}) {
    const json::Node* m = v->find(key);
    if (!m || !m->is_string()) continue;
    // A blank text decides too: the portal said nothing.
    if (text::is_blank(m->string)) return std::nullopt;
    return m->string;
  }
  return std::nullopt;
}

Expected<json::Node> answer(int status, std::string_view body) {
  switch (status) {
    case 200:
    case 201: {
      // An empty success body is no parse error: it becomes a default node, which list turns into
      // an empty list.
      if (text::is_blank(body)) return json::Node();
      auto v = whole(body);
      if (!v) return std::unexpected(bad(v.error()));
      return std::move(*v);
    }
    case 400:
    case 409:
    case 422:
      // The portal's explanation goes to the user as it stands; kRefused steps in when message_of
      // finds none.
      return std::unexpected(
          SupportError::message(message_of(body).value_or(std::string(kRefused))));
    // Both statuses mean the PC is no longer activated, and the body is ignored.
    case 401:
    case 410:
      return std::unexpected(SupportError::not_active());
    case 404:
      return std::unexpected(SupportError::not_found());
    case 429:
      return std::unexpected(SupportError::message(std::string(kTooMany)));
    // Any other status, a further 2xx included, counts as unreachable. A 503 with {"error": "x"}
    // gives the detail "il portale ha risposto 503: x".
    default: {
      std::string said = "il portale ha risposto " + std::to_string(status);
      if (auto m = message_of(body)) said += ": " + *m;
      return std::unexpected(SupportError::unreachable(std::move(said)));
    }
  }
}

Expected<SupportInfo> status(std::string_view server, std::string_view token) {
  auto v = get(server, token, "/v1/support");
  // The portal knows no support for this customer: tickets are simply off.
  if (!v && v.error().kind == SupportError::Kind::NotFound) return SupportInfo{};
  // Must follow the not-found test, which would otherwise never be reached.
  if (!v) return std::unexpected(std::move(v.error()));
  return read(*v, read_info);
}

Expected<std::vector<Ticket>> list(std::string_view server, std::string_view token, bool aperti) {
  auto v = get(server, token,
               aperti ? "/v1/support/tickets?stato=aperti" : "/v1/support/tickets?stato=tutti");
  if (!v) return std::unexpected(std::move(v.error()));
  // Both a blank body and a literal null mean no tickets, and read_tickets is not asked to read
  // them.
  if (v->is_null()) return std::vector<Ticket>{};
  return read(*v, read_tickets);
}

Expected<TicketDetail> detail(std::string_view server, std::string_view token, std::uint64_t id) {
  auto v = get(server, token, ticket_path(id));
  if (!v) return std::unexpected(std::move(v.error()));
  auto d = read(*v, parse);
  if (!d) return d;
  // The record passes through public_only before it leaves, as in reply, so both calls hand out
  // the same form of a ticket.
  return std::move(*d).public_only();
}

// Checks first, so a rejected text costs no request. `contesto` is sent as the caller built it.
Expected<Created> create(std::string_view server, std::string_view token, std::string_view oggetto,
                         std::string_view descrizione, std::string_view priorita,
                         const json::Value& contesto) {
  auto t = check_ticket(oggetto, descrizione, priorita);
  if (!t) return std::unexpected(std::move(t.error()));
  // Keys in ascending order, as the value keeps them.
  const json::Value body = {{"contesto", contesto},
                            {"descrizione", t->descrizione},
                            {"oggetto", t->oggetto},
                            {"priorita", t->priorita}};
  auto v = post(server, token, "/v1/support/tickets", body);
  if (!v) return std::unexpected(std::move(v.error()));
  return read(*v, read_created);
}

Expected<TicketDetail> reply(std::string_view server, std::string_view token, std::uint64_t id,
                             std::string_view testo) {
  const std::string trimmed(text::trim(testo));
  if (trimmed.empty()) return std::unexpected(SupportError::message(std::string(kEmptyReply)));
  if (text::char_count(trimmed) > kMaxReply)
    return std::unexpected(SupportError::message(at_most("Il messaggio", kMaxReply)));
  // For ticket 42 the path is /v1/support/tickets/42/messaggi. The reply is read with the same
  // reader as detail, so the portal must send back the ticket and not just the new message.
  auto v = post(server, token, ticket_path(id) + "/messaggi", json::Value{{"testo", trimmed}});
  if (!v) return std::unexpected(std::move(v.error()));
  auto d = read(*v, parse);
  if (!d) return d;
  return std::move(*d).public_only();
}

}  // namespace support
