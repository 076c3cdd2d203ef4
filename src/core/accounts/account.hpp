// SIP accounts: the model and its rules, JSON forms, the accounts file, passwords, dialling.
#pragma once

#include "core/base/json.hpp"
#include "core/base/keychain.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace account {

// --- Errors ----------------------------------------------------------------------------------

struct AccountError {
  enum class Kind { Invalid, Keychain, Io, Json };
  Kind kind = Kind::Invalid;
  std::string detail;  // the message, or the underlying component's own text

  static AccountError invalid(std::string message) { return {Kind::Invalid, std::move(message)}; }
  static AccountError keychain(const keychain::KeychainError& e) {
    return {Kind::Keychain, e.display()};
  }
  static AccountError io(const std::error_code& ec);
  static AccountError json(const json::Error& e) { return {Kind::Json, e.display()}; }

  // The text a command returns.
  std::string display() const;
  bool operator==(const AccountError&) const = default;
};

template <class T>
using Result = std::expected<T, AccountError>;

// --- Model -----------------------------------------------------------------------------------

enum class Transport { Udp, Tcp, Tls };
enum class SrtpMode { Off, Optional, Mandatory };

// "udp"/"tcp"/"tls" and "off"/"optional"/"mandatory": the JSON words and the engine's.
std::string_view word(Transport t);
std::string_view word(SrtpMode m);

inline constexpr std::size_t kMaxAccounts = 8;

// Refusals shared by every command that picks an account.
inline constexpr std::string_view kNoAccount = "Nessun account configurato";
inline constexpr std::string_view kAccountNotFound = "Account non trovato";
inline constexpr std::string_view kManagedId = "portale";

struct AccountConfig {
  std::string display_name;
  std::string username;
  std::optional<std::string> auth_user;  // absent and empty both mean none
  std::string domain;
  Transport transport = Transport::Udp;
  std::optional<std::string> outbound_proxy;  // absent and empty both mean none
  std::uint32_t regint = 300;                 // 0: the account does not register
  SrtpMode srtp = SrtpMode::Off;
  bool pbx = false;

  // "sip:{username}@{domain}" exactly as written: the keychain item's name.
  std::string aor() const;
  Result<void> validate() const;
  // The engine's account line (never holds the password).
  Result<std::string> to_baresip_line() const;

  // Byte-for-byte; an absent option differs from an empty one.
  bool operator==(const AccountConfig&) const = default;
};

struct AccountEntry {
  std::string id;
  std::string label;
  bool enabled = true;
  bool managed = false;
  AccountConfig config;

  // The shown name: trimmed label, else display name, else user name; may be empty.
  std::string name() const;
  bool operator==(const AccountEntry&) const = default;
};

struct Accounts {
  std::vector<AccountEntry> list;
  std::optional<std::string> default_id;  // "default" in JSON; may name no enabled entry

  // A fresh 8-digit hexadecimal id: never "portale", never one of `list`.
  static std::string new_id(const std::vector<AccountEntry>& list);
  static Result<void> validate(const std::vector<AccountEntry>& list);
  // The account of outgoing calls: the stored default when it names an enabled entry, else
  // the first enabled entry, else none.
  const AccountEntry* effective_default() const;
  bool operator==(const Accounts&) const = default;
};

// The character rule of one required field, named by `label` in the message; the ASCII
// characters of `also_refused` are refused too.
Result<void> check_token(std::string_view label, std::string_view value,
                         std::string_view also_refused = {});

// --- JSON forms ------------------------------------------------------------------------------

// Readers from a parsed value (a command argument, a backup, a portal answer, a file). A
// configuration and a list may also come as an array of their values; an entry may not.
std::expected<AccountConfig, json::Error> read_config(const json::Node& n);
std::expected<AccountEntry, json::Error> read_entry(const json::Node& n);
std::expected<Accounts, json::Error> read_accounts(const json::Node& n);

// Writers in declared key order; absent options are written as null.
json::Ordered to_json(const AccountConfig& c);
json::Ordered to_json(const AccountEntry& e);
json::Ordered to_json(const Accounts& a);
// The bytes of the accounts file: two-space indent, no final line break.
std::string accounts_file_text(const Accounts& a);

// --- The accounts file -----------------------------------------------------------------------

// Every read-change-save of the accounts file takes this lock for the whole sequence, so two
// writers never share the temporary file or save lists built from the same earlier state.
// Hold it only over the file work: release it before waiting for the engine. Lock order:
// the provisioning lock (when held) comes first, then this one.
[[nodiscard]] std::unique_lock<std::mutex> lock_file();

// The account list, read anew from "accounts.json"; when that file is missing, a legacy
// single-account "account.json" is turned into a one-entry list once (saved, then deleted).
Result<Accounts> load_accounts(const std::filesystem::path& accounts_path,
                               const std::filesystem::path& legacy_path);

// --- Passwords and saving ----------------------------------------------------------------------

// Passwords in the keychain under (kAppId, address of record), and the writer of the file.
class AccountStore {
 public:
  struct Entry {
    std::string service;
    std::string account;
  };

  explicit AccountStore(keychain::Keychain& keychain) : keychain_(keychain) {}

  static Entry entry(const AccountConfig& c);
  // None when the keychain holds no item for the account.
  Result<std::optional<std::string>> password(const AccountConfig& c);
  // Refuses an empty password or one holding U+0000 before the keychain is touched.
  Result<void> set_password(const AccountConfig& c, std::string_view password);
  // Succeeds also when there was no item.
  Result<void> delete_password(const AccountConfig& c);
  // Puts the password of `from` (or `replacement`, when given and not empty) under the
  // address of `to`, and only once that is stored deletes the item of `from`: a failure on
  // the way never loses the password. Same address (exactly): only the replacement is stored.
  Result<void> move_password(const AccountConfig& from, const AccountConfig& to,
                             std::optional<std::string_view> replacement = std::nullopt);

  // Validates the list and replaces the file through "{stem}.json.tmp" beside it.
  static Result<void> save(const std::filesystem::path& path, const Accounts& accounts);

 private:
  keychain::Keychain& keychain_;
};

// --- Dialling ----------------------------------------------------------------------------------

// The SIP URI for dialled text (digits, a tel:/callto:/sip: link, an address) on `domain`.
Result<std::string> dial_uri(std::string_view dialled, std::string_view domain);

// The longest URI the dial rule gives, in bytes: no real address is longer, and the engine's
// SIP stack slows down badly on longer ones (a link can carry any length).
constexpr std::size_t kMaxDialUri = 256;

// The longest account domain, in bytes: every number dialled on it builds "sip:{number}@{domain}",
// which must fit in kMaxDialUri, and this leaves room for any number a person dials. No real
// SIP domain comes near it.
constexpr std::size_t kMaxDomain = 200;

}  // namespace account
