// The page's history commands: the finished calls with contact and line names, and clearing.
#include "core/app/history/history_commands.hpp"

#include "core/app/app_state.hpp"
#include "core/app/dispatcher.hpp"
#include "core/base/error.hpp"
#include "core/base/text.hpp"

namespace history {

// Builds the rows of the history screen by joining finished calls with contact and line names.
// get_history collects the line names, then holds the contact and history locks while build_view
// copies what each row needs, so the rows can be turned into JSON with no lock held. A row's
// object extends the record's own; contact and line are present in each row, null when no name was
// found.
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

std::vector<HistoryView> build_view(const contacts::ContactStore& book,
                                    const std::vector<CallRecord>& records,
                                    const LineNames& lines) {
  std::vector<HistoryView> out;
  out.reserve(records.size());
  for (const CallRecord& r : records) {
    HistoryView v{r, std::nullopt, std::nullopt};
    // The pointer leads into the book, so the name is copied while the caller still holds the
    // contact lock.
    if (const contacts::Contact* c = book.find_by_number(r.peer_uri)) v.contact = c->name;
    if (r.account) {
      if (const auto it = lines.find(text::ascii_lower(*r.account)); it != lines.end())
        v.line = it->second;
    }
    out.push_back(std::move(v));
  }
  return out;
}

std::vector<HistoryView> get_history(AppState& st) {
  // The accounts file is read before either lock is taken.
  const LineNames lines = st.line_names();
  // Lock order: contacts, then history; the contact lock is released first.
  auto book = st.contacts.lock();
  auto hist = st.history.lock();
  // Both locks are needed here, since the records and the book are read in place.
  auto view = build_view(*book, hist->records, lines);
  book.unlock();
  hist.unlock();
  return view;
}

std::expected<void, std::error_code> clear_history(AppState& st) {
  // The temporary lock lasts until clear() has returned.
  return st.history.lock()->clear();
}

namespace {

Result get_command(App& app) { return to_json(get_history(app.state)); }

Result clear_command(App& app) {
  if (auto done = clear_history(app.state); !done) return std::unexpected(err(done.error()));
  return Output::null();
}

}  // namespace

void register_commands(Dispatcher& d) {
  using Mode = Dispatcher::Mode;
  d.add("get_history", Mode::Sync, get_command);
  d.add("clear_history", Mode::Sync, clear_command);
}

}  // namespace history
