// The page's commands: a registry of names, modes and argument readers, and the one dispatch.
//
// Each module registers its own commands next to their bodies (`register_commands`). A body
// receives the application handle and its arguments already read and typed; it returns a
// JSON value or the failure text the page shows unchanged.
//
// No body runs on the caller's thread (the GUI thread, in the program): sync commands wait
// for the engine, the keychain or a helper program, and the window must not wait with them.
// They run one at a time, in the order they came, on a lane of their own; async commands
// run side by side on the pool.
#pragma once

#include "core/app/app.hpp"
#include "core/base/json.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

class WorkerPool;

// A command's success value, kept as JSON text so typed records keep their field order.
class Output {
 public:
  Output() : text_("null") {}
  Output(const json::Value& v) : text_(json::dump(v)) {}    // NOLINT: implicit by design
  Output(const json::Ordered& v) : text_(json::dump(v)) {}  // NOLINT
  static Output null() { return Output(); }
  // Compact JSON its caller wrote (json::Writer): a long result is never built as a value.
  static Output written(std::string compact_json) {
    Output o;
    o.text_ = std::move(compact_json);
    return o;
  }
  const std::string& text() const { return text_; }
  bool operator==(const Output&) const = default;

 private:
  std::string text_;
};

using Result = std::expected<Output, std::string>;
using Respond = std::function<void(Result)>;

namespace arg {

// One argument of a command: its key, how the table names its type, and its reader.
template <class T>
struct Arg {
  std::string name;
  std::string kind;
  std::function<std::expected<T, json::Error>(const json::Node&)> read;
  bool may_be_absent = false;  // text or null: a missing key gives none
};

Arg<std::string> text(std::string name);
Arg<std::optional<std::string>> text_or_null(std::string name);
Arg<bool> boolean(std::string name);
Arg<std::int32_t> whole(std::string name);
Arg<std::uint64_t> unsigned_number(std::string name);

template <class T>
Arg<T> record(std::string name, std::string record_name, json::Reader<T> reader) {
  return Arg<T>{std::move(name), "record " + std::move(record_name), std::move(reader), false};
}

}  // namespace arg

// "invalid args `{key}` for command `{cmd}`: {reason}"
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);

class Dispatcher {
 public:
  enum class Mode { Sync, Async };
  struct Info {
    std::string name;
    Mode mode;
    std::vector<std::string> args;
    std::vector<std::string> kinds;
  };

  // Async commands run on `pool`, sync ones on `lane`, a pool of one worker that holds its
  // place (WorkerPool::OnUserWait::Hold).
  Dispatcher(WorkerPool& pool, WorkerPool& lane) : pool_(pool), lane_(lane) {}

  template <class F, class... T>
  void add(std::string name, Mode mode, std::tuple<arg::Arg<T>...> args, F body) {
    Info info{name, mode, {}, {}};
    std::apply([&](const auto&... a) { (info.args.push_back(a.name), ...); }, args);
    std::apply([&](const auto&... a) { (info.kinds.push_back(a.kind), ...); }, args);
    auto run = [name, args = std::move(args), body = std::move(body)](
                   App& app, const json::Value& given) -> Result {
      std::tuple<T...> values;
      std::string failure;
      read_all(name, args, given, values, failure, std::index_sequence_for<T...>{});
      if (!failure.empty()) return std::unexpected(failure);
      return std::apply([&](auto&... v) -> Result { return body(app, std::move(v)...); }, values);
    };
    insert(std::move(info), std::move(run));
  }

  template <class F>
  void add(std::string name, Mode mode, F body) {
    add(std::move(name), mode, std::tuple<>{}, std::move(body));
  }

  // Starts the named command and returns: a sync one on the lane, after those before it, an
  // async one on the pool. `respond` is called exactly once, on that thread. False (and
  // nothing called) for an unknown name.
  bool dispatch(App& app, std::string_view name, const json::Value& args, Respond respond) const;

  std::vector<Info> commands() const;
  bool has(std::string_view name) const { return entries_.contains(std::string(name)); }

 private:
  using Runner = std::function<Result(App&, const json::Value&)>;
  struct Entry {
    Info info;
    Runner run;
  };

  void insert(Info info, Runner run);

  template <class T>
  static bool read_one(const std::string& cmd, const arg::Arg<T>& a, const json::Value& given,
                       T& out, std::string& failure) {
    const json::Value* v = nullptr;
    if (given.is_object()) {
      auto it = given.find(a.name);
      if (it != given.end()) v = &*it;
    }
    if (!v) {
      if (a.may_be_absent) return true;
      failure = invalid_args(a.name, cmd, "command " + cmd + " missing required key " + a.name);
      return false;
    }
    auto r = a.read(json::from_value(*v));
    if (!r) {
      failure = invalid_args(a.name, cmd, r.error().display());
      return false;
    }
    out = std::move(*r);
    return true;
  }

  template <class Args, class Values, std::size_t... I>
  static void read_all(const std::string& cmd, const Args& args, const json::Value& given,
                       Values& values, std::string& failure, std::index_sequence<I...>) {
    // Arguments are read in order; the first failure ends the call.
    (void)(read_one(cmd, std::get<I>(args), given, std::get<I>(values), failure) && ...);
  }

  WorkerPool& pool_;
  WorkerPool& lane_;
  std::map<std::string, Entry, std::less<>> entries_;
  std::vector<std::string> order_;
};
