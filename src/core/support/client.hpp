// The client of the operator portal's support service: settings, tickets, replies, and the
// checks a ticket's texts pass before they go anywhere.
//
// Every request blocks its thread for one HTTPS exchange of at most 20 s: call it on a
// worker, never on the GUI thread or the engine reader, and hold no lock across it. Nothing
// is kept between calls: the portal address and the device token are the caller's, and each
// request is made afresh with the token as its Bearer credential, never carried to another
// origin. No ticket leaves this module with a message the portal marks internal.
#pragma once

#include "core/base/json.hpp"
#include "core/support/records.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace support {

struct SupportError {
  enum class Kind { Message, NotActive, NotFound, Unreachable, BadResponse };
  Kind kind = Kind::Message;
  std::string detail;  // the message, or the text the display wraps

  static SupportError message(std::string text) { return {Kind::Message, std::move(text)}; }
  static SupportError not_active() { return {Kind::NotActive, {}}; }
  static SupportError not_found() { return {Kind::NotFound, {}}; }
  static SupportError unreachable(std::string text) { return {Kind::Unreachable, std::move(text)}; }
  static SupportError bad_response(std::string text) {
    return {Kind::BadResponse, std::move(text)};
  }

  // The text the user reads.
  std::string display() const;
  bool operator==(const SupportError&) const = default;
};

template <class T>
using Expected = std::expected<T, SupportError>;

// Limits, in characters of the trimmed text.
inline constexpr std::size_t kMaxSubject = 160;
inline constexpr std::size_t kMaxDescription = 8000;
inline constexpr std::size_t kMaxReply = 8000;
// One request, from resolving the host to the answer's last byte.
inline constexpr std::chrono::seconds kRequestLimit{20};

inline constexpr std::string_view kDefaultPriority = "media";

// --- Ticket texts ------------------------------------------------------------------------------

struct TicketTexts {
  std::string oggetto;
  std::string descrizione;
  std::string priorita;
  bool operator==(const TicketTexts&) const = default;
};

// Subject and description trimmed, neither empty, within their limits; a priority other than
// exactly "bassa", "media", "alta" or "urgente" becomes "media" (it never refuses).
Expected<TicketTexts> check_ticket(std::string_view oggetto, std::string_view descrizione,
                                   std::string_view priorita);

// --- Requests ----------------------------------------------------------------------------------

// The customer's settings; a portal without support for the customer (404) gives them all off.
Expected<SupportInfo> status(std::string_view server, std::string_view token);
// The user's tickets in the portal's order, only the open ones when `aperti`.
Expected<std::vector<Ticket>> list(std::string_view server, std::string_view token, bool aperti);
// One ticket with its thread, internal messages removed.
Expected<TicketDetail> detail(std::string_view server, std::string_view token, std::uint64_t id);
// Opens a ticket once its texts pass the checks; `contesto` goes with it unchanged.
Expected<Created> create(std::string_view server, std::string_view token, std::string_view oggetto,
                         std::string_view descrizione, std::string_view priorita,
                         const json::Value& contesto);
// Adds the user's reply (trimmed, 1 to 8000 characters); the ticket after it, without
// internal messages.
Expected<TicketDetail> reply(std::string_view server, std::string_view token, std::uint64_t id,
                             std::string_view testo);

// --- The parts of a request
// ------------------------------------------------------------------------

// The stored address as a request base: normalised, never ending in "/".
Expected<std::string> base(std::string_view server);
// One request: the answer read once as a whole JSON value (json::parse_as_value, null for a
// blank success), or the error.
Expected<json::Node> get(std::string_view server, std::string_view token, std::string_view path);
Expected<json::Node> post(std::string_view server, std::string_view token, std::string_view path,
                          const json::Value& body);
// The meaning of one answer, by its status.
Expected<json::Node> answer(int status, std::string_view body);
// The portal's own words in an answer: the first string of "detail", "error", "message";
// none when that string is blank or the body is not a JSON object.
std::optional<std::string> message_of(std::string_view body);

}  // namespace support
