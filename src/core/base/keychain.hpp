// The system keychain as the core sees it: passwords by service and account name.
#pragma once

#include <expected>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace keychain {

struct KeychainError {
  enum class Kind { NotFound, Failure };
  Kind kind = Kind::Failure;
  std::string detail;  // the keychain's own text
  bool not_found() const { return kind == Kind::NotFound; }
  std::string display() const;
};

// Generic password items. "Not found" is told apart from every other failure; each call
// blocks its thread until the keychain answers. Implementations are safe from any thread.
class Keychain {
 public:
  virtual ~Keychain() = default;
  // Creates the item or replaces its secret.
  virtual std::expected<void, KeychainError> store(std::string_view service,
                                                   std::string_view account,
                                                   std::string_view secret) = 0;
  virtual std::expected<std::string, KeychainError> read(std::string_view service,
                                                         std::string_view account) = 0;
  // Fails with NotFound when there is no such item.
  virtual std::expected<void, KeychainError> remove(std::string_view service,
                                                    std::string_view account) = 0;
};

// In-memory keychain for unit tests and for a desktop without a keychain service. It can
// be told to fail, to exercise the callers' failure paths.
class MemoryKeychain : public Keychain {
 public:
  std::expected<void, KeychainError> store(std::string_view service, std::string_view account,
                                           std::string_view secret) override;
  std::expected<std::string, KeychainError> read(std::string_view service,
                                                 std::string_view account) override;
  std::expected<void, KeychainError> remove(std::string_view service,
                                            std::string_view account) override;

  // Every later call fails with this text (empty: work again).
  void fail_with(std::string text);
  std::size_t size() const;
  bool contains(std::string_view service, std::string_view account) const;

 private:
  mutable std::mutex mu_;
  std::map<std::pair<std::string, std::string>, std::string> items_;
  std::string failure_;
};

}  // namespace keychain
