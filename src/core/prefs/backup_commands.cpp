// The page's backup commands: the backup built from the application state and saved, a
// backup file opened and checked for a restore, and the restore itself.
#include "core/prefs/backup_commands.hpp"

#include "core/accounts/provisioning.hpp"
#include "core/app/app.hpp"
#include "core/app/app_state.hpp"
#include "core/app/dispatcher.hpp"
#include "core/base/fs.hpp"
#include "core/base/text.hpp"
#include "core/base/time.hpp"
#include "core/desktop/shell.hpp"
#include "core/prefs/moh.hpp"
#include "core/prefs/settings.hpp"

#include <mutex>

namespace backup {

namespace {

constexpr std::string_view kFilterName = "Backup di Nuvora";
constexpr std::string_view kExtension = "nuvora";

}  // namespace

std::expected<Backup, std::string> build_backup(AppState& state) {
  auto stored = state.accounts();
  if (!stored) return std::unexpected(stored.error());

  Backup b;
  {
    auto store = state.contacts.lock();
    for (const auto& c : store->contacts)
      if (c.source == "local" || c.source == "import") b.contacts.push_back(c);
  }
  const AudioSettings audio = state.audio.get();
  {
    // Held while the file is read, so that a change of music meanwhile cannot delete it.
    std::lock_guard music(state.moh_lock);
    if (auto settings = load_moh(state)) {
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

}  // namespace

void register_commands(Dispatcher& d) {
  using Mode = Dispatcher::Mode;
  d.add("backup_export", Mode::Async, backup_export);
  d.add("backup_open", Mode::Async, backup_open);
}

}  // namespace backup
