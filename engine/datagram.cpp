// The framing of one SIP datagram: a datagram carries one whole message.
#include "datagram.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>
#include <vector>

#include "core/base/ids.hpp"
#include "core/base/text.hpp"

namespace datagram {
namespace {

// Compares the Content-Length that a SIP datagram states with the bytes that follow its empty
// line, and tells the caller what to do: pass it, cut it, insert the missing length with
// add_length, or drop it, perhaps with a 400 answer. The header block is first split into lines,
// from which both the length and the answer are taken. Those lines are views into the caller's
// buffer and must not outlive it or be used after it changes.
constexpr std::string_view kEnd = "\r\n\r\n";

// One header line split at its colon; the name in lower case.
struct Line {
  std::string name;
  std::string_view value;
  // Reaches over folded continuation lines, which `value` does not.
  std::string_view whole;
};

std::vector<Line> header_lines(std::string_view head) {
  std::vector<Line> out;
  std::size_t pos = head.find("\r\n");  // after the start line
  while (pos != std::string_view::npos && pos + 2 < head.size()) {
    std::size_t begin = pos + 2;
    std::size_t end = head.find("\r\n", begin);
    std::string_view line =
        head.substr(begin, end == std::string_view::npos ? head.npos : end - begin);
    pos = end;
    if (line.empty()) break;
    if (line.front() == ' ' || line.front() == '\t') {
      // A folded continuation belongs to the line before.
      if (!out.empty()) {
        const char* first = out.back().whole.data();
        // Both views lie in the same buffer, so the header is stretched from its first byte to the
        // end of this line, with the line break between them included.
        out.back().whole = std::string_view(first, line.data() + line.size() - first);
      }
      continue;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = line.substr(0, colon);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    out.push_back(Line{text::ascii_lower(name), value, line});
  }
  return out;
}

// CSeq is passed with an empty compact form. Without the check for that, a line that starts with
// its colon, and so has an empty name, would match it.
bool is(const Line& l, std::string_view full, std::string_view compact) {
  return l.name == full || (!compact.empty() && l.name == compact);
}

// "SIP/2.0 400 Bad Request" for a request, with the headers that tie it to the request.
std::string bad_request(std::string_view start, const std::vector<Line>& lines) {
  if (start.starts_with("SIP/")) return {};  // a response gets no answer
  std::string out = "SIP/2.0 400 Bad Request\r\n";
  bool via = false, from = false, to = false, call_id = false, cseq = false;
  // Every Via is copied, in order, because the response finds its way back by them; of the other
  // four only the first is kept.
  for (const auto& l : lines) {
    if (is(l, "via", "v")) {
      via = true;
    } else if (is(l, "from", "f")) {
      if (from) continue;
      from = true;
    } else if (is(l, "to", "t")) {
      if (to) continue;
      to = true;
      out += std::string(l.whole);
      // A response needs a tag in To; one is made up when the request had none.
      if (l.value.find(";tag=") == std::string_view::npos) out += ";tag=" + ids::random_hex(8);
      out += "\r\n";
      continue;
    } else if (is(l, "call-id", "i")) {
      if (call_id) continue;
      call_id = true;
    } else if (is(l, "cseq", "")) {
      if (cseq) continue;
      cseq = true;
    } else {
      continue;
    }
    out += std::string(l.whole) + "\r\n";
  }
  // Without all five headers the sender could not match the answer to its request, so none is
  // given.
  if (!via || !from || !to || !call_id || !cseq) return {};
  return out + "Content-Length: 0\r\n\r\n";
}

Length length_of(const std::vector<Line>& lines) {
  Length out;
  for (const auto& l : lines) {
    if (!is(l, "content-length", "l")) continue;
    std::size_t n = 0;
    auto [p, ec] = std::from_chars(l.value.data(), l.value.data() + l.value.size(), n);
    // "12" given twice is accepted; "12" with "13", "12abc", "-1", an empty value or a number too
    // large for size_t is bad.
    if (ec != std::errc{} || p != l.value.data() + l.value.size() || (out.value && *out.value != n))
      return Length{true, std::nullopt};
    out.value = n;
  }
  return out;
}

}  // namespace

Length stated_length(std::string_view head) {
  // The min keeps npos from wrapping round when 2 is added. A head without an empty line is read
  // whole, as substr stops at its end.
  return length_of(header_lines(head.substr(0, std::min(head.find(kEnd), head.size()) + 2)));
}

Verdict check(std::string_view d) {
  // SIP starts with a method or "SIP/"; RTP, RTCP, STUN and keep-alives do not.
  if (d.empty() || !((d[0] >= 'A' && d[0] <= 'Z') || (d[0] >= 'a' && d[0] <= 'z'))) return {};
  auto end = d.find(kEnd);
  std::string_view start = d.substr(0, d.find("\r\n"));
  if (end == std::string_view::npos) return Verdict{Verdict::Kind::Bad, 0, {}};
  // Keeps the line break of the last header but not the empty line.
  std::string_view head = d.substr(0, end + 2);
  auto lines = header_lines(head);
  auto bad = [&] { return Verdict{Verdict::Kind::Bad, 0, bad_request(start, lines)}; };
  if (head.find('\0') != std::string_view::npos) return bad();

  // With the empty line found at 196 in a datagram of 300 bytes, the body starts at 200 and has
  // 100. A stated 100 passes, 80 trims to 280, 120 is bad, and none asks for a length of 100.
  const std::size_t body = d.size() - (end + kEnd.size());
  const Length stated = length_of(lines);
  if (stated.bad) return bad();
  const std::optional<std::size_t> length = stated.value;
  if (!length) {
    if (body == 0) return {};
    return Verdict{Verdict::Kind::AddLength, body, {}};
  }
  if (*length > body) return bad();
  if (*length < body) return Verdict{Verdict::Kind::Trim, end + kEnd.size() + *length, {}};
  return {};
}

std::size_t add_length(char* buf, std::size_t len, std::size_t capacity, std::size_t body) {
  std::string_view d(buf, len);
  auto end = d.find(kEnd);
  if (end == std::string_view::npos) return 0;
  std::string line = "Content-Length: " + std::to_string(body) + "\r\n";
  // Checked before anything moves, so a return of 0 leaves the buffer as it was.
  if (len + line.size() > capacity) return 0;
  std::size_t at = end + 2;  // after the last header's line break
  // The ranges overlap, hence memmove. For a body of 100 the line takes 21 bytes, and 300 bytes
  // become 321.
  std::memmove(buf + at + line.size(), buf + at, len - at);
  std::memcpy(buf + at, line.data(), line.size());
  return len + line.size();
}

}  // namespace datagram
