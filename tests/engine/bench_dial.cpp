// Benchmark: dial-to-established time on loopback, our engine beside two Debian baresip processes.
//
// Not a test: it prints figures (ctest label "bench", or run build/bin/engine_bench [calls]).
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <thread>

#include "core/base/fs.hpp"
#include "support/engine_process.hpp"
#include "support/ports.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace test_support;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Peer {
  ControlClient* ctl;
  std::string uri;
};

// One call: A dials B, B accepts as soon as it rings, the time runs until A is established.
std::optional<double> one_call(Peer a, Peer b) {
  a.ctl->clear_events();
  b.ctl->clear_events();
  auto t0 = Clock::now();
  auto dial = a.ctl->command("dial", b.uri);
  if (!dial.ok) return std::nullopt;
  auto inc = b.ctl->wait_type("CALL_INCOMING", "", 5s);
  if (!inc) return std::nullopt;
  if (!b.ctl->command("accept", text_of(*inc, "id")).ok) return std::nullopt;
  if (!a.ctl->wait_type("CALL_ESTABLISHED", "", 5s)) return std::nullopt;
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  // Our engine answers "dial" with the call id; baresip hangs up its current call.
  if (dial.data.empty()) a.ctl->command("hangup");
  else a.ctl->command("hangup", dial.data);
  a.ctl->wait_type("CALL_CLOSED", "", 5s);
  b.ctl->wait_type("CALL_CLOSED", "", 5s);
  std::this_thread::sleep_for(100ms);
  return ms;
}

void report(const char* who, std::vector<double> v, int calls) {
  if (v.empty()) {
    std::printf("%-28s no call completed\n", who);
    return;
  }
  std::sort(v.begin(), v.end());
  std::printf("%-28s calls %2zu/%d  median %7.2f ms  min %7.2f ms  max %7.2f ms\n", who, v.size(),
              calls, v[v.size() / 2], v.front(), v.back());
}

// A Debian baresip with its ctrl_tcp module, configured as for the measurements in the notes.
struct Baresip {
  TempDir dir;
  std::uint16_t sip = free_port();
  std::uint16_t ctrl = free_port();
  process::Child child;
  std::unique_ptr<ControlClient> ctl;

  bool start(const std::string& user) {
    std::string cfg =
        "net_interface\t127.0.0.1\nsip_listen\t127.0.0.1:" + std::to_string(sip) +
        "\naudio_source\tausine,440\nausrc_srate\t48000\nausrc_channels\t2\n"
        "audio_player\taubridge," +
        user + "\naudio_alert\taubridge," + user +
        "\nstatmode_default\toff\nmodule_path\t/usr/lib/baresip/modules\nmodule\tg711.so\n"
        "module\tausine.so\nmodule\taubridge.so\nmodule_tmp\taccount.so\nmodule_app\tmenu.so\n"
        "module_app\tctrl_tcp.so\nctrl_tcp_listen\t127.0.0.1:" +
        std::to_string(ctrl) + "\n";
    std::string acc = "<sip:" + user + "@127.0.0.1:" + std::to_string(sip) +
                      ">;regint=0;answermode=manual;audio_codecs=PCMU\n";
    if (!fsutil::replace_file(dir.path() / "config", cfg) ||
        !fsutil::replace_file(dir.path() / "accounts", acc))
      return false;
    process::SpawnOptions so;
    so.exe = "/usr/bin/baresip";
    so.args = {"-f", dir.path().string()};
    so.cwd = dir.path();
    auto c = process::spawn(so);
    if (!c) return false;
    child = std::move(*c);
    ctl = ControlClient::connect(ctrl, 5s);
    return ctl != nullptr;
  }
  ~Baresip() {
    ctl.reset();
    if (child.valid()) child.kill_and_wait();
  }
};

}  // namespace

int main(int argc, char** argv) {
  int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  std::vector<double> ours, theirs;

  auto a = EngineProcess::start({.name = "bench-a"});
  auto b = EngineProcess::start({.name = "bench-b"});
  if (!a->error.empty() || !b->error.empty()) {
    std::cerr << "engine did not start: " << a->error << b->error << "\n";
    return 1;
  }
  for (int i = 0; i < calls; ++i)
    if (auto ms = one_call({&a->ctl(), ""}, {&b->ctl(), b->uri("b")})) ours.push_back(*ms);

  Baresip x, y;
  if (x.start("x") && y.start("y")) {
    for (int i = 0; i < calls; ++i)
      if (auto ms = one_call({x.ctl.get(), ""},
                             {y.ctl.get(), "sip:y@127.0.0.1:" + std::to_string(y.sip)}))
        theirs.push_back(*ms);
  } else {
    std::cerr << "Debian baresip did not start (package baresip-core)\n";
  }
  std::printf("dial -> CALL_ESTABLISHED on 127.0.0.1, explicit accept, %d calls each\n", calls);
  report("engine (liblinphone)", ours, calls);
  report("Debian baresip 1.0", theirs, calls);
  return ours.empty() ? 1 : 0;
}
