// SIP accounts kept: JSON forms, the accounts file with its one-time migration, passwords.
#include "core/accounts/account.hpp"

#include "core/base/fs.hpp"
#include "core/base/platform.hpp"

#include <cerrno>
#include <system_error>

namespace account {

// Moves accounts between memory, the JSON accounts file and the system keychain. Field tables
// drive the reading while the writers set the same keys by hand, so a new field must go into both.
// Loading prefers the current file and migrates the legacy one only when that is missing; saving
// checks the whole list before it touches the disk. Neither takes the file lock, which a caller
// that changes the list must hold from load to save. Passwords stay out of the JSON and are filed
// by address, so a changed user or domain needs the password move too.
AccountError AccountError::io(const std::error_code& ec) {
  return {Kind::Io, fsutil::error_text(ec)};
}

// --- JSON forms ------------------------------------------------------------------------------

namespace {

// A word's position is its enumerator's value: "tls" is found at 2 and cast to Transport::Tls.
// Keep both tables in the order of the enums and in step with word(), or saved files will read
// back differently.
constexpr std::string_view kTransportWords[] = {"udp", "tcp", "tls"};
constexpr std::string_view kSrtpWords[] = {"off", "optional", "mandatory"};

std::expected<Transport, json::Error> read_transport(const json::Node& n) {
  auto i = json::read_unit_enum(n, "Transport", kTransportWords);
  if (!i) return std::unexpected(std::move(i.error()));
  return static_cast<Transport>(*i);
}

std::expected<SrtpMode, json::Error> read_srtp(const json::Node& n) {
  auto i = json::read_unit_enum(n, "SrtpMode", kSrtpWords);
  if (!i) return std::unexpected(std::move(i.error()));
  return static_cast<SrtpMode>(*i);
}

const json::RecordSpec<AccountConfig>& config_spec() {
  using json::field;
  using json::Missing;
  using C = AccountConfig;
  // The order of the fields is also the order of the array form, so moving or inserting one
  // changes the meaning of arrays already written.
  static const json::RecordSpec<C> spec{
      "AccountConfig",
      {
          field<C>("display_name", &C::display_name, json::read_string),
          field<C>("username", &C::username, json::read_string),
          field<C>("auth_user", &C::auth_user, json::read_opt_string, Missing::OptionalKey),
          field<C>("domain", &C::domain, json::read_string),
          field<C>("transport", &C::transport, read_transport, Missing::Default),
          field<C>("outbound_proxy", &C::outbound_proxy, json::read_opt_string,
                   Missing::OptionalKey),
          field<C>("regint", &C::regint, json::read_u32, Missing::Default),
          field<C>("srtp", &C::srtp, read_srtp, Missing::Default),
          field<C>("pbx", &C::pbx, json::read_bool, Missing::Default),
      }};
  return spec;
}

// The entry's own keys; its configuration keys stand beside them and are read separately.
const json::RecordSpec<AccountEntry>& entry_spec() {
  using json::field;
  using json::Missing;
  using E = AccountEntry;
  // No array form here: the configuration is read from the same node, so an array's first value
  // would serve as both id and display name.
  static const json::RecordSpec<E> spec{
      "AccountEntry",
      {
          field<E>("id", &E::id, json::read_string),
          field<E>("label", &E::label, json::read_string, Missing::Default),
          field<E>("enabled", &E::enabled, json::read_bool, Missing::Default),
          field<E>("managed", &E::managed, json::read_bool, Missing::Default),
      },
      /*by_position=*/false};
  return spec;
}

const json::RecordSpec<Accounts>& accounts_spec() {
  using json::field;
  using json::Missing;
  static const json::RecordSpec<Accounts> spec{
      "Accounts",
      {
          field<Accounts>(
              "list", &Accounts::list,
              [](const json::Node& n) { return json::read_vec<AccountEntry>(n, read_entry); },
              Missing::Default),
          field<Accounts>("default", &Accounts::default_id, json::read_opt_string,
                          Missing::OptionalKey),
      }};
  return spec;
}

// Null keeps an absent option apart from an empty one, which is written as "". The two compare as
// different in AccountConfig.
json::Ordered opt_text(const std::optional<std::string>& s) {
  return s ? json::Ordered(*s) : json::Ordered(nullptr);
}

// Writes into the caller's object, which lets an entry carry its configuration keys flat beside
// its own. The key names must match config_spec().
void put_config(json::Ordered& o, const AccountConfig& c) {
  o["display_name"] = c.display_name;
  o["username"] = c.username;
  o["auth_user"] = opt_text(c.auth_user);
  o["domain"] = c.domain;
  o["transport"] = word(c.transport);
  o["outbound_proxy"] = opt_text(c.outbound_proxy);
  o["regint"] = c.regint;
  o["srtp"] = word(c.srtp);
  o["pbx"] = c.pbx;
}

}  // namespace

std::expected<AccountConfig, json::Error> read_config(const json::Node& n) {
  return json::read_record(n, config_spec());
}

// Both passes read the same object, each picking its own keys, so the two specs must never share a
// key name.
std::expected<AccountEntry, json::Error> read_entry(const json::Node& n) {
  auto entry = json::read_record(n, entry_spec());
  if (!entry) return entry;
  auto config = json::read_record(n, config_spec());
  if (!config) return std::unexpected(std::move(config.error()));
  entry->config = std::move(*config);
  return entry;
}

std::expected<Accounts, json::Error> read_accounts(const json::Node& n) {
  return json::read_record(n, accounts_spec());
}

json::Ordered to_json(const AccountConfig& c) {
  json::Ordered o = json::Ordered::object();
  put_config(o, c);
  return o;
}

json::Ordered to_json(const AccountEntry& e) {
  json::Ordered o = json::Ordered::object();
  o["id"] = e.id;
  o["label"] = e.label;
  o["enabled"] = e.enabled;
  o["managed"] = e.managed;
  put_config(o, e.config);
  return o;
}

json::Ordered to_json(const Accounts& a) {
  json::Ordered o = json::Ordered::object();
  json::Ordered list = json::Ordered::array();
  for (const auto& e : a.list) list.push_back(to_json(e));
  o["list"] = std::move(list);
  o["default"] = opt_text(a.default_id);
  return o;
}

std::string accounts_file_text(const Accounts& a) { return json::dump_pretty(to_json(a)); }

// --- The accounts file -----------------------------------------------------------------------

namespace {

// Not recursive: a thread that already holds this lock and calls lock_file() again would deadlock.
std::mutex& file_mutex() {
  static std::mutex m;
  return m;
}

// Serialises migrations, so two first uses never migrate the legacy file twice. Taken inside
// the file lock when a writer loads, never the other way round.
std::mutex& migration_mutex() {
  static std::mutex m;
  return m;
}

// Broken syntax and a wrong shape both end as a Json error. The account rules are not applied, so
// a list that loads can still be refused by Accounts::validate when it is saved.
template <class T>
Result<T> parse_with(std::string_view bytes,
                     std::expected<T, json::Error> (*reader)(const json::Node&)) {
  auto node = json::parse(bytes);
  if (!node) return std::unexpected(AccountError::json(node.error()));
  auto value = reader(*node);
  if (!value) return std::unexpected(AccountError::json(value.error()));
  return std::move(*value);
}

// The file's bytes; none when it does not exist.
Result<std::optional<std::string>> read_if_present(const std::filesystem::path& path) {
  auto bytes = fsutil::read_file(path);
  if (bytes) return std::optional<std::string>(std::move(*bytes));
  // Only a missing file counts as "none". If a denied read did too, loading would carry on as if
  // there were no accounts, and a later save could replace the real list.
  if (bytes.error() == std::errc::no_such_file_or_directory) return std::optional<std::string>();
  return std::unexpected(AccountError::io(bytes.error()));
}

// The list in "accounts.json"; none when that file does not exist.
Result<std::optional<Accounts>> read_current(const std::filesystem::path& path) {
  auto bytes = read_if_present(path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // A file that exists but has no bytes is not "none": it goes on to the parser.
  if (!*bytes) return std::optional<Accounts>();
  auto list = parse_with<Accounts>(**bytes, read_accounts);
  if (!list) return std::unexpected(std::move(list.error()));
  return std::optional<Accounts>(std::move(*list));
}

}  // namespace

// The lock lasts as long as the returned object, so the caller must keep it in a variable until
// its save is done.
std::unique_lock<std::mutex> lock_file() { return std::unique_lock(file_mutex()); }

Result<Accounts> load_accounts(const std::filesystem::path& accounts_path,
                               const std::filesystem::path& legacy_path) {
  // The usual path ends here without the migration lock. A file that is present but unreadable or
  // malformed is an error and never falls back to the legacy one.
  auto current = read_current(accounts_path);
  if (!current) return std::unexpected(std::move(current.error()));
  if (*current) return std::move(**current);

  std::lock_guard migrating(migration_mutex());
  // Another thread may have migrated while this one waited.
  current = read_current(accounts_path);
  if (!current) return std::unexpected(std::move(current.error()));
  if (*current) return std::move(**current);

  auto legacy = read_if_present(legacy_path);
  if (!legacy) return std::unexpected(std::move(legacy.error()));
  // With neither file there is an empty list, and nothing is written.
  if (!*legacy) return Accounts{};
  auto config = parse_with<AccountConfig>(**legacy, read_config);
  if (!config) return std::unexpected(std::move(config.error()));

  // The keychain is left alone: items are named by address, and the migration carries user and
  // domain over unchanged.
  Accounts migrated;
  AccountEntry entry;
  entry.id = Accounts::new_id({});
  entry.config = std::move(*config);
  // Must come before the entry is moved into the list, which leaves its id unspecified.
  migrated.default_id = entry.id;
  migrated.list.push_back(std::move(entry));
  // Saved before the legacy file is removed, so a failure here leaves that file in place for the
  // next load to try again. A legacy configuration that breaks the account rules also fails at
  // this point.
  if (auto saved = AccountStore::save(accounts_path, migrated); !saved)
    return std::unexpected(std::move(saved.error()));
  // Once "accounts.json" exists the legacy file is never read again.
  std::error_code ignored;
  std::filesystem::remove(legacy_path, ignored);
  return migrated;
}

// --- Passwords and saving ----------------------------------------------------------------------

AccountStore::Entry AccountStore::entry(const AccountConfig& c) {
  // Only user and domain choose the item, so a new label, id or transport keeps the password. Two
  // entries with the same address would share one item.
  return Entry{std::string(platform::kAppId), c.aor()};
}

// Callers have two levels to test: an error means the keychain failed, while a value holding
// nothing means no password is stored.
Result<std::optional<std::string>> AccountStore::password(const AccountConfig& c) {
  const Entry e = entry(c);
  auto secret = keychain_.read(e.service, e.account);
  if (secret) return std::optional<std::string>(std::move(*secret));
  if (secret.error().not_found()) return std::optional<std::string>();
  return std::unexpected(AccountError::keychain(secret.error()));
}

Result<void> AccountStore::set_password(const AccountConfig& c, std::string_view password) {
  // Refused as Invalid rather than Keychain, so the message shows without the keychain prefix.
  if (password.empty() || password.find('\0') != std::string_view::npos)
    return std::unexpected(AccountError::invalid("Password non valida"));
  const Entry e = entry(c);
  if (auto r = keychain_.store(e.service, e.account, password); !r)
    return std::unexpected(AccountError::keychain(r.error()));
  return {};
}

Result<void> AccountStore::delete_password(const AccountConfig& c) {
  const Entry e = entry(c);
  // A missing item counts as done, so deleting twice is fine and move_password can end here even
  // when the old address had no password.
  if (auto r = keychain_.remove(e.service, e.account); !r && !r.error().not_found())
    return std::unexpected(AccountError::keychain(r.error()));
  return {};
}

Result<void> AccountStore::move_password(const AccountConfig& from, const AccountConfig& to,
                                         std::optional<std::string_view> replacement) {
  // A blank replacement means "keep the old password"; passed on, it would be refused by
  // set_password.
  if (replacement && replacement->empty()) replacement.reset();
  // Same address has to return here: further down, the final delete would remove the very item
  // just stored. The comparison is exact, so changing "bob" to "Bob" is a real move.
  if (from.aor() == to.aor()) {
    if (replacement) return set_password(to, *replacement);
    return {};
  }
  std::optional<std::string> secret;
  if (replacement) {
    secret = std::string(*replacement);
  } else {
    // Read only without a replacement, so an old item that cannot be read does not block setting a
    // new password.
    auto old = password(from);
    if (!old) return std::unexpected(std::move(old.error()));
    secret = std::move(*old);
  }
  // With no old password nothing is stored, and an item already under the new address stays as it
  // is.
  if (secret)
    if (auto r = set_password(to, *secret); !r) return r;
  // An error from this last step does not mean the move was lost: the new item is already stored
  // and the old one may remain, so the call can be repeated.
  return delete_password(from);
}

Result<void> AccountStore::save(const std::filesystem::path& path, const Accounts& accounts) {
  // Checked before any writing, so a refused list leaves the existing file as it was.
  if (auto r = Accounts::validate(accounts.list); !r) return r;
  // "accounts.json" goes through "accounts.json.tmp" beside it.
  auto tmp = path.filename();
  // replace_extension supplies the missing dot. The name is the same for each save of a given
  // file, which is why two saves must not overlap.
  tmp.replace_extension("json.tmp");
  if (auto r = fsutil::replace_file(path, accounts_file_text(accounts), tmp.string()); !r)
    return std::unexpected(AccountError::io(r.error()));
  return {};
}

}  // namespace account
