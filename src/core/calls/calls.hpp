// The rules of a call that need no engine: the account that carries a dial, and whether
// forwarding may go to a target.
#pragma once

#include "core/accounts/account.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace calls {

// The account a dial goes out on: the one asked for (refused when unknown or disabled), else
// the effective default; a short internal number (2-6 digits) goes on an enabled PBX account
// when the default is none.
std::expected<account::AccountEntry, std::string> dial_account(
    const account::Accounts& list, const std::optional<std::string>& wanted,
    std::string_view target);

// Whether forwarding may be switched on to `target`: it must give a SIP address with the
// account that carries outgoing calls. The refusal text otherwise. Made by set_forwarding
// and by the backup restore.
std::expected<void, std::string> check_forward_target(const account::Accounts& list,
                                                      std::string_view target);

}  // namespace calls
