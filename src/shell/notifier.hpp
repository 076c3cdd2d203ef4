// Desktop notifications: the desktop's notification service, else a balloon from the tray.
#pragma once

#include <functional>
#include <string_view>

namespace shell {

class Notifier {
 public:
  // `fallback` shows the notification another way (the tray's balloon) and tells whether it
  // could; it is used when no notification service answers.
  explicit Notifier(std::function<bool(std::string_view, std::string_view)> fallback = {});

  // Safe from any thread; waits at most a few seconds for the service's answer.
  bool notify(std::string_view title, std::string_view body);

 private:
  std::function<bool(std::string_view, std::string_view)> fallback_;
};

// The body for a service that reads a small markup in it: the text's own '&', '<' and '>'
// escaped, so it shows as written.
std::string escape_markup(std::string_view text);

}  // namespace shell
