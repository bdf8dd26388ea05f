// Reads back what the exporter wrote, independently of it: the worksheet
// XML and the styles of an XLSX package (through `unzip`), and CSV text.
#pragma once

#include <cstring>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "office/support/office_fixture.h"

namespace kel::office::test {

struct XlsxCell {
  std::string ref;       // "B3"
  int style = 0;         // index into cellXfs
  std::string type;      // "" (a number), "inlineStr", "s", "str", ...
  std::string value;     // the number's text, or the string
  bool has_value = false;
};
using XlsxRow = std::map<int, XlsxCell>;  // by 0-based column

inline std::string XmlUnescape(std::string s) {
  const std::pair<const char*, const char*> entities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
  for (const auto& [from, to] : entities) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + std::strlen(to)))
      s.replace(at, std::strlen(from), to);
  }
  return s;
}

inline int ColumnIndex(const std::string& ref) {
  int col = 0;
  for (char c : ref) {
    if (c < 'A' || c > 'Z') break;
    col = col * 26 + (c - 'A' + 1);
  }
  return col - 1;
}

// The rows of a worksheet's XML, by 1-based row number.
inline std::map<int, XlsxRow> ParseSheet(const std::string& xml) {
  std::map<int, XlsxRow> rows;
  static const std::regex cell_re(R"re(<c r="([A-Z]+)([0-9]+)"((?: [a-z]+="[^"]*")*)\s*(/>|>([\s\S]*?)</c>))re");
  static const std::regex attr_re(R"re(([a-z]+)="([^"]*)")re");
  static const std::regex v_re(R"(<v>([\s\S]*?)</v>)");
  static const std::regex t_re(R"(<t(?: [^>]*)?>([\s\S]*?)</t>)");
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), cell_re); it != std::sregex_iterator(); ++it) {
    const std::smatch& m = *it;
    XlsxCell cell;
    cell.ref = m[1].str() + m[2].str();
    const std::string attrs = m[3].str();
    for (auto a = std::sregex_iterator(attrs.begin(), attrs.end(), attr_re); a != std::sregex_iterator(); ++a) {
      if ((*a)[1] == "s") cell.style = std::stoi((*a)[2]);
      if ((*a)[1] == "t") cell.type = (*a)[2];
    }
    const std::string body = m[5].str();
    std::smatch v;
    if (cell.type == "inlineStr" && std::regex_search(body, v, t_re)) {
      cell.value = XmlUnescape(v[1]);
      cell.has_value = true;
    } else if (std::regex_search(body, v, v_re)) {
      cell.value = XmlUnescape(v[1]);
      cell.has_value = true;
    }
    rows[std::stoi(m[2])][ColumnIndex(m[1])] = cell;
  }
  return rows;
}

// The number format code of each cellXfs entry of styles.xml.
inline std::vector<std::string> CellFormats(const std::string& styles) {
  std::map<int, std::string> codes = {{0, "General"}, {14, "m/d/yyyy"}};
  static const std::regex fmt_re(R"re(<numFmt numFmtId="([0-9]+)" formatCode="([^"]*)")re");
  for (auto it = std::sregex_iterator(styles.begin(), styles.end(), fmt_re); it != std::sregex_iterator(); ++it)
    codes[std::stoi((*it)[1])] = XmlUnescape((*it)[2]);
  std::vector<std::string> out;
  const size_t begin = styles.find("<cellXfs");
  const size_t end = styles.find("</cellXfs>");
  if (begin == std::string::npos || end == std::string::npos) return out;
  const std::string xfs = styles.substr(begin, end - begin);
  static const std::regex xf_re(R"re(<xf numFmtId="([0-9]+)")re");
  for (auto it = std::sregex_iterator(xfs.begin(), xfs.end(), xf_re); it != std::sregex_iterator(); ++it) {
    const int id = std::stoi((*it)[1]);
    out.push_back(codes.count(id) ? codes[id] : "builtin " + std::to_string(id));
  }
  return out;
}

// A member of a zip package.
inline std::string Unzipped(const std::string& package, const std::string& member) {
  return RunCommand("unzip -p " + ShellQuoted(package) + " " + ShellQuoted(member) + " 2>/dev/null");
}

// Excel's serial number of a date (days since 1899-12-30).
inline int64_t ExcelSerial(int y, int m, int d) {
  // Days from the civil calendar (proleptic Gregorian).
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t days = era * 146097 + doe - 719468;  // since 1970-01-01
  return days + 25569;
}

// CSV lines split into values (";" between, '"' quoting with doubled quotes,
// line breaks inside quotes kept).
inline std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string value;
  bool quoted = false, any = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        value += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        value += c;
      }
      continue;
    }
    if (c == '"') {
      quoted = true;
      any = true;
    } else if (c == ';') {
      row.push_back(value);
      value.clear();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      row.push_back(value);
      rows.push_back(row);
      row.clear();
      value.clear();
      any = false;
      ++i;
    } else {
      value += c;
      any = true;
    }
  }
  if (any || !row.empty() || !value.empty()) {
    row.push_back(value);
    rows.push_back(row);
  }
  return rows;
}

}  // namespace kel::office::test
