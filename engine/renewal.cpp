// When a watch whose subscription ended may subscribe again.
#include "renewal.hpp"

#include <charconv>
#include <string>

#include "core/base/text.hpp"

namespace renewal {
namespace {

using std::chrono::seconds;

constexpr seconds kLater{30};   // probation or giveup without Retry-After
constexpr seconds kFailed{60};  // a SUBSCRIBE that failed for a passing reason
constexpr seconds kLongest{3600};

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<seconds> number(std::string_view v) {
  v = trim(v);
  v = v.substr(0, std::min(v.find_first_of(" ;(\t"), v.size()));  // "120 (comment);duration=60"
  unsigned n = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (v.empty() || ec != std::errc{} || p != v.data() + v.size()) return std::nullopt;
  return std::min(seconds(n), kLongest);
}

}  // namespace

Delay after_termination(std::string_view subscription_state) {
  std::string reason;
  std::optional<seconds> retry_after;
  std::string_view rest = subscription_state;
  for (auto semi = rest.find(';'); semi != std::string_view::npos; semi = rest.find(';')) {
    rest.remove_prefix(semi + 1);
    std::string_view p = rest.substr(0, std::min(rest.find(';'), rest.size()));
    auto eq = p.find('=');
    if (eq == std::string_view::npos) continue;
    std::string name = text::ascii_lower(trim(p.substr(0, eq)));
    if (name == "reason") reason = text::ascii_lower(trim(p.substr(eq + 1)));
    if (name == "retry-after") retry_after = number(p.substr(eq + 1));
  }
  // As RFC 6665 has it: the server ended it for its own reasons and a new one is welcome, or
  // welcome later, or the subscription will not be served.
  if (reason == "rejected" || reason == "noresource" || reason == "invariant") return std::nullopt;
  if (reason == "probation" || reason == "giveup") return retry_after.value_or(kLater);
  return retry_after.value_or(seconds(0));  // deactivated, timeout, or no reason given
}

Delay after_failure(int code, std::string_view retry_after) {
  // Refusals that will not change: no such extension, not allowed, no dialog package.
  if (code == 403 || code == 404 || code == 489 || code == 603 || code == 604 || code == 606)
    return std::nullopt;
  return number(retry_after).value_or(kFailed);
}

}  // namespace renewal
