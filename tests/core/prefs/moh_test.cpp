// Hold-music settings: what moh.json must hold to be read.
#include "core/prefs/moh.hpp"

#include <gtest/gtest.h>

namespace {

TEST(MohSettings, ReaderRules) {
  struct Case {
    const char* text;
    bool reads;
  };
  // An unknown key is passed over and an array is read in field order, so both forms load. A
  // missing or repeated key, a wrong type or a short array refuses the whole text: secs may be 12
  // or 12.5, but not "12".
  const Case cases[] = {
      {R"({"file":"moh-custom-1.wav","name":"Jazz","secs":12.5})", true},
      {R"({"file":"moh-custom-1.wav","name":"Jazz","secs":12,"extra":[1]})", true},
      {R"(["moh-custom-1.wav","Jazz",12.5])", true},
      {R"({"file":"moh-custom-1.wav","name":"Jazz"})", false},
      {R"({"file":"a","file":"b","name":"Jazz","secs":1})", false},
      {R"({"file":"moh-custom-1.wav","name":"Jazz","secs":"12"})", false},
      {R"({"file":1,"name":"Jazz","secs":1})", false},
      {R"(["moh-custom-1.wav","Jazz"])", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(static_cast<bool>(json::read_text<MohSettings>(c.text, moh::read_settings)), c.reads)
        << c.text;
}

}  // namespace
