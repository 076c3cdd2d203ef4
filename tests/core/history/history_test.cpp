// The call history: record reading, calls from engine events, cap, merge, saving and commands.
#include "core/history/history.hpp"
#include "core/app/app_state.hpp"
#include "core/app/history/history_commands.hpp"
#include "core/base/fs.hpp"
#include "core/contacts/contacts.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "support/command_fixture.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using history::CallRecord;
using history::History;

// Exercises the call history from the file up to the commands the page uses. Engine events open a
// call in the active map, later events change it there, and its closing event moves it to the
// front of the records, cuts the list to its cap and saves it. Loading, merging and clearing work
// on the same records and the same history.json. Many tests therefore check both the list in
// memory and the list read back from disk, and some make the save fail to see which of the two is
// kept.
const fs::path kFixtures = fs::path(NUVORA_SOURCE_DIR) / "tests/core/history/fixtures";

// Leaves the other fields at their defaults, unanswered and with a duration of 0, so a test sets
// just the fields it is about. Id and start time are the two values by which a merge recognises a
// call.
CallRecord rec(std::string id, std::uint64_t started_at) {
  CallRecord r;
  r.id = std::move(id);
  r.direction = "incoming";
  r.peer_uri = "sip:201@pbx.example.it";
  r.started_at = started_at;
  return r;
}

// Keeps the list's order, so comparing the result checks both the order and which records are
// there.
std::vector<std::string> ids(const std::vector<CallRecord>& list) {
  std::vector<std::string> out;
  for (const auto& r : list) out.push_back(r.id);
  return out;
}

// The folder is declared before the history because members are initialised in that order and
// loading needs the path; it is also destroyed last. The folder starts empty, so the history
// starts without records or a file.
struct HistoryFixture {
  test_support::TempDir dir;
  History h = History::load(dir.path());
  std::string file() const { return *fsutil::read_file(h.path); }
};

// Extra keys are merged last and would replace a class, type or id of the same name. Without
// extras the event carries just those three.
json::Value call(std::string type, std::string id, json::Value extra = json::Value::object()) {
  json::Value e = {{"class", "call"}, {"type", std::move(type)}, {"id", std::move(id)}};
  e.update(extra);
  return e;
}

// --- Reading ---------------------------------------------------------------------------------

TEST(HistoryJson, LoadingTheFile) {
  struct Case {
    std::string fixture;
    std::vector<std::string> ids;  // empty: the whole file is refused
  };
  // One bad record refuses the whole file, not just that record. The array form must have its full
  // length, while an unknown key in the object form is accepted.
  const Case cases[] = {
      {"valid.json", {"c2", "c1"}}, {"array-form.json", {"c1"}},      {"extra-key.json", {"c1"}},
      {"array-short.json", {}},     {"missing-answered.json", {}},    {"duplicate-key.json", {}},
      {"negative-start.json", {}},  {"fractional-duration.json", {}}, {"null-direction.json", {}},
  };
  for (const auto& c : cases) {
    test_support::TempDir dir;
    fs::copy_file(kFixtures / c.fixture, dir.path() / "history.json");
    const auto h = History::load(dir.path());
    EXPECT_EQ(h.path, dir.path() / "history.json");
    EXPECT_EQ(ids(h.records), c.ids) << c.fixture;
    EXPECT_TRUE(h.active.empty());
    // Loading writes nothing, even for a file it refuses: no rewrite, no copy and no renamed file
    // appear in the folder.
    EXPECT_EQ(test_support::entry_names(dir.path()), std::vector<fs::path>{"history.json"})
        << c.fixture;
  }
}

TEST(HistoryJson, ReaderMessages) {
  struct Case {
    std::string text, result;
  };
  // Together with the opening brace this is 63 characters, from which the columns below follow.
  // The 17 characters of "duration_secs":3 and the closing brace lead to column 81, where the
  // missing field is noticed.
  const std::string base = R"("id":"c","direction":"incoming","peer_uri":"u","started_at":1,)";
  // A repeated key is reported at the end of its second name, a wrong value at its own end.
  // 18446744073709551616 is one more than the largest 64-bit number, so the reader sees it as a
  // floating point value and refuses it instead of wrapping it to 0.
  const Case cases[] = {
      {"{" + base + R"("answered":true,"duration_secs":3})", "ok"},
      {"{" + base + R"("duration_secs":3})", "missing field `answered` at line 1 column 81"},
      {"{" + base + R"("answered":true,"duration_secs":3,"id":"d"})",
       "duplicate field `id` at line 1 column 101"},
      {"{" + base + R"("answered":"yes","duration_secs":3})",
       "invalid type: string \"yes\", expected a boolean at line 1 column 79"},
      {"{" + base + R"("answered":true,"duration_secs":18446744073709551616})",
       "invalid type: floating point `18446744073709551616.0`, expected u64 at line 1 column 115"},
      {R"(["c","incoming","u",null,1,true,3,null,null])",
       "invalid length 9, expected struct CallRecord with 10 elements at line 1 column 44"},
      {R"(42)", "invalid type: integer `42`, expected struct CallRecord at line 1 column 2"},
  };
  for (const auto& c : cases) {
    auto r = json::read_text<CallRecord>(c.text, history::read_record);
    // Success is turned into the text ok so that good and bad inputs fit one table.
    EXPECT_EQ(r ? std::string("ok") : r.error().display(), c.result) << c.text;
  }
}

TEST(HistoryJson, ValuesAndWrittenForm) {
  test_support::TempDir dir;
  fs::copy_file(kFixtures / "valid.json", dir.path() / "history.json");
  auto h = History::load(dir.path());
  ASSERT_EQ(h.records.size(), 2u);
  // The helper's direction and address are those of the stored record; the fields set below are
  // the ones that differ from its defaults.
  CallRecord c2 = rec("c2", 1700000100);
  c2.peer_name = "Mario";
  c2.answered = true;
  c2.duration_secs = 65;
  c2.end_reason = "200 OK";
  c2.account = "sip:100@pbx.example.it";
  EXPECT_EQ(h.records[0], c2);
  EXPECT_EQ(h.records[1].peer_name, std::nullopt);
  EXPECT_EQ(h.records[1].direction, "outgoing");

  ASSERT_TRUE(h.persist());
  // Absent values are written as null, not left out, in a fixed key order and without spaces. The
  // comparison is of bytes, so a change of layout fails even if the result would still load.
  EXPECT_EQ(
      *fsutil::read_file(h.path),
      R"([{"id":"c2","direction":"incoming","peer_uri":"sip:201@pbx.example.it","peer_name":"Mario",)"
      R"("started_at":1700000100,"answered":true,"duration_secs":65,"end_reason":"200 OK",)"
      R"("forwarded_to":null,"account":"sip:100@pbx.example.it"},)"
      R"({"id":"c1","direction":"outgoing","peer_uri":"sip:0612345678@pbx.example.it","peer_name":null,)"
      R"("started_at":1700000000,"answered":false,"duration_secs":0,"end_reason":null,)"
      R"("forwarded_to":null,"account":null}])");
  // What was written must load to the same records, which ties the writer to the reader.
  EXPECT_EQ(History::load(dir.path()).records, h.records);
}

TEST(HistoryJson, ExtraKeyIsDroppedOnTheNextSave) {
  test_support::TempDir dir;
  fs::copy_file(kFixtures / "extra-key.json", dir.path() / "history.json");
  // A record has no place for the unknown key, so it is lost at loading, and the save then writes
  // the known fields alone.
  auto h = History::load(dir.path());
  ASSERT_TRUE(h.persist());
  EXPECT_EQ(
      *fsutil::read_file(h.path),
      R"([{"id":"c1","direction":"incoming","peer_uri":"sip:201@h","peer_name":null,"started_at":1700000000,)"
      R"("answered":false,"duration_secs":0,"end_reason":null,"forwarded_to":null,"account":null}])");
}

// --- Calls from engine events ----------------------------------------------------------------

TEST(HistoryEvents, EventsInRecordsOut) {
  // The last value is the expected answer of on_event: true when this event finished a call in
  // progress, false otherwise.
  struct Step {
    json::Value event;
    std::uint64_t at;
    bool closed;
  };
  // Holds the records wanted at the end, front of the list first, and how many calls should still
  // be in progress.
  struct Case {
    std::string name;
    std::vector<Step> steps;
    std::vector<CallRecord> records;
    std::size_t active;
  };
  // The keys an opening event carries. They are read when the call opens; the closing events below
  // do not repeat them.
  const json::Value in = {{"direction", "incoming"},
                          {"peeruri", "sip:0612345678@pbx.example.it"},
                          {"peerdisplayname", "Mario"},
                          {"accountaor", "sip:100@pbx.example.it"}};
  // Describes the finished record for a call opened with the keys above, so a case names just what
  // its later events decide.
  auto done = [](std::string id, std::uint64_t started, bool answered, std::uint64_t duration,
                 std::optional<std::string> reason) {
    CallRecord r;
    r.id = std::move(id);
    r.direction = "incoming";
    r.peer_uri = "sip:0612345678@pbx.example.it";
    r.peer_name = "Mario";
    r.started_at = started;
    r.answered = answered;
    r.duration_secs = duration;
    r.end_reason = std::move(reason);
    r.account = "sip:100@pbx.example.it";
    return r;
  };
  const json::Value busy = {{"param", "486 Busy Here"}};
  // What remains when the texts are missing, empty or of another JSON type: direction and address
  // empty, the optional fields unset, and only the id and start time filled in.
  CallRecord bare;
  bare.id = "o1";
  bare.started_at = 10;

  // Duration runs from the first answer to the close: answered at 100 and closed at 165 gives 65,
  // even with a second answer at 150. A clock set back gives 0, not a huge unsigned number. An
  // opening under an id in progress starts over, so the earlier answer is lost. Events for an id
  // that was not opened are ignored. Finished calls go to the front, so long, closed last,
  // precedes short.
  const std::vector<Case> cases = {
      {"unanswered",
       {{call("CALL_INCOMING", "a", in), 100, false}, {call("CALL_CLOSED", "a", busy), 130, true}},
       {done("a", 100, false, 0, "486 Busy Here")},
       0},
      {"answered at 100, closed at 165",
       {{call("CALL_INCOMING", "a", in), 90, false},
        {call("CALL_ESTABLISHED", "a"), 100, false},
        {call("CALL_CLOSED", "a"), 165, true}},
       {done("a", 90, true, 65, std::nullopt)},
       0},
      {"answered twice keeps the first answer time",
       {{call("CALL_INCOMING", "a", in), 90, false},
        {call("CALL_ESTABLISHED", "a"), 100, false},
        {call("CALL_ESTABLISHED", "a"), 150, false},
        {call("CALL_CLOSED", "a", {{"param", ""}}), 165, true}},
       {done("a", 90, true, 65, std::nullopt)},
       0},
      {"clock set back between answer and close",
       {{call("CALL_INCOMING", "a", in), 90, false},
        {call("CALL_ESTABLISHED", "a"), 100, false},
        {call("CALL_CLOSED", "a"), 50, true}},
       {done("a", 90, true, 0, std::nullopt)},
       0},
      {"closed without open",
       {{call("CALL_ESTABLISHED", "x"), 100, false}, {call("CALL_CLOSED", "x", busy), 110, false}},
       {},
       0},
      {"a second opening replaces the call in progress",
       {{call("CALL_INCOMING", "a", in), 90, false},
        {call("CALL_ESTABLISHED", "a"), 95, false},
        {call("CALL_INCOMING", "a", in), 100, false},
        {call("CALL_CLOSED", "a"), 120, true}},
       {done("a", 100, false, 0, std::nullopt)},
       0},
      {"open only stays in progress",
       {{call("CALL_OUTGOING", "a", in), 90, false}, {call("CALL_RINGING", "a"), 91, false}},
       {},
       1},
      {"missing and empty texts",
       {{call(
             "CALL_OUTGOING", "o1",
             {{"peerdisplayname", ""}, {"accountaor", ""}, {"direction", 5}, {"peeruri", nullptr}}),
         10, false},
        {call("CALL_CLOSED", "o1", {{"param", 404}}), 12, true}},
       {bare},
       0},
      {"only call events with text id and type count",
       {{json::Value{{"class", "reg"}, {"type", "CALL_INCOMING"}, {"id", "a"}}, 1, false},
        {json::Value{{"class", "call"}, {"type", "CALL_INCOMING"}, {"id", 7}}, 1, false},
        {json::Value{{"class", "call"}, {"type", "call_incoming"}, {"id", "a"}}, 1, false},
        {json::Value{{"class", "call"}, {"id", "a"}}, 1, false},
        {json::Value{{"class", "CALL"}, {"type", "CALL_INCOMING"}, {"id", "a"}}, 1, false},
        {json::Value::array(), 1, false},
        {json::Value{{"class", "engine"}, {"type", "ENGINE_STOPPED"}}, 1, false}},
       {},
       0},
      {"two calls close in their own order",
       {{call("CALL_INCOMING", "long", in), 100, false},
        {call("CALL_INCOMING", "short", in), 110, false},
        {call("CALL_CLOSED", "short"), 120, true},
        {call("CALL_CLOSED", "long"), 200, true}},
       {done("long", 100, false, 0, std::nullopt), done("short", 110, false, 0, std::nullopt)},
       0},
  };
  for (const auto& c : cases) {
    // A new folder and history for each case, or records and files of one would show up in the
    // next.
    HistoryFixture f;
    for (std::size_t i = 0; i < c.steps.size(); ++i)
      EXPECT_EQ(f.h.on_event(c.steps[i].event, c.steps[i].at), c.steps[i].closed)
          << c.name << ", step " << i;
    // Full records are compared here, not just ids, so start time, duration and reason are covered
    // as well.
    EXPECT_EQ(f.h.records, c.records) << c.name;
    EXPECT_EQ(f.h.active.size(), c.active) << c.name;
    // Saved exactly when a call closed.
    if (c.records.empty()) EXPECT_FALSE(fs::exists(f.h.path)) << c.name;
    else EXPECT_EQ(History::load(f.dir.path()).records, c.records) << c.name;
  }
}

TEST(HistoryEvents, OnEventUsesTheClock) {
  HistoryFixture f;
  const auto before = history::now();
  // This overload takes the time from the clock instead of the caller, so the test can give limits
  // but no exact value.
  f.h.on_event(call("CALL_OUTGOING", "a"));
  ASSERT_TRUE(f.h.on_event(call("CALL_CLOSED", "a")));
  EXPECT_GE(f.h.records[0].started_at, before);
  EXPECT_LE(f.h.records[0].started_at, history::now());
  // Makes sure the clock counts seconds since 1970: one that counts from the start of the machine
  // would pass the two comparisons above but stay far below this number.
  EXPECT_GT(before, 1700000000u);
}

TEST(HistoryEvents, ForwardingMarkReachesTheFinishedRecord) {
  HistoryFixture f;
  f.h.on_event(call("CALL_INCOMING", "a"), 10);
  f.h.on_event(call("CALL_INCOMING", "b"), 10);
  // The answer tells whether the call was still in progress; an unknown or finished id gives false
  // and changes nothing.
  EXPECT_TRUE(f.h.set_forwarded("a", "333 1234567"));
  EXPECT_TRUE(f.h.set_forwarded("b", "201"));
  EXPECT_TRUE(f.h.set_forwarded("b", std::nullopt));  // the engine refused
  EXPECT_FALSE(f.h.set_forwarded("zzz", "201"));
  f.h.on_event(call("CALL_CLOSED", "a"), 12);
  f.h.on_event(call("CALL_CLOSED", "b"), 12);
  EXPECT_FALSE(f.h.set_forwarded("a", std::nullopt));  // too late: no longer in progress
  // Call b closed last and is therefore at the front, without a mark because it was withdrawn
  // before the close. The marked call a follows it.
  EXPECT_EQ(f.h.records[0].forwarded_to, std::nullopt);
  EXPECT_EQ(f.h.records[1].forwarded_to, "333 1234567");
  // A new opening under the same id starts without the mark.
  f.h.on_event(call("CALL_INCOMING", "c"), 20);
  f.h.set_forwarded("c", "201");
  // Replaces the active call as a whole, so a mark meant for the earlier call cannot end up on the
  // new one.
  f.h.on_event(call("CALL_INCOMING", "c"), 21);
  EXPECT_EQ(f.h.active.at("c").record.forwarded_to, std::nullopt);
}

TEST(HistoryEvents, TheCapDropsTheEndOfTheList) {
  HistoryFixture f;
  // Oldest start time at the front: the cap cuts by position, not by time.
  f.h.records.push_back(rec("oldest-first", 1));
  // With the record above this makes 500, the cap exactly, so that one more call pushes one record
  // out.
  for (int i = 0; i < 499; ++i) f.h.records.push_back(rec("r" + std::to_string(i), 1000 + i));
  // Opening does not touch the list. The cut comes with the close, when new goes in front and
  // r498, the last of 501, is dropped.
  f.h.on_event(call("CALL_INCOMING", "new"), 5000);
  ASSERT_TRUE(f.h.on_event(call("CALL_CLOSED", "new"), 5001));
  ASSERT_EQ(f.h.records.size(), 500u);
  EXPECT_EQ(f.h.records.front().id, "new");
  EXPECT_EQ(f.h.records[1].id, "oldest-first");
  EXPECT_EQ(f.h.records.back().id, "r497");

  // A file of 600 loads whole; the next close leaves 500.
  std::vector<CallRecord> many;
  // Records m0 to m599. After the next close x takes the first place and m0 to m498 the remaining
  // 499, hence the last id checked below.
  for (int i = 0; i < 600; ++i) many.push_back(rec("m" + std::to_string(i), 600 - i));
  // Written straight to the file, because saving through a closed call would cut the list before
  // the test begins.
  ASSERT_TRUE(fsutil::replace_file(f.h.path, json::dump(history::to_json(many))));
  auto loaded = History::load(f.dir.path());
  // Loading alone does not apply the cap, so reading a long file loses nothing until a call
  // closes.
  EXPECT_EQ(loaded.records.size(), 600u);
  loaded.on_event(call("CALL_OUTGOING", "x"), 7000);
  loaded.on_event(call("CALL_CLOSED", "x"), 7001);
  EXPECT_EQ(loaded.records.size(), 500u);
  EXPECT_EQ(History::load(f.dir.path()).records.size(), 500u);
  EXPECT_EQ(History::load(f.dir.path()).records.back().id, "m498");
}

TEST(HistoryEvents, AFailedSaveKeepsTheRecordForTheNextSave) {
  test_support::TempDir dir;
  // An ordinary file stands where the history's folder should be, so a path below it can be
  // neither read nor written.
  ASSERT_TRUE(fsutil::replace_file(dir.path() / "blocker", "x"));
  auto h = History::load(dir.path() / "blocker");
  h.on_event(call("CALL_INCOMING", "a"), 1);
  // The return value says that the call closed, not that it was saved; a caller cannot learn of a
  // failed save from it.
  EXPECT_TRUE(h.on_event(call("CALL_CLOSED", "a"), 2));  // still reported as closed
  EXPECT_EQ(ids(h.records), std::vector<std::string>{"a"});
  // With the file out of the way the next save can make the folder. It writes the entire list,
  // which brings the earlier record to disk along with the new one.
  fs::remove(dir.path() / "blocker");
  h.on_event(call("CALL_INCOMING", "b"), 3);
  h.on_event(call("CALL_CLOSED", "b"), 4);
  EXPECT_EQ(ids(History::load(dir.path() / "blocker").records),
            (std::vector<std::string>{"b", "a"}));
}

TEST(HistoryEvents, AnUnreadableFileIsMovedAsideBeforeTheFirstSave) {
  test_support::TempDir dir;
  fs::copy_file(kFixtures / "missing-answered.json", dir.path() / "history.json");
  // Kept to prove below that the refused file is preserved byte for byte.
  const std::string original = *fsutil::read_file(dir.path() / "history.json");
  auto h = History::load(dir.path());
  EXPECT_TRUE(h.records.empty());
  // Nothing is saved at this point; the refused file is moved at the close that follows, when a
  // new history.json is about to take its name.
  h.on_event(call("CALL_INCOMING", "a"), 1);
  h.on_event(call("CALL_CLOSED", "a"), 2);
  const auto files = test_support::entry_names(dir.path());
  // The checks by index rely on the names being in ascending order: history.json is the beginning
  // of the other name and so comes first.
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0], "history.json");
  EXPECT_TRUE(files[1].string().starts_with("history.json.unreadable-"));
  // The old content survives under the new name, so calls from a file that could not be read are
  // not overwritten.
  EXPECT_EQ(*fsutil::read_file(dir.path() / files[1]), original);
  EXPECT_EQ(ids(History::load(dir.path()).records), std::vector<std::string>{"a"});
}

// --- Merge -----------------------------------------------------------------------------------

TEST(HistoryMerge, OrderingDuplicatesAndCap) {
  // The wanted number is what merge returns, and the wanted ids are the complete list afterwards,
  // front first.
  struct Case {
    std::string name;
    std::vector<CallRecord> present, incoming;
    std::size_t appended;
    std::vector<std::string> result;
  };
  // Start times run from 10000 down to 9501, all later than those of the records merged into it.
  std::vector<CallRecord> full;
  for (int i = 0; i < 500; ++i) full.push_back(rec("n" + std::to_string(i), 10000 - i));
  std::vector<std::string> full_ids = ids(full);
  // In the first case d at 40 and a at 30 lead; p and c share 25, and p was there before, so it
  // precedes c. A record counts as present when id and start time both match, so a at 31 is added
  // beside a at 30. Incoming records are not compared with one another. The returned number is
  // taken before the cap: two old records count as 2 although the full list drops both.
  const std::vector<Case> cases = {
      {"re-sorted newest first, stable, present before appended",
       {rec("b", 20), rec("a", 30), rec("p", 25)},
       {rec("c", 25), rec("d", 40), rec("e", 20)},
       3,
       {"d", "a", "p", "c", "b", "e"}},
      {"already present appends nothing",
       {rec("a", 30), rec("b", 20)},
       {rec("a", 30), rec("b", 20)},
       0,
       {"a", "b"}},
      {"same id, other start time is another call", {rec("a", 30)}, {rec("a", 31)}, 1, {"a", "a"}},
      {"two identical incoming records both count", {}, {rec("x", 5), rec("x", 5)}, 2, {"x", "x"}},
      {"into a full list of newer records", full, {rec("old1", 1), rec("old2", 2)}, 2, full_ids},
      {"empty into empty", {}, {}, 0, {}},
  };
  for (const auto& c : cases) {
    HistoryFixture f;
    f.h.records = c.present;
    // A call in progress must outlast a merge, which is about finished records.
    f.h.active.emplace("live", history::ActiveCall{rec("live", 1), std::nullopt});
    auto r = f.h.merge(c.incoming);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(*r, c.appended) << c.name;
    EXPECT_EQ(ids(f.h.records), c.result) << c.name;
    EXPECT_EQ(f.h.active.size(), 1u) << c.name;
    // Saved also when nothing was appended.
    EXPECT_EQ(ids(History::load(f.dir.path()).records), c.result) << c.name;
  }
}

// Sixteen records or fewer the library sorts stably whatever it is asked for: here 120
// records share three start times, and each second keeps its records in their order, those
// present before those appended.
TEST(HistoryMerge, RecordsOfTheSameSecondKeepTheirOrder) {
  // Deliberately not in order, so the merge has to sort, and equal start times are spread over the
  // list instead of lying side by side.
  const std::uint64_t seconds[] = {200, 300, 100};
  std::vector<CallRecord> present, incoming;
  for (int i = 0; i < 60; ++i) {
    present.push_back(rec("p" + std::to_string(i), seconds[i % 3]));
    // Seven leaves a remainder of 1 when divided by 3, so this steps through the seconds as the
    // line above does: 20 present and 20 incoming records share each start time.
    incoming.push_back(rec("i" + std::to_string(i), seconds[(i * 7) % 3]));
  }
  // Put together by walking the seconds from newest to oldest and both lists in their order, not
  // by sorting, so the expectation does not rest on a sort being stable. The 120 records stay well
  // under the cap.
  std::vector<std::string> want;
  for (std::uint64_t second : std::initializer_list<std::uint64_t>{300, 200, 100})
    for (const auto* list : {&present, &incoming})
      for (const auto& r : *list)
        if (r.started_at == second) want.push_back(r.id);

  HistoryFixture f;
  f.h.records = present;
  auto r = f.h.merge(incoming);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 60u);
  EXPECT_EQ(ids(f.h.records), want);
  EXPECT_EQ(ids(History::load(f.dir.path()).records), want);
}

TEST(HistoryMerge, SaveFailureIsReturnedAndMemoryKeepsTheMerge) {
  test_support::TempDir dir;
  ASSERT_TRUE(fsutil::replace_file(dir.path() / "blocker", "x"));
  auto h = History::load(dir.path() / "blocker");
  // Set directly, since the history was loaded from a path below an ordinary file and found
  // nothing to read.
  h.records = {rec("a", 1)};
  auto r = h.merge({rec("b", 2)});
  // Unlike a closing call, a merge hands the error of the save to its caller, with the system's
  // own text.
  ASSERT_FALSE(r);
  EXPECT_EQ(fsutil::error_text(r.error()), "Not a directory");
  // The merge is not undone: both records stay in memory, newest first, and would be written by
  // the next save that works.
  EXPECT_EQ(ids(h.records), (std::vector<std::string>{"b", "a"}));
}

// --- Commands --------------------------------------------------------------------------------

contacts::Contact person(std::string name, std::vector<std::string> numbers) {
  contacts::Contact c;
  // Copied before the next line moves the name away; in the other order the id would be taken from
  // a moved-from string.
  c.id = name;
  c.name = std::move(name);
  for (auto& n : numbers) c.phones.push_back({"", std::move(n)});
  c.source = "local";
  return c;
}

TEST(HistoryCommands, ViewNamesContactAndLine) {
  test_support::CommandFixture f;
  // The contact without numbers must match nothing, not even the record with an empty address.
  // Primo matches by the second number, and although Secondo has the same one, the first contact
  // in the book wins.
  f.state->contacts.set(contacts::ContactStore(
      f.state->data_dir / "contacts.json",
      {person("Senza", {}), person("Primo", {"02 555 1234", "+39 06 1234 5678"}),
       person("Secondo", {"0612345678"})}));
  // The address has the +39 prefix and the contact's number has it too, but with spaces, so the
  // match cannot be one of plain text.
  CallRecord matched = rec("m", 4);
  matched.peer_uri = "sip:+390612345678@pbx.example.it";
  matched.account = "SIP:201@PBX.Example.IT";  // the case of ASCII letters does not count
  CallRecord disabled = rec("d", 3);
  disabled.account = "sip:centralino@voip.example.net";
  // Its account is in no accounts file, and its number belongs to no contact: both names stay null
  // even once the accounts exist.
  CallRecord gone = rec("g", 2);
  gone.peer_uri = "sip:999@pbx.example.it";
  gone.account = "sip:gone@pbx.example.it";
  // With neither address nor account there is nothing to look up, and the view must give nulls
  // instead of failing.
  CallRecord empty = rec("e", 1);
  empty.peer_uri = "";
  f.state->history.lock()->records = {matched, disabled, gone, empty};
  // Calls in progress are not listed.
  f.state->history.lock()->on_event(call("CALL_INCOMING", "live"), 9);

  // Without accounts no record has a line.
  EXPECT_EQ(
      f.call("get_history"),
      R"(ok [{"id":"m","direction":"incoming","peer_uri":"sip:+390612345678@pbx.example.it",)"
      R"("peer_name":null,"started_at":4,"answered":false,"duration_secs":0,"end_reason":null,)"
      R"("forwarded_to":null,"account":"SIP:201@PBX.Example.IT","contact":"Primo","line":null},)"
      R"({"id":"d","direction":"incoming","peer_uri":"sip:201@pbx.example.it","peer_name":null,)"
      R"("started_at":3,"answered":false,"duration_secs":0,"end_reason":null,"forwarded_to":null,)"
      R"("account":"sip:centralino@voip.example.net","contact":null,"line":null},)"
      R"({"id":"g","direction":"incoming","peer_uri":"sip:999@pbx.example.it","peer_name":null,)"
      R"("started_at":2,"answered":false,"duration_secs":0,"end_reason":null,"forwarded_to":null,)"
      R"("account":"sip:gone@pbx.example.it","contact":null,"line":null},)"
      R"({"id":"e","direction":"incoming","peer_uri":"","peer_name":null,"started_at":1,)"
      R"("answered":false,"duration_secs":0,"end_reason":null,"forwarded_to":null,"account":null,)"
      R"("contact":null,"line":null}])");

  // Line names come from the accounts file as it is at each call, disabled accounts included.
  auto lines = [&] {
    std::vector<json::Value> out;
    const std::string r = f.call("get_history");
    // The first three characters are the ok and the space the fixture puts before the answer; what
    // follows is the JSON list.
    for (const auto& v : json::Value::parse(r.substr(3))) out.push_back(v.at("line"));
    return out;
  };
  const std::string accounts = *fsutil::read_file(fs::path(NUVORA_SOURCE_DIR) /
                                                  "tests/core/accounts/fixtures/accounts.json");
  // Written after the state was made, so the names can appear only if the command reads the file
  // when it is called.
  ASSERT_TRUE(fsutil::replace_file(f.state->accounts_path, accounts));
  EXPECT_EQ(lines(), (std::vector<json::Value>{"Ufficio «Roma»", "Centralino", nullptr, nullptr}));
  std::string relabelled = accounts;
  relabelled.replace(relabelled.find("Ufficio «Roma»"), std::string("Ufficio «Roma»").size(),
                     "Sede");
  ASSERT_TRUE(fsutil::replace_file(f.state->accounts_path, relabelled));
  // The changed label shows at once, which rules out names kept from the call before.
  EXPECT_EQ(lines(), (std::vector<json::Value>{"Sede", "Centralino", nullptr, nullptr}));
  // An account list that does not read leaves every line null.
  ASSERT_TRUE(fsutil::replace_file(f.state->accounts_path, "{"));
  // The command still succeeds and lists the records; a broken accounts file costs the line names,
  // not the history.
  EXPECT_EQ(lines(), (std::vector<json::Value>{nullptr, nullptr, nullptr, nullptr}));

  f.state->history.lock()->records.clear();
  EXPECT_EQ(f.call("get_history"), "ok []");
}

TEST(HistoryCommands, ConcurrentClosesAndViewsLoseNothing) {
  test_support::CommandFixture f;
  // Every call below comes from 201, so each listed record has to carry this contact's name
  // whatever moment the view catches.
  f.state->contacts.set(
      contacts::ContactStore(f.state->data_dir / "contacts.json", {person("Mario", {"201"})}));
  std::vector<std::thread> engines;
  for (int t = 0; t < 4; ++t)
    engines.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        // Thread number and counter together make the id unique, since a shared id would replace
        // another thread's call in progress.
        const std::string id = std::to_string(t) + "-" + std::to_string(i);
        // Opening and closing take the lock separately, so other threads and the views can come in
        // between the two.
        f.state->history.lock()->on_event(call("CALL_INCOMING", id, {{"peeruri", "sip:201@h"}}));
        f.state->history.lock()->on_event(call("CALL_CLOSED", id));
      }
    });
  std::size_t views = 0;
  for (; views < 50; ++views) {
    // Runs on the test's thread while the others write. The answer must be complete JSON each
    // time, however many calls have closed by then.
    const std::string r = f.call("get_history");
    ASSERT_TRUE(r.starts_with("ok [")) << r;
    for (const auto& v : json::Value::parse(r.substr(3))) ASSERT_EQ(v.at("contact"), "Mario");
  }
  // The writers must be finished before the file and the state are compared, or the totals would
  // still be changing.
  for (auto& t : engines) t.join();
  const auto saved = History::load(f.dir.path()).records;
  // Four threads with 25 calls each, below the cap of 500, so a smaller number means a lost call
  // and not a cut list.
  EXPECT_EQ(saved.size(), 100u);
  // Compares order as well as content: the last save must have written the list as memory holds
  // it, not an older state that finished late.
  EXPECT_EQ(saved, f.state->history.get().records);
  EXPECT_TRUE(f.state->history.get().active.empty());
}

TEST(HistoryCommands, TheStateLoadsTheHistoryFile) {
  test_support::TempDir dir;
  fs::copy_file(kFixtures / "valid.json", dir.path() / "history.json");
  // The fixture is made on a folder that already holds the file, so the records must come from
  // loading the state and not from a later command.
  test_support::CommandFixture f(dir.path());
  EXPECT_EQ(f.state->history.get().path, dir.path() / "history.json");
  EXPECT_EQ(ids(f.state->history.get().records), (std::vector<std::string>{"c2", "c1"}));
}

TEST(HistoryCommands, ClearKeepsCallsInProgress) {
  test_support::CommandFixture f;
  f.state->history.lock()->records = {rec("a", 1), rec("b", 2)};
  // Opened before the clear, so that the close further down shows whether the call was kept.
  f.state->history.lock()->on_event(call("CALL_INCOMING", "live"), 10);
  EXPECT_EQ(f.call("clear_history"), "ok null");
  // The file is rewritten as an empty list rather than deleted.
  EXPECT_EQ(*fsutil::read_file(f.dir.path() / "history.json"), "[]");
  EXPECT_TRUE(f.shell.events().empty());  // the page reloads by itself
  // The call is still known and so becomes a record, now the only one, since the cleared records
  // must not return with this save.
  f.state->history.lock()->on_event(call("CALL_CLOSED", "live"), 11);
  EXPECT_EQ(ids(History::load(f.dir.path()).records), std::vector<std::string>{"live"});

  test_support::TempDir dir;
  ASSERT_TRUE(fsutil::replace_file(dir.path() / "blocker", "x"));
  // The state's data folder is an ordinary file, so every save of the history fails.
  test_support::CommandFixture broken(dir.path() / "blocker");
  broken.state->history.lock()->records = {rec("a", 1)};
  EXPECT_EQ(broken.call("clear_history"), "fail Not a directory");
  // The file could not be emptied, so neither is the list the page sees.
  EXPECT_EQ(ids(broken.state->history.get().records), std::vector<std::string>{"a"});
}

TEST(HistoryCommands, AClearThatCannotSaveKeepsMemoryAndFileAlike) {
  test_support::CommandFixture f;
  const fs::path file = f.dir.path() / "history.json";
  f.state->history.lock()->records = {rec("a", 2), rec("b", 1)};
  // Puts both records on disk first, so that memory and file agree before the clear is tried.
  ASSERT_TRUE(f.state->history.lock()->persist());
  f.state->history.lock()->on_event(call("CALL_INCOMING", "live"), 10);
  // A folder in the file's place: the save cannot replace it.
  fs::rename(file, f.dir.path() / "saved.json");
  // The subfolder keeps the folder from being empty, so it can be neither replaced by a renamed
  // file nor removed as an empty folder.
  fs::create_directories(file / "x");
  const std::string failed = f.call("clear_history");
  // Just the start is compared, because the rest is a system text that depends on which step
  // fails.
  EXPECT_TRUE(failed.starts_with("fail ")) << failed;
  // A clear that reports failure must leave the list complete, in its order, and the call in
  // progress with it.
  EXPECT_EQ(ids(f.state->history.get().records), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(f.state->history.get().active.size(), 1u);

  // Once the file can be written again, the next close saves the calls the page still shows.
  fs::remove_all(file);
  // The earlier file returns with its two records, as if the obstacle had only been temporary.
  fs::rename(f.dir.path() / "saved.json", file);
  f.state->history.lock()->on_event(call("CALL_CLOSED", "live"), 11);
  // The close puts live in front of the two kept records and writes all three, so the failed clear
  // has left no trace in the file.
  EXPECT_EQ(ids(History::load(f.dir.path()).records), (std::vector<std::string>{"live", "a", "b"}));
  // The same command now succeeds, and the view and the file are both empty afterwards.
  EXPECT_EQ(f.call("clear_history"), "ok null");
  EXPECT_EQ(f.call("get_history"), "ok []");
  EXPECT_EQ(*fsutil::read_file(file), "[]");
}

}  // namespace
