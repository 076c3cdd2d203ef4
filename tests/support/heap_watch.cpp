// The heap in use of a process under test, read while it runs.
#include "support/heap_watch.hpp"

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <fstream>

#include "support/wait.hpp"

namespace test_support {

std::vector<std::pair<std::string, std::string>> HeapWatch::env(const std::string& name) const {
  return {{"LD_PRELOAD", NUVORA_HEAP_PROFILER},
          {"HEAPPROFILE", (dir_.path() / name).string()},
          {"HEAPPROFILESIGNAL", std::to_string(SIGUSR2)},
          // Profiles only when asked for.
          {"HEAP_PROFILE_ALLOCATION_INTERVAL", "1000000000000000"},
          {"HEAP_PROFILE_INUSE_INTERVAL", "1000000000000000"},
          // Where each allocation came from does not matter here: frame pointers, which stop at
          // once in libraries built without them, cost little; unwinding tables, seconds a call.
          {"TCMALLOC_STACKTRACE_METHOD", "generic_fp"}};
}

std::optional<long> HeapWatch::in_use(pid_t pid, const std::string& name) {
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".%04d.heap", ++dumps_[name]);
  const auto path = dir_.path() / (name + suffix);
  if (::kill(pid, SIGUSR2) != 0) return std::nullopt;
  std::optional<long> bytes;
  eventually(
      [&] {
        // "heap profile:   12541:   806004 [ ...": objects, then bytes in use.
        std::ifstream in(path);
        std::string line;
        if (!std::getline(in, line) || in.eof()) return false;
        long objects = 0, used = 0;
        if (std::sscanf(line.c_str(), "heap profile: %ld: %ld", &objects, &used) == 2)
          bytes = used;
        return true;
      },
      std::chrono::seconds(10));
  return bytes;
}

}  // namespace test_support
