/*
 * Runs a list export from the GUI. It chooses a file name, checks the extension, then calls
 * ExportList while a progress dialog tracks the rows and offers Cancel. ExportWithDialog asks for
 * the path and hands over to ExportWithProgress. The progress callback given to ExportList is the
 * only link between the export loop and the dialog; it updates the bar, pumps events and reports
 * whether Cancel was pressed. Failures reach the user through Tell, and cancels are silent.
 */
#include "framework/export/export_dialog.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QMessageBox>
#include <QProgressDialog>
#include <QStandardPaths>

namespace kel::exporting {
namespace {

const char kTitle[] = "Выгрузка списка";
const char kXlsxFilter[] = "Книга Excel (*.xlsx)";
const char kCsvFilter[] = "Текст CSV, разделитель «;» (*.csv)";

void Tell(const ExportDialogOptions& options, const QString& text) {
  // A notify callback, if set, takes the place of the message box, so callers can redirect or
  // silence failures.
  if (options.notify) options.notify(QString::fromUtf8(kTitle), text);
  else QMessageBox::warning(nullptr, QString::fromUtf8(kTitle), text);
}

}  // namespace

// The ";;" separator is Qt's delimiter between file-dialog filters.
QString ExportFileFilters() { return QString::fromUtf8(kXlsxFilter) + ";;" + QString::fromUtf8(kCsvFilter); }

QString SuggestedExportPath(const QString& caption, ExportFormat format) {
  QString dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (dir.isEmpty()) dir = QDir::currentPath();
  QString name = caption.trimmed();
  // Characters that are not allowed in file names become '_', so "Заявки 1/2" gives "Заявки
  // 1_2.xlsx".
  for (QChar bad : QStringLiteral("/\\:*?\"<>|")) name.replace(bad, QLatin1Char('_'));
  if (name.isEmpty()) name = QStringLiteral("Список");
  return dir + QLatin1Char('/') + name + (format == ExportFormat::kXlsx ? ".xlsx" : ".csv");
}

ExportResult ExportWithProgress(QWidget* parent, const QString& path, const QString& caption,
                                const std::vector<ExportColumn>& columns, ExportRows& rows,
                                const ExportDialogOptions& options) {
  const std::string file = path.toStdString();
  std::optional<ExportFormat> format = FormatOfPath(file);
  if (!format) {
    ExportResult r;
    r.status = ExportResult::Status::kFailed;
    r.message = "Файл «" + file + "»: выгружать можно в книгу Excel (.xlsx) или в текст CSV (.csv).";
    Tell(options, QString::fromStdString(r.message));
    return r;
  }
  // A range of 0..0 shows a busy indicator until the callback learns an expected row count.
  QProgressDialog dialog(QString::fromUtf8("Выгрузка: %1").arg(caption), QString::fromUtf8("Отмена"), 0, 0, parent);
  dialog.setWindowTitle(QString::fromUtf8(kTitle));
  dialog.setWindowModality(Qt::ApplicationModal);
  // The dialog appears only if the export runs longer than this delay, so short exports never show
  // it.
  dialog.setMinimumDuration(options.show_progress_after_ms);
  // Auto-close and auto-reset are off so that reaching the maximum does not hide or reset the
  // dialog mid-export; it is closed explicitly below.
  dialog.setAutoClose(false);
  dialog.setAutoReset(false);
  QElapsedTimer since_events;
  since_events.start();

  ExportOptions export_options;
  export_options.sheet_name = caption.toStdString();
  export_options.progress = [&](const ExportProgress& p) {
    if (p.expected > 0 && p.rows <= p.expected) {
      // Percent of the rows expected (a filter may end it early).
      dialog.setMaximum(1000);
      // Uses per-mille steps for a smoother bar: 250 rows of 1000 expected set the value to 250.
      dialog.setValue(int(p.rows * 1000 / p.expected));
    } else if (dialog.maximum() != 0) {
      dialog.setMaximum(0);
    }
    dialog.setLabelText(QString::fromUtf8("Выгрузка: %1\nстрок: %2").arg(caption).arg(p.rows));
    // Events are pumped at most every 50 ms. This is what lets a Cancel click, and repaints, get
    // through while the export runs on this thread.
    if (since_events.elapsed() >= 50) {
      QCoreApplication::processEvents();
      since_events.restart();
    }
    // Returning false asks ExportList to stop and discard the file.
    return !dialog.wasCanceled();
  };
  ExportResult result = ExportList(file, *format, columns, rows, export_options);
  dialog.close();
  // A cancelled export answers kCancelled without a message box.
  if (result.status == ExportResult::Status::kFailed) Tell(options, QString::fromStdString(result.message));
  return result;
}

ExportResult ExportWithDialog(QWidget* parent, const QString& caption, const std::vector<ExportColumn>& columns,
                              ExportRows& rows, const ExportDialogOptions& options) {
  // Receives the filter the user chose, starting with XLSX.
  QString filter = QString::fromUtf8(kXlsxFilter);
  QString path = QFileDialog::getSaveFileName(parent, QString::fromUtf8(kTitle),
                                              SuggestedExportPath(caption, ExportFormat::kXlsx),
                                              ExportFileFilters(), &filter);
  if (path.isEmpty()) {
    ExportResult r;
    r.status = ExportResult::Status::kCancelled;
    return r;
  }
  if (!FormatOfPath(path.toStdString()))
    path += filter == QString::fromUtf8(kCsvFilter) ? QStringLiteral(".csv") : QStringLiteral(".xlsx");
  return ExportWithProgress(parent, path, caption, columns, rows, options);
}

}  // namespace kel::exporting
