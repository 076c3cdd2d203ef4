// Benchmark of the engine beside Debian's baresip in the same run, both with a sound device (a
// private PulseAudio, set up as the program sets up its engine): dial to established on
// loopback, start to an authenticated control link, CPU when idle and during a call, idle
// memory and what a finished call leaves in it; and the engine watching a thousand extensions
// of kamailio.
// Not a test: it prints figures (ctest label "bench", or build/bin/engine_bench [calls]), each
// beside its goal and beside baresip's.
#include <algorithm>
#include <cmath>
#include <optional>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <thread>

#include "core/base/fs.hpp"
#include "support/baresip.hpp"
#include "support/engine_process.hpp"
#include "support/heap_watch.hpp"
#include "support/kamailio.hpp"
#include "support/pulse.hpp"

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

// Engine `n` as the program starts it: echo cancellation on its microphone and loudspeaker,
// here the private server's Mic_n and Spk_n.
EngineOptions with_sound(const PulseAudio& pulse, const std::string& name, int n) {
  EngineOptions o{.name = name};
  o.env = {{"PULSE_SERVER", pulse.server()}};
  o.audio_source = "nvaec,pulse/Mic_" + std::to_string(n);
  o.audio_player = "nvaec,pulse/Spk_" + std::to_string(n);
  o.audio_alert = "pulse,Spk_" + std::to_string(n);
  return o;
}

BaresipOptions baresip_with_sound(const PulseAudio& pulse, const std::string& user, int n) {
  return {.user = user,
          .pulse_server = pulse.server(),
          .pulse_sink = "spk_" + std::to_string(n),
          .pulse_source = "mic_" + std::to_string(n)};
}

// Bytes a call leaves in the heap of the caller and the callee ([0], [1]), ours and baresip's;
// NaN where no heap profile came.
struct Kept {
  double ours[2] = {0, 0}, theirs[2] = {0, 0};
};

Kept kept_per_call(const PulseAudio& pulse, bool with_baresip, int calls) {
  constexpr auto kTransactionsGo = 35s;
  HeapWatch heap;
  auto with_heap = [&](EngineOptions o) {
    for (auto& kv : heap.env(o.name)) o.env.push_back(kv);
    return EngineProcess::start(std::move(o));
  };
  auto a = with_heap(with_sound(pulse, "kept-a", 1));
  auto b = with_heap(with_sound(pulse, "kept-b", 2));
  std::unique_ptr<Baresip> x, y;
  if (with_baresip) {
    auto bx = baresip_with_sound(pulse, "kx", 3), by = baresip_with_sound(pulse, "ky", 4);
    bx.env = heap.env("kx");
    by.env = heap.env("ky");
    x = Baresip::start(bx);
    y = Baresip::start(by);
  }
  const bool theirs = x && y && x->error.empty() && y->error.empty();
  // Each pair on a thread of its own, so that both wait out the same 32 s.
  auto run = [&](int count) {
    std::thread t([&] {
      for (int i = 0; i < count; ++i) one_call({&a->ctl(), ""}, {&b->ctl(), b->uri("b")});
    });
    if (theirs)
      for (int i = 0; i < count; ++i) one_call({&x->ctl(), ""}, {&y->ctl(), y->uri()});
    t.join();
    std::this_thread::sleep_for(kTransactionsGo);
  };
  auto heaps = [&] {
    std::vector<std::optional<long>> h;
    h.push_back(heap.in_use(a->pid(), "kept-a"));
    h.push_back(heap.in_use(b->pid(), "kept-b"));
    h.push_back(theirs ? heap.in_use(x->pid(), "kx") : std::nullopt);
    h.push_back(theirs ? heap.in_use(y->pid(), "ky") : std::nullopt);
    return h;
  };
  run(10);
  const auto before = heaps();
  run(calls);
  const auto after = heaps();
  auto per_call = [&](int i) {
    return before[i] && after[i] ? static_cast<double>(*after[i] - *before[i]) / calls
                                 : std::nan("");
  };
  Kept k;
  for (int i = 0; i < 2; ++i) {
    k.ours[i] = per_call(i);
    k.theirs[i] = per_call(i + 2);
  }
  return k;
}

// The figures of one engine watching `count` extensions of kamailio.
struct Watching {
  double first_ms = 0, all_ms = 0, idle_ms = 0;
  std::size_t answered = 0, other_states = 0;
};

std::optional<Watching> watch_many(const PulseAudio& pulse, int count) {
  std::vector<SipUser> users = {{"watcher", "pw-watcher"}};
  for (int i = 0; i < count; ++i) users.push_back({std::to_string(1000 + i), "pw"});
  auto kam = Kamailio::start(users);
  if (!kam) {
    std::cerr << "kamailio: " << kam.error() << "\n";
    return std::nullopt;
  }
  auto w = EngineProcess::start(with_sound(pulse, "watcher", 1));
  if (!w->error.empty() || !register_user(*w, **kam, "watcher", "pw-watcher")) return std::nullopt;
  std::string all;
  for (int i = 0; i < count; ++i) all += (i ? " " : "") + (*kam)->aor(std::to_string(1000 + i));
  std::this_thread::sleep_for(2s);  // past the registration's busy ticks
  Watching r;
  auto t0 = Clock::now();
  if (!w->ctl().command("nvwatch", all, 10s).ok) return std::nullopt;
  // The time of each watch's first state, from the events' arrival.
  std::map<std::string, double> first;
  std::size_t seen = 0;
  while (first.size() < static_cast<std::size_t>(count) && ms_since(t0) < 60000) {
    auto evs = w->ctl().events();
    for (; seen < evs.size(); ++seen)
      if (text_of(evs[seen], "type") == "EXT_STATE") {
        const auto uri = text_of(evs[seen], "uri");
        if (!first.contains(uri)) first[uri] = ms_since(t0);
      }
    std::this_thread::sleep_for(1ms);
  }
  r.answered = first.size();
  for (const auto& [uri, ms] : first) {
    r.first_ms = r.first_ms == 0 ? ms : std::min(r.first_ms, ms);
    r.all_ms = std::max(r.all_ms, ms);
  }
  // Idle again: the first half second after the last state with the engine under 1 % of a
  // core, up to 20 s.
  for (r.idle_ms = ms_since(t0); ms_since(t0) < r.all_ms + 20000; r.idle_ms = ms_since(t0))
    if (cpu_percent(w->pid(), 500ms) < 1.0) break;
  for (const auto& ev : w->ctl().events())
    if (text_of(ev, "type") == "EXT_STATE" && text_of(ev, "state") != "free") ++r.other_states;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  constexpr int kGrowthCalls = 100;
  std::vector<double> ours, theirs, our_start, their_start;

  auto pulse_or = PulseAudio::start();
  if (!pulse_or) {
    std::cerr << "no PulseAudio for the engines: " << pulse_or.error() << "\n";
    return 1;
  }
  auto& pulse = **pulse_or;
  for (int n = 1; n <= 4; ++n)
    if (auto added = pulse.add_devices(n); !added) {
      std::cerr << "PulseAudio devices: " << added.error() << "\n";
      return 1;
    }

  // Start to an authenticated control link (ours) and to an accepting control port (baresip).
  for (int i = 0; i < 5; ++i) {
    auto t0 = Clock::now();
    auto e = EngineProcess::start(with_sound(pulse, "start", 1));
    if (e->error.empty()) our_start.push_back(ms_since(t0));
    t0 = Clock::now();
    auto b = Baresip::start(baresip_with_sound(pulse, "s", 3));
    if (b->error.empty()) their_start.push_back(ms_since(t0));
  }

  auto a = EngineProcess::start(with_sound(pulse, "bench-a", 1));
  auto b = EngineProcess::start(with_sound(pulse, "bench-b", 2));
  if (!a->error.empty() || !b->error.empty()) {
    std::cerr << "engine did not start: " << a->error << b->error << "\n";
    return 1;
  }
  if (a->log().find("without sound") != std::string::npos) {
    std::cerr << "the engine found no sound device:\n" << a->log();
    return 1;
  }
  auto x = Baresip::start(baresip_with_sound(pulse, "x", 3));
  auto y = Baresip::start(baresip_with_sound(pulse, "y", 4));
  const bool baresip = x->error.empty() && y->error.empty();
  if (!baresip) std::cerr << "Debian baresip did not start (package baresip-core)\n";

  const Peer pa{&a->ctl(), ""}, pb{&b->ctl(), b->uri("b")};
  const Peer px{baresip ? &x->ctl() : nullptr, ""}, py{baresip ? &y->ctl() : nullptr, y->uri()};
  // Alternately, so that both meet the same load of the machine.
  for (int i = 0; i < calls; ++i) {
    if (auto ms = one_call(pa, pb)) ours.push_back(*ms);
    if (baresip)
      if (auto ms = one_call(px, py)) theirs.push_back(*ms);
  }

  std::this_thread::sleep_for(3s);  // past the engine's busy ticks after a call
  const double our_idle = cpu_percent(a->pid(), 5s);
  const double their_idle = baresip ? cpu_percent(x->pid(), 5s) : 0;
  const double our_pss = pss_mib(a->pid());
  const double their_pss = baresip ? pss_mib(x->pid()) : 0;
  double our_call = 0, their_call = 0;
  one_call(pa, pb, 0ms, [&] { our_call = cpu_percent(a->pid(), 3s); });
  if (baresip) one_call(px, py, 0ms, [&] { their_call = cpu_percent(x->pid(), 3s); });

  // What a finished call leaves in the heap, once its SIP transactions have ended (32 s after
  // the call), on engines and baresips of their own with a heap profiler.
  a.reset();
  b.reset();
  x.reset();
  y.reset();
  const auto kept = kept_per_call(pulse, baresip, kGrowthCalls);

  const auto watching = watch_many(pulse, 1000);

  const double d_ours = median(ours), d_theirs = median(theirs);
  const double ratio = d_theirs > 0 ? d_ours / d_theirs : 0;
  std::printf("%-48s %10s %10s %10s\n",
              "engine beside Debian baresip 1.0 (loopback, PulseAudio)", "engine", "baresip",
              "goal");
  std::printf("%-48s %7.2f ms %7.2f ms %10s   (%zu/%d calls each; %.1fx baresip: %s)\n",
              "dial -> CALL_ESTABLISHED, median", d_ours, d_theirs, "<= 3x", ours.size(), calls,
              ratio, ratio > 0 && ratio <= 3 ? "met" : "MISSED");
  std::printf("%-48s %7.1f ms %7.1f ms %10s\n", "start -> control link ready, median",
              median(our_start), median(their_start), "<= 120 ms");
  std::printf("%-48s %8.2f %% %8.2f %% %10s\n", "CPU idle, of one core", our_idle, their_idle,
              "<= 0.3 %");
  std::printf("%-48s %8.2f %% %8.2f %% %10s\n", "CPU during a call (caller), of one core",
              our_call, their_call, "(printed)");
  std::printf("%-48s %6.1f MiB %6.1f MiB %10s\n", "memory idle, PSS", our_pss, their_pss,
              "(printed)");
  std::printf("%-48s %7.2f kB %7.2f kB %10s   (over %d calls, transactions ended)\n",
              "memory kept per call, caller", kept.ours[0] / 1024, kept.theirs[0] / 1024,
              "<= 4 kB", kGrowthCalls);
  std::printf("%-48s %7.2f kB %7.2f kB %10s\n", "memory kept per call, callee",
              kept.ours[1] / 1024, kept.theirs[1] / 1024, "<= 4 kB");
  if (watching) {
    std::printf("%-48s %7.0f ms %10s %10s\n", "1,000 extension watches: first state",
                watching->first_ms, "", "(printed)");
    std::printf("%-48s %7.0f ms %10s %10s   (%zu answered, %zu states not \"free\")\n",
                "1,000 extension watches: every state", watching->all_ms, "",
                "as kamailio allows", watching->answered, watching->other_states);
    std::printf("%-48s %7.1f s  %10s %10s\n", "1,000 extension watches: idle again (from nvwatch)",
                watching->idle_ms / 1000, "", "<= 10 s");
  } else {
    std::printf("1,000 extension watches: not measured (see above)\n");
  }
  return ours.empty() ? 1 : 0;
}
