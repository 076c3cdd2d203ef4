// Call links: which are taken, the window before each event, launch and second-start roads,
// and the line a second start sends.
#include "core/desktop/links.hpp"

#include <gtest/gtest.h>

#include "support/recording_shell.hpp"

namespace {

using test_support::RecordingShell;

// Drives the call link functions against a recording shell, which keeps window calls and emitted
// events in separate lists for the tests to compare. A link passes a scheme test, brings the
// window forward and is then emitted as a dial-request event with its text untouched. Launch
// arguments and a second start's arguments are further ways in, and the hand-over line is encoded
// and decoded without a shell.
std::vector<std::string> dial_requests(RecordingShell& shell) {
  std::vector<std::string> out;
  for (const auto& e : shell.events_named("dial-request"))
    out.push_back(e.payload.get<std::string>());
  return out;
}

TEST(Links, TakesTelCalltoAndSipInAnyCaseAndNothingElse) {
  const struct {
    const char* link;
    bool taken;
  } cases[] = {
      {"tel:+390212345", true}, {"TEL:0212345", true}, {"Tel:1", true},       {"tel:", true},
      {"callto:alice", true},   {"CallTo:bob", true},  {"sip:201@pbx", true}, {"SIP:201@pbx", true},
      {"sips:201@pbx", false},  {"mailto:a@b", false}, {"0212345", false},    {"call:123", false},
      {"callto", false},        {"tel", false},        {"", false},           {" tel:1", false},
      {"telx:1", false},        {"sip", false},
  };
  for (const auto& c : cases) EXPECT_EQ(links::accepted(c.link), c.taken) << c.link;
}

TEST(Links, EachTakenLinkBringsTheWindowThenItsEventUnchanged) {
  RecordingShell shell;
  // Two refused links stand between and before the taken ones, so the test also shows that a
  // refusal neither stops the loop nor touches the window.
  links::handle_links(shell, {"mailto:x@y", "TEL:+39 02 1234", "sips:a@b", "sip:201@pbx"});
  EXPECT_EQ(dial_requests(shell), (std::vector<std::string>{"TEL:+39 02 1234", "sip:201@pbx"}));
  // Window first, once per taken link.
  EXPECT_EQ(shell.calls(), (std::vector<std::string>{"unminimize", "show", "focus", "unminimize",
                                                     "show", "focus"}));
}

TEST(Links, WithoutAWindowTheEventStillGoes) {
  RecordingShell shell;
  // With no window to bring forward the shell records no calls, yet the event must not depend on
  // that step.
  shell.window_exists = false;
  links::handle_links(shell, {"tel:1"});
  EXPECT_TRUE(shell.calls().empty());
  EXPECT_EQ(dial_requests(shell), std::vector<std::string>{"tel:1"});
}

TEST(Links, SecondStartShowsTheWindowAndHandsOverItsArgumentsInOrder) {
  RecordingShell shell;
  // The list holds just the program's own path, which is no link: the window still comes forward,
  // but nothing is dialled.
  links::on_second_instance(shell, {"/usr/bin/nuvora"}, "/home/u");
  EXPECT_EQ(shell.calls(), (std::vector<std::string>{"unminimize", "show", "focus"}));
  EXPECT_TRUE(shell.events().empty());

  // Emptied so that the counts below belong to the next start alone.
  shell.clear();
  // The program path and --x are passed over. One forward for the start and two for the links, at
  // three window calls apiece, make the 9 expected below.
  links::on_second_instance(shell, {"/usr/bin/nuvora", "TEL:123", "callto:bob", "--x"}, "/");
  EXPECT_EQ(dial_requests(shell), (std::vector<std::string>{"TEL:123", "callto:bob"}));
  EXPECT_EQ(shell.calls().size(), 9u);  // forward once for the start, once per link
}

TEST(Links, LaunchLinksWaitThenGo) {
  RecordingShell shell;
  const auto t0 = std::chrono::steady_clock::now();
  // The call returns after the wait, so the event can be checked straight away without joining a
  // thread. A steady clock keeps a change of system time out of the measurement.
  links::launch_links(shell, {"tel:5"}, std::chrono::milliseconds(120));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(120));
  EXPECT_EQ(dial_requests(shell), std::vector<std::string>{"tel:5"});
}

TEST(Links, LaunchArgumentsInUrlTextForm) {
  // A scheme is lowercased while the rest keeps its case: TEL:+39 02 becomes tel:+39 02, but
  // sip:A@B stays. This step does not ask whether the scheme is a call scheme, so C: passes as c:,
  // whereas 1tel:2 starts with a digit and is dropped.
  EXPECT_EQ(
      links::launch_link_texts({"TEL:+39 02", "--flag", "sip:A@B", "x", "C:", "1tel:2", "web+x:y"}),
      (std::vector<std::string>{"tel:+39 02", "sip:A@B", "c:", "web+x:y"}));
}

TEST(Links, HandOverLineRoundTripsAndRefusesNonsense) {
  // The line feed inside an argument would split the message if written raw, and the accented
  // letters check that text beyond ASCII survives both ways.
  const links::HandOver h{{"/bin/nuvora", "tel:1\n2", "é"}, "/home/ü"};
  const std::string line = links::encode_hand_over(h);
  ASSERT_EQ(line.back(), '\n');
  EXPECT_EQ(line.find('\n'), line.size() - 1);  // one line, whatever the arguments hold
  // The decoder is given the line without its closing line feed.
  auto back = links::decode_hand_over(std::string_view(line).substr(0, line.size() - 1));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, h);

  // Refused are empty text, a list at the top level, args that is no list of texts, a missing
  // args, and anything after the closing brace.
  for (const char* bad :
       {"", "[]", "{\"args\":\"tel:1\"}", "{\"args\":[1]}", "{\"cwd\":\"/\"}", "{\"args\":[]} x"})
    EXPECT_FALSE(links::decode_hand_over(bad)) << bad;
  // The working directory may be left out, unlike the arguments.
  EXPECT_TRUE(links::decode_hand_over("{\"args\":[\"a\"]}"));
}

}  // namespace
