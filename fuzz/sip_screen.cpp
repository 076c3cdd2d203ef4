// What the engine reads of SIP bytes from the network before liblinphone has them: the
// datagram check, the unfolding of headers and the screen, with the readers it uses (a
// multipart body's SDP part, a transfer's sipfrag, an answer's codecs). Any input is judged
// without a fault and in time linear in its size, and what is handed on comes from the input.
#include <algorithm>
#include <string>
#include <string_view>

#include "datagram.hpp"
#include "fuzz.hpp"
#include "sip_screen.hpp"

namespace {

using namespace std::string_view_literals;

// The message the SIP stack would hand the screen, read plainly: a start line, header lines
// up to the empty line, the body after it.
sip_screen::Message as_message(std::string_view d) {
  sip_screen::Message m;
  auto eol = std::min(d.find("\r\n"), d.size());
  std::string_view start = d.substr(0, eol);
  if (start.starts_with("SIP/2.0 ")) {
    std::string_view rest = start.substr(8);
    m.status = 0;
    for (std::size_t i = 0; i < std::min<std::size_t>(3, rest.size()); ++i)
      if (rest[i] >= '0' && rest[i] <= '9') m.status = m.status * 10 + (rest[i] - '0');
    if (rest.size() > 4) m.reason = std::string(rest.substr(4));
  } else {
    m.request = true;
    auto blank = start.find(' ');
    m.method = std::string(start.substr(0, blank));
    if (blank != std::string_view::npos) {
      std::string_view uri = start.substr(blank + 1);
      m.uri = std::string(uri.substr(0, uri.find(' ')));
    }
  }
  std::size_t pos = eol + 2;
  while (pos < d.size()) {
    auto end = d.find("\r\n", pos);
    if (end == std::string_view::npos) end = d.size();
    std::string_view line = d.substr(pos, end - pos);
    pos = end + 2;
    if (line.empty()) break;
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    m.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
  }
  if (pos < d.size()) m.body = std::string(d.substr(pos));
  return m;
}

bool within(std::string_view part, std::string_view whole) {
  return whole.find(part) != std::string_view::npos;
}

void check_datagram(std::string_view d) {
  const auto v = datagram::check(d);
  switch (v.kind) {
    case datagram::Verdict::Kind::Pass:
      break;
    case datagram::Verdict::Kind::Trim:
      FUZZ_CHECK(v.size < d.size());
      FUZZ_CHECK(datagram::check(d.substr(0, v.size)).kind == datagram::Verdict::Kind::Pass);
      break;
    case datagram::Verdict::Kind::AddLength: {
      std::string buf(d);
      buf.resize(d.size() + 64);
      const std::size_t grown = datagram::add_length(buf.data(), d.size(), buf.size(), v.size);
      FUZZ_CHECK(grown > d.size());
      FUZZ_CHECK(datagram::check(std::string_view(buf.data(), grown)).kind ==
                 datagram::Verdict::Kind::Pass);
      break;
    }
    case datagram::Verdict::Kind::Bad:
      FUZZ_CHECK(v.answer.empty() || v.answer.starts_with("SIP/2.0 400 Bad Request\r\n"));
      FUZZ_CHECK(v.answer.size() <= d.size() + 64);
      break;
  }
  // A connection's message is held to the same length rule.
  const auto end = d.find("\r\n\r\n");
  const bool sip = !d.empty() && ((d[0] >= 'A' && d[0] <= 'Z') || (d[0] >= 'a' && d[0] <= 'z'));
  if (sip && end != std::string_view::npos && v.kind != datagram::Verdict::Kind::Bad &&
      d.substr(0, end).find('\0') == std::string_view::npos)
    FUZZ_CHECK(!datagram::stated_length(d.substr(0, end + 4)).bad);
}

void check_unfolding(std::string_view d) {
  const auto u = sip_screen::unfold_headers(d);
  if (!u) return;
  FUZZ_CHECK(u->size() == d.size());
  const auto end = std::min(u->find("\r\n\r\n"), u->size());
  for (auto at = u->find("\r\n"); at != std::string::npos && at < end; at = u->find("\r\n", at + 2))
    FUZZ_CHECK(at + 2 >= u->size() || ((*u)[at + 2] != ' ' && (*u)[at + 2] != '\t'));
  FUZZ_CHECK(!sip_screen::unfold_headers(*u));
}

void check_screen(const sip_screen::Message& m) {
  const auto v = sip_screen::screen(m);
  std::size_t longest = m.request ? m.uri.size() : 0;
  for (const auto& h : m.headers)
    for (auto name : {"From"sv, "To"sv, "Contact"sv, "Route"sv, "Refer-To"sv})
      if (h.name == name) longest = std::max(longest, h.value.size());
  if (longest > sip_screen::kMaxAddress) FUZZ_CHECK(v.kind != sip_screen::Verdict::Kind::Pass);
  if (v.kind == sip_screen::Verdict::Kind::Answer) {
    FUZZ_CHECK(m.request);
    FUZZ_CHECK(v.code >= 400 && v.code <= 699);
  }
  if (v.kind == sip_screen::Verdict::Kind::Pass && v.body) {
    // Only what came is handed on: the SDP part of the body, or a sipfrag's start line.
    if (v.body->type == "application/sdp") FUZZ_CHECK(within(v.body->text, m.body));
    else if (v.body->type == "message/sipfrag")
      FUZZ_CHECK(v.body->text.starts_with("SIP/2.0 ") && v.body->text.ends_with("\r\n") &&
                 v.body->text.size() <= 256 + 2);
    else FUZZ_CHECK(v.body->type.empty() && v.body->text.empty());
  }
  if (v.kind == sip_screen::Verdict::Kind::Pass) (void)sip_screen::note(m);
}

void check_readers(const sip_screen::Message& m) {
  if (auto codecs = sip_screen::audio_codecs(m.body))
    for (const auto& c : *codecs) FUZZ_CHECK(!c.empty() && c != "telephone-event");
  if (auto type = sip_screen::header(m, "Content-Type"))
    if (auto sdp = sip_screen::multipart_sdp(*type, m.body)) FUZZ_CHECK(within(*sdp, m.body));
  if (auto status = sip_screen::sipfrag_status(m.body)) {
    FUZZ_CHECK(status->size() >= 3 && status->size() <= 256);
    FUZZ_CHECK(std::all_of(status->begin(), status->begin() + 3,
                           [](char c) { return c >= '0' && c <= '9'; }));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::string_view d = fuzz::as_text(data, size);
  check_datagram(d);
  check_unfolding(d);
  const auto unfolded = sip_screen::unfold_headers(d);
  const auto m = as_message(unfolded ? std::string_view(*unfolded) : d);
  check_screen(m);
  check_readers(m);
  return 0;
}
