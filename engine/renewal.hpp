// When a watch whose subscription ended may subscribe again: the Subscription-State reason of
// the server's last NOTIFY, or the code of a failed SUBSCRIBE, with its Retry-After.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace renewal {

// How long to wait before subscribing again; none: not again (until the account registers
// anew).
using Delay = std::optional<std::chrono::seconds>;

// `subscription_state` is the header's value ("terminated;reason=deactivated;retry-after=20").
Delay after_termination(std::string_view subscription_state);
// `code` is the SIP answer to the SUBSCRIBE (0: none came); `retry_after` the header's value.
Delay after_failure(int code, std::string_view retry_after);

}  // namespace renewal
