// A call record with only what the export's rules read, for the export's tables of cases.
#pragma once

#include "core/history/history.hpp"

#include <optional>
#include <string>

namespace test_support {

inline history::CallRecord call_record(std::string direction, bool answered,
                                       std::optional<std::string> forwarded,
                                       std::optional<std::string> reason) {
  history::CallRecord r;
  r.id = "c";
  r.direction = std::move(direction);
  r.answered = answered;
  r.forwarded_to = std::move(forwarded);
  r.end_reason = std::move(reason);
  return r;
}

}  // namespace test_support
