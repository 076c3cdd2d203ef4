// Parameter texts of the control commands.
#include "params.hpp"

#include <charconv>

#include "core/base/sip_uri.hpp"
#include "core/base/text.hpp"

namespace params {
namespace {

std::unexpected<Error> bad(std::string m) { return std::unexpected(Error{std::move(m)}); }
constexpr std::string_view kNoCallId = "manca l'id della chiamata";

// Each word is copied into its own string, so the result does not depend on the caller's text
// staying alive.
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  for (auto w : text::split_blanks(text)) out.emplace_back(w);
  return out;
}

}  // namespace

bool sip_uri(std::string_view uri) {
  if (!(uri.starts_with("sip:") || uri.starts_with("sips:"))) return false;
  std::string_view rest = uri.substr(uri.find(':') + 1);
  if (rest.empty()) return false;
  // Unsigned, because a byte of 0x80 or more would be negative in a signed char and be refused by
  // the 0x20 test. Length is not checked here; callers compare with `kMaxUri` themselves.
  for (unsigned char c : uri)
    if (c <= 0x20 || c == 0x7f || c == '"' || c == '<' || c == '>') return false;
  // The program checks its addresses too, but a redirect's target comes from the far end.
  return !sip_uri::adds_or_reroutes(uri);
}

std::string uri_too_long(std::string_view uri) {
  return "URI troppo lungo: " + std::to_string(uri.size()) + " byte (al massimo " +
         std::to_string(kMaxUri) + ")";
}

std::expected<std::string, Error> one(std::string_view text, std::string_view what) {
  auto w = words(text);
  if (w.empty()) return bad("manca " + std::string(what));
  if (w.size() > 1) return bad("parametri in eccesso dopo " + std::string(what));
  return w[0];
}

std::expected<Pair, Error> pair(std::string_view text, std::string_view what_second) {
  auto w = words(text);
  if (w.empty()) return bad(std::string(kNoCallId));
  if (w.size() < 2) return bad("manca " + std::string(what_second));
  if (w.size() > 2) return bad("parametri in eccesso");
  return Pair{w[0], w[1]};
}

// The match is exact, so "ON" is refused. `pair` has already refused a missing or a third word.
std::expected<Switch, Error> on_off(std::string_view text) {
  auto p = pair(text, "on oppure off");
  if (!p) return std::unexpected(p.error());
  if (p->second == "on") return Switch{p->first, true};
  if (p->second == "off") return Switch{p->first, false};
  return bad("atteso on oppure off, non «" + p->second + "»");
}

std::expected<Pair, Error> dtmf(std::string_view text) {
  auto p = pair(text, "i toni DTMF");
  if (!p) return std::unexpected(p.error());
  // `pair` ensures at least one tone here. Lower-case a to d are refused, not converted.
  for (char c : p->second)
    if (!((c >= '0' && c <= '9') || c == '*' || c == '#' || (c >= 'A' && c <= 'D')))
      return bad("tono DTMF non valido: «" + std::string(1, c) + "»");
  return p;
}

// Reads the id, then consumes `rest` one parameter at a time. "7 scode=486 reason=Busy Here" gives
// id "7", code 486 and reason "Busy Here". A repeated scode overwrites the earlier one.
std::expected<Hangup, Error> hangup(std::string_view text) {
  std::string_view t = text::trim(text);
  auto sp = t.find_first_of(" \t");
  Hangup h;
  h.id = std::string(t.substr(0, sp));
  if (h.id.empty()) return bad(std::string(kNoCallId));
  // With an id alone `sp` is npos, and substr(npos) would throw, hence the test.
  std::string_view rest =
      sp == std::string_view::npos ? std::string_view{} : text::trim(t.substr(sp));
  while (!rest.empty()) {
    if (rest.starts_with("scode=")) {
      rest = rest.substr(6);
      auto end = rest.find_first_of(" \t");
      std::string_view num = rest.substr(0, end);
      int code = 0;
      // from_chars stops at the first non-digit without an error, so "486x" is caught only by
      // comparing `p` with the end. A number too large for int sets `ec`.
      auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), code);
      if (num.empty() || ec != std::errc{} || p != num.data() + num.size() || code < 300 ||
          code > 699)
        return bad("scode non valido: «" + std::string(num) + "»");
      h.code = code;
      rest = end == std::string_view::npos ? std::string_view{} : text::trim(rest.substr(end));
    } else if (rest.starts_with("reason=")) {
      h.reason = std::string(text::trim(rest.substr(7)));  // the reason runs to the end
      rest = {};
    } else {
      return bad("parametro sconosciuto: «" + std::string(rest) + "»");
    }
  }
  // scode must come before reason: "7 reason=Busy scode=486" puts "Busy scode=486" in the reason,
  // leaves the code unset and is refused here. An empty "reason=" without scode passes.
  if (!h.reason.empty() && !h.code) return bad("reason senza scode");
  return h;
}

std::expected<std::vector<std::string>, Error> addresses(std::string_view text, bool allow_star) {
  auto w = words(text);
  if (w.empty()) return bad("nessun indirizzo");
  for (const auto& a : w) {
    if (a == "*" && allow_star) continue;
    // The size goes first, so an overlong word is neither scanned nor echoed in the refusal. One
    // bad address refuses the whole list.
    if (a.size() > kMaxUri) return bad(uri_too_long(a));
    if (!sip_uri(a) || a.find('@') == std::string::npos)
      return bad("indirizzo non valido: «" + a + "»");
  }
  return w;
}

bool plain_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // Refuses ".." anywhere, so "a..b" fails too, while "a.b" passes.
  if (name.find("..") != std::string_view::npos) return false;
  for (unsigned char c : name)
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
  return true;
}

}  // namespace params
