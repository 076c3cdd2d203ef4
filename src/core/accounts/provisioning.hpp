// The operator portal's client: this computer's identity, the address and code rules, the
// activation, configuration and deactivation requests, the configuration document, the device
// token in the keychain and the activation state file provisioning.json.
//
// The requests block their thread up to their time limit (activation and configuration 15 s,
// deactivation 5 s): run them on a worker. Nothing here keeps state between calls or takes a
// lock; the caller serialises the requests and the writes of the state file.
#pragma once

#include "core/accounts/account.hpp"
#include "core/base/json.hpp"
#include "core/base/keychain.hpp"
#include "core/net/http.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

// The directory becomes address-book entries; the address book is a later layer, so only its
// name is known here, and ProvConfig::contacts is defined with it (contacts/pbx_directory.cpp).
namespace contacts {
struct Contact;
}

namespace provisioning {

// --- Errors ----------------------------------------------------------------------------------

struct ProvError {
  enum class Kind { Invalid, Revoked, Network, BadResponse, Keychain, Io };
  Kind kind = Kind::Invalid;
  std::string detail;  // the message, or the underlying component's own text

  static ProvError invalid(std::string message) { return {Kind::Invalid, std::move(message)}; }
  static ProvError revoked() { return {Kind::Revoked, {}}; }
  static ProvError network(std::string text) { return {Kind::Network, std::move(text)}; }
  static ProvError bad_response(std::string text) { return {Kind::BadResponse, std::move(text)}; }
  static ProvError keychain(const keychain::KeychainError& e) {
    return {Kind::Keychain, e.display()};
  }
  static ProvError io(const std::error_code& ec);

  // The text the user reads.
  std::string display() const;
  bool operator==(const ProvError&) const = default;
};

template <class T>
using Result = std::expected<T, ProvError>;

// A transport failure of the HTTP client, as the user reads it.
ProvError network(const http::Error& e);

// Refusals of the address and code rules.
inline constexpr std::string_view kNeedsHttps =
    "L'indirizzo del server di attivazione deve iniziare con https://";
inline constexpr std::string_view kBadServer = "Indirizzo del server non valido";
inline constexpr std::string_view kBadCode =
    "Codice di attivazione non valido: controlla di averlo copiato tutto";

// Time limits of the three requests, for the whole exchange.
inline constexpr std::chrono::seconds kActivateLimit{15};
inline constexpr std::chrono::seconds kConfigLimit{15};
inline constexpr std::chrono::seconds kDeactivateLimit{5};

// --- This computer ----------------------------------------------------------------------------

struct Device {
  std::string name;
  std::string os;
  std::string app_version;

  // Built afresh from the environment: COMPUTERNAME, else HOSTNAME; "PC" when blank.
  static Device this_computer();
  bool operator==(const Device&) const = default;
};

// --- Address and code rules -------------------------------------------------------------------

// Trims white space and trailing "/"; https, or plain http to this computer only. Keeps the
// letter case as typed. Idempotent.
Result<std::string> normalize_server(std::string_view typed);
// Drops all white space and upper-cases ASCII letters; 6 to 64 of A-Z, 0-9 and "-".
Result<std::string> normalize_code(std::string_view typed);

// --- The configuration document ---------------------------------------------------------------

struct Tenant {
  std::string name;
  bool operator==(const Tenant&) const = default;
};

struct Extension {
  std::string name;
  std::string number;
  std::string department;
  bool operator==(const Extension&) const = default;
};

// The managed SIP account: its settings and, when the portal sent one, its password.
struct ProvAccount {
  account::AccountConfig config;
  std::optional<std::string> password;
  bool operator==(const ProvAccount&) const = default;
};

struct ProvConfig {
  Tenant tenant;
  ProvAccount account;
  std::vector<Extension> extensions;          // in the portal's order
  std::optional<std::uint64_t> refresh_secs;  // as sent; the caller bounds it

  // One "pbx" contact per extension, in order: the trimmed name (else "Interno {number}"),
  // the department as company, one phone labelled "Interno"; no id (the store gives one).
  std::vector<contacts::Contact> contacts() const;
  bool operator==(const ProvConfig&) const = default;
};

// Record readers (unknown keys skipped; the document, the tenant and an extension may also
// come as an array of their values, the account only as an object).
std::expected<Tenant, json::Error> read_tenant(const json::Node& n);
std::expected<Extension, json::Error> read_extension(const json::Node& n);
std::expected<ProvAccount, json::Error> read_prov_account(const json::Node& n);
std::expected<ProvConfig, json::Error> read_prov_config(const json::Node& n);

// The document rule: the records above, then the account's rules, the password and every
// extension's number, on a document read as a whole value (json::parse_as_value). Faults are
// ProvError::BadResponse.
Result<ProvConfig> parse_config(const json::Node& document);
// The same for the text of an answer, read first as a whole JSON value (a key given twice
// counts once, with its last value) of at most http::kMaxValues values.
Result<ProvConfig> parse_config(std::string_view body);

// --- Requests ---------------------------------------------------------------------------------

struct Activation {
  std::string token;
  ProvConfig config;
};

struct NotModified {
  bool operator==(const NotModified&) const = default;
};
struct NewConfig {
  ProvConfig config;
  std::optional<std::string> etag;  // of the answer, when usable
};
using ConfigAnswer = std::variant<NotModified, NewConfig>;

// POST {server}/v1/activate with the code and the device. The token comes only with a valid
// document; storing it is the caller's.
Result<Activation> activate(std::string_view server, std::string_view code, const Device& device);
// GET {server}/v1/config with the token, and If-None-Match when a tag is stored. 401 and 410
// are Revoked, unless a redirect took the request to another origin (which got no token).
Result<ConfigAnswer> fetch_config(std::string_view server, std::string_view token,
                                  const std::optional<std::string>& etag);
// POST {server}/v1/deactivate with the token; its outcome is not looked at.
void deactivate(std::string_view server, std::string_view token);

// --- The device token in the keychain -----------------------------------------------------------

inline constexpr std::string_view kTokenItem = "provisioning-device-token";

Result<void> save_token(keychain::Keychain& kc, std::string_view token);
// None when there is no item or the keychain fails.
std::optional<std::string> token(keychain::Keychain& kc);
// A missing item and every failure are ignored.
void forget_token(keychain::Keychain& kc);

// --- The activation state file ------------------------------------------------------------------

inline constexpr std::string_view kStateFile = "provisioning.json";

// Its readable presence is what being activated means.
struct ProvState {
  std::string server;  // as normalised at activation
  std::string tenant;
  std::optional<std::string> etag;
  std::uint64_t activated_at = 0;
  std::optional<std::uint64_t> last_check;
  std::optional<std::string> last_error;
  std::uint64_t refresh_secs = 0;
  bool operator==(const ProvState&) const = default;
};

// The file's reader (an object with at least `server`, or an array of the seven values; a key
// given twice is refused) and its text (two-space indent, no final line break).
std::expected<ProvState, json::Error> read_state(const json::Node& n);
std::string state_text(const ProvState& s);

// None for a missing, unreadable or invalid file; one that is there but does not read is
// named in the log (once), never repaired.
std::optional<ProvState> load_state(const std::filesystem::path& data_dir);
// Replaces the file whole (a reader never meets a part of it), moving aside one there that
// does not read; creates no directory.
Result<void> save_state(const std::filesystem::path& data_dir, const ProvState& state);

}  // namespace provisioning
