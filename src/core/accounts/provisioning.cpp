// The operator portal's client: errors, this computer, the address and code rules, the three
// requests and the device token in the keychain.
#include "core/accounts/provisioning.hpp"

#include "core/base/fs.hpp"
#include "core/base/platform.hpp"
#include "core/base/text.hpp"

#include <cstdlib>

namespace provisioning {

namespace {

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// An environment variable that is set and valid UTF-8.
std::optional<std::string> unicode_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string s(v);
  if (!text::is_valid_utf8(s)) return std::nullopt;
  return s;
}

// The plain-HTTP hosts the address rule lets through, by the text that must begin the address.
constexpr std::string_view kLoopbackPrefixes[] = {"http://localhost", "http://127.0.0.1",
                                                  "http://[::1]"};

bool loopback_prefix(std::string_view lower) {
  for (std::string_view p : kLoopbackPrefixes) {
    if (!lower.starts_with(p)) continue;
    if (lower.size() == p.size() || lower[p.size()] == '/' || lower[p.size()] == ':') return true;
  }
  return false;
}

ProvError from_http(const http::Error& e) {
  // A body over the limit is an answer that cannot be read, not an unreachable server.
  if (e.kind == http::Error::Kind::TooLarge) return ProvError::bad_response(e.display());
  return network(e);
}

ProvError status_error(int status) {
  return ProvError::network("il server ha risposto " + std::to_string(status));
}

// An entity tag is kept only when it can be sent back as it came: visible ASCII and tabs.
std::optional<std::string> usable_tag(const std::string* value) {
  if (!value) return std::nullopt;
  for (unsigned char c : *value)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
  return *value;
}

std::string bearer(std::string_view token) { return "Bearer " + std::string(token); }

}  // namespace

// --- Errors ----------------------------------------------------------------------------------

ProvError ProvError::io(const std::error_code& ec) { return {Kind::Io, fsutil::error_text(ec)}; }

std::string ProvError::display() const {
  switch (kind) {
    case Kind::Invalid:
      return detail;
    case Kind::Revoked:
      return "questo PC è stato disattivato dal portale";
    case Kind::Network:
      return "server di attivazione non raggiungibile: " + detail;
    case Kind::BadResponse:
      return "risposta del server di attivazione non valida: " + detail;
    case Kind::Keychain:
      return "portachiavi di sistema: " + detail;
    case Kind::Io:
      return "file di configurazione: " + detail;
  }
  return detail;
}

ProvError network(const http::Error& e) { return ProvError::network(e.display()); }

// --- This computer ----------------------------------------------------------------------------

Device Device::this_computer() {
  // HOSTNAME only stands in for a COMPUTERNAME that is missing or not text; a blank one is
  // still the name given, and gives "PC".
  std::optional<std::string> name = unicode_env("COMPUTERNAME");
  if (!name) name = unicode_env("HOSTNAME");
  Device d;
  d.name = name && !text::is_blank(*name) ? *name : "PC";
  d.os = std::string(platform::kOs);
  d.app_version = NUVORA_VERSION;
  return d;
}

// --- Address and code rules -------------------------------------------------------------------

Result<std::string> normalize_server(std::string_view typed) {
  std::string_view s = text::trim(typed);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  const std::string lower = text::ascii_lower(s);
  const bool plain = loopback_prefix(lower);
  const bool https = lower.starts_with("https://") && lower.size() > 8 && lower[8] != '/';
  if (!plain && !https) return std::unexpected(ProvError::invalid(std::string(kNeedsHttps)));
  for (std::size_t pos = 0; pos < s.size();) {
    const char32_t c = text::next_code_point(s, pos);
    if (text::is_white_space(c) || is_control(c))
      return std::unexpected(ProvError::invalid(std::string(kBadServer)));
  }
  // Read as the client will connect by it.
  auto url = http::parse_url(s);
  if (!url) return std::unexpected(ProvError::invalid(std::string(kBadServer)));
  // The prefix alone would let "http://localhost:x@elsewhere" through: the host that the
  // request would reach must itself be this computer.
  if (plain && !url->is_loopback())
    return std::unexpected(ProvError::invalid(std::string(kNeedsHttps)));
  // The requests append their paths to the address, and the address is shown in the report
  // and the status: a query or fragment would swallow the paths, a user part is a password
  // in plain view.
  std::string_view authority = s.substr(s.find("://") + 3);
  authority = authority.substr(0, authority.find('/'));
  if (url->has_user || authority.find('@') != std::string_view::npos ||
      s.find_first_of("?#") != std::string_view::npos)
    return std::unexpected(ProvError::invalid(std::string(kBadServer)));
  return std::string(s);
}

Result<std::string> normalize_code(std::string_view typed) {
  std::string code;
  for (std::size_t pos = 0; pos < typed.size();) {
    const char32_t c = text::next_code_point(typed, pos);
    if (text::is_white_space(c)) continue;
    if (c >= 'a' && c <= 'z') {
      code += static_cast<char>(c - 'a' + 'A');
    } else {
      text::append_utf8(code, c);
    }
  }
  bool ok = code.size() >= 6 && code.size() <= 64;
  for (char c : code) ok = ok && ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-');
  if (!ok) return std::unexpected(ProvError::invalid(std::string(kBadCode)));
  return code;
}

// --- Requests ---------------------------------------------------------------------------------

Result<Activation> activate(std::string_view server, std::string_view code, const Device& device) {
  auto base = normalize_server(server);
  if (!base) return std::unexpected(std::move(base.error()));
  auto normalized = normalize_code(code);
  if (!normalized) return std::unexpected(std::move(normalized.error()));

  json::Ordered body = json::Ordered::object();
  body["code"] = *normalized;
  body["device"] = json::Ordered::object();
  body["device"]["app_version"] = device.app_version;
  body["device"]["name"] = device.name;
  body["device"]["os"] = device.os;
  auto answer = http::send(http::Request::post(*base + "/v1/activate", kActivateLimit).json(body));
  if (!answer) return std::unexpected(from_http(answer.error()));

  switch (answer->status) {
    case 200:
    case 201:
      break;
    case 400:
    case 404:
    case 410:
      return std::unexpected(
          ProvError::invalid("Codice di attivazione non valido, scaduto o già usato"));
    case 429:
      return std::unexpected(ProvError::invalid("Troppi tentativi: riprova tra qualche minuto"));
    default:
      return std::unexpected(status_error(answer->status));
  }
  auto doc = json::parse_as_value(answer->body, http::kMaxValues);
  if (!doc) return std::unexpected(ProvError::bad_response(doc.error().display()));
  const json::Node* tok = doc->find("device_token");
  const json::Node* config = doc->find("config");
  if (!tok || !tok->is_string() || tok->string.empty())
    return std::unexpected(ProvError::bad_response("manca device_token"));
  auto parsed = parse_config(config ? *config : json::Node{});  // null when missing
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return Activation{tok->string, std::move(*parsed)};
}

Result<ConfigAnswer> fetch_config(std::string_view server, std::string_view token,
                                  const std::optional<std::string>& etag) {
  auto base = normalize_server(server);
  if (!base) return std::unexpected(std::move(base.error()));
  auto request = http::Request::get(*base + "/v1/config", kConfigLimit);
  request.header("Authorization", bearer(token));
  if (etag) request.header("If-None-Match", *etag);
  auto answer = http::send(request);
  if (!answer) return std::unexpected(from_http(answer.error()));

  switch (answer->status) {
    case 200: {
      auto tag = usable_tag(answer->header("etag"));
      auto parsed = parse_config(std::string_view(answer->body));
      if (!parsed) return std::unexpected(std::move(parsed.error()));
      return NewConfig{std::move(*parsed), std::move(tag)};
    }
    case 304:
      return NotModified{};
    case 401:
    case 410:
      // Only the portal that holds the token can withdraw it: another origin never saw it.
      if (answer->left_origin)
        return std::unexpected(ProvError::network(
            "il server ha risposto " + std::to_string(answer->status) + " da un altro indirizzo"));
      return std::unexpected(ProvError::revoked());
    default:
      return std::unexpected(status_error(answer->status));
  }
}

void deactivate(std::string_view server, std::string_view token) {
  auto base = normalize_server(server);
  if (!base) return;
  auto request = http::Request::post(*base + "/v1/deactivate", kDeactivateLimit);
  request.header("Authorization", bearer(token));
  (void)http::send(request);
}

// --- The device token in the keychain -----------------------------------------------------------

Result<void> save_token(keychain::Keychain& kc, std::string_view token) {
  if (auto r = kc.store(platform::kAppId, kTokenItem, token); !r)
    return std::unexpected(ProvError::keychain(r.error()));
  return {};
}

std::optional<std::string> token(keychain::Keychain& kc) {
  auto r = kc.read(platform::kAppId, kTokenItem);
  if (!r) return std::nullopt;
  return std::move(*r);
}

void forget_token(keychain::Keychain& kc) { (void)kc.remove(platform::kAppId, kTokenItem); }

}  // namespace provisioning
