// Waiting in tests: for a condition to hold, and for this process's threads of a name to end.
#pragma once

#include "core/base/fs.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace test_support {

// Polls `pred` until it holds or `limit` passes; its last answer.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

// Whether a thread of this process carries the name.
inline bool has_thread(const std::string& name) {
  for (const auto& t : std::filesystem::directory_iterator("/proc/self/task")) {
    auto comm = fsutil::read_file(t.path() / "comm");
    if (comm && *comm == name + "\n") return true;
  }
  return false;
}

// Engine reader threads hand events to the application state until their connection has
// ended: a test waits for all of them before its state goes.
inline void wait_engine_readers() {
  eventually([] { return !has_thread("baresip-ctrl"); });
}

}  // namespace test_support
