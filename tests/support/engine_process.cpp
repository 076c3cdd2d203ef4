// A telephony engine process for a test, with a control client.
#include "support/engine_process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/base/fs.hpp"
#include "core/base/ids.hpp"
#include "support/ports.hpp"

namespace test_support {

namespace fs = std::filesystem;

// Starts a telephony engine as a child process and talks to it over a netstring/JSON control
// connection. The start writes a config, spawns the engine, gets a client by a connected socket
// pair or by TCP, and sends the key with the auth command. A reader thread in the client sorts
// arriving frames into replies, filed by token, and events, kept in order; callers wait for both
// on one mutex and condition variable. Teardown asks for a quit, kills the engine if it lingers,
// then drops the client.
std::string text_of(const json::Value& ev, const char* key) {
  return ev.is_object() && ev.contains(key) && ev[key].is_string() ? ev[key].get<std::string>()
                                                                   : std::string{};
}

ControlClient::ControlClient(int fd) : fd_(fd) {
  int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  reader_ = std::thread([this] { read_loop(); });
}

ControlClient::~ControlClient() {
  {
    // A reader held by stop_reading sleeps on cv_, not in recv, so it needs this flag and the
    // notify; the shutdown wakes one blocked in recv.
    std::lock_guard lock(mu_);
    ending_ = true;
  }
  cv_.notify_all();
  ::shutdown(fd_, SHUT_RDWR);
  // Join before closing: a closed number could be given to another file while the reader still
  // uses it.
  reader_.join();
  ::close(fd_);
}

std::unique_ptr<ControlClient> ControlClient::connect(std::uint16_t port,
                                                      std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  // The deadline is checked after a failed try, so even a zero timeout makes one attempt. Each try
  // takes a new socket, since one whose connect failed cannot be relied on again.
  for (;;) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
      return std::make_unique<ControlClient>(fd);
    if (fd >= 0) ::close(fd);
    if (std::chrono::steady_clock::now() >= until) return nullptr;
    std::this_thread::sleep_for(5ms);
  }
}

// Runs on reader_ until the peer closes, recv fails, a frame is unreadable or the destructor ends
// it. The decoder is kept across reads because one recv may end in the middle of a frame.
void ControlClient::read_loop() {
  netstring::Decoder dec;
  char buf[16384];
  std::string why = "stopped";
  for (;;) {
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return !paused_ || ending_; });
      if (ending_) break;
    }
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      why = n == 0 ? "closed by the peer" : std::string("recv: ") + std::strerror(errno);
      break;
    }
    // Acknowledge at once: a peer without TCP_NODELAY would otherwise wait for a delayed ACK
    // before its next small frame.
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
    auto frames = dec.push(std::string_view(buf, static_cast<std::size_t>(n)));
    if (!frames) {
      why = "unreadable frame after " + std::to_string(events_.size()) + " events";
      break;
    }
    std::lock_guard lock(mu_);
    for (const auto& f : *frames) {
      auto v = json::parse_value(f);
      if (!v || !v->is_object()) continue;
      if (v->value("response", false)) {
        Reply r;
        r.received = true;
        r.ok = v->value("ok", false);
        if (v->contains("data") && (*v)["data"].is_string())
          r.data = (*v)["data"].get<std::string>();
        // A reply that comes after its command timed out stays here unread; tokens (t1, t2, ...)
        // are not reused, so a later command cannot take it for its own.
        replies_[v->value("token", std::string{})] = r;
      } else {
        events_.push_back(*v);
      }
    }
    cv_.notify_all();
  }
  std::lock_guard lock(mu_);
  closed_ = true;
  close_reason_ = why;
  cv_.notify_all();
}

std::string ControlClient::close_reason() {
  std::lock_guard lock(mu_);
  return close_reason_;
}

// The reader looks at the flag before each recv, so no notify is needed. Nothing clears it again:
// once the reader is held, commands run into their timeout and a close by the peer goes unnoticed.
void ControlClient::stop_reading() {
  std::lock_guard lock(mu_);
  paused_ = true;
}

// Loops because send may take only part of the bytes. MSG_NOSIGNAL turns a broken connection into
// an error instead of a SIGPIPE that could end the test. The error is not reported; a command
// finds out by closed_ or its timeout.
void ControlClient::send_raw(const std::string& bytes) {
  std::size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += static_cast<std::size_t>(n);
  }
}

// The lock is released while sending, since the reader needs it to file what arrives. A reply that
// beats the wait is not lost: the predicate looks in replies_ before sleeping.
Reply ControlClient::command(const std::string& name, std::optional<std::string> params,
                             std::chrono::milliseconds timeout) {
  std::string token;
  {
    std::lock_guard lock(mu_);
    token = "t" + std::to_string(next_token_++);
  }
  json::Ordered msg;
  msg["command"] = name;
  if (params) msg["params"] = *params;
  msg["token"] = token;
  send_raw(netstring::encode(json::dump(msg)));
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, timeout, [&] { return replies_.contains(token) || closed_; });
  auto it = replies_.find(token);
  if (it == replies_.end()) return Reply{};
  Reply r = it->second;
  replies_.erase(it);
  return r;
}

// Scans the list from its start at each wake, so an event that came before the call matches too,
// and one already returned matches again until clear_events. The match runs with mu_ held and must
// not call this client's methods, which lock it as well.
std::optional<json::Value> ControlClient::wait_event(
    const std::function<bool(const json::Value&)>& match, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  std::optional<json::Value> found;
  cv_.wait_for(lock, timeout, [&] {
    for (const auto& e : events_)
      if (match(e)) {
        found = e;
        return true;
      }
    return closed_;
  });
  if (!found)
    for (const auto& e : events_)
      if (match(e)) found = e;
  return found;
}

std::optional<json::Value> ControlClient::wait_type(const std::string& type, const std::string& id,
                                                    std::chrono::milliseconds timeout) {
  return wait_event(
      [&](const json::Value& e) {
        return e.value("type", std::string{}) == type &&
               (id.empty() || e.value("id", std::string{}) == id);
      },
      timeout);
}

std::vector<json::Value> ControlClient::events() {
  std::lock_guard lock(mu_);
  return events_;
}

void ControlClient::clear_events() {
  std::lock_guard lock(mu_);
  events_.clear();
}

bool ControlClient::closed() {
  std::lock_guard lock(mu_);
  return closed_;
}

bool ControlClient::wait_closed(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return closed_; });
}

// Does not return null: a failure is left in error, and callers check that before ctl(), which has
// no client to refer to until a connection exists. A refused auth sets error but keeps the client.
std::unique_ptr<EngineProcess> EngineProcess::start(EngineOptions opts) {
  std::unique_ptr<EngineProcess> e(new EngineProcess());
  e->key_ = opts.key.empty() ? ids::random_hex(64) : opts.key;
  e->sip_port_ = free_port();
  std::string cfg;
  if (opts.loopback_only) cfg += "sip_listen\t127.0.0.1:" + std::to_string(e->sip_port_) + "\n";
  else e->sip_port_ = 0;
  cfg += "sip_transports\tudp,tcp\n";
  cfg += "sip_verify_server\tyes\n";
  cfg += "call_max_calls\t4\n";
  cfg += "call_accept\tno\n";
  cfg += "audio_player\t" + opts.audio_player + "\n";
  cfg += "audio_source\t" + opts.audio_source + "\n";
  cfg += "audio_alert\t" + opts.audio_alert + "\n";
  cfg += "module\tg711.so\n";
  std::uint16_t own_port = opts.pass_fd ? 0 : free_port();
  std::string listen = opts.listen.empty() ? "127.0.0.1:" + std::to_string(own_port) : opts.listen;
  // With a descriptor handed over the engine does not listen itself.
  cfg += "nuvora_listen\t" + (opts.pass_fd ? std::string("127.0.0.1:1") : listen) + "\n";
  cfg += "nuvora_auth_timeout\t" + std::to_string(opts.auth_timeout_ms) + "\n";
  cfg += "nuvora_moh\tmoh.wav\n";
  for (const auto& line : opts.config) cfg += line + "\n";
  if (!fsutil::replace_file(e->dir() / "config", cfg)) {
    e->error = "config not written";
    return e;
  }

  if (!opts.pass_fd) {
    int log =
        ::open((e->dir() / "engine.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    process::SpawnOptions so;
    so.exe = NUVORA_ENGINE_EXE;
    so.args = {"-f", e->dir().string(), "-c", "-a", "Nuvora/test"};
    if (opts.sounds) so.args.insert(so.args.end(), {"-p", opts.sounds->string()});
    so.cwd = e->dir();
    so.env = {{"NUVORA_CTRL_KEY", e->key_}};
    for (const auto& kv : opts.env) so.env.push_back(kv);
    so.stdout_fd = log;
    so.stderr_fd = log;
    auto child = process::spawn(so);
    ::close(log);
    if (!child) {
      e->error = "spawn: " + child.error().message();
      return e;
    }
    e->child_ = std::move(*child);
    e->control_port_ = own_port;
    // Tries of 50 ms within the 5 s let the loop notice early that the engine has exited, instead
    // of waiting out the full time.
    auto until = std::chrono::steady_clock::now() + 5s;
    while (!e->client_ && std::chrono::steady_clock::now() < until && e->child_.running())
      e->client_ = ControlClient::connect(own_port, 50ms);
    if (!e->client_) {
      e->error = "no control port";
      return e;
    }
  } else {
    // The connected pair of local sockets, made here as the program makes it.
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
      e->error = "control socket not made";
      return e;
    }
    int log =
        ::open((e->dir() / "engine.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    process::SpawnOptions so;
    so.exe = NUVORA_ENGINE_EXE;
    so.args = {"-f", e->dir().string(), "-c", "-a", "Nuvora/test"};
    if (opts.sounds) so.args.insert(so.args.end(), {"-p", opts.sounds->string()});
    so.cwd = e->dir();
    so.env = {{"NUVORA_CTRL_KEY", e->key_}, {"NUVORA_CTRL_FD", "3"}};
    for (const auto& kv : opts.env) so.env.push_back(kv);
    so.stdout_fd = log;
    so.stderr_fd = log;
    so.inherit = {sv[1]};
    auto child = process::spawn(so);
    ::close(log);
    ::close(sv[1]);
    if (!child) {
      ::close(sv[0]);
      e->error = "spawn: " + child.error().message();
      return e;
    }
    e->child_ = std::move(*child);
    // The pair is already connected, so there is no retry, and the client now owns sv[0]. With our
    // copy of sv[1] closed, the engine's exit ends the stream and the reader sees it.
    e->client_ = std::make_unique<ControlClient>(sv[0]);
  }
  if (opts.authenticate) {
    auto r = e->client_->command("auth", e->key_, 10s);
    if (!r.received || !r.ok) e->error = "auth refused: " + r.data;
  }
  return e;
}

// The client goes last, so its reader can keep draining what the engine writes while it shuts
// down.
EngineProcess::~EngineProcess() {
  if (client_ && !client_->closed()) client_->command("quit", std::nullopt, 1s);
  if (child_.valid() && !child_.wait_for(3s)) child_.kill_and_wait();
  client_.reset();
}

std::string EngineProcess::log() const {
  auto t = fsutil::read_file(dir() / "engine.log");
  return t ? *t : std::string{};
}

std::optional<int> EngineProcess::wait_exit(std::chrono::milliseconds timeout) {
  return child_.wait_for(timeout);
}

// The extra text goes right behind the number and must bring its own semicolon: regint 600 with
// ";x=1" gives ";regint=600;x=1;audio_codecs=...". The object is sent as text within params, not
// as nested JSON.
Reply EngineProcess::add_account(const std::string& aor, const std::string& password,
                                 unsigned regint, const std::string& extra,
                                 const std::string& transport) {
  std::string line = "\"Test\" <" + aor + ";transport=" + transport +
                     ">;regint=" + std::to_string(regint) + extra +
                     ";audio_codecs=pcma,pcmu,opus/48000/2;answermode=manual";
  json::Ordered p;
  p["line"] = line;
  p["password"] = password;
  return client_->command("nvua", json::dump(p));
}

}  // namespace test_support
