// Free loopback ports for test servers.
#include "support/ports.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <random>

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

std::uint16_t free_port() {
  // Random ports from a range the kernel does not hand out for ephemeral sockets, so that
  // tests running at once rarely collide; each candidate is checked for both protocols.
  static std::mt19937 rng(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
  std::uniform_int_distribution<int> dist(20000, 31999);
  for (int i = 0; i < 1000; ++i) {
    auto p = static_cast<std::uint16_t>(dist(rng));
    if (bind_ok(SOCK_STREAM, p) && bind_ok(SOCK_DGRAM, p) && bind_ok(SOCK_DGRAM, p + 1) &&
        bind_ok(SOCK_STREAM, p + 1))
      return p;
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

}  // namespace test_support
