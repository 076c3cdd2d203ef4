// The backup file: what reads has passed every check of its rules (format and version, own
// accounts only and valid, a normalised panel, hold music that is a WAV file), its summary
// counts what it holds, and what the writer writes of it reads back the same, byte for byte the
// second time; every refusal is one of the page's texts. Also the strict Base64 of the music.
#include "core/prefs/backup.hpp"

#include <algorithm>

#include "core/base/text.hpp"
#include "fuzz.hpp"

namespace {

using backup::Backup;

// Base64 as the writer writes it: the alphabet, "=" only as the padding the length needs, and
// no bits in the last character that belong to no byte.
bool canonical_base64(std::string_view s) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (s.size() % 4 != 0) return false;
  std::size_t pad = 0;
  while (pad < 2 && pad < s.size() && s[s.size() - 1 - pad] == '=') ++pad;
  const std::string_view body = s.substr(0, s.size() - pad);
  if (body.find_first_not_of(kAlphabet) != std::string_view::npos) return false;
  if (pad == 0) return true;
  if (body.size() % 4 != 4 - pad) return false;
  const auto last = kAlphabet.find(body.back());
  return (last & (pad == 1 ? 0x3 : 0xF)) == 0;
}

void check_base64(std::string_view bytes) {
  auto decoded = text::from_base64(bytes);
  FUZZ_CHECK(decoded.has_value() == canonical_base64(bytes));
  if (decoded) FUZZ_CHECK(text::base64(*decoded) == bytes);
  auto back = text::from_base64(text::base64(bytes));
  FUZZ_CHECK(back && *back == bytes);
}

bool is_refusal(std::string_view t) {
  if (t == backup::kTooBig || t == backup::kNotABackup ||
      t == "musica di attesa illeggibile nel backup" ||
      t == "musica di attesa non valida nel backup")
    return true;
  for (std::string_view p :
       {"Il backup è stato fatto con una versione più recente di Nuvora (", "Backup danneggiato: ",
        "Account del backup non validi: ", "Pulsantiera del backup non valida: "})
    if (t.starts_with(p)) return true;
  return false;
}

// The rules that decide before the record is read, on the generic document.
void check_document(std::string_view bytes, const Backup& b) {
  auto doc = json::parse_value(bytes);
  FUZZ_CHECK(doc && doc->is_object());
  FUZZ_CHECK(doc->contains("format") && (*doc)["format"] == "nuvora-backup");
  const auto& version = (*doc)["version"];
  FUZZ_CHECK(version.is_number_unsigned() && version.get<std::uint64_t>() == 1);
  for (const char* key : {"app_version", "created_at", "accounts", "keys"})
    FUZZ_CHECK(doc->contains(key));
  if (b.moh) {
    auto wav = text::from_base64(b.moh->wav);
    FUZZ_CHECK(wav && wav->size() >= 44 && wav->starts_with("RIFF") &&
               wav->compare(8, 4, "WAVE") == 0);
  }
}

void check_summary(const Backup& b) {
  const backup::Summary s = b.summary();
  FUZZ_CHECK(s.created_at == b.created_at && s.app_version == b.app_version &&
             s.device == b.device);
  FUZZ_CHECK(s.accounts.size() == b.accounts.list.size());
  for (std::size_t i = 0; i < s.accounts.size(); ++i) {
    const auto& e = b.accounts.list[i];
    FUZZ_CHECK(s.accounts[i] ==
               e.name() + " (sip:" + e.config.username + "@" + e.config.domain + ")");
  }
  FUZZ_CHECK(s.contacts == b.contacts.size() && s.history == b.history.size());
  FUZZ_CHECK(s.key_count == b.keys.count && s.key_count == b.keys.keys.size());
  FUZZ_CHECK(s.keys ==
             static_cast<std::size_t>(std::count_if(b.keys.keys.begin(), b.keys.keys.end(),
                                                    [](const auto& k) { return k.has_value(); })));
  FUZZ_CHECK(s.moh == (b.moh ? std::optional(b.moh->name) : std::nullopt));
  std::optional<std::string> forward;
  if (b.forward.is_object() && b.forward.value("enabled", json::Value()) == true) {
    const json::Value target = b.forward.value("target", json::Value());
    if (target.is_string() && !target.get<std::string>().empty()) forward = target;
  }
  FUZZ_CHECK(s.forward == forward);
  FUZZ_CHECK(text::is_valid_utf8(json::dump(backup::summary_json(s))));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view bytes = fuzz::as_text(data, size);
  check_base64(bytes);

  auto read = Backup::parse(bytes);
  if (!read) {
    FUZZ_CHECK(is_refusal(read.error()));
    FUZZ_CHECK(text::is_valid_utf8(read.error()));
    return 0;
  }
  const Backup& b = *read;
  check_document(bytes, b);
  FUZZ_CHECK(std::none_of(b.accounts.list.begin(), b.accounts.list.end(),
                          [](const account::AccountEntry& e) { return e.managed; }));
  FUZZ_CHECK(account::Accounts::validate(b.accounts.list));
  keys::KeyPanel panel = b.keys;
  FUZZ_CHECK(panel.validate() && panel == b.keys);  // already normalised
  check_summary(b);

  auto written = b.to_bytes();
  FUZZ_CHECK(written && !written->ends_with('\n'));
  auto again = Backup::parse(*written);
  FUZZ_CHECK(again && *again == b);
  FUZZ_CHECK(again->to_bytes() == written);
  return 0;
}
