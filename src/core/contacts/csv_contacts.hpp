// The CSV reader of the import: a table with a header row (Italian or English names) to contacts.
#pragma once

#include "core/contacts/contacts.hpp"

#include <expected>
#include <string_view>
#include <vector>

namespace contacts {

// The separator of a table: the most frequent of ';', ',' and tab on its first line, the later
// of them on a tie (a line with none gives tab).
char csv_separator(std::string_view text);

// One contact per data row that has a name or a company, in row order, each with an empty id
// and the source "import". Columns are found by their header texts (trimmed, full lower case);
// every column whose header names a kind of telephone (not a postal code) gives one phone per
// row, or one for each number of a cell that joins several with " ::: ". Fails with the CSV
// error when the reader refuses the text.
std::expected<std::vector<Contact>, ContactError> parse_csv(std::string_view text);

}  // namespace contacts
