// The page's commands: a registry of names, modes and argument readers, and the one dispatch.
#include "core/app/dispatcher.hpp"

#include "core/base/worker_pool.hpp"

#include <cstdlib>

namespace arg {

// Finds the page's commands by name and runs them off the caller's thread. The helpers here pair
// an argument's key with a type label and a JSON reader, which the runner built by Dispatcher::add
// applies before the body is called. Registration fills a map for lookup and a list for order, and
// neither has a lock, so it must be over before other threads dispatch.
Arg<std::string> text(std::string name) {
  return {std::move(name), "text", json::read_string, false};
}
Arg<std::optional<std::string>> text_or_null(std::string name) {
  return {std::move(name), "text or null", json::read_opt_string, true};
}
Arg<bool> boolean(std::string name) { return {std::move(name), "boolean", json::read_bool, false}; }
Arg<std::int32_t> whole(std::string name) {
  return {std::move(name), "whole number", json::read_i32, false};
}
Arg<std::uint64_t> unsigned_number(std::string name) {
  return {std::move(name), "unsigned number", json::read_u64, false};
}

}  // namespace arg

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(reason);
}

void Dispatcher::insert(Info info, Runner run) {
  // Copied first, because info is moved into the entry below.
  const std::string name = info.name;
  if (entries_.contains(name)) std::abort();  // a command registered twice is a build fault
  order_.push_back(name);
  entries_.emplace(name, Entry{std::move(info), std::move(run)});
}

bool Dispatcher::dispatch(App& app, std::string_view name, const json::Value& args,
                          Respond respond) const {
  auto it = entries_.find(name);
  if (it == entries_.end()) return false;
  const Entry& e = it->second;
  WorkerPool& runner = e.info.mode == Mode::Sync ? lane_ : pool_;
  // The entry is captured by reference, which holds because std::map does not move its nodes; the
  // dispatcher and app must outlive the task. The arguments are copied, as the caller's value may
  // be gone when the task runs.
  runner.post([&app, &e, args, respond = std::move(respond)] { respond(e.run(app, args)); });
  return true;
}

std::vector<Dispatcher::Info> Dispatcher::commands() const {
  std::vector<Info> out;
  for (const auto& n : order_) out.push_back(entries_.at(n).info);
  return out;
}
