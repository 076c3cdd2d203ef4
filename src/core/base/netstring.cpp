// Netstring framing for the engine control link.
#include "core/base/netstring.hpp"

#include <cassert>
#include <cstdlib>

namespace netstring {

// Frames payloads as a decimal length, a colon, the bytes and a comma, and recovers them from a
// stream cut at arbitrary points. Decoder::push appends to buf_, extracts the complete frames and
// keeps an unfinished tail for the next call. On an error the frames found in that call are not
// returned and the faulty bytes stay in front, so later pushes fail too.
std::string NetstringError::display() const {
  switch (kind) {
    case Kind::BadHeader:
      return "intestazione netstring non valida";
    case Kind::TooLong:
      return "frame netstring troppo grande (" + std::to_string(length) + " byte)";
    case Kind::MissingTerminator:
      return "terminatore ',' mancante";
  }
  return {};
}

Bytes encode(std::string_view payload) {
  if (payload.size() > MAX_FRAME) std::abort();
  Bytes out;
  // At most nine digits, a colon and a comma: 11 extra bytes, within the 12 reserved.
  out.reserve(payload.size() + 12);
  out += std::to_string(payload.size());
  out += ':';
  out += payload;
  out += ',';
  return out;
}

std::expected<std::vector<Bytes>, NetstringError> Decoder::push(std::string_view bytes) {
  buf_.append(bytes);
  std::vector<Bytes> frames;
  std::size_t start = 0;  // frames before `start` are consumed
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  auto fail = [&](NetstringError e) {
    buf_.erase(0, start);
    return std::unexpected(e);
  };
  while (start < buf_.size()) {
    const std::string_view rest(buf_.data() + start, buf_.size() - start);
    const auto colon = rest.find(':');
    if (colon == std::string_view::npos) {
      if (rest.size() > 10) return fail({NetstringError::Kind::BadHeader});
      for (char c : rest)
        if (!is_digit(c)) return fail({NetstringError::Kind::BadHeader});
      break;  // the header is still arriving
    }
    // Nine digits at most keep n below 1,000,000,000, so the sum below cannot overflow.
    if (colon < 1 || colon > 9) return fail({NetstringError::Kind::BadHeader});
    std::uint64_t n = 0;
    for (std::size_t k = 0; k < colon; ++k) {
      if (!is_digit(rest[k])) return fail({NetstringError::Kind::BadHeader});
      n = n * 10 + static_cast<std::uint64_t>(rest[k] - '0');
    }
    // Checked before waiting for the payload, so an oversized frame is refused from its header
    // alone.
    if (n > DECODER_LIMIT) return fail({NetstringError::Kind::TooLong, n});
    // For "5:hello," colon is 1 and n is 5: 8 bytes are needed, with the comma at index 7.
    if (rest.size() < colon + n + 2) break;
    if (rest[colon + 1 + n] != ',') return fail({NetstringError::Kind::MissingTerminator});
    frames.emplace_back(rest.substr(colon + 1, n));
    start += colon + n + 2;
  }
  buf_.erase(0, start);
  return frames;
}

}  // namespace netstring
