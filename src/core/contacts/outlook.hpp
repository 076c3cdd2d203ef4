// The Outlook and Microsoft 365 link: its state in outlook.json and the token it keeps.
#pragma once

#include "core/base/json.hpp"
#include "core/base/keychain.hpp"
#include "core/contacts/contacts.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// outlook.json. Nothing in this version sets these values; they are read, shown and cleared.
struct OutlookState {
  std::optional<std::string> m365_account;      // the connected Microsoft 365 account
  std::optional<std::uint64_t> m365_synced;     // Unix seconds of the last Microsoft 365 read
  std::optional<std::uint64_t> classic_synced;  // Unix seconds of the last Outlook read
  bool operator==(const OutlookState&) const = default;
};

// What outlook_status shows the page.
struct OutlookView {
  OutlookState state;
  bool m365_available = false;
  bool classic_available = false;
  std::size_t m365_count = 0;     // contacts whose source is exactly "m365"
  std::size_t classic_count = 0;  // contacts whose source is exactly "outlook"
};

// Every key may be missing or null; a key twice, a wrong type or anything after the object
// refuses the whole record; also the array of the three values in key order.
std::expected<OutlookState, json::Error> read_outlook(const json::Node& n);
json::Ordered to_json(const OutlookState& s);
json::Ordered to_json(const OutlookView& v);

// A missing, unreadable or malformed file gives all three values absent; one that is there
// but does not read is named in the log.
OutlookState load_outlook(const std::filesystem::path& data_dir);
// Indented, the file replaced whole (one there that does not read moved aside first); a
// failure is ignored.
void save_outlook(const std::filesystem::path& data_dir, const OutlookState& s);

namespace outlook {

class OutlookError {
 public:
  enum class Kind { Message, Connection, Keychain, Io };

  static OutlookError message(std::string text) { return {Kind::Message, std::move(text)}; }
  static OutlookError connection(std::string detail) {
    return {Kind::Connection, std::move(detail)};
  }
  static OutlookError keychain(std::string detail) { return {Kind::Keychain, std::move(detail)}; }
  static OutlookError io(std::string detail) { return {Kind::Io, std::move(detail)}; }

  Kind kind() const { return kind_; }
  std::string display() const;

 private:
  OutlookError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

inline constexpr std::string_view kRefreshTokenItem = "m365-refresh-token";
inline constexpr std::string_view kConnectUnavailable =
    "Collegamento a Microsoft 365 non configurato in questa versione";
inline constexpr std::string_view kSyncUnavailable = "Microsoft 365 non configurato";
inline constexpr std::string_view kClassicUnavailable =
    "La lettura da Outlook classico è disponibile solo su Windows";

// Deletes the Microsoft 365 refresh token from the keychain; no item, or a refusal, is ignored.
void forget_refresh_token(keychain::Keychain& kc);

}  // namespace outlook
