// The Outlook and Microsoft 365 link: its state in outlook.json and the token it keeps.
#include "core/contacts/outlook.hpp"

#include "core/base/data_file.hpp"
#include "core/base/platform.hpp"

namespace {

// Keeps the state of the Outlook link in a small JSON file and turns it into the JSON forms used
// for storage and for the view. Loading and saving share read_outlook, and neither reports a
// failure to its caller. The token is kept apart from this file, in the system keychain.
constexpr std::string_view kFile = "outlook.json";

// An empty value is written as null, so its key is still present in the output.
json::Ordered opt(const std::optional<std::string>& v) {
  return v ? json::Ordered(*v) : json::Ordered(nullptr);
}
json::Ordered opt(const std::optional<std::uint64_t>& v) {
  return v ? json::Ordered(*v) : json::Ordered(nullptr);
}

}  // namespace

std::expected<OutlookState, json::Error> read_outlook(const json::Node& n) {
  using json::Missing;
  // The three keys may be absent, so a file that lacks some of them still reads.
  static const json::RecordSpec<OutlookState> fields{
      "OutlookState",
      {json::field<OutlookState>("m365_account", &OutlookState::m365_account, json::read_opt_string,
                                 Missing::OptionalKey),
       json::field<OutlookState>("m365_synced", &OutlookState::m365_synced, json::read_opt_u64,
                                 Missing::OptionalKey),
       json::field<OutlookState>("classic_synced", &OutlookState::classic_synced,
                                 json::read_opt_u64, Missing::OptionalKey)}};
  return json::read_record(n, fields);
}

json::Ordered to_json(const OutlookState& s) {
  json::Ordered o;
  o["m365_account"] = opt(s.m365_account);
  o["m365_synced"] = opt(s.m365_synced);
  o["classic_synced"] = opt(s.classic_synced);
  return o;
}

// Starts from the stored form and adds the availability flags and counts, which are not written to
// the file.
json::Ordered to_json(const OutlookView& v) {
  json::Ordered o = to_json(v.state);
  o["m365_available"] = v.m365_available;
  o["classic_available"] = v.classic_available;
  o["m365_count"] = v.m365_count;
  o["classic_count"] = v.classic_count;
  return o;
}

OutlookState load_outlook(const std::filesystem::path& data_dir) {
  bool unreadable = false;
  auto s = fsutil::load_data_file<OutlookState>(data_dir / kFile, read_outlook, unreadable);
  // Without a readable file the link starts from a default state.
  return s ? *s : OutlookState{};
}

void save_outlook(const std::filesystem::path& data_dir, const OutlookState& s) {
  (void)fsutil::save_data_file<OutlookState>(data_dir / kFile, json::dump_pretty(to_json(s)),
                                             read_outlook);
}

namespace outlook {

// Io details are shown without a prefix, unlike connection and keychain errors.
std::string OutlookError::display() const {
  switch (kind_) {
    case Kind::Message:
      return detail_;
    case Kind::Connection:
      return "connessione a Microsoft non riuscita: " + detail_;
    case Kind::Keychain:
      return "portachiavi di sistema: " + detail_;
    case Kind::Io:
      return detail_;
  }
  return detail_;
}

// The result is dropped: the caller is not told whether a token was there to remove.
void forget_refresh_token(keychain::Keychain& kc) {
  (void)kc.remove(platform::kAppId, kRefreshTokenItem);
}

}  // namespace outlook
