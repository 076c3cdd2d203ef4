// Debian's baresip as a far end nobody here wrote.
#include "support/baresip.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "core/base/fs.hpp"
#include "support/ports.hpp"

namespace test_support {

std::unique_ptr<Baresip> Baresip::start(const BaresipOptions& o) {
  std::unique_ptr<Baresip> b(new Baresip());
  b->user_ = o.user;
  b->sip_ = free_port();
  b->ctrl_ = free_port();
  // The configuration that serves here (see the notes on baresip as a peer): its own
  // interface only, a sine for a microphone, a bridge for a loudspeaker, G.711.
  std::string audio;
  if (o.pulse_server.empty()) {
    audio = "audio_source\tausine,440\nausrc_srate\t48000\nausrc_channels\t2\n"
            "audio_player\taubridge," +
            o.user + "\naudio_alert\taubridge," + o.user +
            "\nmodule\tausine.so\nmodule\taubridge.so\n";
  } else {
    // No ring tones, as the engine beside it plays none: baresip drains the device when it
    // stops a tone, which holds each answer a second or two.
    audio = "audio_source\talsa,pulse:" + o.pulse_source + "\naudio_player\talsa,pulse:" +
            o.pulse_sink + "\naudio_alert\taubridge," + o.user +
            "\nringback_disabled\tyes\nmodule\talsa.so\nmodule\taubridge.so\n";
  }
  std::string cfg = "net_interface\t127.0.0.1\nsip_listen\t127.0.0.1:" +
                    std::to_string(b->sip_) + "\n" + audio +
                    "statmode_default\toff\nmodule_path\t/usr/lib/baresip/modules\n"
                    "module\tg711.so\nmodule_tmp\taccount.so\nmodule_app\tmenu.so\n"
                    "module_app\tctrl_tcp.so\nctrl_tcp_listen\t127.0.0.1:" +
                    std::to_string(b->ctrl_) + "\n";
  std::string acc;
  if (o.registrar.empty()) {
    acc = "<sip:" + o.user + "@127.0.0.1:" + std::to_string(b->sip_) + ">;regint=0";
  } else {
    acc = "<sip:" + o.user + "@" + o.registrar + ";transport=udp>;auth_pass=" + o.password +
          ";regint=600";
  }
  acc += ";answermode=" + o.answermode + ";audio_codecs=PCMU,PCMA\n";
  if (!fsutil::replace_file(b->dir_.path() / "config", cfg) ||
      !fsutil::replace_file(b->dir_.path() / "accounts", acc)) {
    b->error = "baresip config not written";
    return b;
  }
  int log = ::open((b->dir_.path() / "baresip.log").c_str(),
                   O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  process::SpawnOptions so;
  so.exe = "/usr/bin/baresip";
  so.args = {"-f", b->dir_.path().string()};
  so.cwd = b->dir_.path();
  so.stdout_fd = log;
  so.stderr_fd = log;
  so.env = o.env;
  if (!o.pulse_server.empty()) so.env.emplace_back("PULSE_SERVER", o.pulse_server);
  auto c = process::spawn(so);
  ::close(log);
  if (!c) {
    b->error = "baresip: " + c.error().message();
    return b;
  }
  b->child_ = std::move(*c);
  b->ctl_ = ControlClient::connect(b->ctrl_, 5s);
  if (!b->ctl_) b->error = "baresip's control port did not answer";
  return b;
}

Baresip::~Baresip() {
  ctl_.reset();
  if (child_.valid()) child_.kill_and_wait();
}

std::string Baresip::log() const {
  auto t = fsutil::read_file(dir_.path() / "baresip.log");
  return t ? *t : std::string{};
}

}  // namespace test_support
