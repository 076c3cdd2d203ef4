// The history export command: the rows gathered under the locks, the save dialog, the workbook.
#include "core/app/history/export.hpp"

#include "core/app/app_state.hpp"
#include "core/app/dispatcher.hpp"
#include "core/base/error.hpp"
#include "core/base/text.hpp"
#include "core/base/time.hpp"
#include "core/desktop/shell.hpp"

namespace export_ {

namespace {

// "{name} <sip:{user}@{domain}>" of every account, in list order; empty when unreadable.
std::string accounts_text(const AppState& st) {
  const auto list = st.accounts();
  if (!list) return {};
  std::string out;
  for (const account::AccountEntry& e : list->list) {
    if (!out.empty()) out += ", ";
    out += e.name() + " <" + e.config.aor() + ">";
  }
  return out;
}

}  // namespace

std::expected<std::optional<std::string>, ExportError> export_history(AppState& st, Shell& shell) {
  // The accounts file is read before either lock is taken.
  const auto names = st.line_names();
  const LineLookup line = [&names](std::string_view account) {
    const auto it = names.find(text::ascii_lower(account));
    return it != names.end() ? it->second : std::string(account);
  };
  std::vector<Row> list;
  {
    // Lock order: contacts, then history; the contact lock is released first.
    auto book = st.contacts.lock();
    auto hist = st.history.lock();
    list = rows(hist->records, *book, line);
    book.unlock();
    hist.unlock();
  }
  if (list.empty()) return std::unexpected(ExportError::empty());
  const std::string accounts = accounts_text(st);

  const FileDialog dialog{
      "Esporta lo storico chiamate",
      {{"Cartella di Excel", {"xlsx"}}},
      "Traffico Nuvora " + local_time_text(now_secs(), "%Y-%m-%d").value_or("") + ".xlsx"};
  auto answer = shell.save_file_dialog(dialog);
  if (!answer) return std::unexpected(ExportError::dialog(answer.error()));
  if (!*answer) return std::optional<std::string>{};
  std::filesystem::path path = std::move(**answer);
  if (!path.has_extension()) path += ".xlsx";
  if (auto written = write_xlsx(path, list, accounts); !written)
    return std::unexpected(written.error());
  return std::optional<std::string>{text::to_valid_utf8(path.string())};
}

namespace {

Result export_command(App& app) {
  auto saved = export_history(app.state, app.shell);
  if (!saved) return std::unexpected(err(saved.error()));
  return *saved ? Output(json::Value(**saved)) : Output::null();
}

}  // namespace

void register_commands(Dispatcher& d) {
  using Mode = Dispatcher::Mode;
  d.add("export_history", Mode::Async, export_command);
}

}  // namespace export_
