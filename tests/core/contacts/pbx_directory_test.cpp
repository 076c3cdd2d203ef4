// The portal's extension directory as address-book entries of the source "pbx".
#include "core/accounts/provisioning.hpp"
#include "core/contacts/contacts.hpp"

#include <gtest/gtest.h>

namespace {

// Name, number and department are trimmed first. A name made only of a no-break space is then
// empty, so the contact is called after its number: "  204  " gives "Interno 204".
TEST(DirectoryContacts, EachExtensionBecomesOnePbxContact) {
  provisioning::ProvConfig c;
  c.extensions = {{"  Mario Rossi ", " 201", " Vendite "},
                  {"\u00a0", "  204  ", ""},
                  {"Magazzino", "5", "Logistica"}};
  const auto list = c.contacts();
  ASSERT_EQ(list.size(), 3u);
  // The id stays empty, and the source is "pbx".
  const std::vector<contacts::Contact> want = {
      {"", "Mario Rossi", "Vendite", {{"Interno", "201"}}, "", "", "pbx"},
      {"", "Interno 204", "", {{"Interno", "204"}}, "", "", "pbx"},
      {"", "Magazzino", "Logistica", {{"Interno", "5"}}, "", "", "pbx"},
  };
  EXPECT_EQ(list, want);
}

}  // namespace
