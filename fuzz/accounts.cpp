// Accounts: the readers read back what the writers wrote, and the accounts file (and the
// older single-account file) loads, saves and reloads without losing or mending anything.
#include "core/accounts/account.hpp"

#include <filesystem>

#include "fuzz.hpp"

namespace {

namespace fs = std::filesystem;

// The input goes straight to the JSON readers first, then through load_accounts twice, once as the
// accounts file and once as the legacy file. What the readers return, kept in `read` and `config`,
// is the expected result for both loads. Each load is also checked for what it leaves on disk.
template <class T, class R>
void round_trip(const json::Node& node, R reader) {
  auto first = reader(node);
  if (!first) return;
  // Two read values are compared, not two texts, so spacing in the input doesn't matter.
  auto again = json::read_text<T>(json::dump(account::to_json(*first)),
                                  [&](const json::Node& n) { return reader(n); });
  FUZZ_CHECK(again);
  FUZZ_CHECK(*again == *first);
}

fuzz::Scratch scratch;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view bytes = fuzz::as_text(data, size);
  const auto node = json::parse(bytes);
  // Both stay empty when the bytes are not JSON, and the loads below must then fail too.
  std::optional<account::Accounts> read;
  std::optional<account::AccountConfig> config;
  if (node) {
    round_trip<account::Accounts>(*node, account::read_accounts);
    round_trip<account::AccountEntry>(*node, account::read_entry);
    round_trip<account::AccountConfig>(*node, account::read_config);
    if (auto a = account::read_accounts(*node)) read = *a;
    if (auto c = account::read_config(*node)) config = *c;
  }

  const fs::path& dir = scratch.fresh();
  const fs::path file = dir / "accounts.json", legacy = dir / "account.json";

  // The accounts file as it is found.
  fuzz::put(file, bytes);
  auto loaded = account::load_accounts(file, legacy);
  FUZZ_CHECK(loaded.has_value() == read.has_value());
  if (!loaded) {
    FUZZ_CHECK(loaded.error().kind == account::AccountError::Kind::Json);
    // A file that can't be read must keep its bytes, so a failed load destroys nothing.
    FUZZ_CHECK(fuzz::get(file) == std::string(bytes));
  } else {
    FUZZ_CHECK(*loaded == *read);
    auto saved = account::AccountStore::save(file, *loaded);
    // Reading is looser than saving: a list can load and still fail validate, and then save must
    // refuse it and leave the file as it was.
    if (account::Accounts::validate(loaded->list)) {
      FUZZ_CHECK(saved);
      auto reloaded = account::load_accounts(file, legacy);
      FUZZ_CHECK(reloaded && *reloaded == *loaded);
    } else {
      FUZZ_CHECK(!saved && saved.error().kind == account::AccountError::Kind::Invalid);
      FUZZ_CHECK(fuzz::get(file) == std::string(bytes));
    }
  }

  // The same bytes as the older single-account file: migrated once, or left in place.
  fs::remove(file);
  fuzz::put(legacy, bytes);
  auto migrated = account::load_accounts(file, legacy);
  // Validation runs on a copy, so `config` keeps the values as read for the comparison with the
  // migrated entry.
  const bool valid = config && account::AccountConfig(*config).validate();
  FUZZ_CHECK(migrated.has_value() == valid);
  if (migrated) {
    FUZZ_CHECK(migrated->list.size() == 1 && migrated->list[0].config == *config);
    FUZZ_CHECK(migrated->default_id == migrated->list[0].id);
    FUZZ_CHECK(!fs::exists(legacy));
    // The legacy file is gone by now, so this load can only succeed from the accounts file that
    // the migration wrote, with the same ids.
    auto reloaded = account::load_accounts(file, legacy);
    FUZZ_CHECK(reloaded && *reloaded == *migrated);
  } else {
    FUZZ_CHECK(fuzz::get(legacy) == std::string(bytes));
    FUZZ_CHECK(!fs::exists(file));
  }
  return 0;
}
