// The telephony engine program: reads its directory's config, serves one control connection.
//
// Usage: baresip -f DIR -c -a USER_AGENT [-p SOUNDS]. The key for "auth" comes from
// NUVORA_CTRL_KEY; NUVORA_CTRL_FD names the connected socket the program made, else the
// engine listens on nuvora_listen itself.
#include <linphone++/linphone.hh>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "control.hpp"
#include "core/base/text.hpp"
#include "settings.hpp"
#include "telephony.hpp"

namespace {

struct Args {
  std::filesystem::path dir = ".";
  std::string user_agent = "Nuvora";
  std::optional<std::filesystem::path> sounds;
};

std::optional<Args> parse_args(int argc, char** argv) {
  Args a;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (arg == "-f") {
      auto v = value();
      if (!v) return std::nullopt;
      a.dir = *v;
    } else if (arg == "-a") {
      auto v = value();
      if (!v) return std::nullopt;
      a.user_agent = *v;
    } else if (arg == "-p") {
      auto v = value();
      if (!v) return std::nullopt;
      a.sounds = std::filesystem::path(*v);
    } else if (arg == "-c") {
      // Accepted for the program's command line: the configuration is always read from -f.
    } else {
      std::cerr << "engine: unknown argument " << arg << "\n";
      return std::nullopt;
    }
  }
  return a;
}

// liblinphone's own log, filtered: warnings and errors only, and never a line that could
// carry credentials.
class LogFilter : public linphone::LoggingServiceListener {
 public:
  void onLogMessageWritten(const std::shared_ptr<linphone::LoggingService>&,
                           const std::string& domain, linphone::LogLevel level,
                           const std::string& message) override {
    std::string lower = text::ascii_lower(message);
    for (const char* word : {"authorization", "password", "passwd", "ha1", "nonce", "secret"})
      if (lower.find(word) != std::string::npos) return;
    const char* tag = level == linphone::LogLevel::Error || level == linphone::LogLevel::Fatal
                          ? "error"
                          : "warning";
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now().time_since_epoch())
                  .count() %
              100000000;
    // One write per line: the log is unbuffered, and calls are set up between these lines.
    std::string line =
        std::to_string(ms) + " liblinphone " + tag + " [" + domain + "] " + message + "\n";
    std::cerr.write(line.data(), static_cast<std::streamsize>(line.size()));
  }
};

// Takes a secret out of the environment. unsetenv only unlinks the entry: its bytes would stay
// in the block that other processes of the user read as /proc/<pid>/environ for the engine's
// whole life, so they are overwritten first.
std::optional<std::string> take_secret_env(const char* name) {
  char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  std::string secret = value;
  char* entry = value - std::strlen(name) - 1;  // "NAME=value" as the block holds it
  const std::size_t length = std::strlen(entry);
  ::unsetenv(name);
  volatile char* p = entry;
  for (std::size_t i = 0; i < length; ++i) p[i] = '\0';
  return secret;
}

}  // namespace

int main(int argc, char** argv) {
  using Clock = std::chrono::steady_clock;
  auto started = Clock::now();
  auto args = parse_args(argc, argv);
  if (!args) {
    std::cerr << "usage: baresip -f DIR -c -a USER_AGENT [-p SOUNDS]\n";
    return 2;
  }
  auto conf = settings::load(args->dir / "config");
  if (!conf) {
    std::cerr << "engine: " << conf.error().display() << "\n";
    return 1;
  }
  // Nothing started from here needs the key, and nobody else may read it.
  const auto key = take_secret_env("NUVORA_CTRL_KEY");
  if (!key) {
    std::cerr << "engine: NUVORA_CTRL_KEY is not set; no control connection without a key\n";
    return 1;
  }
  std::optional<int> ctrl_fd;
  if (const char* fd_env = std::getenv("NUVORA_CTRL_FD")) {
    std::string t = fd_env;
    if (!text::is_ascii_digits(t) || t.size() > 6) {
      std::cerr << "engine: NUVORA_CTRL_FD is not a descriptor number\n";
      return 1;
    }
    ctrl_fd = std::stoi(t);
  }

  auto log_filter = std::make_shared<LogFilter>();
  auto logging = linphone::LoggingService::get();
  // NUVORA_ENGINE_DEBUG=1 lets liblinphone's messages through (still filtered), for diagnosis.
  const char* debug = std::getenv("NUVORA_ENGINE_DEBUG");
  logging->setLogLevel(debug && *debug == '1' ? linphone::LogLevel::Message
                                              : linphone::LogLevel::Warning);
  logging->addListener(log_filter);

  std::cout << "engine: starting in " << args->dir.string() << "\n" << std::flush;

  // The core comes up while the program connects.
  std::shared_ptr<control::Link> link;
  std::mutex link_mu;
  telephony::Options opts{args->dir, args->user_agent, args->sounds, *conf};
  telephony::Telephony tel(std::move(opts), [&](const json::Ordered& ev) {
    std::shared_ptr<control::Link> l;
    {
      std::lock_guard lock(link_mu);
      l = link;
    }
    if (l) l->event(ev);
  });
  std::thread core_thread([&] { tel.run(); });
  auto fail = [&](const std::string& why) {
    std::cerr << "engine: " << why << "\n";
    tel.stop();
    core_thread.join();
    return 1;
  };

  auto deadline = started + std::chrono::milliseconds(conf->auth_timeout_ms);
  auto accepted = control::Link::accept(ctrl_fd, conf->listen, deadline);
  if (!accepted) return fail(accepted.error().display());
  auto l = std::make_shared<control::Link>(std::move(*accepted));
  if (auto auth = l->authenticate(*key, deadline, [&] { return tel.wait_ready(); }); !auth)
    return fail(auth.error().display());
  {
    std::lock_guard lock(link_mu);
    link = l;
  }
  std::cout << "engine: control connection authenticated\n" << std::flush;

  std::thread reader([&] {
    while (auto cmd = l->next()) {
      std::cout << "command: " << (cmd->name.empty() ? "(unreadable)" : cmd->name) << "\n"
                << std::flush;
      tel.post([&tel, l, c = std::move(*cmd)] {
        auto r = tel.execute(c.name, c.params);
        l->reply(c.token, r.ok, r.data);
      });
    }
    // The program is gone (or asked to quit): the engine ends with its connection.
    tel.stop();
  });
  core_thread.join();
  l->close();
  reader.join();
  {
    std::lock_guard lock(link_mu);
    link.reset();
  }
  std::cout << "engine: stopped\n" << std::flush;
  return 0;
}
