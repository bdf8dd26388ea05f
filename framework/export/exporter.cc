/*
 * Drives an export from start to finish. ExportList creates a PendingFile, picks a CSV or XLSX
 * SheetWriter that writes into it, calls Begin, then reads each row from ExportRows, converts it
 * to cells with CellOf and passes it to Row, and ends with Finish and Commit. The optional
 * progress callback is asked before the first row and then every progress_every rows; a false
 * answer discards the file. Every failure comes back as a kFailed result that carries the rows
 * written so far.
 */
#include "framework/export/exporter.h"

#include "framework/export/pending_file.h"
#include "framework/export/sheet_writer.h"

namespace kel::exporting {
namespace {

bool EndsWithNoCase(const std::string& s, const std::string& tail) {
  if (s.size() < tail.size()) return false;
  for (size_t i = 0; i < tail.size(); ++i) {
    // Only the path is lowered, so the tail must be given in lowercase. ".XLSX" and ".Csv" both
    // match.
    char a = s[s.size() - tail.size() + i];
    if (a >= 'A' && a <= 'Z') a = char(a - 'A' + 'a');
    if (a != tail[i]) return false;
  }
  return true;
}

// Rows beyond which a package part may pass 4 GB (a generous bound: a row
// of a list takes well under 4 KB of sheet XML).
constexpr uint64_t kZip64Rows = 1000000;

ExportResult Failed(std::string message, uint64_t rows) {
  ExportResult r;
  r.status = ExportResult::Status::kFailed;
  r.message = std::move(message);
  r.rows = rows;
  return r;
}

}  // namespace

std::optional<ExportFormat> FormatOfPath(const std::string& path) {
  if (EndsWithNoCase(path, ".xlsx")) return ExportFormat::kXlsx;
  if (EndsWithNoCase(path, ".csv")) return ExportFormat::kCsv;
  return std::nullopt;
}

ExportResult ExportList(const std::string& path, ExportFormat format, const std::vector<ExportColumn>& columns,
                        ExportRows& rows, const ExportOptions& options) {
  // Checked before the file is created, so an empty column list leaves no file behind.
  if (columns.empty()) return Failed("В списке нет столбцов для выгрузки.", 0);
  PendingFile file;
  std::string message;
  if (!file.Create(path, &message)) return Failed(message, 0);

  std::unique_ptr<SheetWriter> writer;
  if (format == ExportFormat::kCsv) {
    writer = MakeCsvWriter(columns, &file);
  } else {
    XlsxSettings settings;
    settings.sheet_name = options.sheet_name;
    settings.rows_per_sheet = options.rows_per_sheet;
    // Unknown counts (Expected 0) never turn zip64 on; only an estimate above one million rows
    // does.
    settings.zip64 = rows.Expected() > kZip64Rows;
    writer = MakeXlsxWriter(columns, &file, settings);
  }

  ExportProgress progress;
  progress.expected = rows.Expected();
  auto cancelled = [&] { return options.progress && !options.progress(progress); };
  auto cancel = [&] {
    // The writer holds a pointer to the file, so it is destroyed before the file is discarded.
    writer.reset();
    file.Discard();
    ExportResult r;
    r.status = ExportResult::Status::kCancelled;
    r.rows = progress.rows;
    r.message = "Выгрузка отменена; файл «" + path + "» не создан.";
    return r;
  };

  if (!writer->Begin(&message)) return Failed(message, 0);
  if (cancelled()) return cancel();
  // Reused for every row; CellOf overwrites each cell in turn.
  std::vector<Cell> cells(columns.size());
  // A progress_every of 0 is treated as 1, which checks after every row and avoids a modulo by
  // zero.
  const uint64_t every = options.progress_every == 0 ? 1 : options.progress_every;
  for (;;) {
    const uint8_t* record = nullptr;
    int rc = rows.Next(&record);
    if (rc != 0) {
      return Failed("Не удалось прочитать строки списка: " + rows.ErrorText(rc) + " Файл «" + path +
                        "» не создан.",
                    progress.rows);
    }
    if (!record) break;
    for (size_t i = 0; i < columns.size(); ++i) cells[i] = CellOf(columns[i], record);
    if (!writer->Row(cells, &message)) return Failed(message, progress.rows);
    ++progress.rows;
    if (progress.rows % every == 0 && cancelled()) return cancel();
  }
  if (!writer->Finish(&message)) return Failed(message, progress.rows);
  // The writer is released before Commit, so nothing still refers to the file while it is
  // committed.
  writer.reset();
  if (!file.Commit(&message)) return Failed(message, progress.rows);
  ExportResult done;
  done.rows = progress.rows;
  // One final report carries the finished count; its answer is ignored, because the file is
  // already committed.
  if (options.progress) options.progress(progress);
  return done;
}

}  // namespace kel::exporting
