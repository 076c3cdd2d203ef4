// Netstring framing for the engine control link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace netstring {

// Largest payload the encoder accepts (what a 9-digit header can state).
inline constexpr std::size_t MAX_FRAME = 999'999'999;
// Largest payload the decoder accepts.
inline constexpr std::size_t DECODER_LIMIT = 4'194'304;

struct NetstringError {
  enum class Kind { BadHeader, TooLong, MissingTerminator };
  Kind kind;
  std::uint64_t length = 0;  // TooLong: the announced length
  std::string display() const;
};

using Bytes = std::string;

// "{len}:{payload},". A payload over MAX_FRAME is a programming error.
Bytes encode(std::string_view payload);

class Decoder {
 public:
  // Appends the bytes; returns every frame now complete, in order, or the first error.
  std::expected<std::vector<Bytes>, NetstringError> push(std::string_view bytes);
  std::size_t buffered() const { return buf_.size(); }

 private:
  std::string buf_;
};

}  // namespace netstring
