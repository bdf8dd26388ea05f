/*
 * Writes an export as an XLSX workbook through libxlsxwriter in constant-memory mode, into a
 * PendingFile's temporary path. Begin hands the file to the library, builds the shared formats and
 * starts the first worksheet. Each Row writes typed cells below the header rows and opens a new
 * worksheet when the current one is full. Finish closes the workbook and reads it back to confirm
 * the per-sheet row counts kept in sheet_rows_.
 */
#include <errno.h>
#include <xlsxwriter.h>

#include <map>

#include "framework/core/text_1251.h"
#include "framework/export/sheet_writer.h"
#include "framework/export/xlsx_check.h"

namespace kel::exporting {

std::string XmlSafe(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    char32_t u = 0;
    size_t n = DecodeUtf8At(utf8, i, &u);
    // An invalid byte becomes one U+FFFD, and decoding resumes at the next byte.
    if (n == 0) {  // not UTF-8: never written as it stands
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    const bool allowed = u == 0x09 || u == 0x0A || u == 0x0D || (u >= 0x20 && u != 0xFFFE && u != 0xFFFF);
    if (allowed) out.append(utf8, i, n);
    else out += "\xEF\xBF\xBD";
    i += n;
  }
  return out;
}

namespace {

// With a group row, 1048574 rows of each worksheet remain for records.
constexpr uint64_t kSheetRows = 1048576;  // rows of a worksheet
constexpr size_t kSheetNameChars = 31;

// A worksheet name: no []:*?/\, no apostrophe at either end, at most 31
// characters with room for " (N)".
std::string SheetBaseName(const std::string& wanted) {
  std::string out;
  size_t chars = 0;
  // Stops at 26 characters so that a suffix such as " (2)" still fits in 31. Characters are
  // counted rather than bytes; undecodable bytes are dropped and not counted.
  for (size_t i = 0; i < wanted.size() && chars < kSheetNameChars - 5;) {
    char32_t u = 0;
    size_t n = DecodeUtf8At(wanted, i, &u);
    if (n == 0) {
      ++i;
      continue;
    }
    if (u < 0x20 || u == '[' || u == ']' || u == ':' || u == '*' || u == '?' || u == '/' || u == '\\')
      out += '_';
    else
      out.append(wanted, i, n);
    ++chars;
    i += n;
  }
  while (!out.empty() && out.front() == '\'') out.erase(0, 1);
  while (!out.empty() && out.back() == '\'') out.pop_back();
  // Apostrophes are trimmed after the cut, so the result may be shorter than 26 characters.
  return out.empty() ? std::string("Лист") : out;
}

std::string NumberFormat(const ExportColumn& c) {
  // Example: a grouped picture with 2 places and blank zero gives "#,##0.00;-#,##0.00;", whose
  // empty third section shows zero as nothing.
  std::string base = c.picture.grouped() ? "#,##0" : "0";
  if (c.places() > 0) base += "." + std::string(size_t(c.places()), '0');
  // Positive; negative; zero: a "b" picture shows nothing for zero.
  if (c.picture.blank_zero()) return base + ";-" + base + ";";
  return base;
}

class XlsxWriter : public SheetWriter {
 public:
  XlsxWriter(const std::vector<ExportColumn>& columns, PendingFile* file, const XlsxSettings& settings)
      : columns_(columns), file_(file), settings_(settings) {
    for (const ExportColumn& c : columns_)
      if (!c.group.empty()) groups_ = true;
    header_rows_ = groups_ ? 2 : 1;
    per_sheet_ = kSheetRows - header_rows_;
    // rows_per_sheet only lowers the limit: 1000 gives 1000 rows per sheet, while 0 or any value
    // not below the limit keeps kSheetRows less the header rows.
    if (settings_.rows_per_sheet != 0 && settings_.rows_per_sheet < per_sheet_) per_sheet_ = settings_.rows_per_sheet;
    base_name_ = SheetBaseName(settings_.sheet_name);
  }
  ~XlsxWriter() override {
    // book_ is non-null only between Begin and Finish; Finish nulls it after its own close.
    if (book_) {
      // Abandoned (a failure or a cancel): the library still writes what it
      // has into the temporary file, which the caller then removes.
      workbook_close(book_);
    }
  }

  bool Begin(std::string* message) override {
    file_->ReleaseToWriter();
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    options.tmpdir = nullptr;
    options.use_zip64 = settings_.zip64 ? LXW_TRUE : LXW_FALSE;
    book_ = workbook_new_opt(file_->temp_path().c_str(), &options);
    if (!book_) {
      *message = "Не удалось начать книгу XLSX " + Quoted() + ": недостаточно памяти.";
      return false;
    }
    header_ = workbook_add_format(book_);
    format_set_bold(header_);
    format_set_align(header_, LXW_ALIGN_CENTER);
    format_set_align(header_, LXW_ALIGN_VERTICAL_CENTER);
    format_set_text_wrap(header_);
    format_set_bottom(header_, LXW_BORDER_THIN);
    group_ = workbook_add_format(book_);
    format_set_bold(group_);
    format_set_align(group_, LXW_ALIGN_CENTER_ACROSS);
    format_set_bottom(group_, LXW_BORDER_THIN);
    plain_ = workbook_add_format(book_);
    date_ = workbook_add_format(book_);
    format_set_num_format(date_, "dd.mm.yyyy");
    for (const ExportColumn& c : columns_) {
      lxw_format* f = nullptr;
      // Columns with the same format code share one library format through number_formats_. Text
      // columns keep a null entry and get the default format.
      if (c.kind() == CellKind::kNumber) {
        const std::string code = NumberFormat(c);
        auto it = number_formats_.find(code);
        if (it == number_formats_.end()) {
          f = workbook_add_format(book_);
          format_set_num_format(f, code.c_str());
          it = number_formats_.emplace(code, f).first;
        }
        f = it->second;
      } else if (c.kind() == CellKind::kDate) {
        f = date_;
      }
      cell_formats_.push_back(f);
    }
    return StartSheet(message);
  }

  bool Row(const std::vector<Cell>& cells, std::string* message) override {
    // A full worksheet is closed off only when the next row arrives, so rows that exactly fill a
    // sheet leave no empty extra sheet.
    if (rows_in_sheet_ == per_sheet_ && !StartSheet(message)) return false;
    const lxw_row_t row = lxw_row_t(header_rows_ + rows_in_sheet_);
    bool written = false;
    for (size_t i = 0; i < cells.size(); ++i) {
      const Cell& cell = cells[i];
      const lxw_col_t col = lxw_col_t(i);
      lxw_error rc = LXW_NO_ERROR;
      switch (cell.kind) {
        case CellKind::kNumber: {
          double v = double(cell.scaled);
          // The cell holds a scaled integer: scaled 12345 with 2 places is written as 123.45.
          if (cell.places > 0) v /= double(PowerOfTen(cell.places));
          rc = worksheet_write_number(sheet_, row, col, v, cell_formats_[i]);
          break;
        }
        case CellKind::kDate:
          if (cell.empty) break;
          {
            lxw_datetime dt{cell.date.year, cell.date.month, cell.date.day, 0, 0, 0.0};
            rc = worksheet_write_datetime(sheet_, row, col, &dt, date_);
          }
          break;
        case CellKind::kText:
          if (cell.text.empty()) break;
          rc = worksheet_write_string(sheet_, row, col, XmlSafe(cell.text).c_str(), nullptr);
          break;
      }
      if (rc != LXW_NO_ERROR) {
        *message = "Ошибка записи книги XLSX " + Quoted() + ": " + lxw_strerror(rc) + ".";
        return false;
      }
      // Number cells are always written, so a row with any number column never needs the blank
      // cell below.
      if (cell.kind == CellKind::kNumber || !cell.empty) written = true;
    }
    // A row of empty cells still takes its place, so that the rows read
    // back are the rows written.
    if (!written) worksheet_write_blank(sheet_, row, 0, plain_);
    // rows_in_sheet_ decides when the next sheet starts. sheet_rows_ keeps the same count plus the
    // header rows, for the check in Finish.
    ++rows_in_sheet_;
    ++sheet_rows_.back();
    return true;
  }

  bool Finish(std::string* message) override {
    // errno is cleared so that the value read after the close comes from the close itself.
    errno = 0;
    lxw_error rc = workbook_close(book_);
    const int error = errno;
    book_ = nullptr;
    if (rc == LXW_NO_ERROR) {
      std::string problem;
      // Even a close reported as successful counts only once the package read back holds every
      // row.
      if (CheckWorkbookRows(file_->temp_path(), sheet_rows_, &problem)) return true;
      *message = "Не удалось записать книгу XLSX " + Quoted() +
                 ": не хватило места на диске для временных файлов или произошла ошибка записи (" + problem + ").";
      return false;
    }
    // Only these errors map to PendingFile's messages about space and permission; any other keeps
    // the library's own text.
    if (error == ENOSPC || error == EFBIG || error == EDQUOT || error == EACCES || error == EROFS)
      *message = PendingFile::WriteErrorText(platform::MapErrno(error), file_->target());
    else
      *message = "Ошибка записи книги XLSX " + Quoted() + ": " + lxw_strerror(rc) + ".";
    return false;
  }

 private:
  std::string Quoted() const { return "«" + file_->target() + "»"; }

  bool StartSheet(std::string* message) {
    ++sheets_;
    std::string name = base_name_;
    // Example: the second worksheet is named "name (2)" and the third "name (3)".
    if (sheets_ > 1) name += " (" + std::to_string(sheets_) + ")";
    sheet_ = workbook_add_worksheet(book_, name.c_str());
    if (!sheet_) {
      *message = "Не удалось добавить лист в книгу XLSX " + Quoted() + ".";
      return false;
    }
    rows_in_sheet_ = 0;
    // Each sheet's count starts at its header rows, since CheckWorkbookRows counts header rows
    // too.
    sheet_rows_.push_back(header_rows_);
    for (size_t i = 0; i < columns_.size(); ++i) {
      const lxw_col_t col = lxw_col_t(i);
      worksheet_set_column(sheet_, col, col, columns_[i].CharacterWidth(), nullptr);
    }
    if (groups_) {
      // A group's name stands over its columns, centred across them.
      for (size_t i = 0; i < columns_.size(); ++i) {
        const lxw_col_t col = lxw_col_t(i);
        const std::string& g = columns_[i].group;
        // Only the first column of a run of equal group names gets the text; the rest of the run
        // get blank cells with the same format. Example: groups A, A and empty put the name in
        // column 0, a blank in column 1 and nothing in column 2.
        const bool first = i == 0 || columns_[i - 1].group != g;
        if (g.empty()) continue;
        if (first) worksheet_write_string(sheet_, 0, col, XmlSafe(g).c_str(), group_);
        else worksheet_write_blank(sheet_, 0, col, group_);
      }
    }
    // Column headers go in row 0, or in row 1 under a group row.
    const lxw_row_t row = lxw_row_t(header_rows_ - 1);
    for (size_t i = 0; i < columns_.size(); ++i) {
      lxw_error rc = worksheet_write_string(sheet_, row, lxw_col_t(i), XmlSafe(columns_[i].header).c_str(), header_);
      if (rc != LXW_NO_ERROR) {
        *message = "Ошибка записи книги XLSX " + Quoted() + ": " + lxw_strerror(rc) + ".";
        return false;
      }
    }
    // Freezes exactly the header rows, so they stay in view as the records scroll.
    worksheet_freeze_panes(sheet_, lxw_row_t(header_rows_), 0);
    return true;
  }

  const std::vector<ExportColumn>& columns_;
  PendingFile* file_;
  XlsxSettings settings_;
  bool groups_ = false;
  uint64_t header_rows_ = 1;
  uint64_t per_sheet_ = 0;
  std::string base_name_;
  lxw_workbook* book_ = nullptr;
  lxw_worksheet* sheet_ = nullptr;
  lxw_format* header_ = nullptr;
  lxw_format* group_ = nullptr;
  lxw_format* date_ = nullptr;
  lxw_format* plain_ = nullptr;
  std::map<std::string, lxw_format*> number_formats_;
  std::vector<lxw_format*> cell_formats_;
  uint64_t rows_in_sheet_ = 0;
  std::vector<uint64_t> sheet_rows_;  // rows written into each worksheet, headers included
  int sheets_ = 0;
};

}  // namespace

std::unique_ptr<SheetWriter> MakeXlsxWriter(const std::vector<ExportColumn>& columns, PendingFile* file,
                                            const XlsxSettings& settings) {
  return std::make_unique<XlsxWriter>(columns, file, settings);
}

}  // namespace kel::exporting
