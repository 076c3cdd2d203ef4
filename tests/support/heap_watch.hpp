// The heap in use of a process under test, read while it runs.
//
// The process's size does not tell what it holds: allocators keep what was freed, and
// liblinphone (like any SIP stack on UDP) keeps each call's transactions for 32 s after the call
// ends, which fills that pool. A process started with `env(name)` runs on gperftools' allocator
// with its heap profiler, which writes what is in use when the process gets SIGUSR2; `in_use`
// asks for one such profile and reads it.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.hpp"

namespace test_support {

class HeapWatch {
 public:
  // The environment of a process to be watched under `name` (one name a process).
  std::vector<std::pair<std::string, std::string>> env(const std::string& name) const;
  // Bytes in use in the heap of process `pid` now; none when no profile came within 10 s.
  std::optional<long> in_use(pid_t pid, const std::string& name);

 private:
  TempDir dir_;
  std::map<std::string, int> dumps_;
};

}  // namespace test_support
