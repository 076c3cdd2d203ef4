// Child processes: started with posix_spawn and explicit descriptors, watched and killed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace process {

struct SpawnOptions {
  std::filesystem::path exe;
  std::vector<std::string> args;  // argv[1..]; argv[0] is the executable's path
  std::optional<std::filesystem::path> cwd;
  // Added to the program's own environment (a name already there is replaced).
  std::vector<std::pair<std::string, std::string>> env;
  // Descriptors for the child's standard streams; -1 means the null device.
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
  // Further descriptors the child inherits, at 3, 4, ... in this order. Every other
  // descriptor of this process stays closed in the child.
  std::vector<int> inherit;
};

// A started process. Dropping it neither waits nor kills: call kill_and_wait for that.
class Child {
 public:
  Child() = default;
  explicit Child(pid_t pid) : pid_(pid) {}
  Child(Child&& o) noexcept : pid_(std::exchange(o.pid_, -1)), status_(o.status_) {}
  Child& operator=(Child&& o) noexcept {
    pid_ = std::exchange(o.pid_, -1);
    status_ = o.status_;
    return *this;
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  bool valid() const { return pid_ > 0; }
  // The exit status once the process has ended (reaped), without waiting. An error of the
  // question counts as not ended.
  std::optional<int> try_wait();
  // True while the process has not ended; false once ended or when the question fails.
  bool running();
  int wait();
  // Waits at most `timeout`; the status when it ended in time.
  std::optional<int> wait_for(std::chrono::milliseconds timeout);
  void signal(int sig);
  void kill() { signal(9); }
  void kill_and_wait();

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

std::expected<Child, std::error_code> spawn(const SpawnOptions& opts);

// Searches PATH like a shell for a bare name; returns the name unchanged when not found.
std::filesystem::path find_in_path(const std::string& name);

}  // namespace process
