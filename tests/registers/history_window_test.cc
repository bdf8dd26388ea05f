// The change history through the windows: a change made in a form is one
// history record with both values, Ctrl+H in the list and in the form shows
// the record's history, a change whose history cannot be written leaves
// the table as it was and says so, and the period history lists every
// table's changes of the days chosen and offers the list commands.
#include <QAction>
#include <QDateEdit>
#include <QDialog>

#include "app/dictionary/history.h"
#include "app/windows/form_commands.h"
#include "app/windows/history_window.h"
#include "app/windows/list_commands.h"
#include "support/registers_testing.h"

namespace kel {
namespace {

using dict::TableId;

constexpr TableId kH = TableId::kIstoria;

using test::HistoryLines;

std::vector<std::string> Prefix(const std::vector<std::string>& all, size_t n) {
  return std::vector<std::string>(all.begin(), all.begin() + std::min(n, all.size()));
}

std::vector<std::string> Since(const std::vector<std::string>& all, size_t from) {
  return std::vector<std::string>(all.begin() + std::min(from, all.size()), all.end());
}

// The texts of the actions a widget offers.
std::vector<std::string> ActionTexts(QWidget* w) {
  std::vector<std::string> out;
  for (QAction* a : w->actions()) out.push_back(a->text().toStdString());
  return out;
}

QAction* ActionOf(QWidget* w, const char* text) {
  for (QAction* a : w->actions())
    if (a->text() == QString::fromUtf8(text)) return a;
  return nullptr;
}

class HistoryWindowTest : public test::RegisterTest {
 protected:
  void SetUp() override {
    RegisterTest::SetUp();
    RegisterOfficeListCommands();
    RegisterHistoryWindows();
  }
  void TearDown() override {
    ClearListCommands();
    ClearFormCommands();
    RegisterTest::TearDown();
  }
  // Opens the customer list on customer 4 ("Волжский хлебозавод", the
  // third by name) and its change form.
  FormWindow* ChangeForm(ListWindow* list) {
    list->panel()->Select(2);
    EXPECT_EQ(CurrentText(list->panel()), "Волжский хлебозавод");
    Click(list->panel()->change_button());
    return Called<FormWindow>(list);
  }
  // The record history the window called, its columns "field: old -> new".
  std::vector<std::string> Listed(ListWindow* history) {
    std::vector<std::string> out;
    PagedListModel* m = history->panel()->model();
    for (int r = 0; r < m->count(); ++r) {
      auto cell = [&](int c) { return m->data(m->index(r, c)).toString().toStdString(); };
      out.push_back(cell(4) + " " + cell(2) + " " + cell(3) + " " + cell(5) + ": " + cell(6) + " -> " + cell(7));
    }
    return out;
  }
};

TEST_F(HistoryWindowTest, AChangeInAFormIsOneRecordAndCtrlHShowsTheRecordsHistoryFromTheListAndTheForm) {
  ListWindow* list = Start<ListWindow>("Browseklientnumg");
  ASSERT_NE(list, nullptr);
  const size_t before = HistoryLines().size();
  FormWindow* form = ChangeForm(list);
  ASSERT_NE(form, nullptr);
  TypeInto(form->FieldWidget("KLI:ADRESU"), "Тверь, ул. Новая, д. 1");
  Click(form->ok_button());
  QApplication::processEvents();
  EXPECT_EQ(Since(HistoryLines(), before),
            std::vector<std::string>{"И KLIENT 4 KLI:ADRESU: Тверь, ул. Советская, д. 12 -> Тверь, ул. Новая, д. 1"});
  EXPECT_TRUE(recorder_.shown.empty());

  // Ctrl+H on the list: the highlighted customer's history, its add first.
  EXPECT_TRUE(ActionOf(list->panel()->view(), "&История изменений"));
  QTest::keyClick(list->panel()->view(), Qt::Key_H, Qt::ControlModifier);
  auto* history = Called<ListWindow>(list);
  ASSERT_NE(history, nullptr);
  EXPECT_EQ(history->windowTitle(), "История изменений: klient № 4");
  const std::vector<std::string> expected = {
      "Д KLIENT 4 KLI:NUM:  -> 4",
      "Д KLIENT 4 KLI:NUMGOR:  -> 3",
      "Д KLIENT 4 KLI:NOM:  -> Волжский хлебозавод",
      "Д KLIENT 4 KLI:ADRESU:  -> Тверь, ул. Советская, д. 12",
      "Д KLIENT 4 KLI:ADRESP:  -> Тверь, ул. Советская, д. 12",
      "И KLIENT 4 KLI:ADRESU: Тверь, ул. Советская, д. 12 -> Тверь, ул. Новая, д. 1",
  };
  EXPECT_EQ(Listed(history), expected);
  // It is a list like every list: the export is offered, no updates.
  const auto commands = ActionTexts(history->panel()->view());
  EXPECT_NE(std::find(commands.begin(), commands.end(), "&Выгрузить..."), commands.end());
  EXPECT_EQ(std::find(commands.begin(), commands.end(), "&История изменений"), commands.end());
  Click(history->close_button());
  QApplication::processEvents();
  EXPECT_EQ(Called(list), nullptr);

  // Ctrl+H in the form: the form's record.
  form = ChangeForm(list);
  ASSERT_NE(form, nullptr);
  QTest::keyClick(form->FieldWidget("KLI:NOM"), Qt::Key_H, Qt::ControlModifier);
  history = Called<ListWindow>(form);
  ASSERT_NE(history, nullptr);
  EXPECT_EQ(Listed(history), expected);
  Click(history->close_button());
  QApplication::processEvents();
  form->CloseWindow();
  QApplication::processEvents();
}

TEST_F(HistoryWindowTest, AFormChangeWhoseHistoryCannotBeWrittenLeavesTheTableAsItWasAndSaysSo) {
  dict::test::ScriptedStore store;
  dict::InstallStore(&store);
  ListWindow* list = Start<ListWindow>("Browseklientnumg");
  ASSERT_NE(list, nullptr);
  const std::vector<std::string> history = HistoryLines();
  const std::vector<std::string> customers = Stored(TableId::kKlient);
  FormWindow* form = ChangeForm(list);
  ASSERT_NE(form, nullptr);
  TypeInto(form->FieldWidget("KLI:NOM"), "Хлебозавод № 2");
  store.fail_adds_of = kH;
  store.fail_adds = 1;
  // "Record Update Error" asks whether to save again: Cancel stays.
  recorder_.Script(MessageId::kRecordUpdateError, Answer::kCancel);
  Click(form->ok_button());
  QApplication::processEvents();
  ASSERT_GE(recorder_.shown.size(), 1u);
  EXPECT_EQ(recorder_.shown[0].title, "Изменение не сделано");
  EXPECT_EQ(recorder_.shown[0].text,
            "Изменение в файле klient не сделано: его не удалось записать в историю изменений (Access "
            "Denied).\nФайл остался как был.");
  EXPECT_EQ(Stored(TableId::kKlient), customers);
  EXPECT_EQ(HistoryLines(), history);
  EXPECT_FALSE(form->finished()) << "the form stays with what was typed";
  EXPECT_EQ(Text(form, "KLI:NOM"), "Хлебозавод № 2");
  // Saved again, the history is written: the change goes through.
  Click(form->ok_button());
  QApplication::processEvents();
  EXPECT_TRUE(form->finished());
  EXPECT_EQ(Since(HistoryLines(), history.size()),
            std::vector<std::string>{"И KLIENT 4 KLI:NOM: Волжский хлебозавод -> Хлебозавод № 2"});
  // The windows let the store go before it ends.
  list->CloseWindow();
  QApplication::processEvents();
  dict::InstallStore(nullptr);
}

TEST_F(HistoryWindowTest, ThePeriodHistoryListsEveryTablesChangesOfTheDaysChosen) {
  // A city deleted with its customers (cascade), in a window of its own.
  ListWindow* cities = Start<ListWindow>("Browsegorod");
  ASSERT_NE(cities, nullptr);
  cities->panel()->Select(2);  // Тверь (by number), with customer 4
  ASSERT_EQ(CurrentText(cities->panel()), "Тверь");
  recorder_.Script(MessageId::kConfirmDelete, Answer::kYes);
  Click(cities->panel()->delete_button());
  QApplication::processEvents();
  QApplication::processEvents();
  const std::vector<std::string> all = HistoryLines();
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(all.back(), "У GOROD 3 GOR:NOM: Тверь -> ");

  auto* period = Start<ListWindow>("Istoria");
  ASSERT_NE(period, nullptr);
  const QDate today = QDate::currentDate();
  EXPECT_EQ(period->windowTitle().toStdString(),
            "История изменений с " + today.addDays(-6).toString("dd.MM.yyyy").toStdString() + " по " +
                today.toString("dd.MM.yyyy").toStdString());
  // Every change of the fixture and the cascade, in the order made, a page
  // at a time: the first page from the start, the last one ending with the
  // cascade.
  EXPECT_EQ(Listed(period), Prefix(all, Listed(period).size()));
  EXPECT_GT(Listed(period).size(), 0u);
  QTest::keyClick(period->panel()->view(), Qt::Key_End, Qt::ControlModifier);
  EXPECT_EQ(Listed(period).back(), all.back());
  ASSERT_TRUE(ActionOf(period->panel()->view(), "&Выгрузить..."));

  // A period before today lists nothing; "&Период..." asks for the dates.
  SetHistoryPeriod(period, today.addDays(-30), today.addDays(-1));
  EXPECT_TRUE(Listed(period).empty());
  Click(period->findChild<QPushButton*>("?PERIOD"));
  QApplication::processEvents();
  auto* dialog = period->findChild<QDialog*>("?PERIOD");
  ASSERT_NE(dialog, nullptr);
  dialog->findChild<QDateEdit*>("?dto")->setDate(today);
  dialog->accept();
  QApplication::processEvents();
  EXPECT_EQ(Listed(period), Prefix(all, Listed(period).size()));
  EXPECT_GT(Listed(period).size(), 0u);
  // By table and record: the city's deletion right after its add.
  period->panel()->tab_bar()->setCurrentIndex(1);
  const std::vector<std::string> by_record = Listed(period);
  auto city = std::find(by_record.begin(), by_record.end(), "Д GOROD 3 GOR:NUM:  -> 3");
  ASSERT_LE(city + 4, by_record.end());
  EXPECT_EQ(std::vector<std::string>(city, city + 4),
            (std::vector<std::string>{"Д GOROD 3 GOR:NUM:  -> 3", "Д GOROD 3 GOR:NOM:  -> Тверь",
                                      "У GOROD 3 GOR:NUM: 3 -> ", "У GOROD 3 GOR:NOM: Тверь -> "}));
}

}  // namespace
}  // namespace kel
