// A SIP lab for the page tests of the real program: a private kamailio and one far-end
// engine, driven over standard input and output as JSON lines.
//
// Argument: {"users":[["201","pw"],...],"far":["202","pw"],"autoanswer":false}. With
// autoanswer the far end answers every call at once (for timings). First output line:
// {"ready":{"domain":..,"far":..}} (or {"error":..}). Then each far-end event is printed as
// {"event":{..}}, and each input line {"id":n,"command":..,"params":..} is sent to the far
// end and answered with {"reply":n,"ok":..,"data":..}. End of input stops everything.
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
  auto kam = test_support::Kamailio::start(users);
  if (!kam) {
    emit({{"error", kam.error()}});
    return 1;
  }
  const auto far_user = (*args)["far"][0].get<std::string>();
  const auto far_pw = (*args)["far"][1].get<std::string>();
  auto far = test_support::EngineProcess::start({.name = far_user});
  if (!far || !far->error.empty()) {
    emit({{"error", far ? far->error : "engine did not start"}});
    return 1;
  }
  auto added = far->add_account((*kam)->aor(far_user), far_pw);
  if (!added.ok || !far->ctl().wait_type("REGISTER_OK")) {
    emit({{"error", "far end did not register: " + added.data}});
    return 1;
  }
  emit({{"ready", {{"domain", (*kam)->domain()}, {"far", (*kam)->aor(far_user)}}}});

  const bool autoanswer = args->value("autoanswer", false);
  bool done = false;
  std::mutex done_mu;
  std::thread events([&] {
    std::size_t seen = 0;
    for (;;) {
      {
        std::lock_guard l(done_mu);
        if (done) return;
      }
      auto all = far->ctl().events();
      for (; seen < all.size(); ++seen) {
        if (autoanswer && all[seen].value("type", "") == "CALL_INCOMING")
          far->ctl().command("accept", all[seen].value("id", ""));
        emit({{"event", all[seen]}});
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
    auto r = far->ctl().command((*cmd)["command"].get<std::string>(), params);
    emit({{"reply", (*cmd)["id"]}, {"ok", r.ok}, {"data", r.data}});
  }
  {
    std::lock_guard l(done_mu);
    done = true;
  }
  events.join();
  return 0;
}
