// The real engine's control link as other processes of the machine see it: nothing to connect
// to before the program, no key in the engine's environment, no folder open to others.
#include "core/engine/engine.hpp"

#include "core/base/fs.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "support/ports.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace {

using namespace std::chrono_literals;

// The ports of every socket listening on 127.0.0.1 now, from the kernel's table.
std::set<std::uint16_t> loopback_listeners() {
  std::set<std::uint16_t> out;
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string slot, local, remote, state;
    f >> slot >> local >> remote >> state;
    if (state == "0A" && local.starts_with("0100007F:"))
      out.insert(static_cast<std::uint16_t>(std::stoul(local.substr(9), nullptr, 16)));
  }
  return out;
}

// The engine process that runs in `dir`.
pid_t engine_in(const std::filesystem::path& dir) {
  std::error_code ec;
  for (const auto& p : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = p.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (std::filesystem::read_symlink(p.path() / "cwd", ec) == dir) return std::stoi(name);
  }
  return -1;
}

struct ControlLink : ::testing::Test {
  test_support::TempDir tmp;
  std::filesystem::path dir = tmp.path() / "engine";
  engine::EngineConfig config = engine::EngineConfig::platform_default(NUVORA_ENGINE_EXE, dir);
  ~ControlLink() override { test_support::wait_engine_readers(); }
};

// Connects to 127.0.0.1:port and keeps the connection; false when nothing listens there.
bool connect_and_hold(std::uint16_t port, std::vector<int>& held) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    held.push_back(fd);
    return true;
  }
  ::close(fd);
  return false;
}

std::uint16_t configured_port(const std::filesystem::path& dir) {
  auto cfg = fsutil::read_file(dir / "config");
  if (!cfg) return 0;
  const auto at = cfg->find("nuvora_listen\t127.0.0.1:");
  return at == std::string::npos ? 0
                                 : static_cast<std::uint16_t>(std::atoi(cfg->c_str() + at + 24));
}

TEST_F(ControlLink, AProcessThatConnectsFirstCannotStopTheStart) {
  // A neighbour that connects the moment the engine's configuration appears (its control port
  // is in it) and to every new loopback listener it sees, and holds on.
  std::filesystem::create_directories(dir);
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, dir.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE), 0);
  const auto before = loopback_listeners();
  std::atomic<bool> done = false;
  std::thread neighbour([&] {
    std::vector<int> held;
    std::set<std::uint16_t> tried;
    auto attempt = [&](std::uint16_t port) {
      if (port && !before.count(port) && !tried.count(port) && connect_and_hold(port, held))
        tried.insert(port);
    };
    char buf[4096];
    while (!done) {
      pollfd p{watch, POLLIN, 0};
      if (::poll(&p, 1, 2) > 0 && ::read(watch, buf, sizeof buf) > 0) attempt(configured_port(dir));
      for (std::uint16_t port : loopback_listeners()) attempt(port);
    }
    for (int fd : held) ::close(fd);
  });

  auto e = engine::Engine::start(config, nullptr);
  done = true;
  neighbour.join();
  ASSERT_TRUE(e) << e.error().display();
  auto version = (*e)->command("nvversion", std::nullopt, 5s);
  ASSERT_TRUE(version);
  EXPECT_EQ(version->data, "2");
  ::close(watch);
  // Nothing listens on the control port of the configuration, and the engine holds no
  // listener on it.
  const std::uint16_t port = configured_port(dir);
  ASSERT_NE(port, 0);
  EXPECT_EQ(loopback_listeners().count(port), 0u);
  const pid_t pid = engine_in(dir);
  ASSERT_GT(pid, 0);
  for (std::uint16_t p : test_support::listening_ports(pid)) EXPECT_NE(p, port);
  (*e)->shutdown();
}

TEST_F(ControlLink, TheKeyIsGoneFromTheEnginesEnvironment) {
  auto e = engine::Engine::start(config, nullptr);
  ASSERT_TRUE(e) << e.error().display();
  const pid_t pid = engine_in(dir);
  ASSERT_GT(pid, 0);
  auto env = fsutil::read_file("/proc/" + std::to_string(pid) + "/environ");
  ASSERT_TRUE(env);
  EXPECT_NE(env->find("NUVORA_CTRL_FD=3"), std::string::npos);
  EXPECT_EQ(env->find("NUVORA_CTRL_KEY"), std::string::npos);
  // Nor any run of 64 hexadecimal digits, the key's form.
  std::size_t run = 0;
  for (char c : *env) {
    run = std::isxdigit(static_cast<unsigned char>(c)) ? run + 1 : 0;
    EXPECT_LT(run, 64u);
  }
  (*e)->shutdown();
}

TEST_F(ControlLink, TheEngineFolderIsTheOwnersAlone) {
  std::filesystem::create_directories(dir);
  std::filesystem::permissions(dir, std::filesystem::perms(0755));
  auto e = engine::Engine::start(config, nullptr);
  ASSERT_TRUE(e) << e.error().display();
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  (*e)->shutdown();
}

}  // namespace
