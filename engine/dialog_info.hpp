// Reader of dialog-info XML bodies (NOTIFY of the "dialog" event package) into extension states.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace dialog_info {

// What one watch keeps of the far end's bodies: bodies above the size are refused, dialogs
// beyond the number are not kept (only those not terminated count: a PBX lists the calls
// that ended as well), ids and states are cut to the text length.
inline constexpr std::size_t kMaxBody = 64 * 1024;
inline constexpr std::size_t kMaxDialogs = 32;
inline constexpr std::size_t kMaxText = 256;

struct Document {
  bool full = true;  // state="full": replaces what was known
  // Dialog id -> state ("early", "confirmed", ...): at most kMaxDialogs not terminated, and
  // in a partial document the terminated ones it ends (as many as the body holds).
  std::map<std::string, std::string> dialogs;
};

// None when the body is not a dialog-info document, is too large or declares a document type.
std::optional<Document> parse(std::string_view xml);

// Folds a document into the dialogs known so far, keeping at most kMaxDialogs (none of them
// terminated).
void merge(std::map<std::string, std::string>& known, const Document& doc);

// "busy" when any dialog is confirmed, "ringing" when any is early, proceeding or trying,
// otherwise "free".
std::string extension_state(const std::map<std::string, std::string>& dialogs);

}  // namespace dialog_info
