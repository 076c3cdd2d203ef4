// The dialling rule and the engine's account line.
#include "core/accounts/account.hpp"
#include "core/base/fs.hpp"
#include "core/base/json.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using account::AccountConfig;
using account::SrtpMode;
using account::Transport;

// Folds both outcomes into one string, so that a table can hold addresses and refusals side by
// side. Each refusal also has its kind checked here; EXPECT_EQ does not stop the test, so the
// message still reaches the caller's comparison.
std::string dial(std::string_view text, std::string_view domain = "pbx.example.it") {
  auto r = account::dial_uri(text, domain);
  if (r) return *r;
  EXPECT_EQ(r.error().kind, account::AccountError::Kind::Invalid);
  return "ERR " + r.error().display();
}

TEST(AccountDialUri, NumbersLinksAndAddresses) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      // Numbers: separators skipped, "+" only in front, "#" escaped, "*" kept.
      {"  tel:+39 (02) 1234-567  ", "sip:+39021234567@pbx.example.it"},
      {"callto:200#", "sip:200%23@pbx.example.it"},
      {"*72", "sip:*72@pbx.example.it"},
      {"#31#0212", "sip:%2331%230212@pbx.example.it"},
      {"02.123/45 6", "sip:02123456@pbx.example.it"},
      {"\u00A0 201\t", "sip:201@pbx.example.it"},  // trimming takes all white space
      {"+", "ERR Inserisci un numero"},
      {"tel:", "ERR Inserisci un numero"},
      {"tel:   ", "ERR Inserisci un numero"},
      {"callto:", "ERR Inserisci un numero"},
      {"(-)", "ERR Inserisci un numero"},
      {"+ ()", "ERR Inserisci un numero"},
      {"", "ERR Inserisci un numero"},
      {" \t\u3000", "ERR Inserisci un numero"},
      {"12+3", "ERR Carattere non valido nel numero: «+»"},
      {" +12", "sip:+12@pbx.example.it"},                        // trimmed first
      {"tel: +12", "ERR Carattere non valido nel numero: «+»"},  // not trimmed again
      {"12,3", "ERR Carattere non valido nel numero: «,»"},
      {"12\t3", "ERR Carattere non valido nel numero: «\t»"},
      {"12\u00A03", "ERR Carattere non valido nel numero: «\u00A0»"},
      {"12;3", "ERR Carattere non valido nel numero: «;»"},
      {"1\u0663", "ERR Carattere non valido nel numero: «\u0663»"},  // Arabic-Indic three
      {"tel:tel:1", "ERR Carattere non valido nel numero: «t»"},     // one scheme only
      // Upper-case schemes are not removed, and without "@" they are numbers.
      {"TEL:123", "ERR Carattere non valido nel numero: «T»"},
      {"Callto:123", "ERR Carattere non valido nel numero: «C»"},
      {"SIP:200", "ERR Carattere non valido nel numero: «S»"},
      {"Sips:200", "ERR Carattere non valido nel numero: «S»"},
      // Addresses: sip:/sips: kept as written, others get "sip:" in front, no domain added.
      {"sip:bob@other.net:5070;transport=tcp", "sip:bob@other.net:5070;transport=tcp"},
      {"sips:bob@other.net", "sips:bob@other.net"},
      {"sip:200", "sip:200"},
      {"sip:pbx.example.it", "sip:pbx.example.it"},
      {"sip:bob:secret@h", "sip:bob:secret@h"},
      // Something to call: not a scheme alone, nor an address without user or host.
      {"sip:", "ERR Inserisci un numero"},
      {"sips:", "ERR Inserisci un numero"},
      {"tel:sip:", "ERR Inserisci un numero"},
      {"callto:sips:", "ERR Inserisci un numero"},
      {"sip:@", "ERR Indirizzo SIP non valido"},
      {"sips:@", "ERR Indirizzo SIP non valido"},
      {"@", "ERR Indirizzo SIP non valido"},
      {"tel:@", "ERR Indirizzo SIP non valido"},
      {"bob@", "ERR Indirizzo SIP non valido"},
      {"@pbx.example.it", "ERR Indirizzo SIP non valido"},
      {"sip:@pbx.example.it", "ERR Indirizzo SIP non valido"},
      {"sip:bob@:5060", "ERR Indirizzo SIP non valido"},
      {"sip:bob@;transport=tcp", "ERR Indirizzo SIP non valido"},
      {"sip::5060", "ERR Indirizzo SIP non valido"},
      {"sip:;lr", "ERR Indirizzo SIP non valido"},
      {"sip:?subject=x", "ERR Indirizzo SIP non valido"},
      {"bob@other.net", "sip:bob@other.net"},
      {"sipbob@other.net", "sip:sipbob@other.net"},
      {"tel:bob@other.net", "sip:bob@other.net"},
      {"SIP:bob@other.net", "sip:SIP:bob@other.net"},
      {"callto:sip:200@x", "sip:200@x"},
      {"bob smith@x", "ERR Indirizzo SIP non valido"},
      {"sip:bob@x\u00A0y", "ERR Indirizzo SIP non valido"},
      {"sip:bob@x\u3000", "sip:bob@x"},  // trailing white space is trimmed first
      {"sip:<bob@x>", "ERR Indirizzo SIP non valido"},
      {"bob>@x", "ERR Indirizzo SIP non valido"},
      {"\"bob\"@x", "ERR Indirizzo SIP non valido"},
      {"sip:bob\n@x", "ERR Indirizzo SIP non valido"},
  };
  // The brackets in the message make leading and trailing white space visible when a case fails.
  for (const auto& c : cases) EXPECT_EQ(dial(c.text), c.want) << "[" << c.text << "]";
}

// A link can carry a target of any length; no real address is longer than a few hundred
// bytes, and the engine's address parser would take seconds on it.
TEST(AccountDialUri, RefusesTargetsLongerThanAnyAddress) {
  const std::string too_long = "ERR Numero o indirizzo troppo lungo (più di 256 byte)";
  // Has to equal "@" plus the default domain of dial(), because the lengths in the table are
  // worked out from its size.
  const std::string host = "@pbx.example.it";  // 15 bytes, as the domain
  struct Case {
    std::string text;
    bool refused;
  };
  // The fixed part of an address made from a number is 4 bytes for "sip:" and 15 for the host, 19
  // in all. That leaves 237 digits at the limit of 256. Each "#" becomes the three bytes "%23", so
  // 78 of them give 234 + 19 = 253 and 80 give 259. In the last case the dots vanish, but 2 + 238
  // digits and the 19 bytes still make 259, so it is refused.
  const Case cases[] = {
      {"sip:" + std::string(252, 'a'), false},           // 256 bytes
      {"sip:" + std::string(253, 'a'), true},            // 257 bytes
      {std::string(256 - 4 - host.size(), '1'), false},  // the URI is 256 bytes
      {std::string(257 - 4 - host.size(), '1'), true},   // the URI would be 257
      {std::string(78, '#'), false},                     // 253 bytes once escaped
      {std::string(80, '#'), true},                      // 259 bytes once escaped
      {"tel:" + std::string(16000, '1'), true},
      {std::string(40000, 'x') + "@h", true},
      {"   " + std::string(200, '2') + "   ", false},  // white space is not counted
      // The limit is on the address made, not on the text typed: separators go first.
      {[] {
         // Each round adds a digit and a space: 130 digits remain once the spaces are skipped, and
         // 130 + 19 is 149.
         std::string spaced;
         for (int i = 0; i < 130; ++i) spaced += "1 ";
         return spaced;  // 260 bytes, a 149-byte address
       }(),
       false},
      {"tel:" + std::string(300, '-') + "0212345", false},
      {"(02) " + std::string(250, '.') + std::string(238, '9'), true},
  };
  for (const auto& c : cases) {
    std::string got = dial(c.text);
    // An accepted text is checked only for its "sip:" start, since the exact addresses are covered
    // by the table above. The messages give the size and not the text, which can run to 40,000
    // bytes.
    if (c.refused) {
      EXPECT_EQ(got, too_long) << c.text.size();
    } else {
      EXPECT_TRUE(got.starts_with("sip:")) << c.text.size() << ": " << got;
    }
  }
}

// What a link from any program may carry: header parts and re-routing are refused, every
// other parameter is kept as written. The engine reads the same table (tests/engine).
TEST(AccountDialUri, AddressesAddNoHeaderAndGoToTheirOwnHost) {
  const auto text =
      fsutil::read_file(fs::path(NUVORA_SOURCE_DIR) / "tests/fixtures-shared/sip_addresses.json");
  // The test has to stop here on failure, because the next line dereferences `text`.
  ASSERT_TRUE(text);
  const auto table = json::Value::parse(*text);
  // With an empty or absent list the loops below would run no rounds and the test would pass
  // without checking an address.
  ASSERT_FALSE(table["refused"].empty());
  ASSERT_FALSE(table["kept"].empty());
  const std::string refused = "ERR Indirizzo SIP non valido";
  for (const auto& a : table["refused"]) {
    const std::string uri = a.get<std::string>();
    EXPECT_EQ(dial(uri), refused) << uri;
    // A link scheme in front must not open a way past the refusal: what is left after "callto:" is
    // judged like the bare address.
    EXPECT_EQ(dial("callto:" + uri), refused) << uri;
    // Without its scheme, as typed into the number field.
    if (uri.find('@') != std::string::npos) {
      // Cuts after the first colon, so "sip:bob@h" would be tried as "bob@h"; without a colon,
      // npos + 1 wraps to 0 and the whole text is used. Entries without "@" are left out, since
      // without their scheme they would be read as numbers and could give another message.
      EXPECT_EQ(dial(uri.substr(uri.find(':') + 1)), refused) << uri;
    }
  }
  for (const auto& a : table["kept"]) {
    const std::string uri = a.get<std::string>();
    EXPECT_EQ(dial(uri), uri);
    // Trimming and the removal of "tel:" must leave the address itself byte for byte as it was.
    EXPECT_EQ(dial(" tel:" + uri + " "), uri);
  }
}

// The longest domain an account may have still takes a number of 51 digits.
TEST(AccountDialUri, TheLongestDomainLeavesRoomForLongNumbers) {
  AccountConfig c;
  c.username = "201";
  // The two lengths below hold only while kMaxDomain is 200: 4 for "sip:", 51 digits, 1 for "@"
  // and 200 make exactly 256, and one more digit makes 257. A change to either limit has to be
  // carried into this test.
  c.domain = std::string(account::kMaxDomain, 'p');
  // Shows that an account with this domain is valid, so the lengths below describe a case that can
  // occur.
  ASSERT_TRUE(c.validate());
  EXPECT_EQ(dial(std::string(51, '1'), c.domain), "sip:" + std::string(51, '1') + "@" + c.domain);
  EXPECT_EQ(dial(std::string(52, '1'), c.domain),
            "ERR Numero o indirizzo troppo lungo (più di 256 byte)");
}

TEST(AccountDialUri, DomainUsedAsGiven) {
  // Case and port of the domain pass through unchanged. An empty domain is no error here, and the
  // address simply ends in "@"; the refusal of an address without a host concerns what was typed.
  EXPECT_EQ(dial("100", "PBX.Example.it:5080"), "sip:100@PBX.Example.it:5080");
  EXPECT_EQ(dial("100", ""), "sip:100@");
}

// Sets just the user name and the domain. The rest comes from the defaults of AccountConfig, so a
// changed default shows up in many of the expected lines below, such as transport=udp and
// regint=300.
AccountConfig minimal() {
  AccountConfig c;
  c.username = "201";
  c.domain = "pbx.example.it";
  return c;
}

TEST(AccountBaresipLine, Forms) {
  struct Case {
    const char* what;
    AccountConfig cfg;
    const char* want;
  };
  // Each case changes a fresh copy of the minimal account, so nothing carries over from one case
  // to the next.
  auto with = [](auto change) {
    AccountConfig c = minimal();
    change(c);
    return c;
  };
  // The lines are compared as whole strings, so the order of the parameters counts: auth_user,
  // outbound, regint, mediaenc, audio_codecs, answermode. An option that is not set leaves out its
  // parameter altogether, while regint, audio_codecs and answermode are in each valid line.
  const Case cases[] = {
      {"minimal", minimal(),
       "<sip:201@pbx.example.it;transport=udp>;regint=300;"
       "audio_codecs=pcma,pcmu,opus/48000/2;answermode=manual"},
      {"full", with([](auto& c) {
         c.display_name = "Mario Rossi";
         c.username = "Mario";
         c.domain = "PBX.example.it";
         c.auth_user = "auth201";
         // The account's transport is added to the proxy as well, after its port. The value stands
         // in quotes because it now holds a semicolon of its own.
         c.outbound_proxy = "sip:proxy.example.it:5061";
         c.transport = Transport::Tls;
         // Zero is written as regint=0 and not left out like an unset option.
         c.regint = 0;
         c.srtp = SrtpMode::Optional;
         // Has no counterpart in the expected line: the flag does not reach the engine this way.
         c.pbx = true;
       }),
       "\"Mario Rossi\" <sip:Mario@PBX.example.it;transport=tls>;auth_user=auth201;"
       "outbound=\"sip:proxy.example.it:5061;transport=tls\";regint=0;mediaenc=srtp;"
       "audio_codecs=pcma,pcmu,opus/48000/2;answermode=manual"},
      {"srtp mandatory", with([](auto& c) {
         // SRTP is accepted only over TLS. The case "invalid" below asks for it with the default
         // UDP and gets the error instead of a line.
         c.transport = Transport::Tls;
         c.srtp = SrtpMode::Mandatory;
       }),
       "<sip:201@pbx.example.it;transport=tls>;regint=300;mediaenc=srtp-mand;"
       "audio_codecs=pcma,pcmu,opus/48000/2;answermode=manual"},
      {"display name cleaned", with([](auto& c) { c.display_name = " \"Ma<ri>o\\\" \x01\u0085"; }),
       "\"Mario\" <sip:201@pbx.example.it;transport=udp>;regint=300;"
       "audio_codecs=pcma,pcmu,opus/48000/2;answermode=manual"},
      {"display name of refused characters only",
       with([](auto& c) { c.display_name = "\"<>\\\t\x7F"; }),
       "<sip:201@pbx.example.it;transport=udp>;regint=300;"
       "audio_codecs=pcma,pcmu,opus/48000/2;answermode=manual"},
      {"display name blank", with([](auto& c) { c.display_name = " \u00A0 "; }),
       "<sip:201@pbx.example.it;transport=udp>;regint=300;"
       "audio_codecs=pcma,pcmu,opus/48000/2;answermode=manual"},
      {"proxy without scheme", with([](auto& c) {
         // Same result as the next case, whose proxy is written with "sip:": the scheme is added
         // when absent and not doubled when present.
         c.transport = Transport::Tcp;
         c.outbound_proxy = "proxy.example.it";
       }),
       "<sip:201@pbx.example.it;transport=tcp>;outbound=\"sip:proxy.example.it;transport=tcp\";"
       "regint=300;audio_codecs=pcma,pcmu,opus/48000/2;answermode=manual"},
      {"proxy with scheme", with([](auto& c) {
         c.transport = Transport::Tcp;
         c.outbound_proxy = "sip:proxy.example.it";
       }),
       "<sip:201@pbx.example.it;transport=tcp>;outbound=\"sip:proxy.example.it;transport=tcp\";"
       "regint=300;audio_codecs=pcma,pcmu,opus/48000/2;answermode=manual"},
      {"upper-case scheme kept", with([](auto& c) { c.outbound_proxy = "SIP:p"; }),
       "<sip:201@pbx.example.it;transport=udp>;outbound=\"sip:SIP:p;transport=udp\";"
       "regint=300;audio_codecs=pcma,pcmu,opus/48000/2;answermode=manual"},
      {"sips scheme kept", with([](auto& c) { c.outbound_proxy = "sips:p"; }),
       "<sip:201@pbx.example.it;transport=udp>;outbound=\"sip:sips:p;transport=udp\";"
       "regint=300;audio_codecs=pcma,pcmu,opus/48000/2;answermode=manual"},
      {"empty options give nothing", with([](auto& c) {
         // These two options are present but empty, which must give the same line as absent ones:
         // neither "outbound=" nor "auth_user=" may appear with nothing after it.
         c.outbound_proxy = "";
         c.auth_user = "";
         // The largest value of 32 bits; a signed conversion on the way to text would show here as
         // a negative number.
         c.regint = 4294967295u;
       }),
       "<sip:201@pbx.example.it;transport=udp>;regint=4294967295;"
       "audio_codecs=pcma,pcmu,opus/48000/2;answermode=manual"},
      {"invalid", with([](auto& c) { c.srtp = SrtpMode::Optional; }),
       "ERR La cifratura audio (SRTP) richiede il trasporto TLS"},
      {"invalid user", with([](auto& c) { c.username = ""; }),
       "ERR Il campo «Utente» è obbligatorio"},
  };
  for (const auto& c : cases) {
    // An account that does not validate gives an error and no line at all. It is put in the same
    // "ERR " form as in dial(), so that one table holds both outcomes.
    auto line = c.cfg.to_baresip_line();
    EXPECT_EQ(line ? *line : "ERR " + line.error().display(), c.want) << c.what;
  }
}

}  // namespace
