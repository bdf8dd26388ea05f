// The carrier firm picker: a pick goes to the calling window's `numg` and
// to no other window's; closing without a pick changes nothing; an empty
// table picks nothing; firms without a name are missing from the name
// order only.
#include "support/registers_testing.h"

namespace kel {
namespace {

using dict::TableId;

// Fixture whose callers are list windows that bind numg, so a pick can be read back through
// Variable.
class FirmPickerTest : public test::RegisterTest {
 protected:
  // A window that binds `numg`.
  ListWindow* Caller() { return Start<ListWindow>("FixtureCustomers"); }
};

// Two callers show that a pick changes only the window that called the picker. A second call
// closed without a pick shows that nothing changes.
TEST_F(FirmPickerTest, APickGoesToTheCallersNumgOnlyAndClosingKeepsIt) {
  ListWindow* a = Caller();
  ListWindow* b = Caller();
  ASSERT_EQ(Variable(a, "numg"), 0);
  uint8_t response = 0;
  std::string firm;
  CallWindow(a, "Selectperevozshik", kRequestSelect, [&](uint8_t r) {
    response = r;
    firm = BufferText(a, TableId::kFirma, "FIR:NOM");
  });
  auto* picker = Called<ListWindow>(a);
  ASSERT_NE(picker, nullptr);
  EXPECT_EQ(picker->windowTitle(), "Выбор перевозчика");
  EXPECT_TRUE(picker->panel()->select_button()->isVisible());
  EXPECT_FALSE(picker->panel()->insert_button()->isVisible());
  // Tab 1 orders the firms by name.
  picker->panel()->tab_bar()->setCurrentIndex(1);  // По наименованию
  Keys(picker->panel()->view(), "м");
  EXPECT_EQ(CurrentText(picker->panel()), "Магистраль");
  // A double-click on column 1 of the highlighted row picks that row.
  QTest::mouseDClick(picker->panel()->view()->viewport(), Qt::LeftButton, {},
                     picker->panel()->view()->visualRect(
                         picker->panel()->model()->index(picker->panel()->CurrentRow(), 1)).center());
  QApplication::processEvents();
  EXPECT_EQ(response, kResponseCompleted);
  EXPECT_EQ(firm, "Магистраль");
  EXPECT_EQ(Variable(a, "numg"), 2);
  EXPECT_EQ(Variable(b, "numg"), 0) << "another window's value is its own";

  // Closed without a pick: response 2, numg and the buffer as they were.
  CallWindow(a, "Selectperevozshik", kRequestSelect, [&](uint8_t r) {
    response = r;
    firm = BufferText(a, TableId::kFirma, "FIR:NOM");
  });
  picker = Called<ListWindow>(a);
  ASSERT_NE(picker, nullptr);
  // A highlighted row is ignored by "Закрыть".
  Keys(picker->panel()->view(), "4");
  Click(picker->close_button());
  QApplication::processEvents();
  EXPECT_EQ(response, kResponseCancelled);
  // The callback still reads "Магистраль", because the buffer was left untouched.
  EXPECT_EQ(firm, "Магистраль");
  EXPECT_EQ(Variable(a, "numg"), 2);
}

// Opened from the menu rather than by a caller: neither Return nor Insert ends the window or opens
// a form.
TEST_F(FirmPickerTest, FromTheMenuItHasNoSelectButton) {
  auto* picker = Start<ListWindow>("Selectperevozshik");
  EXPECT_FALSE(picker->panel()->select_button()->isVisible());
  Keys(picker->panel()->view(), "3");
  QTest::keyClick(picker->panel()->view(), Qt::Key_Return);
  QTest::keyClick(picker->panel()->view(), Qt::Key_Insert);
  QApplication::processEvents();
  EXPECT_FALSE(picker->finished());
  EXPECT_EQ(Called(picker), nullptr);
}

TEST_F(FirmPickerTest, AnEmptyTablePicksNothing) {
  ListWindow* a = Caller();
  // Deletes firms 1 to 4 one by one, each found on key 0 by its number, which leaves the table
  // empty.
  a->InContext([] {
    dict::RelationHandle& firms = dict::Relation(TableId::kFirma);
    ASSERT_TRUE(firms.Open());
    for (int n = 1; n <= 4; ++n) {
      // A zeroed record image with only fields[1] set to n serves as the key for Find.
      dict::RecordImage v(dict::Decl(TableId::kFirma).record_length(), 0);
      PutNumber(SlotOf(dict::Decl(TableId::kFirma).fields[1]), v.data(), n);
      dict::Row row;
      ASSERT_EQ(firms.file().Stored()->Find(0, v.data(), &row), 0);
      firms.file().TakeRow(row);
      ASSERT_TRUE(firms.Delete());
    }
    firms.Close();
  });
  uint8_t response = 0;
  CallWindow(a, "Selectperevozshik", kRequestSelect, [&](uint8_t r) { response = r; });
  auto* picker = Called<ListWindow>(a);
  ASSERT_NE(picker, nullptr);
  EXPECT_EQ(picker->panel()->model()->count(), 0);
  // Neither Return nor the select button finishes the picker when it has no rows.
  QTest::keyClick(picker->panel()->view(), Qt::Key_Return);
  Click(picker->panel()->select_button());
  QApplication::processEvents();
  EXPECT_FALSE(picker->finished()) << "nothing to pick";
  QTest::keyClick(picker, Qt::Key_Escape);
  QApplication::processEvents();
  // Only Escape ends the picker, which reports kResponseCancelled and leaves numg at 0.
  EXPECT_EQ(response, kResponseCancelled);
  EXPECT_EQ(Variable(a, "numg"), 0);
}

TEST_F(FirmPickerTest, AFirmWithoutANameIsListedByNumberOnly) {
  // A nameless firm shows up as the fifth number on tab 0 but is missing from the four names on
  // tab 1.
  ASSERT_EQ(Station({"add", "FIRMA", ""}), 0);
  auto* picker = Start<ListWindow>("Selectperevozshik");
  EXPECT_EQ(Shown(picker->panel(), 0), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  picker->panel()->tab_bar()->setCurrentIndex(1);
  EXPECT_EQ(Shown(picker->panel()),
            (std::vector<std::string>{"Волга-Карго", "Магистраль", "СеверТранс", "ТрансАвто"}));
}

}  // namespace
}  // namespace kel
