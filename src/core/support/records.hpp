// The support portal's records: tickets, messages, a ticket's thread, a new ticket's answer,
// the customer's support settings, and the support view of the page.
//
// The readers are pure functions of an answer read as a whole value (json::parse_as_value, or
// json::from_value of a value): members are met in ascending byte order of their names, a
// name given twice keeps its last value, members no record names are skipped, and a record
// may also come as an array of its fields in order (never a ticket's thread). The writers give
// the page compact JSON with every field present in a fixed order, an absent value as null.
#pragma once

#include "core/base/json.hpp"

#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace support {

// One ticket as the portal lists it.
struct Ticket {
  std::uint64_t id = 0;
  std::string codice;
  std::string oggetto;
  std::string stato;
  std::string priorita;
  std::uint64_t n_messaggi = 0;
  std::optional<std::string> creato_il;
  std::optional<std::string> aggiornato_il;
  bool operator==(const Ticket&) const = default;
};

// One message of a ticket; `interno` marks a note of the support staff.
struct Message {
  std::uint64_t id = 0;
  std::string autore_tipo;
  std::optional<std::string> autore_nome;
  std::string testo;
  bool interno = false;
  std::optional<std::string> creato_il;
  bool operator==(const Message&) const = default;
};

// One ticket with its description and thread.
struct TicketDetail {
  Ticket ticket;
  std::string descrizione;
  std::optional<std::string> riapribile_fino;
  std::vector<Message> messaggi;

  // The ticket as the user may see it: every internal message removed, the others in order,
  // nothing else changed (`n_messaggi` stays as the portal counted).
  TicketDetail public_only() const&;
  TicketDetail public_only() &&;
  bool operator==(const TicketDetail&) const = default;
};

// The portal's answer to a new ticket.
struct Created {
  std::optional<std::uint64_t> id;
  std::optional<std::string> codice;
  std::optional<std::string> stato;
  bool operator==(const Created&) const = default;
};

// The customer's support settings at the portal.
struct SupportInfo {
  bool enabled = false;
  std::string email;
  std::string name;
  bool operator==(const SupportInfo&) const = default;
};

// How the user can reach support, with the technical report.
struct SupportView {
  bool via_portal = false;
  bool enabled = false;
  std::string email;
  std::string name;
  std::string support_email;
  std::optional<std::string> error;
  std::string tech;
  bool operator==(const SupportView&) const = default;
};

// --- Readers ----------------------------------------------------------------------------------

std::expected<Ticket, json::Error> read_ticket(const json::Node& n);
std::expected<Message, json::Error> read_message(const json::Node& n);
// A JSON array of tickets; one bad element fails the whole list.
std::expected<std::vector<Ticket>, json::Error> read_tickets(const json::Node& n);
// An object only: its own members (description, reopening time, thread) are read first,
// then the ticket's fields from the others.
std::expected<TicketDetail, json::Error> parse(const json::Node& n);
std::expected<Created, json::Error> read_created(const json::Node& n);
std::expected<SupportInfo, json::Error> read_info(const json::Node& n);

// The same readers over a parsed value, and over an answer's text (read first as one whole
// JSON value; a syntax fault is the JSON reader's).
template <class T>
using RecordReader = std::expected<T, json::Error> (*)(const json::Node&);
template <class T>
std::expected<T, json::Error> read_value(const json::Value& v, RecordReader<T> reader) {
  return reader(json::from_value(v));
}
template <class T>
std::expected<T, json::Error> read_answer(std::string_view body, RecordReader<T> reader) {
  auto n = json::parse_as_value(body, std::numeric_limits<std::size_t>::max());
  if (!n) return std::unexpected(std::move(n.error()));
  return reader(*n);
}

// --- Writers ----------------------------------------------------------------------------------

json::Ordered to_json(const Ticket& t);
json::Ordered to_json(const std::vector<Ticket>& list);
json::Ordered to_json(const Message& m);
json::Ordered to_json(const TicketDetail& d);
json::Ordered to_json(const Created& c);
json::Ordered to_json(const SupportView& v);
// The bytes json::dump(to_json(...)) gives, written as they go: a long list or thread is
// never held a second time as a JSON value.
std::string to_text(const std::vector<Ticket>& list);
std::string to_text(const TicketDetail& d);

}  // namespace support
