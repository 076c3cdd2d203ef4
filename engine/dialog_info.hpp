// Reader of dialog-info XML bodies (NOTIFY of the "dialog" event package) into extension states.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace dialog_info {

struct Document {
  bool full = true;                            // state="full": replaces what was known
  std::map<std::string, std::string> dialogs;  // dialog id -> state ("early", "confirmed", ...)
};

// None when the body is not a dialog-info document.
std::optional<Document> parse(std::string_view xml);

// Folds a document into the dialogs known so far.
void merge(std::map<std::string, std::string>& known, const Document& doc);

// "busy" when any dialog is confirmed, "ringing" when any is early, proceeding or trying,
// otherwise "free".
std::string extension_state(const std::map<std::string, std::string>& dialogs);

}  // namespace dialog_info
