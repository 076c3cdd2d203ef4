// The call history: finished calls newest first, calls in progress, and the file history.json.
#include "core/history/history.hpp"

#include "core/base/data_file.hpp"
#include "core/base/time.hpp"

#include <algorithm>
#include <unordered_set>

namespace history {

// Turns the engine's call events into finished call records and keeps them in a JSON file. An
// opening event puts a call into the map of active calls under its id, later events find it there,
// and the closing event moves it to the front of the record list, which is then cut to its maximum
// length and saved whole. Calls in progress are never written, so they exist only as long as the
// object does. Loading and saving share a flag about an unreadable file, so loading has to come
// before the first save. Records from elsewhere can be merged in, which reorders the list by start
// time.
std::uint64_t now() { return now_secs(); }

namespace {
using json::Missing;

// The table is built on the first call and reused for every record. Its key names must match those
// to_json writes, so a new field needs an entry in both places. The fields marked OptionalKey may
// be missing from a stored record.
const json::RecordSpec<CallRecord>& record_spec() {
  static const json::RecordSpec<CallRecord> spec{
      "CallRecord",
      {
          json::field<CallRecord>("id", &CallRecord::id, json::read_string),
          json::field<CallRecord>("direction", &CallRecord::direction, json::read_string),
          json::field<CallRecord>("peer_uri", &CallRecord::peer_uri, json::read_string),
          json::field<CallRecord>("peer_name", &CallRecord::peer_name, json::read_opt_string,
                                  Missing::OptionalKey),
          json::field<CallRecord>("started_at", &CallRecord::started_at, json::read_u64),
          json::field<CallRecord>("answered", &CallRecord::answered, json::read_bool),
          json::field<CallRecord>("duration_secs", &CallRecord::duration_secs, json::read_u64),
          json::field<CallRecord>("end_reason", &CallRecord::end_reason, json::read_opt_string,
                                  Missing::OptionalKey),
          json::field<CallRecord>("forwarded_to", &CallRecord::forwarded_to, json::read_opt_string,
                                  Missing::OptionalKey),
          json::field<CallRecord>("account", &CallRecord::account, json::read_opt_string,
                                  Missing::OptionalKey),
      }};
  return spec;
}

json::Ordered opt(const std::optional<std::string>& s) {
  return s ? json::Ordered(*s) : json::Ordered(nullptr);
}

// An event's value under `key` when it is a text.
std::optional<std::string> text_of(const json::Value& event, const char* key) {
  const auto it = event.find(key);
  // A value of another type, such as a number or null, counts as absent, so the conversion below
  // never meets a non-string.
  if (it == event.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Folds empty text into "absent", so code that tests such a field need not also check for an empty
// string.
std::optional<std::string> non_empty(std::optional<std::string> s) {
  if (s && s->empty()) return std::nullopt;
  return s;
}

struct PairHash {
  // Multiplying the time's hash before the XOR spreads nearby start times apart for records with
  // the same id. A collision costs only time, since the set still compares the full pairs.
  std::size_t operator()(const std::pair<std::string, std::uint64_t>& p) const {
    return std::hash<std::string>{}(p.first) ^
           (std::hash<std::uint64_t>{}(p.second) * 0x9e3779b97f4a7c15ULL);
  }
};
}  // namespace

std::expected<CallRecord, json::Error> read_record(const json::Node& n) {
  return json::read_record(n, record_spec());
}

std::expected<std::vector<CallRecord>, json::Error> read_records(const json::Node& n) {
  return json::read_vec<CallRecord>(n, read_record);
}

json::Ordered to_json(const CallRecord& r) {
  json::Ordered o = json::Ordered::object();
  o["id"] = r.id;
  o["direction"] = r.direction;
  o["peer_uri"] = r.peer_uri;
  o["peer_name"] = opt(r.peer_name);
  o["started_at"] = r.started_at;
  o["answered"] = r.answered;
  o["duration_secs"] = r.duration_secs;
  o["end_reason"] = opt(r.end_reason);
  o["forwarded_to"] = opt(r.forwarded_to);
  o["account"] = opt(r.account);
  return o;
}

json::Ordered to_json(const std::vector<CallRecord>& list) {
  json::Ordered a = json::Ordered::array();
  for (const CallRecord& r : list) a.push_back(to_json(r));
  return a;
}

History History::load(const std::filesystem::path& data_dir) {
  History h;
  h.path = data_dir / "history.json";
  if (auto list = fsutil::load_data_file<std::vector<CallRecord>>(h.path, read_records,
                                                                  h.unreadable_on_disk_))
    h.records = std::move(*list);
  return h;
}

bool History::on_event(const json::Value& event) { return on_event(event, now()); }

bool History::on_event(const json::Value& event, std::uint64_t at) {
  if (!event.is_object()) return false;
  const auto cls = text_of(event, "class");
  const auto id = text_of(event, "id");
  const auto type = text_of(event, "type");
  // A missing class compares unequal to "call", so it is turned away here too, and id and type can
  // be dereferenced from here on.
  if (cls != "call" || !id || !type) return false;

  if (*type == "CALL_INCOMING" || *type == "CALL_OUTGOING") {
    CallRecord r;
    r.id = *id;
    r.direction = text_of(event, "direction").value_or("");
    r.peer_uri = text_of(event, "peeruri").value_or("");
    r.peer_name = non_empty(text_of(event, "peerdisplayname"));
    r.started_at = at;
    r.account = non_empty(text_of(event, "accountaor"));
    // A second opening event with the same id replaces the earlier entry, including its answer
    // time and forwarding mark.
    active.insert_or_assign(*id, ActiveCall{std::move(r), std::nullopt});
    return false;
  }
  if (*type == "CALL_ESTABLISHED") {
    const auto it = active.find(*id);
    if (it == active.end()) return false;
    it->second.record.answered = true;
    // Repeated events keep the first answer time: established at 100 and again at 130, then closed
    // at 160, the call lasts 60 seconds.
    if (!it->second.answered_at) it->second.answered_at = at;
    return false;
  }
  if (*type == "CALL_CLOSED") {
    const auto it = active.find(*id);
    if (it == active.end()) return false;
    // The call is moved out first because erase destroys the map entry and invalidates the
    // iterator.
    ActiveCall call = std::move(it->second);
    active.erase(it);
    finish(std::move(call), at, non_empty(text_of(event, "param")));
    // A failed save is not reported: the record stays here and the next save carries it.
    (void)persist();
    return true;
  }
  return false;
}

void History::finish(ActiveCall call, std::uint64_t at, std::optional<std::string> reason) {
  // A call that was never answered has no answer time and keeps the default duration of 0.
  CallRecord& r = call.record;
  // A clock set back between answer and close gives 0, not a wrapped count.
  if (call.answered_at) r.duration_secs = at > *call.answered_at ? at - *call.answered_at : 0;
  r.end_reason = std::move(reason);
  records.insert(records.begin(), std::move(r));
  cap();
}

bool History::close_all_active(const std::string& reason, std::uint64_t at) {
  if (active.empty()) return false;
  // Oldest first, so the most recent call ends up at the front.
  std::vector<ActiveCall> calls;
  for (auto& [id, call] : active) calls.push_back(std::move(call));
  active.clear();
  // The map has no useful order, and finish inserts at the front: starts 10, 20, 30 handled in
  // that order end up as 30, 20, 10.
  std::sort(calls.begin(), calls.end(), [](const ActiveCall& a, const ActiveCall& b) {
    return a.record.started_at < b.record.started_at;
  });
  // Saving waits until the loop is done, so the file is written once and not once per call.
  for (auto& call : calls) finish(std::move(call), at, reason);
  (void)persist();
  return true;
}

std::expected<void, std::error_code> History::persist() {
  return fsutil::write_data_file(path, json::dump(to_json(records)), unreadable_on_disk_);
}

std::expected<void, std::error_code> History::clear() {
  const std::vector<CallRecord> none;
  if (auto w = fsutil::write_data_file(path, json::dump(to_json(none)), unreadable_on_disk_); !w)
    return std::unexpected(w.error());
  records.clear();
  return {};
}

std::expected<std::size_t, std::error_code> History::merge(std::vector<CallRecord> incoming) {
  // The id alone cannot identify a record because ids recur across the history, so the start time
  // is part of the key.
  std::unordered_set<std::pair<std::string, std::uint64_t>, PairHash> present;
  present.reserve(records.size());
  for (const CallRecord& r : records) present.emplace(r.id, r.started_at);
  std::size_t appended = 0;
  for (CallRecord& r : incoming) {
    if (present.contains({r.id, r.started_at})) continue;
    records.push_back(std::move(r));
    ++appended;
  }
  // Sorting has to precede the cap, which cuts from the back and so drops the oldest starts. With
  // equal start times, records already held stay ahead of the merged ones.
  std::stable_sort(records.begin(), records.end(), [](const CallRecord& a, const CallRecord& b) {
    return a.started_at > b.started_at;
  });
  cap();
  if (auto w = persist(); !w) return std::unexpected(w.error());
  // The count can exceed what remains: merging 10 older records into a full list of 500 returns
  // 10, though the cap has dropped them all.
  return appended;
}

bool History::set_forwarded(std::string_view call_id, std::optional<std::string> target) {
  const auto it = active.find(std::string(call_id));
  if (it == active.end()) return false;
  // The mark travels with the record into the list when the call closes, so nothing needs saving
  // here.
  it->second.record.forwarded_to = std::move(target);
  return true;
}

void History::cap() {
  // Cuts from the back, so callers must first put the records worth keeping at the front.
  if (records.size() > kMaxRecords) records.resize(kMaxRecords);
}

}  // namespace history
