// The portal's documents: a configuration that reads has passed the document rule (a valid
// account, a password that can be stored, every extension with a number), reads from the text
// once as from its value, reads the same written again as an object or as arrays, and gives
// one directory contact per extension; and
// provisioning.json loads what its reader reads, refuses a key given twice, and saves and
// reloads in its fixed layout.
#include "core/accounts/provisioning.hpp"

#include <algorithm>
#include <set>

#include "core/base/text.hpp"
#include "core/contacts/contacts.hpp"
#include "fuzz.hpp"

namespace {

using provisioning::ProvConfig;
using provisioning::ProvState;

fuzz::Scratch scratch;

json::Ordered or_null(const std::optional<std::string>& v) {
  return v ? json::Ordered(*v) : json::Ordered(nullptr);
}

// The document as a portal would send it: objects, or every record that may be an array as
// one.
std::string document(const ProvConfig& c, bool arrays) {
  json::Ordered account = account::to_json(c.account.config);
  account["password"] = or_null(c.account.password);
  json::Ordered extensions = json::Ordered::array();
  for (const auto& e : c.extensions) {
    extensions.push_back(
        arrays
            ? json::Ordered::array({e.name, e.number, e.department})
            : json::Ordered{{"name", e.name}, {"number", e.number}, {"department", e.department}});
  }
  const json::Ordered refresh =
      c.refresh_secs ? json::Ordered(*c.refresh_secs) : json::Ordered(nullptr);
  if (arrays)
    return json::dump(json::Ordered::array(
        {json::Ordered::array({c.tenant.name}), account, extensions, refresh}));
  json::Ordered doc;
  doc["tenant"] = json::Ordered{{"name", c.tenant.name}};
  doc["account"] = account;
  doc["extensions"] = extensions;
  doc["refresh_secs"] = refresh;
  return json::dump(doc);
}

void check_config(std::string_view bytes) {
  auto read = provisioning::parse_config(bytes);
  if (auto value = json::parse_value(bytes)) {
    auto from_value = provisioning::parse_config(json::from_value(*value));
    FUZZ_CHECK(read.has_value() == from_value.has_value());
    if (read) FUZZ_CHECK(*read == *from_value);
    else FUZZ_CHECK(read.error().display() == from_value.error().display());
  }
  if (!read) {
    FUZZ_CHECK(read.error().kind == provisioning::ProvError::Kind::BadResponse);
    FUZZ_CHECK(text::is_valid_utf8(read.error().display()));
    return;
  }
  const ProvConfig& c = *read;
  FUZZ_CHECK(c.account.config.validate());
  if (c.account.password)
    FUZZ_CHECK(!c.account.password->empty() && c.account.password->find('\0') == std::string::npos);
  for (const auto& e : c.extensions) FUZZ_CHECK(!text::is_blank(e.number));

  for (bool arrays : {false, true}) {
    const std::string sent = document(c, arrays);
    auto again = provisioning::parse_config(std::string_view(sent));
    FUZZ_CHECK(again && *again == c);
  }

  const auto directory = c.contacts();
  FUZZ_CHECK(directory.size() == c.extensions.size());
  for (std::size_t i = 0; i < directory.size(); ++i) {
    const contacts::Contact& d = directory[i];
    FUZZ_CHECK(d.id.empty() && d.source == "pbx");
    FUZZ_CHECK(!d.name.empty() && text::trim(d.name) == d.name);
    FUZZ_CHECK(d.company == text::trim(c.extensions[i].department));
    FUZZ_CHECK(d.phones.size() == 1 && d.phones[0].label == contacts::kInternalLabel);
    FUZZ_CHECK(d.phones[0].number == text::trim(c.extensions[i].number));
    FUZZ_CHECK(!d.phones[0].number.empty());
  }
}

// A key of the record given twice in the object: the reader must refuse it.
bool repeats_a_field(const json::Node& n) {
  static const std::set<std::string, std::less<>> kFields{
      "server", "tenant", "etag", "activated_at", "last_check", "last_error", "refresh_secs"};
  if (!n.is_object()) return false;
  std::set<std::string, std::less<>> seen;
  for (const auto& m : n.members)
    if (kFields.contains(m.key) && !seen.insert(m.key).second) return true;
  return false;
}

void check_state(std::string_view bytes) {
  std::optional<ProvState> read;
  if (auto node = json::parse(bytes)) {
    auto s = provisioning::read_state(*node);
    if (repeats_a_field(*node)) FUZZ_CHECK(!s);
    if (s) read = std::move(*s);
  }
  const auto& dir = scratch.fresh();
  fuzz::put(dir / provisioning::kStateFile, bytes);
  const auto loaded = provisioning::load_state(dir);
  FUZZ_CHECK(loaded == read);
  FUZZ_CHECK(fuzz::get(dir / provisioning::kStateFile) == std::string(bytes));  // left alone
  if (!read) {
    // The next save keeps what did not read.
    FUZZ_CHECK(provisioning::save_state(dir, ProvState{"https://portale.example"}));
    fuzz::check_kept_aside(dir, std::string(provisioning::kStateFile), bytes, false);
    return;
  }

  // The array of the seven values reads as the object does.
  const ProvState& s = *read;
  const json::Ordered values =
      json::Ordered::array({s.server, s.tenant, or_null(s.etag), s.activated_at,
                            s.last_check ? json::Ordered(*s.last_check) : json::Ordered(nullptr),
                            or_null(s.last_error), s.refresh_secs});
  auto by_position = json::read_text<ProvState>(json::dump(values), provisioning::read_state);
  FUZZ_CHECK(by_position && *by_position == s);

  FUZZ_CHECK(provisioning::save_state(dir, s));
  const auto saved = fuzz::get(dir / provisioning::kStateFile);
  FUZZ_CHECK(saved && *saved == provisioning::state_text(s));
  FUZZ_CHECK(saved->starts_with("{\n  \"server\": ") && saved->ends_with("\n}"));
  FUZZ_CHECK(std::count(saved->begin(), saved->end(), '\n') == 8);
  FUZZ_CHECK(provisioning::load_state(dir) == s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view bytes = fuzz::as_text(data, size);
  check_config(bytes);
  check_state(bytes);
  return 0;
}
