// The control connection: the program's socket (or one loopback TCP client), netstring frames
// of JSON, the "auth" gate.
#include "control.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "settings.hpp"

namespace control {
namespace {

using Clock = std::chrono::steady_clock;

// The program answers its own commands within 5 s: one that takes no frame for as long has
// stopped reading, and the engine's thread must not wait on it.
constexpr auto kWriteDeadline = std::chrono::seconds(5);

// Reads errno, so call it straight after the failing call: a close() in between may overwrite the
// value.
std::unexpected<Error> sys_error(const std::string& what) {
  return std::unexpected(Error{what + ": " + std::strerror(errno)});
}

bool loopback(const sockaddr_storage& ss) {
  if (ss.ss_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(&ss);
    return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
  }
  if (ss.ss_family == AF_INET6) {
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(&ss);
    if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr)) return true;
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) return in6->sin6_addr.s6_addr[12] == 127;
  }
  return false;
}

// Rounds down to whole milliseconds and never goes negative, so it can be handed to poll, where a
// negative timeout would wait forever. With 0.9 ms left it gives 0, which the callers take as
// expired.
int remaining_ms(Clock::time_point deadline) {
  auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Returns a listening descriptor that the caller must close. The address is checked before the
// socket is made, so the early refusals have nothing to release.
std::expected<int, Error> own_listener(const std::string& listen) {
  auto hp = settings::parse_host_port(listen, true);
  if (!hp) return std::unexpected(Error{"nuvora_listen: " + hp.error().message});
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(hp->port);
  // inet_pton takes only a numeric dotted address; a host name such as "localhost" is refused
  // here.
  if (inet_pton(AF_INET, hp->host.c_str(), &addr.sin_addr) != 1)
    return std::unexpected(Error{"nuvora_listen: indirizzo IPv4 non valido: " + hp->host});
  // The control port carries every command of the telephone: never outside this machine.
  if ((ntohl(addr.sin_addr.s_addr) >> 24) != 127)
    return std::unexpected(Error{"nuvora_listen: solo indirizzi di loopback sono ammessi"});
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return sys_error("socket");
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) {
    // The message is built before close(), which could change errno.
    auto e = sys_error("nuvora_listen " + listen);
    ::close(fd);
    return e;
  }
  return fd;
}

// The program hands over one end of a connected pair of local sockets: nothing listens, so
// no other process can have taken the place of the program on it.
std::expected<void, Error> check_inherited(int fd) {
  int type = 0, accepting = 0;
  socklen_t len = sizeof type;
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM)
    return std::unexpected(Error{"NUVORA_CTRL_FD non è un socket di flusso"});
  // getsockopt writes the size it returned into len, so it is set again for the second query.
  len = sizeof accepting;
  if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &len) != 0 || accepting)
    return std::unexpected(Error{"NUVORA_CTRL_FD è un socket in ascolto, non una connessione"});
  sockaddr_storage ss{};
  socklen_t sl = sizeof ss;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &sl) != 0 || ss.ss_family != AF_UNIX)
    return std::unexpected(Error{"NUVORA_CTRL_FD non è un socket locale"});
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return {};
}

}  // namespace

// The loop runs over the whole of b, so authenticate() passes the real key as b: the time taken
// then follows the key's length, not how much of the offered text matches. A different length sets
// diff at the start, and no mismatch leaves the loop early.
bool same_secret(const std::string& a, const std::string& b) {
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (std::size_t i = 0; i < b.size(); ++i)
    diff |= static_cast<unsigned char>(b[i] ^ (i < a.size() ? a[i] : 0));
  return diff == 0;
}

std::expected<Link, Error> Link::accept(std::optional<int> inherited_fd, const std::string& listen,
                                        Clock::time_point deadline) {
  // With a descriptor handed over, neither `listen` nor the deadline is used. The Link takes
  // ownership only once the checks have passed.
  if (inherited_fd) {
    if (auto ok = check_inherited(*inherited_fd); !ok) return std::unexpected(ok.error());
    return Link(*inherited_fd);
  }
  auto own = own_listener(listen);
  if (!own) return std::unexpected(own.error());
  const int lfd = *own;
  // Each round measures the time left again, so interrupted waits and refused peers use up the one
  // deadline instead of restarting it.
  for (;;) {
    pollfd p{lfd, POLLIN, 0};
    int ms = remaining_ms(deadline);
    if (ms == 0) {
      ::close(lfd);
      return std::unexpected(
          Error{"nessuna connessione di controllo entro il tempo di autenticazione"});
    }
    int r = ::poll(&p, 1, ms);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      auto e = sys_error("poll");
      ::close(lfd);
      return e;
    }
    // A timeout goes back to the top, where the expired deadline closes the listener and gives the
    // error.
    if (r == 0) continue;
    sockaddr_storage peer{};
    socklen_t pl = sizeof peer;
    int cfd = ::accept4(lfd, reinterpret_cast<sockaddr*>(&peer), &pl, SOCK_CLOEXEC);
    // The client may be gone between poll and accept4; the listener stays open for another one.
    if (cfd < 0) continue;
    if (!loopback(peer)) {
      std::cerr << "control: connection from outside loopback refused\n";
      ::close(cfd);
      continue;
    }
    // Exactly one control connection: nobody else may connect afterwards.
    ::close(lfd);
    int one = 1;
    // Frames are often small, and without TCP_NODELAY the kernel may hold one back until earlier
    // data is acknowledged.
    if (::setsockopt(cfd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
      auto e = sys_error("TCP_NODELAY");
      ::close(cfd);
      return e;
    }
    return Link(cfd);
  }
}

// The moved-from Link is left with -1, so its destructor closes nothing. The mutex cannot move and
// the new Link starts with its own, so a Link must be moved before other threads write through it.
Link::Link(Link&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)),
      decoder_(std::move(o.decoder_)),
      frames_(std::move(o.frames_)),
      broken_(o.broken_) {}

Link::~Link() {
  if (fd_ >= 0) ::close(fd_);
}

// Shuts the socket down but keeps the descriptor until the destructor. A reader blocked in recv
// wakes with the end of the stream, and the number cannot be reused by another file while that
// reader still holds it.
void Link::close() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

// Returns at once while frames are queued, even on a broken connection, so what arrived before the
// end is still served. One read may complete several frames or none; with none the loop reads on.
bool Link::fill(std::optional<Clock::time_point> deadline) {
  char buf[16384];
  while (frames_.empty()) {
    if (broken_) return false;
    if (deadline) {
      pollfd p{fd_, POLLIN, 0};
      int ms = remaining_ms(*deadline);
      // Checked before every wait, so bytes that trickle in without completing a frame do not
      // extend the deadline.
      if (ms == 0) return false;
      int r = ::poll(&p, 1, ms);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
    }
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero is the far end's orderly close, a negative value an error. Both set broken_, and later
    // calls fail without touching the socket.
    if (n <= 0) {
      broken_ = true;
      return false;
    }
    auto frames = decoder_.push(std::string_view(buf, static_cast<std::size_t>(n)));
    if (!frames) {
      std::cerr << "control: " << frames.error().display() << "\n";
      broken_ = true;
      return false;
    }
    for (auto& f : *frames) frames_.push_back(std::move(f));
  }
  return true;
}

// A member of the wrong type counts as absent: a numeric "params" leaves params empty. The result
// always holds a Command, so an empty optional from next() means only that the connection ended.
std::optional<Command> Link::parse(const std::string& payload) {
  auto v = json::parse_value(payload);
  if (!v || !v->is_object()) return Command{};  // unreadable: a nameless command, refused later
  Command c;
  if (auto it = v->find("command"); it != v->end() && it->is_string())
    c.name = it->get<std::string>();
  if (auto it = v->find("params"); it != v->end() && it->is_string())
    c.params = it->get<std::string>();
  if (auto it = v->find("token"); it != v->end() && it->is_string())
    c.token = it->get<std::string>();
  return c;
}

std::expected<void, Error> Link::authenticate(const std::string& key, Clock::time_point deadline,
                                              const std::function<bool()>& ready) {
  if (!fill(deadline))
    return std::unexpected(Error{"nessuna autenticazione entro il tempo previsto"});
  // Only the first frame is taken out. Commands that came in the same read stay queued for next().
  std::string payload = std::move(frames_.front());
  frames_.erase(frames_.begin());
  auto c = parse(payload);
  if (!c || c->name != "auth") {
    reply(c ? c->token : "", false, "autenticazione richiesta");
    return std::unexpected(Error{"primo comando diverso da auth"});
  }
  // Missing params are refused like a wrong key, with the same reply.
  if (!c->params || !same_secret(*c->params, key)) {
    reply(c->token, false, "chiave non valida");
    return std::unexpected(Error{"chiave di controllo errata"});
  }
  // Reached only with the right key, so a client without it cannot set `ready` off. If it fails,
  // the program gets a negative reply and the caller an error.
  if (!ready()) {
    reply(c->token, false, "il motore telefonico non è partito");
    return std::unexpected(Error{"the telephony core did not start"});
  }
  reply(c->token, true, "");
  return {};
}

std::optional<Command> Link::next() {
  if (!fill(std::nullopt)) return std::nullopt;
  std::string payload = std::move(frames_.front());
  frames_.erase(frames_.begin());
  return parse(payload);
}

void Link::send(const std::string& payload) {
  std::string frame = netstring::encode(payload);
  // Held for the whole frame, since a frame may need several sends and another thread's bytes in
  // between would ruin the framing. The deadline starts after the lock is taken, so waiting for
  // another writer does not count against it.
  std::lock_guard lock(write_mu_);
  const auto deadline = Clock::now() + kWriteDeadline;
  std::size_t off = 0;
  while (off < frame.size()) {
    // MSG_DONTWAIT makes this one call non-blocking and leaves the socket blocking for the
    // reader's recv. MSG_NOSIGNAL turns a closed far end into an error instead of a SIGPIPE that
    // would end the process.
    ssize_t n = ::send(fd_, frame.data() + off, frame.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd_, POLLOUT, 0};
      const int ms = remaining_ms(deadline);
      const int r = ms > 0 ? ::poll(&p, 1, ms) : 0;
      if (r != 0) continue;  // room, an error for send to report, or a signal
      // Broken as if closed: the shutdown ends the reader, which stops the engine, and every
      // later write fails at once.
      std::cerr << "control: the program took nothing for "
                << std::chrono::duration_cast<std::chrono::seconds>(kWriteDeadline).count()
                << " s; the connection counts as broken\n";
      ::shutdown(fd_, SHUT_RDWR);
      return;
    }
    if (n <= 0) return;  // the reader sees the end of the connection and stops the engine
    // The kernel may take part of a frame: after 600 of 1000 bytes the next send starts at 600.
    // Progress does not renew the deadline, which covers the whole frame.
    off += static_cast<std::size_t>(n);
  }
}

// The command's token goes back unchanged, which lets the program match the reply to its command.
void Link::reply(const std::string& token, bool ok, const std::string& data) {
  json::Ordered r = {{"response", true}, {"ok", ok}, {"data", data}, {"token", token}};
  send(json::dump(r));
}

void Link::event(const json::Ordered& ev) { send(json::dump(ev)); }

}  // namespace control
