// Hostile and unusual SIP sent straight to the engine's SIP port over UDP and TCP, each
// followed by a normal call through kamailio: none of it may end or silence the engine, and
// what it answers comes back the way the message came.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/base/ids.hpp"
#include "support/engine_process.hpp"
#include "support/kamailio.hpp"

namespace {

using namespace test_support;
using namespace std::chrono_literals;

// One message as a sender on `port` over `transport` writes it; "$HEAD" stands for the Via,
// From, To, Call-ID and CSeq lines of a request of `method`.
struct Raw {
  // fill() compares this text to pick out the two cases it builds itself, so rewording one of
  // those in the table means rewording it there too.
  const char* what;
  // Goes into the request line and CSeq that head() writes. A text sent verbatim carries its own,
  // so there this value is not used.
  std::string method;
  std::string text;         // the rest of the message after "$HEAD"
  // A value other than 0 also lengthens the wait to 2 s and adds a ping on the same socket
  // afterwards.
  int udp_answer = 0;       // the answer expected over UDP (0: any or none)
  bool whole_only = false;  // the text is the whole message, without "$HEAD"
  int tcp_answer = 0;       // the answer expected over TCP, on the same connection
  bool rings = false;       // a call the engine takes: it rings, and is turned down
};

// Writes the request line and the common headers, each ended by CRLF but without the empty line
// that closes them: the caller adds further headers and that line. Branch, tag and Call-ID are
// drawn anew on each call, so a message is not taken for a retransmission of an earlier one.
std::string head(const Raw& r, std::uint16_t engine_port, std::uint16_t own_port,
                 const char* transport) {
  // Via and Contact name the sender's real port, so the socket has to be bound before this is
  // called.
  const std::string me = "127.0.0.1:" + std::to_string(own_port);
  return r.method + " sip:alice@127.0.0.1:" + std::to_string(engine_port) + " SIP/2.0\r\n" +
         "Via: SIP/2.0/" + transport + " " + me + ";branch=z9hG4bK" + ids::random_hex(10) +
         ";rport\r\nMax-Forwards: 70\r\nFrom: <sip:eve@" + me + ">;tag=" + ids::random_hex(6) +
         "\r\nTo: <sip:alice@127.0.0.1:" + std::to_string(engine_port) +
         ">\r\nCall-ID: " + ids::random_hex(16) + "@eve\r\nCSeq: 1 " + r.method +
         "\r\nContact: <sip:eve@" + me + ">\r\n";
}

// A plain offer of one PCMU stream, 110 bytes long. The case that declares a Content-Length of 900
// therefore leaves its body 790 bytes short.
const std::string kSdp =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
    "m=audio 40000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";

// `headers` must be empty or end in CRLF, since the length line is appended straight after it. The
// length counts bytes, NULs included: "ciao" gives "Content-Length: 4".
std::string with_body(const std::string& headers, const std::string& body) {
  return headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A multipart body as SIP-I gateways send it: the SDP beside an ISUP message (binary).
std::string sip_i(const std::string& boundary, const std::string& sdp_type) {
  // The length is given because the bytes contain NULs: built from the pointer alone, the string
  // would end after the first byte.
  const std::string isup("\x01\x00\x49\x00\x00\x03\x02\x00\x07\x04\x10\x00\x33\x63\x21\x43\x00\x00",
                         18);
  // The CRLF before each "--" belongs to the delimiter, not to the part, so the SDP keeps its own
  // last CRLF and another follows it. `sdp_type` lets a case label the same SDP as something else,
  // which leaves the body without a part the engine can take as an offer.
  return "--" + boundary + "\r\nContent-Type: " + sdp_type + "\r\n\r\n" + kSdp + "\r\n--" +
         boundary +
         "\r\nContent-Type: application/ISUP;version=itu-t92+\r\n"
         "Content-Disposition: signal;handling=optional\r\n\r\n" +
         isup + "\r\n--" + boundary + "--\r\n";
}

std::vector<Raw> hostile() {
  const std::string sdp_type = "Content-Type: application/sdp\r\n";
  // The type and the body are passed separately so that a case can announce one boundary and use
  // another, or announce none.
  auto multipart = [](const std::string& type, const std::string& body) {
    return with_body("MIME-Version: 1.0\r\nContent-Type: " + type + "\r\n", body);
  };
  // The values after the text are, in order, the UDP answer, whole_only, the TCP answer and rings:
  // "180, false, 180, true" expects 180 over both transports and then a call to turn down. Where
  // the TCP answer is left out it is 0, so over TCP that case only checks that the engine goes on
  // working.
  return {
      {"a chat MESSAGE", "MESSAGE", with_body("Content-Type: text/plain\r\n", "ciao"), 501},
      {"a delivery report", "MESSAGE",
       with_body("Content-Type: message/imdn+xml\r\n",
                 "<?xml version=\"1.0\"?><imdn xmlns=\"urn:ietf:params:xml:ns:imdn\">"
                 "<message-id>x</message-id><delivery-notification><status><delivered/>"
                 "</status></delivery-notification></imdn>"),
       501},
      {"a display name of 1,015 characters", "INVITE", "", 400, true},
      {"a body shorter than its length", "INVITE", sdp_type + "Content-Length: 900\r\n\r\n" + kSdp,
       400},
      {"bytes past the body", "OPTIONS", "Content-Length: 0\r\n\r\nINVITE garbage", 200},
      {"a presence SUBSCRIBE", "SUBSCRIBE", with_body("Event: presence\r\nExpires: 600\r\n", ""),
       489},
      {"a conference NOTIFY nobody asked for", "NOTIFY",
       with_body("Event: conference\r\nSubscription-State: active\r\n", ""), 481},
      {"a chat REFER that would end a call", "REFER",
       with_body("Refer-To: <sip:alice@127.0.0.1;method=BYE>;text\r\n", ""), 603},
      {"a group chat invitation", "INVITE",
       with_body("Content-Type: application/resource-lists+xml\r\n", ""), 488, true},
      {"100rel required", "INVITE", with_body("Require: 100rel\r\n" + sdp_type, kSdp), 420},
      {"a NUL among the headers", "OPTIONS",
       std::string("X-Nul: a\0b\r\n", 12) + "Content-Length: 0\r\n\r\n", 400},
      {"an unknown method", "NUVORA", with_body("", ""), 405},
      {"an oversized header", "OPTIONS",
       with_body("X-Junk: " + std::string(30000, 'j') + "\r\n", ""), 200},
      {"no Call-ID and no CSeq", "OPTIONS",
       "OPTIONS sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:9;branch=z9hG4bK1\r\n"
       "From: <sip:eve@x>;tag=1\r\nTo: <sip:alice@x>\r\nContent-Length: 0\r\n\r\n",
       0, true},
      {"a negative length", "OPTIONS", "Content-Length: -999\r\n\r\n", 400, false, 400},
      {"a length that is no number", "OPTIONS", "Content-Length: 12abc\r\n\r\n", 400, false, 400},
      {"SDP beside ISUP", "INVITE",
       multipart("multipart/mixed;boundary=unique-boundary-1",
                 sip_i("unique-boundary-1", "application/sdp")),
       180, false, 180, true},
      {"SDP beside ISUP, the boundary quoted after a blank", "INVITE",
       multipart("Multipart/Mixed; boundary=\"b 1\"", sip_i("b 1", "application/SDP")), 180, false,
       180, true},
      {"ISUP alone", "INVITE",
       multipart("multipart/mixed;boundary=b1", sip_i("b1", "application/x-not-sdp")), 415, false,
       415},
      {"a boundary the body does not follow", "INVITE",
       multipart("multipart/mixed;boundary=b2", sip_i("b1", "application/sdp")), 415, false, 415},
      {"a multipart type without a boundary", "INVITE",
       multipart("multipart/mixed", sip_i("b1", "application/sdp")), 415, false, 415},
      {"a multipart MESSAGE", "MESSAGE",
       multipart("multipart/mixed;boundary=b1", sip_i("b1", "text/plain")), 415, false, 415},
      {"folded headers and compact forms", "OPTIONS",
       "Subject: a\r\n  folded\r\n\tsubject\r\nl: 0\r\n\r\n", 200},
      {"an escaped Request-URI", "OPTIONS",
       "OPTIONS sip:%61lice@127.0.0.1;%74ransport=udp SIP/2.0\r\n"
       "Via: SIP/2.0/UDP 127.0.0.1:9;branch=z9hG4bKesc\r\nFrom: <sip:eve@x>;tag=2\r\n"
       "To: <sip:alice@x>\r\nCall-ID: esc@x\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\n"
       "Content-Length: 0\r\n\r\n",
       0, true},
      {"seventy Vias", "OPTIONS",
       [] {
         std::string v;
         for (int i = 0; i < 70; ++i)
           v += "Via: SIP/2.0/UDP 10.0.0." + std::to_string(i) + ";branch=z9hG4bKx" +
                std::to_string(i) + "\r\n";
         return v + "Content-Length: 0\r\n\r\n";
       }(),
       0},
      {"a version from the future", "INVITE",
       "INVITE sip:alice@127.0.0.1 SIP/7.0\r\nVia: SIP/7.0/UDP 127.0.0.1:9;branch=z9hG4bKv\r\n"
       "From: <sip:eve@x>;tag=3\r\nTo: <sip:alice@x>\r\nCall-ID: v7@x\r\nCSeq: 1 INVITE\r\n"
       "Content-Length: 0\r\n\r\n",
       0, true},
      {"binary noise", "X", std::string("\x80\x01\xff\x00\x10SIP/2.0\r\n\r\n\x00\x7f", 17), 0,
       true},
  };
}

std::string fill(const Raw& r, std::uint16_t engine_port, std::uint16_t own_port,
                 const char* transport) {
  // Both cases named here change a header that holds the sender's port, which is not known when
  // the table is made.
  if (std::string(r.what) == "a display name of 1,015 characters") {
    std::string h = head(r, engine_port, own_port, transport);
    // The six characters replaced are "From: ", up to but not including the "<", so the result
    // reads From: "EEE..." <sip:eve@...>.
    h.replace(h.find("From: <"), 6, "From: \"" + std::string(1015, 'E') + "\" ");
    return with_body(h + "Content-Type: application/sdp\r\n", kSdp);
  }
  if (std::string(r.what) == "a group chat invitation") {
    std::string h = head(r, engine_port, own_port, transport);
    // The search starts at Contact because the To line ends in ">" and CRLF as well and comes
    // first: without the offset, ";text" would land on To.
    h.replace(h.find(">\r\n", h.find("Contact:")), 3, ">;text\r\n");
    return h + r.text;
  }
  // Such a text goes out unchanged over both transports, so its Via may say UDP on a TCP
  // connection.
  if (r.whole_only) return r.text;
  return head(r, engine_port, own_port, transport) + r.text;
}

// The status codes of what comes back, until nothing more comes for `wait` or `until` came.
std::vector<int> answers(int fd, std::chrono::milliseconds wait, int until = 0) {
  std::vector<int> codes;
  // Larger than the biggest UDP datagram, so no answer is cut short.
  std::string buf(70000, '\0');
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // The wait starts again after each arrival, so the whole call can last longer than `wait`.
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) break;
    ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    // Zero means the engine closed the TCP connection; a negative value is a socket error.
    if (n <= 0) break;
    std::string_view d(buf.data(), static_cast<std::size_t>(n));
    // One TCP read can hold several answers, so all of it is searched. The blank after "SIP/2.0"
    // keeps Via lines ("SIP/2.0/UDP") out, and in "SIP/2.0 180 Ringing" the code is the three
    // characters from offset 8.
    for (auto pos = d.find("SIP/2.0 "); pos != std::string_view::npos;
         pos = d.find("SIP/2.0 ", pos + 1))
      if (pos + 11 <= d.size())
        codes.push_back(std::atoi(std::string(d.substr(pos + 8, 3)).c_str()));
    // A provisional answer such as 100 does not stop the loop; it is kept, and reading goes on
    // until the wanted code.
    if (until && std::find(codes.begin(), codes.end(), until) != codes.end()) break;
  }
  return codes;
}

int socket_to(std::uint16_t port, bool tcp, std::uint16_t& own) {
  int fd = ::socket(AF_INET, tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
  // Port 0 lets the kernel choose a free one, which getsockname then writes back into this
  // structure.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  own = ntohs(a.sin_port);
  // The loopback address stays and only the port changes to the engine's. Once connected, a UDP
  // socket receives only what comes from that address and port, so an answer sent from elsewhere
  // would not count.
  a.sin_port = htons(port);
  ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  return fd;
}

// TCP may take only part of the bytes at a time, hence the loop; a datagram goes out whole in one
// call.
void send_all(int fd, const std::string& bytes) {
  std::size_t off = 0;
  while (off < bytes.size()) {
    // If the engine has closed the connection, MSG_NOSIGNAL makes this an error instead of a
    // SIGPIPE that would end the test program.
    ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += static_cast<std::size_t>(n);
  }
}

TEST(EngineHostile, NoMessageEndsOrSilencesTheEngine) {
  auto k = Kamailio::start({{"alice", "pw-alice"}, {"bob", "pw-bob"}});
  ASSERT_TRUE(k) << k.error();
  auto a = EngineProcess::start({.name = "alice"});
  auto b = EngineProcess::start({.name = "bob"});
  ASSERT_EQ(a->error + b->error, "");
  ASSERT_TRUE(register_user(*a, **k, "alice", "pw-alice")) << a->log();
  ASSERT_TRUE(register_user(*b, **k, "bob", "pw-bob")) << b->log();

  // The same two engines serve every case over both transports, so whatever a message leaves
  // behind is still there for the ones after it.
  for (bool tcp : {false, true}) {
    for (const auto& r : hostile()) {
      SCOPED_TRACE(std::string(r.what) + (tcp ? " over TCP" : " over UDP"));
      std::uint16_t own = 0;
      int fd = socket_to(a->sip_port(), tcp, own);
      // Cleared before sending, so that a CALL_INCOMING found below comes from this message and
      // not from an earlier call.
      a->ctl().clear_events();
      send_all(fd, fill(r, a->sip_port(), own, tcp ? "TCP" : "UDP"));
      const int want = tcp ? r.tcp_answer : r.udp_answer;
      // With no expected answer, `until` is 0 and reading ends after 300 ms of silence; the codes
      // are then not checked.
      auto got = answers(fd, want ? 2s : 300ms, want);
      if (want) {
        EXPECT_NE(std::find(got.begin(), got.end(), want), got.end())
            << "answers: " << testing::PrintToString(got);
        // The sender is served after it, too.
        Raw ping{"ping", "OPTIONS", with_body("", "")};
        // Over TCP this also shows that the connection is still open and that the engine found
        // where the previous message ended.
        send_all(fd, fill(ping, a->sip_port(), own, tcp ? "TCP" : "UDP"));
        auto again = answers(fd, 2s, 200);
        EXPECT_NE(std::find(again.begin(), again.end(), 200), again.end());
      }
      if (r.rings) {
        auto inc = a->ctl().wait_type("CALL_INCOMING");
        ASSERT_TRUE(inc) << a->log();
        EXPECT_TRUE(a->ctl().command("hangup", text_of(*inc, "id") + " scode=486 reason=Busy").ok);
        // The call has to be gone before the normal one below, which waits for a CALL_INCOMING of
        // its own.
        EXPECT_TRUE(a->ctl().wait_type("CALL_CLOSED", text_of(*inc, "id")));
      }
      ::close(fd);

      // The engine is alive, answers its control link and takes a call through kamailio.
      auto v = a->ctl().command("nvversion");
      ASSERT_TRUE(v.received) << a->log();
      // Drops what the message caused, so the next CALL_INCOMING is bob's call.
      a->ctl().clear_events();
      // The id returned here is bob's; alice's side of the call goes by the id in her own event,
      // so each engine is given its own.
      auto dial = b->ctl().command("nvdial", (*k)->aor("bob") + " " + (*k)->aor("alice"));
      ASSERT_TRUE(dial.ok) << dial.data;
      auto inc = a->ctl().wait_type("CALL_INCOMING");
      ASSERT_TRUE(inc) << a->log();
      ASSERT_TRUE(a->ctl().command("accept", text_of(*inc, "id")).ok);
      EXPECT_TRUE(b->ctl().wait_type("CALL_ESTABLISHED", dial.data)) << a->log();
      ASSERT_TRUE(b->ctl().command("hangup", dial.data).ok);
      // Waiting for alice's side to close lets the next case start without a call in progress.
      EXPECT_TRUE(a->ctl().wait_type("CALL_CLOSED", text_of(*inc, "id")));
    }
  }
  EXPECT_FALSE(a->wait_exit(0ms));
}

}  // namespace
