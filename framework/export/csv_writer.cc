/*
 * Writes an export as semicolon-separated text with CRLF line ends. Begin writes the header row,
 * and each Row call builds one line in line_ and hands it straight to PendingFile::Write, so
 * nothing stays buffered and Finish has nothing left to do. Text values pass through GuardFormula
 * and then AppendValue, while numbers and dates are written bare.
 */
#include <cstdio>

#include "framework/export/sheet_writer.h"

namespace kel::exporting {
namespace {

// Quotes are needed for the separator, a quote, a line break, or a leading or trailing space,
// which a spreadsheet would otherwise trim.
bool NeedsQuotes(const std::string& v) {
  for (char c : v)
    if (c == ';' || c == '"' || c == '\n' || c == '\r') return true;
  return !v.empty() && (v.front() == ' ' || v.back() == ' ');
}

void AppendValue(std::string& line, const std::string& v) {
  if (!NeedsQuotes(v)) {
    line += v;
    return;
  }
  line += '"';
  // Doubles embedded quotes, so a"b is written as "a""b".
  for (char c : v) {
    if (c == '"') line += '"';
    line += c;
  }
  line += '"';
}

// A text a spreadsheet would read as a formula is kept as text.
std::string GuardFormula(const std::string& text) {
  if (text.empty()) return text;
  const char c = text.front();
  // "=SUM(A1)" becomes "'=SUM(A1)". Text that merely looks like a negative number, such as "-5",
  // is prefixed too.
  if (c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r') return "'" + text;
  return text;
}

std::string DateText(const CalendarDate& d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", d.day, d.month, d.year);
  return buf;
}

class CsvWriter : public SheetWriter {
 public:
  CsvWriter(const std::vector<ExportColumn>& columns, PendingFile* file) : columns_(columns), file_(file) {}

  bool Begin(std::string* message) override {
    // The first line starts with these fixed bytes, so the first Write puts them ahead of the
    // header row.
    line_ = "\xEF\xBB\xBF";
    for (size_t i = 0; i < columns_.size(); ++i) {
      if (i) line_ += ';';
      const ExportColumn& c = columns_[i];
      // A grouped column's header reads "group header" in one cell, because a single text line has
      // no row for the group.
      AppendValue(line_, c.group.empty() ? c.header : c.group + " " + c.header);
    }
    line_ += "\r\n";
    return file_->Write(line_, message);
  }

  bool Row(const std::vector<Cell>& cells, std::string* message) override {
    line_.clear();
    for (size_t i = 0; i < cells.size(); ++i) {
      if (i) line_ += ';';
      const Cell& cell = cells[i];
      // An empty cell leaves nothing between its separators, so "1;;3" still keeps the column
      // positions.
      if (cell.empty) continue;
      switch (cell.kind) {
        case CellKind::kNumber:
          line_ += PlainNumber(cell.scaled, cell.places, ',');
          break;
        case CellKind::kDate:
          line_ += DateText(cell.date);
          break;
        case CellKind::kText:
          AppendValue(line_, GuardFormula(cell.text));
          break;
      }
    }
    line_ += "\r\n";
    return file_->Write(line_, message);
  }

  bool Finish(std::string* message) override { return true; }

 private:
  // This is a reference, so the caller's column vector must outlive the writer.
  const std::vector<ExportColumn>& columns_;
  PendingFile* file_;
  std::string line_;
};

}  // namespace

std::unique_ptr<SheetWriter> MakeCsvWriter(const std::vector<ExportColumn>& columns, PendingFile* file) {
  return std::make_unique<CsvWriter>(columns, file);
}

}  // namespace kel::exporting
