// The Outlook and Microsoft 365 commands: the status view, the disconnect and the connect
// and sync commands this version does not offer.
#include "core/app/contacts/outlook.hpp"

#include "core/app/app_state.hpp"
#include "core/app/dispatcher.hpp"
#include "core/base/error.hpp"

#include <algorithm>

namespace {

// Reports and removes the link between the address book and Outlook or Microsoft 365. The status
// joins the state loaded from the data directory with counts taken from the contact store, while
// the disconnect clears the token, the contacts and the saved account in that order. The connect
// and sync commands are registered although they only return a fixed failure text, so the page
// gets a message instead of an unknown command. The constants are the values of a contact's source
// field, matched exactly.
constexpr std::string_view kM365Source = "m365";
constexpr std::string_view kOutlookSource = "outlook";

}  // namespace

namespace outlook {

OutlookView outlook_status(AppState& st) {
  OutlookView v;
  auto book = st.contacts.lock();
  v.state = load_outlook(st.data_dir);
  // A reference into the store, valid only while the lock is held; both counts therefore describe
  // the same list.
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
    // The block ends the lock before the state file is rewritten and the re-sync starts.
    auto book = st.contacts.lock();
    // Replacing the source with an empty list is what removes its contacts. On failure the token
    // is already forgotten, but the saved account stays.
    if (auto done = book->replace_source(kM365Source, {}); !done)
      return std::unexpected(done.error());
  }
  // Loaded and edited instead of written afresh, so the other fields keep their values.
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
