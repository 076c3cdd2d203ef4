// The engine control connection: commands with tokens, the reader thread, stop and kill.
#include "core/engine/engine.hpp"

#include "core/base/fs.hpp"
#include "core/base/netstring.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace engine {

namespace {

#ifdef MSG_NOSIGNAL
constexpr int kSendFlags = MSG_NOSIGNAL;  // a closed peer is an error, not a signal
#else
constexpr int kSendFlags = 0;  // macOS: SO_NOSIGPIPE is set on the socket instead
#endif

// Call it straight after the failing call, before anything else can overwrite errno.
std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

// Writes the whole frame before `deadline`. The socket stays blocking for the reader, which
// shares it; each send here only takes what fits now and the wait is a poll.
std::expected<void, std::error_code> send_all(int fd, std::string_view bytes,
                                              std::chrono::steady_clock::time_point deadline) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), kSendFlags | MSG_DONTWAIT);
    if (n >= 0) {
      // A send may take only part of the frame: if 60 of 100 bytes fit, the next pass offers the
      // remaining 40.
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(last_error());
    // Rounded up, so that 0.4 ms left becomes a wait of 1 ms; rounding down would give 0 and
    // report a time-out before the deadline.
    const auto left = std::chrono::ceil<milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::unexpected(std::make_error_code(std::errc::timed_out));
    // Whether the poll ends by room, an error on the socket or the time running out, the loop goes
    // back to send, which either makes progress, reports the error or leads to the deadline check
    // again.
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR)
      return std::unexpected(last_error());
  }
  return {};
}

// A missing or wrongly typed field keeps its default, so a reply without a boolean "ok" counts as
// a refusal and one without string data carries none.
Response reply_of(const json::Value& v) {
  Response r;
  if (auto ok = v.find("ok"); ok != v.end() && ok->is_boolean()) r.ok = ok->get<bool>();
  if (auto data = v.find("data"); data != v.end() && data->is_string())
    r.data = data->get<std::string>();
  return r;
}

// One decoded payload: a reply goes to its command, an event to the callback.
void dispatch(std::string_view payload, Pending& pending, const EventCallback& on_event) {
  // A payload that is not a JSON object is dropped and the connection carries on; only a framing
  // error ends it.
  auto parsed = json::parse_value(payload);
  if (!parsed || !parsed->is_object()) return;
  const json::Value& v = *parsed;
  if (auto resp = v.find("response"); resp != v.end() && resp->is_boolean() && resp->get<bool>()) {
    std::string token;
    if (auto t = v.find("token"); t != v.end() && t->is_string()) token = t->get<std::string>();
    // take removes the entry before the slot is filled, so a second reply with the same token, or
    // one whose command has given up, finds nothing and is dropped.
    if (auto slot = pending.take(token)) slot->fulfil(reply_of(v));
    return;
  }
  // The callback runs on the reader thread. A command sent from inside it would wait for a reply
  // that only this thread can read, and so would run into its time-out.
  if (v.contains("event") && on_event) on_event(v);
}

}  // namespace

// --- Errors ---------------------------------------------------------------------------------

EngineError EngineError::binary_missing(const std::filesystem::path& exe) {
  return {Kind::BinaryMissing, exe.string()};
}

EngineError EngineError::io(const std::error_code& ec) {
  return {Kind::Io, fsutil::error_text(ec)};
}

// Gives the Italian text for the user. Only BinaryMissing, Io, Timeout and Refused use `detail`,
// and Refused shows it unchanged, so whoever creates that kind must supply a complete message.
std::string EngineError::display() const {
  switch (kind) {
    case Kind::BinaryMissing:
      return "motore SIP non trovato: " + detail;
    case Kind::Io:
      return "errore di I/O: " + detail;
    case Kind::NotResponding:
      return "il motore SIP non risponde";
    case Kind::AuthFailed:
      return "autenticazione con il motore SIP non riuscita";
    case Kind::Timeout:
      return "timeout del comando '" + detail + "'";
    case Kind::Stopped:
      return "il motore SIP si è fermato";
    case Kind::BadResponse:
      return "risposta del motore non valida";
    case Kind::Refused:
      return detail;
  }
  return {};
}

// --- Waiting commands -----------------------------------------------------------------------

void ReplySlot::fulfil(Response r) {
  {
    std::lock_guard lock(m_);
    // The first outcome wins: a second reply, or one arriving after close, changes nothing.
    if (reply_ || closed_) return;
    reply_ = std::move(r);
  }
  // Notified after the lock is released, so the woken thread does not block on it at once.
  cv_.notify_all();
}

// A reply already stored is kept, and wait looks for it first, so a command answered just before
// the link ended still gets its answer.
void ReplySlot::close() {
  {
    std::lock_guard lock(m_);
    closed_ = true;
  }
  cv_.notify_all();
}

ReplySlot::Outcome ReplySlot::wait(milliseconds timeout, Response& out) {
  std::unique_lock lock(m_);
  // The predicate covers spurious wake-ups and also a reply that came before the wait began.
  if (!cv_.wait_for(lock, timeout, [&] { return reply_ || closed_; })) return Outcome::TimedOut;
  if (reply_) {
    // The reply is moved out, so a slot serves one wait; `out` is untouched on the other outcomes.
    out = std::move(*reply_);
    return Outcome::Reply;
  }
  return Outcome::Closed;
}

std::shared_ptr<ReplySlot> Pending::enter(const std::string& token) {
  auto slot = std::make_shared<ReplySlot>();
  std::lock_guard lock(m_);
  // Checked under the mutex that close_all holds while setting the flag: a slot is either in the
  // map in time to be closed there, or closed here. No command can slip in between and wait for
  // nothing.
  if (closed_) {
    slot->close();
    return slot;
  }
  slots_[token] = slot;
  return slot;
}

void Pending::remove(const std::string& token) {
  std::lock_guard lock(m_);
  slots_.erase(token);
}

// Passes the map's share of the slot to the caller, or null when nobody waits under the token.
std::shared_ptr<ReplySlot> Pending::take(const std::string& token) {
  std::lock_guard lock(m_);
  auto it = slots_.find(token);
  if (it == slots_.end()) return nullptr;
  auto slot = std::move(it->second);
  slots_.erase(it);
  return slot;
}

void Pending::close_all() {
  std::unordered_map<std::string, std::shared_ptr<ReplySlot>> slots;
  {
    std::lock_guard lock(m_);
    closed_ = true;
    // Swapped out so that the slots are closed without holding the map's mutex.
    slots.swap(slots_);
  }
  for (auto& [token, slot] : slots) slot->close();
}

// --- Reader ---------------------------------------------------------------------------------

void read_loop(int fd, std::shared_ptr<Pending> pending, EventCallback on_event) {
  std::string buf(16384, '\0');
  // Lives across reads, because a frame may be spread over several chunks and one chunk may hold
  // several frames.
  netstring::Decoder decoder;
  for (bool open = true; open;) {
    const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the other end has closed; any error but an interruption ends the link as well.
    if (n <= 0) break;
    auto frames = decoder.push(std::string_view(buf.data(), static_cast<std::size_t>(n)));
    // After a framing error the start of the next frame is unknown, so the link is given up.
    if (!frames) break;
    for (const auto& payload : *frames) dispatch(payload, *pending, on_event);
  }
  ::shutdown(fd, SHUT_RDWR);
  // Follows the shutdown, which makes later writes fail, and precedes the stop event, so waiting
  // commands are released even if the callback takes long.
  pending->close_all();
  if (on_event)
    on_event(json::Value{{"class", "engine"}, {"event", true}, {"type", "ENGINE_STOPPED"}});
  ::close(fd);
}

// --- The handle -----------------------------------------------------------------------------

Engine::Engine(std::filesystem::path dir, std::shared_ptr<Pending> pending, process::Child child,
               int socket)
    : dir_(std::move(dir)),
      pending_(std::move(pending)),
      child_(std::move(child)),
      writer_(socket) {}

// The detached reader has its own descriptor, its own share of Pending and its own copy of the
// callback, so it may outlive this object and deliver ENGINE_STOPPED afterwards.
Engine::~Engine() {
  std::optional<process::Child> child;
  {
    std::lock_guard lock(child_m_);
    // Taken out under the lock but killed outside it, so is_running does not block meanwhile.
    // After shutdown() there is nothing left to take.
    child = std::exchange(child_, std::nullopt);
  }
  if (child) child->kill_and_wait();
  // The reader ends with the process; shutting the socket makes sure of it.
  std::lock_guard lock(writer_m_);
  if (writer_ >= 0) {
    ::shutdown(writer_, SHUT_RDWR);
    ::close(writer_);
    writer_ = -1;
  }
}

std::expected<Response, EngineError> Engine::command(std::string_view name,
                                                     std::optional<std::string_view> params,
                                                     milliseconds timeout) {
  // The atomic counter gives concurrent commands distinct tokens: "t1", "t2" and so on.
  const std::string token = "t" + std::to_string(next_token_.fetch_add(1));
  json::Ordered message;
  message["command"] = std::string(name);
  if (params) message["params"] = std::string(*params);
  message["token"] = token;
  const auto frame = netstring::encode(json::dump(message));

  // Registered before the write, since the reply may reach the reader before send_all has even
  // returned.
  auto slot = pending_->enter(token);
  std::error_code write_error;
  {
    // Held for the whole frame, so frames from different threads cannot mix. The deadline is
    // computed after the lock is obtained, so queueing for it does not use up the time-out.
    std::lock_guard lock(writer_m_);
    if (auto w = send_all(writer_, frame, std::chrono::steady_clock::now() + timeout); !w) {
      write_error = w.error();
      pending_->remove(token);
      // An engine that has not read for the whole time-out is hung, and a frame cut off
      // half-way can never be followed by another: the link ends here, and with it the reader,
      // which delivers the stop event.
      if (write_error == std::errc::timed_out) ::shutdown(writer_, SHUT_RDWR);
    }
  }
  if (write_error) {
    if (write_error == std::errc::timed_out) {
      // Nobody can drive it any more, yet it would keep its lines registered and ringing.
      std::lock_guard lock(child_m_);
      if (child_) child_->kill();
    }
    // Writing to a link that has already ended gives Io; Stopped is reported only when the link
    // ends while the reply is awaited.
    return std::unexpected(EngineError::io(write_error));
  }
  Response reply;
  // The time-out starts afresh here, separate from the time spent writing.
  switch (slot->wait(timeout, reply)) {
    case ReplySlot::Outcome::Reply:
      return reply;
    case ReplySlot::Outcome::Closed:
      return std::unexpected(EngineError::of(EngineError::Kind::Stopped));
    case ReplySlot::Outcome::TimedOut:
      break;
  }
  pending_->remove(token);  // a late reply is now dropped by the reader
  return std::unexpected(EngineError::of(EngineError::Kind::Timeout, std::string(name)));
}

// False once the process has ended, and also as soon as shutdown or the destructor has taken the
// child.
bool Engine::is_running() {
  std::lock_guard lock(child_m_);
  return child_ && child_->running();
}

void Engine::shutdown() {
  (void)command("quit", std::nullopt, milliseconds(500));
  std::optional<process::Child> child;
  {
    std::lock_guard lock(child_m_);
    // Whoever takes the child ends it; a concurrent shutdown finds none and returns at once.
    child = std::exchange(child_, std::nullopt);
  }
  if (!child) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (;;) {
    // The process gets 3 s to leave by itself, looked at every 50 ms, before it is killed.
    if (std::chrono::steady_clock::now() >= deadline) {
      child->kill_and_wait();
      return;
    }
    if (child->try_wait()) return;
    std::this_thread::sleep_for(milliseconds(50));
  }
}

}  // namespace engine
