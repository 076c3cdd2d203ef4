// The page's history commands: the finished calls with contact and line names, and clearing.
#include "core/history_commands.hpp"

#include "core/text.hpp"

namespace history {

// Starts from the object of the record's own to_json, so the two names land after its fields. A
// name that was not found is written as null, so both keys are in every row.
json::Ordered to_json(const HistoryView& v) {
  json::Ordered o = to_json(v.record);
  o["contact"] = v.contact ? json::Ordered(*v.contact) : json::Ordered(nullptr);
  o["line"] = v.line ? json::Ordered(*v.line) : json::Ordered(nullptr);
  return o;
}

json::Ordered to_json(const std::vector<HistoryView>& list) {
  json::Ordered a = json::Ordered::array();
  for (const HistoryView& v : list) a.push_back(to_json(v));
  return a;
}

std::vector<HistoryView> build_view(const std::vector<contacts::Contact>& contacts,
                                    const std::vector<CallRecord>& records,
                                    const LineNames& lines) {
  std::vector<HistoryView> out;
  out.reserve(records.size());
  for (const CallRecord& r : records) {
    HistoryView v{r, std::nullopt, std::nullopt};
    // The name is copied into the row, so the row does not depend on the contact list afterwards.
    // No match leaves it empty.
    if (const contacts::Contact* c = contacts::find_by_number(contacts, r.peer_uri)) v.contact = c->name;
    if (r.account) {
      // The map's keys are in ASCII lower case, so the account is lowered first: "Anna@PBX" finds
      // "anna@pbx". An account without an entry leaves the line empty.
      if (const auto it = lines.find(text::ascii_lower(*r.account)); it != lines.end())
        v.line = it->second;
    }
    out.push_back(std::move(v));
  }
  return out;
}

std::vector<HistoryView> get_history(std::mutex& contacts_lock, const contacts::ContactStore& store,
                                     std::mutex& history_lock, const History& history,
                                     const LineNames& lines) {
  // Lock order: contacts, then history.
  std::unique_lock contacts_guard(contacts_lock);
  std::unique_lock history_guard(history_lock);
  // Built with both locks held, since it reads both lists. The rows own their data, so the locks
  // can go before the return.
  auto view = build_view(store.contacts, history.records, lines);
  contacts_guard.unlock();
  history_guard.unlock();
  return view;
}

std::expected<void, std::error_code> clear_history(std::mutex& history_lock, History& history) {
  // Held through the save, so no other holder of this lock can change the list between emptying
  // and writing it.
  std::lock_guard guard(history_lock);
  history.records.clear();
  return history.persist();
}

}  // namespace history
