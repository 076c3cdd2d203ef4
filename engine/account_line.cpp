// The account line that the program sends with "nvua".
#include "account_line.hpp"

#include <charconv>

#include "core/base/text.hpp"

namespace account_line {
namespace {

// Turns one text line into an AccountLine, or into the first error met, and keeps no state between
// calls. parse works from left to right through the view rest, which shrinks past the optional
// quoted name, then the address in angle brackets, then the parameters. split_params cuts those
// parameters into views of the same text, and the results are copied into strings before parse
// returns. aor_key makes the key under which the command code stores and finds the account.
std::unexpected<Error> bad(std::string what) {
  return std::unexpected(Error{"riga account non valida: " + what});
}

// The unsigned loop variable keeps bytes from 0x80 up, such as those of UTF-8 letters, from
// turning negative and being counted as control characters.
bool has_space_or_ctl(std::string_view s) {
  for (unsigned char c : s)
    if (c <= 0x20 || c == 0x7f) return true;
  return false;
}

// Splits "k=v;k2=\"a;b\"" at the semicolons outside double quotes.
std::expected<std::vector<std::string_view>, Error> split_params(std::string_view s) {
  std::vector<std::string_view> out;
  bool quoted = false;
  std::size_t start = 0;
  // Going one step past the end pushes the last piece: "a=1;b=2" gives pieces at i = 3 and i = 7.
  // An empty text gives one empty piece.
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i < s.size() && s[i] == '"') quoted = !quoted;
    if (i == s.size() || (!quoted && s[i] == ';')) {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  if (quoted) return bad("virgolette non chiuse");
  return out;
}

}  // namespace

std::string aor_key(std::string_view aor) { return text::ascii_lower(aor); }

std::expected<AccountLine, Error> parse(std::string_view line) {
  AccountLine out;
  std::string_view rest = text::trim(line);
  if (rest.empty()) return bad("vuota");
  if (rest.front() == '"') {
    auto close = rest.find('"', 1);
    if (close == std::string_view::npos) return bad("nome non chiuso");
    out.display_name = std::string(rest.substr(1, close - 1));
    rest = text::trim_start(rest.substr(close + 1));
  }
  if (rest.empty() || rest.front() != '<') return bad("manca l'indirizzo tra < e >");
  auto gt = rest.find('>');
  if (gt == std::string_view::npos) return bad("manca '>'");
  std::string_view uri = rest.substr(1, gt - 1);
  rest = rest.substr(gt + 1);

  // The address: sip:user@domain[;uri parameters].
  std::string_view scheme;
  if (uri.starts_with("sip:")) scheme = "sip:";
  else if (uri.starts_with("sips:")) scheme = "sips:";
  else return bad("l'indirizzo non è un URI sip");
  std::string_view body = uri.substr(scheme.size());
  std::string_view uri_params;
  // The URI parameters are cut off first, so that an '@' inside one of them cannot be taken for
  // the end of the user part.
  if (auto semi = body.find(';'); semi != std::string_view::npos) {
    uri_params = body.substr(semi + 1);
    body = body.substr(0, semi);
  }
  auto at = body.rfind('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == body.size())
    return bad("indirizzo senza utente o dominio");
  if (has_space_or_ctl(body) || body.find_first_of("<>\"") != std::string_view::npos)
    return bad("caratteri non ammessi nell'indirizzo");
  out.user = std::string(body.substr(0, at));
  out.domain = std::string(body.substr(at + 1));
  out.aor = std::string(scheme) + std::string(body);
  if (!uri_params.empty()) {
    std::string_view ps = uri_params;
    while (!ps.empty()) {
      auto semi = ps.find(';');
      std::string_view kv = ps.substr(0, semi);
      ps = semi == std::string_view::npos ? std::string_view{} : ps.substr(semi + 1);
      // The name is matched in lower case; other URI parameters are passed over, and the last
      // transport wins when there are several.
      if (kv.starts_with("transport=")) {
        std::string t = text::ascii_lower(kv.substr(10));
        if (t != "udp" && t != "tcp" && t != "tls") return bad("trasporto sconosciuto «" + t + "»");
        out.transport = t;
      }
    }
  }

  // The account parameters after the address.
  rest = text::trim(rest);
  if (rest.empty()) return out;
  if (rest.front() != ';') return bad("testo inatteso dopo l'indirizzo");
  auto params = split_params(rest.substr(1));
  if (!params) return std::unexpected(params.error());
  for (std::string_view p : *params) {
    p = text::trim(p);
    if (p.empty()) continue;
    auto eq = p.find('=');
    // Without '=' the whole piece is the key and the value is empty. Cutting at the first '='
    // keeps later ones in the value, as in outbound="sip:host;transport=tcp".
    std::string_view key = p.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view{} : p.substr(eq + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    if (key == "auth_user") {
      if (value.empty() || has_space_or_ctl(value)) return bad("auth_user non valido");
      out.auth_user = std::string(value);
    } else if (key == "outbound" || key == "outbound1") {
      if (!(value.starts_with("sip:") || value.starts_with("sips:")) || has_space_or_ctl(value))
        return bad("outbound non valido");
      out.outbound = std::string(value);
    } else if (key == "regint") {
      std::uint32_t n = 0;
      // from_chars takes no sign or leading blank and reports overflow in ec. The check of end
      // refuses trailing text: for "60s" it stops at the 's'. Zero passes.
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (value.empty() || ec != std::errc{} || end != value.data() + value.size())
        return bad("regint non valido");
      out.regint = n;
    } else if (key == "mediaenc") {
      if (value == "srtp") out.mediaenc = MediaEnc::Srtp;
      else if (value == "srtp-mand") out.mediaenc = MediaEnc::SrtpMandatory;
      else return bad("mediaenc sconosciuto «" + std::string(value) + "»");
    } else if (key == "audio_codecs") {
      // The value "PCMA,,opus/48000/2" gives "pcma" and "opus/48000/2": empty entries are dropped.
      // Lower case matters because use_codecs compares these names with lower-cased ones.
      std::string_view cs = value;
      while (!cs.empty()) {
        auto comma = cs.find(',');
        std::string c = text::ascii_lower(text::trim(cs.substr(0, comma)));
        cs = comma == std::string_view::npos ? std::string_view{} : cs.substr(comma + 1);
        if (!c.empty()) out.codecs.push_back(c);
      }
    } else if (key == "answermode") {
      if (value == "manual") out.answer_manual = true;
      else if (value == "auto") out.answer_manual = false;
      else return bad("answermode sconosciuto «" + std::string(value) + "»");
    }
    // Other parameters of the line syntax are not used by this engine.
  }
  return out;
}

}  // namespace account_line
