// Free loopback ports for test servers: one number free for both UDP and TCP at the time asked.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <vector>

namespace test_support {

// A port on 127.0.0.1 that is free for TCP and UDP now, with the three after it; never handed
// out twice while this process or another test process that asked for it runs (a process
// that is not a test may still take it).
std::uint16_t free_port();

// True once a TCP connection to 127.0.0.1:port succeeds.
bool tcp_accepts(std::uint16_t port);

// The TCP ports (IPv4 and IPv6) on which the process `pid` holds a listening socket.
std::vector<std::uint16_t> listening_ports(pid_t pid);

}  // namespace test_support
