// The system keychain through QtKeychain: Secret Service on Linux, the Keychain on macOS.
#pragma once

#include "core/base/keychain.hpp"

class QObject;

namespace shell {

// Each call blocks its thread until the keychain answers. The jobs run on one thread of
// their own with its own event loop, so a caller on the GUI thread never waits on itself.
// That thread lives as long as the process: the Secret Service client stays tied to the
// event loop it first ran on.
class QtKeychain : public keychain::Keychain {
 public:
  QtKeychain();

  std::expected<void, keychain::KeychainError> store(std::string_view service,
                                                     std::string_view account,
                                                     std::string_view secret) override;
  std::expected<std::string, keychain::KeychainError> read(std::string_view service,
                                                           std::string_view account) override;
  std::expected<void, keychain::KeychainError> remove(std::string_view service,
                                                      std::string_view account) override;

 private:
  QObject* home_;  // lives on the keychain thread: where the jobs are made
};

}  // namespace shell
