// The support portal's records: their readers and the page's JSON forms.
#include "core/support/records.hpp"

#include <algorithm>
#include <utility>

namespace support {

namespace {

using json::field;
using json::Missing;

// The one description of a ticket's fields, used for a ticket standing alone or in a list and
// again by parse() for the ticket half of a thread: a field changed here changes all three. Only
// `id` must be there; without it the read fails, while any other field left out keeps its default.
const json::RecordSpec<Ticket>& ticket_spec() {
  using T = Ticket;
  // Built at the first call and kept for the program's life, so the reference handed out stays
  // valid; the language makes that first build safe between threads. The order of the fields is
  // also the order in which a ticket given as an array is read, so moving one changes that form.
  static const json::RecordSpec<T> spec{
      "Ticket",
      {
          field<T>("id", &T::id, json::read_u64),
          field<T>("codice", &T::codice, json::read_string, Missing::Default),
          field<T>("oggetto", &T::oggetto, json::read_string, Missing::Default),
          field<T>("stato", &T::stato, json::read_string, Missing::Default),
          field<T>("priorita", &T::priorita, json::read_string, Missing::Default),
          field<T>("n_messaggi", &T::n_messaggi, json::read_u64, Missing::Default),
          field<T>("creato_il", &T::creato_il, json::read_opt_string, Missing::Default),
          field<T>("aggiornato_il", &T::aggiornato_il, json::read_opt_string, Missing::Default),
      }};
  return spec;
}

// No field is required, not even `id`: an empty object reads as message 0 with empty texts and
// `interno` false, which public_only() keeps.
const json::RecordSpec<Message>& message_spec() {
  using M = Message;
  static const json::RecordSpec<M> spec{
      "Message",
      {
          field<M>("id", &M::id, json::read_u64, Missing::Default),
          field<M>("autore_tipo", &M::autore_tipo, json::read_string, Missing::Default),
          field<M>("autore_nome", &M::autore_nome, json::read_opt_string, Missing::Default),
          field<M>("testo", &M::testo, json::read_string, Missing::Default),
          field<M>("interno", &M::interno, json::read_bool, Missing::Default),
          field<M>("creato_il", &M::creato_il, json::read_opt_string, Missing::Default),
      }};
  return spec;
}

// Gives a thread's messages the reader form that field() takes. One message that cannot be read
// fails the list, and with it the whole thread.
std::expected<std::vector<Message>, json::Error> read_messages(const json::Node& n) {
  return json::read_vec<Message>(n, read_message);
}

// The members a thread has beside the ticket's own.
const json::RecordSpec<TicketDetail>& detail_spec() {
  using D = TicketDetail;
  // Holds nothing of the ticket's own fields, which parse() fills from the same object. A thread
  // without "messaggi" reads as one with no messages.
  static const json::RecordSpec<D> spec{
      "TicketDetail",
      {
          field<D>("descrizione", &D::descrizione, json::read_string, Missing::Default),
          field<D>("riapribile_fino", &D::riapribile_fino, json::read_opt_string, Missing::Default),
          field<D>("messaggi", &D::messaggi, read_messages, Missing::Default),
      },
      /*by_position=*/false};
  return spec;
}

// An answer of {} is accepted and gives three empty values: the optionals keep an absent id apart
// from an id of 0.
const json::RecordSpec<Created>& created_spec() {
  using C = Created;
  static const json::RecordSpec<C> spec{
      "Created",
      {
          field<C>("id", &C::id, json::read_opt_u64, Missing::Default),
          field<C>("codice", &C::codice, json::read_opt_string, Missing::Default),
          field<C>("stato", &C::stato, json::read_opt_string, Missing::Default),
      }};
  return spec;
}

// A setting left out reads as off or empty, so support counts as enabled only when the portal says
// so.
const json::RecordSpec<SupportInfo>& info_spec() {
  using S = SupportInfo;
  static const json::RecordSpec<S> spec{
      "SupportInfo",
      {
          field<S>("enabled", &S::enabled, json::read_bool, Missing::Default),
          field<S>("email", &S::email, json::read_string, Missing::Default),
          field<S>("name", &S::name, json::read_string, Missing::Default),
      }};
  return spec;
}

// Only an absent value becomes null; an empty string that is present stays "".
template <class T>
json::Ordered or_null(const std::optional<T>& v) {
  return v ? json::Ordered(*v) : json::Ordered(nullptr);
}

// Puts the fields straight into the caller's object, so a thread carries them beside its own
// members and not nested. The order must match write_ticket_fields(), or to_text() no longer gives
// the same bytes.
void put_ticket(json::Ordered& o, const Ticket& t) {
  o["id"] = t.id;
  o["codice"] = t.codice;
  o["oggetto"] = t.oggetto;
  o["stato"] = t.stato;
  o["priorita"] = t.priorita;
  o["n_messaggi"] = t.n_messaggi;
  o["creato_il"] = or_null(t.creato_il);
  o["aggiornato_il"] = or_null(t.aggiornato_il);
}

}  // namespace

// The copy is a temporary, so the call goes to the && overload below and not back here; the
// original keeps its internal messages.
TicketDetail TicketDetail::public_only() const& { return TicketDetail(*this).public_only(); }

TicketDetail TicketDetail::public_only() && {
  // With five messages, two of them internal, three stay here while `n_messaggi` still says 5.
  std::erase_if(messaggi, [](const Message& m) { return m.interno; });
  // *this is an lvalue even in a && method: without the move the whole thread would be copied.
  return std::move(*this);
}

std::expected<Ticket, json::Error> read_ticket(const json::Node& n) {
  return json::read_record(n, ticket_spec());
}

std::expected<Message, json::Error> read_message(const json::Node& n) {
  return json::read_record(n, message_spec());
}

std::expected<std::vector<Ticket>, json::Error> read_tickets(const json::Node& n) {
  return json::read_vec<Ticket>(n, read_ticket);
}

std::expected<TicketDetail, json::Error> parse(const json::Node& n) {
  // Needed before the ticket's reader, which would also take an array; the error names the whole
  // type.
  if (!n.is_object()) return std::unexpected(json::invalid_type(n, "struct TicketDetail"));
  // The thread's own members decide first, then the ticket's. Each reader skips the names of
  // the other, so both read the one tree as it stands.
  auto detail = json::read_record(n, detail_spec());
  if (!detail) return detail;
  // {"descrizione":"x"} passes the first read and fails here, for want of `id`.
  auto ticket = json::read_record(n, ticket_spec());
  // The two results hold different types, so the error is moved into a new one.
  if (!ticket) return std::unexpected(std::move(ticket.error()));
  detail->ticket = std::move(*ticket);
  return detail;
}

std::expected<Created, json::Error> read_created(const json::Node& n) {
  return json::read_record(n, created_spec());
}

std::expected<SupportInfo, json::Error> read_info(const json::Node& n) {
  return json::read_record(n, info_spec());
}

json::Ordered to_json(const Ticket& t) {
  json::Ordered o = json::Ordered::object();
  put_ticket(o, t);
  return o;
}

json::Ordered to_json(const std::vector<Ticket>& list) {
  // Starts as an array, so an empty list gives [] and not null.
  json::Ordered a = json::Ordered::array();
  for (const Ticket& t : list) a.push_back(to_json(t));
  return a;
}

// Writes `interno` as it is and filters nothing: staff notes are kept from the page by calling
// public_only() beforehand.
json::Ordered to_json(const Message& m) {
  json::Ordered o = json::Ordered::object();
  o["id"] = m.id;
  o["autore_tipo"] = m.autore_tipo;
  o["autore_nome"] = or_null(m.autore_nome);
  o["testo"] = m.testo;
  o["interno"] = m.interno;
  o["creato_il"] = or_null(m.creato_il);
  return o;
}

json::Ordered to_json(const TicketDetail& d) {
  json::Ordered o = json::Ordered::object();
  put_ticket(o, d.ticket);
  o["descrizione"] = d.descrizione;
  o["riapribile_fino"] = or_null(d.riapribile_fino);
  json::Ordered messages = json::Ordered::array();
  for (const Message& m : d.messaggi) messages.push_back(to_json(m));
  o["messaggi"] = std::move(messages);
  return o;
}

json::Ordered to_json(const Created& c) {
  json::Ordered o = json::Ordered::object();
  o["id"] = or_null(c.id);
  o["codice"] = or_null(c.codice);
  o["stato"] = or_null(c.stato);
  return o;
}

namespace {

// The counterpart of or_null() for the streamed form. The caller has just written the key, so a
// value must follow even when there is none.
void write_opt(json::Writer& w, const std::optional<std::string>& s) {
  if (s) w.string(*s);
  else w.null();
}

// Expects an object already begun and leaves it open, so that a thread can add its own members
// after these.
void write_ticket_fields(json::Writer& w, const Ticket& t) {
  w.key("id").number(t.id).key("codice").string(t.codice).key("oggetto").string(t.oggetto);
  w.key("stato").string(t.stato).key("priorita").string(t.priorita);
  w.key("n_messaggi").number(t.n_messaggi);
  w.key("creato_il");
  write_opt(w, t.creato_il);
  w.key("aggiornato_il");
  write_opt(w, t.aggiornato_il);
}

}  // namespace

std::string to_text(const std::vector<Ticket>& list) {
  json::Writer w;
  w.begin_array();
  for (const Ticket& t : list) {
    w.begin_object();
    write_ticket_fields(w, t);
    w.end_object();
  }
  w.end_array();
  return w.take();
}

std::string to_text(const TicketDetail& d) {
  json::Writer w;
  w.begin_object();
  write_ticket_fields(w, d.ticket);
  w.key("descrizione").string(d.descrizione).key("riapribile_fino");
  write_opt(w, d.riapribile_fino);
  w.key("messaggi").begin_array();
  // Repeats the member order of to_json(const Message&) by hand; a field added there must be added
  // here in the same place.
  for (const Message& m : d.messaggi) {
    w.begin_object().key("id").number(m.id).key("autore_tipo").string(m.autore_tipo);
    w.key("autore_nome");
    write_opt(w, m.autore_nome);
    w.key("testo").string(m.testo).key("interno").boolean(m.interno).key("creato_il");
    write_opt(w, m.creato_il);
    w.end_object();
  }
  w.end_array().end_object();
  return w.take();
}

json::Ordered to_json(const SupportView& v) {
  json::Ordered o = json::Ordered::object();
  o["via_portal"] = v.via_portal;
  o["enabled"] = v.enabled;
  o["email"] = v.email;
  o["name"] = v.name;
  o["support_email"] = v.support_email;
  o["error"] = or_null(v.error);
  o["tech"] = v.tech;
  return o;
}

}  // namespace support
