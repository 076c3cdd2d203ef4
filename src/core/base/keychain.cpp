// The system keychain as the core sees it: passwords by service and account name.
#include "core/base/keychain.hpp"

namespace keychain {

// Keeps secrets in a map keyed by the service and account pair, under one mutex that each
// MemoryKeychain method holds until it returns. While fail_with has set a non-empty text, store,
// read and remove return it as a Failure before touching the map; size and contains do not look at
// it. NotFound is returned with an empty detail, for which display supplies a fixed sentence.
std::string KeychainError::display() const {
  if (kind == Kind::NotFound && detail.empty()) return "elemento non trovato nel portachiavi";
  return detail;
}

std::expected<void, KeychainError> MemoryKeychain::store(std::string_view service,
                                                         std::string_view account,
                                                         std::string_view secret) {
  std::lock_guard lock(mu_);
  if (!failure_.empty())
    return std::unexpected(KeychainError{KeychainError::Kind::Failure, failure_});
  // Storing the same pair twice leaves one item, holding the later secret.
  items_[{std::string(service), std::string(account)}] = std::string(secret);
  return {};
}

std::expected<std::string, KeychainError> MemoryKeychain::read(std::string_view service,
                                                               std::string_view account) {
  std::lock_guard lock(mu_);
  if (!failure_.empty())
    return std::unexpected(KeychainError{KeychainError::Kind::Failure, failure_});
  auto it = items_.find({std::string(service), std::string(account)});
  if (it == items_.end()) return std::unexpected(KeychainError{KeychainError::Kind::NotFound, {}});
  // The result is copied before the lock is released, so a later store or remove cannot change it.
  return it->second;
}

std::expected<void, KeychainError> MemoryKeychain::remove(std::string_view service,
                                                          std::string_view account) {
  std::lock_guard lock(mu_);
  if (!failure_.empty())
    return std::unexpected(KeychainError{KeychainError::Kind::Failure, failure_});
  // Keys are unique, so erase gives 0 or 1; a second remove of the same pair gets NotFound.
  if (items_.erase({std::string(service), std::string(account)}) == 0)
    return std::unexpected(KeychainError{KeychainError::Kind::NotFound, {}});
  return {};
}

void MemoryKeychain::fail_with(std::string text) {
  std::lock_guard lock(mu_);
  // The items stay in place, so an empty text makes earlier secrets readable again.
  failure_ = std::move(text);
}

std::size_t MemoryKeychain::size() const {
  std::lock_guard lock(mu_);
  return items_.size();
}

bool MemoryKeychain::contains(std::string_view service, std::string_view account) const {
  std::lock_guard lock(mu_);
  return items_.contains({std::string(service), std::string(account)});
}

}  // namespace keychain
