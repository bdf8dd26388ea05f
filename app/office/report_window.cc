/*
 * Builds the report window and drives it. The constructor lays out the period and choice widgets
 * above a splitter that holds the table and the chart, and it wires the buttons and combo boxes.
 * Compute checks the period, reads RABOTA inside the window's context, hands the result to the
 * ReportModel and fills in the summary. ShowChart and SaveTo both return early until the model
 * holds a report. SaveTo sends a .pdf path to SaveReportPdf and any other path to the exporter,
 * and OpenReportWindow opens RABOTA before the window exists and closes it when the window emits
 * closed.
 */
#include "app/office/report_window.h"

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDateEdit>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QStandardPaths>
#include <QTableView>
#include <QVBoxLayout>

#include "app/dictionary/handles.h"
#include "app/office/record_fields.h"
#include "framework/export/export_dialog.h"

namespace kel::office {
namespace {

const char kTitle[] = "Отчёт по заявкам";

// Copies the year, month and day fields unchanged into the store's date type, in that order.
CalendarDate DateOf(const QDate& d) { return {d.year(), d.month(), d.day()}; }

// Renders a scaled integer through NumberText with `places` decimals; the summary passes 2 because
// the report's volume is kept in hundredths.
QString Amount(int64_t scaled, int places) { return QString::fromStdString(NumberText(scaled, places)); }

}  // namespace

ReportWindow::ReportWindow(WindowContext& context, QWidget* parent) : Window(context, kProcedure, parent) {
  setWindowTitle(QString::fromUtf8(kTitle));
  model_ = new ReportModel(this);

  from_ = new QDateEdit(this);
  to_ = new QDateEdit(this);
  for (QDateEdit* e : {from_, to_}) {
    e->setCalendarPopup(true);
    e->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
  }
  // The period starts as the current month up to today: `from` is day 1 of today's month and year.
  const QDate today = QDate::currentDate();
  from_->setDate(QDate(today.year(), today.month(), 1));
  to_->setDate(today);
  grouping_ = new QComboBox(this);
  // Items are added in enum order, so a combo index casts straight back to ReportGrouping in the
  // grouping handler and in Compute. The same holds for the measures below, which are listed as
  // kOrders, kTonnes, kVolume.
  for (int g = 0; g < kReportGroupings; ++g)
    grouping_->addItem(QString::fromUtf8(GroupingTitle(ReportGrouping(g))));
  measure_ = new QComboBox(this);
  for (ReportMeasure m : {ReportMeasure::kOrders, ReportMeasure::kTonnes, ReportMeasure::kVolume})
    measure_->addItem(QString::fromUtf8(MeasureTitle(m)));
  compute_ = new QPushButton(QString::fromUtf8("&Сформировать"), this);
  compute_->setDefault(true);
  save_ = new QPushButton(QString::fromUtf8("Со&хранить..."), this);
  // Stays disabled until Compute succeeds, since SaveTo does nothing without a report.
  save_->setEnabled(false);
  auto* close = new QPushButton(QString::fromUtf8("Закрыть"), this);

  auto* choose = new QHBoxLayout();
  // Each label takes a buddy, so its & mnemonic moves focus to the field beside it.
  auto label = [this](const char* text, QWidget* buddy) {
    auto* l = new QLabel(QString::fromUtf8(text), this);
    l->setBuddy(buddy);
    return l;
  };
  choose->addWidget(label("Период &с", from_));
  choose->addWidget(from_);
  choose->addWidget(label("&по", to_));
  choose->addWidget(to_);
  choose->addSpacing(12);
  choose->addWidget(label("&Группировка:", grouping_));
  choose->addWidget(grouping_);
  choose->addSpacing(12);
  choose->addWidget(label("&Диаграмма:", measure_));
  choose->addWidget(measure_);
  choose->addStretch(1);
  choose->addWidget(compute_);

  table_ = new QTableView(this);
  table_->setModel(model_);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->verticalHeader()->hide();
  table_->horizontalHeader()->setSectionResizeMode(ReportModel::kGroup, QHeaderView::Stretch);
  table_->setAlternatingRowColors(true);
  chart_ = new QChartView(this);
  chart_->setRenderHint(QPainter::Antialiasing);
  chart_->setMinimumWidth(320);
  auto* split = new QSplitter(Qt::Horizontal, this);
  split->addWidget(table_);
  split->addWidget(chart_);
  split->setStretchFactor(0, 1);
  split->setStretchFactor(1, 1);

  summary_ = new QLabel(QString::fromUtf8("Выберите период и нажмите «Сформировать»."), this);
  summary_->setWordWrap(true);
  auto* buttons = new QHBoxLayout();
  buttons->addWidget(summary_, 1);
  buttons->addWidget(save_);
  buttons->addWidget(close);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(choose);
  layout->addWidget(split, 1);
  layout->addLayout(buttons);
  SetDesignedSize(420, 220);

  Connect(compute_, &QPushButton::clicked, [this] { Compute(); });
  Connect(save_, &QPushButton::clicked, [this] { AskAndSave(); });
  connect(close, &QPushButton::clicked, this, [this] { CloseWindow(); });
  // Regrouping needs no new read: the model regroups the report it already holds and the chart is
  // rebuilt from it. Before the first Compute, ShowChart returns at once.
  connect(grouping_, &QComboBox::currentIndexChanged, this, [this](int g) {
    model_->SetGrouping(ReportGrouping(g));
    ShowChart();
  });
  connect(measure_, &QComboBox::currentIndexChanged, this, [this] { ShowChart(); });
}

// Messages go to the hook set by SetNotify when there is one; otherwise they go to a modal warning
// box titled with the window's title.
void ReportWindow::Tell(const QString& text) {
  if (notify_) notify_(QString::fromUtf8(kTitle), text);
  else QMessageBox::warning(this, QString::fromUtf8(kTitle), text);
}

void ReportWindow::SetPeriod(const QDate& from, const QDate& to) {
  from_->setDate(from);
  to_->setDate(to);
}
void ReportWindow::SetGrouping(ReportGrouping grouping) { grouping_->setCurrentIndex(int(grouping)); }
void ReportWindow::SetMeasure(ReportMeasure measure) { measure_->setCurrentIndex(int(measure)); }

bool ReportWindow::Compute() {
  const ReportPeriod period{DateOf(from_->date()), DateOf(to_->date())};
  // CheckPeriod returns an empty string for an acceptable period. Otherwise its text is shown,
  // focus goes to the end date and nothing is read.
  if (std::string why = CheckPeriod(period); !why.empty()) {
    Tell(QString::fromStdString(why));
    to_->setFocus();
    return false;
  }
  OrderReport report;
  std::string message;
  int rc = 0;
  // The wait cursor is restored before rc is looked at, so a failed read does not leave it set.
  // The read itself runs inside the window's context on the stored RABOTA table.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  InContext([&] {
    rc = ComputeOrderReport(dict::File(dict::TableId::kRabota).Stored(), period, &report, &message);
  });
  QApplication::restoreOverrideCursor();
  if (rc != 0) {
    Tell(QString::fromStdString(message));
    return false;
  }
  model_->SetReport(report);
  // The model takes the grouping shown in the combo box, so the table and the chart follow the
  // current choice.
  model_->SetGrouping(ReportGrouping(grouping_->currentIndex()));
  // After the columns are fitted to their contents, the group column is given Stretch again so it
  // takes the width that is left over.
  table_->resizeColumnsToContents();
  table_->horizontalHeader()->setSectionResizeMode(ReportModel::kGroup, QHeaderView::Stretch);
  QString text = QString::fromUtf8("Заявок: %1, тонн: %2, объём: %3.")
                     .arg(report.total.orders)
                     .arg(report.total.tonnes)
                     .arg(Amount(report.total.volume, 2));
  // Undated orders are mentioned only when there are some, as the ones that were not included.
  if (report.undated > 0)
    text += QString::fromUtf8(" Без даты загрузки (не вошли): %1.").arg(report.undated);
  summary_->setText(text);
  save_->setEnabled(true);
  ShowChart();
  return true;
}

void ReportWindow::ShowChart() {
  if (!model_->has_report()) return;
  // QChartView::setChart releases the previous chart without deleting it. So the old chart is
  // deleted here, and only after the view holds the new one.
  QChart* old = chart_->chart();
  chart_->setChart(MakeReportChart(model_->report(), model_->grouping(), ReportMeasure(measure_->currentIndex())));
  delete old;
}

bool ReportWindow::SaveTo(const QString& path) {
  if (!model_->has_report()) return false;
  const ReportGrouping grouping = model_->grouping();
  // The suffix check ignores case, so ".PDF" also goes to the PDF writer; every other path goes to
  // the exporter with the report's columns and rows.
  if (path.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive)) {
    QString message;
    if (SaveReportPdf(path, model_->report(), grouping, ReportMeasure(measure_->currentIndex()), &message)) return true;
    Tell(message);
    return false;
  }
  auto rows = ReportRows(model_->report(), grouping);
  exporting::ExportDialogOptions options;
  // Exporter messages drop their title and go through Tell like the window's own messages.
  options.notify = [this](const QString&, const QString& text) { Tell(text); };
  const QString caption = ReportTitle(model_->report(), grouping);
  // The exporter's caption is the report title cut to its first 31 characters; the result is true
  // only when the export reports ok.
  return exporting::ExportWithProgress(this, path, caption.left(31), ReportColumns(grouping), *rows, options).ok();
}

void ReportWindow::AskAndSave() {
  QString dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  // Without a documents folder, the dialog starts in the process's current directory and offers an
  // XLSX name.
  if (dir.isEmpty()) dir = QDir::currentPath();
  QString filter;
  const QString filters = exporting::ExportFileFilters() + QString::fromUtf8(";;Документ PDF (*.pdf)");
  QString path = QFileDialog::getSaveFileName(this, QString::fromUtf8("Сохранить отчёт"),
                                              dir + QString::fromUtf8("/Отчёт по заявкам.xlsx"), filters, &filter);
  if (path.isEmpty()) return;
  const QString lower = path.toLower();
  // A name typed without one of the three suffixes gets the suffix of the chosen filter, with XLSX
  // as the default. For example, "report" chosen with the PDF filter becomes "report.pdf".
  if (!lower.endsWith(".xlsx") && !lower.endsWith(".csv") && !lower.endsWith(".pdf")) {
    if (filter.contains(QStringLiteral("*.pdf"))) path += QStringLiteral(".pdf");
    else if (filter.contains(QStringLiteral("*.csv"))) path += QStringLiteral(".csv");
    else path += QStringLiteral(".xlsx");
  }
  SaveTo(path);
}

ReportWindow* OpenReportWindow(WindowContext& context) {
  bool opened = false;
  {
    // The scope makes the open happen in the given context and ends before the window is built; a
    // failed open builds no window.
    WindowContexts::Scope scope(context);
    opened = dict::Relation(dict::TableId::kRabota).Open();
  }
  if (!opened) return nullptr;
  auto* window = new ReportWindow(context);
  // The matching close runs in the window's own context when the window emits closed.
  QObject::connect(window, &Window::closed, window, [window] {
    window->InContext([] { dict::Relation(dict::TableId::kRabota).Close(); });
  });
  return window;
}

}  // namespace kel::office
