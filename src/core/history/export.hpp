// The history as an XLSX workbook: one row per finished call, and a summary sheet.
#pragma once

#include "core/contacts/contacts.hpp"
#include "core/history/history.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

// `export` is a keyword of the language, so the module's namespace carries an underscore.
namespace export_ {

// One row of the sheet "Chiamate", made from one call record; fields in column order, then
// the start time the summary's period is taken from.
struct Row {
  std::string when;       // local "%Y-%m-%d %H:%M:%S"; empty when no calendar date
  std::string direction;  // "Entrata" or "Uscita"
  std::string number;     // user_part of the peer address
  std::string name;       // first matching contact, else the peer's display name, else empty
  std::string outcome;
  std::uint64_t duration_secs = 0;
  std::string forwarded_to;
  std::string line;
  std::uint64_t started_at = 0;
  bool operator==(const Row&) const = default;
};

// Account address of record -> the text of the column "Linea".
using LineLookup = std::function<std::string(std::string_view account)>;

// One row per record, in the records' order.
std::vector<Row> rows(const std::vector<history::CallRecord>& records,
                      const contacts::ContactStore& book, const LineLookup& line);

// "Risposta", "Inoltrata", "Persa", or what the SIP code of an unanswered outgoing call says.
std::string outcome(const history::CallRecord& r);

// The number shown for a SIP address: scheme dropped, cut at "@" or ";", "%23" as "#".
std::string user_part(std::string_view address);

class ExportError {
 public:
  enum class Kind { Empty, Dialog, Writer, Io };

  static ExportError empty() { return {Kind::Empty, {}}; }
  static ExportError dialog(std::string text) { return {Kind::Dialog, std::move(text)}; }
  static ExportError writer(std::string text) { return {Kind::Writer, std::move(text)}; }
  static ExportError io(const std::error_code& ec);

  Kind kind() const { return kind_; }
  std::string display() const;

 private:
  ExportError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

inline constexpr std::string_view kEmptyHistory = "Lo storico è vuoto";

// Writes the workbook to a temporary file beside `path` and renames it over `path` only once
// complete, so a failure leaves an earlier file of that name as it was.
std::expected<void, ExportError> write_xlsx(const std::filesystem::path& path,
                                            const std::vector<Row>& rows,
                                            std::string_view accounts);

}  // namespace export_
