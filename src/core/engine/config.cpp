// The engine's audio set-up, start configuration, `config` file text and arguments.
#include "core/engine/engine.hpp"

#include <algorithm>

namespace engine {

namespace {
// An empty name would leave the specification ending in a bare separator, so "default" stands in
// for it.
std::string device_or_default(const std::string& device) {
  return device.empty() ? "default" : device;
}

// Playback shares the capture driver unless player_driver names another. The reference points into
// `a` and must not outlive it.
const std::string& output_driver(const AudioConfig& a) {
  return a.player_driver ? *a.player_driver : a.driver;
}
}  // namespace

AudioConfig AudioConfig::platform_default() { return AudioConfig{}; }

// Playback goes through nvaec either way. With driver "x" and device "y", aec on gives "nvaec,x/y"
// and aec off gives "nvaec,gain:x/y".
std::string AudioConfig::player_spec() const {
  return (aec ? "nvaec," : "nvaec,gain:") + output_driver(*this) + "/" +
         device_or_default(player_device);
}

// With aec off the source bypasses nvaec and the separator changes too: "x,y" instead of
// "nvaec,x/y".
std::string AudioConfig::source_spec() const {
  return aec ? "nvaec," + driver + "/" + device_or_default(source_device)
             : driver + "," + device_or_default(source_device);
}

EngineConfig EngineConfig::platform_default(std::filesystem::path exe, std::filesystem::path dir) {
  EngineConfig c;
  c.exe = std::move(exe);
  c.dir = std::move(dir);
  c.audio = AudioConfig::platform_default();
  c.user_agent = std::string("Nuvora/") + NUVORA_VERSION;
  return c;
}

std::string config_text(const EngineConfig& config, std::uint16_t port) {
  std::string out;
  auto line = [&out](std::string_view key, std::string_view value) {
    out += key;
    out += '\t';
    out += value;
    out += '\n';
  };
  // The engine always starts on the system's default devices; the chosen ones follow the
  // authentication.
  AudioConfig audio = config.audio;
  // Only the local copy changes. apply_audio sends nothing for a device named "default", relying
  // on this file having selected it already.
  audio.source_device = "default";
  audio.player_device = "default";

  if (config.sip_listen) line("sip_listen", *config.sip_listen);
  line("sip_transports", "udp,tcp,tls");
  // A relative name: Engine::start copies the certificates under it into the engine directory,
  // which is also the engine's working directory.
  if (config.cafile) line("sip_cafile", "cacert.pem");
  line("sip_verify_server", "yes");
  line("call_max_calls", "4");
  line("call_hold_other_calls", "no");
  line("call_accept", "no");
  line("audio_player", audio.player_spec());
  line("audio_source", audio.source_spec());
  // Alerts go straight to the output driver, without nvaec in between.
  line("audio_alert", output_driver(audio) + ",default");
  line("ausrc_srate", "16000");
  line("auplay_srate", "16000");
  line("ausrc_channels", "1");
  line("auplay_channels", "1");
  line("ausrc_format", "s16");
  line("auplay_format", "s16");
  line("audio_buffer", "20-160");
  line("audio_telev_pt", "101");
  line("audio_jitter_buffer_type", "adaptive");
  line("audio_jitter_buffer_ms", "60-300");
  line("opus_bitrate", "32000");
  line("nvaec_tail_ms", "300");
  // The same ceiling as in set_volume: a configured 500 is written as 400.
  line("nvaec_volume", std::to_string(std::min(config.aec_volume, kMaxVolume)));
  line("module", audio.driver + ".so");
  if (audio.player_driver) line("module", *audio.player_driver + ".so");
  // nvaec.so is loaded even with aec off, because player_spec still names it.
  for (const char* m : {"nvaec.so", "g711.so", "opus.so", "auconv.so", "auresamp.so", "uuid.so",
                        "stun.so", "ice.so", "srtp.so", "dtls_srtp.so"})
    line("module", m);
  line("module_app", "menu.so");
  line("module_app", "nuvora.so");
  line("nuvora_listen", "127.0.0.1:" + std::to_string(port));
  line("nuvora_auth_timeout", std::to_string(config.auth_timeout));
  line("nuvora_moh", "moh.wav");
  return out;
}

std::vector<std::string> engine_args(const EngineConfig& config) {
  std::vector<std::string> args = {"-f", config.dir.string(), "-c", "-a", config.user_agent};
  if (config.sounds) {
    args.push_back("-p");
    args.push_back(config.sounds->string());
  }
  return args;
}

}  // namespace engine
