// Saved speed keys and the extension watch against a stand-in engine: the watch set the
// engine receives after each save, and a refused watch taken back.
#include "core/base/text.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "app_fixture.hpp"

namespace {

using namespace app_test;

// Re-synchronisations run on threads of their own, as in the program; the test joins them.
struct KeysFixture : AppFixture {
  std::mutex mu;
  std::vector<std::thread> runs;
  std::atomic<int> started{0};

  KeysFixture() {
    accounts({entry("p", "100", true, true, "pbx.example")});
    state->resync_extensions = [this] {
      std::lock_guard l(mu);
      ++started;
      runs.emplace_back([this] { state->sync_extensions(); });
    };
  }
  ~KeysFixture() { settle(); }

  // Waits for every re-synchronisation started so far.
  void settle() {
    std::vector<std::thread> done;
    {
      std::lock_guard l(mu);
      done.swap(runs);
    }
    for (auto& t : done) t.join();
  }

  // The addresses of the last `command` the engine received, sorted (their order is free).
  std::vector<std::string> last(const std::string& command) const {
    const auto all = received(command);
    if (all.empty()) return {};
    std::vector<std::string> out;
    for (auto a : text::split_blanks(all.back())) out.emplace_back(a);
    std::sort(out.begin(), out.end());
    return out;
  }

  std::string save(const std::vector<std::string>& numbers) {
    json::Value list = json::Value::array();
    for (const auto& n : numbers) list.push_back({{"label", ""}, {"number", n}});
    return call("save_keys", json::dump(json::Value{{"panel", {{"count", 16}, {"keys", list}}}}));
  }
};

TEST(KeysWatch, EverySavedPanelReachesTheEngineAndARefusedWatchIsAskedAgain) {
  KeysFixture fx;
  // The PBX account registers as soon as it is added. The first watch request is refused
  // after a state for one of its addresses came in; the next ones are taken.
  AppFixture::script(R"({"commands":{
    "nvua":[{"reply":{"ok":true,"data":""}},
            {"send":{"event":true,"class":"register","type":"REGISTER_OK",
                     "accountaor":"sip:100@pbx.example","param":""}}],
    "nvwatch":[[{"send":{"event":true,"class":"ext","type":"EXT_STATE",
                         "uri":"sip:202@pbx.example","state":"ringing"}},
                {"reply":{"ok":false,"data":"troppe sottoscrizioni"}}],
               [{"reply":{"ok":true,"data":""}}]]}})");
  fx.start();
  ASSERT_TRUE(eventually([&] { return fx.started >= 1; })) << "no re-synchronisation on register";
  fx.settle();
  EXPECT_TRUE(fx.received("nvwatch").empty()) << "nothing to watch yet";

  // Extensions only (2 to 6 digits, trimmed by the save); other numbers are not watched.
  ASSERT_TRUE(fx.save({"201", " 202 ", "3331234567", "7", "20a"}).starts_with("ok "));
  fx.settle();
  EXPECT_EQ(fx.last("nvwatch"),
            (std::vector<std::string>{"sip:201@pbx.example", "sip:202@pbx.example"}));
  // Refused: taken out of the watch again; the state that came meanwhile stays.
  EXPECT_TRUE(fx.state->ext_watch.get().watched.empty());
  EXPECT_EQ(fx.call("get_ext_states"), R"(ok {"202":"ringing"})");
  ASSERT_EQ(fx.shell.events_named("ext-state").size(), 1u);

  // The same panel again: the engine is asked once more for both, and takes them.
  ASSERT_TRUE(fx.save({"201", "202"}).starts_with("ok "));
  fx.settle();
  EXPECT_EQ(fx.received("nvwatch").size(), 2u);
  EXPECT_EQ(fx.last("nvwatch"),
            (std::vector<std::string>{"sip:201@pbx.example", "sip:202@pbx.example"}));
  EXPECT_EQ(fx.state->ext_watch.get().watched.size(), 2u);

  // Only the difference goes out; the dropped extension's state goes with it.
  ASSERT_TRUE(fx.save({"201", "203"}).starts_with("ok "));
  fx.settle();
  EXPECT_EQ(fx.last("nvunwatch"), std::vector<std::string>{"sip:202@pbx.example"});
  EXPECT_EQ(fx.last("nvwatch"), std::vector<std::string>{"sip:203@pbx.example"});
  EXPECT_EQ(fx.call("get_ext_states"), "ok {}");

  // A refused save starts nothing; moving the panel aside does not either.
  const int before = fx.started;
  EXPECT_EQ(fx.call("save_keys", R"({"panel":{"count":12}})"),
            "fail Numero di tasti non previsto: scegli 8, 16, 32, 64 o 128");
  EXPECT_EQ(fx.call("set_keys_side", R"({"side":true})"), "ok null");
  fx.settle();
  EXPECT_EQ(fx.started, before);
  EXPECT_EQ(fx.received("nvwatch").size(), 3u);
  EXPECT_EQ(fx.received("nvunwatch"), (std::vector<std::string>{"*", "sip:202@pbx.example"}))
      << "the engine start's, then the one above";
}

}  // namespace
