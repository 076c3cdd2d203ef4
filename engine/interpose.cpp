// The calls this program takes over from the libraries under liblinphone, each forwarding to
// the original: poll (to learn which sockets the core loop waits on), recvfrom (to judge a
// SIP datagram before the SIP stack reads it), recv (to know which connection a message came
// on), belle-sip's parser of a received message's headers (to unfold folded lines it cannot
// read, to keep a failed parse from crashing a TCP connection, and to set what the stack
// must not do with the message before it reads the body), belle-sip's hand-over of each
// received SIP message to liblinphone (to screen it first), and belle-sip's taking of the
// body of each message liblinphone sends (to mend a transfer's final NOTIFY). One more
// answers without forwarding: whether mediastreamer has ZRTP.
//
// A definition in the executable takes the place of the library's for every call that goes
// through the dynamic linker, as these do in Debian 12's libbellesip and libbctoolbox. Where
// they would not, nothing is taken over and the engine runs as liblinphone alone would: the
// loop wakes on its tick, and the screen and the datagram check stay out of the way.
// `interpose::active()` tells which of them have been seen at work.
#include "interpose.hpp"

#include <belle-sip/belle-sip.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <iostream>

#include "datagram.hpp"
#include "sip_screen.hpp"
#include "wake.hpp"

namespace interpose {
namespace {

std::atomic<bool> poll_seen{false}, recv_seen{false}, screen_seen{false};

// The belle-sip functions the screen uses, taken from the library liblinphone loaded (the
// engine does not link belle-sip itself). All or nothing: without one of them the screen
// passes every message on unseen.
struct BelleSip {
#define NUVORA_BELLE_SIP(f) decltype(&::f) f = nullptr;
#define NUVORA_BELLE_SIP_FUNCTIONS(X)              \
  X(belle_sip_message_is_request)                  \
  X(belle_sip_request_get_method)                  \
  X(belle_sip_request_get_uri)                     \
  X(belle_sip_response_get_status_code)            \
  X(belle_sip_response_get_reason_phrase)          \
  X(belle_sip_response_set_status_code)            \
  X(belle_sip_message_get_all_headers)             \
  X(belle_sip_message_get_header)                  \
  X(bctbx_list_free)                               \
  X(bctbx_free)                                    \
  X(belle_sip_header_get_name)                     \
  X(belle_sip_header_get_unparsed_value)           \
  X(belle_sip_object_to_string)                    \
  X(_belle_sip_object_is_instance_of)              \
  X(belle_sip_response_create_from_request)        \
  X(belle_sip_response_set_reason_phrase)          \
  X(belle_sip_header_create)                       \
  X(belle_sip_message_add_header)                  \
  X(belle_sip_message_remove_header)               \
  X(belle_sip_provider_create_server_transaction)  \
  X(belle_sip_server_transaction_send_response)    \
  X(belle_sip_object_unref)                        \
  X(belle_sip_message_get_body)                    \
  X(belle_sip_message_get_body_size)               \
  X(belle_sip_message_set_body)                    \
  X(belle_sip_header_content_type_set_type)        \
  X(belle_sip_header_via_get_listening_port)       \
  X(belle_sip_header_via_set_rport)                \
  X(belle_sip_header_subscription_state_set_state) \
  X(belle_sip_header_subscription_state_set_reason)
  NUVORA_BELLE_SIP_FUNCTIONS(NUVORA_BELLE_SIP)
#undef NUVORA_BELLE_SIP
  void (*dispatch)(belle_sip_provider_t*, belle_sip_message_t*) = nullptr;
  bool complete = false;

  BelleSip() {
    bool all = true;
#define NUVORA_BELLE_SIP(f)                                     \
  f = reinterpret_cast<decltype(f)>(::dlsym(RTLD_DEFAULT, #f)); \
  all = all && f != nullptr;
    NUVORA_BELLE_SIP_FUNCTIONS(NUVORA_BELLE_SIP)
#undef NUVORA_BELLE_SIP
    dispatch = reinterpret_cast<decltype(dispatch)>(
        ::dlsym(RTLD_NEXT, "belle_sip_provider_dispatch_message"));
    complete = all && dispatch;
  }
};

const BelleSip& belle_sip() {
  static const BelleSip api;
  return api;
}

// Only these headers are read (each read writes the header out again).
bool wanted(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "From",
      "To",
      "Contact",
      "Call-ID",
      "CSeq",
      "Require",
      "Route",
      "Record-Route",
      "Refer-To",
      "Referred-By",
      "Reply-To",
      "P-Asserted-Identity",
      "P-Preferred-Identity",
      "Diversion",
      "Remote-Party-ID",
      "History-Info",
      "Path",
      "Service-Route",
      "Content-Type",
      "Event",
      sip_screen::kBadLength,
  };
  for (auto n : kNames)
    if (n.size() == name.size() && strncasecmp(n.data(), name.data(), n.size()) == 0) return true;
  return false;
}

sip_screen::Message view(const BelleSip& b, belle_sip_message_t* msg) {
  sip_screen::Message m;
  m.request = b.belle_sip_message_is_request(msg) != 0;
  if (m.request) {
    auto* req = reinterpret_cast<belle_sip_request_t*>(msg);
    if (const char* method = b.belle_sip_request_get_method(req)) m.method = method;
    if (auto* uri = b.belle_sip_request_get_uri(req)) {
      char* s = b.belle_sip_object_to_string(uri);
      if (s) m.uri = s;
      b.bctbx_free(s);
    }
  } else {
    auto* resp = reinterpret_cast<belle_sip_response_t*>(msg);
    m.status = b.belle_sip_response_get_status_code(resp);
    if (const char* reason = b.belle_sip_response_get_reason_phrase(resp)) m.reason = reason;
  }
  belle_sip_list_t* all = b.belle_sip_message_get_all_headers(msg);
  for (belle_sip_list_t* it = all; it; it = it->next) {
    auto* h = static_cast<belle_sip_header_t*>(it->data);
    const char* name = b.belle_sip_header_get_name(h);
    if (!name || !wanted(name)) continue;
    const char* value = b.belle_sip_header_get_unparsed_value(h);
    m.headers.push_back({name, value ? value : ""});
  }
  b.bctbx_list_free(all);
  // Bodies are read only where their type says what they are (belle-sip hands a multipart
  // body out by writing it again, and crashes there): an answer's SDP for its codecs, a
  // transfer's sipfrag, a multipart body kept as bytes (sip_screen::kHiddenMultipart).
  // They are bounded by the stack's buffer.
  auto type = sip_screen::header(m, "Content-Type");
  const bool readable =
      type && (sip_screen::is_multipart(*type) ||
               (!m.request && sip_screen::has_type(*type, "application", "sdp")) ||
               (m.request && sip_screen::has_type(*type, "message", "sipfrag")));
  if (readable) {
    const char* body = b.belle_sip_message_get_body(msg);
    std::size_t size = b.belle_sip_message_get_body_size(msg);
    if (body && size > 0 && size < 65536) m.body.assign(body, size);
  }
  return m;
}

template <class T>
T* typed(const BelleSip& b, belle_sip_header_t* h, belle_sip_type_id_t id) {
  return h && b._belle_sip_object_is_instance_of(reinterpret_cast<belle_sip_object_t*>(h), id)
             ? reinterpret_cast<T*>(h)
             : nullptr;
}

// Mends a transfer's progress NOTIFY of ours whose sipfrag is `body` (see
// belle_sip_message_assign_body).
void final_progress(const BelleSip& b, belle_sip_message_t* msg, std::string_view body) {
  auto* req = reinterpret_cast<belle_sip_request_t*>(msg);
  const char* method = b.belle_sip_request_get_method(req);
  if (!method || std::strcmp(method, "NOTIFY") != 0) return;
  auto* event = b.belle_sip_message_get_header(msg, "Event");
  const char* e = event ? b.belle_sip_header_get_unparsed_value(event) : nullptr;
  if (!e || strncasecmp(e, "refer", 5) != 0) return;
  auto status = sip_screen::sipfrag_status(body);
  if (!status || (*status)[0] < '2') return;
  if (auto* state = typed<belle_sip_header_subscription_state_t>(
          b, b.belle_sip_message_get_header(msg, "Subscription-State"),
          BELLE_SIP_TYPE_ID(belle_sip_header_subscription_state_t))) {
    b.belle_sip_header_subscription_state_set_state(state, "terminated");
    b.belle_sip_header_subscription_state_set_reason(state, "noresource");
  }
}

// The body liblinphone gets in place of the one that came.
void replace_body(const BelleSip& b, belle_sip_message_t* msg, const sip_screen::Body& body) {
  b.belle_sip_message_set_body(msg, body.text.empty() ? nullptr : body.text.data(),
                               body.text.size());
  b.belle_sip_message_remove_header(msg, "Content-Type");
  b.belle_sip_message_remove_header(msg, "Content-Length");
  if (!body.type.empty())
    b.belle_sip_message_add_header(msg,
                                   b.belle_sip_header_create("Content-Type", body.type.c_str()));
  b.belle_sip_message_add_header(
      msg, b.belle_sip_header_create("Content-Length", std::to_string(body.text.size()).c_str()));
}

void refuse(const BelleSip& b, belle_sip_provider_t* prov, belle_sip_message_t* msg,
            const sip_screen::Verdict& v) {
  auto* req = reinterpret_cast<belle_sip_request_t*>(msg);
  belle_sip_response_t* resp = b.belle_sip_response_create_from_request(req, v.code);
  if (!resp) return;
  b.belle_sip_response_set_reason_phrase(resp, v.reason.c_str());
  for (const auto& h : v.headers)
    b.belle_sip_message_add_header(reinterpret_cast<belle_sip_message_t*>(resp),
                                   b.belle_sip_header_create(h.name.c_str(), h.value.c_str()));
  // Through a transaction of its own, which answers retransmissions and takes the ACK.
  belle_sip_server_transaction_t* t = b.belle_sip_provider_create_server_transaction(prov, req);
  if (t) b.belle_sip_server_transaction_send_response(t, resp);
  else b.belle_sip_object_unref(resp);
}

// The socket the SIP stack read last on this thread: the stack parses what it read right
// after reading it, so a message parsed here came from that socket.
thread_local int last_read = -1;

using RecvFrom = ssize_t (*)(int, void*, size_t, int, sockaddr*, socklen_t*);
using Recv = ssize_t (*)(int, void*, size_t, int);

// Looked up while the program starts, before any thread reads: the sound server's client
// reads with recv on threads of its own, and a first lookup from one of them left the engine
// without its sound devices.
const Recv next_recv = reinterpret_cast<Recv>(::dlsym(RTLD_NEXT, "recv"));
const RecvFrom next_recvfrom = reinterpret_cast<RecvFrom>(::dlsym(RTLD_NEXT, "recvfrom"));

ssize_t real_recv(int fd, void* buf, size_t len, int flags) {
  if (next_recv) return next_recv(fd, buf, len, flags);
  return ::syscall(SYS_recvfrom, fd, buf, len, flags, nullptr, nullptr);
}

ssize_t real_recvfrom(int fd, void* buf, size_t len, int flags, sockaddr* addr, socklen_t* alen) {
  if (next_recvfrom) return next_recvfrom(fd, buf, len, flags, addr, alen);
  return ::syscall(SYS_recvfrom, fd, buf, len, flags, addr, alen);
}

bool is_datagram_socket(int fd) {
  int type = 0;
  socklen_t len = sizeof type;
  return ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_DGRAM;
}

bool is_stream_socket(int fd) {
  int type = 0;
  socklen_t len = sizeof type;
  return ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_STREAM;
}

// The port of the far end of a connection, or 0.
int peer_port(int fd) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
  return 0;
}

// What the engine changes of a message the SIP stack has just read, before it reads the
// body: `head` is its header block as parsed.
void received(const BelleSip& b, belle_sip_message_t* m, std::string_view head) {
  // Nobody from outside marks a message for the screen.
  b.belle_sip_message_remove_header(m, sip_screen::kBadLength);
  if (datagram::stated_length(head).bad) {
    // No body can be framed by it: the message is taken without one and answered 400, as a
    // datagram is; what follows on the connection is read as the next message.
    b.belle_sip_message_remove_header(m, "Content-Length");
    b.belle_sip_message_add_header(m, b.belle_sip_header_create("Content-Length", "0"));
    b.belle_sip_message_add_header(m, b.belle_sip_header_create(sip_screen::kBadLength, "1"));
  }
  if (auto* ct = typed<belle_sip_header_content_type_t>(
          b, b.belle_sip_message_get_header(m, "Content-Type"),
          BELLE_SIP_TYPE_ID(belle_sip_header_content_type_t))) {
    const char* v =
        b.belle_sip_header_get_unparsed_value(reinterpret_cast<belle_sip_header_t*>(ct));
    if (v && sip_screen::is_multipart(v))
      b.belle_sip_header_content_type_set_type(ct,
                                               std::string(sip_screen::kHiddenMultipart).c_str());
  }
  // A request that came over a connection is answered on that connection: the stack would
  // answer to the port its Via names, opening a connection of its own there, which a far
  // end behind NAT or without a listening port never gets. With the connection's port as
  // rport the stack finds the connection it came on.
  if (b.belle_sip_message_is_request(m) && last_read >= 0 && is_stream_socket(last_read)) {
    auto* via = typed<belle_sip_header_via_t>(b, b.belle_sip_message_get_header(m, "Via"),
                                              BELLE_SIP_TYPE_ID(belle_sip_header_via_t));
    int port = peer_port(last_read);
    if (via && port > 0 && port != b.belle_sip_header_via_get_listening_port(via))
      b.belle_sip_header_via_set_rport(via, port);
  }
}

// A keep-alive takes a bad datagram's place: the stack reads it and drops it.
constexpr char kKeepAlive[] = "\r\n\r\n";

}  // namespace

Active active() { return Active{poll_seen, recv_seen, screen_seen}; }

}  // namespace interpose

extern "C" {

int poll(struct pollfd* fds, nfds_t n, int timeout) {
  interpose::poll_seen.store(true, std::memory_order_relaxed);
  wake::Waiter::observe(fds, n);
  timespec ts{};
  if (timeout >= 0) ts = {timeout / 1000, static_cast<long>(timeout % 1000) * 1'000'000};
  return ::ppoll(fds, n, timeout >= 0 ? &ts : nullptr, nullptr);
}

ssize_t recvfrom(int fd, void* buf, size_t len, int flags, struct sockaddr* addr, socklen_t* alen) {
  using namespace interpose;
  last_read = fd;
  ssize_t n = real_recvfrom(fd, buf, len, flags, addr, alen);
  if (n <= 0 || !buf) return n;
  const char first = static_cast<const char*>(buf)[0];
  if (!((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z'))) return n;
  if (!is_datagram_socket(fd)) return n;
  recv_seen.store(true, std::memory_order_relaxed);

  // A peek may see only the start of the datagram: judge the whole of it.
  std::string whole;
  std::string_view d(static_cast<const char*>(buf), static_cast<std::size_t>(n));
  if ((flags & MSG_PEEK) && static_cast<std::size_t>(n) == len) {
    whole.resize(65536);
    ssize_t m = real_recvfrom(fd, whole.data(), whole.size(), flags, nullptr, nullptr);
    if (m > 0) d = std::string_view(whole.data(), static_cast<std::size_t>(m));
  }
  auto v = datagram::check(d);
  switch (v.kind) {
    case datagram::Verdict::Kind::Pass:
      return n;
    case datagram::Verdict::Kind::Trim:
      return std::min<ssize_t>(n, static_cast<ssize_t>(v.size));
    case datagram::Verdict::Kind::AddLength:
      if (flags & MSG_PEEK) return n;
      if (auto grown = datagram::add_length(static_cast<char*>(buf), static_cast<std::size_t>(n),
                                            len, v.size))
        return static_cast<ssize_t>(grown);
      return n;
    case datagram::Verdict::Kind::Bad:
      break;
  }
  if (!(flags & MSG_PEEK)) {
    std::cerr << "sip: datagram that is no whole message dropped"
              << (v.answer.empty() ? "" : ", answered 400") << "\n";
    if (!v.answer.empty() && addr && alen)
      ::sendto(fd, v.answer.data(), v.answer.size(), MSG_NOSIGNAL, addr, *alen);
  }
  const std::size_t k = std::min(len, sizeof kKeepAlive - 1);
  std::memcpy(buf, kKeepAlive, k);
  return static_cast<ssize_t>(k);
}

ssize_t recv(int fd, void* buf, size_t len, int flags) {
  interpose::last_read = fd;
  return interpose::real_recv(fd, buf, len, flags);
}

belle_sip_message_t* belle_sip_message_parse_raw(const char* buff, size_t buff_length,
                                                 size_t* message_length) {
  using Parse = belle_sip_message_t* (*)(const char*, size_t, size_t*);
  static const auto next =
      reinterpret_cast<Parse>(::dlsym(RTLD_NEXT, "belle_sip_message_parse_raw"));
  if (!next) return nullptr;
  auto unfolded = sip_screen::unfold_headers(std::string_view(buff, buff_length));
  size_t parsed = 0;
  belle_sip_message_t* m = next(unfolded ? unfolded->data() : buff, buff_length, &parsed);
  if (message_length) *message_length = parsed;
  // A failed parse of a received header block may hand back half a message; a stream
  // connection keeps it and frees it once more when it closes. Without it the stack drops the
  // text as unreadable. (A transfer's sipfrag, parsed the same way, has no header block.)
  if (parsed == 0 && std::string_view(buff, buff_length).find("\r\n\r\n") != std::string_view::npos)
    return nullptr;
  const interpose::BelleSip& b = interpose::belle_sip();
  if (m && parsed > 0 && b.complete)
    interpose::received(b, m, std::string_view(unfolded ? unfolded->data() : buff, parsed));
  return m;
}

// liblinphone gives every body of a message it sends to the stack here; the NOTIFYs that
// report a transfer's progress are mended on the way: the one with a final status ends the
// subscription (liblinphone keeps it active after a failure), with the reason written once
// (it writes "reason=reason=noresource" after a success).
void belle_sip_message_assign_body(belle_sip_message_t* msg, char* body, size_t size) {
  using Assign = void (*)(belle_sip_message_t*, char*, size_t);
  static const auto next =
      reinterpret_cast<Assign>(::dlsym(RTLD_NEXT, "belle_sip_message_assign_body"));
  const interpose::BelleSip& b = interpose::belle_sip();
  if (b.complete && body && b.belle_sip_message_is_request(msg))
    interpose::final_progress(b, msg, std::string_view(body, size));
  if (next) next(msg, body, size);
}

// The engine encrypts media with SRTP only. While mediastreamer reports ZRTP, liblinphone
// counts it among the encryptions every call may take up and builds a ZRTP context for the
// audio stream of each call, before the INVITE goes out and before the incoming call rings.
unsigned char ms_zrtp_available() { return 0; }

void belle_sip_provider_dispatch_message(belle_sip_provider_t* prov, belle_sip_message_t* msg) {
  using namespace interpose;
  const BelleSip& b = belle_sip();
  if (!b.complete) {
    if (b.dispatch) b.dispatch(prov, msg);
    return;
  }
  screen_seen.store(true, std::memory_order_relaxed);
  sip_screen::Message m = view(b, msg);
  sip_screen::Verdict v = sip_screen::screen(m);
  if (v.kind == sip_screen::Verdict::Kind::Pass) {
    if (v.body) replace_body(b, msg, *v.body);
    if (sip_screen::note(m)) {
      auto* resp = reinterpret_cast<belle_sip_response_t*>(msg);
      b.belle_sip_response_set_status_code(resp, sip_screen::kRedirectSeenAs);
      b.belle_sip_response_set_reason_phrase(resp, "Redirected");
    }
    b.dispatch(prov, msg);
    return;
  }
  std::cerr << "sip: " << (m.request ? m.method : std::to_string(m.status))
            << (v.kind == sip_screen::Verdict::Kind::Answer
                    ? " answered " + std::to_string(v.code) + " " + v.reason
                    : std::string(" dropped"))
            << "\n";
  if (v.kind == sip_screen::Verdict::Kind::Answer && m.request) refuse(b, prov, msg, v);
  b.belle_sip_object_unref(msg);
}

}  // extern "C"
