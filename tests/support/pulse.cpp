// A private PulseAudio daemon for one test, with null sinks as loudspeakers and microphones.
#include "support/pulse.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "core/base/fs.hpp"

namespace test_support {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// parec has no end of its own and would go on writing to the file.
Recording::~Recording() {
  if (child_.valid()) child_.kill_and_wait();
}

// The present length of the recording in samples, taken from the file size at two bytes a sample:
// 32000 bytes give 16000. It grows while parec writes, and is 0 when the size cannot be read.
std::size_t Recording::mark() const {
  std::error_code ec;
  auto size = fs::file_size(file_, ec);
  return ec ? 0 : static_cast<std::size_t>(size / 2);
}

// Returns the samples from `from` up to but not including `to`, or fewer when the recording is
// still shorter.
std::vector<std::int16_t> Recording::samples(std::size_t from, std::size_t to) const {
  std::vector<std::int16_t> out;
  if (to <= from) return out;
  std::ifstream in(file_, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(from * 2));
  out.resize(to - from);
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size() * 2));
  // Cuts the buffer to what was read. With 500 bytes in the file, asking for samples 100 to 300
  // seeks to byte 200, gets 300 of 400 bytes and returns 150 samples.
  out.resize(static_cast<std::size_t>(in.gcount() / 2));
  return out;
}

// Shared by the daemon and its clients, so both meet at the same server and keep their state in
// the temporary folder instead of the user's home.
std::vector<std::pair<std::string, std::string>> PulseAudio::env() const {
  return {{"PULSE_SERVER", server()},
          {"PULSE_RUNTIME_PATH", (dir_.path() / "run").string()},
          {"PULSE_STATE_PATH", (dir_.path() / "state").string()},
          {"HOME", dir_.path().string()}};
}

// `args` must not be empty, as the error text names its first entry. Also serves start() as the
// test of whether the daemon answers.
std::expected<void, std::string> PulseAudio::pactl(const std::vector<std::string>& args) {
  process::SpawnOptions so;
  so.exe = "/usr/bin/pactl";
  so.args = args;
  so.env = env();
  auto c = process::spawn(so);
  if (!c) return std::unexpected("pactl: " + c.error().message());
  // An empty result means the ten seconds ran out; the client is then killed so that it does not
  // outlive the call.
  auto st = c->wait_for(10s);
  if (!st) {
    c->kill_and_wait();
    return std::unexpected(std::string("pactl hung"));
  }
  if (*st != 0) return std::unexpected("pactl failed: " + args.front());
  return {};
}

std::expected<std::unique_ptr<PulseAudio>, std::string> PulseAudio::start() {
  std::unique_ptr<PulseAudio> p(new PulseAudio());
  std::error_code ec;
  fs::create_directories(p->dir_.path() / "run", ec);
  fs::create_directories(p->dir_.path() / "state", ec);
  // With -n below, this script replaces the default one, so no hardware is loaded. Anonymous
  // access lets clients in without a cookie.
  std::string pa = "load-module module-native-protocol-unix auth-anonymous=1 socket=" +
                   (p->dir_.path() / "native").string() + "\n";
  if (!fsutil::replace_file(p->dir_.path() / "base.pa", pa))
    return std::unexpected(std::string("base.pa not written"));
  int log = ::open((p->dir_.path() / "pulse.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                   0600);
  process::SpawnOptions so;
  so.exe = "/usr/bin/pulseaudio";
  // Staying in the foreground keeps the daemon the direct child that `daemon_` watches and stops,
  // and the idle time of -1 keeps it up while no client is connected.
  so.args = {
      "--daemonize=no",    "--exit-idle-time=-1", "-n", "-F", (p->dir_.path() / "base.pa").string(),
      "--use-pid-file=no", "--disable-shm=yes"};
  so.env = p->env();
  // Each daemon stays off every D-Bus: with a display and no session bus, libdbus would start
  // one for the display, and the second daemon on it fails ("org.PulseAudio1 already taken").
  so.env.emplace_back("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (p->dir_.path() / "no-bus").string());
  so.env.emplace_back("DISPLAY", "");
  so.stdout_fd = log;
  so.stderr_fd = log;
  auto c = process::spawn(so);
  ::close(log);
  if (!c) return std::unexpected("pulseaudio: " + c.error().message());
  p->daemon_ = std::move(*c);
  auto until = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < until && p->daemon_.running()) {
    // The socket file alone does not prove that the daemon answers, so `pactl info` must succeed
    // too. Checking the file first avoids starting a client on every round.
    if (fs::exists(p->dir_.path() / "native") && p->pactl({"info"})) return p;
    std::this_thread::sleep_for(20ms);
  }
  auto l = fsutil::read_file(p->dir_.path() / "pulse.log");
  return std::unexpected("pulseaudio did not start: " + (l ? *l : std::string{}));
}

PulseAudio::~PulseAudio() {
  // The feeders go before the daemon they play into.
  for (auto& f : feeders_)
    if (f.valid()) f.kill_and_wait();
  if (daemon_.valid()) {
    // Signal 15 is SIGTERM: the daemon gets three seconds to shut down by itself before it is
    // killed.
    daemon_.signal(15);
    if (!daemon_.wait_for(3s)) daemon_.kill_and_wait();
  }
}

// Sets up one loudspeaker and one microphone. What is played to spk_n is heard by record() on its
// monitor; what feed_tone() plays into micbus_n comes out of mic_n. A failure stops here and
// leaves the devices already loaded in place.
std::expected<void, std::string> PulseAudio::add_devices(int n) {
  std::string k = std::to_string(n);
  if (auto r = pactl({"load-module", "module-null-sink", "sink_name=spk_" + k, "rate=16000",
                      "channels=1", "sink_properties=device.description=Spk_" + k});
      !r)
    return r;
  if (auto r = pactl({"load-module", "module-null-sink", "sink_name=micbus_" + k, "rate=16000",
                      "channels=1", "sink_properties=device.description=Micbus_" + k});
      !r)
    return r;
  // The remap makes the bus's monitor appear as a source of its own. It names micbus_n as its
  // master, so that sink has to be loaded first.
  return pactl({"load-module", "module-remap-source", "master=micbus_" + k + ".monitor",
                "source_name=mic_" + k, "source_properties=device.description=Mic_" + k});
}

// Plays a sine of `hz` at half volume for 600 seconds into the bus behind mic_n, so add_devices(n)
// must have run. The caller owns the returned child.
std::expected<process::Child, std::string> PulseAudio::feed_tone(int n, int hz) {
  process::SpawnOptions so;
  so.exe = "/bin/sh";
  // Raw audio carries no header, so the rate, channel count and sample format must agree on both
  // sides of the pipe.
  so.args = {"-c", "sox -q -n -r 16000 -c 1 -b 16 -e signed -t raw - synth 600 sine " +
                       std::to_string(hz) + " vol 0.5 | exec pacat --playback -d micbus_" +
                       std::to_string(n) +
                       " --raw --rate=16000 --channels=1 --format=s16le --latency-msec=20"};
  so.env = env();
  auto c = process::spawn(so);
  if (!c) return std::unexpected("feeder: " + c.error().message());
  return std::move(*c);
}

std::expected<std::unique_ptr<Recording>, std::string> PulseAudio::record(int n) {
  // The name depends only on the device and this process, and the file is emptied on opening, so
  // record one loudspeaker only once at a time.
  fs::path file =
      dir_.path() / ("spk_" + std::to_string(n) + "-" + std::to_string(::getpid()) + ".raw");
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  process::SpawnOptions so;
  so.exe = "/usr/bin/parec";
  // A short latency keeps the monitor of an idle null sink from delivering in 2 s blocks.
  so.args = {"-d",
             "spk_" + std::to_string(n) + ".monitor",
             "--raw",
             "--rate=16000",
             "--channels=1",
             "--format=s16le",
             "--latency-msec=20"};
  so.env = env();
  so.stdout_fd = fd;
  auto c = process::spawn(so);
  ::close(fd);
  if (!c) return std::unexpected("parec: " + c.error().message());
  // The file lies in this object's temporary folder, so the recording is to be read while the
  // daemon object lives.
  return std::make_unique<Recording>(std::move(*c), file);
}

// Lets `settle` pass, then analyses only what is recorded after it, so sound from before the call
// or from the settling time does not count.
ToneInfo listen(Recording& r, std::chrono::milliseconds settle, std::chrono::milliseconds span) {
  std::this_thread::sleep_for(settle);
  const auto from = r.mark();
  // Multiplying before dividing keeps spans under a second exact: at 16000 samples a second, 500
  // ms make 8000 samples.
  const auto to = from + static_cast<std::size_t>(span.count()) * Recording::kRate / 1000;
  // The five extra seconds allow for late delivery. If the recording stalls, the wait still ends
  // and the analysis gets the samples that did arrive.
  const auto until = std::chrono::steady_clock::now() + span + std::chrono::seconds(5);
  while (r.mark() < to && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return analyse(r.samples(from, to), Recording::kRate);
}

}  // namespace test_support
