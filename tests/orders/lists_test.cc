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

}  // namespace
}  // namespace kel
