// Delimited text (CSV) to records: the separator is the caller's, quotes as spreadsheets write.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace csv {

using Record = std::vector<std::string>;

// A fault of the reader, in its own words.
struct Error {
  std::string message;
  std::string display() const { return message; }
};

// Every record of `text`, the first one included. A record ends at LF, CR or CRLF; an empty
// line gives none; records may have any number of fields. A field that begins with '"' is
// quoted: separators and line breaks inside are its own, "" stands for one quote, and what
// follows the closing quote up to the next separator is appended. A '"' elsewhere is text.
// Nothing is trimmed. A quoted field still open at the end of the text is an error: it would
// silently take in every line after it.
std::expected<std::vector<Record>, Error> read(std::string_view text, char separator);

}  // namespace csv
