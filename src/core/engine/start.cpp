// Engine start: files, control connection, process, authentication, audio switch.
#include "core/engine/engine.hpp"

#include "core/base/fs.hpp"
#include "core/base/ids.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace engine {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

// A descriptor closed when it goes out of scope, unless released.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.release();
    }
    return *this;
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A port on 127.0.0.1 that was free a moment ago, for the engine's own listener, which it
// opens only when started by hand without a connection.
std::expected<std::uint16_t, std::error_code> free_loopback_port() {
#ifdef SOCK_CLOEXEC
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
#else
  Fd fd(::socket(AF_INET, SOCK_STREAM, 0));
#endif
  if (fd.get() < 0) return std::unexpected(last_error());
  sockaddr_in a = loopback(0);
  socklen_t len = sizeof a;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return std::unexpected(last_error());
  return ntohs(a.sin_port);
}

// The control connection, made before the engine exists: a connected pair of local sockets,
// one end for this process, the other for the engine. There is never a listener that
// another process could reach before the engine's real client.
std::expected<std::pair<Fd, Fd>, std::error_code> control_pair() {
  int sv[2];
#ifdef SOCK_CLOEXEC
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
    return std::unexpected(last_error());
#else
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return std::unexpected(last_error());
  ::fcntl(sv[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(sv[1], F_SETFD, FD_CLOEXEC);
#endif
#ifdef SO_NOSIGPIPE
  const int one = 1;
  ::setsockopt(sv[0], SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
  return std::pair<Fd, Fd>{Fd(sv[0]), Fd(sv[1])};
}

// A fresh, empty log: a new file renamed over the old one, so that an older engine that is
// still winding down keeps writing into the old file, never into this one.
std::expected<Fd, std::error_code> fresh_log(const std::filesystem::path& path) {
  const auto tmp =
      path.parent_path() / ("." + path.filename().string() + ".new-" + ids::random_hex(8));
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600));
  if (fd.get() < 0) return std::unexpected(last_error());
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const auto ec = last_error();
    ::unlink(tmp.c_str());
    return std::unexpected(ec);
  }
  return fd;
}

// Copies a resource into the engine directory; a failure leaves the engine without it.
void copy_quietly(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (auto bytes = fsutil::read_file(from)) (void)fsutil::replace_file(to, *bytes);
}

void name_this_thread(const char* name) {
#if defined(__APPLE__)
  ::pthread_setname_np(name);
#else
  ::pthread_setname_np(::pthread_self(), name);
#endif
}

}  // namespace

std::expected<std::shared_ptr<Engine>, EngineError> Engine::start(const EngineConfig& config,
                                                                  EventCallback on_event) {
  using Kind = EngineError::Kind;
  auto io = [](const std::error_code& ec) { return std::unexpected(EngineError::io(ec)); };

  std::error_code ec;
  if (!std::filesystem::exists(config.exe, ec))
    return std::unexpected(EngineError::binary_missing(config.exe));
  if (auto made = fsutil::create_private_dir(config.dir); !made) return io(made.error());

  auto port = free_loopback_port();
  if (!port) return io(port.error());
  auto key = ids::try_random_hex(64);
  if (!key) return io(key.error());

  if (auto w = fsutil::replace_file(config.dir / "config", config_text(config, *port)); !w)
    return io(w.error());
  if (config.cafile) copy_quietly(*config.cafile, config.dir / "cacert.pem");
  if (config.moh) copy_quietly(*config.moh, config.dir / "moh.wav");
  if (auto w = fsutil::replace_file(config.dir / "accounts", ""); !w) return io(w.error());
  auto log = fresh_log(config.dir / "engine.log");
  if (!log) return io(log.error());
  auto link = control_pair();
  if (!link) return io(link.error());
  Fd sock = std::move(link->first);

  process::SpawnOptions opts;
  opts.exe = config.exe;
  opts.args = engine_args(config);
  opts.cwd = config.dir;
  // The engine talks on the connected socket it inherits as descriptor 3.
  opts.env = {{"NUVORA_CTRL_KEY", *key}, {"NUVORA_CTRL_FD", "3"}};
  opts.stdout_fd = log->get();
  opts.stderr_fd = log->get();
  opts.inherit = {link->second.get()};
  auto spawned = process::spawn(opts);
  // Only the engine holds its end, so its end of the connection closes with the engine.
  link->second.reset();
  log->reset();
  if (!spawned) return io(spawned.error());
  process::Child child = std::move(*spawned);
  const auto deadline = Clock::now() + 20s;

  auto pending = std::make_shared<Pending>();
  const int reader_fd = ::fcntl(sock.get(), F_DUPFD_CLOEXEC, 0);
  if (reader_fd < 0) {
    const auto e = last_error();
    child.kill_and_wait();
    return io(e);
  }
  try {
    std::thread([reader_fd, pending, on_event] {
      name_this_thread("baresip-ctrl");
      read_loop(reader_fd, pending, on_event);
    }).detach();
  } catch (const std::system_error& e) {
    ::close(reader_fd);
    child.kill_and_wait();
    return io(e.code());
  }

  // From here on dropping the handle kills and waits for the process.
  std::shared_ptr<Engine> engine(new Engine(config.dir, pending, std::move(child), sock.release()));

  // The engine answers "auth" only once it has come up, so the wait runs to the
  // deadline of the start-up itself (or the 3 s of the answer, should that be longer). An
  // engine silent until then does not respond; only a refused or failed "auth" is an
  // authentication failure.
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
  const auto auth = engine->command("auth", *key, std::max<milliseconds>(left, 3s));
  if (!auth && auth.error().kind == Kind::Timeout)
    return std::unexpected(EngineError::of(Kind::NotResponding));
  if (!auth || !auth->ok) {
    if (!auth && auth.error().kind == Kind::Stopped) {
      // The link ended unanswered: an engine that ended meanwhile never came up.
      std::lock_guard lock(engine->child_m_);
      if (engine->child_ && engine->child_->wait_for(500ms))
        return std::unexpected(EngineError::of(Kind::NotResponding));
    }
    return std::unexpected(EngineError::of(Kind::AuthFailed));
  }
  if (auto a = engine->apply_audio(config.audio); !a) return std::unexpected(a.error());
  return engine;
}

std::expected<void, EngineError> Engine::apply_audio(const AudioConfig& audio) {
  if (audio.source_device != "default")
    if (auto r = command("ausrc", audio.source_spec(), std::chrono::seconds(3)); !r)
      return std::unexpected(r.error());
  if (audio.player_device != "default")
    if (auto r = command("auplay", audio.player_spec(), std::chrono::seconds(3)); !r)
      return std::unexpected(r.error());
  return {};
}

}  // namespace engine
