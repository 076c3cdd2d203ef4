// What the engine lets through to liblinphone of the SIP messages that reach it.
#include "sip_screen.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "core/base/text.hpp"

namespace sip_screen {
namespace {

// Headers whose values liblinphone turns into addresses.
constexpr std::string_view kAddressHeaders[] = {
    "From",
    "To",
    "Contact",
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
};

// Option tags a request may require of this engine.
constexpr std::string_view kSupported[] = {"replaces"};

bool is_address_header(std::string_view name) {
  return std::any_of(std::begin(kAddressHeaders), std::end(kAddressHeaders),
                     [&](std::string_view h) { return text::iequals_ascii(h, name); });
}

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The "<" that opens the URI of an address value, outside a quoted display name.
std::size_t angle_open(std::string_view v) {
  // A "<" inside the quoted name must not count: for "a<b" <sip:x@y>, quotes included, the result
  // is 6, not 2. A backslash skips the character after it, so an escaped quote does not end the
  // name.
  bool quoted = false;
  for (std::size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    if (quoted) {
      if (c == '\\') ++i;
      else if (c == '"') quoted = false;
    } else if (c == '"') {
      quoted = true;
    } else if (c == '<') {
      return i;
    }
  }
  return std::string_view::npos;
}

// Where the header parameters of an address value begin: after its "<...>", or after the URI
// of an address written without angle brackets.
std::size_t params_start(std::string_view v) {
  auto open = angle_open(v);
  // Without angle brackets the first ";" already starts the header's parameters, as SIP rules.
  // When there is none, or when a "<" is never closed, the result is the length of the value,
  // which callers can pass to substr and get nothing.
  if (open == std::string_view::npos) return std::min(v.find(';'), v.size());
  auto close = v.find('>', open);
  return close == std::string_view::npos ? v.size() : close + 1;
}

// The header parameters of an address value as (name, value) pairs, names in lower case.
std::vector<std::pair<std::string, std::string>> params_of(std::string_view v) {
  std::vector<std::pair<std::string, std::string>> out;
  // Parameters inside the brackets belong to the URI and are left out: <sip:a@b;lr>;tag=77 gives
  // only ("tag", "77").
  std::string_view rest = v.substr(params_start(v));
  while (!rest.empty()) {
    auto semi = rest.find(';');
    if (semi == std::string_view::npos) break;
    // Only the ";" is taken off here. The parameter itself stays in the rest, and the next search
    // runs over it to the following ";". A parameter without "=" gets an empty value.
    rest.remove_prefix(semi + 1);
    std::string_view p = rest.substr(0, std::min(rest.find(';'), rest.size()));
    auto eq = p.find('=');
    out.emplace_back(text::ascii_lower(trim_ascii(p.substr(0, eq))),
                     eq == std::string_view::npos ? "" : std::string(trim_ascii(p.substr(eq + 1))));
  }
  return out;
}

Verdict answer(int code, std::string reason, std::vector<Header> headers = {}) {
  return Verdict{Verdict::Kind::Answer, code, std::move(reason), std::move(headers), {}};
}

// The value of a parameter of a Content-Type value (name in any case, quotes taken off).
std::optional<std::string_view> type_param(std::string_view content_type, std::string_view name) {
  // The result is a view into content_type and lives no longer than it. The first parameter of
  // that name wins.
  std::string_view rest = content_type;
  for (auto semi = rest.find(';'); semi != std::string_view::npos; semi = rest.find(';')) {
    rest.remove_prefix(semi + 1);
    std::string_view p = rest.substr(0, std::min(rest.find(';'), rest.size()));
    auto eq = p.find('=');
    if (eq == std::string_view::npos || !text::iequals_ascii(trim_ascii(p.substr(0, eq)), name))
      continue;
    std::string_view v = trim_ascii(p.substr(eq + 1));
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    return v;
  }
  return std::nullopt;
}

// Whether a refer NOTIFY carries a sipfrag that liblinphone reads (it tests the same way).
bool is_transfer_progress(const Message& m) {
  if (!m.request || m.method != "NOTIFY") return false;
  auto event = header(m, "Event");
  auto type = header(m, "Content-Type");
  // The event is compared by its beginning because it may carry an id, as in "refer;id=93".
  return event && text::starts_with_ascii_ci(trim_ascii(*event), "refer") && type &&
         has_type(*type, "message", "sipfrag");
}

}  // namespace

// Parameters after the ";" play no part, so "Application/SDP; charset=utf-8" matches application
// and sdp. A value without a slash matches nothing.
bool has_type(std::string_view content_type, std::string_view type, std::string_view subtype) {
  std::string_view v =
      content_type.substr(0, std::min(content_type.find(';'), content_type.size()));
  auto slash = v.find('/');
  if (slash == std::string_view::npos) return false;
  return text::iequals_ascii(trim_ascii(v.substr(0, slash)), type) &&
         text::iequals_ascii(trim_ascii(v.substr(slash + 1)), subtype);
}

// Only the part before the slash decides, so multipart/mixed and multipart/related are treated
// alike. kHiddenMultipart is accepted as a second name for the same kind of body.
bool is_multipart(std::string_view content_type) {
  std::string_view type = content_type.substr(
      0, std::min({content_type.find('/'), content_type.find(';'), content_type.size()}));
  type = trim_ascii(type);
  return text::iequals_ascii(type, "multipart") || text::iequals_ascii(type, kHiddenMultipart);
}

// Walks the parts from delimiter to delimiter and returns a copy of the first one typed
// application/sdp. None means that there is no such part or that the framing is broken before one
// is found.
std::optional<std::string> multipart_sdp(std::string_view content_type, std::string_view body) {
  auto boundary = type_param(content_type, "boundary");
  // 70 characters is the longest boundary MIME allows.
  if (!boundary || boundary->empty() || boundary->size() > 70) return std::nullopt;
  const std::string delimiter = "--" + std::string(*boundary);
  const std::string between = "\r\n" + delimiter;
  // The first delimiter opens the body or a line after a preamble.
  std::size_t at = 0;
  if (!body.starts_with(delimiter)) {
    at = body.find(between);
    if (at == std::string_view::npos) return std::nullopt;
    // Steps over the line break, so that the loop starts with the position on the "--" of a
    // delimiter, as it does when the body opens with one.
    at += 2;
  }
  for (;;) {
    std::size_t after = at + delimiter.size();
    if (body.substr(after, 2) == "--") return std::nullopt;  // the close: no SDP part
    std::size_t eol = body.find("\r\n", after);
    // Only blanks may follow the delimiter on its line. This also stops at a longer boundary that
    // merely begins with ours: with "ab", the line "--abc" leaves "c" over.
    if (eol == std::string_view::npos || !trim_ascii(body.substr(after, eol - after)).empty())
      return std::nullopt;
    const std::size_t start = eol + 2;
    // The line break before a delimiter belongs to the delimiter, so the part ends ahead of it.
    // With boundary b1, a part holding "v=0", a line break and then "--b1--" has the content "v=0"
    // alone.
    const std::size_t next = body.find(between, start);
    if (next == std::string_view::npos) return std::nullopt;  // a part that never ends
    std::string_view part = body.substr(start, next - start);
    std::string_view head, content;
    // A part that starts with an empty line has no headers. Its head stays empty, the loop below
    // does not run, and the part cannot be taken for SDP.
    if (part.starts_with("\r\n")) {
      content = part.substr(2);
    } else {
      auto blank = part.find("\r\n\r\n");
      head = part.substr(0, std::min(blank, part.size()));
      if (blank != std::string_view::npos) content = part.substr(blank + 4);
    }
    for (std::size_t line = 0; line < head.size();) {
      auto end = std::min(head.find("\r\n", line), head.size());
      std::string_view h = head.substr(line, end - line);
      // On the last header line this goes past the end of the head, which ends the loop.
      line = end + 2;
      auto colon = h.find(':');
      if (colon == std::string_view::npos) continue;
      std::string_view name = trim_ascii(h.substr(0, colon));
      // "c" is SIP's short form of Content-Type.
      if ((text::iequals_ascii(name, "Content-Type") || text::iequals_ascii(name, "c")) &&
          has_type(h.substr(colon + 1), "application", "sdp"))
        return std::string(content);
    }
    // Back on the "--" of the delimiter just found, as the top of the loop expects. Each turn
    // moves forward, so the loop ends.
    at = next + 2;
  }
}

// Turns a first line such as "SIP/2.0 180 Ringing" into "180 Ringing"; without a reason the code
// stands alone. Lines after the first are ignored.
std::optional<std::string> sipfrag_status(std::string_view body) {
  std::string_view line = body.substr(0, std::min(body.find('\n'), body.size()));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  constexpr std::string_view kVersion = "SIP/2.0 ";
  if (!line.starts_with(kVersion) || line.size() > 256) return std::nullopt;
  std::string_view rest = line.substr(kVersion.size());
  // The code is exactly three digits: "2000" fails because its fourth character is not a blank.
  if (rest.size() < 3 || !text::is_ascii_digits(rest.substr(0, 3)) ||
      (rest.size() > 3 && rest[3] != ' '))
    return std::nullopt;
  // The text is put back into a SIP body by screen() and kept as a status by note(), so control
  // characters other than a tab make the line unusable.
  for (char c : rest)
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t') return std::nullopt;
  std::string_view reason = trim_ascii(rest.substr(3));
  return std::string(rest.substr(0, 3)) + (reason.empty() ? "" : " " + std::string(reason));
}

// Joins folded header lines by writing two blanks over each line break that a blank or tab
// follows. None means that nothing was folded, so the message can be used as it is and no copy is
// made.
std::optional<std::string> unfold_headers(std::string_view message) {
  // The search stops at the empty line, which leaves the body untouched even where one of its
  // lines begins with a blank.
  const std::size_t end = std::min(message.find("\r\n\r\n"), message.size());
  std::optional<std::string> out;
  for (std::size_t i = message.find("\r\n"); i != std::string_view::npos && i < end;
       i = message.find("\r\n", i + 2)) {
    if (i + 2 >= message.size() || (message[i + 2] != ' ' && message[i + 2] != '\t')) continue;
    // The copy is made at the first fold. Since two characters replace two, positions found in the
    // message stay valid in the copy, and the length does not change.
    if (!out) out.emplace(message);
    (*out)[i] = ' ';
    (*out)[i + 1] = ' ';
  }
  return out;
}

// Gives the first header of that name; code that must see repeated ones walks m.headers itself.
// The view points into the message, which has to outlive it.
std::optional<std::string_view> header(const Message& m, std::string_view name) {
  for (const auto& h : m.headers)
    if (text::iequals_ascii(h.name, name)) return std::string_view(h.value);
  return std::nullopt;
}

// The second word of "314 INVITE". Empty when the header is missing or has no method, which then
// equals no method a caller tests for.
std::string cseq_method(const Message& m) {
  auto v = header(m, "CSeq");
  if (!v) return {};
  auto parts = text::split_blanks(*v);
  return parts.size() >= 2 ? std::string(parts[1]) : std::string{};
}

// A missing tag and an empty one look the same to callers: both give an empty string.
std::string tag_of(std::string_view address) {
  for (const auto& [name, value] : params_of(address))
    if (name == "tag") return value;
  return {};
}

// For "Bob" <sip:bob@x;lr>;q=1 this is sip:bob@x;lr, with the URI's own parameters. Without
// brackets the text ends at the first ";". If a "<" is never closed, the whole value comes back
// trimmed.
std::string uri_of(std::string_view address) {
  auto lt = angle_open(address);
  if (lt != std::string_view::npos) {
    auto gt = address.find('>', lt);
    if (gt != std::string_view::npos) return std::string(address.substr(lt + 1, gt - lt - 1));
  }
  return std::string(trim_ascii(address.substr(0, params_start(address))));
}

// The checks run from the message's form to its meaning, and the first that fails decides. What
// passes may still leave with its body replaced.
Verdict screen(const Message& m) {
  std::size_t longest = m.request ? m.uri.size() : 0;
  for (const auto& h : m.headers)
    if (is_address_header(h.name)) longest = std::max(longest, h.value.size());
  if (longest > kMaxAddress) {
    // Nothing answers a response in SIP, so an unwanted one can only be dropped.
    if (!m.request) return Verdict{Verdict::Kind::Drop};
    return answer(400, "Address Too Long");
  }
  if (header(m, kBadLength)) {
    // An ACK is a request that gets no answer either.
    if (!m.request || m.method == "ACK") return Verdict{Verdict::Kind::Drop};
    return answer(400, "Bad Request");
  }
  // liblinphone gets a multipart body's SDP part alone (a SIP-I gateway sends ISUP beside it),
  // or no body; and a transfer's sipfrag as its start line alone, the one form it reads.
  const auto type = header(m, "Content-Type");
  const bool multipart = type && is_multipart(*type);
  const auto sdp = multipart ? multipart_sdp(*type, m.body) : std::nullopt;
  const auto progress = is_transfer_progress(m) ? sipfrag_status(m.body) : std::nullopt;
  // Used at every exit that lets a message through, so that the body replacement is not lost on
  // any of them. The body is set only for multipart and for transfer progress; for other messages
  // it stays unset.
  auto pass = [&] {
    Verdict v;
    if (multipart) v.body = sdp ? Body{"application/sdp", *sdp} : Body{};
    else if (progress) v.body = Body{"message/sipfrag", "SIP/2.0 " + *progress + "\r\n"};
    return v;
  };
  // These take no refusal: responses and ACK are never answered, and SIP allows no Require in a
  // CANCEL. They leave before the checks that reply with an error, so a multipart response without
  // SDP passes with an empty body where a request gets 415.
  if (!m.request || m.method == "ACK" || m.method == "CANCEL") return pass();

  // Each tag once, in the order they came; a set keeps a long Require list linear.
  std::vector<std::string> unsupported;
  std::set<std::string, std::less<>> seen;
  for (const auto& h : m.headers) {
    if (!text::iequals_ascii(h.name, "Require")) continue;
    std::string_view rest = h.value;
    while (!rest.empty()) {
      auto comma = rest.find(',');
      std::string tag = text::ascii_lower(trim_ascii(rest.substr(0, comma)));
      rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
      // "Require: 100rel, replaces, 100rel" leaves one entry, 100rel, and the 420 names just that
      // tag. Tags are lowered first, so case makes no difference to the comparison or to the
      // duplicates.
      if (tag.empty() ||
          std::find(std::begin(kSupported), std::end(kSupported), tag) != std::end(kSupported))
        continue;
      if (seen.insert(tag).second) unsupported.push_back(std::move(tag));
    }
  }
  if (!unsupported.empty()) {
    std::string list;
    for (const auto& t : unsupported) list += (list.empty() ? "" : ", ") + t;
    return answer(420, "Bad Extension", {{"Unsupported", list}});
  }

  // Placed ahead of the dialog test, so it holds for requests inside a call as well.
  if (multipart && !sdp)
    return answer(415, "Unsupported Media Type", {{"Accept", "application/sdp"}});

  auto to = header(m, "To");
  // A tag in To marks a request inside a dialog. A request with no To header at all is treated as
  // one outside.
  if (to && !tag_of(*to).empty()) return pass();  // within a dialog: liblinphone matches it
  // Outside a dialog the engine serves calls only: it watches others, nobody watches it.
  if (m.method == "SUBSCRIBE" || m.method == "PUBLISH") return answer(489, "Bad Event");
  if (m.method == "NOTIFY") return answer(481, "Subscription Does Not Exist");
  if (m.method == "REFER") return answer(603, "Decline");
  if (m.method == "INVITE") {
    // An invitation to a group chat (a Contact with the "text" feature) is not a call.
    for (const auto& h : m.headers) {
      if (!text::iequals_ascii(h.name, "Contact")) continue;
      // Only parameters outside the brackets count: <sip:a@b>;text is refused, <sip:a@b;text> is
      // not.
      for (const auto& [name, value] : params_of(h.value))
        if (name == "text") return answer(488, "Not Acceptable Here");
    }
  }
  return pass();
}

// The caller must hold the lock; none is taken here. Entries run from oldest to newest: an
// existing key is removed and added again at the end, which makes it the newest, and a full table
// loses its oldest entry. The old entry goes first, so that updating a key in a full table pushes
// out no other call.
template <class V>
void Notes::put(Table<V>& t, const std::string& key, V value) {
  std::erase_if(t, [&](const auto& e) { return e.first == key; });
  if (t.size() >= kMax) t.erase(t.begin());
  t.emplace_back(key, std::move(value));
}

// Names in the order the stream lists them. None means no audio stream in use; an empty list means
// there is one, but no codec in it has a known name. Formats 8 96 101, with 96 mapped to
// opus/48000/2 and 101 to telephone-event/8000, give pcma and opus.
std::optional<std::vector<std::string>> audio_codecs(std::string_view sdp) {
  // The payload types SIP assigns once and for all, by number.
  static const std::pair<std::string_view, const char*> kStatic[] = {
      {"0", "pcmu"}, {"3", "gsm"}, {"4", "g723"}, {"8", "pcma"}, {"9", "g722"}, {"18", "g729"}};
  // One pass over the lines: the stream's formats from its m= line, the names its a=rtpmap
  // lines give them, up to the next m= line.
  std::optional<std::vector<std::string_view>> formats;
  // The keys are views into sdp, which stays in place for the whole call.
  std::map<std::string_view, std::string, std::less<>> names;
  for (std::size_t pos = 0; pos < sdp.size();) {
    auto end = sdp.find('\n', pos);
    std::string_view l = sdp.substr(pos, end == std::string_view::npos ? sdp.npos : end - pos);
    pos = end == std::string_view::npos ? sdp.size() : end + 1;
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    if (l.starts_with("m=")) {
      // The lines after the next m= describe another stream, which may use the same numbers for
      // other codecs.
      if (formats) break;
      if (!l.starts_with("m=audio ")) continue;
      auto parts = text::split_blanks(l.substr(2));
      // Port 0 marks a stream that was refused or switched off; a later audio stream may still be
      // the one in use.
      if (parts.size() < 3 || parts[1] == "0") continue;
      formats.emplace(parts.begin() + 3, parts.end());
    } else if (formats && l.starts_with("a=rtpmap:")) {
      std::string_view rest = l.substr(9);
      auto blank = rest.find(' ');
      if (blank == std::string_view::npos) continue;
      std::string_view enc = rest.substr(blank + 1);
      names.insert_or_assign(rest.substr(0, blank),
                             text::ascii_lower(enc.substr(0, enc.find('/'))));
    }
  }
  if (!formats) return std::nullopt;
  std::vector<std::string> out;
  for (std::string_view f : *formats) {
    std::string name;
    // A name from a=rtpmap goes before the fixed table. A number found in neither is left out, and
    // so is telephone-event, which carries key presses and not sound.
    if (auto it = names.find(f); it != names.end()) name = it->second;
    else
      for (const auto& [pt, n] : kStatic)
        if (f == pt) name = n;
    if (!name.empty() && name != "telephone-event") out.push_back(std::move(name));
  }
  return out;
}

// The setters and getters of this class take the lock themselves, so neither may be called while
// it is held.
void Notes::dialog(const std::string& call_id, Dialog d) {
  std::lock_guard lock(mu_);
  put(dialogs_, call_id, std::move(d));
}

// Returns a copy made under the lock; later changes to the table do not reach it.
std::optional<Dialog> Notes::dialog(const std::string& call_id) const {
  std::lock_guard lock(mu_);
  for (const auto& [k, v] : dialogs_)
    if (k == call_id) return v;
  return std::nullopt;
}

// A later answer for the same call replaces the list, so the codecs of a 200 take the place of
// those of a 183.
void Notes::answer_codecs(const std::string& call_id, std::vector<std::string> codecs) {
  std::lock_guard lock(mu_);
  put(codecs_, call_id, std::move(codecs));
}

std::optional<std::vector<std::string>> Notes::answer_codecs(const std::string& call_id) const {
  std::lock_guard lock(mu_);
  for (const auto& [k, v] : codecs_)
    if (k == call_id) return v;
  return std::nullopt;
}

void Notes::request_uri(const std::string& call_id, const std::string& uri) {
  std::lock_guard lock(mu_);
  put(uris_, call_id, uri);
}

std::optional<std::string> Notes::request_uri(const std::string& call_id) const {
  std::lock_guard lock(mu_);
  for (const auto& [k, v] : uris_)
    if (k == call_id) return v;
  return std::nullopt;
}

// Only the latest status is kept, whether it came from a NOTIFY or from a refused REFER.
void Notes::transfer_status(const std::string& call_id, const std::string& status) {
  std::lock_guard lock(mu_);
  put(transfers_, call_id, status);
}

std::optional<std::string> Notes::transfer_status(const std::string& call_id) const {
  std::lock_guard lock(mu_);
  for (const auto& [k, v] : transfers_)
    if (k == call_id) return v;
  return std::nullopt;
}

void Notes::redirect(const std::string& call_id, Redirect r) {
  std::lock_guard lock(mu_);
  put(redirects_, call_id, std::move(r));
}

// Hands the redirect over once: the entry is removed as it is read, and a second call for the same
// id gets none.
std::optional<Redirect> Notes::take_redirect(const std::string& call_id) {
  std::lock_guard lock(mu_);
  for (auto it = redirects_.begin(); it != redirects_.end(); ++it)
    if (it->first == call_id) {
      Redirect v = std::move(it->second);
      redirects_.erase(it);
      return v;
    }
  return std::nullopt;
}

// Clears all five tables under a single lock, so no reader sees a call half forgotten. An unknown
// id changes nothing. A table added to the class needs its line here too.
void Notes::forget(const std::string& call_id) {
  std::lock_guard lock(mu_);
  std::erase_if(uris_, [&](const auto& e) { return e.first == call_id; });
  std::erase_if(redirects_, [&](const auto& e) { return e.first == call_id; });
  std::erase_if(codecs_, [&](const auto& e) { return e.first == call_id; });
  std::erase_if(dialogs_, [&](const auto& e) { return e.first == call_id; });
  std::erase_if(transfers_, [&](const auto& e) { return e.first == call_id; });
}

// Built at the first call, which C++ makes safe between threads, and then shared by the whole
// process.
Notes& notes() {
  static Notes n;
  return n;
}

// Records what a message tells about its call, under the Call-ID. The result is true only for a
// 3xx answer to an INVITE, the one case in which a redirect has been stored for take_redirect().
bool note(const Message& m) {
  auto call_id = header(m, "Call-ID");
  if (!call_id) return false;
  std::string id(trim_ascii(*call_id));
  if (m.request) {
    auto to = header(m, "To");
    // Only an INVITE that opens a call counts. One sent within a call has a tag in To, and its URI
    // must not replace the one first called.
    if (m.method == "INVITE" && (!to || tag_of(*to).empty())) notes().request_uri(id, m.uri);
    if (is_transfer_progress(m))
      if (auto status = sipfrag_status(m.body)) notes().transfer_status(id, *status);
    return false;
  }
  // A response does not name its method in its first line; CSeq repeats that of the request it
  // answers.
  const std::string method = cseq_method(m);
  if (method == "REFER" && m.status >= 300) {
    // The far end's words, as far as a line on the call screen shows them.
    std::string_view reason = trim_ascii(std::string_view(m.reason).substr(0, 200));
    notes().transfer_status(
        id, std::to_string(m.status) + (reason.empty() ? "" : " " + std::string(reason)));
  }
  if (method != "INVITE") return false;
  auto type = header(m, "Content-Type");
  // From 180 on, so that a ringing or progress answer with SDP already gives codecs, before the
  // call is taken.
  if (m.status >= 180 && m.status < 300 && type) {
    if (has_type(*type, "application", "sdp")) {
      // SDP without an audio stream in use leaves an earlier list as it was.
      if (auto codecs = audio_codecs(m.body)) notes().answer_codecs(id, std::move(*codecs));
    } else if (is_multipart(*type)) {
      // liblinphone gets its SDP part alone; without one, the answer offers no codec at all.
      auto sdp = multipart_sdp(*type, m.body);
      notes().answer_codecs(id, sdp ? audio_codecs(*sdp).value_or(std::vector<std::string>{})
                                    : std::vector<std::string>{});
    }
  }
  // The dialog is noted from a 2xx alone, when both tags come from the answer that set up the
  // call. The pair is in From, To order, as the INVITE was sent.
  if (m.status >= 200 && m.status < 300) {
    auto from = header(m, "From");
    auto to = header(m, "To");
    if (from && to) notes().dialog(id, Dialog{tag_of(*from), tag_of(*to)});
  }
  if (m.status < 300 || m.status > 399) return false;
  auto contact = header(m, "Contact");
  // Without a Contact the redirect is still stored, with an empty target. With several, the first
  // is used.
  notes().redirect(id, Redirect{m.status, m.reason, contact ? uri_of(*contact) : std::string{}});
  return true;
}

}  // namespace sip_screen
