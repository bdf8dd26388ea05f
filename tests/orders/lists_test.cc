// Lists as a dispatcher works in them all day, with more records than one
// page holds:
//   - after an insert or a change through a form the inserted or changed
//     record is the highlighted row, in every list window that has a form
//     (the current order list with its gathered orders among them), also
//     where the record stands past the first page, where highlighting it
//     makes the list read the page before it;
//   - F5 and "Обновить" read a list again keeping the highlighted record,
//     and a list on screen reads again by itself soon after another station
//     commits to its table, keeping the highlighted record and the rows in
//     view.
#include <QAction>
#include <QScrollBar>
#include <fstream>
#include <functional>
#include <set>

#include "framework/list_view.h"
#include "support/orders_testing.h"

namespace kel {
namespace {

using dict::TableId;

class ListsTest : public test::OrdersTest {
 protected:
  // The number (the first field) of a listed row's record.
  static int64_t NumberOf(const dict::Row* row, TableId table) {
    return row ? GetNumber(SlotOf(dict::Decl(table).fields[1]), row->record.data()) : -1;
  }
  static int64_t CurrentNumber(ListPanel* panel) { return NumberOf(panel->Current(), panel->decl().table); }
  static int64_t LastNumber(TableId table) {
    const auto records = Records(table);
    return records.empty() ? 0 : records.rbegin()->first;
  }
  // Lets the events run until `done` holds or `ms` have passed.
  static bool WaitFor(const std::function<bool()>& done, int ms = 6000) {
    for (int waited = 0; !done(); waited += 20) {
      if (waited >= ms) return false;
      QTest::qWait(20);
    }
    return true;
  }
  // Another station changes a record; answers whether it did.
  static bool Set(const char* table, int number, const char* field, const char* text) {
    const std::string n = std::to_string(number);
    return Station({"set", table, n.c_str(), field, text}) == 0;
  }
  static bool Remove(const char* table, int number) {
    const std::string n = std::to_string(number);
    return Station({"delete", table, n.c_str()}) == 0;
  }
  static bool NewOrder(const char* customer) {
    std::ofstream("go").put('1');
    return Station({"orders", "1", customer}) == 0;
  }
};

// A list that does not follow its table by itself, read again by F5 and by
// "Обновить" of its context menu.
class RefreshTest : public ListsTest {
 protected:
  void SetUp() override {
    interval_ = ListPanel::follow_interval();
    ListPanel::SetFollowInterval(0);
    ListsTest::SetUp();
  }
  void TearDown() override {
    ListsTest::TearDown();
    ListPanel::SetFollowInterval(interval_);
  }
  int interval_ = 0;
};

// Every list window with a form: the records it lists fill several pages;
// an insert, then a change of a record near the end, each through the form.
TEST_F(ListsTest, TheInsertedOrChangedRecordIsTheHighlightedRow) {
  struct Case {
    const char* procedure;
    TableId table;
    const char* name;    // the field that names a record (its place in name orders)
    const char* change;  // the field the change form types into
    bool insert;
  };
  const Case cases[] = {
      {"Browsegorod", TableId::kGorod, "GOR:NOM", "GOR:NOM", true},
      {"GorodKlient", TableId::kGorod, "GOR:NOM", "GOR:NOM", true},
      {"Browseklientnumg", TableId::kKlient, "KLI:NOM", "KLI:NOM", true},
      {"Perevozshiki", TableId::kFirma, "FIR:NOM", "FIR:NOM", true},
      {"PerevozTransp", TableId::kFirma, "FIR:NOM", "FIR:NOM", true},
      {"AvtoSelect", TableId::kAvto, "AVT:NOM", "AVT:NOM", true},
      {"KuzovSelect", TableId::kKuzov, "KUZ:NOM", "KUZ:NOM", true},
      {"Transport", TableId::kPerevoz, "PER:NOM", "PER:MESTO", false},
      {"Zayavka", TableId::kRabota, "RAB:NOM_KLIENT", "RAB:NOM_KLIENT", true},
  };
  std::set<TableId> filled;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.procedure);
    // Names after every fixture name, in number order too.
    if (filled.insert(c.table).second)
      for (int i = 0; i < 3 * int(PagedListModel::kPage) / 2; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "Ш-%03d", i);
        ASSERT_TRUE(Add(c.table, {{c.name, name}}));
      }
    auto* list = Start<ListWindow>(c.procedure);
    ASSERT_NE(list, nullptr);
    ListPanel* panel = list->panel();
    list->resize(list->width(), 400);
    QApplication::processEvents();
    ASSERT_GE(panel->CurrentRow(), 0);

    if (c.insert) {
      QTest::keyClick(panel->view(), Qt::Key_Insert);
      auto* form = Called<FormWindow>(list);
      ASSERT_NE(form, nullptr);
      const int64_t number = LastNumber(c.table);
      TypeInto(form->FieldWidget(c.name), "Я-новая");
      Click(form->ok_button());
      QApplication::processEvents();
      ASSERT_EQ(Called(list), nullptr);
      EXPECT_EQ(LastNumber(c.table), number) << "written";
      EXPECT_EQ(CurrentNumber(panel), number) << "the inserted record is highlighted";
    }

    // A record near the end of the list, renamed to stay near it.
    QTest::keyClick(panel->view(), Qt::Key_End, Qt::ControlModifier);
    for (int i = 0; i < 3; ++i) QTest::keyClick(panel->view(), Qt::Key_Up);
    const int64_t changed = CurrentNumber(panel);
    ASSERT_GT(changed, 0);
    QTest::keyClick(panel->view(), Qt::Key_Return, Qt::ControlModifier);
    auto* form = Called<FormWindow>(list);
    ASSERT_NE(form, nullptr);
    TypeInto(form->FieldWidget(c.change), "Щ-изменена");
    Click(form->ok_button());
    QApplication::processEvents();
    ASSERT_EQ(Called(list), nullptr);
    EXPECT_EQ(CurrentNumber(panel), changed) << "the changed record is highlighted";
    list->CloseWindow();
    QApplication::processEvents();
  }
}

// Another station's change, insert and delete show at F5 and at
// "Обновить", the highlighted record kept (or, when it went, the record in
// its place); nothing shows before.
TEST_F(RefreshTest, F5AndTheContextMenuReadTheListAgainKeepingTheHighlightedRecord) {
  auto* list = Start<ListWindow>("Zayavka");
  ListPanel* panel = list->panel();
  QAction* refresh = nullptr;
  for (QAction* a : panel->view()->actions())
    if (a->text() == "Обновить") refresh = a;
  ASSERT_NE(refresh, nullptr) << "in the context menu";
  EXPECT_EQ(panel->view()->contextMenuPolicy(), Qt::ActionsContextMenu);
  panel->Select(1);
  ASSERT_EQ(CurrentNumber(panel), 3);

  ASSERT_TRUE(Set("RABOTA", 2, "RAB:NOM_KLIENT", "Другой заказчик"));
  QTest::qWait(50);
  EXPECT_EQ(Shown(panel, 1), (std::vector<std::string>{"АО Стройтрест", "", "Уралмаш-Сервис"})) << "not yet";
  QTest::keyClick(panel->view(), Qt::Key_F5);
  EXPECT_EQ(Shown(panel, 1), (std::vector<std::string>{"Другой заказчик", "", "Уралмаш-Сервис"}));
  EXPECT_EQ(CurrentNumber(panel), 3);

  ASSERT_TRUE(NewOrder("Другая станция"));
  refresh->trigger();
  EXPECT_EQ(Shown(panel, 0), (std::vector<std::string>{"2", "3", "4", "5"}));
  EXPECT_EQ(CurrentNumber(panel), 3);

  ASSERT_TRUE(Remove("RABOTA", 3));
  QTest::keyClick(panel->view(), Qt::Key_F5);
  EXPECT_EQ(Shown(panel, 0), (std::vector<std::string>{"2", "4", "5"}));
  EXPECT_EQ(CurrentNumber(panel), 4) << "the record in its place";
}

// A list on screen reads again by itself soon after another station
// commits: its change, insert and delete show without a key, the
// highlighted record kept; an idle list reads no rows, only the change
// count.
TEST_F(ListsTest, AListOnScreenFollowsTheCommitsOfAnotherStation) {
  ASSERT_GT(ListPanel::follow_interval(), 0);
  ASSERT_LE(ListPanel::follow_interval(), 1000);
  auto* list = Start<ListWindow>("Zayavka");
  ListPanel* panel = list->panel();
  panel->Select(1);
  ASSERT_EQ(CurrentNumber(panel), 3);
  const uint64_t read = panel->model()->records_read();
  const uint64_t counts = ListPanel::change_count_reads();
  QTest::qWait(2500);
  EXPECT_EQ(panel->model()->records_read(), read) << "nothing changed: no row read again";
  EXPECT_GT(ListPanel::change_count_reads(), counts);

  ASSERT_TRUE(Set("RABOTA", 2, "RAB:NOM_KLIENT", "Другой заказчик"));
  EXPECT_TRUE(WaitFor([&] { return Shown(panel, 1).front() == "Другой заказчик"; }));
  EXPECT_EQ(CurrentNumber(panel), 3);
  ASSERT_TRUE(NewOrder("Другая станция"));
  EXPECT_TRUE(WaitFor([&] { return Shown(panel, 0) == std::vector<std::string>{"2", "3", "4", "5"}; }));
  EXPECT_EQ(CurrentNumber(panel), 3);
  ASSERT_TRUE(Remove("RABOTA", 2));
  EXPECT_TRUE(WaitFor([&] { return Shown(panel, 0) == std::vector<std::string>{"3", "4", "5"}; }));
  EXPECT_EQ(CurrentNumber(panel), 3);
  // Completed elsewhere: it leaves the list, the highlight goes to the next.
  ASSERT_TRUE(Set("RABOTA", 3, "RAB:DATA_KF", "2026-12-12"));
  EXPECT_TRUE(WaitFor([&] { return Shown(panel, 0) == std::vector<std::string>{"4", "5"}; }));
  EXPECT_EQ(CurrentNumber(panel), 4);
}

// Past the first page the highlighted record keeps its place on the
// screen: the rows in view stay where they were.
TEST_F(ListsTest, FollowingKeepsTheRowsInView) {
  for (int i = 0; i < 3 * int(PagedListModel::kPage); ++i)
    ASSERT_TRUE(Add(TableId::kGorod, {{"GOR:NOM", ("Город " + std::to_string(100 + i)).c_str()}}));
  auto* list = Start<ListWindow>("Browsegorod");
  ListPanel* panel = list->panel();
  list->resize(list->width(), 400);
  QApplication::processEvents();
  auto* view = panel->view();
  for (int i = 0; i < 70; ++i) QTest::keyClick(view, Qt::Key_Down);
  for (int i = 0; i < 4; ++i) QTest::keyClick(view, Qt::Key_Up);
  const int64_t number = CurrentNumber(panel);
  const int offset = panel->CurrentRow() - view->TopRow();
  ASSERT_GT(offset, 0);
  const std::string top = Shown(panel, 1)[size_t(view->TopRow())];

  ASSERT_TRUE(Set("GOROD", int(number), "GOR:NOM", "Переименован"));
  EXPECT_TRUE(WaitFor([&] { return CurrentText(panel, 1) == "Переименован"; }));
  EXPECT_EQ(CurrentNumber(panel), number);
  EXPECT_EQ(panel->CurrentRow() - view->TopRow(), offset);
  EXPECT_EQ(Shown(panel, 1)[size_t(view->TopRow())], top);
}

}  // namespace
}  // namespace kel
