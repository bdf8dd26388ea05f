// The report window ("Отчёт по заявкам"): a period, a grouping and the
// measure of the chart chosen above; the table of the groups with their
// total and the chart side by side; "Сформировать" computes the report in
// one pass over RABOTA; "Сохранить..." writes it to XLSX or CSV (through
// the exporter) or to PDF.
//
// It is a window of the application like the lists: it runs in the window
// context it is started in, opens RABOTA through its relation handle when
// it opens and closes it when it closes. A period whose end is before its
// start is refused with a message and nothing is read.
#pragma once

#include <QDate>
#include <functional>

#include "app/office/report_model.h"
#include "framework/window.h"

class QComboBox;
class QDateEdit;
class QLabel;
class QPushButton;
class QTableView;

QT_BEGIN_NAMESPACE
class QChartView;
QT_END_NAMESPACE

namespace kel::office {

class ReportWindow : public Window {
  Q_OBJECT

 public:
  static constexpr const char* kProcedure = "Otchet";
  ReportWindow(WindowContext& context, QWidget* parent = nullptr);

  // What "Сформировать" does. False (after the message) when the period is
  // refused or the table cannot be read.
  bool Compute();
  // Writes the report last computed to `path`: ".xlsx", ".csv" or ".pdf".
  bool SaveTo(const QString& path);

  void SetPeriod(const QDate& from, const QDate& to);
  void SetGrouping(ReportGrouping grouping);
  void SetMeasure(ReportMeasure measure);
  ReportModel* model() const { return model_; }
  QChartView* chart_view() const { return chart_; }
  QLabel* summary() const { return summary_; }
  // How messages are told (title, text); by default a warning box.
  void SetNotify(std::function<void(const QString&, const QString&)> notify) { notify_ = std::move(notify); }

 private:
  void Tell(const QString& text);
  void ShowChart();
  void AskAndSave();

  QDateEdit* from_;
  QDateEdit* to_;
  QComboBox* grouping_;
  QComboBox* measure_;
  QPushButton* compute_;
  QPushButton* save_;
  QTableView* table_;
  QChartView* chart_;
  QLabel* summary_;
  ReportModel* model_;
  std::function<void(const QString&, const QString&)> notify_;
};

// Builds the window in `context` with RABOTA opened; null when the table
// could not be opened (its handle has told why).
ReportWindow* OpenReportWindow(WindowContext& context);

}  // namespace kel::office
