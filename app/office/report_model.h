// The report on orders as Qt shows it: a table model for a QTableView, the
// chart of one measure, the rows for the exporter, and the PDF.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <memory>
#include <vector>

#include "app/office/order_report.h"
#include "framework/export/export_column.h"
#include "framework/export/export_rows.h"

QT_BEGIN_NAMESPACE
class QChart;
QT_END_NAMESPACE

namespace kel::office {

enum class ReportMeasure { kOrders, kTonnes, kVolume };
// "Заявок", "Тонн", "Объём".
const char* MeasureTitle(ReportMeasure measure);
// A row's value of a measure (volume in hundredths).
int64_t MeasureOf(const ReportRow& row, ReportMeasure measure);

// One row per group of the chosen grouping, then the total ("Итого").
// Columns: the group, orders, tonnes, volume. Qt::UserRole gives the
// values to sort by (numbers as numbers); the total row is marked with
// kTotalRole so that a sorting proxy can keep it last.
class ReportModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { kGroup, kOrders, kTonnes, kVolume, kColumns };
  static constexpr int kTotalRole = Qt::UserRole + 1;

  explicit ReportModel(QObject* parent = nullptr);

  void SetReport(const OrderReport& report);
  void SetGrouping(ReportGrouping grouping);
  const OrderReport& report() const { return report_; }
  ReportGrouping grouping() const { return grouping_; }
  bool has_report() const { return has_report_; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  const ReportRow& RowAt(int row) const;
  OrderReport report_;
  ReportGrouping grouping_ = ReportGrouping::kCustomer;
  bool has_report_ = false;
};

// The chart of `measure` by group: bars of the `top` largest groups (in
// the table's order) and the others summed as "Прочие"; months, which have
// an order of their own, all in calendar order. The caller owns it.
QChart* MakeReportChart(const OrderReport& report, ReportGrouping grouping, ReportMeasure measure, int top = 12);

// The report's table for the exporter: its columns and its rows (the
// groups, then the total).
std::vector<exporting::ExportColumn> ReportColumns(ReportGrouping grouping);
std::unique_ptr<exporting::ExportRows> ReportRows(const OrderReport& report, ReportGrouping grouping);

// "Отчёт по заявкам за 01.03.2024 — 31.03.2024, по заказчикам"
QString ReportTitle(const OrderReport& report, ReportGrouping grouping);

// The report as a PDF (A4): title, the table with its total, the orders
// left out for want of a date, and the chart. Written under a temporary
// name renamed when complete; false with *message when it cannot be.
bool SaveReportPdf(const QString& path, const OrderReport& report, ReportGrouping grouping, ReportMeasure measure,
                   QString* message);

}  // namespace kel::office
