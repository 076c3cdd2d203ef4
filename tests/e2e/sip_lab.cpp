// A SIP lab for the page tests of the real program: a private kamailio and one far-end
// engine, driven over standard input and output as JSON lines.
//
// Argument: {"users":[["201","pw"],...],"far":["202","pw"],"more":[["203","pw"]],
// "autoanswer":false,"pickup":false}. With autoanswer the far end answers every call at once
// (for timings); "more" (optional) registers further far ends, colleagues that can be called;
// "pickup" lets kamailio serve the pickup code "**" before an extension. First output
// line: {"ready":{"domain":..,"far":..}} (or {"error":..}). Then each far-end event is printed
// as {"event":{..},"on":user}, and each input line {"id":n,"command":..,"params":..,"on":user}
// is sent to that far end (the first one without "on") and answered with
// {"reply":n,"ok":..,"data":..}. End of input stops everything.
#include <algorithm>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "core/base/json.hpp"
#include "support/engine_process.hpp"
#include "support/kamailio.hpp"

namespace {

std::mutex out_mu;
void emit(const json::Value& v) {
  std::lock_guard l(out_mu);
  std::cout << json::dump(v) << std::endl;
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
  std::vector<std::pair<std::string, std::unique_ptr<test_support::EngineProcess>>> fars;
  for (const auto& f : far_ends) {
    const auto user = f[0].get<std::string>();
    auto far = test_support::EngineProcess::start({.name = user});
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
  emit({{"ready", {{"domain", (*kam)->domain()}, {"far", (*kam)->aor(fars.front().first)}}}});

  const bool autoanswer = args->value("autoanswer", false);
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
          if (autoanswer && all[seen[i]].value("type", "") == "CALL_INCOMING")
            far->ctl().command("accept", all[seen[i]].value("id", ""));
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
    const auto on = cmd->value("on", fars.front().first);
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
