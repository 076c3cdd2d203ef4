// The backup file: its record and written form, its reading with every check, the embedded
// hold music, and the summary the page shows before a restore.
#include "core/prefs/backup.hpp"

#include "core/base/text.hpp"

#include <algorithm>
#include <cmath>

namespace backup {

namespace {

// Reads a double and narrows it to float. Both failures name f32, the type of the field, instead
// of the wider type used for reading.
std::expected<float, json::Error> read_secs(const json::Node& n) {
  auto v = json::read_f64(n);
  if (!v) return std::unexpected(json::invalid_type(n, "f32"));
  // A length that a float cannot hold would be written back as null, which no reader takes.
  const auto f = static_cast<float>(*v);
  // The largest float is about 3.4e38, so 1e39 is a good double but becomes infinite here and is
  // refused.
  if (!std::isfinite(f)) return std::unexpected(json::invalid_value(n, "f32"));
  return f;
}

// Gives to_value the signature of a field reader. The section is kept as a generic value whose
// shape is not checked here, so code that looks inside must test it first, as summary does.
std::expected<json::Value, json::Error> read_any(const json::Node& n) { return json::to_value(n); }

// Built once, on the first call, and shared by later ones. Fields marked Missing::Default may be
// absent from the file and then keep the member's default. A new field must also be written in
// to_bytes, or it is lost on the next save.
const json::RecordSpec<Backup>& backup_spec() {
  using B = Backup;
  using json::field;
  using json::Missing;
  static const json::RecordSpec<B> spec{
      "Backup",
      {
          field<B>("format", &B::format, json::read_string),
          field<B>("version", &B::version, json::read_u64),
          field<B>("app_version", &B::app_version, json::read_string),
          field<B>("created_at", &B::created_at, json::read_u64),
          field<B>("device", &B::device, json::read_string, Missing::Default),
          field<B>("accounts", &B::accounts, account::read_accounts),
          field<B>("contacts", &B::contacts, contacts::read_contacts, Missing::Default),
          field<B>("keys", &B::keys, keys::read_panel),
          field<B>("forward", &B::forward, read_any, Missing::Default),
          field<B>("audio", &B::audio, read_any, Missing::Default),
          field<B>("window", &B::window, read_any, Missing::Default),
          field<B>(
              "moh", &B::moh,
              [](const json::Node& n) { return json::read_opt<MohData>(n, read_moh); },
              Missing::Default),
          field<B>("history", &B::history, history::read_records, Missing::Default),
      },
      /*by_position=*/false};
  return spec;
}

// Returning the bare unexpected lets the same helper serve functions with different results, here
// both the parsed backup and the WAV bytes.
std::unexpected<std::string> refuse(std::string_view text) {
  return std::unexpected(std::string(text));
}

// Takes the result of find directly: a null pointer, for an absent key, counts as no match, and so
// does a version that is text or any number not held as unsigned.
bool is_one(const json::Node* n) {
  return n && n->kind == json::Kind::Number && n->number.type == json::Number::Type::Unsigned &&
         n->number.u == kVersion;
}

}  // namespace

// Checks only that the fields have the right types. The sound stays base64 text here; wav_bytes
// decodes it and looks at its header.
std::expected<MohData, json::Error> read_moh(const json::Node& n) {
  static const json::RecordSpec<MohData> spec{
      "MohData",
      {json::field<MohData>("name", &MohData::name, json::read_string),
       json::field<MohData>("secs", &MohData::secs, read_secs),
       json::field<MohData>("wav", &MohData::wav, json::read_string)}};
  return json::read_record(n, spec);
}

json::Ordered moh_json(const MohData& m) {
  json::Ordered o;
  o["name"] = m.name;
  o["secs"] = json::f32_value(m.secs);
  o["wav"] = m.wav;
  return o;
}

// Decodes anew at each call. The size test comes first because comparing at offset 8 throws on a
// shorter string. Bytes 0 to 3 must be "RIFF" and 8 to 11 "WAVE"; the length between them is not
// compared.
std::expected<std::string, std::string> MohData::wav_bytes() const {
  auto bytes = text::from_base64(wav);
  if (!bytes) return refuse("musica di attesa illeggibile nel backup");
  // A WAV header is 44 bytes: "RIFF", the length, "WAVE", then the chunks.
  if (bytes->size() < 44 || !bytes->starts_with("RIFF") || bytes->compare(8, 4, "WAVE") != 0)
    return refuse("musica di attesa non valida nel backup");
  return std::move(*bytes);
}

std::expected<std::string, std::string> Backup::to_bytes() const {
  json::Ordered o;
  o["format"] = format;
  o["version"] = version;
  o["app_version"] = app_version;
  o["created_at"] = created_at;
  o["device"] = device;
  o["accounts"] = account::to_json(accounts);
  o["contacts"] = contacts::to_json(contacts);
  o["keys"] = keys::panel_json(keys);
  // Generic values keep their keys in byte order, whatever order the records declare.
  o["forward"] = json::Ordered(forward);
  o["audio"] = json::Ordered(audio);
  o["window"] = json::Ordered(window);
  // Without hold music the key is still written, as null, which is why the reader for this field
  // goes through read_opt.
  o["moh"] = moh ? moh_json(*moh) : json::Ordered();
  o["history"] = history::to_json(history);
  return json::dump_pretty(o);
}

// The checks run from general to specific: size before any parsing, then format, then version,
// then the fields. A foreign file or another version thus gets its own message instead of being
// reported as damaged by the record reader.
std::expected<Backup, std::string> Backup::parse(std::string_view bytes) {
  if (bytes.size() > kMaxBytes) return refuse(kTooBig);
  // One generic document first: a key given twice anywhere keeps its last value.
  json::Node doc;
  {
    // The generic value lives only in this block, so its memory is released before the record is
    // read from the node tree.
    auto value = json::parse_value(bytes);
    if (!value) return refuse(kNotABackup);
    doc = json::from_value(*value);
  }
  if (!doc.is_object()) return refuse(kNotABackup);
  const json::Node* format = doc.find("format");
  if (!format || !format->is_string() || format->string != kFormat) return refuse(kNotABackup);
  if (!is_one(doc.find("version"))) {
    // The record has not been read yet, so this field may be missing or of any type, and is looked
    // up by hand just for the message.
    const json::Node* app = doc.find("app_version");
    return std::unexpected("Il backup è stato fatto con una versione più recente di Nuvora (" +
                           (app && app->is_string() ? app->string : "sconosciuta") +
                           "): aggiorna l'app e riprova");
  }

  auto read = json::read_record(doc, backup_spec());
  if (!read) return std::unexpected("Backup danneggiato: " + read.error().display());
  Backup b = std::move(*read);

  // The portal's account is never restored, nor an own one that would take its id.
  std::erase_if(b.accounts.list, [](const account::AccountEntry& e) {
    return e.managed || e.id == account::kManagedId;
  });
  // Runs after the removal, so the dropped entries cannot make a backup fail. Of three accounts
  // with one managed, two are validated.
  if (auto v = account::Accounts::validate(b.accounts.list); !v)
    return std::unexpected("Account del backup non validi: " + v.error().display());
  if (auto v = b.keys.validate(); !v)
    return std::unexpected("Pulsantiera del backup non valida: " + v.error());
  // The decoded bytes are thrown away: this only proves that the music can be used. Bad music
  // refuses the whole backup.
  if (b.moh)
    if (auto wav = b.moh->wav_bytes(); !wav) return std::unexpected(std::move(wav.error()));
  return b;
}

Summary Backup::summary() const {
  Summary s;
  s.created_at = created_at;
  s.app_version = app_version;
  s.device = device;
  for (const auto& e : accounts.list) s.accounts.push_back(e.name() + " (" + e.config.aor() + ")");
  s.contacts = contacts.size();
  // Counts only the filled slots, while key_count below takes them all: a panel of 12 with 3
  // assigned gives 3 and 12.
  s.keys = static_cast<std::size_t>(std::count_if(keys.keys.begin(), keys.keys.end(),
                                                  [](const auto& k) { return k.has_value(); }));
  s.key_count = keys.keys.size();
  s.history = history.size();
  if (moh) s.moh = moh->name;
  // The section came through read_any, so each step is tested before the value is used, and the
  // end checks must stay ahead of the dereferences. A target is shown only when forwarding is on:
  // enabled false with target "200" leaves it empty.
  if (forward.is_object()) {
    const auto on = forward.find("enabled");
    const auto target = forward.find("target");
    if (on != forward.end() && on->is_boolean() && on->get<bool>() && target != forward.end() &&
        target->is_string() && !target->get_ref<const std::string&>().empty())
      s.forward = target->get<std::string>();
  }
  return s;
}

// Missing music or forwarding becomes null, so the page finds the same keys for every backup.
json::Ordered summary_json(const Summary& s) {
  json::Ordered o;
  o["created_at"] = s.created_at;
  o["app_version"] = s.app_version;
  o["device"] = s.device;
  o["accounts"] = s.accounts;
  o["contacts"] = s.contacts;
  o["keys"] = s.keys;
  o["key_count"] = s.key_count;
  o["history"] = s.history;
  o["moh"] = s.moh ? json::Ordered(*s.moh) : json::Ordered();
  o["forward"] = s.forward ? json::Ordered(*s.forward) : json::Ordered();
  return o;
}

}  // namespace backup
