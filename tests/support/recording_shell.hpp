// A desktop stand-in for unit tests: records every event and window request, answers
// dialogs from a script, and can be told to refuse.
#pragma once

#include "core/desktop/shell.hpp"

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

// Stands in for the desktop by writing down what the core asks of it and answering from public
// fields that a test sets. Window requests go through `window_call`, which checks that the window
// exists before `record` appends a line to `calls_`; events go to `events_`, and dialogs take
// their answers from a queue. `mu_` guards the recorded lists, so the core may call in from
// several threads while a test reads copies. The answer fields have no lock of their own for the
// test to take, so set them before other threads start calling.
class RecordingShell : public Shell {
 public:
  struct Event {
    std::string name;
    json::Value payload;
  };

  // --- what the core did -------------------------------------------------------------
  std::vector<Event> events() {
    // The copy is made under the lock, so a test can walk through it while `emit` goes on adding
    // events.
    std::lock_guard l(mu_);
    return events_;
  }
  std::vector<Event> events_named(const std::string& name) {
    std::lock_guard l(mu_);
    std::vector<Event> out;
    for (const auto& e : events_)
      if (e.name == name) out.push_back(e);
    return out;
  }
  // Window requests and notifications in order, e.g. "show", "focus", "on_top:true",
  // "size:740x900", "attention:critical", "notify:title|body", "open_url:...", "exit:0".
  std::vector<std::string> calls() {
    std::lock_guard l(mu_);
    return calls_;
  }
  // Forgets events and calls only: `dialogs_seen`, the queued dialog answers and the other
  // settings stay as they were.
  void clear() {
    std::lock_guard l(mu_);
    events_.clear();
    calls_.clear();
  }

  // --- how the desktop answers ---------------------------------------------------------
  bool window_exists = true;
  // A refused window request is still recorded and then returns false; with `window_exists` false
  // it leaves no record at all.
  bool refuse_window = false;
  bool refuse_notify = false;
  // Runs inside notify(), as a desktop's notification service that takes its time.
  std::function<void()> while_notifying;
  bool focused = false;
  std::optional<double> scale = 1.0;
  std::optional<WindowSize> inner = WindowSize{380, 640};
  std::filesystem::path resources = NUVORA_SOURCE_DIR "/resources";
  std::filesystem::path exe_dir = NUVORA_BIN_DIR;
  // Answers of the next file dialogs, in order; an empty queue answers "cancelled".
  std::deque<std::expected<std::optional<std::filesystem::path>, std::string>> dialog_answers;
  std::vector<FileDialog> dialogs_seen;
  std::expected<void, std::string> url_answer = {};

  bool emit(std::string_view event, const json::Value& payload) override {
    std::lock_guard l(mu_);
    events_.push_back({std::string(event), payload});
    return true;
  }
  bool has_main_window() override { return window_exists; }
  bool window_unminimize() override { return window_call("unminimize"); }
  bool window_show() override { return window_call("show"); }
  bool window_hide() override { return window_call("hide"); }
  bool window_minimize() override { return window_call("minimize"); }
  bool window_focus() override { return window_call("focus"); }
  // Empty means there is no window, which differs from a window without focus. `window_focus`
  // doesn't change `focused`; the test sets it.
  std::optional<bool> window_is_focused() override {
    if (!window_exists) return std::nullopt;
    return focused;
  }
  bool window_set_always_on_top(bool on) override {
    return window_call(std::string("on_top:") + (on ? "true" : "false"));
  }
  std::optional<double> window_scale_factor() override {
    return window_exists ? scale : std::nullopt;
  }
  std::optional<WindowSize> window_inner_size() override {
    return window_exists ? inner : std::nullopt;
  }
  bool window_set_logical_size(double w, double h) override {
    return window_call("size:" + num(w) + "x" + num(h));
  }
  bool window_request_attention(Attention kind) override {
    return window_call(std::string("attention:") +
                       (kind == Attention::Critical ? "critical" : "informational"));
  }
  bool notify(std::string_view title, std::string_view body) override {
    // The hook runs before the call is recorded and without `mu_` held, so it may block or read
    // `calls()` without a deadlock.
    if (while_notifying) while_notifying();
    record("notify:" + std::string(title) + "|" + std::string(body));
    return !refuse_notify;
  }
  std::expected<std::optional<std::filesystem::path>, std::string> open_file_dialog(
      const FileDialog& d) override {
    return next_dialog("open", d);
  }
  std::expected<std::optional<std::filesystem::path>, std::string> save_file_dialog(
      const FileDialog& d) override {
    return next_dialog("save", d);
  }
  std::expected<void, std::string> open_url(std::string_view url) override {
    record("open_url:" + std::string(url));
    return url_answer;
  }
  std::filesystem::path resource_dir() override { return resources; }
  std::filesystem::path executable_dir() override { return exe_dir; }
  void exit(int status) override { record("exit:" + std::to_string(status)); }

 private:
  // Whole numbers lose their decimals so that expected strings stay short: 740.0 gives "740",
  // while 740.5 gives "740.500000".
  static std::string num(double v) {
    const auto i = static_cast<long long>(v);
    return static_cast<double>(i) == v ? std::to_string(i) : std::to_string(v);
  }
  void record(std::string c) {
    std::lock_guard l(mu_);
    calls_.push_back(std::move(c));
  }
  bool window_call(std::string c) {
    if (!window_exists) return false;
    record(std::move(c));
    return !refuse_window;
  }
  // Both dialog kinds share one answer queue, so answers are used in the order of the calls,
  // whether open or save. The line goes straight into `calls_` because `record` would lock `mu_` a
  // second time, which a `std::mutex` doesn't allow.
  std::expected<std::optional<std::filesystem::path>, std::string> next_dialog(
      const char* kind, const FileDialog& d) {
    std::lock_guard l(mu_);
    dialogs_seen.push_back(d);
    calls_.push_back(std::string("dialog:") + kind + ":" + d.title);
    if (dialog_answers.empty()) return std::optional<std::filesystem::path>{};
    auto a = dialog_answers.front();
    dialog_answers.pop_front();
    return a;
  }

  std::mutex mu_;
  std::vector<Event> events_;
  std::vector<std::string> calls_;
};

}  // namespace test_support
