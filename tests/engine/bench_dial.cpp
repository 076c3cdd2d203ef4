// Benchmark of the engine beside Debian's baresip in the same run: dial to established on
// loopback, start to an authenticated control link, CPU when idle and during a call, idle
// memory. Not a test: it prints figures (ctest label "bench", or build/bin/engine_bench
// [calls]), each beside its goal and beside baresip's.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <thread>

#include "core/base/fs.hpp"
#include "support/baresip.hpp"
#include "support/engine_process.hpp"

namespace {

using namespace test_support;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Peer {
  ControlClient* ctl;
  std::string uri;
};

// One call: A dials B, B accepts as soon as it rings, the time runs until A is established.
// With `hold`, the call stays up that long before it ends (for the CPU of a call).
std::optional<double> one_call(Peer a, Peer b, std::chrono::milliseconds hold = 0ms,
                               const std::function<void()>& during = {}) {
  a.ctl->clear_events();
  b.ctl->clear_events();
  auto t0 = Clock::now();
  auto dial = a.ctl->command("dial", b.uri);
  if (!dial.ok) return std::nullopt;
  auto inc = b.ctl->wait_type("CALL_INCOMING", "", 5s);
  if (!inc) return std::nullopt;
  if (!b.ctl->command("accept", text_of(*inc, "id")).ok) return std::nullopt;
  if (!a.ctl->wait_type("CALL_ESTABLISHED", "", 5s)) return std::nullopt;
  double ms = ms_since(t0);
  if (during) during();
  std::this_thread::sleep_for(hold);
  // Our engine answers "dial" with the call id; baresip hangs up its current call.
  if (dial.data.empty()) a.ctl->command("hangup");
  else a.ctl->command("hangup", dial.data);
  a.ctl->wait_type("CALL_CLOSED", "", 5s);
  b.ctl->wait_type("CALL_CLOSED", "", 5s);
  std::this_thread::sleep_for(100ms);
  return ms;
}

// CPU time of a process so far (every thread), from the scheduler's own accounting.
double cpu_seconds(pid_t pid) {
  double total = 0;
  std::error_code ec;
  for (const auto& t :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(t.path() / "schedstat");
    double ns = 0;
    if (in >> ns) total += ns / 1e9;
  }
  return total;
}

// Percent of one core a process uses over `span`.
double cpu_percent(pid_t pid, std::chrono::milliseconds span) {
  double c0 = cpu_seconds(pid);
  auto t0 = Clock::now();
  std::this_thread::sleep_for(span);
  return 100.0 * (cpu_seconds(pid) - c0) / (ms_since(t0) / 1000.0);
}

double pss_mib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  double kb = 0;
  while (in >> key) {
    if (key == "Pss:") {
      in >> kb;
      return kb / 1024.0;
    }
    in.ignore(1 << 20, '\n');
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  std::vector<double> ours, theirs, our_start, their_start;

  // Start to an authenticated control link (ours) and to an accepting control port (baresip).
  for (int i = 0; i < 5; ++i) {
    auto t0 = Clock::now();
    auto e = EngineProcess::start({.name = "start"});
    if (e->error.empty()) our_start.push_back(ms_since(t0));
    t0 = Clock::now();
    auto b = Baresip::start({.user = "s"});
    if (b->error.empty()) their_start.push_back(ms_since(t0));
  }

  auto a = EngineProcess::start({.name = "bench-a"});
  auto b = EngineProcess::start({.name = "bench-b"});
  if (!a->error.empty() || !b->error.empty()) {
    std::cerr << "engine did not start: " << a->error << b->error << "\n";
    return 1;
  }
  auto x = Baresip::start({.user = "x"});
  auto y = Baresip::start({.user = "y"});
  const bool baresip = x->error.empty() && y->error.empty();
  if (!baresip) std::cerr << "Debian baresip did not start (package baresip-core)\n";

  // Alternately, so that both meet the same load of the machine.
  for (int i = 0; i < calls; ++i) {
    if (auto ms = one_call({&a->ctl(), ""}, {&b->ctl(), b->uri("b")})) ours.push_back(*ms);
    if (baresip)
      if (auto ms = one_call({&x->ctl(), ""}, {&y->ctl(), y->uri()})) theirs.push_back(*ms);
  }

  std::this_thread::sleep_for(3s);  // past the engine's busy ticks after a call
  const double our_idle = cpu_percent(a->pid(), 5s);
  const double their_idle = baresip ? cpu_percent(x->pid(), 5s) : 0;
  const double our_pss = pss_mib(a->pid());
  const double their_pss = baresip ? pss_mib(x->pid()) : 0;
  double our_call = 0, their_call = 0;
  one_call({&a->ctl(), ""}, {&b->ctl(), b->uri("b")}, 0ms,
           [&] { our_call = cpu_percent(a->pid(), 3s); });
  if (baresip)
    one_call({&x->ctl(), ""}, {&y->ctl(), y->uri()}, 0ms,
             [&] { their_call = cpu_percent(x->pid(), 3s); });

  const double d_ours = median(ours), d_theirs = median(theirs);
  std::printf("%-44s %10s %10s %10s\n", "engine beside Debian baresip 1.0 (loopback)", "engine",
              "baresip", "goal");
  std::printf("%-44s %7.2f ms %7.2f ms %10s   (%zu/%d calls each; %.1fx baresip)\n",
              "dial -> CALL_ESTABLISHED, median", d_ours, d_theirs, "<= 3x", ours.size(), calls,
              d_theirs > 0 ? d_ours / d_theirs : 0);
  std::printf("%-44s %7.1f ms %7.1f ms %10s\n", "start -> control link ready, median",
              median(our_start), median(their_start), "<= 120 ms");
  std::printf("%-44s %8.2f %% %8.2f %% %10s\n", "CPU idle, of one core", our_idle, their_idle,
              "<= 0.3 %");
  std::printf("%-44s %8.2f %% %8.2f %% %10s\n", "CPU during a call (caller), of one core", our_call,
              their_call, "(printed)");
  std::printf("%-44s %6.1f MiB %6.1f MiB %10s\n", "memory idle, PSS", our_pss, their_pss,
              "(printed)");
  return ours.empty() ? 1 : 0;
}
