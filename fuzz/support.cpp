// The support portal's answers: every record that reads obeys its rules (a ticket has its `id`,
// an array is never longer than its record, a thread is an object), reads the same from the
// text once as from its value, reads the same again from what the page is sent and from the
// array of its fields, and a thread shown to the user has no internal message but keeps the
// others in order.
#include "core/support/records.hpp"

#include <algorithm>

#include "core/base/text.hpp"
#include "fuzz.hpp"

namespace {

using namespace support;

// A record read from `value` by `reader`, if any, written for the page, read back the same.
template <class T>
std::optional<T> round_trip(const json::Value& value, RecordReader<T> reader) {
  auto r = read_value(value, reader);
  if (!r) {
    FUZZ_CHECK(text::is_valid_utf8(r.error().display()));
    return std::nullopt;
  }
  const std::string page = json::dump(to_json(*r));
  FUZZ_CHECK(text::is_valid_utf8(page));
  if constexpr (requires { to_text(*r); }) FUZZ_CHECK(to_text(*r) == page);
  auto again = read_answer(page, reader);
  FUZZ_CHECK(again && *again == *r);
  return std::move(*r);
}

// An array may stand for a record of at most `fields` fields.
void check_shape(const json::Value& v, std::size_t fields, bool read) {
  if (read && v.is_array()) FUZZ_CHECK(v.size() <= fields);
  if (!v.is_array() && !v.is_object()) FUZZ_CHECK(!read);
}

json::Value opt(const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(); }

json::Value ticket_fields(const Ticket& t) {
  return json::Value::array({t.id, t.codice, t.oggetto, t.stato, t.priorita, t.n_messaggi,
                             opt(t.creato_il), opt(t.aggiornato_il)});
}

void check_ticket(const json::Value& v) {
  const auto t = round_trip<Ticket>(v, read_ticket);
  check_shape(v, 8, t.has_value());
  if (!t) return;
  if (v.is_object()) FUZZ_CHECK(v.contains("id"));
  if (v.is_array()) FUZZ_CHECK(!v.empty());
  auto by_position = read_value<Ticket>(ticket_fields(*t), read_ticket);
  FUZZ_CHECK(by_position && *by_position == *t);
}

void check_message(const json::Value& v) {
  const auto m = round_trip<Message>(v, read_message);
  check_shape(v, 6, m.has_value());
  if (!m) return;
  const json::Value fields = json::Value::array(
      {m->id, m->autore_tipo, opt(m->autore_nome), m->testo, m->interno, opt(m->creato_il)});
  auto by_position = read_value<Message>(fields, read_message);
  FUZZ_CHECK(by_position && *by_position == *m);
}

void check_detail(const json::Value& v) {
  const auto d = round_trip<TicketDetail>(v, parse);
  if (!v.is_object()) FUZZ_CHECK(!d);
  if (!d) return;
  FUZZ_CHECK(v.contains("id"));
  // The ticket's own fields read as a ticket alone would.
  json::Value ticket = v;
  for (const char* own : {"descrizione", "riapribile_fino", "messaggi"}) ticket.erase(own);
  auto alone = read_value<Ticket>(ticket, read_ticket);
  FUZZ_CHECK(alone && *alone == d->ticket);

  const TicketDetail shown = d->public_only();
  FUZZ_CHECK(std::none_of(shown.messaggi.begin(), shown.messaggi.end(),
                          [](const Message& m) { return m.interno; }));
  std::vector<Message> kept;
  std::copy_if(d->messaggi.begin(), d->messaggi.end(), std::back_inserter(kept),
               [](const Message& m) { return !m.interno; });
  FUZZ_CHECK(shown.messaggi == kept);
  FUZZ_CHECK(shown.ticket == d->ticket && shown.descrizione == d->descrizione &&
             shown.riapribile_fino == d->riapribile_fino);
}

void check_created(const json::Value& v) {
  const auto c = round_trip<Created>(v, read_created);
  check_shape(v, 3, c.has_value());
  if (!c) return;
  const json::Value fields = json::Value::array(
      {c->id ? json::Value(*c->id) : json::Value(), opt(c->codice), opt(c->stato)});
  auto by_position = read_value<Created>(fields, read_created);
  FUZZ_CHECK(by_position && *by_position == *c);
}

void check_info(const json::Value& v) {
  auto i = read_value<SupportInfo>(v, read_info);
  check_shape(v, 3, i.has_value());
  if (!i) return;
  json::Value written{{"enabled", i->enabled}, {"email", i->email}, {"name", i->name}};
  auto again = read_value<SupportInfo>(written, read_info);
  FUZZ_CHECK(again && *again == *i);
  auto by_position =
      read_value<SupportInfo>(json::Value::array({i->enabled, i->email, i->name}), read_info);
  FUZZ_CHECK(by_position && *by_position == *i);
}

// Each record, and each fault, read from the text once is the one read from its value.
template <class T>
void check_from_text(std::string_view bytes, const json::Value& v, RecordReader<T> reader) {
  auto from_text = read_answer<T>(bytes, reader);
  auto from_value = read_value<T>(v, reader);
  FUZZ_CHECK(from_text.has_value() == from_value.has_value());
  if (from_text) FUZZ_CHECK(*from_text == *from_value);
  else FUZZ_CHECK(from_text.error().display() == from_value.error().display());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view bytes = fuzz::as_text(data, size);
  auto value = json::parse_value(bytes);
  if (!value) {
    FUZZ_CHECK(!read_answer<Ticket>(bytes, read_ticket));
    return 0;
  }
  const json::Value& v = *value;
  check_ticket(v);
  check_message(v);
  check_detail(v);
  check_created(v);
  check_info(v);
  check_from_text<Ticket>(bytes, v, read_ticket);
  check_from_text<std::vector<Ticket>>(bytes, v, read_tickets);
  check_from_text<TicketDetail>(bytes, v, parse);
  check_from_text<Created>(bytes, v, read_created);
  check_from_text<SupportInfo>(bytes, v, read_info);
  // A list fails as a whole when one ticket does.
  auto list = round_trip<std::vector<Ticket>>(v, read_tickets);
  if (!v.is_array()) FUZZ_CHECK(!list);
  if (list) {
    FUZZ_CHECK(list->size() == v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
      auto one = read_value<Ticket>(v[i], read_ticket);
      FUZZ_CHECK(one && *one == (*list)[i]);
    }
  } else if (v.is_array()) {
    FUZZ_CHECK(std::any_of(v.begin(), v.end(), [](const json::Value& e) {
      return !read_value<Ticket>(e, read_ticket).has_value();
    }));
  }
  return 0;
}
