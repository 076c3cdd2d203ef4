// Running work on the GUI thread from any thread, and the point after which nothing runs.
#pragma once

#include <functional>
#include <future>
#include <optional>

namespace shell::gui {

bool on_gui_thread();

// Runs `f` on the GUI thread: at once when called there, else queued. Dropped (false) after
// close().
bool post(std::function<void()> f);

// Ends all later posting: called once the event loop has ended, before the GUI goes away.
void close();

// Runs `f` on the GUI thread and waits for its result; none once the GUI is closing.
template <class R>
std::optional<R> ask(std::function<R()> f) {
  if (on_gui_thread()) return f();
  auto done = std::make_shared<std::promise<R>>();
  auto answer = done->get_future();
  if (!post([done, f = std::move(f)] { done->set_value(f()); })) return std::nullopt;
  return answer.get();
}

}  // namespace shell::gui
