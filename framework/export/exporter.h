// Export of a list: every row the list's order, filter and range give (not
// only those on screen), with the list's columns, into an XLSX workbook or
// a CSV file.
//
// XLSX: the headers as on screen (a row of group headers above them when
// the list has groups), then one row per record with typed cells (numbers
// with the field's places, dates as dates, text as text; export_column.h),
// the column widths of the list, the header rows frozen. Written in
// constant-memory mode: each row goes to disk as soon as it is complete.
// A list longer than a worksheet goes on in further worksheets.
// CSV: UTF-8 with a byte order mark, ";" between values, CRLF after each
// row, numbers with a decimal comma, dates dd.mm.yyyy, a value quoted with
// doubled quotes when it holds ';', '"' or a line break. One header row;
// a column of a group is headed "ГРУППА заголовок". Text that a
// spreadsheet would take for a formula (beginning with =, +, -, @) gets an
// apostrophe before it, so that opening the file never runs a formula
// another station typed into a name.
//
// The file is written under a temporary name and renamed only when complete
// (pending_file.h): a failure or a cancel leaves nothing under the chosen
// name, and the message says what happened. Memory stays flat whatever the
// number of rows.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "framework/export/export_column.h"
#include "framework/export/export_rows.h"

namespace kel::exporting {

enum class ExportFormat { kXlsx, kCsv };

// By the extension of the file name (".xlsx" or ".csv", any letter case).
std::optional<ExportFormat> FormatOfPath(const std::string& path);

struct ExportProgress {
  uint64_t rows = 0;      // written so far
  uint64_t expected = 0;  // ExportRows::Expected(), 0 when unknown
};

struct ExportOptions {
  // The worksheet's name (XLSX): the list's caption; characters a sheet
  // name cannot hold are replaced, and it is cut to 31 characters.
  std::string sheet_name = "Лист1";
  // Called before the first row, every `progress_every` rows and after the
  // last; answering false cancels the export.
  std::function<bool(const ExportProgress&)> progress;
  uint64_t progress_every = 500;
  // Rows per worksheet before another begins (XLSX); the format's limit
  // less the header rows unless set lower.
  uint64_t rows_per_sheet = 0;
};

struct ExportResult {
  enum class Status { kOk, kCancelled, kFailed };
  Status status = Status::kOk;
  uint64_t rows = 0;     // rows written
  std::string message;   // Russian, for the user, when not kOk
  bool ok() const { return status == Status::kOk; }
};

ExportResult ExportList(const std::string& path, ExportFormat format, const std::vector<ExportColumn>& columns,
                        ExportRows& rows, const ExportOptions& options = ExportOptions());

}  // namespace kel::exporting
