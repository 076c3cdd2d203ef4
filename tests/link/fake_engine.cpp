// Stand-in for the telephony engine in link tests: speaks the control protocol from a script.
//
// It reads `config` in the -f directory, takes the control connection inherited as
// NUVORA_CTRL_FD (or binds nuvora_listen itself and accepts), checks NUVORA_CTRL_KEY on the
// first command "auth", and then follows NUVORA_FAKE_SCRIPT, a JSON object:
//   "startup":   actions before it accepts (e.g. a delay, output, an early exit)
//   "connected": actions once it holds the connection, before it reads anything
//   "commands":  command name -> actions, or a list of action lists used one per occurrence
//                (the last one repeats); a command without an entry gets {"ok":true,"data":""};
//                for "auth" the entry replaces the reply to a correct key
//   "refuse_key": true to refuse every key;  "on_eof": "exit" (default) or "stay"
// Actions: {"reply":{members},"to":held name,"token":any value}, {"hold":name}, {"send":value},
// {"send_text":payload}, {"send_raw":bytes}, {"sleep_ms":n}, {"exit":status},
// {"stdout":text}, {"close":true}. In reply and send_text texts "$params" and "$token" are
// replaced.
// It reports what it saw on standard output, one line each, never the key itself.
#include "core/base/json.hpp"
#include "core/base/netstring.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

namespace {

void say(const std::string& line) {
  const std::string out = line + "\n";
  (void)!::write(1, out.data(), out.size());
}

[[noreturn]] void fail(const std::string& why, int status = 2) {
  say("fatal: " + why);
  std::_Exit(status);
}

struct Fake {
  json::Value script = json::Value::object();
  std::string key;
  int conn = -1;
  std::map<std::string, std::string> held;
  std::map<std::string, std::size_t> seen;

  void send_bytes(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(conn, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        say("send failed");
        return;
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  void send_value(const json::Value& v) { send_bytes(netstring::encode(json::dump(v))); }

  void reply(bool ok, const std::string& data, const std::string& token) {
    send_value({{"response", true}, {"ok", ok}, {"data", data}, {"token", token}});
  }

  static json::Value substitute(json::Value v, const std::string& params,
                                const std::string& token) {
    if (v.is_string()) {
      std::string s = v.get<std::string>();
      using Pair = std::pair<std::string, std::string>;
      for (const auto& [from, to] : {Pair{"$params", params}, Pair{"$token", token}})
        for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
          s.replace(at, from.size(), to);
      return s;
    }
    return v;
  }

  void end_of_link() {
    say("eof");
    ::close(conn);
    if (script.value("on_eof", std::string("exit")) == "stay")
      for (;;) ::pause();
    std::_Exit(0);
  }

  void run(const json::Value& actions, const std::string& params, const std::string& token) {
    if (!actions.is_array()) fail("actions must be a list");
    for (const auto& a : actions) {
      if (a.contains("reply")) {
        json::Value msg = {{"response", true}};
        if (a.contains("to")) {
          msg["token"] = held[a["to"].get<std::string>()];
        } else {
          msg["token"] = token;
        }
        if (a.contains("token")) msg["token"] = a["token"];
        for (const auto& [k, v] : a["reply"].items()) msg[k] = substitute(v, params, token);
        send_value(msg);
      } else if (a.contains("hold")) {
        held[a["hold"].get<std::string>()] = token;
      } else if (a.contains("send")) {
        send_value(a["send"]);
      } else if (a.contains("send_text")) {
        send_bytes(netstring::encode(substitute(a["send_text"], params, token).get<std::string>()));
      } else if (a.contains("send_raw")) {
        send_bytes(a["send_raw"].get<std::string>());
      } else if (a.contains("sleep_ms")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(a["sleep_ms"].get<int>()));
      } else if (a.contains("exit")) {
        say("exit " + std::to_string(a["exit"].get<int>()));
        std::_Exit(a["exit"].get<int>());
      } else if (a.contains("stdout")) {
        say(a["stdout"].get<std::string>());
      } else if (a.contains("close")) {
        end_of_link();
      } else {
        fail("unknown action " + json::dump(a));
      }
    }
  }

  // The scripted actions for this occurrence of a command, or null.
  const json::Value* scripted(const std::string& name) {
    const std::size_t n = seen[name]++;
    auto commands = script.find("commands");
    if (commands == script.end()) return nullptr;
    auto it = commands->find(name);
    if (it == commands->end()) return nullptr;
    const json::Value& entry = *it;
    if (!entry.empty() && entry[0].is_array()) return &entry[std::min(n, entry.size() - 1)];
    return &entry;
  }

  void handle(const json::Value& msg, bool first) {
    const std::string name = msg.value("command", std::string());
    const std::string token = msg.value("token", std::string());
    const bool has_params = msg.contains("params");
    const std::string params = has_params ? msg["params"].get<std::string>() : std::string();
    if (name == "auth") {
      say("recv auth " + token);
    } else {
      say("recv " + name + " " + token + (has_params ? " [" + params + "]" : ""));
    }
    if (first && name != "auth") fail("first command was not auth");
    if (name == "auth") {
      if (params != key || script.value("refuse_key", false)) {
        say("auth refused");
        reply(false, "chiave non valida", token);
        std::_Exit(1);
      }
      say("auth ok");
    }
    if (const json::Value* actions = scripted(name)) {
      run(*actions, params, token);
      return;
    }
    reply(true, "", token);
    if (name == "quit") {
      say("quit");
      std::_Exit(0);
    }
  }
};

std::map<std::string, std::string> read_config(const std::string& dir) {
  std::ifstream in(dir + "/config");
  if (!in) fail("no config in " + dir);
  std::map<std::string, std::string> cfg;
  std::string line;
  std::size_t lines = 0;
  while (std::getline(in, line)) {
    ++lines;
    const auto tab = line.find('\t');
    if (tab == std::string::npos) fail("config line without tab: " + line);
    cfg[line.substr(0, tab)] = line.substr(tab + 1);  // repeated keys: the last one
  }
  say("config lines " + std::to_string(lines));
  return cfg;
}

std::uint16_t port_of(const std::string& listen) {
  const std::string prefix = "127.0.0.1:";
  if (listen.rfind(prefix, 0) != 0) fail("nuvora_listen not on 127.0.0.1: " + listen);
  return static_cast<std::uint16_t>(std::stoi(listen.substr(prefix.size())));
}

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// The connection the program handed over, or one accepted on nuvora_listen.
int connection(std::uint16_t port) {
  if (const char* fd_text = std::getenv("NUVORA_CTRL_FD")) {
    const int fd = std::atoi(fd_text);
    int listening = 1;
    socklen_t len = sizeof listening;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || listening)
      fail("descriptor " + std::string(fd_text) + " is not a connected socket");
    sockaddr_storage a{};
    len = sizeof a;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0 || a.ss_family != AF_UNIX)
      fail("descriptor " + std::string(fd_text) + " is not a local socket");
    say("connection inherited fd " + std::string(fd_text));
    return fd;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = loopback(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0)
    fail("cannot listen on the control port");
  say("listener bound port " + std::to_string(port));
  const int conn = ::accept(fd, nullptr, nullptr);
  if (conn < 0) fail("accept failed");
  ::close(fd);
  const int one = 1;
  ::setsockopt(conn, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return conn;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  std::string args, dir;
  for (int i = 1; i < argc; ++i) {
    args += (i > 1 ? " " : "") + std::string(argv[i]);
    if (std::string(argv[i]) == "-f" && i + 1 < argc) dir = argv[i + 1];
  }
  say("args " + args);
  say("pid " + std::to_string(::getpid()));
  if (dir.empty()) fail("no -f directory");

  Fake fake;
  if (const char* s = std::getenv("NUVORA_FAKE_SCRIPT")) {
    auto parsed = json::parse_value(s);
    if (!parsed || !parsed->is_object()) fail("NUVORA_FAKE_SCRIPT is not a JSON object");
    fake.script = *parsed;
  }
  const char* key = std::getenv("NUVORA_CTRL_KEY");
  if (!key) fail("no NUVORA_CTRL_KEY");
  fake.key = key;
  bool hex = fake.key.size() == 64;
  for (char c : fake.key) hex = hex && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
  say(std::string("key format ") + (hex ? "ok" : "bad"));

  auto cfg = read_config(dir);
  if (!cfg.count("nuvora_listen")) fail("config has no nuvora_listen");
  const std::uint16_t port = port_of(cfg["nuvora_listen"]);
  fake.run(fake.script.value("startup", json::Value::array()), "", "");

  fake.conn = connection(port);
  say("connected");
  fake.run(fake.script.value("connected", json::Value::array()), "", "");

  netstring::Decoder decoder;
  bool first = true;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::recv(fake.conn, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fake.end_of_link();
    auto frames = decoder.push(std::string_view(buf, static_cast<std::size_t>(n)));
    if (!frames) fail("framing: " + frames.error().display(), 3);
    for (const auto& f : *frames) {
      auto msg = json::parse_value(f);
      if (!msg || !msg->is_object()) fail("not a JSON object: " + f, 3);
      fake.handle(*msg, first);
      first = false;
    }
  }
}
