// Engine operations whose parameters or replies need more than a pass-through.
#include "core/engine/engine.hpp"

#include "core/base/fs.hpp"
#include "core/base/text.hpp"

#include <algorithm>
#include <array>

namespace engine {

namespace {
// Must stay in ascending order for the search in volume_step, whose clamp to 0..8 depends on there
// being nine entries. The last one equals kMaxVolume.
constexpr std::array<std::uint32_t, 9> kVolumeSteps = {25, 35, 50, 70, 100, 140, 200, 280, 400};

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The record description is built on the first call and reused afterwards.
std::expected<DriverDevices, json::Error> read_driver_devices(const json::Node& n) {
  static const json::RecordSpec<DriverDevices> spec{
      "DriverDevices",
      {json::field<DriverDevices>("driver", &DriverDevices::driver, json::read_string),
       json::field<DriverDevices>("devices", &DriverDevices::devices, [](const json::Node& v) {
         return json::read_vec<std::string>(v, json::read_string);
       })}};
  return json::read_record(n, spec);
}

std::expected<std::vector<DriverDevices>, json::Error> read_driver_list(const json::Node& n) {
  return json::read_vec<DriverDevices>(n, read_driver_devices);
}
}  // namespace

// Accepts "+70" as 70 but no minus sign, inner space or other character.
std::optional<std::uint32_t> parse_u32(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (!text::is_ascii_digits(s)) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit: v is at most 32 bits wide before the next multiplication, so the
    // 64-bit sum cannot wrap however long the input is. 4294967295 passes, 4294967296 does not.
    if (v > 0xFFFF'FFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

// Expects an object whose "src" and "play" are lists of records, such as
// {"driver":"x","devices":["y"]}; a value of the wrong kind fails the whole read.
std::expected<EngineDevices, json::Error> read_devices(std::string_view data) {
  static const json::RecordSpec<EngineDevices> spec{
      "EngineDevices",
      {json::field<EngineDevices>("src", &EngineDevices::src, read_driver_list),
       json::field<EngineDevices>("play", &EngineDevices::play, read_driver_list)}};
  return json::read_text<EngineDevices>(
      data, [](const json::Node& n) { return json::read_record(n, spec); });
}

// Reads lines like "wasapi/device/play: Speakers ({0.0.1}.{ab})", which yields the key
// "{0.0.1}.{ab}" and the value "Speakers". When an identifier occurs again, the later line wins.
std::map<std::string, std::string> device_names_in(std::string_view log) {
  std::map<std::string, std::string> names;
  while (!log.empty()) {
    const auto nl = log.find('\n');
    std::string_view line = log.substr(0, nl);
    // The last line may lack a newline; emptying the view then ends the loop.
    log = nl == std::string_view::npos ? std::string_view{} : log.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Stays empty for a line with neither prefix, which the search below then skips.
    std::string_view rest;
    for (std::string_view prefix : {"wasapi/device/play: ", "wasapi/device/src: "})
      if (line.starts_with(prefix)) rest = line.substr(prefix.size());
    rest = text::trim_end(rest);
    // Searched from the right, so a display name may itself contain brackets.
    const auto open = rest.rfind(" ({");
    if (open == std::string_view::npos || !rest.ends_with(')')) continue;
    // Skips the space and the round bracket but keeps the curly one, which belongs to the
    // identifier; the length below leaves out the closing round bracket.
    const auto id_start = open + 2;
    names[std::string(rest.substr(id_start, rest.size() - 1 - id_start))] =
        std::string(rest.substr(0, open));
  }
  return names;
}

// An absent password is sent as an empty one. Building the text as JSON takes care of quotes and
// backslashes in either value.
std::string account_params(std::string_view line, std::optional<std::string_view> password) {
  json::Ordered o;
  o["line"] = std::string(line);
  o["password"] = std::string(password.value_or(""));
  return json::dump(o);
}

std::uint32_t volume_step(std::uint32_t current, std::int32_t delta) {
  // Finds the first step not below `current`: index 4 for 100, index 5 (140) for 120.
  const auto first = std::find_if(kVolumeSteps.begin(), kVolumeSteps.end(),
                                  [&](std::uint32_t t) { return t >= current; });
  // Signed and 64 bits wide, so adding any delta can neither wrap nor overflow before the clamp.
  const std::int64_t f = first - kVolumeSteps.begin();  // 9 above the table
  const bool on_step = first != kVolumeSteps.end() && *first == current;
  std::int64_t index = f;
  // Between two steps, `first` is already the higher one, so one step down from 120 is 5 - 1 = 4,
  // which is 100.
  if (delta < 0) index = f + delta;
  // Between two steps the count starts from the lower one: 120 up by one is 5 - 1 + 1 = 5, which
  // is 140. On a step it starts there: 100 goes from 4 to 5, also 140.
  if (delta > 0) index = on_step ? f + delta : f - 1 + delta;
  // Keeps the ends of the table: 400 stays 400 when raised, and 500 lowered by one is 9 - 1 = 8,
  // again 400.
  return kVolumeSteps[static_cast<std::size_t>(std::clamp<std::int64_t>(index, 0, 8))];
}

std::filesystem::path plain_path(const std::filesystem::path& path) {
  const std::string& s = path.native();
  // Turns \\?\UNC\server\share into \\server\share: the 8 characters of the prefix go and the two
  // leading backslashes come back.
  if (s.starts_with(R"(\\?\UNC\)")) return "\\\\" + text::to_valid_utf8(s.substr(8));
  // Only a drive path is shortened, \\?\C:\x to C:\x; any other path with the prefix is returned
  // unchanged, as it may have no shorter form. The size check comes first so that s[4] and s[5]
  // exist.
  if (s.size() >= 6 && s.starts_with(R"(\\?\)") && is_ascii_letter(s[4]) && s[5] == ':')
    return text::to_valid_utf8(s.substr(4));
  return path;
}

// --- Commands -------------------------------------------------------------------------------

std::expected<std::uint32_t, EngineError> Engine::level(milliseconds timeout) {
  auto r = command("nvversion", std::nullopt, timeout);
  if (!r) return std::unexpected(r.error());
  if (!r->ok) return 0;
  return parse_u32(text::trim(r->data)).value_or(0);
}

std::expected<EngineDevices, EngineError> Engine::devices(milliseconds timeout) {
  auto r = command("nvdevices", std::nullopt, timeout);
  if (!r) return std::unexpected(r.error());
  // Unlike in level, a refusal is an error here, so an empty list always means that the engine
  // reported no devices.
  if (!r->ok) return std::unexpected(EngineError::of(EngineError::Kind::BadResponse));
  auto devices = read_devices(r->data);
  if (!devices) return std::unexpected(EngineError::of(EngineError::Kind::BadResponse));
  return std::move(*devices);
}

// Engine::start directs the engine's output into this log; if it cannot be read, the map is empty.
std::map<std::string, std::string> Engine::device_names() const {
  auto log = fsutil::read_file(dir_ / "engine.log");
  return device_names_in(log ? *log : std::string());
}

std::expected<std::uint32_t, EngineError> Engine::set_volume(std::uint32_t percent,
                                                             milliseconds timeout) {
  auto r = command("nvvolume", std::to_string(std::min(percent, kMaxVolume)), timeout);
  if (!r) return std::unexpected(r.error());
  // Trimmed once for all three uses below: the refusal text, the number and the complaint about an
  // unreadable number.
  const std::string data(text::trim(r->data));
  auto refused = [](std::string t) {
    return std::unexpected(EngineError::of(EngineError::Kind::Refused, std::move(t)));
  };
  if (!r->ok) return refused("il motore non ha cambiato il volume: " + data);
  // The engine's own figure is returned, which need not equal the requested one.
  if (auto v = parse_u32(data)) return *v;
  return refused("volume non valido dal motore: «" + data + "»");
}

std::expected<Response, EngineError> Engine::add_account(std::string_view line,
                                                         std::optional<std::string_view> password,
                                                         milliseconds timeout) {
  return command("nvua", account_params(line, password), timeout);
}

std::expected<Response, EngineError> Engine::hold_music(std::string_view call_id, bool on,
                                                        milliseconds timeout) {
  // The identifier and the switch are joined by a space: "abc" with `on` true gives "abc on".
  return command("nvhold", std::string(call_id) + (on ? " on" : " off"), timeout);
}

}  // namespace engine
