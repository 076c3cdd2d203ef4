// The technical report and the ticket context, read from the state.
#include "core/app/support/report.hpp"

#include "core/accounts/account.hpp"
#include "core/accounts/provisioning.hpp"
#include "core/app/app_state.hpp"
#include "core/base/fs.hpp"
#include "core/base/text.hpp"

#include <algorithm>

namespace support {

namespace {

// Gathers what the application knows about itself into Italian text for support, and into the JSON
// object that goes with a ticket. The small helpers turn JSON values and account entries into
// fragments; tech_info collects them as a vector of lines and joins them at the end, and
// ticket_context embeds that same text on request. Data that is missing or cannot be read becomes
// a fallback word, an empty string or a line left out, so the report comes out whatever the state
// of the files.
std::string os_name(const std::string& os) {
  if (os == "macos") return "macOS";
  if (os == "windows") return "Windows";
  return os;
}

// A missing key, a value that is not text and a `v` that is not an object all give the fallback,
// so callers need not check the view's shape first.
std::string string_or(const json::Value& v, const char* key, std::string fallback) {
  if (v.is_object())
    if (auto it = v.find(key); it != v.end() && it->is_string()) return it->get<std::string>();
  return fallback;
}

// " ({param})" when the value has a text parameter, even an empty one.
std::string param_of(const json::Value& v) {
  if (v.is_object())
    if (auto it = v.find("param"); it != v.end() && it->is_string())
      return " (" + it->get<std::string>() + ")";
  return {};
}

// The transport comes first, so the list is not empty even for a plain account. If its word is
// "tls" and the entry is both pbx and managed, the result is "TLS, centralino, dal portale".
std::string flags_of(const account::AccountEntry& e) {
  std::vector<std::string> flags{text::ascii_upper(account::word(e.config.transport))};
  if (e.config.pbx) flags.emplace_back("centralino");
  if (e.managed) flags.emplace_back("dal portale");
  // A proxy that is set but empty counts as none.
  if (e.config.outbound_proxy && !e.config.outbound_proxy->empty())
    flags.emplace_back("outbound proxy");
  std::string out;
  for (const auto& f : flags) out += (out.empty() ? "" : ", ") + f;
  return out;
}

std::string join(const std::vector<std::string>& lines) {
  std::string out;
  // The break goes before each line but the first, so the text does not end with one, and an empty
  // element shows as a blank line.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace

std::string tech_info(AppState& state, bool with_log) {
  std::vector<std::string> lines;
  const provisioning::Device device = provisioning::Device::this_computer();
  lines.push_back("Nuvora " + device.app_version + " · " + os_name(device.os) + " · PC " +
                  device.name);

  if (auto prov = provisioning::load_state(state.data_dir))
    lines.push_back("Attivato dal portale " + prov->server + " per " +
                    (prov->tenant.empty() ? std::string("(cliente senza nome)") : prov->tenant));
  else lines.push_back("Non attivato con il portale");

  // The registration view takes its own locks, before any of the ones below.
  const json::Value view = state.reg_view();
  // A view of {"type":"error","param":"403"} gives "Stato: error (403)"; without a text type the
  // word is "?".
  lines.push_back("Stato: " + string_or(view, "type", "?") + param_of(view));
  const auto stored = state.accounts();
  if (view.is_object())
    if (auto items = view.find("accounts"); items != view.end() && items->is_array())
      for (const json::Value& item : *items) {
        const std::string id = string_or(item, "id", "");
        std::string flags;
        if (stored) {
          // The view and the accounts file are read separately, so an id may have no stored entry.
          // The account's line is still written then, with its flags left empty.
          auto it = std::find_if(stored->list.begin(), stored->list.end(),
                                 [&](const account::AccountEntry& e) { return e.id == id; });
          if (it != stored->list.end()) flags = flags_of(*it);
        }
        lines.push_back("- " + string_or(item, "name", "") + " <" + string_or(item, "aor", "") +
                        "> · " + flags + " · " + string_or(item, "type", "?") + param_of(item));
      }

  // One lock at a time, each released before the next.
  const AudioSettings audio = state.audio.get();
  lines.push_back("Audio: microfono " + audio.input + ", altoparlante " + audio.output +
                  ", cancellazione dell'eco " + (audio.echo_cancel ? "sì" : "no") + ", volume " +
                  std::to_string(audio.volume) + "%");
  std::size_t keys = 0, programmed = 0;
  {
    // Both counts come from one hold of the lock, so they describe the same panel; the braces end
    // that hold before the next part is read. An empty slot counts as a key but not as a
    // programmed one.
    auto panel = state.keys.lock();
    keys = panel->keys.size();
    programmed = static_cast<std::size_t>(
        std::count_if(panel->keys.begin(), panel->keys.end(),
                      [](const std::optional<keys::SpeedKey>& k) { return k.has_value(); }));
  }
  lines.push_back("Pulsantiera: " + std::to_string(keys) + " tasti, " + std::to_string(programmed) +
                  " programmati");
  const ForwardSettings forward = state.forward.get();
  if (forward.enabled) lines.push_back("Inoltro di tutte le chiamate verso " + forward.target);
  const std::size_t contacts = state.contacts.lock()->contacts().size();
  lines.push_back("Contatti in rubrica: " + std::to_string(contacts));

  if (with_log) {
    auto log = fsutil::read_file(state.data_dir / "engine" / "engine.log");
    // The text may end up inside JSON through ticket_context, so a log that is not valid UTF-8 is
    // treated like one that cannot be read: as empty.
    const std::string content = log && text::is_valid_utf8(*log) ? std::move(*log) : std::string();
    const auto tail = log_tail(content, kLogLines);
    if (!tail.empty()) {
      lines.emplace_back();
      // The heading gives the lines really kept, not the limit asked for.
      lines.push_back("Registro del motore (ultime " + std::to_string(tail.size()) + " righe):");
      lines.insert(lines.end(), tail.begin(), tail.end());
    }
  }
  return join(lines);
}

json::Value ticket_context(AppState& state, bool allega) {
  json::Value addresses = json::Value::array();
  // An account list that cannot be read leaves the array empty and does not stop the ticket.
  if (auto stored = state.accounts())
    for (const auto& e : stored->list)
      if (e.enabled) addresses.push_back(e.config.aor());
  const provisioning::Device device = provisioning::Device::this_computer();
  json::Value context = json::Value::object();
  context["prodotto"] = "Nuvora";
  context["versione"] = device.app_version;
  context["os"] = device.os;
  context["dispositivo"] = device.name;
  context["linee"] = std::move(addresses);
  // The key is present either way. No lock is held here, which tech_info needs because it takes
  // its own.
  context["dati_tecnici"] = allega ? json::Value(tech_info(state, true)) : json::Value();
  return context;
}

}  // namespace support
