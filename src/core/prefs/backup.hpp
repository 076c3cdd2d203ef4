// The backup file: its record and written form, its reading with every check, the embedded
// hold music, and the summary the page shows before a restore.
#pragma once

#include "core/accounts/account.hpp"
#include "core/base/json.hpp"
#include "core/contacts/contacts.hpp"
#include "core/history/history.hpp"
#include "core/prefs/keys.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace backup {

inline constexpr std::string_view kFormat = "nuvora-backup";
inline constexpr std::uint64_t kVersion = 1;
// A file of exactly this size is still read.
inline constexpr std::size_t kMaxBytes = 64 * 1024 * 1024;
inline constexpr std::string_view kTooBig =
    "Il file è troppo grande per essere un backup di Nuvora";
inline constexpr std::string_view kNotABackup = "Il file non è un backup di Nuvora";

// Custom hold music inside a backup: the converted WAV file in Base64.
struct MohData {
  std::string name;
  float secs = 0;
  std::string wav;

  // The WAV file's bytes, or the text that tells why they are not one.
  std::expected<std::string, std::string> wav_bytes() const;
  bool operator==(const MohData&) const = default;
};

// What the page shows of an opened backup before it asks to restore it.
struct Summary {
  std::uint64_t created_at = 0;
  std::string app_version;
  std::string device;
  std::vector<std::string> accounts;  // "{name} ({address of record})"
  std::size_t contacts = 0;
  std::size_t keys = 0;       // programmed keys
  std::size_t key_count = 0;  // places on the panel
  std::size_t history = 0;
  std::optional<std::string> moh;      // the music's name
  std::optional<std::string> forward;  // the target, when forwarding is on to one
  bool operator==(const Summary&) const = default;
};

struct Backup {
  std::string format{kFormat};
  std::uint64_t version = kVersion;
  std::string app_version;
  std::uint64_t created_at = 0;
  std::string device;
  account::Accounts accounts;  // own accounts only, never a password
  std::vector<contacts::Contact> contacts;
  keys::KeyPanel keys;
  // Generic values: what they must hold to take effect is the restore's to decide.
  json::Value forward;
  json::Value audio;
  json::Value window;
  std::optional<MohData> moh;
  std::vector<history::CallRecord> history;

  // The file's bytes: indented by two spaces, no line break after the closing brace.
  std::expected<std::string, std::string> to_bytes() const;
  // Reads and checks a file's bytes: managed accounts dropped, the key panel normalised.
  // Works on the bytes alone; the error is the text for the page.
  static std::expected<Backup, std::string> parse(std::string_view bytes);
  // Never fails; meant for a backup that `parse` returned.
  Summary summary() const;

  bool operator==(const Backup&) const = default;
};

std::expected<MohData, json::Error> read_moh(const json::Node& n);
json::Ordered moh_json(const MohData& m);
json::Ordered summary_json(const Summary& s);

}  // namespace backup
