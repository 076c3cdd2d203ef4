// Engine operations' pure parts: volume steps, numbers, device lists and names, paths.
#include "core/engine/engine.hpp"

#include <gtest/gtest.h>

namespace {

// Checks engine functions that need no running engine: they take text or numbers and return a
// value, so each test is a table of inputs and wanted results. Reading functions answer malformed
// input with an empty optional, or, for the log, by passing over the line. The rest of the tables
// cover how a volume moves along fixed steps, how account parameters are written as JSON and how
// Windows long-path prefixes are taken off.
TEST(EngineOperations, VolumeSteps) {
  struct Case {
    std::uint32_t current;
    std::int32_t delta;
    std::uint32_t want;
  };
  // A volume between two steps first moves to a neighbour, and that counts as one step: 90 goes up
  // to 100 or down to 70, and a delta of 0 gives 100. Above the top, 500 less one is 400 and less
  // two is 280. Results stay within 25 and 400, even for the extreme deltas, where a plain
  // addition or negation could overflow.
  const Case cases[] = {
      {100, 1, 140},        {100, -1, 70},
      {90, 1, 100},         {90, -1, 70},
      {90, 0, 100},         {20, -3, 25},
      {400, 2, 400},        {500, -1, 400},
      {500, -2, 280},       {0, 0, 25},
      {1000, 0, 400},       {100, 8, 400},
      {100, -8, 25},        {400, 1, 400},
      {25, -1, 25},         {1000, 1, 400},
      {1000, -1, 400},      {1000, -2, 280},
      {0, -1, 25},          {0, 1, 25},
      {26, 1, 35},          {24, 1, 25},
      {280, 0, 280},        {100, 100, 400},
      {100, -100, 25},      {100, INT32_MAX, 400},
      {100, INT32_MIN, 25}, {UINT32_MAX, INT32_MIN, 25},
  };
  for (const auto& c : cases)
    EXPECT_EQ(engine::volume_step(c.current, c.delta), c.want) << c.current << " " << c.delta;
}

TEST(EngineOperations, UnsignedNumbers) {
  // One leading plus and leading zeros are accepted; spaces, a second plus or other characters are
  // not. 4294967295 is the largest 32-bit value, so one more is refused rather than wrapped to 0.
  const std::pair<std::string, std::optional<std::uint32_t>> cases[] = {
      {"3", 3},
      {"+7", 7},
      {"007", 7},
      {"4294967295", 4294967295u},
      {"4294967296", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"-1", std::nullopt},
      {"a1", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"1 2", std::nullopt},
      {" 3", std::nullopt},
      {"++1", std::nullopt},
      {"1.0", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(engine::parse_u32(text), want) << text;
}

TEST(EngineOperations, DeviceLists) {
  using engine::DriverDevices;
  using engine::EngineDevices;
  // The first list holds the sources and the second the players; a driver without devices keeps
  // its entry with an empty list.
  const EngineDevices one{{{"pulse", {"default", "mic"}}}, {{"pulse", {}}}};
  // Objects and plain arrays are both read, even mixed in one text, with keys in any order and
  // unknown keys skipped. A repeated or missing key, a device that is no text, a third array
  // element or text after the end refuses the whole input.
  const std::pair<std::string, std::optional<EngineDevices>> cases[] = {
      {R"({"src":[{"driver":"pulse","devices":["default","mic"]}],"play":[{"driver":"pulse","devices":[]}]})",
       one},
      {R"( [[["pulse",["default","mic"]]],[["pulse",[]]]] )", one},
      {R"({"play":[{"devices":[],"driver":"pulse","x":1}],"extra":true,"src":[["pulse",["default","mic"]]]})",
       one},
      {"\n{\"src\":[],\"play\":[]}\r\n", EngineDevices{}},
      {R"({"src":[]})", std::nullopt},
      {R"({"src":[],"play":[],"src":[]})", std::nullopt},
      {R"({"src":[{"driver":"pulse","devices":[1]}],"play":[]})", std::nullopt},
      {R"({"src":[{"driver":"pulse"}],"play":[]})", std::nullopt},
      {R"({"src":[],"play":[]} {})", std::nullopt},
      {R"([[],[],[]])", std::nullopt},
      {"", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    auto got = engine::read_devices(text);
    // Presence is compared first, so a wrongly accepted or refused text fails even though the
    // value check below is then skipped.
    EXPECT_EQ(got.has_value(), want.has_value()) << text;
    if (got && want) {
      EXPECT_EQ(*got, *want) << text;
    }
  }
}

TEST(EngineOperations, DeviceNamesFromTheLog) {
  using Names = std::map<std::string, std::string>;
  // The last bracketed part of a line is the identifier and must be in braces; what stands before
  // it is the name, so A ({6}) ({7}) gives {7} the name A ({6}). The line must start with the
  // wasapi prefix and have its closing bracket. Trailing blanks and a carriage return are ignored,
  // an empty name is kept, and a later line wins for the same identifier.
  const std::pair<std::string, Names> cases[] = {
      {"wasapi/device/play: Altoparlanti (Realtek(R) Audio) ({0.0.0}.{a-1})\n",
       {{"{0.0.0}.{a-1}", "Altoparlanti (Realtek(R) Audio)"}}},
      {"wasapi/device/play: Altoparlanti (Realtek(R) Audio) ({0.0.0}.{a-1}\n", {}},
      {" wasapi/device/play: X ({1})\n", {}},
      {"wasapi/device/src: Mic ({2})  \r\nwasapi/device/src:  ({3})\r\n",
       {{"{2}", "Mic"}, {"{3}", ""}}},
      {"wasapi/device/src: Old ({4})\nwasapi/device/play: New ({4})", {{"{4}", "New"}}},
      {"coreaudio/device/play: X ({5})\nwasapi/device/play: no braces (x)\n", {}},
      {"wasapi/device/play: A ({6}) ({7})\n", {{"{7}", "A ({6})"}}},
      {"wasapi/device/play: cut off ({8", {}},
      {"", {}},
  };
  for (const auto& [log, want] : cases) EXPECT_EQ(engine::device_names_in(log), want) << log;
}

TEST(EngineOperations, AccountParameters) {
  // No password and an empty one produce the same text, so the engine is sent the password key in
  // both cases.
  EXPECT_EQ(engine::account_params("<sip:a@b>", std::nullopt),
            R"({"line":"<sip:a@b>","password":""})");
  EXPECT_EQ(engine::account_params("<sip:a@b>", ""),
            engine::account_params("<sip:a@b>", std::nullopt));
  // Quotes, line feeds and backslashes must be escaped, or the parameters would not be valid JSON.
  EXPECT_EQ(engine::account_params("l\"1\n", "p\\w"), R"({"line":"l\"1\n","password":"p\\w"})");
}

TEST(EngineOperations, PlainPaths) {
  // The prefix goes when a drive letter and colon follow, and the UNC form becomes a plain server
  // path with two backslashes. The digit in 1:\x and the missing colon after C leave the text
  // untouched, as does a byte that is not UTF-8.
  const std::pair<std::string, std::string> cases[] = {
      {"/Applications/Nuvora.app/Contents/Resources/cacert.pem",
       "/Applications/Nuvora.app/Contents/Resources/cacert.pem"},
      {R"(\\?\C:\Programmi\Nuvora\moh.wav)", R"(C:\Programmi\Nuvora\moh.wav)"},
      {R"(\\?\UNC\server\share\moh.wav)", R"(\\server\share\moh.wav)"},
      {R"(\\?\1:\x)", R"(\\?\1:\x)"},
      {R"(\\?\C)", R"(\\?\C)"},
      {"relative/\xff.wav", "relative/\xff.wav"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(engine::plain_path(in).native(), want) << in;
}

}  // namespace
