// The speed-key panel: keys, panel options, its JSON form, loading, validation and saving.
#include "core/prefs/keys.hpp"

#include "core/base/data_file.hpp"
#include "core/base/text.hpp"
#include "core/prefs/settings.hpp"

namespace keys {

namespace {
// Converts the speed-key panel to and from JSON and enforces its rules. Loading reads keys.json,
// then settles the count and gives the list exactly that many places. Validation trims and checks
// a panel in place. Saving writes the panel as it stands, so a changed panel has to be validated
// first. The reader and the writer share this table of words, and both rely on its order: 0 is
// Blind, 1 is Consult.
constexpr std::string_view kDuringCall[] = {"blind", "consult"};

std::expected<DuringCall, json::Error> read_during_call(const json::Node& n) {
  // Only the plain word: the panel has no object form for it.
  if (n.kind != json::Kind::String)
    return std::unexpected(json::invalid_type(n, "enum DuringCall"));
  auto i = json::read_unit_enum(n, "DuringCall", kDuringCall);
  if (!i) return std::unexpected(i.error());
  return *i == 0 ? DuringCall::Blind : DuringCall::Consult;
}

std::expected<std::vector<std::optional<SpeedKey>>, json::Error> read_key_list(
    const json::Node& n) {
  return json::read_vec<std::optional<SpeedKey>>(
      n, [](const json::Node& e) { return json::read_opt<SpeedKey>(e, read_key); });
}

// Needs whole code points, not UTF-8 bytes: the second byte of "À" is 0x80, which would pass for a
// control.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

std::string trimmed(const std::string& s) { return std::string(text::trim(s)); }
}  // namespace

std::string default_pickup() { return "**"; }

bool valid_count(std::size_t c) { return c == 8 || c == 16 || c == 32 || c == 64 || c == 128; }

// Takes the smallest size from 16 up that reaches the last programmed key: one at index 19 gives
// last = 20, hence 32. An empty list gives 16, never 8.
std::size_t repaired_count(const std::vector<std::optional<SpeedKey>>& keys) {
  std::size_t last = 0;
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (keys[i]) last = i + 1;
  if (last <= 16) return 16;
  if (last <= 32) return 32;
  if (last <= 64) return 64;
  return 128;
}

std::expected<SpeedKey, json::Error> read_key(const json::Node& n) {
  return contacts::read_phone(n);
}

std::expected<KeyPanel, json::Error> read_panel(const json::Node& n) {
  static const json::RecordSpec<KeyPanel> spec{
      "KeyPanel",
      {json::field<KeyPanel>("count", &KeyPanel::count, json::read_usize, json::Missing::Default),
       json::field<KeyPanel>("keys", &KeyPanel::keys, read_key_list, json::Missing::Default),
       json::field<KeyPanel>("during_call", &KeyPanel::during_call, read_during_call,
                             json::Missing::Default),
       json::field<KeyPanel>("pickup_prefix", &KeyPanel::pickup_prefix, json::read_string,
                             json::Missing::Default),
       json::field<KeyPanel>("side", &KeyPanel::side, json::read_bool, json::Missing::Default)}};
  return json::read_record(n, spec);
}

json::Ordered key_json(const SpeedKey& k) { return contacts::to_json(k); }

json::Ordered panel_json(const KeyPanel& p) {
  json::Ordered o;
  o["count"] = p.count;
  json::Ordered list = json::Ordered::array();
  // An empty place is written too, so that the keys after it keep their positions.
  for (const auto& k : p.keys) list.push_back(k ? key_json(*k) : json::Ordered());
  o["keys"] = std::move(list);
  o["during_call"] = std::string(kDuringCall[p.during_call == DuringCall::Consult ? 1 : 0]);
  o["pickup_prefix"] = p.pickup_prefix;
  o["side"] = p.side;
  return o;
}

KeyPanel KeyPanel::load(const std::filesystem::path& data_dir) {
  KeyPanel panel;
  bool unreadable = false;
  if (auto read = fsutil::load_data_file<KeyPanel>(data_dir / "keys.json", read_panel, unreadable))
    panel = std::move(*read);
  // The repair looks at the list as it was read, so it must come before the resize, which cuts or
  // pads the list.
  if (!valid_count(panel.count)) panel.count = repaired_count(panel.keys);
  panel.keys.resize(panel.count);
  return panel;
}

// Stops at the first broken rule, so a failed call may leave the list resized and earlier keys
// already trimmed or cleared.
std::expected<void, std::string> KeyPanel::validate() {
  if (!valid_count(count))
    return std::unexpected("Numero di tasti non previsto: scegli 8, 16, 32, 64 o 128");
  // Runs before the resize, which would silently drop these keys. With count 8 and a key at index
  // 9, the message names key 10.
  for (std::size_t i = count; i < keys.size(); ++i)
    if (keys[i])
      return std::unexpected("Il tasto " + std::to_string(i + 1) +
                             " è programmato: svuotalo prima di ridurre la pulsantiera a " +
                             std::to_string(count) + " tasti");
  keys.resize(count);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (!keys[i]) continue;
    const std::string pos = std::to_string(i + 1);
    SpeedKey& k = *keys[i];
    k.label = trimmed(k.label);
    k.number = trimmed(k.number);
    // Tested after trimming: a number of spaces alone empties the place, even when the key has a
    // label.
    if (k.number.empty()) {
      keys[i].reset();
      continue;
    }
    // The label is limited in characters, the number below in bytes.
    if (text::char_count(k.label) > 24)
      return std::unexpected("Tasto " + pos + ": il nome può avere al massimo 24 caratteri");
    if (k.number.size() > 64) return std::unexpected("Tasto " + pos + ": numero non valido");
    std::size_t at = 0;
    while (at < k.number.size()) {
      const char32_t c = text::next_code_point(k.number, at);
      if (is_control(c) || c == '"' || c == ';' || c == '<' || c == '>')
        return std::unexpected("Tasto " + pos + ": numero non valido");
    }
  }
  pickup_prefix = trimmed(pickup_prefix);
  // An empty prefix is accepted. Otherwise it takes 1 to 6 digits, * or #, which the default "**"
  // meets.
  if (!pickup_prefix.empty()) {
    bool ok = pickup_prefix.size() <= 6;
    for (char c : pickup_prefix)
      if (!((c >= '0' && c <= '9') || c == '*' || c == '#')) ok = false;
    if (!ok)
      return std::unexpected(
          "Il codice per rispondere al posto di un collega può contenere solo cifre, * e #");
  }
  return {};
}

std::expected<void, std::string> KeyPanel::save(const std::filesystem::path& data_dir) const {
  return settings::write_settings_file<KeyPanel>(data_dir, "keys.json",
                                                 json::dump_pretty(panel_json(*this)), read_panel);
}

std::vector<std::string> KeyPanel::extension_numbers() const {
  std::vector<std::string> out;
  for (const auto& k : keys) {
    if (!k) continue;
    const auto t = text::trim(k->number);
    // The test uses the trimmed text but the stored form is returned: " 201 " counts and keeps its
    // spaces, while "7" and "*20" are left out.
    if (t.size() >= 2 && t.size() <= 6 && text::is_ascii_digits(t)) out.push_back(k->number);
  }
  return out;
}

}  // namespace keys
