// The page's backup commands: the backup built from the application state and saved, a
// backup file opened and checked for a restore, and the restore itself.
#include "core/app/prefs/backup_commands.hpp"

#include "core/accounts/provisioning.hpp"
#include "core/app/app.hpp"
#include "core/app/app_state.hpp"
#include "core/app/calls/call_commands.hpp"
#include "core/app/dispatcher.hpp"
#include "core/app/prefs/moh.hpp"
#include "core/app/prefs/prefs_commands.hpp"
#include "core/base/error.hpp"
#include "core/base/fs.hpp"
#include "core/base/text.hpp"
#include "core/base/time.hpp"
#include "core/desktop/shell.hpp"
#include "core/engine/engine.hpp"
#include "core/prefs/settings.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <utility>

namespace backup {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kFilterName = "Backup di Nuvora";
constexpr std::string_view kExtension = "nuvora";

}  // namespace

std::expected<Backup, std::string> build_backup(AppState& state) {
  auto stored = state.accounts();
  if (!stored) return std::unexpected(stored.error());

  Backup b;
  {
    auto store = state.contacts.lock();
    for (const auto& c : store->contacts())
      if (c.source == "local" || c.source == "import") b.contacts.push_back(c);
  }
  const AudioSettings audio = state.audio.get();
  {
    // Held while the file is read, so that a change of music meanwhile cannot delete it.
    std::lock_guard music(state.moh_lock);
    if (auto settings = load_moh(state.data_dir)) {
      auto wav = fsutil::read_file(state.data_dir / "engine" / settings->file);
      if (!wav) return std::unexpected(fsutil::error_text(wav.error()));
      b.moh = MohData{settings->name, settings->secs, text::base64(*wav)};
    }
  }
  b.forward = settings::forward_value(state.forward.get());
  b.window = settings::window_value(state.window.get());

  const auto device = provisioning::Device::this_computer();
  b.app_version = device.app_version;
  b.created_at = now_secs();
  b.device = device.name;

  // Never the portal's account: it comes back from the portal.
  for (auto& e : stored->list)
    if (!e.managed) b.accounts.list.push_back(std::move(e));
  for (const auto& e : b.accounts.list)
    if (stored->default_id && e.id == *stored->default_id) b.accounts.default_id = e.id;
  b.audio = json::Value{{"echo_cancel", audio.echo_cancel}, {"volume", audio.volume}};
  {
    // Lock order: speed keys, then history.
    auto panel = state.keys.lock();
    b.keys = *panel;
    b.history = state.history.lock()->records;
  }
  return b;
}

json::Ordered restore_result_json(const RestoreResult& r) {
  json::Ordered o;
  o["accounts"] = r.accounts;
  o["need_password"] = r.need_password;
  o["contacts"] = r.contacts;
  o["history_added"] = r.history_added;
  o["forward_skipped"] = r.forward_skipped ? json::Ordered(*r.forward_skipped) : json::Ordered();
  return o;
}

namespace {

using account::AccountEntry;

// The stored managed accounts, then the backup's in order, each unless its id or address is
// taken already or the list is full. Default: the backup's, else the stored one, else the
// first entry, as long as it names an entry of the new list.
account::Accounts merge_accounts(const account::Accounts& stored, account::Accounts incoming) {
  account::Accounts merged;
  for (const auto& e : stored.list)
    if (e.managed) merged.list.push_back(e);
  for (auto& e : incoming.list) {
    if (merged.list.size() >= account::kMaxAccounts) break;
    const bool taken = std::any_of(merged.list.begin(), merged.list.end(), [&](const auto& m) {
      return m.id == e.id || text::iequals_ascii(m.config.aor(), e.config.aor());
    });
    if (!taken) merged.list.push_back(std::move(e));
  }
  const auto names_entry = [&](const std::optional<std::string>& id) {
    return id && std::any_of(merged.list.begin(), merged.list.end(),
                             [&](const AccountEntry& e) { return e.id == *id; });
  };
  if (names_entry(incoming.default_id)) merged.default_id = incoming.default_id;
  else if (names_entry(stored.default_id)) merged.default_id = stored.default_id;
  else if (!merged.list.empty()) merged.default_id = merged.list.front().id;
  return merged;
}

// Echo cancellation when given as a boolean; the volume when a whole number that is not
// negative, moved onto the volume table. Everything else stays.
AudioSettings restored_audio(AudioSettings a, const json::Value& v) {
  if (!v.is_object()) return a;
  if (auto it = v.find("echo_cancel"); it != v.end() && it->is_boolean())
    a.echo_cancel = it->get<bool>();
  if (auto it = v.find("volume"); it != v.end() && it->is_number_unsigned()) {
    const auto volume = std::min<std::uint64_t>(it->get<std::uint64_t>(), 400);
    a.volume = engine::volume_step(static_cast<std::uint32_t>(volume), 0);
  }
  return a;
}

}  // namespace

std::expected<RestoreResult, std::string> restore_backup(AppState& state, Backup b) {
  RestoreResult result;

  account::Accounts accounts;
  {
    auto file = account::lock_file();
    auto stored = state.accounts();
    if (!stored) return std::unexpected(stored.error());
    accounts = merge_accounts(*stored, std::move(b.accounts));
    if (auto saved = account::AccountStore::save(state.accounts_path, accounts); !saved)
      return std::unexpected(saved.error().display());
  }
  // Passwords never travel in a backup: an address that has one in the keychain uses it.
  account::AccountStore passwords(state.keychain());
  for (const auto& e : accounts.list) {
    if (e.managed) continue;
    ++result.accounts;
    if (!e.enabled) continue;
    auto password = passwords.password(e.config);
    if (!password || !*password) result.need_password.push_back(e.name());
  }

  {
    std::vector<contacts::Contact> local, imported;
    for (auto& c : b.contacts) (c.source == "import" ? imported : local).push_back(std::move(c));
    auto store = state.contacts.lock();
    auto l = store->replace_source("local", std::move(local));
    if (!l) return std::unexpected(err(l.error()));
    auto i = store->replace_source("import", std::move(imported));
    if (!i) return std::unexpected(err(i.error()));
    result.contacts = *l + *i;
  }

  if (auto panel =
          prefs_commands::store_panel(state, std::move(b.keys), prefs_commands::Side::KeepCurrent);
      !panel)
    return std::unexpected(panel.error());

  if (auto forward = settings::read_forward(json::from_value(b.forward))) {
    // The same test as set_forwarding, with the accounts just stored.
    std::expected<void, std::string> dialable;
    if (forward->enabled) dialable = calls::check_forward_target(accounts, forward->target);
    if (!dialable) {
      result.forward_skipped = dialable.error();
    } else {
      // Lock order: prefs_writes, then the forwarding lock.
      std::lock_guard writing(state.prefs_writes);
      if (auto w = settings::save_forward(state.data_dir, *forward); !w)
        return std::unexpected(w.error());
      state.forward.set(std::move(*forward));
    }
  }

  {
    // Held across the write, so that a change of the page's meanwhile is not lost between the
    // two. Lock order: prefs_writes, then the audio lock.
    std::lock_guard writing(state.prefs_writes);
    auto audio = state.audio.lock();
    const AudioSettings next = restored_audio(*audio, b.audio);
    if (auto w = settings::save_audio(state.data_dir, next); !w) return std::unexpected(w.error());
    *audio = next;
  }

  if (auto prefs = settings::read_window(json::from_value(b.window))) {
    // Lock order: prefs_writes, then the window lock.
    std::lock_guard writing(state.prefs_writes);
    if (auto w = settings::save_window(state.data_dir, *prefs); !w)
      return std::unexpected(w.error());
    state.window.set(*prefs);
  }

  if (b.moh) {
    auto wav = b.moh->wav_bytes();
    if (!wav) return std::unexpected(wav.error());
    b.moh->wav.clear();
    if (auto installed = install_moh(state, *wav, b.moh->name, b.moh->secs); !installed)
      return std::unexpected(installed.error());
  } else if (auto reset = reset_moh(state); !reset) {
    return std::unexpected(reset.error());
  }

  {
    auto history = state.history.lock();
    auto added = history->merge(std::move(b.history));
    if (!added) return std::unexpected(fsutil::error_text(added.error()));
    result.history_added = *added;
  }

  // The outcomes are not the restore's: a refused account shows as a failed registration.
  if (auto eng = state.engine()) {
    const engine::AudioConfig cfg = state.audio_config();
    (void)state.run("ausrc", cfg.source_spec());
    (void)state.run("auplay", cfg.player_spec());
    // Copied, not held across the wait: the page's audio commands must not wait 5 s for it.
    const std::uint32_t volume = state.audio.lock()->volume;
    (void)(*eng)->set_volume(volume, 5s);
    (void)state.apply_accounts();
  }
  return result;
}

namespace {

Result backup_export(App& app) {
  auto built = build_backup(app.state);
  if (!built) return std::unexpected(built.error());
  const FileDialog dialog{"Salva il backup della configurazione",
                          {{std::string(kFilterName), {std::string(kExtension)}}},
                          "Backup Nuvora " + local_time_text(now_secs(), "%Y-%m-%d").value_or("") +
                              "." + std::string(kExtension)};
  auto chosen = app.shell.save_file_dialog(dialog);
  if (!chosen) return std::unexpected(chosen.error());
  if (!*chosen) return Output::null();
  std::filesystem::path path = std::move(**chosen);
  if (!path.has_extension()) path += "." + std::string(kExtension);
  auto bytes = built->to_bytes();
  if (!bytes) return std::unexpected(bytes.error());
  // Written beside and renamed over: a write that fails leaves an earlier backup there whole.
  if (auto w = fsutil::replace_file(path, *bytes); !w)
    return std::unexpected(fsutil::error_text(w.error()));
  return json::Value(text::to_valid_utf8(path.string()));
}

Result backup_open(App& app) {
  const FileDialog dialog{"Ripristina una configurazione",
                          {{std::string(kFilterName), {std::string(kExtension), "json"}}},
                          {}};
  auto chosen = app.shell.open_file_dialog(dialog);
  if (!chosen) return std::unexpected(chosen.error());
  if (!*chosen) return Output::null();
  const std::filesystem::path& path = **chosen;
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return std::unexpected(fsutil::error_text(ec));
  if (size > kMaxBytes) return std::unexpected(std::string(kTooBig));
  // One byte more than the limit: a file that grew since its size was read is still refused.
  auto bytes = fsutil::read_file(path, kMaxBytes + 1);
  if (!bytes) return std::unexpected(fsutil::error_text(bytes.error()));
  auto opened = Backup::parse(*bytes);
  if (!opened) return std::unexpected(opened.error());
  const Summary summary = opened->summary();
  app.state.pending_backup.set(std::move(*opened));
  return summary_json(summary);
}

Result backup_restore(App& app) {
  if (!app.state.call_accounts.lock()->empty())
    return std::unexpected(
        std::string("Termina le chiamate in corso prima di ripristinare la configurazione"));
  std::optional<Backup> opened = std::exchange(*app.state.pending_backup.lock(), std::nullopt);
  if (!opened) return std::unexpected(std::string("Scegli prima il file di backup"));
  auto restored = restore_backup(app.state, std::move(*opened));
  // Also after a failure: the steps before it may have changed what the page shows.
  prefs_commands::apply_always_on_top(app);
  app.shell.emit("contacts-updated", nullptr);
  app.shell.emit("history-updated", nullptr);
  if (!restored) return std::unexpected(restored.error());
  return restore_result_json(*restored);
}

}  // namespace

void register_commands(Dispatcher& d) {
  using Mode = Dispatcher::Mode;
  d.add("backup_export", Mode::Async, backup_export);
  d.add("backup_open", Mode::Async, backup_open);
  d.add("backup_restore", Mode::Async, backup_restore);
}

}  // namespace backup
