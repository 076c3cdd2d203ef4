// Waiting between rounds of the core loop: for queued work, or for liblinphone's own sockets.
//
// liblinphone reads its SIP sockets only inside iterate(). Rather than waking on a fixed tick,
// the loop records which descriptors the SIP stack polled during the last round (the poll hook
// in interpose.cpp reports them while a `Round` is open) and sleeps until one of them is ready.
// Without any report the wait falls back to the plain time-out.
#pragma once

#include <poll.h>

#include <chrono>
#include <vector>

namespace wake {

class Waiter {
 public:
  Waiter();
  ~Waiter();
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;

  // Ends the current or the next wait (callable from any thread).
  void notify();

  enum class Woken { Notified, Socket, Timeout };
  // Waits for a notification, a recorded descriptor being ready, or the time-out.
  Woken wait(std::chrono::milliseconds timeout);

  // How many descriptors the last round recorded.
  std::size_t watched() const { return fds_.size(); }

  // While alive, poll calls of this thread are recorded as the descriptors to wait on.
  class Round {
   public:
    explicit Round(Waiter& w);
    ~Round();
    Round(const Round&) = delete;
    Round& operator=(const Round&) = delete;

   private:
    Waiter* previous_;
  };

  // Called by the poll hook for every poll of the process.
  static void observe(const pollfd* fds, nfds_t n);

 private:
  int event_fd_ = -1;
  std::vector<pollfd> fds_;  // recorded in the last round, without the event descriptor
};

}  // namespace wake
