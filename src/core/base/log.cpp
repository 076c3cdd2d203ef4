// The program's log: lines on standard error, which the desktop session keeps.
#include "core/base/log.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace applog {

void warn(std::string_view line) {
  std::string out = "Nuvora: ";
  out += line;
  out += '\n';
  std::string_view rest = out;
  while (!rest.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // no log to write to: nothing else to do
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace applog
