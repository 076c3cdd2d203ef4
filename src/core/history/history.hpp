// The call history: finished calls newest first, calls in progress, and the file history.json.
#pragma once

#include "core/base/json.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

namespace history {

// Whole Unix seconds; 0 when the clock reads before 1970.
std::uint64_t now();

inline constexpr std::size_t kMaxRecords = 500;

struct CallRecord {
  std::string id;         // the engine's call id; not unique across the history
  std::string direction;  // "incoming" or "outgoing" as the engine said, never validated
  std::string peer_uri;
  std::optional<std::string> peer_name;
  std::uint64_t started_at = 0;
  bool answered = false;
  std::uint64_t duration_secs = 0;  // from the first answer to the close
  std::optional<std::string> end_reason;
  std::optional<std::string> forwarded_to;  // the deflection target as typed
  std::optional<std::string> account;       // address of record of the carrying account
  bool operator==(const CallRecord&) const = default;
};

// A call between its opening and its close event.
struct ActiveCall {
  CallRecord record;
  std::optional<std::uint64_t> answered_at;  // the first CALL_ESTABLISHED
};

// Reader: keys in any order, unknown keys skipped, a key twice refused, or an array of the ten
// values. One bad record refuses the whole list.
std::expected<CallRecord, json::Error> read_record(const json::Node& n);
std::expected<std::vector<CallRecord>, json::Error> read_records(const json::Node& n);

// Writer: all ten keys in declared order, null for what is absent.
json::Ordered to_json(const CallRecord& r);
json::Ordered to_json(const std::vector<CallRecord>& list);

// The caller holds the application's history lock around every use.
class History {
 public:
  std::filesystem::path path;
  std::vector<CallRecord> records;                     // most recently closed first
  std::unordered_map<std::string, ActiveCall> active;  // by call id, memory only

  // "history.json" in `data_dir`, in file order, neither sorted nor capped. Never fails: a
  // missing or unreadable file gives an empty list; an unreadable one is moved aside before
  // the first save replaces it.
  static History load(const std::filesystem::path& data_dir);

  // Applies one engine event. True exactly when it closed a call into `records` (already
  // saved then; a failed save keeps the record in memory for the next save).
  bool on_event(const json::Value& event);
  // The same, with the event handled at `now` seconds.
  bool on_event(const json::Value& event, std::uint64_t now);

  // Writes `records`, compact, atomically.
  std::expected<void, std::error_code> persist();

  // Empties `records` once the file holds the empty list: after a failed save memory and
  // file still agree. Calls in progress stay.
  std::expected<void, std::error_code> clear();

  // Adds the records whose (id, started_at) is not present, sorts by started_at (newest
  // first, stable), caps and saves. Returns how many were appended before the cap.
  std::expected<std::size_t, std::error_code> merge(std::vector<CallRecord> incoming);

  // Closes every call still in progress with `reason` (the engine that carried them is
  // gone) and saves. True when there was one.
  bool close_all_active(const std::string& reason, std::uint64_t at = now());

  // Marks the call in progress as passed on (or clears the mark). False when it is not in
  // progress.
  bool set_forwarded(std::string_view call_id, std::optional<std::string> target);

 private:
  void cap();
  void finish(ActiveCall call, std::uint64_t at, std::optional<std::string> reason);
  bool unreadable_on_disk_ = false;
};

}  // namespace history
