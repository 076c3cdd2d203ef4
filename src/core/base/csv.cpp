// Delimited text (CSV) to records: the separator is the caller's, quotes as spreadsheets write.
#include "core/base/csv.hpp"

namespace csv {

std::expected<std::vector<Record>, Error> read(std::string_view text, char separator) {
  std::vector<Record> records;
  Record record;
  std::string field;
  bool started = false;  // the current record has consumed something
  std::size_t line = 1;
  std::size_t i = 0;
  const std::size_t n = text.size();

  auto end_record = [&] {
    record.push_back(std::move(field));
    field.clear();
    records.push_back(std::move(record));
    record.clear();
    started = false;
  };
  // Consumes a line break at i: CRLF, CR or LF.
  auto line_break = [&] {
    if (text[i] == '\r' && i + 1 < n && text[i + 1] == '\n') ++i;
    ++i;
    ++line;
  };

  while (i < n) {
    // At the start of a field.
    if (text[i] == '"') {
      const std::size_t opened_on = line;
      started = true;
      ++i;
      for (;;) {
        if (i >= n)
          return std::unexpected(Error{"virgolette non chiuse nel campo che inizia alla riga " +
                                       std::to_string(opened_on)});
        const char c = text[i];
        if (c == '"') {
          if (i + 1 < n && text[i + 1] == '"') {
            field.push_back('"');
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        if (c == '\n' || (c == '\r' && !(i + 1 < n && text[i + 1] == '\n'))) ++line;
        field.push_back(c);
        ++i;
      }
    }
    // The unquoted part, or what follows a closing quote.
    while (i < n && text[i] != separator && text[i] != '\r' && text[i] != '\n') {
      field.push_back(text[i]);
      started = true;
      ++i;
    }
    if (i >= n) break;
    if (text[i] == separator) {
      record.push_back(std::move(field));
      field.clear();
      started = true;
      ++i;
      continue;
    }
    if (started) end_record();
    line_break();
  }
  if (started) end_record();
  return records;
}

}  // namespace csv
