/*
 * Turns a list window's paged model into an export: ExportColumnsOf copies each visible column's
 * header, group, slot and picture and converts its on-screen width, ExportRowsOf copies the
 * model's order into TableRows options so every row is read afresh from the table, and
 * ExportListWindow passes both to the dialog-driven export.
 */
#include "framework/export/list_export.h"

#include <QFontMetrics>
#include <QHeaderView>

namespace kel::exporting {

std::vector<ExportColumn> ExportColumnsOf(const PagedListModel& model, const QHeaderView* header,
                                          const std::vector<int>& widths_du) {
  std::vector<ExportColumn> out;
  const auto& columns = model.columns();
  // A dialog unit is a quarter of the font's average character.
  const double char_px = header ? std::max(1.0, QFontMetrics(header->font()).averageCharWidth() * 1.0) : 0;
  for (size_t i = 0; i < columns.size(); ++i) {
    // Hidden sections are skipped, but the header and widths_du are still indexed by the model's
    // column number i, not by the position in the output.
    if (header && header->isSectionHidden(int(i))) continue;
    const PagedListModel::Column& c = columns[i];
    ExportColumn e;
    e.header = c.header.toStdString();
    e.group = c.group.toStdString();
    e.slot = c.slot;
    e.picture = c.picture;
    // Converts pixels to dialog units at four per average character and rounds; char_px is at
    // least 1, so this never divides by zero. Example: a 120-pixel section with an 8-pixel average
    // character gives 120*4/8 = 60 units.
    if (header) e.width = int(header->sectionSize(int(i)) * 4 / char_px + 0.5);
    else if (i < widths_du.size()) e.width = widths_du[i];
    out.push_back(std::move(e));
  }
  return out;
}

std::unique_ptr<TableRows> ExportRowsOf(const PagedListModel& model, dict::StoredTable* table) {
  const PagedListModel::Order& order = model.order();
  TableRows::Options o;
  o.key = order.key;
  o.range = order.range;
  o.accept = order.accept;
  o.within = order.within;
  o.start_value = order.start_value;
  return std::make_unique<TableRows>(table, std::move(o));
}

ExportResult ExportListWindow(QWidget* parent, const QString& caption, const PagedListModel& model,
                              const QHeaderView* header, dict::StoredTable* table,
                              const ExportDialogOptions& options) {
  auto rows = ExportRowsOf(model, table);
  return ExportWithDialog(parent, caption, ExportColumnsOf(model, header), *rows, options);
}

}  // namespace kel::exporting
