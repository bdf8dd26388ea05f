/*
 * Presents an OrderReport in three ways: ReportModel shows one grouping as a Qt table followed by
 * a bold total row, MakeReportChart draws one measure as bars, and ReportColumns with ReportRows
 * feed the exporter fixed-size record images built by RowsOfReport. SaveReportPdf combines the
 * title, an HTML table of the same rows, the count of undated orders and the chart rendered as an
 * image into an A4 PDF. It writes through QSaveFile, so the file appears at its path only on
 * commit.
 */
#include "app/office/report_model.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QBuffer>
#include <QChart>
#include <QChartView>
#include <QFont>
#include <QHorizontalBarSeries>
#include <QImage>
#include <QPageLayout>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTextDocument>
#include <QValueAxis>
#include <cstring>

#include "app/office/record_fields.h"
#include "framework/core/text_1251.h"

namespace kel::office {
namespace {

// The record of a report row for the exporter: the group's name, then the
// three sums as wide decimals (a sum can pass what an order's field holds).
constexpr uint32_t kLabelSize = 200;
// Record layout: label in bytes 0..199, orders at 200, tonnes at 208, volume at 216 with two
// places, 224 bytes in all.
const FieldSlot kLabelSlot{FieldType::kString, 0, kLabelSize, 0};
const FieldSlot kOrdersSlot{FieldType::kDecimal, kLabelSize, 8, 0};
const FieldSlot kTonnesSlot{FieldType::kDecimal, kLabelSize + 8, 8, 0};
const FieldSlot kVolumeSlot{FieldType::kDecimal, kLabelSize + 16, 8, 2};
constexpr uint32_t kRecordSize = kLabelSize + 24;

const char* GroupingPhrase(ReportGrouping g) {
  switch (g) {
    case ReportGrouping::kCustomer: return "по заказчикам";
    case ReportGrouping::kCarrier: return "по перевозчикам";
    case ReportGrouping::kDestination: return "по городам назначения";
    case ReportGrouping::kMonth: return "по месяцам";
  }
  return "";
}

QString DateQ(const CalendarDate& d) { return QString::fromStdString(DateText(DateValue(d))); }

// Example: a 30-character name with n = 28 becomes its first 27 characters plus an ellipsis, 28 in
// all.
QString Shortened(const QString& s, int n) { return s.size() <= n ? s : s.left(n - 1) + QChar(0x2026); }

// Hands the exporter one record per row of the grouping, then the total. One image buffer is
// reused, so each record pointer holds only until the next call of Next.
class RowsOfReport : public exporting::ExportRows {
 public:
  // The rows are copied, with the total appended as the last row.
  RowsOfReport(const OrderReport& report, ReportGrouping grouping) : image_(kRecordSize) {
    rows_ = report.table(grouping).rows;
    rows_.push_back(report.total);
  }
  int Next(const uint8_t** record) override {
    *record = nullptr;
    // Past the last row: answers 0 with a null record.
    if (next_ >= rows_.size()) return 0;
    const ReportRow& row = rows_[next_++];
    // The label area is refilled with spaces on every row, so a shorter label does not keep the
    // tail of the one before; the number fields are fully overwritten.
    std::memset(image_.data(), ' ', kLabelSize);
    std::string ansi;
    AnsiRefusal why;
    // A label that cannot be converted to the ANSI code page is exported as a single "?".
    if (!Utf8ToAnsi(row.label, &ansi, &why)) ansi.assign(1, '?');
    // Cut to the 200 bytes of the label field.
    if (ansi.size() > kLabelSize) ansi.resize(kLabelSize);
    PutStringBytes(kLabelSlot, image_.data(), ansi);
    PutNumber(kOrdersSlot, image_.data(), int64_t(row.orders));
    PutNumber(kTonnesSlot, image_.data(), row.tonnes);
    PutNumber(kVolumeSlot, image_.data(), row.volume);
    *record = image_.data();
    return 0;
  }
  // Includes the total row.
  uint64_t Expected() const override { return rows_.size(); }
  std::string ErrorText(int) const override { return std::string(); }

 private:
  std::vector<ReportRow> rows_;
  std::vector<uint8_t> image_;
  size_t next_ = 0;
};

exporting::ExportColumn Column(std::string header, const FieldSlot& slot, const char* picture, int width) {
  exporting::ExportColumn c;
  c.header = std::move(header);
  c.slot = slot;
  c.picture = *Picture::Parse(picture);
  c.width = width;
  return c;
}

}  // namespace

const char* MeasureTitle(ReportMeasure measure) {
  switch (measure) {
    case ReportMeasure::kOrders: return "Заявок";
    case ReportMeasure::kTonnes: return "Тонн";
    case ReportMeasure::kVolume: return "Объём";
  }
  return "";
}

// Volume is answered in hundredths; the chart divides it by 100 and the table formats it with two
// places.
int64_t MeasureOf(const ReportRow& row, ReportMeasure measure) {
  switch (measure) {
    case ReportMeasure::kOrders: return int64_t(row.orders);
    case ReportMeasure::kTonnes: return row.tonnes;
    case ReportMeasure::kVolume: return row.volume;
  }
  return 0;
}

ReportModel::ReportModel(QObject* parent) : QAbstractTableModel(parent) {}

// The reset makes attached views query the row count and every cell again.
void ReportModel::SetReport(const OrderReport& report) {
  beginResetModel();
  report_ = report;
  has_report_ = true;
  endResetModel();
}

void ReportModel::SetGrouping(ReportGrouping grouping) {
  beginResetModel();
  grouping_ = grouping;
  endResetModel();
}

// One row per group plus the total at the end; none before the first SetReport.
int ReportModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid() || !has_report_) return 0;
  return int(report_.table(grouping_).rows.size()) + 1;
}

int ReportModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumns; }

// Any row past the groups answers the total.
const ReportRow& ReportModel::RowAt(int row) const {
  const auto& rows = report_.table(grouping_).rows;
  return size_t(row) < rows.size() ? rows[size_t(row)] : report_.total;
}

QVariant ReportModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return QVariant();
  const ReportRow& row = RowAt(index.row());
  const bool total = size_t(index.row()) == report_.table(grouping_).rows.size();
  switch (role) {
    case Qt::DisplayRole:
      switch (index.column()) {
        case kGroup: return QString::fromStdString(row.label);
        case kOrders: return QString::number(row.orders);
        case kTonnes: return QString::number(row.tonnes);
        case kVolume: return QString::fromStdString(NumberText(row.volume, 2));
      }
      break;
    case Qt::UserRole:
      switch (index.column()) {
        // UserRole gives raw numbers for sorting; for the group column it gives the row index, so
        // sorting by that column restores the report's own order with the total last.
        case kGroup: return index.row();  // the report's own order
        case kOrders: return qulonglong(row.orders);
        case kTonnes: return qlonglong(row.tonnes);
        case kVolume: return qlonglong(row.volume);
      }
      break;
    // Lets a view or proxy tell the total row from the group rows.
    case kTotalRole:
      return total;
    case Qt::TextAlignmentRole:
      return index.column() == kGroup ? QVariant(int(Qt::AlignLeft | Qt::AlignVCenter))
                                      : QVariant(int(Qt::AlignRight | Qt::AlignVCenter));
    case Qt::FontRole:
      if (total) {
        QFont bold;
        bold.setBold(true);
        return bold;
      }
      break;
  }
  return QVariant();
}

QVariant ReportModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // Vertical headers and other roles are left to the base class.
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QAbstractTableModel::headerData(section, orientation, role);
  switch (section) {
    case kGroup: return QString::fromUtf8(GroupingTitle(grouping_));
    case kOrders: return QString::fromUtf8("Заявок");
    case kTonnes: return QString::fromUtf8("Тонн");
    case kVolume: return QString::fromUtf8("Объём");
  }
  return QVariant();
}

QChart* MakeReportChart(const OrderReport& report, ReportGrouping grouping, ReportMeasure measure, int top) {
  const auto& rows = report.table(grouping).rows;
  std::vector<std::pair<QString, double>> bars;
  auto value = [&](const ReportRow& r) {
    const int64_t v = MeasureOf(r, measure);
    // Volume is shown in whole units: 1250 hundredths gives 12.5.
    return measure == ReportMeasure::kVolume ? double(v) / 100.0 : double(v);
  };
  // Months are always drawn whole; name groups are drawn whole when there are no more than top of
  // them.
  if (grouping == ReportGrouping::kMonth || int(rows.size()) <= top) {
    for (const ReportRow& r : rows) bars.emplace_back(QString::fromStdString(r.label), value(r));
  } else {
    // The largest groups, kept in the table's order; the rest as one bar.
    std::vector<size_t> order(rows.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Largest measure first; stable_sort keeps equal groups in table order.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return MeasureOf(rows[a], measure) > MeasureOf(rows[b], measure); });
    std::vector<bool> shown(rows.size(), false);
    // top - 1 groups get their own bar and the last bar is "Прочие": with top 10 and 25 groups,
    // the 9 largest are shown and the other 16 are summed.
    for (int i = 0; i < top - 1; ++i) shown[order[size_t(i)]] = true;
    double rest = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
      if (shown[i]) bars.emplace_back(QString::fromStdString(rows[i].label), value(rows[i]));
      else rest += value(rows[i]);
    }
    bars.emplace_back(QString::fromUtf8("Прочие"), rest);
  }
  // Names read best along a horizontal bar, the first group on top; months
  // stand as columns in calendar order.
  const bool across = grouping != ReportGrouping::kMonth;
  // The reversal puts the table's first group last in the category list.
  if (across) std::reverse(bars.begin(), bars.end());
  auto* set = new QBarSet(QString::fromUtf8(MeasureTitle(measure)));
  QStringList categories;
  double max = 0;
  // max tracks the largest bar for the value axis range below.
  for (const auto& [label, v] : bars) {
    *set << v;
    // "Январь 2024" stands under its column as "Янв 24".
    if (!across && label.size() > 7) categories << label.left(3) + ' ' + label.right(2);
    else categories << Shortened(label, 28);
    max = std::max(max, v);
  }
  QAbstractBarSeries* series = across ? static_cast<QAbstractBarSeries*>(new QHorizontalBarSeries())
                                      : static_cast<QAbstractBarSeries*>(new QBarSeries());
  series->append(set);
  // Value labels are drawn only for 16 bars or fewer.
  series->setLabelsVisible(bars.size() <= 16);
  series->setLabelsPosition(QAbstractBarSeries::LabelsOutsideEnd);
  series->setLabelsFormat(measure == ReportMeasure::kVolume ? QStringLiteral("@value") : QStringLiteral("@value"));
  auto* chart = new QChart();
  chart->addSeries(series);
  chart->setTitle(QString::fromUtf8("%1 — %2").arg(QString::fromUtf8(MeasureTitle(measure)),
                                                 QString::fromUtf8(GroupingPhrase(grouping))));
  chart->legend()->hide();
  chart->setAnimationOptions(QChart::NoAnimation);
  auto* names = new QBarCategoryAxis();
  names->append(categories);
  QFont small = names->labelsFont();
  small.setPointSizeF(8);
  names->setLabelsFont(small);
  // A name longer than the room beside the bars is elided, never cut off at
  // the chart's edge (the table beside the chart names each group whole).
  names->setTruncateLabels(true);
  // With more than three month columns the labels stand vertically.
  if (!across && categories.size() > 3) names->setLabelsAngle(-90);
  auto* values = new QValueAxis();
  // 15% headroom leaves room for labels beyond the bar ends; when every bar is zero the axis runs
  // 0..1.
  values->setRange(0, max > 0 ? max * 1.15 : 1);
  values->applyNiceNumbers();
  values->setLabelFormat(QStringLiteral("%.0f"));
  chart->addAxis(names, across ? Qt::AlignLeft : Qt::AlignBottom);
  chart->addAxis(values, across ? Qt::AlignBottom : Qt::AlignLeft);
  series->attachAxis(names);
  series->attachAxis(values);
  return chart;
}

std::vector<exporting::ExportColumn> ReportColumns(ReportGrouping grouping) {
  // The pictures match the slots: 200 characters of label, whole numbers, and two places for the
  // volume.
  return {Column(GroupingTitle(grouping), kLabelSlot, "@s200", 140), Column("Заявок", kOrdersSlot, "@n_15", 40),
          Column("Тонн", kTonnesSlot, "@n_15", 40), Column("Объём", kVolumeSlot, "@n_15.2", 48)};
}

std::unique_ptr<exporting::ExportRows> ReportRows(const OrderReport& report, ReportGrouping grouping) {
  return std::make_unique<RowsOfReport>(report, grouping);
}

QString ReportTitle(const OrderReport& report, ReportGrouping grouping) {
  return QString::fromUtf8("Отчёт по заявкам за %1 — %2, %3")
      .arg(DateQ(report.period.from), DateQ(report.period.to), QString::fromUtf8(GroupingPhrase(grouping)));
}

bool SaveReportPdf(const QString& path, const OrderReport& report, ReportGrouping grouping, ReportMeasure measure,
                   QString* message) {
  // QSaveFile writes to a temporary file and only commit puts it at path; a failure before commit
  // leaves whatever was at path untouched.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) {
    *message = QString::fromUtf8("Не удалось создать файл «%1»: %2.").arg(path, file.errorString());
    return false;
  }
  {
    // The writer lives in this inner block so that the PDF is finished before the file is checked
    // and committed.
    QPdfWriter writer(&file);
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(15, 12, 15, 12),
                                     QPageLayout::Millimeter));
    writer.setResolution(300);
    writer.setTitle(ReportTitle(report, grouping));
    writer.setCreator(QString::fromUtf8("Перевозка грузов"));

    QString html = QStringLiteral("<html><body style=\"font-family: 'DejaVu Sans'; font-size: 9pt\">");
    // The title contains the dates and the grouping phrase and is escaped before going into the
    // HTML.
    html += QStringLiteral("<h2>%1</h2>").arg(ReportTitle(report, grouping).toHtmlEscaped());
    html += QStringLiteral("<table border=\"1\" cellspacing=\"0\" cellpadding=\"3\" width=\"100%\">");
    html += QStringLiteral("<tr><th align=\"left\">%1</th><th>Заявок</th><th>Тонн</th><th>Объём</th></tr>")
                .arg(QString::fromUtf8(GroupingTitle(grouping)));
    // %1 and %3 open and close bold in every cell, so a bold row is bold in all four columns.
    auto line = [&](const ReportRow& r, bool bold) {
      const QString b = bold ? QStringLiteral("<b>") : QString(), e = bold ? QStringLiteral("</b>") : QString();
      html += QStringLiteral("<tr><td>%1%2%3</td><td align=\"right\">%1%4%3</td><td align=\"right\">%1%5%3</td>"
                             "<td align=\"right\">%1%6%3</td></tr>")
                  .arg(b, QString::fromStdString(r.label).toHtmlEscaped(), e, QString::number(r.orders),
                       QString::number(r.tonnes), QString::fromStdString(NumberText(r.volume, 2)));
    };
    for (const ReportRow& r : report.table(grouping).rows) line(r, false);
    line(report.total, true);
    html += QStringLiteral("</table>");
    // The undated note appears only when some orders had no loading date.
    if (report.undated > 0) {
      html += QString::fromUtf8("<p>Заявок без даты загрузки (не вошли в отчёт): %1.</p>").arg(report.undated);
    }
    html += QStringLiteral("<p><img src=\"chart://report\" width=\"640\"></p></body></html>");

    QTextDocument text;
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(9);
    text.setDefaultFont(font);
    {
      // The chart is drawn off screen at 1600×900 on a white image; the view and painter end with
      // this block, after the image is added.
      QChartView view(MakeReportChart(report, grouping, measure));
      view.setRenderHint(QPainter::Antialiasing);
      view.resize(1600, 900);
      QImage image(view.size(), QImage::Format_ARGB32);
      image.fill(Qt::white);
      QPainter painter(&image);
      view.render(&painter);
      painter.end();
      // Added under the same URL as the img tag and before setHtml, so the layout finds the image.
      text.addResource(QTextDocument::ImageResource, QUrl(QStringLiteral("chart://report")), image);
    }
    text.setHtml(html);
    text.print(&writer);
  }
  // A write error or a failed commit reports the file's error text and returns false.
  if (file.error() != QFileDevice::NoError || !file.commit()) {
    *message = QString::fromUtf8("Не удалось записать файл «%1»: %2.").arg(path, file.errorString());
    return false;
  }
  return true;
}

}  // namespace kel::office
