// Addresses from outside, seen from the network: loopback UDP listeners receive what the real
// engine sends for each target of a dial, a deflection and the transfers. A hostile address is
// refused with nothing sent; an ordinary one gives a clean request to the host it names.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <set>

#include "core/base/ids.hpp"
#include "core/base/text.hpp"
#include "support/engine_process.hpp"
#include "support/ports.hpp"

namespace {

using namespace test_support;
using namespace std::chrono_literals;

// One SIP message as it arrived: its first line, its headers by lower-case name, and where
// it came from.
struct Message {
  std::string first;
  std::vector<std::pair<std::string, std::string>> headers;  // name as written, value
  sockaddr_storage from{};
  socklen_t from_len = 0;

  bool request(std::string_view method) const {
    return first.starts_with(std::string(method) + " ");
  }
  bool response() const { return first.starts_with("SIP/2.0 "); }
  int status() const { return response() ? std::atoi(first.c_str() + 8) : 0; }
  std::string request_uri() const {
    auto sp = first.find(' ');
    return first.substr(sp + 1, first.rfind(' ') - sp - 1);
  }
  std::string header(std::string_view name) const {
    for (const auto& [n, v] : headers)
      if (text::iequals_ascii(n, name)) return v;
    return {};
  }
  std::vector<std::string> all(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [n, v] : headers)
      if (text::iequals_ascii(n, name)) out.push_back(v);
    return out;
  }
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& [n, v] : headers) out.insert(text::ascii_lower(n));
    return out;
  }
  std::string text() const {
    std::string out = first;
    for (const auto& [n, v] : headers) out += "\n" + n + ": " + v;
    return out;
  }
};

Message parse(std::string_view d) {
  Message m;
  d = d.substr(0, d.find("\r\n\r\n"));
  auto eol = d.find("\r\n");
  m.first = std::string(d.substr(0, eol));
  while (eol != std::string_view::npos) {
    d.remove_prefix(eol + 2);
    eol = d.find("\r\n");
    std::string_view line = d.substr(0, eol);
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    m.headers.emplace_back(std::string(text::trim(line.substr(0, colon))),
                           std::string(text::trim(line.substr(colon + 1))));
  }
  return m;
}

// A UDP socket on one loopback address that keeps what reaches it and answers when told.
class Listener {
 public:
  Listener(const std::string& host, std::uint16_t port) : host_(host), port_(port) {
    const bool v6 = host.find(':') != std::string::npos;
    fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
    sockaddr_storage a{};
    socklen_t len = 0;
    if (v6) {
      auto* s6 = reinterpret_cast<sockaddr_in6*>(&a);
      s6->sin6_family = AF_INET6;
      s6->sin6_port = htons(port);
      ::inet_pton(AF_INET6, host.c_str(), &s6->sin6_addr);
      len = sizeof *s6;
    } else {
      auto* s4 = reinterpret_cast<sockaddr_in*>(&a);
      s4->sin_family = AF_INET;
      s4->sin_port = htons(port);
      ::inet_pton(AF_INET, host.c_str(), &s4->sin_addr);
      len = sizeof *s4;
    }
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) == 0;
  }
  ~Listener() { ::close(fd_); }
  Listener(const Listener&) = delete;

  bool bound() const { return bound_; }
  std::string where() const {
    return host_.find(':') != std::string::npos ? "[" + host_ + "]:" + std::to_string(port_)
                                                : host_ + ":" + std::to_string(port_);
  }

  // Every message that arrives within `wait`, the wait starting afresh after each one.
  std::vector<Message> drain(std::chrono::milliseconds wait) {
    std::vector<Message> out;
    while (auto m = next(wait)) out.push_back(std::move(*m));
    return out;
  }

  // The first message within `wait` for which `match` holds; the others are dropped.
  std::optional<Message> wait_for(const std::function<bool(const Message&)>& match,
                                  std::chrono::milliseconds wait = 5s) {
    const auto end = std::chrono::steady_clock::now() + wait;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      auto m = next(left);
      if (!m) return std::nullopt;
      if (match(*m)) return m;
    }
  }

  void send_to(const Message& to, const std::string& bytes) {
    ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to.from),
             to.from_len);
  }
  void send_to(std::uint16_t port, const std::string& bytes) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }

  // A final answer to a request, with the headers that make it one.
  void answer(const Message& req, int code, const std::string& reason) {
    std::string r = "SIP/2.0 " + std::to_string(code) + " " + reason + "\r\n";
    for (const auto& via : req.all("Via")) r += "Via: " + via + "\r\n";
    r += "From: " + req.header("From") + "\r\nTo: " + req.header("To") + ";tag=" + tag_ +
         "\r\nCall-ID: " + req.header("Call-ID") + "\r\nCSeq: " + req.header("CSeq") +
         "\r\nContent-Length: 0\r\n\r\n";
    send_to(req, r);
  }

 private:
  std::optional<Message> next(std::chrono::milliseconds wait) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return std::nullopt;
    std::string buf(70000, '\0');
    Message m;
    m.from_len = sizeof m.from;
    ssize_t n = ::recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&m.from),
                           &m.from_len);
    if (n <= 0) return std::nullopt;
    Message parsed = parse(std::string_view(buf.data(), static_cast<std::size_t>(n)));
    parsed.from = m.from;
    parsed.from_len = m.from_len;
    return parsed;
  }

  std::string host_;
  std::uint16_t port_;
  int fd_ = -1;
  bool bound_ = false;
  std::string tag_ = ids::random_hex(8);
};

// Targets on `host:port` that a link or a far end may hand over: header parts, an escaped line
// break or NUL, and a maddr that would send the request (and the digest answer) elsewhere.
std::vector<std::string> hostile(const std::string& at) {
  return {
      "sip:603@" + at + "?Subject=%0d%0aX-Evil:%20injected",
      "sip:603@" + at + "?X-Extra=hello&Call-Info=%3Chttp://evil.example%3E;answer-after=0",
      "sip:603@" + at + ";maddr=127.0.0.2",
      "sip:603@" + at + ";transport=udp;MADDR=127.0.0.2",
      "sip:%00603@" + at,
      "sip:603%0d%0aX-Evil:x@" + at,
  };
}

TEST(EngineAddresses, DialsGoCleanToTheNamedHostOrNowhere) {
  const std::uint16_t port = free_port();
  Listener first("127.0.0.1", port), second("127.0.0.2", port), v6("::1", port);
  ASSERT_TRUE(first.bound() && second.bound() && v6.bound());
  std::vector<Listener*> listeners{&first, &second, &v6};
  // Bound to every interface, as the program runs it: IPv6 hosts are reachable too.
  auto e = EngineProcess::start({.name = "addresses", .loopback_only = false});
  ASSERT_EQ(e->error, "");
  // A line that registers nowhere, whose domain is the first listener's address.
  const std::string account = "sip:alice@127.0.0.1:" + std::to_string(port);
  ASSERT_TRUE(e->add_account(account, "", 0).ok);

  // Places a call and, when it reaches `to`, ends it with a busy answer: the INVITE.
  const auto call = [&](const std::string& command, const std::string& uri,
                        Listener& to) -> std::optional<Message> {
    e->ctl().clear_events();
    auto r = e->ctl().command(command, command == "nvdial" ? account + " " + uri : uri);
    EXPECT_TRUE(r.ok) << uri << ": " << r.data;
    if (!r.ok) return std::nullopt;
    auto invite = to.wait_for([](const Message& m) { return m.request("INVITE"); });
    EXPECT_TRUE(invite) << uri << " never reached " << to.where() << "\n" << e->log();
    if (!invite) return std::nullopt;
    to.answer(*invite, 486, "Busy Here");
    EXPECT_TRUE(e->ctl().wait_type("CALL_CLOSED", r.data)) << uri;
    return invite;
  };

  const std::string at = "127.0.0.1:" + std::to_string(port);
  auto plain = call("nvdial", "sip:603@" + at, first);
  ASSERT_TRUE(plain);
  const std::set<std::string> clean_names = plain->names();
  for (auto* l : listeners) l->drain(300ms);  // the ACK of the busy answer

  for (const auto& uri : hostile(at)) {
    for (const char* command : {"dial", "nvdial"}) {
      auto r =
          e->ctl().command(command, std::string(command) == "nvdial" ? account + " " + uri : uri);
      EXPECT_TRUE(r.received) << uri;
      EXPECT_FALSE(r.ok) << command << " " << uri;
      EXPECT_EQ(r.data, "URI non valido: «" + uri + "»") << command;
    }
  }
  for (auto* l : listeners) {
    const auto got = l->drain(1s);
    EXPECT_TRUE(got.empty()) << l->where() << " received " << got.front().text();
  }

  struct Clean {
    std::string uri;
    Listener* to;
  };
  const Clean clean[] = {
      {"sip:603@" + at + ";transport=udp", &first},
      {"sip:+390212345678@" + at + ";user=phone", &first},
      {"sip:mario%20rossi@" + at, &first},
      {"sip:603@127.0.0.2:" + std::to_string(port), &second},
      {"sip:603@[::1]:" + std::to_string(port), &v6},
  };
  for (const auto& c : clean) {
    for (const char* command : {"nvdial", "dial"}) {
      auto invite = call(command, c.uri, *c.to);
      if (!invite) continue;
      EXPECT_EQ(invite->request_uri(), c.uri);
      EXPECT_EQ(invite->names(), clean_names) << invite->text();
      // Nothing else goes anywhere: only the call's own ACK (or a late repeat of its INVITE).
      for (auto* l : listeners)
        for (const auto& m : l->drain(300ms))
          EXPECT_TRUE(l == c.to && m.header("Call-ID") == invite->header("Call-ID"))
              << c.uri << " also gave " << l->where() << ": " << m.first;
    }
  }
}

// A call from the listener to the engine, answered by the engine when `answered`: its id.
std::string incoming(EngineProcess& e, Listener& far, std::uint16_t far_port,
                     const std::string& from, bool answered) {
  const std::string me = "127.0.0.1:" + std::to_string(far_port);
  const std::string engine = "sip:alice@127.0.0.1:" + std::to_string(e.sip_port());
  const std::string call_id = ids::random_hex(16) + "@far";
  const std::string sdp =
      "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
      "m=audio 40000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
  const std::string from_tag = ids::random_hex(6);
  e.ctl().clear_events();
  far.send_to(e.sip_port(),
              "INVITE " + engine + " SIP/2.0\r\nVia: SIP/2.0/UDP " + me + ";branch=z9hG4bK" +
                  ids::random_hex(10) + ";rport\r\nMax-Forwards: 70\r\nFrom: <" + from +
                  ">;tag=" + from_tag + "\r\nTo: <" + engine + ">\r\nCall-ID: " + call_id +
                  "\r\nCSeq: 1 INVITE\r\nContact: <sip:far@" + me +
                  ">\r\nContent-Type: application/sdp\r\nContent-Length: " +
                  std::to_string(sdp.size()) + "\r\n\r\n" + sdp);
  auto ev = e.ctl().wait_type("CALL_INCOMING");
  EXPECT_TRUE(ev) << e.log();
  if (!ev) return {};
  const std::string id = text_of(*ev, "id");
  if (!answered) return id;
  EXPECT_TRUE(e.ctl().command("accept", id).ok);
  auto ok = far.wait_for(
      [&](const Message& m) { return m.status() == 200 && m.header("Call-ID") == call_id; });
  EXPECT_TRUE(ok) << e.log();
  if (!ok) return id;
  std::string contact = ok->header("Contact");
  contact = contact.substr(contact.find('<') + 1, contact.find('>') - contact.find('<') - 1);
  far.send_to(e.sip_port(),
              "ACK " + contact + " SIP/2.0\r\nVia: SIP/2.0/UDP " + me + ";branch=z9hG4bK" +
                  ids::random_hex(10) + ";rport\r\nMax-Forwards: 70\r\nFrom: <" + from +
                  ">;tag=" + from_tag + "\r\nTo: " + ok->header("To") + "\r\nCall-ID: " + call_id +
                  "\r\nCSeq: 1 ACK\r\nContent-Length: 0\r\n\r\n");
  EXPECT_TRUE(e.ctl().wait_type("CALL_ESTABLISHED", id)) << e.log();
  return id;
}

TEST(EngineAddresses, DeflectionAndTransfersSendNoOneElsewhere) {
  const std::uint16_t port = free_port();
  Listener far("127.0.0.1", port), elsewhere("127.0.0.2", port);
  ASSERT_TRUE(far.bound() && elsewhere.bound());
  auto e = EngineProcess::start({.name = "transfers"});
  ASSERT_EQ(e->error, "");
  ASSERT_TRUE(e->add_account("sip:alice@127.0.0.1:9", "", 0).ok);
  const std::string at = "127.0.0.1:" + std::to_string(port);
  const std::string caller = "sip:caller@" + at;
  // What may arrive while the engine refuses: none of it moves a call anywhere.
  const auto nothing_moves = [&](const std::string& what) {
    for (auto* l : {&far, &elsewhere})
      for (const auto& m : l->drain(500ms))
        EXPECT_FALSE(m.request("REFER") || m.request("INVITE") || (m.status() / 100 == 3))
            << what << ": " << l->where() << " received " << m.text();
  };

  // Deflection of a ringing call: a 302 naming the target as given, or no answer at all.
  const std::string ringing = incoming(*e, far, port, caller, false);
  ASSERT_FALSE(ringing.empty());
  for (const auto& uri : hostile(at)) {
    auto r = e->ctl().command("nvdeflect", ringing + " " + uri);
    EXPECT_FALSE(r.ok) << uri;
    EXPECT_EQ(r.data, "URI non valido: «" + uri + "»");
  }
  nothing_moves("deflection");
  const std::string deflected = "sip:+390212345678@" + at + ";user=phone";
  ASSERT_TRUE(e->ctl().command("nvdeflect", ringing + " " + deflected).ok);
  auto moved = far.wait_for([](const Message& m) { return m.status() / 100 == 3; });
  ASSERT_TRUE(moved) << e->log();
  EXPECT_EQ(moved->all("Contact"), std::vector<std::string>{"<" + deflected + ">"});
  // Acknowledged, so that the answer is not repeated into what follows.
  far.send_to(e->sip_port(),
              "ACK sip:alice@127.0.0.1:" + std::to_string(e->sip_port()) + " SIP/2.0\r\nVia: " +
                  moved->header("Via") + "\r\nMax-Forwards: 70\r\nFrom: " + moved->header("From") +
                  "\r\nTo: " + moved->header("To") + "\r\nCall-ID: " + moved->header("Call-ID") +
                  "\r\nCSeq: 1 ACK\r\nContent-Length: 0\r\n\r\n");

  // Transfers of answered calls: the engine refers the held party only to a clean address.
  const std::string held = incoming(*e, far, port, caller, true);
  const std::string consulted =
      incoming(*e, far, port, "sip:evil@" + at + ";maddr=127.0.0.2", true);
  ASSERT_FALSE(held.empty() || consulted.empty());
  far.drain(300ms);
  auto xfer = e->ctl().command("nvxfer", held + " " + consulted);
  EXPECT_FALSE(xfer.ok);
  EXPECT_TRUE(xfer.data.starts_with("destinazione della consultazione non valida")) << xfer.data;
  for (const auto& uri : hostile(at)) {
    auto r = e->ctl().command("nvblind", held + " " + uri);
    EXPECT_FALSE(r.ok) << uri;
    EXPECT_EQ(r.data, "URI non valido: «" + uri + "»");
  }
  nothing_moves("transfer");
  const std::string target = "sip:604@" + at + ";transport=udp";
  ASSERT_TRUE(e->ctl().command("nvblind", held + " " + target).ok);
  auto refer = far.wait_for([](const Message& m) { return m.request("REFER"); });
  ASSERT_TRUE(refer) << e->log();
  EXPECT_EQ(refer->header("Refer-To"), "<" + target + ">");
}

}  // namespace
