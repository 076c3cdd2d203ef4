// The page's history commands: the finished calls with contact and line names, and clearing.
#pragma once

#include "core/contacts/contacts.hpp"
#include "core/history/history.hpp"

#include <expected>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

class AppState;
class Dispatcher;

// One row of the history screen: the record's ten fields, then `contact` and `line`.
struct HistoryView {
  history::CallRecord record;
  std::optional<std::string> contact;  // name of the first contact with a matching phone
  std::optional<std::string> line;     // line name of the record's account
};

namespace history {

// ASCII-lower-cased address of record -> line name.
using LineNames = std::unordered_map<std::string, std::string>;

json::Ordered to_json(const HistoryView& v);
json::Ordered to_json(const std::vector<HistoryView>& list);

// One row per record, in list order; callers are named through the book's number index.
std::vector<HistoryView> build_view(const contacts::ContactStore& book,
                                    const std::vector<CallRecord>& records, const LineNames& lines);

// Line names are read before any lock; then the contact lock, then the history lock.
std::vector<HistoryView> get_history(AppState& st);
// Empties the finished records (calls in progress stay) once the emptied list is saved.
std::expected<void, std::error_code> clear_history(AppState& st);

// get_history, clear_history: synchronous, no arguments.
void register_commands(Dispatcher& d);

}  // namespace history
