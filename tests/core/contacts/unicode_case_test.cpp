// Full Unicode case mapping of names.
#include "core/contacts/unicode_case.hpp"

#include <gtest/gtest.h>

TEST(UnicodeCase, FullMappingIndependentOfLocale) {
  EXPECT_EQ(contacts::unicode_lower("ÀÉ İstanbul ΣΑΣ"), "àé i̇stanbul σας");
  EXPECT_EQ(contacts::unicode_upper("straße"), "STRASSE");
  EXPECT_EQ(contacts::unicode_lower(""), "");
  EXPECT_EQ(contacts::unicode_lower("A\xC3"), "a\xEF\xBF\xBD");  // invalid byte as U+FFFD
}
