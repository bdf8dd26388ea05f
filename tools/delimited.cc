/*
 * Reads and writes delimiter-separated text where a field may be enclosed in double quotes, a
 * doubled quote inside stands for one quote, and a quoted field may span lines. DelimitedReader
 * takes bytes one at a time from the stream and returns one row per Next call, with its row number
 * and starting line. The first failure is kept in error_ and ends the reading. WriteDelimitedRow
 * writes rows in a form the reader reads back, and JsonString escapes text for JSON output.
 */
#include "tools/delimited.h"

#include <cstdio>

#include "framework/core/text_1251.h"

namespace kel::tool {

DelimitedReader::DelimitedReader(std::istream& in, char delimiter) : in_(in), delim_(delimiter) {}

// End of input becomes -1, so callers test c < 0; every other byte comes back as 0 to 255.
int DelimitedReader::Get() {
  int c = in_.get();
  return c == std::char_traits<char>::eof() ? -1 : c;
}

int DelimitedReader::Peek() {
  int c = in_.peek();
  return c == std::char_traits<char>::eof() ? -1 : c;
}

bool DelimitedReader::Fail(const DelimitedRow& row, const std::string& what) {
  error_ = "row " + std::to_string(row.number) + " (line " + std::to_string(row.line) + "): " + what;
  return false;
}

bool DelimitedReader::Next(DelimitedRow* row) {
  row->cells.clear();
  // An error sticks: after the first failure, every later call answers false with no cells.
  if (!error_.empty()) return false;
  if (!started_) {
    started_ = true;
    // Only the very first bytes are checked. EF BB BF is the UTF-8 byte order mark and is dropped;
    // EF followed by anything else fails as row 1.
    if (Peek() == 0xEF) {
      Get();
      if (Get() != 0xBB || Get() != 0xBF) {
        row->number = 1;
        row->line = 1;
        return Fail(*row, "invalid UTF-8 at the start of the input");
      }
    }
  }
  // Skip empty lines.
  for (;;) {
    int c = Peek();
    if (c == '\n') {
      Get();
      ++line_;
    } else if (c == '\r') {
      Get();
      if (Peek() == '\n') Get();
      ++line_;
    } else {
      break;
    }
  }
  // Blank lines advance line_ but not the row number, which is taken only when a row starts.
  if (Peek() < 0) return false;
  row->number = ++rows_;
  row->line = line_;

  std::string cell;
  for (;;) {
    cell.clear();
    int c = Peek();
    if (c == '"') {
      Get();
      size_t quote_line = line_;
      for (;;) {
        c = Get();
        if (c < 0)
          return Fail(*row, "the quote opened on line " + std::to_string(quote_line) + " is never closed");
        if (c == '"') {
          if (Peek() == '"') {
            Get();
            cell += '"';
            continue;
          }
          break;
        }
        if (c == '\n') ++line_;
        cell += char(c);
      }
      c = Peek();
      // After a closing quote only the delimiter, a line end or the end of input may follow, so
      // "ab"c is refused.
      if (c != delim_ && c != '\n' && c != '\r' && c >= 0)
        return Fail(*row, "text after the closing quote of field " + std::to_string(row->cells.size() + 1));
    } else {
      for (;;) {
        c = Peek();
        if (c < 0 || c == delim_ || c == '\n' || c == '\r') break;
        if (c == '"')
          return Fail(*row, "a quote inside the unquoted field " + std::to_string(row->cells.size() + 1) +
                                " (quote the field and double the quote)");
        cell += char(Get());
      }
    }
    size_t valid = ValidUtf8Prefix(cell);
    if (valid != cell.size()) {
      char buf[96];
      std::snprintf(buf, sizeof buf, "field %zu is not valid UTF-8 (byte 0x%02X)", row->cells.size() + 1,
                    unsigned(uint8_t(cell[valid])));
      return Fail(*row, buf);
    }
    row->cells.push_back(cell);
    // This consumes the byte that ended the field. A delimiter starts another cell, so a,b, gives
    // three cells, the last one empty.
    c = Get();
    if (c == delim_) continue;
    if (c == '\r') {
      if (Peek() == '\n') Get();
      ++line_;
    } else if (c == '\n') {
      ++line_;
    }
    return true;  // end of line or of input
  }
}

void WriteDelimitedRow(std::ostream& out, char delimiter, const std::vector<std::string>& cells) {
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i) out << delimiter;
    const std::string& s = cells[i];
    bool quote = !s.empty() && (s.front() == ' ' || s.back() == ' ');
    for (char c : s)
      if (c == delimiter || c == '"' || c == '\n' || c == '\r') quote = true;
    // A single empty cell would read back as an empty line: quote it.
    if (cells.size() == 1 && s.empty()) quote = true;
    if (!quote) {
      out << s;
      continue;
    }
    out << '"';
    for (char c : s) {
      if (c == '"') out << '"';
      out << c;
    }
    out << '"';
  }
  out << '\n';
}

std::string JsonString(std::string_view utf8) {
  std::string out = "\"";
  for (char ch : utf8) {
    uint8_t c = uint8_t(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace kel::tool
