// The export of what a list window shows, for its "Выгрузить..." command:
// the columns of its paged list model (headers, groups, fields, pictures)
// with the widths its header shows now, and every row of the model's order
// (key, range, filter and filter locator), read afresh from the table, not
// only the rows the model holds.
#pragma once

#include <QString>
#include <memory>
#include <vector>

#include "framework/export/export_dialog.h"
#include "framework/export/table_rows.h"
#include "framework/paged_list_model.h"

class QHeaderView;
class QWidget;

namespace kel::exporting {

// The model's columns; widths from `header` (pixels turned into dialog
// units by its font) when given, else `widths_du` (one per column), else
// 40 units each. Hidden sections of the header are left out.
std::vector<ExportColumn> ExportColumnsOf(const PagedListModel& model, const QHeaderView* header = nullptr,
                                          const std::vector<int>& widths_du = {});

// Every row of the model's order, read from `table` (the list's open
// table in its window context, not owned).
std::unique_ptr<TableRows> ExportRowsOf(const PagedListModel& model, dict::StoredTable* table);

// The whole command: asks for the file and exports with the progress
// dialog (export_dialog.h). `caption` names the sheet and the file.
ExportResult ExportListWindow(QWidget* parent, const QString& caption, const PagedListModel& model,
                              const QHeaderView* header, dict::StoredTable* table,
                              const ExportDialogOptions& options = ExportDialogOptions());

}  // namespace kel::exporting
