// Free loopback ports for test servers.
#include "support/ports.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>

namespace test_support {
namespace {

bool bind_ok(int type, std::uint16_t port) {
  int fd = ::socket(AF_INET, type, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

// Claims `p` for this process among the test processes running at once: a lock held until the
// process ends (the kernel drops it then, even after a crash).
static bool claim(std::uint16_t p) {
  const char* dir = "/tmp/nuvora-test-ports";
  ::mkdir(dir, 01777);
  const std::string path = std::string(dir) + "/" + std::to_string(p);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return true;  // no lock to be had: the bind checks alone decide
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  return true;  // the descriptor stays open on purpose
}

std::uint16_t free_port() {
  // Random ports from a range the kernel does not hand out for ephemeral sockets. A server
  // binds its port only once it runs, so a port handed out stays taken for the process (a
  // number and its next three: sipp puts RTP, RTCP and video beside its media port) and
  // claimed against other test processes; each candidate is checked for both protocols.
  static std::mt19937 rng(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
  static std::mutex mu;
  static std::set<int> given;
  std::uniform_int_distribution<int> dist(20000, 31996);
  std::lock_guard lock(mu);
  for (int i = 0; i < 1000; ++i) {
    const int p = dist(rng);
    auto near = given.lower_bound(p - 3);
    if (near != given.end() && *near <= p + 3) continue;
    bool ok = true;
    for (int q = p; q < p + 4 && ok; ++q)
      ok = bind_ok(SOCK_STREAM, static_cast<std::uint16_t>(q)) &&
           bind_ok(SOCK_DGRAM, static_cast<std::uint16_t>(q));
    if (!ok) continue;
    bool claimed = true;
    for (int q = p; q < p + 4 && claimed; ++q) claimed = claim(static_cast<std::uint16_t>(q));
    if (!claimed) continue;
    given.insert(p);
    return static_cast<std::uint16_t>(p);
  }
  return 0;
}

bool tcp_accepts(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

std::vector<std::uint16_t> listening_ports(pid_t pid) {
  // The process's sockets by inode, then the kernel's tables of listening sockets.
  std::set<std::string> inodes;
  std::error_code ec;
  const auto fds = std::filesystem::path("/proc") / std::to_string(pid) / "fd";
  for (const auto& e : std::filesystem::directory_iterator(fds, ec)) {
    const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
    if (target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
  }
  std::vector<std::uint16_t> out;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
      std::istringstream f(line);
      std::string slot, local, remote, state, queues, timer, retr, uid, timeout, inode;
      f >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
      if (state != "0A" || !inodes.count(inode)) continue;
      out.push_back(
          static_cast<std::uint16_t>(std::stoul(local.substr(local.find(':') + 1), nullptr, 16)));
    }
  }
  return out;
}

}  // namespace test_support
