// The system keychain through QtKeychain: Secret Service on Linux, the Keychain on macOS.
#pragma once

#include "core/base/keychain.hpp"

#include <chrono>
#include <string>

class QObject;

namespace shell {

// How long a call waits for the keychain: time to type the password of a locked keyring at
// its prompt. A hung Secret Service is otherwise given up only by the session bus, 25 s a
// message and 50 s for one read, with a text that tells the user nothing.
inline constexpr std::chrono::seconds kKeychainWait{20};

// The keychain's text when it did not answer within `wait`.
std::string keychain_no_answer_text(std::chrono::milliseconds wait);

// Each call blocks its thread until the keychain answers, or fails after its wait. The jobs
// run on one thread of their own with its own event loop, so a caller on the GUI thread
// never waits on itself. That thread lives as long as the process: the Secret Service
// client stays tied to the event loop it first ran on.
class QtKeychain : public keychain::Keychain {
 public:
  explicit QtKeychain(std::chrono::milliseconds wait = kKeychainWait);

  std::expected<void, keychain::KeychainError> store(std::string_view service,
                                                     std::string_view account,
                                                     std::string_view secret) override;
  std::expected<std::string, keychain::KeychainError> read(std::string_view service,
                                                           std::string_view account) override;
  std::expected<void, keychain::KeychainError> remove(std::string_view service,
                                                      std::string_view account) override;

 private:
  QObject* home_;  // lives on the keychain thread: where the jobs are made
  std::chrono::milliseconds wait_;
};

}  // namespace shell
