// The history export command: the rows gathered under the locks, the save dialog, the workbook.
#pragma once

#include "core/history/export.hpp"

#include <expected>
#include <optional>
#include <string>

class AppState;
class Dispatcher;
class Shell;

namespace export_ {

// The whole command: rows under the contact and history locks, the save dialog on this
// (worker) thread with no lock held, then the workbook. The saved path, or none when the
// user cancelled.
std::expected<std::optional<std::string>, ExportError> export_history(AppState& st, Shell& shell);

// export_history: asynchronous, no arguments.
void register_commands(Dispatcher& d);

}  // namespace export_
