// Shared pieces of the order window tests: the register tests' fixture with
// the order windows registered and a few transport units and orders added;
// the fields of stored orders; other stations as separate processes.
#pragma once

#include <QCheckBox>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/orders/orders.h"
#include "registers/support/registers_testing.h"

namespace kel::test {

// Transport units (firm, driver, capacity, volume, top/side/rear, favourite):
//   1 А-Транс  Иванов   10.00  40  1 1 1  fav
//   2 А-Транс  Козлов   10.50  40  0 0 1
//   3 Б-Карго  Лебедев   9.99  80  1 1 1  fav
//   4 Б-Карго  Морозов  20.00  30  1 0 0  fav
//   5 В-Авто   Никитин   7.50  50  0 1 0
//   6 (blank)  Орлов    30.00  90  1 1 1  fav   (never listed: no firm name)
//   7 В-Авто   Павлов    7.49  50  1 1 0  fav
// Orders:
//   1 Волжский хлебозавод, Иванов, completed (DATA_KF 2026-11-05)
//   2 АО Стройтрест, Козлов, loaded (DATA_NF set), not completed
//   3 (no customer), Морозов, current
//   4 Уралмаш-Сервис, no transport, current
class OrdersTest : public RegisterTest {
 protected:
  void SetUp() override {
    RegisterTest::SetUp();
    RegisterOrderWindows();
    struct Unit {
      const char *firm, *driver, *gruz, *v, *vid1, *vid2, *vid3, *fav;
    };
    const Unit units[] = {{"А-Транс", "Иванов", "10", "40", "1", "1", "1", "1"},
                          {"А-Транс", "Козлов", "10.5", "40", "0", "0", "1", "0"},
                          {"Б-Карго", "Лебедев", "9.99", "80", "1", "1", "1", "1"},
                          {"Б-Карго", "Морозов", "20", "30", "1", "0", "0", "1"},
                          {"В-Авто", "Никитин", "7.5", "50", "0", "1", "0", "0"},
                          {"", "Орлов", "30", "90", "1", "1", "1", "1"},
                          {"В-Авто", "Павлов", "7.49", "50", "1", "1", "0", "1"}};
    for (const Unit& u : units)
      ASSERT_TRUE(Add(dict::TableId::kPerevoz,
                      {{"PER:NOMFIRMA", u.firm}, {"PER:NOM", u.driver}, {"PER:GRUZ", u.gruz}, {"PER:V", u.v},
                       {"PER:VID1", u.vid1}, {"PER:VID2", u.vid2}, {"PER:VID3", u.vid3},
                       {"PER:FAVORIT", u.fav}, {"PER:SOST", "Готов"}, {"PER:MESTO", "Москва"}}));
    ASSERT_TRUE(Add(dict::TableId::kRabota,
                    {{"RAB:NOM_KLIENT", "Волжский хлебозавод"}, {"RAB:NOM_PEREVOZ", "Иванов"},
                     {"RAB:NUM_PEREVOZ", "1"}, {"RAB:DATA_NF", "2026-11-02"}, {"RAB:DATA_KF", "2026-11-05"}}));
    ASSERT_TRUE(Add(dict::TableId::kRabota, {{"RAB:NOM_KLIENT", "АО Стройтрест"}, {"RAB:NOM_PEREVOZ", "Козлов"},
                                             {"RAB:NUM_PEREVOZ", "2"}, {"RAB:DATA_NF", "2026-12-01"}}));
    ASSERT_TRUE(Add(dict::TableId::kRabota, {{"RAB:NOM_PEREVOZ", "Морозов"}, {"RAB:NUM_PEREVOZ", "4"}}));
    ASSERT_TRUE(Add(dict::TableId::kRabota, {{"RAB:NOM_KLIENT", "Уралмаш-Сервис"}}));
  }

  using Values = std::initializer_list<std::pair<const char*, const char*>>;
  // Adds a record through the table's handle (fields as plain text).
  static bool Add(dict::TableId table, Values values) {
    dict::RelationHandle& h = dict::Relation(table);
    if (!h.Open()) return false;
    const TableDecl& d = dict::Decl(table);
    h.file().ClearBuffer();
    bool ok = h.StartInsert();
    std::string error;
    for (const auto& [field, text] : values)
      ok = ok && ParseFieldText(SlotOf(d.fields[size_t(d.FieldIndex(field))]), text, h.file().Buffer(), &error);
    ok = ok && h.ConfirmInsert() == dict::WriteOutcome::kDone;
    h.Close();
    return ok;
  }

  // Every stored record of a table: number -> field -> plain text.
  static std::map<int64_t, std::map<std::string, std::string>> Records(dict::TableId table) {
    std::unique_ptr<dict::StoredTable> t;
    EXPECT_EQ(dict::MakeFileStore()->Open(table, false, &t), 0);
    std::map<int64_t, std::map<std::string, std::string>> out;
    if (!t) return out;
    dict::ReadRequest r;
    r.want = 100000;
    dict::ReadResult res;
    EXPECT_EQ(t->Read(r, &res), 0);
    const TableDecl& d = dict::Decl(table);
    for (const dict::Row& row : res.rows) {
      auto& fields = out[GetNumber(SlotOf(d.fields[1]), row.record.data())];
      for (size_t i = 1; i < d.fields.size(); ++i)
        fields[d.fields[i].label] = FieldText(SlotOf(d.fields[i]), row.record.data());
    }
    return out;
  }
  static std::map<std::string, std::string> Order(int64_t number) {
    return Records(dict::TableId::kRabota)[number];
  }

  static void Check(FormWindow* form, const char* field, bool on) {
    auto* box = qobject_cast<QCheckBox*>(form->FieldWidget(field));
    ASSERT_NE(box, nullptr) << field;
    box->setChecked(on);
  }
  static QPushButton* Button(QWidget* window, const char* use_name) {
    return window->findChild<QPushButton*>(QString::fromUtf8(use_name));
  }
};

}  // namespace kel::test
