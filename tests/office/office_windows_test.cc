// The report window and the search window as the user works them: a
// refused period, a report with its table, chart and files, a search as
// one types, a record chosen.
#include <QChart>
#include <QChartView>
#include <QAbstractBarSeries>
#include <QBarSet>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>
#include <filesystem>

#include "app/office/report_window.h"
#include "app/office/search_window.h"
#include "framework/window_starter.h"
#include "office/support/sheet_reader.h"

namespace kel::office::test {
namespace {

namespace fs = std::filesystem;

// Each test gets 30 orders: customer by i % 3, load month 1 + i % 3, tonnes i and volume 150 * i.
// It also gets one city record and one customer record, plus a window context that TearDown ends.
class OfficeWindowsTest : public OfficeTest {
 protected:
  void SetUp() override {
    OfficeTest::SetUp();
    OpenAll();
    std::vector<Rec> orders;
    const char* customers[] = {"Альфа", "Бета", "альфа"};
    for (int i = 1; i <= 30; ++i) {
      Rec r(TableId::kRabota);
      r.Num("RAB:NUM", i).Text("RAB:NOM_KLIENT", customers[i % 3]).Text("RAB:GOROD_K", i % 2 ? "Казань" : "Пермь")
          .Text("RAB:FIRMA_PEREVOZ", "Автолайн").Num("RAB:TN", i).Num("RAB:V", 150 * i)
          .Date("RAB:DATA_N", 2024, 1 + i % 3, 10);
      orders.push_back(r);
    }
    AddAll(orders);
    Add(Rec(TableId::kGorod).Num("GOR:NUM", 1).Text("GOR:NOM", "Казань"));
    Add(Rec(TableId::kKlient).Num("KLI:NUM", 1).Text("KLI:NOM", "Альфа"));
    context_ = WindowContexts::Instance().Start("test", 0);
    ASSERT_TRUE(context_);
  }
  void TearDown() override {
    WindowContexts::Instance().End(context_);
    OfficeTest::TearDown();
  }
  // After cancelling and deleting the window, every table must show an open count of zero when
  // checked inside the test's context.
  template <typename W>
  void Close(W* window) {
    window->Finish(kResponseCancelled);
    delete window;
    for (TableId t : dict::AllTables()) {
      WindowContexts::Scope scope(*context_);
      EXPECT_EQ(dict::File(t).open_count(), 0) << dict::Decl(t).label;  // its tables closed with it
    }
  }

  WindowContext* context_ = nullptr;
  // Collects the text of each notification a window sends through SetNotify.
  std::vector<std::string> told_;
};

TEST_F(OfficeWindowsTest, TheReportWindowRefusesAnInvertedPeriodThenShowsTableChartAndFiles) {
  ReportWindow* window = OpenReportWindow(*context_);
  ASSERT_TRUE(window);
  window->SetNotify([this](const QString&, const QString& text) { told_.push_back(text.toStdString()); });
  window->show();

  // An end before the start makes Compute fail, sends exactly one message and leaves the model
  // empty.
  window->SetPeriod(QDate(2024, 3, 31), QDate(2024, 1, 1));
  EXPECT_FALSE(window->Compute());
  ASSERT_EQ(told_.size(), 1u);
  EXPECT_NE(told_[0].find("раньше его начала"), std::string::npos) << told_[0];
  EXPECT_EQ(window->model()->rowCount(), 0);

  // Month 3 holds the orders with i % 3 == 2, so it falls out, leaving 20 orders. Of those, i % 3
  // == 0 are Альфа in January and i % 3 == 1 are Бета in February.
  window->SetPeriod(QDate(2024, 1, 1), QDate(2024, 2, 29));  // months 1 and 2 only
  ASSERT_TRUE(window->Compute());
  ReportModel* model = window->model();
  // Customers: Альфа (both spellings), Бета; then the total.
  ASSERT_EQ(model->rowCount(), 3);
  EXPECT_EQ(model->index(0, 0).data().toString(), QString::fromUtf8("Альфа"));
  EXPECT_EQ(model->index(2, 0).data().toString(), QString::fromUtf8("Итого"));
  EXPECT_TRUE(model->index(2, 0).data(ReportModel::kTotalRole).toBool());
  // Orders with i % 3 in {0, 1} (months 1 and 2): 20 of the 30.
  EXPECT_EQ(model->index(2, ReportModel::kOrders).data().toString(), "20");
  // Tonnes: 465 for 1 to 30, minus 155 for 2, 5, … 29, gives 310. Volume: 150 * 310 gives 46500.
  // Qt::UserRole yields these raw numbers.
  int64_t tonnes = 0, volume = 0;
  for (int i = 1; i <= 30; ++i)
    if (i % 3 != 2) tonnes += i, volume += 150 * i;
  EXPECT_EQ(model->index(2, ReportModel::kTonnes).data(Qt::UserRole).toLongLong(), tonnes);
  EXPECT_EQ(model->index(2, ReportModel::kVolume).data(Qt::UserRole).toLongLong(), volume);
  EXPECT_TRUE(window->summary()->text().contains(QString::fromUtf8("Заявок: 20")));

  // The chart follows the grouping and the measure chosen.
  window->SetGrouping(ReportGrouping::kMonth);
  window->SetMeasure(ReportMeasure::kTonnes);
  // Month grouping gives January, February and the total. The single bar set holds only the two
  // months, whose tonnes add up to 310.
  ASSERT_EQ(model->rowCount(), 3);
  EXPECT_EQ(model->index(0, 0).data().toString(), QString::fromUtf8("Январь 2024"));
  auto* series = qobject_cast<QAbstractBarSeries*>(window->chart_view()->chart()->series().value(0));
  ASSERT_TRUE(series);
  ASSERT_EQ(series->barSets().size(), 1);
  EXPECT_EQ(series->barSets()[0]->count(), 2);
  EXPECT_DOUBLE_EQ(series->barSets()[0]->at(0) + series->barSets()[0]->at(1), double(tonnes));

  // XLSX through the exporter: the groups, the total, numbers typed.
  const std::string xlsx = (dir_ / "report.xlsx").string();
  ASSERT_TRUE(window->SaveTo(QString::fromStdString(xlsx)));
  const auto sheet = ParseSheet(Unzipped(xlsx, "xl/worksheets/sheet1.xml"));
  // Sheet rows are numbered from 1: the header at 1, the months at 2 and 3, the total at 4. An
  // empty type marks a numeric cell.
  ASSERT_EQ(sheet.size(), 4u);
  EXPECT_EQ(sheet.at(1).at(0).value, "Месяц");
  EXPECT_EQ(sheet.at(2).at(0).value, "Январь 2024");
  EXPECT_EQ(sheet.at(4).at(0).value, "Итого");
  EXPECT_EQ(sheet.at(4).at(2).type, "");
  EXPECT_EQ(std::stoll(sheet.at(4).at(2).value), tonnes);
  // The volume cell reads 46500 / 100, that is 465.
  EXPECT_DOUBLE_EQ(std::stod(sheet.at(4).at(3).value), double(volume) / 100);

  // PDF: the table and the total in its text.
  const std::string pdf = (dir_ / "report.pdf").string();
  ASSERT_TRUE(window->SaveTo(QString::fromStdString(pdf)));
  // The PDF's text is extracted with the pdftotext command-line tool.
  const std::string text = RunCommand("pdftotext -enc UTF-8 " + ShellQuoted(pdf) + " -");
  for (const char* part : {"Отчёт по заявкам за 01.01.2024 — 29.02.2024", "Январь 2024", "Февраль 2024", "Итого"})
    EXPECT_NE(text.find(part), std::string::npos) << part;

  // The directory нет does not exist, so both saves fail. Each failure sends one notification,
  // taking told_ from 1 to 3.
  EXPECT_FALSE(window->SaveTo(QString::fromStdString((dir_ / "нет" / "r.pdf").string())));
  EXPECT_FALSE(window->SaveTo(QString::fromStdString((dir_ / "нет" / "r.xlsx").string())));
  EXPECT_EQ(told_.size(), 3u);
  Close(window);
}

TEST_F(OfficeWindowsTest, TheSearchWindowFindsAsOneTypesAndHandsOnTheRecordChosen) {
  SearchWindow* window = OpenSearchWindow(*context_);
  ASSERT_TRUE(window);
  window->show();
  // An empty box is refused and the status asks for text.
  EXPECT_FALSE(window->SearchNow());  // an empty box
  EXPECT_TRUE(window->status()->text().contains(QString::fromUtf8("Введите текст")));

  // Typed key by key (Cyrillic keys have no key code of their own here).
  for (QChar c : QString::fromUtf8("каз"))
    QTest::sendKeyEvent(QTest::Click, window->box(), Qt::Key_unknown, QString(c), Qt::NoModifier);
  // The search waits for a pause in typing, so right after the keys nothing is found yet. QTRY
  // polls for up to 3000 ms.
  EXPECT_EQ(window->result().total(), 0u);  // not before the pause
  QTRY_VERIFY_WITH_TIMEOUT(window->result().total() > 0, 3000);
  EXPECT_EQ(window->result().found[size_t(SearchKind::kCity)], 1u);
  // Only the city record matches каз, so the total and the city count are both 1.
  EXPECT_EQ(window->status()->text(), QString::fromUtf8("Найдено: 1."));
  QTreeWidget* tree = window->hits();
  ASSERT_EQ(tree->topLevelItemCount(), 1);
  EXPECT_EQ(tree->topLevelItem(0)->text(0), QString::fromUtf8("Города (1)"));

  window->SetText(QString::fromUtf8("альфа"));
  ASSERT_TRUE(window->SearchNow());
  EXPECT_EQ(window->result().found[size_t(SearchKind::kCustomer)], 1u);
  // Case is ignored: Альфа (i % 3 == 0) and альфа (i % 3 == 2) give 10 orders each.
  EXPECT_EQ(window->result().found[size_t(SearchKind::kOrder)], 20u);
  QSignalSpy chosen(window, &SearchWindow::recordChosen);
  QTreeWidgetItem* first = tree->topLevelItem(0)->child(0);
  ASSERT_TRUE(first);
  // Emitting itemActivated directly stands in for a double-click. recordChosen then carries the
  // SearchHit of that item.
  emit tree->itemActivated(first, 0);
  ASSERT_EQ(chosen.count(), 1);
  const SearchHit hit = qvariant_cast<SearchHit>(chosen.at(0).at(0));
  EXPECT_EQ(hit.kind, SearchKind::kCustomer);
  EXPECT_EQ(hit.title, "Альфа");

  window->SetText(QString::fromUtf8("zzz"));
  ASSERT_TRUE(window->SearchNow());
  // A search with no hits empties the tree as well as updating the status.
  EXPECT_EQ(tree->topLevelItemCount(), 0);
  EXPECT_TRUE(window->status()->text().contains(QString::fromUtf8("Ничего не найдено")));
  Close(window);
}

TEST_F(OfficeWindowsTest, TheFrameCanStartBothByName) {
  // Registration makes both procedures findable by name. Unregistering afterwards leaves the
  // registry as the test found it.
  RegisterOfficeWindows();
  EXPECT_TRUE(HasWindowProcedure("Otchet"));
  EXPECT_TRUE(HasWindowProcedure("Poisk"));
  UnregisterWindowProcedure("Otchet");
  UnregisterWindowProcedure("Poisk");
}

}  // namespace
}  // namespace kel::office::test
