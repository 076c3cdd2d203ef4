// The engine's judgement of what arrives from the network: the SIP screen, the framing of a
// datagram, when a watch subscribes again, and the wait of the core loop.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include "datagram.hpp"
#include "renewal.hpp"
#include "sip_screen.hpp"
#include "wake.hpp"

namespace {

using sip_screen::Verdict;

// Every request built here starts with Call-ID at index 0 and CSeq at index 1, so the caller's own
// headers begin at index 2. Later tests change headers by index and rely on this order.
sip_screen::Message request(std::string method, std::vector<sip_screen::Header> headers,
                            std::string uri = "sip:bob@127.0.0.1:5062") {
  // This must come before the return below, which moves method away: the CSeq value is built from
  // it, "1 INVITE" for an INVITE.
  headers.insert(headers.begin(), {{"Call-ID", "c1@x"}, {"CSeq", "1 " + method}});
  return sip_screen::Message{true, std::move(method), std::move(uri), 0, "", std::move(headers)};
}

// A table drives the screen with one request per rule. A Pass row expects code 0, an Answer row
// the status code the peer is to get.
TEST(SipScreen, AnswersWhatTheEngineDoesNotServe) {
  const std::string to_alone = "<sip:bob@127.0.0.1>";
  const std::string in_dialog = "<sip:bob@127.0.0.1>;tag=abc";
  // The display name alone takes 1,017 characters with its quotes. The same value is used as a
  // From in the table and as the To of a response at the end of the test.
  const std::string long_name = "\"" + std::string(1015, 'A') + "\" <sip:eve@127.0.0.1>;tag=1";
  struct Case {
    const char* what;
    sip_screen::Message m;
    Verdict::Kind kind;
    int code;
  };
  // For SUBSCRIBE, NOTIFY and REFER the tag in To makes the difference: with in_dialog they pass,
  // with to_alone they are answered. Length counts only for some fields: an overlong From, Contact
  // or Request-URI gives 400, while a Subject of 5,000 characters passes. CANCEL passes with the
  // same Require value that earns a BYE a 420.
  const std::vector<Case> cases = {
      {"a call", request("INVITE", {{"To", to_alone}, {"Contact", "<sip:eve@h>"}}),
       Verdict::Kind::Pass, 0},
      {"an in-dialog SUBSCRIBE", request("SUBSCRIBE", {{"To", in_dialog}}), Verdict::Kind::Pass, 0},
      {"a presence SUBSCRIBE", request("SUBSCRIBE", {{"To", to_alone}, {"Event", "presence"}}),
       Verdict::Kind::Answer, 489},
      {"a PUBLISH", request("PUBLISH", {{"To", to_alone}}), Verdict::Kind::Answer, 489},
      {"an unsolicited NOTIFY", request("NOTIFY", {{"To", to_alone}}), Verdict::Kind::Answer, 481},
      {"a NOTIFY of a subscription", request("NOTIFY", {{"To", in_dialog}}), Verdict::Kind::Pass,
       0},
      {"a REFER outside a call", request("REFER", {{"To", to_alone}}), Verdict::Kind::Answer, 603},
      {"a REFER within a call", request("REFER", {{"To", in_dialog}}), Verdict::Kind::Pass, 0},
      {"a group chat invitation",
       request("INVITE", {{"To", to_alone}, {"Contact", "<sip:eve@h>;text;expires=60"}}),
       Verdict::Kind::Answer, 488},
      {"100rel required", request("INVITE", {{"To", to_alone}, {"Require", "100rel"}}),
       Verdict::Kind::Answer, 420},
      {"replaces required", request("INVITE", {{"To", to_alone}, {"Require", "replaces"}}),
       Verdict::Kind::Pass, 0},
      {"an unknown extension in a BYE", request("BYE", {{"To", in_dialog}, {"Require", "foo"}}),
       Verdict::Kind::Answer, 420},
      {"a CANCEL requiring anything", request("CANCEL", {{"To", to_alone}, {"Require", "foo"}}),
       Verdict::Kind::Pass, 0},
      {"a display name of 1,015 characters",
       request("INVITE", {{"To", to_alone}, {"From", long_name}}), Verdict::Kind::Answer, 400},
      {"a Request-URI of 1,000 characters",
       request("INVITE", {{"To", to_alone}}, "sip:" + std::string(996, '1') + "@h"),
       Verdict::Kind::Answer, 400},
      {"a long Contact in a within-dialog request",
       request("BYE", {{"To", in_dialog}, {"Contact", "<sip:" + std::string(950, 'x') + "@h>"}}),
       Verdict::Kind::Answer, 400},
      {"a long Subject", request("INVITE", {{"To", to_alone}, {"Subject", std::string(5000, 's')}}),
       Verdict::Kind::Pass, 0},
  };
  for (const auto& c : cases) {
    auto v = sip_screen::screen(c.m);
    EXPECT_EQ(v.kind, c.kind) << c.what;
    EXPECT_EQ(v.code, c.code) << c.what;
  }
  // Tags are compared without regard to case and reported in lower case, so "Timer" comes back as
  // "timer", joined with 100rel in a single Unsupported header.
  auto v = sip_screen::screen(request("INVITE", {{"To", to_alone}, {"Require", "100rel, Timer"}}));
  ASSERT_EQ(v.headers.size(), 1u);
  EXPECT_EQ(v.headers[0].name, "Unsupported");
  EXPECT_EQ(v.headers[0].value, "100rel, timer");
  // Each tag is named once, in the order it first came, over several Require headers.
  std::string many;
  // Builds 6,000 tags out of four distinct ones. The supported "replaces" must not be reported,
  // the blank item after the last comma must not show up, and T1 in the second header counts as
  // the t1 already listed, leaving t0, t1, t2 and the new x.
  for (int i = 0; i < 3000; ++i) many += "t" + std::to_string(i % 3) + ", replaces, ";
  v = sip_screen::screen(
      request("INVITE", {{"To", to_alone}, {"Require", many}, {"Require", "T1, x"}}));
  ASSERT_EQ(v.headers.size(), 1u);
  EXPECT_EQ(v.headers[0].value, "t0, t1, t2, x");

  // A SIP response cannot itself be answered, so the overlong name that costs a request a 400
  // makes the screen drop a response.
  sip_screen::Message response{false, "", "", 180, "Ringing", {{"To", long_name}}};
  EXPECT_EQ(sip_screen::screen(response).kind, Verdict::Kind::Drop);
}

TEST(SipScreen, ReadsTagsAndUris) {
  // Two decoys come first: a ";tag=no" inside the quoted display name and one inside the angle
  // brackets, where it is a URI parameter. The tag wanted is the header parameter after the
  // closing bracket.
  EXPECT_EQ(sip_screen::tag_of("\"A;tag=no\" <sip:a@b;tag=no>;tag=yes;x=1"), "yes");
  // Without angle brackets, what follows the semicolon belongs to the header and not to the URI,
  // so it is read as the tag.
  EXPECT_EQ(sip_screen::tag_of("sip:a@b;tag=t1"), "t1");
  EXPECT_EQ(sip_screen::tag_of("<sip:a@b>"), "");
  // The "<x>" within the quotes must not be taken for the URI. The transport parameter sits inside
  // the brackets and stays, q=1 sits outside and goes.
  EXPECT_EQ(sip_screen::uri_of("\"Carol <x>\" <sip:carol@h:5070;transport=udp>;q=1"),
            "sip:carol@h:5070;transport=udp");
  EXPECT_EQ(sip_screen::uri_of("sip:carol@h;expires=3"), "sip:carol@h");
}

// The notes are kept by Call-ID and outlive a single call of notes(), so each message here has a
// Call-ID of its own to keep the checks from disturbing one another.
TEST(SipScreen, NotesRequestUrisAndRedirects) {
  auto invite = request("INVITE", {{"To", "<sip:600@pbx>"}, {"Call-ID", "n1@x"}});
  // With the c1@x from request() still in front, the message would carry two Call-IDs and the
  // lookup under n1@x would hang on which one is read.
  invite.headers.erase(invite.headers.begin());  // its own Call-ID
  EXPECT_FALSE(sip_screen::note(invite));
  // What is kept is the Request-URI of the start line, which differs here from the 600@pbx in To.
  EXPECT_EQ(sip_screen::notes().request_uri("n1@x"), "sip:bob@127.0.0.1:5062");

  sip_screen::Message moved{false,
                            "",
                            "",
                            302,
                            "Moved Temporarily",
                            {{"Call-ID", "n2@x"},
                             {"CSeq", "7 INVITE"},
                             {"Contact", "<sip:carol@pbx:5080>"},
                             {"Contact", "<sip:dave@pbx>"}}};
  // note() returns true here because the response is a redirect of an INVITE. With two Contacts
  // the first becomes the target, as the check on carol below shows.
  EXPECT_TRUE(sip_screen::note(moved));
  auto r = sip_screen::notes().take_redirect("n2@x");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->code, 302);
  EXPECT_EQ(r->reason, "Moved Temporarily");
  EXPECT_EQ(r->target, "sip:carol@pbx:5080");
  // Taking a redirect also removes it, so a second take under the same Call-ID finds nothing.
  EXPECT_FALSE(sip_screen::notes().take_redirect("n2@x"));

  // A provisional answer, or a 3xx to anything but an INVITE, is not a redirect of a call.
  sip_screen::Message ringing{
      false, "",        "",
      180,   "Ringing", {{"Call-ID", "n3@x"}, {"CSeq", "7 INVITE"}, {"Contact", "<sip:x@y>"}}};
  EXPECT_FALSE(sip_screen::note(ringing));
  // A response has no method of its own, hence the empty field. CSeq tells what it answers, and
  // REGISTER there keeps this 302 from counting as a redirect.
  sip_screen::Message reg{
      false, "",      "",
      302,   "Moved", {{"Call-ID", "n4@x"}, {"CSeq", "2 REGISTER"}, {"Contact", "<sip:x@y>"}}};
  EXPECT_FALSE(sip_screen::note(reg));
  EXPECT_FALSE(sip_screen::notes().take_redirect("n3@x"));
}

TEST(SipScreen, UnfoldsFoldedHeadersOnly) {
  // Two folds stand in the headers, one begun by blanks and one by a tab. The last lines, "x" and
  // " y", look like a fold too but lie in the body and must stay as they are.
  const std::string folded =
      "OPTIONS sip:a@h SIP/2.0\r\nSubject: a\r\n  b\r\n\tc\r\nCSeq: 1 OPTIONS\r\n\r\nx\r\n y";
  auto u = sip_screen::unfold_headers(folded);
  ASSERT_TRUE(u);
  // CR and LF of a fold each turn into one blank, so the length of the message does not change:
  // "a", two blanks for the line break and the two already there make four before "b".
  EXPECT_EQ(*u,
            "OPTIONS sip:a@h SIP/2.0\r\nSubject: a    b  \tc\r\nCSeq: 1 OPTIONS\r\n\r\nx\r\n y");
  // No value means there was nothing to unfold. The line starting with a blank comes after the
  // empty line, so it is body and not a continuation.
  EXPECT_FALSE(sip_screen::unfold_headers("OPTIONS sip:a@h SIP/2.0\r\nCSeq: 1 X\r\n\r\n a"));
}

// audio_codecs yields lower-case names in the order of the payload types, or no value when the SDP
// has no audio stream to read.
TEST(SipScreen, ReadsTheCodecsOfAnAnswer) {
  using Codecs = std::optional<std::vector<std::string>>;
  const std::string v = "v=0\r\no=- 1 1 IN IP4 h\r\ns=-\r\nc=IN IP4 h\r\nt=0 0\r\n";
  struct Case {
    std::string sdp;
    Codecs want;
  };
  // Payload types 0 and 8 get their names without an rtpmap line, while 96 without one in its own
  // stream is left out. The telephone-event entry 101 is not listed as a codec. A stream with port
  // 0 is passed over for the next one, and lines ending in a bare LF are read as well.
  const std::vector<Case> cases = {
      {v + "m=audio 4000 RTP/AVP 18\r\na=rtpmap:18 G729/8000\r\n", Codecs{{"g729"}}},
      {v + "m=audio 4000 RTP/AVP 0 8 101\r\na=rtpmap:101 telephone-event/8000\r\n",
       Codecs{{"pcmu", "pcma"}}},
      {v + "m=audio 4000 RTP/AVP 96\na=rtpmap:96 opus/48000/2\n", Codecs{{"opus"}}},
      {v + "m=audio 0 RTP/AVP 0\r\nm=audio 4002 RTP/AVP 8\r\n", Codecs{{"pcma"}}},
      {v + "m=video 4000 RTP/AVP 96\r\n", std::nullopt},
      // A name given under a later stream is not this stream's; a later one wins within it.
      {v + "m=audio 4000 RTP/AVP 96 0\r\nm=audio 4002 RTP/AVP 96\r\na=rtpmap:96 opus/48000/2\r\n",
       Codecs{{"pcmu"}}},
      {v + "m=audio 4000 RTP/AVP 96\r\na=rtpmap:96 PCMA/8000\r\na=rtpmap:96 G729/8000\r\n",
       Codecs{{"g729"}}},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(sip_screen::audio_codecs(c.sdp), c.want) << c.sdp;
}

TEST(SipScreen, HandsOnTheSdpPartOfAMultipartBody) {
  const std::string sdp =
      "v=0\r\no=- 1 1 IN IP4 h\r\ns=-\r\nc=IN IP4 h\r\nt=0 0\r\n"
      "m=audio 4000 RTP/AVP 0\r\n";
  const std::string isup = "Content-Type: application/ISUP;version=itu-t92+\r\n\r\n\x01\x00\x49";
  // Builds an ISUP part followed by a second part with the given headers. sdp_head brings its own
  // line end, and the CRLF after it makes the empty line, so an empty sdp_head gives a part
  // without headers. The CRLF before the closing delimiter belongs to the delimiter, which is why
  // the expected text is exactly sdp.
  auto body = [&](const std::string& b, const std::string& sdp_head) {
    return "--" + b + "\r\n" + isup + "\r\n--" + b + "\r\n" + sdp_head + "\r\n" + sdp + "\r\n--" +
           b + "--\r\n";
  };
  using Sdp = std::optional<std::string>;
  struct Case {
    const char* what;
    std::string type, body;
    Sdp want;
  };
  // Each row without a result breaks one condition: a boundary of 1 to 70 characters that the body
  // really uses, a delimiter line with nothing after it, a part typed application/sdp, and a
  // delimiter that ends that part. Type and parameter names match in either case, and "c" stands
  // for Content-Type.
  const std::vector<Case> cases = {
      {"SDP after ISUP", "multipart/mixed;boundary=b1",
       body("b1", "Content-Type: application/sdp\r\n"), sdp},
      {"a preamble, a quoted boundary after a blank, compact and upper-case names",
       "Multipart/Mixed; boundary=\"a b\"; x=1",
       "preamble\r\n" + body("a b", "c: Application/SDP;charset=x\r\n"), sdp},
      {"the hidden type", std::string(sip_screen::kHiddenMultipart) + "/mixed;boundary=b1",
       body("b1", "Content-Type: application/sdp\r\n"), sdp},
      {"no SDP part", "multipart/mixed;boundary=b1", body("b1", "Content-Type: text/plain\r\n"),
       std::nullopt},
      {"a part without headers", "multipart/mixed;boundary=b1", body("b1", ""), std::nullopt},
      {"no boundary", "multipart/mixed", body("b1", "Content-Type: application/sdp\r\n"),
       std::nullopt},
      {"an empty boundary", "multipart/mixed;boundary=\"\"",
       body("", "Content-Type: application/sdp\r\n"), std::nullopt},
      {"a boundary longer than 70", "multipart/mixed;boundary=" + std::string(71, 'b'),
       body(std::string(71, 'b'), "Content-Type: application/sdp\r\n"), std::nullopt},
      {"a boundary the body does not follow", "multipart/mixed;boundary=b2",
       body("b1", "Content-Type: application/sdp\r\n"), std::nullopt},
      {"the SDP part never ends", "multipart/mixed;boundary=b1",
       "--b1\r\nContent-Type: application/sdp\r\n\r\n" + sdp, std::nullopt},
      {"a delimiter with text after it", "multipart/mixed;boundary=b1",
       "--b1x\r\nContent-Type: application/sdp\r\n\r\n" + sdp + "\r\n--b1--", std::nullopt},
      {"an empty body", "multipart/mixed;boundary=b1", "", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sip_screen::multipart_sdp(c.type, c.body), c.want) << c.what;

  // What liblinphone gets: the SDP part alone, no body, or nothing at all (a 415).
  const std::string to_alone = "<sip:bob@127.0.0.1>";
  const std::string with_sdp = body("b1", "Content-Type: application/sdp\r\n");
  const std::string without = body("b1", "Content-Type: text/plain\r\n");
  // Takes the message by value, so ok can be passed several times below without collecting
  // Content-Type headers.
  auto multipart = [&](sip_screen::Message m, const std::string& b) {
    m.headers.push_back({"Content-Type", "multipart/mixed;boundary=b1"});
    m.body = b;
    return m;
  };
  auto invite = sip_screen::screen(multipart(request("INVITE", {{"To", to_alone}}), with_sdp));
  EXPECT_EQ(invite.kind, Verdict::Kind::Pass);
  ASSERT_TRUE(invite.body);
  EXPECT_EQ(invite.body->type, "application/sdp");
  EXPECT_EQ(invite.body->text, sdp);
  // A request whose multipart holds no SDP part is refused, and the Accept header tells the sender
  // what would be taken.
  auto refused = sip_screen::screen(multipart(request("INVITE", {{"To", to_alone}}), without));
  EXPECT_EQ(refused.code, 415);
  ASSERT_EQ(refused.headers.size(), 1u);
  EXPECT_EQ(refused.headers[0].name, "Accept");
  EXPECT_EQ(refused.headers[0].value, "application/sdp");
  sip_screen::Message ok{false, "", "", 200, "OK", {{"Call-ID", "mp@x"}, {"CSeq", "1 INVITE"}}};
  // This response has the same unusable body as the refused INVITE, but there is nothing to answer
  // it with. It passes with a body that is present and empty, meaning the original is to be
  // removed.
  auto answered = sip_screen::screen(multipart(ok, without));
  EXPECT_EQ(answered.kind, Verdict::Kind::Pass);
  ASSERT_TRUE(answered.body);
  EXPECT_EQ(answered.body->type, "");
  EXPECT_EQ(answered.body->text, "");
  // An ACK gets no response in SIP either, so it is treated like the 200 above and not refused
  // with 415.
  auto ack = sip_screen::screen(multipart(request("ACK", {{"To", to_alone}}), without));
  EXPECT_EQ(ack.kind, Verdict::Kind::Pass);
  EXPECT_TRUE(ack.body && ack.body->type.empty());
  // A plain SDP body is left as it came.
  auto plain = request("INVITE", {{"To", to_alone}, {"Content-Type", "application/sdp"}});
  // An unset body means leave the message alone, in contrast to the set but empty body of the two
  // cases before.
  EXPECT_FALSE(sip_screen::screen(plain).body);
  // An answer with no SDP part offers no codec.
  EXPECT_FALSE(sip_screen::note(multipart(ok, without)));
  EXPECT_EQ(sip_screen::notes().answer_codecs("mp@x"), std::vector<std::string>{});
  // A later answer under the same Call-ID replaces what was noted: the empty list gives way to
  // pcmu, the name of payload type 0 in sdp.
  EXPECT_FALSE(sip_screen::note(multipart(ok, with_sdp)));
  EXPECT_EQ(sip_screen::notes().answer_codecs("mp@x"), std::vector<std::string>{"pcmu"});
}

TEST(SipScreen, ReadsHowATransferWent) {
  using Status = std::optional<std::string>;
  // A status line needs the exact version, three digits, and then a blank or the end of the line.
  // Runs of blanks shrink to one and trailing ones go, so "603  Declined " becomes "603 Declined".
  // A control character or a reason of 300 characters voids the whole line, and lines after the
  // first are ignored.
  const std::vector<std::pair<std::string, Status>> sipfrags = {
      {"SIP/2.0 500 Call Error\r\n", "500 Call Error"},
      {"SIP/2.0 200 OK\r\n\r\n", "200 OK"},
      {"SIP/2.0 100 Trying", "100 Trying"},
      {"SIP/2.0 180\r\n", "180"},
      {"SIP/2.0 603  Declined \r\nContent-Length: 0\r\n\r\n", "603 Declined"},
      {"SIP/2.0 18 Ringing\r\n", std::nullopt},
      {"SIP/2.0 200OK\r\n", std::nullopt},
      {"SIP/3.0 200 OK\r\n", std::nullopt},
      {"SIP/2.0 200 O\x01K\r\n", std::nullopt},
      {"SIP/2.0 200 " + std::string(300, 'k'), std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [body, want] : sipfrags)
    EXPECT_EQ(sip_screen::sipfrag_status(body), want) << body;

  // liblinphone reads a sipfrag of the start line alone.
  auto notify = request("NOTIFY", {{"To", "<sip:bob@h>;tag=t1"},
                                   {"Event", "refer"},
                                   {"Content-Type", "message/sipfrag;version=2.0"}});
  // Index 0 is the Call-ID that request() put in front; the transfer status is looked up under it
  // below.
  notify.headers[0].value = "x1@h";
  notify.body = "SIP/2.0 500 Call Error\r\n\r\n";
  auto v = sip_screen::screen(notify);
  EXPECT_EQ(v.kind, Verdict::Kind::Pass);
  ASSERT_TRUE(v.body);
  // The version parameter is gone from the type, and the text below has lost the empty line that
  // followed the status line.
  EXPECT_EQ(v.body->type, "message/sipfrag");
  EXPECT_EQ(v.body->text, "SIP/2.0 500 Call Error\r\n");
  // False only says that this is no redirect of a call; the status is stored all the same, as the
  // next check shows.
  EXPECT_FALSE(sip_screen::note(notify));
  EXPECT_EQ(sip_screen::notes().transfer_status("x1@h"), "500 Call Error");
  // A NOTIFY of another event is left alone.
  auto dialog = notify;
  // Index 3 is Event, after Call-ID, CSeq and To.
  dialog.headers[3].value = "dialog";
  EXPECT_FALSE(sip_screen::screen(dialog).body);

  // A REFER the far end refuses.
  sip_screen::Message refused{false, "",        "",
                              603,   "Decline", {{"Call-ID", "x2@h"}, {"CSeq", "2 REFER"}}};
  // The REFER in CSeq marks this response as the outcome of a transfer, and its code and reason
  // are joined into the same form a sipfrag yields.
  EXPECT_FALSE(sip_screen::note(refused));
  EXPECT_EQ(sip_screen::notes().transfer_status("x2@h"), "603 Decline");
  sip_screen::notes().forget("x1@h");
  EXPECT_FALSE(sip_screen::notes().transfer_status("x1@h"));
}

// The stated length is independent of the real body, so a test can state too much, too little or,
// with no value, nothing. head must end with CRLF, since the empty line is added straight after
// it.
std::string sip(std::string head, std::string body, std::optional<std::size_t> length) {
  std::string m = head;
  if (length) m += "Content-Length: " + std::to_string(*length) + "\r\n";
  return m + "\r\n" + body;
}

TEST(Datagram, AWholeMessageOrNone) {
  const std::string invite =
      "INVITE sip:bob@h SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK1\r\n"
      "Via: SIP/2.0/UDP 10.0.0.2:5060;branch=z9hG4bK2\r\nFrom: <sip:a@h>;tag=1\r\n"
      "To: <sip:bob@h>\r\nCall-ID: c@h\r\nCSeq: 1 INVITE\r\n";
  const std::string ok = "SIP/2.0 200 OK\r\nCall-ID: c@h\r\nCSeq: 1 INVITE\r\n";
  using K = datagram::Verdict::Kind;
  // What size means depends on kind: for Trim it is the number of bytes of the datagram to keep,
  // for AddLength the number of body bytes to state. It is not checked for Pass and Bad.
  struct Case {
    const char* what;
    std::string d;
    K kind;
    std::size_t size;
  };
  const std::string body = "v=0\r\n";
  // The body is 5 bytes long, so a stated 500 is a message cut short, and "l: 3" beside a
  // Content-Length of 5 is a contradiction. Strings holding a NUL are built with an explicit
  // count, as they would otherwise end at it. Data that is not SIP, such as RTP or a bare
  // keep-alive, passes untouched.
  const std::vector<Case> cases = {
      {"RTP", std::string("\x80\x00\x01\x02", 4), K::Pass, 0},
      {"a keep-alive", "\r\n\r\n", K::Pass, 0},
      {"an exact body", sip(invite, body, body.size()), K::Pass, 0},
      {"no body", sip(invite, "", 0), K::Pass, 0},
      {"bytes past the body", sip(invite, body + "garbage", body.size()), K::Trim,
       sip(invite, body, body.size()).size()},
      {"a body cut short", sip(invite, body, 500), K::Bad, 0},
      {"a response cut short", sip(ok, body, 500), K::Bad, 0},
      {"no end of headers", invite, K::Bad, 0},
      {"a NUL among the headers", sip(invite + std::string("X-A: a\0b\r\n", 10), "", 0), K::Bad, 0},
      {"two different lengths", sip(invite + "l: 3\r\n", body, body.size()), K::Bad, 0},
      {"a length that is no number", sip(invite + "Content-Length: five\r\n", body, std::nullopt),
       K::Bad, 0},
      {"a body without length", sip(invite, body, std::nullopt), K::AddLength, body.size()},
  };
  for (const auto& c : cases) {
    auto v = datagram::check(c.d);
    EXPECT_EQ(v.kind, c.kind) << c.what;
    if (c.kind == K::Trim || c.kind == K::AddLength) {
      EXPECT_EQ(v.size, c.size) << c.what;
    }
  }
  // A request cut short is answered 400, tied to it by its Vias, From, To (tagged), Call-ID
  // and CSeq; a response gets no answer.
  auto v = datagram::check(sip(invite, body, 500));
  // rfind with position 0 can match at the very start only, so this checks that the answer begins
  // with the status line.
  EXPECT_EQ(v.answer.rfind("SIP/2.0 400 Bad Request\r\n", 0), 0u) << v.answer;
  // Both Vias must be there, since a SIP response finds its way back through them. The To entry
  // stops after "tag=" because the tag's value is not fixed by the test, and the last entry
  // includes the empty line that ends the headers.
  for (const char* h : {"Via: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK1\r\n",
                        "Via: SIP/2.0/UDP 10.0.0.2:5060;branch=z9hG4bK2\r\n",
                        "From: <sip:a@h>;tag=1\r\n", "To: <sip:bob@h>;tag=", "Call-ID: c@h\r\n",
                        "CSeq: 1 INVITE\r\n", "Content-Length: 0\r\n\r\n"})
    EXPECT_NE(v.answer.find(h), std::string::npos) << h << " in\n" << v.answer;
  EXPECT_TRUE(datagram::check(sip(ok, body, 500)).answer.empty());
}

// The length rule a message read from a connection is held to as well.
TEST(Datagram, TheLengthAHeaderBlockStates) {
  struct Case {
    std::string headers;
    bool bad;
    std::optional<std::size_t> value;
  };
  // An absent length and a bad one both lack a value, so bad has to be read to tell them apart.
  // Repeating the same number is allowed, with "l" as the short name. A sign, trailing letters, an
  // empty value and a number too large for the type are all bad.
  const std::vector<Case> cases = {
      {"", false, std::nullopt},
      {"Content-Length: 12\r\n", false, 12},
      {"l: 0\r\nContent-Length: 0\r\n", false, 0},
      {"Content-Length: -999\r\n", true, std::nullopt},
      {"Content-Length: 12abc\r\n", true, std::nullopt},
      {"Content-Length: \r\n", true, std::nullopt},
      {"Content-Length: 99999999999999999999999\r\n", true, std::nullopt},
      {"Content-Length: 4\r\nl: 5\r\n", true, std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string head = "OPTIONS sip:a@h SIP/2.0\r\nCSeq: 1 OPTIONS\r\n" + c.headers + "\r\n";
    auto l = datagram::stated_length(head);
    EXPECT_EQ(l.bad, c.bad) << c.headers;
    EXPECT_EQ(l.value, c.value) << c.headers;
  }
}

TEST(Datagram, AddsTheMissingLengthWhereThereIsRoom) {
  std::string d = "INVITE sip:b@h SIP/2.0\r\nCall-ID: c\r\n\r\nv=0\r\n";
  // The 64 spare bytes are room to grow: add_length works in place and is given the used size and
  // the capacity separately.
  std::string buf = d + std::string(64, '\0');
  auto n = datagram::add_length(buf.data(), d.size(), buf.size(), 5);
  ASSERT_GT(n, 0u);
  // The new header goes in front of the empty line and the body moves up by its 19 bytes. The
  // return value is the new size of the message.
  EXPECT_EQ(buf.substr(0, n),
            "INVITE sip:b@h SIP/2.0\r\nCall-ID: c\r\nContent-Length: 5\r\n\r\nv=0\r\n");
  // Three spare bytes cannot hold the 19 needed, and 0 reports that nothing was added.
  EXPECT_EQ(datagram::add_length(d.data(), d.size(), d.size() + 3, 5), 0u);
}

TEST(Renewal, AsTheServerAllows) {
  using std::chrono::seconds;
  struct Case {
    const char* state;
    renewal::Delay want;
  };
  // Zero seconds means subscribe again at once, no value means do not try again. Probation waits
  // for retry-after, or 30 seconds without one, and a wait of 99999 is cut to 3600. The last row
  // shows that blanks around the equals sign and upper case in the reason do not matter.
  const std::vector<Case> cases = {
      {"terminated;reason=deactivated", seconds(0)},
      {"terminated;reason=timeout", seconds(0)},
      {"terminated", seconds(0)},
      {"terminated;reason=probation;retry-after=20", seconds(20)},
      {"terminated;reason=probation", seconds(30)},
      {"terminated;reason=giveup;retry-after=99999", seconds(3600)},
      {"terminated;reason=rejected", std::nullopt},
      {"terminated;reason=noresource", std::nullopt},
      {"terminated; reason = Invariant", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(renewal::after_termination(c.state), c.want) << c.state;
  EXPECT_EQ(renewal::after_failure(404, ""), std::nullopt);
  EXPECT_EQ(renewal::after_failure(489, ""), std::nullopt);
  // The number at the front is used and the remark in brackets skipped. Where no number can be
  // read, as in the two checks below, the wait is 60 seconds.
  EXPECT_EQ(renewal::after_failure(503, "120 (maintenance)"), seconds(120));
  EXPECT_EQ(renewal::after_failure(408, ""), seconds(60));
  EXPECT_EQ(renewal::after_failure(0, "x"), seconds(60));
}

// A Round notes the sockets polled while it is alive, and wait() later sleeps on those same
// sockets, on notify() and on the time-out.
TEST(Wake, SleepsUntilARecordedSocketIsReady) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM, 0, sv), 0);
  wake::Waiter w;
  // Nothing recorded: only the time-out ends the wait.
  EXPECT_EQ(w.wait(std::chrono::milliseconds(1)), wake::Waiter::Woken::Timeout);
  {
    wake::Waiter::Round round(w);
    pollfd p{sv[0], POLLIN, 0};
    ::poll(&p, 1, 0);  // as the SIP stack polls inside the round
  }
  // The recorded socket outlives the Round, which has ended here; wait() depends on that.
  EXPECT_EQ(w.watched(), 1u);
  ASSERT_EQ(::write(sv[1], "x", 1), 1);
  // The byte was written before the wait, so this returns at once. The 30 seconds are far longer
  // than needed, so that a missed wake-up shows as a Timeout.
  EXPECT_EQ(w.wait(std::chrono::seconds(30)), wake::Waiter::Woken::Socket);
  w.notify();
  // A notify() sent before the wait is not lost. The datagram is still unread, so sv[0] is ready
  // as well, and Notified is what gets reported.
  EXPECT_EQ(w.wait(std::chrono::seconds(30)), wake::Waiter::Woken::Notified);
  // Polls outside a round are not recorded.
  { wake::Waiter::Round round(w); }
  pollfd p{sv[0], POLLIN, 0};
  ::poll(&p, 1, 0);
  // Zero takes both steps: the empty Round dropped the socket recorded by the first one, and the
  // poll after it added nothing.
  EXPECT_EQ(w.watched(), 0u);
  ::close(sv[0]);
  ::close(sv[1]);
}

}  // namespace
