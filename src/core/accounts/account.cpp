// SIP accounts: the rules of a list, the engine's account line and the dialling rule.
#include "core/accounts/account.hpp"

#include "core/base/ids.hpp"
#include "core/base/sip_uri.hpp"
#include "core/base/text.hpp"

namespace account {

namespace {

// Turns account settings and dialled text into the strings the SIP engine takes, refusing or
// dropping characters that have a meaning in that syntax. One token check serves the configuration
// check field by field; the list check runs that on each entry and adds the rules between entries,
// and the engine line is built only once the configuration has passed. Dialling stands apart: it
// trusts the caller for the domain and does not check it. Refusals are returned as error values
// with Italian text.
std::string utf8_of(char32_t c) {
  std::string out;
  text::append_utf8(out, c);
  return out;
}

// Meant for decoded code points: on raw bytes the range 0x80 to 0x9F would also hit the
// continuation bytes of ordinary UTF-8 letters.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace

// An Invalid detail is already a full sentence for the user and goes out bare; the other kinds
// carry a component's own text, so a prefix says where it came from.
std::string AccountError::display() const {
  switch (kind) {
    case Kind::Invalid:
      return detail;
    case Kind::Keychain:
      return "portachiavi di sistema: " + detail;
    case Kind::Io:
      return "file di configurazione: " + detail;
    case Kind::Json:
      return "configurazione non leggibile: " + detail;
  }
  return detail;
}

std::string_view word(Transport t) {
  switch (t) {
    case Transport::Udp:
      return "udp";
    case Transport::Tcp:
      return "tcp";
    case Transport::Tls:
      return "tls";
  }
  return "udp";
}

std::string_view word(SrtpMode m) {
  switch (m) {
    case SrtpMode::Off:
      return "off";
    case SrtpMode::Optional:
      return "optional";
    case SrtpMode::Mandatory:
      return "mandatory";
  }
  return "off";
}

// Joined without case folding or escaping, so "Bob" and "bob" name two keychain items although the
// list check treats them as one address.
std::string AccountConfig::aor() const { return "sip:" + username + "@" + domain; }

// Stops at the first refused code point, so the message names just one. Comma, semicolon, quote
// and angle brackets are refused because the engine line uses them as delimiters and fields are
// pasted into it unescaped.
Result<void> check_token(std::string_view label, std::string_view value,
                         std::string_view also_refused) {
  const std::string field(label);
  if (value.empty())
    return std::unexpected(AccountError::invalid("Il campo «" + field + "» è obbligatorio"));
  std::size_t pos = 0;
  while (pos < value.size()) {
    const char32_t c = text::next_code_point(value, pos);
    std::string shown;
    // A space would be invisible in the message, hence the word. The c < 0x80 test below protects
    // the narrowing cast: U+0140 would be cut to 0x40 and refused as "@".
    if (text::is_white_space(c)) shown = "spazio";
    else if (is_control(c) || c == '"' || c == ',' || c == ';' || c == '<' || c == '>' ||
             (c < 0x80 && also_refused.find(static_cast<char>(c)) != std::string_view::npos))
      shown = utf8_of(c);
    else continue;
    return std::unexpected(AccountError::invalid(
        "Il campo «" + field + "» contiene un carattere non ammesso: «" + shown + "»"));
  }
  return {};
}

Result<void> AccountConfig::validate() const {
  if (auto r = check_token("Utente", username); !r) return r;
  // A host never holds "@": in "sip:{user}@{domain}" a second one would make the text before it
  // part of the user and send the registration to the host after it.
  if (auto r = check_token("Dominio", domain, "@"); !r) return r;
  // At the limit of 200 bytes, "sip:" and "@" bring a dialled URI to 205, which leaves 51 of the
  // 256 for the number, where "#" takes three.
  if (domain.size() > kMaxDomain)
    return std::unexpected(AccountError::invalid("Il dominio è troppo lungo (più di " +
                                                 std::to_string(kMaxDomain) + " byte)"));
  if (auth_user && !auth_user->empty())
    if (auto r = check_token("Utente di autenticazione", *auth_user); !r) return r;
  if (outbound_proxy && !outbound_proxy->empty())
    if (auto r = check_token("Outbound proxy", *outbound_proxy, "@"); !r) return r;
  // Optional is refused as well as Mandatory: the SRTP keys travel inside the signalling, which
  // only TLS encrypts.
  if (srtp != SrtpMode::Off && transport != Transport::Tls)
    return std::unexpected(
        AccountError::invalid("La cifratura audio (SRTP) richiede il trasporto TLS"));
  return {};
}

// A label made of spaces counts as missing: label "  " with display name " Anna " gives "Anna".
std::string AccountEntry::name() const {
  for (std::string_view s : {std::string_view(label), std::string_view(config.display_name),
                             std::string_view(config.username)}) {
    const auto t = text::trim(s);
    if (!t.empty()) return std::string(t);
  }
  return {};
}

// Draws again on a clash, with no retry limit, which works because the list is tiny beside 2^32
// ids. Uniqueness holds only against the list passed in, so add one entry before asking for the
// next id.
std::string Accounts::new_id(const std::vector<AccountEntry>& list) {
  for (;;) {
    std::string id = ids::random_hex(8);
    if (id == kManagedId) continue;
    bool taken = false;
    for (const auto& e : list) taken = taken || e.id == id;
    if (!taken) return id;
  }
}

// An empty list passes. Disabled entries are held to the same rules and count towards the limit.
Result<void> Accounts::validate(const std::vector<AccountEntry>& list) {
  if (list.size() > kMaxAccounts)
    return std::unexpected(
        AccountError::invalid("Al massimo " + std::to_string(kMaxAccounts) + " account"));
  const auto bad_id = [] {
    return std::unexpected(AccountError::invalid("Identificativo dell'account non valido"));
  };
  for (std::size_t i = 0; i < list.size(); ++i) {
    const AccountEntry& e = list[i];
    if (auto r = e.config.validate(); !r) return r;
    if (e.id.empty()) return bad_id();
    for (std::size_t j = 0; j < i; ++j)
      if (list[j].id == e.id) return bad_id();
    const std::string aor = e.config.aor();
    // Compared without ASCII case, so "Bob" and "bob" on one domain clash. Looking only at earlier
    // entries tests each pair once, and the message names the entry that came first.
    for (std::size_t j = 0; j < i; ++j)
      if (text::iequals_ascii(list[j].config.aor(), aor))
        return std::unexpected(AccountError::invalid("L'account " + aor + " è già configurato («" +
                                                     list[j].name() + "»)"));
  }
  return {};
}

// The pointer leads into `list` and dies with any change that moves its elements. A default that
// is disabled or gone is passed over but not cleared, so it counts again once its entry is
// enabled.
const AccountEntry* Accounts::effective_default() const {
  if (default_id)
    for (const auto& e : list)
      if (e.id == *default_id && e.enabled) return &e;
  for (const auto& e : list)
    if (e.enabled) return &e;
  return nullptr;
}

Result<std::string> AccountConfig::to_baresip_line() const {
  if (auto r = validate(); !r) return std::unexpected(r.error());
  std::string line;

  std::string name;
  std::size_t pos = 0;
  while (pos < display_name.size()) {
    const std::size_t begin = pos;
    const char32_t c = text::next_code_point(display_name, pos);
    // The display name is not covered by validate(), so its troublesome characters are dropped
    // here: a quote would end the quoted part early. Anna "Sala" becomes Anna Sala.
    if (c == '"' || c == '<' || c == '>' || c == '\\' || is_control(c)) continue;
    name.append(display_name, begin, pos - begin);
  }
  if (const auto shown = text::trim(name); !shown.empty())
    line += "\"" + std::string(shown) + "\" ";

  const std::string_view tp = word(transport);
  // Inside the angle brackets the transport belongs to the URI; what is appended after them are
  // parameters of the account.
  line += "<" + aor() + ";transport=" + std::string(tp) + ">";
  if (auth_user && !auth_user->empty()) line += ";auth_user=" + *auth_user;
  if (outbound_proxy && !outbound_proxy->empty()) {
    std::string_view proxy = *outbound_proxy;
    // Removed so that the prefix added below is not doubled. The proxy cannot bring its own
    // ";transport=", since validate() refuses ";" in it.
    if (proxy.starts_with("sip:")) proxy.remove_prefix(4);
    line += ";outbound=\"sip:" + std::string(proxy) + ";transport=" + std::string(tp) + "\"";
  }
  line += ";regint=" + std::to_string(regint);
  if (srtp == SrtpMode::Optional) line += ";mediaenc=srtp";
  if (srtp == SrtpMode::Mandatory) line += ";mediaenc=srtp-mand";
  line += ";audio_codecs=pcma,pcmu,opus/48000/2";
  line += ";answermode=manual";
  return line;
}

// Text with a SIP scheme or "@" is kept as an address and ignores `domain`; the rest is read as a
// number and placed on it.
Result<std::string> dial_uri(std::string_view dialled, std::string_view domain) {
  const auto no_number = [] {
    return std::unexpected(AccountError::invalid("Inserisci un numero"));
  };
  const auto too_long = [] {
    return std::unexpected(AccountError::invalid("Numero o indirizzo troppo lungo (più di " +
                                                 std::to_string(kMaxDialUri) + " byte)"));
  };
  std::string_view rest = text::trim(dialled);
  if (rest.empty()) return no_number();
  // Link schemes exactly as the link handler passes them; "TEL:" is not one of them.
  if (rest.starts_with("tel:")) rest.remove_prefix(4);
  else if (rest.starts_with("callto:")) rest.remove_prefix(7);
  if (rest.empty()) return no_number();

  const bool has_scheme = rest.starts_with("sip:") || rest.starts_with("sips:");
  if (has_scheme || rest.find('@') != std::string_view::npos) {
    std::string uri = has_scheme ? std::string(rest) : "sip:" + std::string(rest);
    std::size_t pos = 0;
    while (pos < uri.size()) {
      const char32_t c = text::next_code_point(uri, pos);
      if (text::is_white_space(c) || c == '"' || c == '<' || c == '>')
        return std::unexpected(AccountError::invalid("Indirizzo SIP non valido"));
    }
    // A link from any program lands here: it may add header lines or send the call, and the
    // account's digest answer, to another host.
    if (sip_uri::adds_or_reroutes(uri))
      return std::unexpected(AccountError::invalid("Indirizzo SIP non valido"));
    if (uri.size() > kMaxDialUri) return too_long();
    // Something to call: a scheme alone dials nothing, and an address needs a host and, when
    // it has "@", a user part before it.
    std::string_view addr = std::string_view(uri).substr(uri.find(':') + 1);
    if (addr.empty()) return no_number();
    if (const auto at = addr.find('@'); at != std::string_view::npos) {
      if (at == 0) return std::unexpected(AccountError::invalid("Indirizzo SIP non valido"));
      addr.remove_prefix(at + 1);
    }
    // Cuts off port, parameters and headers to see whether a host is left: ":5060" leaves nothing
    // and is refused.
    if (addr.substr(0, addr.find_first_of(":;?")).empty())
      return std::unexpected(AccountError::invalid("Indirizzo SIP non valido"));
    return uri;
  }

  std::string number;
  std::size_t pos = 0;
  // `index` counts code points read, separators included, so "+" passes only as the very first:
  // "+39 02#" gives "+3902%23", while "(+39)" is refused.
  for (std::size_t index = 0; pos < rest.size(); ++index) {
    const char32_t c = text::next_code_point(rest, pos);
    if ((c >= '0' && c <= '9') || c == '*') {
      number.push_back(static_cast<char>(c));
    } else if (c == '#') {
      number += "%23";
    } else if (c == '+' && index == 0) {
      number.push_back('+');
    } else if (c == ' ' || c == '(' || c == ')' || c == '-' || c == '.' || c == '/') {
      continue;
    } else {
      return std::unexpected(
          AccountError::invalid("Carattere non valido nel numero: «" + utf8_of(c) + "»"));
    }
  }
  // Separators alone, such as "(-)", pass the loop but leave nothing to dial.
  if (number.empty() || number == "+") return no_number();
  std::string uri = "sip:" + number + "@" + std::string(domain);
  if (uri.size() > kMaxDialUri) return too_long();
  return uri;
}

}  // namespace account
