// A SIP lab for the page tests of the real program: a private kamailio and one far-end
// engine, driven over standard input and output as JSON lines.
//
// Argument: {"users":[["201","pw"],...],"far":["202","pw"],"more":[["203","pw"]],
// "autoanswer":false,"pickup":false,"follow":false,"audio":false}. With autoanswer the far end
// answers every call at once (for timings); "more" (optional) registers further far ends,
// colleagues that can be called; "pickup" lets kamailio serve the pickup code "**" before an
// extension; with "follow" a far end whose call is redirected calls the new target itself, as
// the program does (the engine leaves that to its program). "audio" starts a private
// PulseAudio: the program's devices are Mic_1 and Spk_1 (a 440 Hz tone in its microphone), far
// end n (from 0) speaks a tone of 1200 + 300 n Hz into Mic_{n+2} and its loudspeaker Spk_{n+2}
// is recorded. First output line: {"ready":{"domain":..,"far":..}}, with "pulse" (the server
// for PULSE_SERVER) and "tones" (user -> Hz) under audio (or {"error":..}). Then each far-end
// event is printed as {"event":{..},"on":user}, and each input line
// {"id":n,"command":..,"params":..,"on":user} is sent to that far end (the first one without
// "on") and answered with {"reply":n,"ok":..,"data":..}. The command "heard" is the lab's own:
// the tone that far end's loudspeaker played over the next "params" milliseconds, as data
// {"rms":..,"hz":..}. So are "kamailio_stop" and "kamailio_start": the registrar goes down,
// and comes back on its port without registrations (the far ends then register again). End of
// input stops everything.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "core/base/json.hpp"
#include "support/audio_check.hpp"
#include "support/engine_process.hpp"
#include "support/kamailio.hpp"
#include "support/pulse.hpp"

namespace {

// Registers `far` again (after a registrar restart); the events stay for the lab's reader, so
// the registrations are counted rather than cleared.
bool register_again(test_support::EngineProcess& far, const test_support::Kamailio& kam,
                    const std::string& user, const std::string& password) {
  const auto registered = [&] {
    std::size_t n = 0;
    for (const auto& ev : far.ctl().events())
      n += test_support::text_of(ev, "type") == "REGISTER_OK" ? 1 : 0;
    return n;
  };
  const std::size_t before = registered();
  far.ctl().command("uadel", kam.aor(user));
  if (!far.add_account(kam.aor(user), password).ok) return false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (registered() == before && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return registered() > before;
}

std::mutex out_mu;
void emit(const json::Value& v) {
  std::lock_guard l(out_mu);
  std::cout << json::dump(v) << std::endl;
}

// What far end n (from 0) speaks into its microphone, in Hz.
int far_tone(std::size_t n) { return 1200 + 300 * static_cast<int>(n); }

// The tone a loudspeaker plays over the next `ms` milliseconds (one second by default).
json::Value listen(test_support::Recording& r, const std::optional<std::string>& ms) {
  const int span = ms ? std::max(100, std::atoi(ms->c_str())) : 1000;
  const auto rate = test_support::Recording::kRate;
  const auto from = r.mark();
  const auto to = from + static_cast<std::size_t>(span) * rate / 1000;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(span + 5000);
  while (r.mark() < to && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto tone = test_support::analyse(r.samples(from, to), rate);
  return {{"rms", tone.rms}, {"hz", tone.hz}};
}

}  // namespace

int main(int argc, char** argv) {
  auto args = argc > 1 ? json::parse_value(argv[1])
                       : std::expected<json::Value, json::Error>(json::Value::object());
  if (!args || !args->is_object()) {
    emit({{"error", "bad arguments"}});
    return 2;
  }
  std::vector<test_support::SipUser> users;
  for (const auto& u : (*args)["users"])
    users.push_back({u[0].get<std::string>(), u[1].get<std::string>()});
  auto kam = test_support::Kamailio::start(users, {.pickup = args->value("pickup", false)});
  if (!kam) {
    emit({{"error", kam.error()}});
    return 1;
  }
  json::Value far_ends = json::Value::array({(*args)["far"]});
  for (const auto& more : args->value("more", json::Value::array())) far_ends.push_back(more);

  std::unique_ptr<test_support::PulseAudio> pulse;
  std::vector<process::Child> tones;
  std::map<std::string, std::unique_ptr<test_support::Recording>> heard;
  json::Value tone_of = json::Value::object();
  if (args->value("audio", false)) {
    auto p = test_support::PulseAudio::start();
    if (!p) {
      emit({{"error", p.error()}});
      return 1;
    }
    pulse = std::move(*p);
    for (int n = 1; n <= static_cast<int>(far_ends.size()) + 1; ++n) {
      auto added = pulse->add_devices(n);
      auto tone =
          added ? pulse->feed_tone(n, n == 1 ? 440 : far_tone(static_cast<std::size_t>(n - 2)))
                : std::expected<process::Child, std::string>(std::unexpected(added.error()));
      if (!tone) {
        emit({{"error", tone.error()}});
        return 1;
      }
      tones.push_back(std::move(*tone));
    }
  }

  std::vector<std::pair<std::string, std::unique_ptr<test_support::EngineProcess>>> fars;
  for (const auto& f : far_ends) {
    const auto user = f[0].get<std::string>();
    test_support::EngineOptions options{.name = user};
    if (pulse) {
      const auto n = std::to_string(fars.size() + 2);
      options.env = {{"PULSE_SERVER", pulse->server()}};
      options.audio_source = "pulse,Mic_" + n;
      options.audio_player = "nvaec,gain:pulse/Spk_" + n;
      auto rec = pulse->record(static_cast<int>(fars.size()) + 2);
      if (!rec) {
        emit({{"error", rec.error()}});
        return 1;
      }
      heard[user] = std::move(*rec);
      tone_of[user] = far_tone(fars.size());
    }
    auto far = test_support::EngineProcess::start(std::move(options));
    if (!far || !far->error.empty()) {
      emit({{"error", far ? far->error : "engine did not start"}});
      return 1;
    }
    auto added = far->add_account((*kam)->aor(user), f[1].get<std::string>());
    if (!added.ok || !far->ctl().wait_type("REGISTER_OK")) {
      emit({{"error", "far end " + user + " did not register: " + added.data}});
      return 1;
    }
    fars.emplace_back(user, std::move(far));
  }
  json::Value ready{{"domain", (*kam)->domain()}, {"far", (*kam)->aor(fars.front().first)}};
  if (pulse) {
    ready["pulse"] = pulse->server();
    ready["tones"] = tone_of;
  }
  emit({{"ready", ready}});

  const bool autoanswer = args->value("autoanswer", false);
  const bool follow = args->value("follow", false);
  bool done = false;
  std::mutex done_mu;
  std::thread events([&] {
    std::vector<std::size_t> seen(fars.size(), 0);
    for (;;) {
      {
        std::lock_guard l(done_mu);
        if (done) return;
      }
      for (std::size_t i = 0; i < fars.size(); ++i) {
        auto& [user, far] = fars[i];
        auto all = far->ctl().events();
        for (; seen[i] < all.size(); ++seen[i]) {
          const auto type = all[seen[i]].value("type", "");
          if (autoanswer && type == "CALL_INCOMING")
            far->ctl().command("accept", all[seen[i]].value("id", ""));
          // The one new call the program would place.
          const auto param = all[seen[i]].value("param", "");
          if (follow && type == "CALL_REDIRECT" &&
              all[seen[i]].value("direction", "") == "outgoing" &&
              param.find(',') != std::string::npos)
            far->ctl().command("nvdial",
                               (*kam)->aor(user) + " " + param.substr(param.find(',') + 1));
          emit({{"event", all[seen[i]]}, {"on", user}});
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(autoanswer ? 1 : 20));
    }
  });
  std::string line;
  while (std::getline(std::cin, line)) {
    auto cmd = json::parse_value(line);
    if (!cmd || !cmd->is_object()) continue;
    std::optional<std::string> params;
    if (cmd->contains("params")) params = (*cmd)["params"].get<std::string>();
    if (const auto name = (*cmd)["command"].get<std::string>();
        name == "kamailio_stop" || name == "kamailio_start") {
      std::string why;
      if (name == "kamailio_stop") {
        (*kam)->stop();
      } else if (auto again = (*kam)->restart(); !again) {
        why = again.error();
      } else {
        // The registrations went with the server's memory.
        for (std::size_t i = 0; i < fars.size() && why.empty(); ++i)
          if (!register_again(*fars[i].second, **kam, fars[i].first,
                              far_ends[i][1].get<std::string>()))
            why = "far end " + fars[i].first + " did not register again";
      }
      emit({{"reply", (*cmd)["id"]}, {"ok", why.empty()}, {"data", why}});
      continue;
    }
    const auto on = cmd->value("on", fars.front().first);
    if ((*cmd)["command"].get<std::string>() == "heard") {
      auto rec = heard.find(on);
      if (rec == heard.end()) {
        emit({{"reply", (*cmd)["id"]}, {"ok", false}, {"data", "no loudspeaker of " + on}});
        continue;
      }
      emit({{"reply", (*cmd)["id"]},
            {"ok", true},
            {"data", json::dump(listen(*rec->second, params))}});
      continue;
    }
    auto far = std::find_if(fars.begin(), fars.end(), [&](const auto& f) { return f.first == on; });
    if (far == fars.end()) {
      emit({{"reply", (*cmd)["id"]}, {"ok", false}, {"data", "no far end " + on}});
      continue;
    }
    auto r = far->second->ctl().command((*cmd)["command"].get<std::string>(), params);
    emit({{"reply", (*cmd)["id"]}, {"ok", r.ok}, {"data", r.data}});
  }
  {
    std::lock_guard l(done_mu);
    done = true;
  }
  events.join();
  return 0;
}
