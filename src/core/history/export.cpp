// The history as an XLSX workbook: one row per finished call, and a summary sheet.
#include "core/history/export.hpp"

#include "core/base/fs.hpp"
#include "core/base/text.hpp"
#include "core/base/time.hpp"

#include <xlsxwriter.h>

#include <algorithm>
#include <charconv>

namespace export_ {

namespace {

constexpr const char* kWhenPattern = "%Y-%m-%d %H:%M:%S";

// The address book's caller lookup for the rows, built once per export.
// The first word of a text (Unicode white space between words), or empty.
std::string_view first_word(std::string_view s) {
  s = text::trim_start(s);
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t next = pos;
    if (text::is_white_space(text::next_code_point(s, next))) break;
    pos = next;
  }
  return s.substr(0, pos);
}

// A decimal number from 0 to 65535 with an optional leading "+".
std::optional<unsigned> sip_code(std::string_view word) {
  if (word.starts_with('+')) word.remove_prefix(1);
  if (word.empty()) return std::nullopt;
  std::uint16_t v = 0;
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
  if (ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return v;
}

// "YYYY-MM-DD HH:MM:SS" as the writer's date and time; none for anything else.
std::optional<lxw_datetime> read_when(std::string_view when) {
  if (when.size() != 19 || when[4] != '-' || when[7] != '-' || when[10] != ' ' || when[13] != ':' ||
      when[16] != ':')
    return std::nullopt;
  auto num = [&](std::size_t at, std::size_t len, int lo, int hi) -> std::optional<int> {
    int v = 0;
    for (std::size_t i = at; i < at + len; ++i) {
      if (when[i] < '0' || when[i] > '9') return std::nullopt;
      v = v * 10 + (when[i] - '0');
    }
    if (v < lo || v > hi) return std::nullopt;
    return v;
  };
  const auto y = num(0, 4, 1900, 9999), mo = num(5, 2, 1, 12), d = num(8, 2, 1, 31),
             h = num(11, 2, 0, 23), mi = num(14, 2, 0, 59), s = num(17, 2, 0, 59);
  if (!y || !mo || !d || !h || !mi || !s) return std::nullopt;
  return lxw_datetime{*y, *mo, *d, *h, *mi, static_cast<double>(*s)};
}

// Day/month/year of a row's start for the summary's period line.
std::string period_date(const Row& r) {
  if (text::char_count(r.when) < 10) return r.when;
  const std::string_view date = text::take_chars(r.when, 10);
  std::vector<std::string_view> parts;
  std::size_t from = 0;
  for (std::size_t at; (at = date.find('-', from)) != std::string_view::npos; from = at + 1)
    parts.push_back(date.substr(from, at - from));
  parts.push_back(date.substr(from));
  if (parts.size() != 3) return r.when;
  return std::string(parts[2]) + "/" + std::string(parts[1]) + "/" + std::string(parts[0]);
}

// A text as a cell can hold it. XML has no place for NUL, U+FFFE and U+FFFF (the writer puts
// the last two in as they are, and spreadsheet programs then refuse the whole file), nor for
// bytes that are no UTF-8: each becomes U+FFFD. The writer escapes the other control
// characters as "_x0001_", which readers turn back into the character: a "_x" of the text
// that would read as such an escape gets its underscore escaped the same way.
std::string cell_text(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto is_hex = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
  };
  std::size_t at = 0;
  while (at < s.size()) {
    const std::size_t from = at;
    const char32_t c = text::next_code_point(s, at);
    if (c == 0 || c == 0xFFFE || c == 0xFFFF) {
      text::append_utf8(out, 0xFFFD);
    } else if (c == '_' && s.size() - from >= 7 && s[from + 1] == 'x' && is_hex(s[from + 2]) &&
               is_hex(s[from + 3]) && is_hex(s[from + 4]) && is_hex(s[from + 5]) &&
               s[from + 6] == '_') {
      out += "_x005F_";
    } else {
      text::append_utf8(out, c);
    }
  }
  return out;
}

// Keeps the first failure of a run of writer operations.
struct Writer {
  lxw_error first = LXW_NO_ERROR;
  void operator()(lxw_error e) {
    if (first == LXW_NO_ERROR) first = e;
  }
  // Every text of the workbook goes in through here.
  void text(lxw_worksheet* ws, lxw_row_t row, lxw_col_t col, std::string_view s,
            lxw_format* format = nullptr) {
    (*this)(worksheet_write_string(ws, row, col, cell_text(s).c_str(), format));
  }
};

lxw_error fill(lxw_workbook* wb, const std::vector<Row>& rows, std::string_view accounts) {
  lxw_format* header = workbook_add_format(wb);
  lxw_format* date = workbook_add_format(wb);
  lxw_format* duration = workbook_add_format(wb);
  lxw_format* title = workbook_add_format(wb);
  if (!header || !date || !duration || !title) return LXW_ERROR_MEMORY_MALLOC_FAILED;
  format_set_bold(header);
  format_set_font_color(header, 0xFFFFFF);
  format_set_bg_color(header, 0x0F766E);
  format_set_pattern(header, LXW_PATTERN_SOLID);
  format_set_align(header, LXW_ALIGN_CENTER);
  format_set_num_format(date, "dd/mm/yyyy hh:mm");
  format_set_num_format(duration, "[h]:mm:ss");
  format_set_bold(title);

  Writer w;
  lxw_worksheet* calls = workbook_add_worksheet(wb, "Chiamate");
  if (!calls) return LXW_ERROR_MEMORY_MALLOC_FAILED;
  struct Column {
    const char* header;
    double width;
  };
  static constexpr Column kColumns[] = {
      {"Data e ora", 17}, {"Direzione", 10}, {"Numero", 18},      {"Nome", 28},
      {"Esito", 18},      {"Durata", 10},    {"Inoltrata a", 18}, {"Linea", 20},
  };
  for (lxw_col_t c = 0; c < std::size(kColumns); ++c) {
    w.text(calls, 0, c, kColumns[c].header, header);
    w(worksheet_set_column(calls, c, c, kColumns[c].width, nullptr));
  }
  lxw_row_t at = 1;
  for (const Row& r : rows) {
    if (const auto dt = read_when(r.when)) {
      lxw_datetime value = *dt;
      w(worksheet_write_datetime(calls, at, 0, &value, date));
    } else {
      w.text(calls, at, 0, r.when);
    }
    w.text(calls, at, 1, r.direction);
    w.text(calls, at, 2, r.number);
    w.text(calls, at, 3, r.name);
    w.text(calls, at, 4, r.outcome);
    w(worksheet_write_number(calls, at, 5, static_cast<double>(r.duration_secs) / 86400.0,
                             duration));
    w.text(calls, at, 6, r.forwarded_to);
    w.text(calls, at, 7, r.line);
    ++at;
  }
  worksheet_freeze_panes(calls, 1, 0);
  const lxw_row_t last = rows.empty() ? 1 : static_cast<lxw_row_t>(rows.size());
  w(worksheet_autofilter(calls, 0, 0, last, 7));

  std::uint64_t talk = 0;
  std::size_t in = 0, in_answered = 0, in_missed = 0, in_forwarded = 0, out = 0, out_answered = 0;
  for (const Row& r : rows) {
    talk += r.duration_secs;
    if (r.direction == "Entrata") {
      ++in;
      in_answered += r.outcome == "Risposta";
      in_missed += r.outcome == "Persa";
      in_forwarded += r.outcome == "Inoltrata";
    } else if (r.direction == "Uscita") {
      ++out;
      out_answered += r.outcome == "Risposta";
    }
  }

  lxw_worksheet* summary = workbook_add_worksheet(wb, "Riepilogo");
  if (!summary) return LXW_ERROR_MEMORY_MALLOC_FAILED;
  w(worksheet_set_column(summary, 0, 0, 32, nullptr));
  w(worksheet_set_column(summary, 1, 1, 14, nullptr));
  w.text(summary, 0, 0, "Traffico telefonico Nuvora", title);
  w.text(summary, 1, 0, accounts);
  std::string period = "Nessuna chiamata";
  if (!rows.empty()) {
    // The history lists the most recently closed call first, which is not the order of the
    // start times when calls overlapped: the period runs from the earliest start to the latest.
    const auto by_start = [](const Row& a, const Row& b) { return a.started_at < b.started_at; };
    const auto [first, latest] = std::minmax_element(rows.begin(), rows.end(), by_start);
    period = "Periodo: " + period_date(*first) + " - " + period_date(*latest);
  }
  w.text(summary, 2, 0, period);
  const std::pair<const char*, std::size_t> counts[] = {
      {"Chiamate in entrata", in},   {"  di cui risposte", in_answered},
      {"  di cui perse", in_missed}, {"  di cui inoltrate", in_forwarded},
      {"Chiamate in uscita", out},   {"  di cui risposte", out_answered},
  };
  lxw_row_t line = 4;
  for (const auto& [label, n] : counts) {
    w.text(summary, line, 0, label);
    w(worksheet_write_number(summary, line, 1, static_cast<double>(n), nullptr));
    ++line;
  }
  w.text(summary, line, 0, "Tempo totale di conversazione");
  w(worksheet_write_number(summary, line, 1, static_cast<double>(talk) / 86400.0, duration));
  return w.first;
}

}  // namespace

std::string user_part(std::string_view address) {
  if (address.starts_with("sip:")) address.remove_prefix(4);
  else if (address.starts_with("sips:")) address.remove_prefix(5);
  address = address.substr(0, address.find_first_of("@;"));
  std::string out;
  out.reserve(address.size());
  for (std::size_t i = 0; i < address.size(); ++i) {
    if (address.substr(i, 3) == "%23") {
      out += '#';
      i += 2;
    } else {
      out += address[i];
    }
  }
  return out;
}

std::string outcome(const history::CallRecord& r) {
  if (r.answered) return "Risposta";
  if (r.forwarded_to) return "Inoltrata";
  if (r.direction == "incoming") return "Persa";
  if (!r.end_reason) return "Non risposta";
  switch (sip_code(first_word(*r.end_reason)).value_or(0)) {
    case 403:
      return "Non consentita";
    case 404:
    case 484:
      return "Numero inesistente";
    case 408:
    case 480:
      return "Non raggiungibile";
    case 486:
    case 600:
      return "Occupato";
    case 603:
      return "Rifiutata";
    default:
      return "Non risposta";
  }
}

std::vector<Row> rows(const std::vector<history::CallRecord>& records,
                      const contacts::ContactStore& book, const LineLookup& line) {
  std::vector<Row> out;
  out.reserve(records.size());
  for (const history::CallRecord& r : records) {
    Row row;
    row.when = local_time_text(r.started_at, kWhenPattern).value_or("");
    row.direction = r.direction == "incoming" ? "Entrata" : "Uscita";
    row.number = user_part(r.peer_uri);
    if (const contacts::Contact* c = book.find_by_number(row.number)) row.name = c->name;
    else if (r.peer_name) row.name = *r.peer_name;
    row.outcome = outcome(r);
    row.duration_secs = r.duration_secs;
    row.forwarded_to = r.forwarded_to.value_or("");
    if (r.account) row.line = line(*r.account);
    row.started_at = r.started_at;
    out.push_back(std::move(row));
  }
  return out;
}

ExportError ExportError::io(const std::error_code& ec) {
  return {Kind::Io, fsutil::error_text(ec)};
}

std::string ExportError::display() const {
  return kind_ == Kind::Empty ? std::string(kEmptyHistory) : detail_;
}

std::expected<void, ExportError> write_xlsx(const std::filesystem::path& path,
                                            const std::vector<Row>& rows,
                                            std::string_view accounts) {
  const auto tmp = fsutil::temp_path_beside(path);
  lxw_workbook* wb = workbook_new(tmp.c_str());
  if (!wb)
    return std::unexpected(ExportError::writer(lxw_strerror(LXW_ERROR_MEMORY_MALLOC_FAILED)));
  const lxw_error filled = fill(wb, rows, accounts);
  // Closing writes the file, and frees the workbook whatever happened before.
  const lxw_error closed = workbook_close(wb);
  if (filled != LXW_NO_ERROR || closed != LXW_NO_ERROR) {
    fsutil::discard_file(tmp);
    return std::unexpected(
        ExportError::writer(lxw_strerror(filled != LXW_NO_ERROR ? filled : closed)));
  }
  if (auto done = fsutil::commit_file(tmp, path); !done)
    return std::unexpected(ExportError::io(done.error()));
  return {};
}

}  // namespace export_
