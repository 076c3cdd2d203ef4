// The rules of a call that need no engine: the account that carries a dial, and whether
// forwarding may go to a target.
#include "core/calls/calls.hpp"

#include "core/base/text.hpp"

namespace calls {

std::expected<account::AccountEntry, std::string> dial_account(
    const account::Accounts& list, const std::optional<std::string>& wanted,
    std::string_view target) {
  if (wanted && !wanted->empty()) {
    for (const auto& e : list.list)
      if (e.id == *wanted) {
        if (!e.enabled) return std::unexpected("L'account «" + e.name() + "» è disattivato");
        return e;
      }
    return std::unexpected(std::string(account::kAccountNotFound));
  }
  const account::AccountEntry* chosen = list.effective_default();
  if (!chosen) return std::unexpected(std::string(account::kNoAccount));
  // Short internal numbers go out on the company PBX line.
  const auto t = text::trim(target);
  if (!chosen->config.pbx && t.size() >= 2 && t.size() <= 6 && text::is_ascii_digits(t)) {
    for (const auto& e : list.list)
      if (e.enabled && e.config.pbx) return e;
  }
  return *chosen;
}

std::expected<void, std::string> check_forward_target(const account::Accounts& list,
                                                      std::string_view target) {
  const account::AccountEntry* acc = list.effective_default();
  if (!acc) return std::unexpected(std::string(account::kNoAccount));
  // The address is only a test: forwarding stores the target as given.
  if (auto uri = account::dial_uri(target, acc->config.domain); !uri)
    return std::unexpected(uri.error().display());
  return {};
}

}  // namespace calls
