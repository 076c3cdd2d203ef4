// A contact in one line for the readers' and the import's tables of cases.
#pragma once

#include "core/contacts/contacts.hpp"

#include <string>
#include <vector>

namespace test_support {

// "name | company | Label:number, Label:number | email | notes"
inline std::string summary(const contacts::Contact& c) {
  std::string phones;
  for (const auto& p : c.phones) {
    if (!phones.empty()) phones += ", ";
    phones += p.label + ":" + p.number;
  }
  return c.name + " | " + c.company + " | " + phones + " | " + c.email + " | " + c.notes;
}

inline std::vector<std::string> summaries(const std::vector<contacts::Contact>& list) {
  std::vector<std::string> out;
  for (const auto& c : list) out.push_back(summary(c));
  return out;
}

}  // namespace test_support
