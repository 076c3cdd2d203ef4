// The extension watch: colleagues' extensions the engine watches, and their last states.
#include "core/app/calls/ext_watch.hpp"

#include "core/app/app.hpp"
#include "core/app/app_state.hpp"
#include "core/app/dispatcher.hpp"
#include "core/base/text.hpp"
#include "core/contacts/contacts.hpp"

#include <map>
#include <thread>

using namespace std::chrono_literals;

namespace {

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

}  // namespace

void AppState::drop_watches(engine::Engine& eng) {
  {
    // The table is emptied before the engine is told, so reports still on their way are ignored,
    // and the next sync_extensions asks for every wanted address again.
    auto w = ext_watch.lock();
    w->watched.clear();
    w->states.clear();
  }
  (void)eng.command("nvunwatch", "*", 5s);
}

void AppState::sync_extensions() {
  // One run at a time: two runs comparing and sending together could leave the table and the
  // engine with different watches.
  std::lock_guard run(ext_sync);
  auto eng = engine();
  if (!eng) return;

  auto list = accounts();
  // A copy that lasts for the whole function, since `watcher` points into it.
  const std::vector<account::AccountEntry> entries =
      list ? list->list : std::vector<account::AccountEntry>{};
  const auto regs = registrations.get();

  // The first enabled PBX account whose last state is REGISTER_OK. With none, `wanted` stays empty
  // and every present watch is removed.
  const account::AccountEntry* watcher = nullptr;
  for (const auto& e : entries) {
    if (!e.enabled || !e.config.pbx) continue;
    auto it = regs.find(text::ascii_lower(e.config.aor()));
    if (it != regs.end() && it->second.is_object() &&
        it->second.value("type", "") == "REGISTER_OK") {
      watcher = &e;
      break;
    }
  }

  // Wanted: address -> number; speed keys come after the address book and win a tie.
  std::map<std::string, std::string> wanted;
  if (watcher) {
    std::vector<std::string> numbers;
    {
      auto book = contacts.lock();
      for (const auto& c : book->contacts())
        for (const auto& p : c.phones)
          if (p.label == contacts::kInternalLabel) numbers.emplace_back(text::trim(p.number));
    }
    {
      auto panel = keys.lock();
      for (auto& n : panel->extension_numbers()) numbers.push_back(std::move(n));
    }
    for (const auto& number : numbers) {
      auto uri = account::dial_uri(number, watcher->config.domain);
      // Numbers that give no valid address are skipped. Equal addresses share one entry, so "201"
      // in both the book and a speed key is watched once.
      if (uri) wanted[*uri] = number;
    }
  }

  std::vector<std::string> removed, added;
  {
    // The table changes before the commands go out, so the engine's first report for a new address
    // already finds its number. The lock ends with this block, as the reader thread needs it while
    // the replies are awaited.
    auto w = ext_watch.lock();
    for (const auto& [addr, number] : w->watched)
      if (!wanted.contains(addr)) removed.push_back(addr);
    for (const auto& [addr, number] : wanted)
      if (!w->watched.contains(addr)) added.push_back(addr);
    for (const auto& addr : removed) {
      // States are stored by number, so the number must be read from `watched` before that entry
      // is erased.
      w->states.erase(w->watched[addr]);
      w->watched.erase(addr);
    }
    for (const auto& addr : added) w->watched[addr] = wanted[addr];
  }
  if (!removed.empty()) (void)(*eng)->command("nvunwatch", join(removed), 5s);
  if (!added.empty()) {
    auto reply = (*eng)->command("nvwatch", join(added), 5s);
    if (!reply || !reply->ok) {
      // The next run asks again for what the engine did not take.
      auto w = ext_watch.lock();
      for (const auto& addr : added) w->watched.erase(addr);
    }
  }
}

namespace ext_watch {

namespace {

// Extension number -> last state the engine reported.
Result get_ext_states(App& app) {
  json::Value out = json::Value::object();
  auto w = app.state.ext_watch.lock();
  // Watched extensions without a report yet are absent from the answer rather than listed as
  // unknown.
  for (const auto& [number, state] : w->states) out[number] = state;
  return out;
}

}  // namespace

void register_commands(Dispatcher& d) {
  d.add("get_ext_states", Dispatcher::Mode::Sync, get_ext_states);
}

}  // namespace ext_watch
