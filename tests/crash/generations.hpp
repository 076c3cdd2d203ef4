// What the saver writes in its n-th round, file by file, and how a test tells which round a
// file it finds holds.
#pragma once

#include "core/accounts/account.hpp"
#include "core/contacts/contacts.hpp"
#include "core/history/history.hpp"
#include "core/prefs/keys.hpp"
#include "core/prefs/settings.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace crash {

inline std::string tag(std::uint64_t n) { return "v" + std::to_string(n); }

// Large enough that a write takes a while, so that kills land in the middle of writes.
inline constexpr std::size_t kContacts = 300;
inline constexpr std::size_t kRecords = 500;

inline account::Accounts accounts(std::uint64_t n) {
  account::Accounts a;
  for (int i = 0; i < 8; ++i) {
    account::AccountEntry e;
    e.id = "id" + std::to_string(i);
    e.label = tag(n);
    e.config.username = "20" + std::to_string(i);
    e.config.domain = "pbx.example.it";
    e.config.regint = static_cast<std::uint32_t>(n);
    a.list.push_back(e);
  }
  a.default_id = "id0";
  return a;
}

inline std::vector<contacts::Contact> contact_list(std::uint64_t n) {
  std::vector<contacts::Contact> out;
  for (std::size_t i = 0; i < kContacts; ++i)
    out.push_back({.id = std::to_string(i),
                   .name = tag(n),
                   .company = "Acme " + std::to_string(i),
                   .phones = {{"Cellulare", "+39 333 " + std::to_string(1000000 + i)}},
                   .email = "",
                   .notes = std::string(100, 'n'),
                   .source = "local"});
  return out;
}

inline std::vector<history::CallRecord> records(std::uint64_t n) {
  std::vector<history::CallRecord> out;
  for (std::size_t i = 0; i < kRecords; ++i) {
    history::CallRecord r;
    r.id = tag(n);
    r.direction = "incoming";
    r.peer_uri = "sip:" + std::to_string(i) + "@pbx.example.it";
    r.started_at = 1'700'000'000 + i;
    r.answered = true;
    r.duration_secs = n;
    out.push_back(r);
  }
  return out;
}

inline keys::KeyPanel panel(std::uint64_t n) {
  keys::KeyPanel p;
  p.count = 128;
  p.keys.resize(128);
  for (std::size_t i = 0; i < 128; ++i) p.keys[i] = keys::SpeedKey{tag(n), std::to_string(200 + i)};
  return p;
}

inline AudioSettings audio(std::uint64_t n) {
  AudioSettings a;
  a.volume = static_cast<std::uint32_t>(n);
  return a;
}

inline ForwardSettings forward(std::uint64_t n) { return {n % 2 == 1, tag(n)}; }

// As the engine start writes it, into the engine folder.
inline std::string engine_config(std::uint64_t n) {
  return "nuvora_listen\t127.0.0.1:" + std::to_string(1024 + n % 60000) + "\n" +
         std::string(4000, '#') + "\n";
}

inline WindowPrefs window(std::uint64_t n) {
  return {n % 2 == 1, n % 3 == 0, n % 5 == 0 ? CloseTo::Tray : CloseTo::Taskbar};
}

}  // namespace crash
