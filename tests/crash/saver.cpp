// Saves the accounts, contacts, history, speed keys, settings and the engine's configuration of
// a data folder in rounds, through the stores the program uses, for ever from round FIRST on;
// after each whole round it prints "round n". It loads the folder as the program's start does.
// The crash-safety test kills it with SIGKILL at a random moment.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "core/app/app_state.hpp"
#include "core/app/startup.hpp"
#include "core/base/fs.hpp"
#include "generations.hpp"

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "saver: %s\n", what.c_str());
  std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) fail("usage: crash_saver DATA_DIR FIRST");
  const std::filesystem::path dir = argv[1];
  const std::uint64_t first = std::stoull(argv[2]);
  auto state = startup::load_state(dir, std::make_shared<keychain::MemoryKeychain>());
  if (!state) fail("start: " + state.error());
  auto book = (*state)->contacts.get();
  auto calls = (*state)->history.get();
  for (std::uint64_t n = first;; ++n) {
    if (!account::AccountStore::save(dir / "accounts.json", crash::accounts(n))) fail("accounts");
    book = contacts::ContactStore(book.path, crash::contact_list(n));
    if (!book.persist()) fail("contacts");
    calls.records = crash::records(n);
    if (!calls.persist()) fail("history");
    if (!crash::panel(n).save(dir)) fail("keys");
    if (!settings::save_audio(dir, crash::audio(n))) fail("audio");
    if (!settings::save_forward(dir, crash::forward(n))) fail("forward");
    if (!settings::save_window(dir, crash::window(n))) fail("window");
    if (!fsutil::replace_file(dir / "engine" / "config", crash::engine_config(n))) fail("config");
    const std::string line = "round " + std::to_string(n) + "\n";
    if (::write(1, line.data(), line.size()) != static_cast<ssize_t>(line.size())) fail("stdout");
  }
}
