// The support mail command: the checked texts, the technical data without the engine log,
// the link handed to the desktop's opener, and the opener's refusal passed on.
#include "core/app/support/report.hpp"
#include "core/support/mail.hpp"

#include "core/base/fs.hpp"
#include "support/command_fixture.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

// The fixed part of every link; what follows is the encoded subject, then "&body=" and the encoded
// text.
const std::string kLinkStart = "mailto:supporto@nuvora.it?subject=";

// Undoes percent encoding byte by byte, so "%C3%B9" becomes the two bytes of "ù". A plus sign
// stays a plus: spaces have to arrive as %20. Each percent sign must be followed by two hex
// digits.
std::string decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      // Skips the two digits; the loop's own step then passes the percent sign.
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

struct MailFixture : ::testing::Test {
  test_support::CommandFixture fx;

  // Goes through the command with its arguments as JSON text, so argument checks are tested too.
  // The answer is "ok null" or "fail " and the message.
  std::string mail(const json::Value& args) { return fx.call("support_mail", json::dump(args)); }
  // Picks the opened links out of all recorded shell calls, in order, and cuts the 9 characters of
  // "open_url:".
  std::vector<std::string> opened() {
    std::vector<std::string> out;
    for (const auto& c : fx.shell.calls())
      if (c.starts_with("open_url:")) out.push_back(c.substr(9));
    return out;
  }
};

TEST_F(MailFixture, OpensAPreFilledMailToTheHelpDesk) {
  EXPECT_EQ(mail({{"oggetto", " Audio assente "},
                  {"descrizione", "\nNon sento più il collega.\nDa stamattina. "},
                  {"allega", false}}),
            "ok null");
  ASSERT_EQ(opened().size(), 1u);
  // The subject is trimmed and gets "[Nuvora] " in front. The text is trimmed only at its ends:
  // the inner line break stays, as %0A.
  EXPECT_EQ(opened()[0], kLinkStart +
                             "%5BNuvora%5D%20Audio%20assente&body="
                             "Non%20sento%20pi%C3%B9%20il%20collega.%0ADa%20stamattina.");
}

TEST_F(MailFixture, TheTechnicalDataGoWithoutTheEngineLog) {
  auto log = fsutil::read_file(NUVORA_SOURCE_DIR "/tests/core/app/support/fixtures/engine.log");
  ASSERT_TRUE(log);
  // The log has to exist, or its absence from the mail would prove nothing.
  ASSERT_TRUE(fsutil::replace_file(fx.dir.path() / "engine" / "engine.log", *log));
  EXPECT_EQ(mail({{"oggetto", "Aiuto"}, {"descrizione", "Linea muta"}, {"allega", true}}),
            "ok null");
  ASSERT_EQ(opened().size(), 1u);
  const std::string link = opened()[0];
  const auto at = link.find("&body=");
  // Without this stop a missing body would make the offset below wrong.
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(link.substr(0, at), kLinkStart + "%5BNuvora%5D%20Aiuto");
  // "&body=" is 6 characters long. An ampersand inside the subject could not be mistaken for it,
  // being encoded.
  const std::string body = decode(link.substr(at + 6));
  // The block must equal the report made without the log, even though the log is there to be read.
  EXPECT_EQ(body, "Linea muta\n\n-- Dati tecnici --\n" + support::tech_info(*fx.state, false));
  EXPECT_TRUE(body.find("\n-- Dati tecnici --\nNuvora ") != std::string::npos);
  EXPECT_EQ(body.find("Registro del motore"), std::string::npos);
  EXPECT_EQ(body.find("engine:"), std::string::npos);
}

TEST_F(MailFixture, ALongDescriptionIsShortenedToFit) {
  std::string text;
  // This makes 5490 characters (10 lines of 26, 90 of 27, 100 of 28), under the 8000 allowed, so
  // the text is accepted and only the length of the link forces the cut.
  for (int i = 0; i < 200; ++i) text += "Riga " + std::to_string(i) + " della descrizione.\n";
  EXPECT_EQ(mail({{"oggetto", "Lungo"}, {"descrizione", text}, {"allega", true}}), "ok null");
  ASSERT_EQ(opened().size(), 1u);
  // The limit holds for the finished link, where each space already takes three characters.
  EXPECT_LE(opened()[0].size(), support::kMailLimit);
  const std::string body = decode(opened()[0].substr(opened()[0].find("&body=") + 6));
  EXPECT_TRUE(body.starts_with("Riga 0 della descrizione.\nRiga 1 ")) << body;
  // The cut falls at the end of a line and is marked. The body ends with the mark although the
  // technical data were asked for.
  EXPECT_TRUE(body.ends_with(".\n[…]")) << body;
}

TEST_F(MailFixture, RefusedTextsOpenNothing) {
  // One character over each limit; the last call of this test uses exactly 160 and 8000.
  const std::string long_subject(161, 'x');
  const std::string long_text(8001, 'x');
  struct Case {
    json::Value args;
    std::string want;
  };
  // Texts that are blank after trimming share one message, and a missing or mistyped argument is
  // refused under its own name.
  const Case cases[] = {
      {{{"oggetto", "  "}, {"descrizione", "d"}, {"allega", false}},
       "fail Scrivi l'oggetto e la descrizione del problema"},
      {{{"oggetto", "o"}, {"descrizione", "\n"}, {"allega", true}},
       "fail Scrivi l'oggetto e la descrizione del problema"},
      {{{"oggetto", long_subject}, {"descrizione", "d"}, {"allega", false}},
       "fail L'oggetto può avere al massimo 160 caratteri"},
      {{{"oggetto", "o"}, {"descrizione", long_text}, {"allega", false}},
       "fail La descrizione può avere al massimo 8000 caratteri"},
      {{{"oggetto", "o"}, {"descrizione", "d"}},
       "fail invalid args `allega` for command `support_mail`: command support_mail missing "
       "required key allega"},
      {{{"oggetto", "o"}, {"descrizione", 5}, {"allega", false}},
       "fail invalid args `descrizione` for command `support_mail`: invalid type: integer `5`, "
       "expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(mail(c.args), c.want) << json::dump(c.args);
  // Checked before the accepted call below, which does open a link.
  EXPECT_TRUE(opened().empty());
  // Exactly at the limits it goes.
  EXPECT_EQ(mail({{"oggetto", std::string(160, 'x')},
                  {"descrizione", std::string(8000, 'y')},
                  {"allega", false}}),
            "ok null");
}

TEST_F(MailFixture, TheOpenersRefusalIsTheCommandsFailure) {
  fx.shell.url_answer = std::unexpected(
      std::string("Nessun programma è impostato per aprire i link «mailto:»: sceglierne uno "
                  "nelle impostazioni del sistema"));
  // The opener's text comes back unchanged behind "fail ".
  EXPECT_EQ(mail({{"oggetto", "o"}, {"descrizione", "d"}, {"allega", false}}),
            "fail Nessun programma è impostato per aprire i link «mailto:»: sceglierne uno nelle "
            "impostazioni del sistema");
  // The link did reach the opener, and just once: a refusal is not tried again.
  EXPECT_EQ(opened().size(), 1u);
}

}  // namespace
