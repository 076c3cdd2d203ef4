// The engine's text readers: config, account line, device texts, dialog-info, command parameters,
// and the ring tone's copy for liblinphone's player.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "account_line.hpp"
#include "audio_line.hpp"
#include "core/base/fs.hpp"
#include "core/base/json.hpp"
#include "dialog_info.hpp"
#include "params.hpp"
#include "ring_tone.hpp"
#include "settings.hpp"

namespace {

// The text is one tab-separated key and value per line; adjacent literals join, so "call_max_" and
// "calls" form a single key. Keys with no check below, such as module and nuvora_moh, are there to
// show that they do not make the parse fail.
TEST(EngineSettings, ReadsTheKeysItUsesAndSkipsTheRest) {
  auto s = settings::parse(
      "sip_transports\tudp,tcp,tls\nsip_cafile\tcacert.pem\nsip_verify_server\tyes\ncall_max_"
      "calls\t4\n"
      "call_hold_other_calls\tno\ncall_accept\tno\naudio_player\tnvaec,gain:pulse/"
      "default\naudio_source\tpulse,default\n"
      "audio_alert\tpulse,default\nnvaec_volume\t1000\nmodule\tg711.so\nmodule_app\tnuvora.so\n"
      "nuvora_listen\t127.0.0.1:4567\nnuvora_auth_timeout\t15000\nnuvora_moh\tmoh.wav\n");
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->transports, (std::vector<std::string>{"udp", "tcp", "tls"}));
  EXPECT_EQ(s->cafile, "cacert.pem");
  EXPECT_EQ(s->max_calls, 4u);
  EXPECT_FALSE(s->call_accept);
  EXPECT_FALSE(s->hold_other_calls);
  EXPECT_EQ(s->audio_player, "nvaec,gain:pulse/default");
  // The text asks for 1000 and 400 is expected: a volume that is too high is brought down, while
  // the bad values of the next test fail the whole parse.
  EXPECT_EQ(s->volume, 400u);
  EXPECT_EQ(s->listen, "127.0.0.1:4567");
  EXPECT_EQ(s->auth_timeout_ms, 15000u);
  // No line of the text sets this one, so it has to read as unset.
  EXPECT_FALSE(s->sip_listen);
}

TEST(EngineSettings, RefusesValuesThatDoNotRead) {
  for (const char* text :
       {"sip_transports\tudp,sctp\n", "call_max_calls\tfour\n", "sip_verify_server\tmaybe\n",
        "nuvora_listen\t127.0.0.1\n", "nuvora_auth_timeout\t-1\n", "nuvora_listen\thost:99999\n"}) {
    auto s = settings::parse(text);
    EXPECT_FALSE(s) << text;
    // EXPECT_FALSE lets the loop go on, so the error is read only when there is one.
    if (!s) {
      EXPECT_NE(s.error().message.find("riga 1"), std::string::npos) << s.error().message;
    }
  }
}

TEST(EngineAccountLine, ReadsTheLineOfTheProgram) {
  // The outbound value is quoted because it holds a semicolon, which also separates the account's
  // parameters. Its transport=tls must stay inside outbound and not be taken for a parameter of
  // the line.
  auto l = account_line::parse(
      "\"Mario Rossi\" <sip:201@pbx.example.com:5070;transport=tls>;auth_user=u201;"
      "outbound=\"sip:proxy.example.com;transport=tls\";regint=300;mediaenc=srtp-mand;"
      "audio_codecs=pcma,pcmu,opus/48000/2;answermode=manual");
  ASSERT_TRUE(l) << l.error().message;
  EXPECT_EQ(l->display_name, "Mario Rossi");
  // The address of record keeps the port and loses the URI parameters; the transport moves to its
  // own field.
  EXPECT_EQ(l->aor, "sip:201@pbx.example.com:5070");
  EXPECT_EQ(l->user, "201");
  EXPECT_EQ(l->domain, "pbx.example.com:5070");
  EXPECT_EQ(l->transport, "tls");
  EXPECT_EQ(l->auth_user, "u201");
  EXPECT_EQ(l->outbound, "sip:proxy.example.com;transport=tls");
  EXPECT_EQ(l->regint, 300u);
  EXPECT_EQ(l->mediaenc, account_line::MediaEnc::SrtpMandatory);
  // Commas separate the codecs; slashes stay inside a name, so opus/48000/2 is one entry.
  EXPECT_EQ(l->codecs, (std::vector<std::string>{"pcma", "pcmu", "opus/48000/2"}));
  EXPECT_TRUE(l->answer_manual);

  // Without a name and most parameters the line still reads, with an empty name and no media
  // encryption. A regint of 0 is a valid value, while the next test refuses -1 and an empty one.
  auto bare = account_line::parse("<sip:a@b;transport=udp>;regint=0");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->display_name, "");
  EXPECT_EQ(bare->regint, 0u);
  EXPECT_EQ(bare->mediaenc, account_line::MediaEnc::None);
}

TEST(EngineAccountLine, RefusesMalformedLines) {
  // Among these are quotes or angle brackets left open, a scheme other than sip, an empty user or
  // host, a space in the user, parameter values outside their set, and text after the address that
  // no semicolon introduces.
  for (const char* line :
       {"", "sip:a@b", "\"name <sip:a@b>", "<sip:a@b", "<tel:123>", "<sip:@b>", "<sip:a@>",
        "<sip:a b@c>", "<sip:a@b>;regint=-1", "<sip:a@b>;regint=", "<sip:a@b>;mediaenc=x",
        "<sip:a@b>;answermode=never", "<sip:a@b>;outbound=\"http://p\"", "<sip:a@b> junk",
        "<sip:a@b>;outbound=\"sip:p"}) {
    EXPECT_FALSE(account_line::parse(line)) << line;
  }
}

TEST(EngineAudioLine, ReadsTheThreeForms) {
  struct Case {
    const char* text;
    const char* driver;
    const char* device;
    bool aec;
  };
  // The forms are "nvaec,driver/device", which turns echo cancellation on,
  // "nvaec,gain:driver/device", which names nvaec but leaves it off, and plain "driver,device". An
  // empty device becomes "default". Only the first slash after the driver separates, so
  // "coreaudio/Built-in: Mic/2" gives the device "Built-in: Mic/2".
  for (const auto& c : std::vector<Case>{
           {"nvaec,pulse/default", "pulse", "default", true},
           {"nvaec,gain:pulse/Spk_1", "pulse", "Spk_1", false},
           {"pulse,Mic_1", "pulse", "Mic_1", false},
           {"coreaudio,", "coreaudio", "default", false},
           {"nvaec,coreaudio/Built-in: Mic/2", "coreaudio", "Built-in: Mic/2", true}}) {
    auto s = audio_line::parse(c.text);
    ASSERT_TRUE(s) << c.text;
    EXPECT_EQ(s->driver, c.driver) << c.text;
    EXPECT_EQ(s->device, c.device) << c.text;
    EXPECT_EQ(s->aec, c.aec) << c.text;
  }
  // Refused: nothing at all, nvaec with no driver after it or an empty one before the slash, a
  // space in the driver, and a control character in the device.
  for (const char* bad : {"", "nvaec,", "nvaec,/dev", "bad driver,x", "pulse,a\tb"})
    EXPECT_FALSE(audio_line::parse(bad)) << bad;
}

TEST(EngineDialogInfo, StatesFromDialogs) {
  auto full = [](const std::string& dialogs) {
    return "<?xml version=\"1.0\"?><dialog-info xmlns=\"urn:ietf:params:xml:ns:dialog-info\" "
           "version=\"1\" "
           "state=\"full\" entity=\"sip:201@pbx\">" +
           dialogs + "</dialog-info>";
  };
  struct Case {
    std::string xml;
    const char* state;
  };
  // A PBX lists the calls that ended too: more of them than a watch keeps.
  std::string ended;
  // If the ended dialogs took up places, the live one listed after them would be dropped and the
  // first two cases would read "free" instead of "ringing" and "busy".
  for (std::size_t i = 0; i < dialog_info::kMaxDialogs + 26; ++i)
    ended += "<dialog id=\"t" + std::to_string(i) + "\"><state>terminated</state></dialog>";
  // A confirmed dialog outweighs an early one, so both together give "busy"; terminated dialogs,
  // or none, give "free".
  for (const auto& c : std::vector<Case>{
           {full(ended + "<dialog id=\"e\"><state>early</state></dialog>"), "ringing"},
           {full(ended + "<dialog id=\"e\"><state>early</state></dialog>" +
                 "<dialog id=\"c\"><state>confirmed</state></dialog>"),
            "busy"},
           {full(""), "free"},
           {full("<dialog id=\"a\" direction=\"recipient\"><state>early</state></dialog>"),
            "ringing"},
           {full("<dialog id=\"a\"><state>confirmed</state></dialog>"), "busy"},
           {full("<dialog id=\"a\"><state>terminated</state></dialog>"), "free"},
           {full("<dialog id=\"a\"><state>early</state></dialog><dialog "
                 "id=\"b\"><state>confirmed</state></dialog>"),
            "busy"},
       }) {
    auto doc = dialog_info::parse(c.xml);
    ASSERT_TRUE(doc) << c.xml;
    // Each case starts from an empty map, so the state comes from its own document alone.
    std::map<std::string, std::string> known;
    dialog_info::merge(known, *doc);
    EXPECT_EQ(dialog_info::extension_state(known), c.state) << c.xml;
  }
  EXPECT_FALSE(dialog_info::parse("not xml"));
  EXPECT_FALSE(dialog_info::parse("<presence/>"));

  // A partial document updates the dialogs known so far.
  std::map<std::string, std::string> known;
  // The extension starts out busy with dialog "a". If the partial document below were ignored, the
  // last check would still see "busy".
  dialog_info::merge(
      known, *dialog_info::parse(full("<dialog id=\"a\"><state>confirmed</state></dialog>")));
  auto partial = dialog_info::parse(
      "<dialog-info xmlns=\"urn:ietf:params:xml:ns:dialog-info\" state=\"partial\" version=\"2\">"
      "<dialog id=\"a\"><state>terminated</state></dialog></dialog-info>");
  ASSERT_TRUE(partial);
  EXPECT_FALSE(partial->full);
  dialog_info::merge(known, *partial);
  EXPECT_EQ(dialog_info::extension_state(known), "free");
}

TEST(EngineDialogInfo, HostileBodiesAreRefusedOrCut) {
  const std::string open =
      "<dialog-info xmlns=\"urn:ietf:params:xml:ns:dialog-info\" state=\"full\">";
  // The id and state go in without escaping, which is what lets the "&l9;" below reach the parser
  // as an entity reference.
  auto dialog = [](const std::string& id, const std::string& state) {
    return "<dialog id=\"" + id + "\"><state>" + state + "</state></dialog>";
  };
  // Nine entities, each ten of the one before: a few hundred bytes that stand for a gigabyte.
  std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE dialog-info [<!ENTITY l0 \"lol\">";
  // l1 is ten copies of l0, l2 a hundred, and so on up to l9, which stands for a billion copies of
  // "lol". The reference sits in the state, so reading that dialog would mean expanding it.
  for (int i = 1; i <= 9; ++i) {
    laughs += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) laughs += "&l" + std::to_string(i - 1) + ";";
    laughs += "\">";
  }
  laughs += "]>" + open + dialog("a", "&l9;") + "</dialog-info>";
  EXPECT_FALSE(dialog_info::parse(laughs));
  // Any document type is refused, one without entities as well.
  EXPECT_FALSE(dialog_info::parse("<!DOCTYPE dialog-info>" + open + dialog("a", "confirmed") +
                                  "</dialog-info>"));

  // A body up to the size limit is read; one byte more is not.
  std::string body = open + dialog("a", "confirmed") + "</dialog-info>";
  // XML allows white space after the root element, so the padding changes the length and nothing
  // else. The document must be shorter than kMaxBody before this, or the unsigned subtraction
  // would wrap.
  body += std::string(dialog_info::kMaxBody - body.size(), ' ');
  EXPECT_TRUE(dialog_info::parse(body));
  EXPECT_FALSE(dialog_info::parse(body + " "));

  // Dialogs beyond the limit are not kept, from one document or from several.
  std::string many = open;
  for (std::size_t i = 0; i < dialog_info::kMaxDialogs + 8; ++i)
    many += dialog("d" + std::to_string(i), "early");
  auto doc = dialog_info::parse(many + "</dialog-info>");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->dialogs.size(), dialog_info::kMaxDialogs);
  std::map<std::string, std::string> known;
  dialog_info::merge(known, *doc);
  // The map is full here. The unknown id "new" finds no place and is dropped, while "d0", already
  // known, must still change from early to confirmed.
  auto more = dialog_info::parse(
      "<dialog-info xmlns=\"urn:ietf:params:xml:ns:dialog-info\" state=\"partial\">" +
      dialog("new", "confirmed") + dialog("d0", "confirmed") + "</dialog-info>");
  ASSERT_TRUE(more);
  dialog_info::merge(known, *more);
  EXPECT_EQ(known.size(), dialog_info::kMaxDialogs);
  EXPECT_EQ(known.count("new"), 0u);
  // The index operator would insert a missing "d0", so the size is checked before this line.
  EXPECT_EQ(known["d0"], "confirmed");
  // Dialogs that end make room for new ones in the same partial document, whatever the order
  // of their ids; the terminated ones it lists are not counted, however many.
  std::string ends =
      "<dialog-info xmlns=\"urn:ietf:params:xml:ns:dialog-info\" state=\"partial\">" +
      dialog("a-new", "confirmed");
  // The map is full when this document arrives. "a-new" sorts before the "d" ids and "z-new" after
  // them, so a merge that took the dialogs in id order, without first removing the ended ones,
  // would drop "a-new".
  for (std::size_t i = 0; i < dialog_info::kMaxDialogs + 8; ++i)
    ends += dialog("d" + std::to_string(i), "terminated");
  auto ending = dialog_info::parse(ends + dialog("z-new", "early") + "</dialog-info>");
  ASSERT_TRUE(ending);
  dialog_info::merge(known, *ending);
  // Comparing the whole map also proves that no ended dialog stayed behind in a terminated state.
  EXPECT_EQ(known,
            (std::map<std::string, std::string>{{"a-new", "confirmed"}, {"z-new", "early"}}));

  // Ids and states are cut to the text limit.
  const std::string long_id(dialog_info::kMaxText + 50, 'i');
  // The state of 1000 letters shows a cut only while kMaxText is below 1000; the id is made longer
  // than the limit by construction.
  auto cut = dialog_info::parse(open + dialog(long_id, std::string(1000, 'x')) + "</dialog-info>");
  ASSERT_TRUE(cut);
  ASSERT_EQ(cut->dialogs.size(), 1u);
  EXPECT_EQ(cut->dialogs.begin()->first, long_id.substr(0, dialog_info::kMaxText));
  EXPECT_EQ(cut->dialogs.begin()->second, std::string(dialog_info::kMaxText, 'x'));
}

TEST(EngineParams, CommandParameterForms) {
  EXPECT_TRUE(params::on_off("c1 on")->on);
  EXPECT_FALSE(params::on_off("c1 off")->on);
  // The second word must be exactly "on" or "off", in lower case, with nothing after it.
  for (const char* bad : {"", "c1", "c1 On", "c1 on x", "c1 yes"})
    EXPECT_FALSE(params::on_off(bad)) << bad;
  // Digits, star, hash and the capitals A to D are tones; a lower-case "a" is not, nor is a second
  // group after a space.
  for (const char* good : {"c1 1", "c1 *#", "c1 ABCD", "c1 0123456789"})
    EXPECT_TRUE(params::dtmf(good)) << good;
  for (const char* bad : {"c1 a", "c1 E", "c1", "c1 1 2", "c1 +"})
    EXPECT_FALSE(params::dtmf(bad)) << bad;

  // The reason runs to the end of the line, so it may hold spaces.
  auto h = params::hangup("c1 scode=486 reason=Busy Here");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->id, "c1");
  EXPECT_EQ(h->code, 486);
  EXPECT_EQ(h->reason, "Busy Here");
  // An id alone is a valid hangup with no code. Below, 99 and 700 fall just outside the SIP status
  // classes 1xx to 6xx, and a reason without a code is refused.
  EXPECT_FALSE(params::hangup("c1")->code);
  for (const char* bad : {"", "c1 scode=", "c1 scode=99", "c1 scode=700", "c1 reason=x", "c1 what"})
    EXPECT_FALSE(params::hangup(bad)) << bad;

  // The second argument decides whether "*" may stand in place of a list of addresses; with false
  // it is refused below.
  EXPECT_TRUE(params::addresses("sip:200@pbx sip:201@pbx", false));
  EXPECT_TRUE(params::addresses("*", true));
  for (const char* bad : {"", "*", "200", "sip:200", "sip:\"x\"@pbx"})
    EXPECT_FALSE(params::addresses(bad, false)) << bad;

  for (const char* good : {"moh.wav", "moh-custom-1700000000.wav", "a.b.wav"})
    EXPECT_TRUE(params::plain_file_name(good)) << good;
  // Two dots in a row are refused even inside a name, as in "x..wav", while single dots pass, as
  // in "a.b.wav". Either kind of slash and a line break are refused too.
  for (const char* bad :
       {"", ".", "..", "../x.wav", "a/b.wav", "a\\b.wav", "x..wav", "/etc/passwd", "a\nb"})
    EXPECT_FALSE(params::plain_file_name(bad)) << bad;
}

// Whatever the program sent, the engine itself places no call that would carry added header
// lines or go to another host than the one named; the program's dialling rule reads the same
// table (tests/core/accounts).
TEST(EngineParams, AddressesAddNoHeaderAndGoToTheirOwnHost) {
  const auto text = fsutil::read_file(NUVORA_SUPPORT_DIR "/../fixtures-shared/sip_addresses.json");
  ASSERT_TRUE(text);
  const auto table = json::Value::parse(*text);
  // With an empty list the loop below would check nothing and the test would still pass.
  ASSERT_FALSE(table["refused"].empty());
  for (const auto& a : table["refused"]) {
    const std::string uri = a.get<std::string>();
    EXPECT_FALSE(params::sip_uri(uri)) << uri;
    // One bad address after a good one must sink the whole list.
    EXPECT_FALSE(params::addresses("sip:200@pbx " + uri, false)) << uri;
  }
  for (const auto& a : table["kept"]) {
    const std::string uri = a.get<std::string>();
    EXPECT_TRUE(params::sip_uri(uri)) << uri;
  }
}

// --- The ring tone's copy --------------------------------------------------------------------

void put16(std::string& out, unsigned v) {
  // RIFF numbers are stored low byte first whatever the host's order: 0x3000 goes out as 00 30.
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}
void put32(std::string& out, std::uint32_t v) {
  // The low half goes first as well: 16000, or 0x3e80, becomes 80 3e 00 00.
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

// A WAV of `tone_ms` of a loud square wave and then `quiet_ms` of silence, in every channel;
// `before_data` is put between the fmt and data chunks; `data_size` overrides the data's size.
std::string wav(unsigned rate, unsigned channels, unsigned tone_ms, unsigned quiet_ms,
                const std::string& before_data = "", unsigned bits = 16,
                std::optional<std::uint32_t> data_size = std::nullopt) {
  std::string data;
  const unsigned frames_on = rate * tone_ms / 1000, frames_off = rate * quiet_ms / 1000;
  // The tone flips every 8 frames between 0x3000 and 0xd000, which are 12288 and -12288 as signed
  // samples. The quiet part is not pure zero: every third frame is 0xfffe, or -2, so a cut that
  // looked for exact zeros would fail these tests.
  for (unsigned i = 0; i < frames_on + frames_off; ++i)
    for (unsigned c = 0; c < channels; ++c)
      put16(data, i < frames_on ? ((i / 8) % 2 ? 0x3000u : 0xd000u) : (i % 3 ? 0u : 0xfffeu));
  std::string fmt;
  put16(fmt, 1);
  put16(fmt, channels);
  put32(fmt, rate);
  // Bytes per second: 16000 frames, one channel and 16 bits give 32000. The bits argument changes
  // the header only; the samples written above stay 16-bit.
  put32(fmt, rate * channels * bits / 8);
  put16(fmt, channels * bits / 8);
  put16(fmt, bits);
  std::string out = "RIFF";
  // The size leaves out the first 8 bytes of the file. It counts "WAVE" (4), the two chunk headers
  // (8 each) and their contents, plus whatever is put between them.
  put32(out, static_cast<std::uint32_t>(4 + 8 + fmt.size() + before_data.size() + 8 + data.size()));
  out += "WAVEfmt ";
  put32(out, static_cast<std::uint32_t>(fmt.size()));
  out += fmt + before_data + "data";
  put32(out, data_size.value_or(static_cast<std::uint32_t>(data.size())));
  return out + data;
}

// The milliseconds of sound a WAV made by without_pause holds (its data chunk comes last).
double length_ms(const std::string& w, unsigned rate, unsigned channels) {
  auto at = w.rfind("data");
  std::uint32_t size = 0;
  // Reads the size from its highest byte down, undoing put32. The cast to unsigned char keeps
  // bytes of 0x80 and above from being sign-extended.
  for (int i = 3; i >= 0; --i)
    size = size << 8 | static_cast<unsigned char>(w[at + 4 + static_cast<std::size_t>(i)]);
  // The header must match the bytes that follow it, so a cut that left the old size in place fails
  // here.
  EXPECT_EQ(size, w.size() - at - 8);
  // Two bytes per sample: 96000 bytes of mono at 16000 Hz are 3000 ms.
  return 1000.0 * size / (2.0 * channels * rate);
}

TEST(EngineRingTone, CutsThePlayersPauseFromTheClosingSilence) {
  std::string list = "LIST";
  // The size counts the 5 letters but not the padding byte. A reader that forgot the padding would
  // look for the data chunk one byte too early.
  put32(list, 5);
  list += std::string("abcde") + '\0';  // an odd-sized chunk, padded
  struct Case {
    const char* what;
    std::string file;
    unsigned rate, channels;
    double want_ms;
  } cases[] = {
      {"the Italian ringback: 1 s on, 4 s off", wav(16000, 1, 1000, 4000), 16000, 1, 3000},
      {"less silence than the pause: all of it goes", wav(8000, 1, 1000, 1500), 8000, 1, 1000},
      {"no silence at the end", wav(16000, 1, 1000, 0), 16000, 1, 1000},
      {"stereo at 48 kHz", wav(48000, 2, 500, 3000), 48000, 2, 1500},
      {"a chunk before the data", wav(16000, 1, 1000, 4000, list), 16000, 1, 3000},
      {"a data size left unknown by a streaming writer",
       wav(16000, 1, 1000, 4000, "", 16, 0x7fffffff), 16000, 1, 3000},
  };
  // The expected lengths follow from a pause of 2 s: 1000 + 4000 - 2000 = 3000 ms, and 500 + 3000
  // - 2000 = 1500 ms in stereo. With only 1500 ms of silence the cut stops at the sound, leaving
  // 1000 ms. The streaming case declares 0x7fffffff bytes of data and must be read up to the real
  // end of the file.
  for (const auto& c : cases) {
    auto out = ring_tone::without_pause(c.file, ring_tone::kPlayerPause);
    ASSERT_TRUE(out) << c.what << ": " << out.error().message;
    // The tolerance of 0.1 ms is under one frame at 8000 Hz and under five at 48 kHz.
    EXPECT_NEAR(length_ms(*out, c.rate, c.channels), c.want_ms, 0.1) << c.what;
    // The format and the sound before the cut are those of the file.
    EXPECT_EQ(out->substr(12, 24), c.file.substr(12, 24)) << c.what;
    // The offset is searched for, since the LIST case moves the data chunk; the fmt chunk compared
    // above stays at byte 12, 8 bytes of header and 16 of content.
    const auto data = c.file.find("data") + 8;
    EXPECT_EQ(out->substr(out->rfind("data") + 8, 2000), c.file.substr(data, 2000)) << c.what;
  }
}

TEST(EngineRingTone, SilenceInOneChannelIsNoSilence) {
  // Stereo with the tone in the left channel only, over the whole file.
  std::string f = wav(16000, 2, 0, 3000);
  const auto data = f.find("data") + 8;
  // A stereo frame is 4 bytes, left sample first, so at + 1 is the high byte of the left sample: 0
  // becomes 0x3000. The right channel stays quiet, and a check of that channel alone would cut 2 s
  // that can be heard.
  for (std::size_t at = data; at + 4 <= f.size(); at += 4) f[at + 1] = 0x30;
  auto out = ring_tone::without_pause(f, ring_tone::kPlayerPause);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_NEAR(length_ms(*out, 16000, 2), 3000, 0.1);
}

TEST(EngineRingTone, RefusesWhatIsNotA16BitPcmWav) {
  // The four bytes are 0x7fffffff, low byte first. A size past the end is tolerated for the data
  // chunk, as in the streaming case above, but not for a chunk that has to be skipped to reach it.
  std::string huge = wav(16000, 1, 100, 100, "LIST\xff\xff\xff\x7f");
  // A file from wav() has its fmt content at bytes 20 to 35 and its data chunk from byte 36, so
  // keeping 36 bytes removes the data chunk and keeping 30 cuts the fmt content short.
  for (const auto& [what, file] : std::vector<std::pair<std::string, std::string>>{
           {"empty", ""},
           {"not RIFF", "OggS" + wav(16000, 1, 100, 100).substr(4)},
           {"8-bit", wav(16000, 1, 100, 100, "", 8)},
           {"no data chunk", wav(16000, 1, 100, 100).substr(0, 36)},
           {"a chunk longer than the file", huge},
           {"cut inside the fmt chunk", wav(16000, 1, 100, 100).substr(0, 30)}}) {
    auto out = ring_tone::without_pause(file, ring_tone::kPlayerPause);
    EXPECT_FALSE(out) << what;
    if (!out) {
      EXPECT_NE(out.error().message.find("tono non utilizzabile"), std::string::npos);
    }
  }
}

}  // namespace
