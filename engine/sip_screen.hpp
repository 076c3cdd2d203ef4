// What the engine lets through to liblinphone of the SIP messages that reach it, and what it
// notes of them on the way.
//
// liblinphone 5.1 copies every address it handles into a 1,024-byte buffer and crashes on the
// cut result, aborts on a chat message it cannot parse, and accepts subscriptions and
// extensions the engine does not serve. The screen answers such requests itself before they
// get there. It also keeps what liblinphone does not tell: the Request-URI of incoming
// INVITEs (the account a call was sent to) and the target of a 3xx answer, which liblinphone
// would otherwise follow on its own.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sip_screen {

// The longest address (header value or Request-URI) handed on to liblinphone.
constexpr std::size_t kMaxAddress = 900;

struct Header {
  std::string name;   // as the SIP stack names it ("From", "Contact", an extension's own name)
  std::string value;  // the value as written back by the stack, without the name
};

struct Message {
  bool request = false;
  std::string method;  // of the request
  std::string uri;     // the Request-URI
  int status = 0;      // of a response
  std::string reason;  // of a response
  std::vector<Header> headers;
  // The body where the screen reads it (an SDP answer, a transfer's sipfrag, a multipart body),
  // else empty.
  std::string body;
};

struct Body {
  std::string type;  // the Content-Type; "" for no body at all
  std::string text;
};

struct Verdict {
  enum class Kind { Pass, Answer, Drop };
  Kind kind = Kind::Pass;
  int code = 0;
  std::string reason;
  std::vector<Header> headers;  // added to the answer
  // A message passed on reaches liblinphone with this body in place of its own.
  std::optional<Body> body;
};

// The verdict on one incoming message.
Verdict screen(const Message& m);

// belle-sip 5.1 crashes on a multipart body: on reading one whose Content-Type has no
// boundary, and on handing any of them to liblinphone. While the stack reads a message, a
// multipart type is renamed to this (interpose.cpp), so the stack keeps the body as plain
// bytes; the screen then hands liblinphone the SDP part alone, or refuses the message.
inline constexpr std::string_view kHiddenMultipart = "x-nuvora-multipart";
// The header the engine puts on a message read from a connection whose Content-Length frames
// no body (negative, not a number, two that differ): the screen answers it 400, as the
// datagram check answers such a datagram. Any such header from outside is taken off first.
inline constexpr const char* kBadLength = "X-Nuvora-Bad-Length";

// Whether a Content-Type value is of `type`/`subtype` (ASCII case ignored, parameters aside).
bool has_type(std::string_view content_type, std::string_view type, std::string_view subtype);
// Whether a Content-Type value is multipart, renamed or not.
bool is_multipart(std::string_view content_type);
// The content of the first SDP part of a multipart body, framed by the boundary that
// `content_type` names; none without a boundary, when the body does not follow it, or when
// no part is SDP.
std::optional<std::string> multipart_sdp(std::string_view content_type, std::string_view body);
// The status of a sipfrag's start line ("SIP/2.0 500 Call Error" gives "500 Call Error");
// none when it is no status line.
std::optional<std::string> sipfrag_status(std::string_view body);

// A copy of a message's header block with every folded line joined to the line before it
// (CRLF and the white space after it become blanks, so lengths stay the same); none when no
// header is folded. liblinphone's SIP stack cannot parse folded headers, and over TCP its
// failure leaves the connection to crash the engine when it closes.
std::optional<std::string> unfold_headers(std::string_view message);

// The value of the first header called `name` (ASCII case ignored), or none.
std::optional<std::string_view> header(const Message& m, std::string_view name);
// The method named by the CSeq header.
std::string cseq_method(const Message& m);
// The tag parameter of a From or To value ("" when there is none).
std::string tag_of(std::string_view address);
// The URI of an address value: what stands between "<" and ">", or the value up to its
// parameters.
std::string uri_of(std::string_view address);

// A 3xx answer to an INVITE, as it came.
struct Redirect {
  int code = 0;
  std::string reason;
  std::string target;  // the URI of its first Contact; empty when it had none
};

// The codecs (lower-case encoding names) of the first audio stream of an SDP body that is
// not refused (port 0); none when there is no such stream.
std::optional<std::vector<std::string>> audio_codecs(std::string_view sdp);

// The tags of a dialog of an INVITE of ours, from its answer.
struct Dialog {
  std::string local_tag;   // ours (From)
  std::string remote_tag;  // the far end's (To)
};

// What the screen noted of the messages it passed, by Call-ID; bounded, oldest dropped first.
class Notes {
 public:
  void dialog(const std::string& call_id, Dialog d);
  std::optional<Dialog> dialog(const std::string& call_id) const;
  // The codecs of the latest SDP answer to an INVITE of ours.
  void answer_codecs(const std::string& call_id, std::vector<std::string> codecs);
  std::optional<std::vector<std::string>> answer_codecs(const std::string& call_id) const;
  void request_uri(const std::string& call_id, const std::string& uri);
  std::optional<std::string> request_uri(const std::string& call_id) const;
  // The last status a transfer of the call reported: the far end's answer to our REFER when
  // it refused it, else the sipfrag of its latest progress NOTIFY ("500 Call Error").
  void transfer_status(const std::string& call_id, const std::string& status);
  std::optional<std::string> transfer_status(const std::string& call_id) const;
  void redirect(const std::string& call_id, Redirect r);
  // The 3xx answer noted for the call, taken out of the notes.
  std::optional<Redirect> take_redirect(const std::string& call_id);
  void forget(const std::string& call_id);

 private:
  static constexpr std::size_t kMax = 64;
  template <class V>
  using Table = std::vector<std::pair<std::string, V>>;
  template <class V>
  static void put(Table<V>& t, const std::string& key, V value);
  mutable std::mutex mu_;
  Table<std::string> uris_;
  Table<Redirect> redirects_;
  Table<std::vector<std::string>> codecs_;
  Table<Dialog> dialogs_;
  Table<std::string> transfers_;
};

// The notes of this process (the screen runs inside liblinphone's receive path).
Notes& notes();

// The status a 3xx answer to an INVITE is handed on with: liblinphone follows a redirect by
// itself (to the answer's Contact, or without one to the Contact of an earlier provisional
// answer), and tells nobody. The engine reports the redirect and the program places the new
// call, so liblinphone sees a plain failure.
constexpr int kRedirectSeenAs = 480;

// The screen's bookkeeping for a message about to be passed on (as it came, before the screen
// changed its body): notes the Request-URI of a new INVITE, the codecs and dialog tags of an
// answer, a 3xx answer to an INVITE, and how a transfer went. True when the message is a 3xx answer
// to an INVITE, whose status must become `kRedirectSeenAs`.
bool note(const Message& m);

}  // namespace sip_screen
