// The Outlook and Microsoft 365 link: its state in outlook.json, the status view, the
// disconnect and the connect and sync commands this version does not offer.
#include "core/contacts/outlook.hpp"

#include "core/app/app_state.hpp"
#include "core/app/dispatcher.hpp"
#include "core/base/data_file.hpp"
#include "core/base/error.hpp"
#include "core/base/platform.hpp"

#include <algorithm>

namespace {

constexpr std::string_view kFile = "outlook.json";
constexpr std::string_view kM365Source = "m365";
constexpr std::string_view kOutlookSource = "outlook";

json::Ordered opt(const std::optional<std::string>& v) {
  return v ? json::Ordered(*v) : json::Ordered(nullptr);
}
json::Ordered opt(const std::optional<std::uint64_t>& v) {
  return v ? json::Ordered(*v) : json::Ordered(nullptr);
}

}  // namespace

std::expected<OutlookState, json::Error> read_outlook(const json::Node& n) {
  using json::Missing;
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
  return s ? *s : OutlookState{};
}

void save_outlook(const std::filesystem::path& data_dir, const OutlookState& s) {
  (void)fsutil::save_data_file<OutlookState>(data_dir / kFile, json::dump_pretty(to_json(s)),
                                             read_outlook);
}

namespace outlook {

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

void forget_refresh_token(keychain::Keychain& kc) {
  (void)kc.remove(platform::kAppId, kRefreshTokenItem);
}

OutlookView outlook_status(AppState& st) {
  OutlookView v;
  auto book = st.contacts.lock();
  v.state = load_outlook(st.data_dir);
  const auto& list = book->contacts();
  v.m365_count = static_cast<std::size_t>(std::ranges::count_if(
      list, [](const contacts::Contact& c) { return c.source == kM365Source; }));
  v.classic_count = static_cast<std::size_t>(std::ranges::count_if(
      list, [](const contacts::Contact& c) { return c.source == kOutlookSource; }));
  return v;
}

std::expected<void, contacts::ContactError> m365_disconnect(AppState& st) {
  forget_refresh_token(st.keychain());
  {
    auto book = st.contacts.lock();
    if (auto done = book->replace_source(kM365Source, {}); !done)
      return std::unexpected(done.error());
  }
  OutlookState s = load_outlook(st.data_dir);
  s.m365_account.reset();
  s.m365_synced.reset();
  save_outlook(st.data_dir, s);
  st.resync_extensions();
  return {};
}

namespace {

Result status_command(App& app) { return to_json(outlook_status(app.state)); }

Result disconnect_command(App& app) {
  if (auto done = m365_disconnect(app.state); !done) return std::unexpected(err(done.error()));
  return Output::null();
}

// Connecting and reading the linked address books are not offered in this version.
Result connect_command(App&) {
  return std::unexpected(err(OutlookError::message(std::string(kConnectUnavailable))));
}
Result sync_command(App&) { return std::unexpected(std::string(kSyncUnavailable)); }
Result classic_sync_command(App&) {
  return std::unexpected(err(OutlookError::message(std::string(kClassicUnavailable))));
}

}  // namespace

void register_commands(Dispatcher& d) {
  using Mode = Dispatcher::Mode;
  d.add("outlook_status", Mode::Sync, status_command);
  d.add("m365_disconnect", Mode::Sync, disconnect_command);
  d.add("m365_connect", Mode::Async, connect_command);
  d.add("m365_sync", Mode::Async, sync_command);
  d.add("outlook_classic_sync", Mode::Async, classic_sync_command);
}

}  // namespace outlook
