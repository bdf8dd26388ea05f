// What a list window calls for "Выгрузить...": the choice of the file and
// the export with a progress dialog that can cancel it.
//
// The export runs on the GUI thread (the tables are read where the window
// reads them); the progress dialog is application-modal while it runs, so
// no window can close the table it reads, and it handles the events between
// parts of the work. A failure is told in a message box; a cancel needs no
// message.
#pragma once

#include <QString>
#include <functional>
#include <vector>

#include "framework/export/exporter.h"

class QWidget;

namespace kel::exporting {

struct ExportDialogOptions {
  // How a failure is told (title, text); the default shows a warning box.
  std::function<void(const QString& title, const QString& text)> notify;
  // The progress dialog appears only when the export lasts longer.
  int show_progress_after_ms = 400;
};

// The filters of the save dialog, XLSX first.
QString ExportFileFilters();
// A file name for the list's caption ("Список текущих заявок.xlsx"), in the
// user's documents directory.
QString SuggestedExportPath(const QString& caption, ExportFormat format);

// Asks for the file name (XLSX or CSV by the filter chosen or the name's
// extension) and exports. A cancelled file dialog answers kCancelled with
// no message.
ExportResult ExportWithDialog(QWidget* parent, const QString& caption, const std::vector<ExportColumn>& columns,
                              ExportRows& rows, const ExportDialogOptions& options = ExportDialogOptions());

// Exports to `path` (format by its extension; a name without ".xlsx" or
// ".csv" is refused with a message) with the progress dialog.
ExportResult ExportWithProgress(QWidget* parent, const QString& path, const QString& caption,
                                const std::vector<ExportColumn>& columns, ExportRows& rows,
                                const ExportDialogOptions& options = ExportDialogOptions());

}  // namespace kel::exporting
