// Delimited text to records: separators, quotes, line breaks, ragged rows, an open quote.
#include "core/base/csv.hpp"

#include <gtest/gtest.h>

namespace {

using Records = std::vector<csv::Record>;

TEST(Csv, RecordsAndFields) {
  struct Case {
    std::string text;
    char sep;
    Records want;
  };
  const Case cases[] = {
      {"a,b\nc,d\n", ',', {{"a", "b"}, {"c", "d"}}},
      {"a;b\r\nc;d", ';', {{"a", "b"}, {"c", "d"}}},
      {"a\tb\rc\td\r\n", '\t', {{"a", "b"}, {"c", "d"}}},  // a lone CR ends a record
      {"\n\r\n\ra\n\n\nb\n", ',', {{"a"}, {"b"}}},         // empty lines give none
      {"a,b,c\nd\ne,f,g,h\n", ',', {{"a", "b", "c"}, {"d"}, {"e", "f", "g", "h"}}},
      {",,\n", ',', {{"", "", ""}}},
      {" a , b \n", ',', {{" a ", " b "}}},  // nothing trimmed
      {"a,b", ';', {{"a,b"}}},               // another separator is text
      // Quotes: separators and line breaks inside, doubled quotes, text after the close.
      {"\"a,b\",\"c\r\nd\"\n", ',', {{"a,b", "c\r\nd"}}},
      {"\"say \"\"hi\"\"\",x\n", ',', {{"say \"hi\"", "x"}}},
      {"\"\"\n", ',', {{""}}},  // an empty quoted field is a record
      {"\"ab\"cd,e\n", ',', {{"abcd", "e"}}},
      {"a\"b\",c\n", ',', {{"a\"b\"", "c"}}},  // a quote inside a field is text
      {"x,\"\"\n", ',', {{"x", ""}}},
      {"", ',', {}},
  };
  for (const auto& c : cases) {
    auto r = csv::read(c.text, c.sep);
    ASSERT_TRUE(r) << c.text;
    EXPECT_EQ(*r, c.want) << c.text;
  }
}

TEST(Csv, AQuoteLeftOpenIsAnError) {
  struct Case {
    std::string text, message;
  };
  const Case cases[] = {
      {"\"a", "virgolette non chiuse nel campo che inizia alla riga 1"},
      {"a,b\nc,\"d\ne\r\nf\rg\n", "virgolette non chiuse nel campo che inizia alla riga 2"},
      {"\"a\nb\",c\n\"d", "virgolette non chiuse nel campo che inizia alla riga 3"},
  };
  for (const auto& c : cases) {
    auto r = csv::read(c.text, ',');
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().display(), c.message);
  }
}

}  // namespace
