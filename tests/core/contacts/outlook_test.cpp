// The Outlook and Microsoft 365 link: reading and writing outlook.json, the error texts.
#include "core/contacts/outlook.hpp"
#include "core/base/fs.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
// The largest time stamp the file may hold, 18446744073709551615. The number one higher is among
// the refused rows.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(OutlookJson, ReadingRules) {
  struct Case {
    // Different from "", which is a file that exists but is empty.
    const char* text;   // nullptr: no file
    // In the order account, m365_synced, classic_synced, which is also the order of the array
    // form.
    OutlookState want;  // all absent also when the file is refused
  };
  // Unknown keys are ignored and key names are case-sensitive, so "M365_SYNCED":-1 does no harm,
  // while "m365_synced":-1 refuses the file and loses the valid account beside it. Numbers must be
  // written as whole numbers: 1.0 is refused like 1.5. An array needs exactly three items.
  const Case cases[] = {
      {nullptr, {}},
      {"{}", {}},
      {R"({"m365_account":"mario@contoso.it"})", {"mario@contoso.it", {}, {}}},
      {R"({"classic_synced":5,"m365_synced":1700000000,"m365_account":"a"})", {"a", 1700000000, 5}},
      {R"({"m365_account":null,"m365_synced":null,"classic_synced":7})", {{}, {}, 7}},
      {R"({"m365_account":"a","note":[1,{"x":2}],"M365_SYNCED":-1})", {"a", {}, {}}},
      {R"({"m365_synced":18446744073709551615})", {{}, kMax, {}}},
      {"  {\"m365_account\":\"a\"}\r\n\t ", {"a", {}, {}}},
      {R"(["a",1,2])", {"a", 1, 2}},
      {R"([null,null,null])", {}},
      // Refused whole:
      {R"(["a",1])", {}},
      {R"(["a",1,2,3])", {}},
      {R"([])", {}},
      {R"({"m365_account":"a","m365_account":"b"})", {}},
      {R"({"m365_synced":1,"m365_synced":1})", {}},
      {R"({"m365_account":"a","m365_synced":-1})", {}},
      {R"({"m365_synced":1.5})", {}},
      {R"({"m365_synced":1.0})", {}},
      {R"({"m365_synced":18446744073709551616})", {}},
      {R"({"m365_synced":"1700000000"})", {}},
      {R"({"m365_account":5})", {}},
      {R"({"classic_synced":true})", {}},
      {R"({"m365_account":"a"} x)", {}},
      {R"({"m365_account":"a"}{})", {}},
      {R"({"m365_account":"a")", {}},
      {"", {}},
      {"null", {}},
      {R"("a")", {}},
  };
  for (const auto& c : cases) {
    test_support::TempDir dir;
    if (c.text) {
      ASSERT_TRUE(fsutil::replace_file(dir.path() / "outlook.json", c.text));
    }
    EXPECT_EQ(load_outlook(dir.path()), c.want) << (c.text ? c.text : "<no file>");
    // Reading never writes, creates or moves a file.
    const std::vector<fs::path> files =
        c.text ? std::vector<fs::path>{"outlook.json"} : std::vector<fs::path>{};
    EXPECT_EQ(test_support::entry_names(dir.path()), files);
  }
}

// Absent values are written as null instead of being left out, and the reader takes null as
// absent, so a saved state reads back the same.
TEST(OutlookJson, WrittenIndentedWithEveryKey) {
  test_support::TempDir dir;
  save_outlook(dir.path(), {std::nullopt, std::nullopt, 1700000100});
  EXPECT_EQ(*fsutil::read_file(dir.path() / "outlook.json"),
            "{\n  \"m365_account\": null,\n  \"m365_synced\": null,\n  \"classic_synced\": "
            "1700000100\n}");
  const OutlookState full{"mario@contoso.it", 1, kMax};
  // Replaces the file written above. With kMax the round trip also shows that the number never
  // passes through a double, which could not hold it exactly.
  save_outlook(dir.path(), full);
  EXPECT_EQ(load_outlook(dir.path()), full);
  EXPECT_EQ(test_support::entry_names(dir.path()), std::vector<fs::path>{"outlook.json"});

  // A data folder that cannot take the file: nothing to report.
  ASSERT_TRUE(fsutil::replace_file(dir.path() / "blocker", "x"));
  // The folder is really a file, so the write must fail. The call has to return normally and leave
  // that file as it was.
  save_outlook(dir.path() / "blocker", full);
  EXPECT_EQ(*fsutil::read_file(dir.path() / "blocker"), "x");
}

// Connection and keychain errors put a fixed text before the detail, while message and io show
// theirs unchanged.
TEST(OutlookError, DisplayTexts) {
  using outlook::OutlookError;
  EXPECT_EQ(OutlookError::message("Testo pronto").display(), "Testo pronto");
  EXPECT_EQ(OutlookError::connection("timeout").display(),
            "connessione a Microsoft non riuscita: timeout");
  EXPECT_EQ(OutlookError::keychain("bloccato").display(), "portachiavi di sistema: bloccato");
  EXPECT_EQ(OutlookError::io("Permission denied").display(), "Permission denied");
}

}  // namespace
