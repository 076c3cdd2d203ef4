// The page's history commands: the finished calls with contact and line names, and clearing.
#pragma once

#include "core/contacts.hpp"
#include "core/history.hpp"

#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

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

// One row per record, in list order.
std::vector<HistoryView> build_view(const std::vector<contacts::Contact>& contacts,
                                    const std::vector<CallRecord>& records,
                                    const LineNames& lines);

// Takes the contact lock, then the history lock (the order every holder of both uses).
std::vector<HistoryView> get_history(std::mutex& contacts_lock, const contacts::ContactStore& store,
                                     std::mutex& history_lock, const History& history,
                                     const LineNames& lines);

// Empties the finished records (calls in progress stay) and saves.
std::expected<void, std::error_code> clear_history(std::mutex& history_lock, History& history);

}  // namespace history
