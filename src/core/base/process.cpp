// Child processes: started with posix_spawn and explicit descriptors, watched and killed.
#include "core/base/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

// Starts a child process with a chosen command line, environment, directory and set of
// descriptors, then follows it to its end through waitpid. spawn prepares everything in this
// process, hands it to posix_spawn and wraps the pid in a Child. The kernel gives out an exit
// status once, so whichever Child method reaps the process stores it in status_, and the others
// answer from there. spawn does not search PATH; find_in_path does that beforehand for a bare
// name.
extern char** environ;

namespace process {

namespace {
std::error_code errno_code(int e) { return std::error_code(e, std::generic_category()); }

// Ties the destroy call to scope, so the early returns of spawn release the action list too.
struct FileActions {
  posix_spawn_file_actions_t fa;
  FileActions() { posix_spawn_file_actions_init(&fa); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa); }
};
struct Attr {
  posix_spawnattr_t a;
  Attr() { posix_spawnattr_init(&a); }
  ~Attr() { posix_spawnattr_destroy(&a); }
};
}  // namespace

std::expected<Child, std::error_code> spawn(const SpawnOptions& opts) {
  std::vector<std::string> argv_s;
  argv_s.push_back(opts.exe.string());
  argv_s.insert(argv_s.end(), opts.args.begin(), opts.args.end());
  std::vector<char*> argv;
  // Pointers are taken only once argv_s is complete: a later push_back could move the strings and
  // leave argv dangling.
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_s;
  // environ itself may be null, for instance after clearenv.
  for (char** e = environ; e && *e; ++e) {
    const std::string entry(*e);
    const auto eq = entry.find('=');
    // An entry without "=" gives npos, and substr then takes the whole entry as the name.
    const std::string name = entry.substr(0, eq);
    bool replaced = false;
    for (const auto& [k, v] : opts.env)
      if (k == name) replaced = true;
    if (!replaced) env_s.push_back(entry);
  }
  for (const auto& [k, v] : opts.env) env_s.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Sources that sit where another target goes are first copied out of the way.
  std::vector<int> temp_fds;
  auto cleanup = [&] {
    for (int fd : temp_fds) ::close(fd);
  };
  // First number above the child's own: with two inherited descriptors the targets are 0 to 4 and
  // this is 5.
  const int targets_end = 3 + static_cast<int>(opts.inherit.size());
  auto safe_source = [&](int fd) -> int {
    if (fd >= 0 && fd < targets_end) {
      // With targets_end 5 the copy lands at 21 or higher, clear of every target. Close-on-exec
      // keeps the copy itself out of the child, while the dup2 made from it is inherited.
      const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, targets_end + 16);
      if (copy >= 0) temp_fds.push_back(copy);
      return copy;
    }
    return fd;
  };

  FileActions fa;
  int rc = 0;
  auto std_stream = [&](int src, int target, int flags) {
    if (rc) return;
    if (src < 0) {
      rc = posix_spawn_file_actions_addopen(&fa.fa, target, "/dev/null", flags, 0);
    } else {
      const int s = safe_source(src);
      rc = s < 0 ? errno : posix_spawn_file_actions_adddup2(&fa.fa, s, target);
    }
  };
  // Inherited descriptors first, while the standard numbers still hold what they held.
  std::vector<int> sources;
  for (int fd : opts.inherit) sources.push_back(safe_source(fd));
  const int in = safe_source(opts.stdin_fd), out = safe_source(opts.stdout_fd),
            err = safe_source(opts.stderr_fd);
  for (std::size_t i = 0; i < sources.size() && !rc; ++i) {
    if (sources[i] < 0) {
      // Covers a negative entry in inherit as well as a copy that failed.
      rc = EBADF;
      break;
    }
    rc = posix_spawn_file_actions_adddup2(&fa.fa, sources[i], 3 + static_cast<int>(i));
  }
  std_stream(in, 0, O_RDONLY);
  std_stream(out, 1, O_WRONLY);
  std_stream(err, 2, O_WRONLY);
  // Must follow the dup2 actions, which still read from sources at or above targets_end.
  if (!rc) rc = posix_spawn_file_actions_addclosefrom_np(&fa.fa, targets_end);
  if (!rc && opts.cwd) rc = posix_spawn_file_actions_addchdir_np(&fa.fa, opts.cwd->c_str());
  if (rc) {
    cleanup();
    return std::unexpected(errno_code(rc));
  }

  Attr attr;
  // The child starts with default signal handling and an empty signal mask.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr.a, &none);
  posix_spawnattr_setsigdefault(&attr.a, &all);
  posix_spawnattr_setflags(&attr.a, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  rc = posix_spawn(&pid, argv_s[0].c_str(), &fa.fa, &attr.a, argv.data(), envp.data());
  // The actions run during posix_spawn, so the copies have to stay open until it has returned.
  cleanup();
  if (rc) return std::unexpected(errno_code(rc));
  return Child(pid);
}

std::optional<int> Child::try_wait() {
  if (status_) return status_;
  if (pid_ <= 0) return std::nullopt;
  int st = 0;
  const pid_t r = ::waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    // Death by a signal is reported as a shell does: SIGKILL (9) gives 137.
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return status_;
  }
  return std::nullopt;
}

bool Child::running() {
  if (status_ || pid_ <= 0) return false;
  int st = 0;
  const pid_t r = ::waitpid(pid_, &st, WNOHANG);
  if (r == 0) return true;
  if (r == pid_) status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return false;
}

int Child::wait() {
  if (status_) return *status_;
  if (pid_ <= 0) return -1;
  int st = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid_, &st, 0);
    if (r == pid_) break;
    // A signal handled in this process interrupts waitpid with EINTR, which is no answer about the
    // child; other errors end the wait with -1.
    if (r < 0 && errno != EINTR) return -1;
  }
  status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return *status_;
}

std::optional<int> Child::wait_for(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Asked before the deadline is checked, so a zero timeout still looks once.
    if (auto s = try_wait()) return s;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void Child::signal(int sig) {
  // kill treats 0 and negative pids as groups of processes, hence the pid_ test; after reaping,
  // the system may give the number to another process, hence the status_ test.
  if (pid_ > 0 && !status_) ::kill(pid_, sig);
}

void Child::kill_and_wait() {
  if (pid_ <= 0 || status_) return;
  kill();
  wait();
}

std::filesystem::path find_in_path(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  if (!path) return name;
  std::string p(path);
  std::size_t start = 0;
  while (start <= p.size()) {
    const auto end = p.find(':', start);
    const std::string dir =
        p.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty()) {
      const auto cand = std::filesystem::path(dir) / name;
      if (::access(cand.c_str(), X_OK) == 0) return cand;
    }
    // The last directory has no colon after it; without this break, npos + 1 would wrap to 0 and
    // restart the search.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return name;
}

}  // namespace process
