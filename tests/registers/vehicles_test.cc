// The vehicle model and body type windows: a list from the menu and a
// picker from a form (adding what is missing and choosing it at once), the
// number typed by hand with its limits and duplicates, the number that runs
// out, deletes, renames and the step locators.
#include <QLabel>

#include "support/registers_testing.h"

namespace kel {
namespace {

using dict::TableId;

class VehiclesTest : public test::RegisterTest {
 protected:
  // Returns the form the list called after Insert, or null when Insert opens none.
  FormWindow* InsertForm(ListWindow* list) {
    QTest::keyClick(list->panel()->view(), Qt::Key_Insert);
    return Called<FormWindow>(list);
  }
  // The model records as Records renders them, "number name", in stored order. Cases compare
  // against this list to prove that nothing they did stayed behind.
  const std::vector<std::string> kModels = {"1 КамАЗ-5320", "2 МАЗ-5432", "3 ГАЗ-3302 «ГАЗель»",
                                            "4 Volvo FH12", "5 MAN TGA"};
};

TEST_F(VehiclesTest, FromTheMenuAListCalledToSelectAPickerThatStillAddsWhatIsMissing) {
  auto* menu = Start<ListWindow>("KuzovSelect");
  EXPECT_EQ(menu->windowTitle(), "Кузова");
  // Opened from the menu, the list has no select button but still allows inserts.
  EXPECT_FALSE(menu->panel()->select_button()->isVisible());
  EXPECT_TRUE(menu->panel()->insert_button()->isVisible());

  // A window of another context calls it to select.
  auto* caller = Start<ListWindow>("AvtoSelect");
  // The caller's body-type buffer is cleared, so an empty KUZ:NOM after a cancel shows the buffer
  // was not filled.
  caller->InContext([] { dict::File(TableId::kKuzov).ClearBuffer(); });
  uint8_t response = 0;
  std::string picked = "?";
  // The callback receives the response code and reads the body name from the caller's buffer, as
  // the caller sees it.
  CallWindow(caller, "KuzovSelect", kRequestSelect, [&](uint8_t r) {
    response = r;
    picked = BufferText(caller, TableId::kKuzov, "KUZ:NOM");
  });
  auto* picker = Called<ListWindow>(caller);
  ASSERT_NE(picker, nullptr);
  EXPECT_TRUE(picker->panel()->select_button()->isVisible());
  EXPECT_EQ(picker->panel()->select_button()->objectName(), "?SELECT:2");
  EXPECT_EQ(picker->panel()->insert_button()->objectName(), "?INSERT:3");
  // Esc closes it, cancelled, the buffer as it was.
  picker->panel()->Select(1);
  // Esc closes the picker as cancelled, even with row 1 highlighted, and leaves the caller's
  // buffer empty.
  QTest::keyClick(picker, Qt::Key_Escape);
  QApplication::processEvents();
  EXPECT_EQ(response, kResponseCancelled);
  EXPECT_EQ(picked, "");

  CallWindow(caller, "KuzovSelect", kRequestSelect, [&](uint8_t r) {
    response = r;
    picked = BufferText(caller, TableId::kKuzov, "KUZ:NOM");
  });
  picker = Called<ListWindow>(caller);
  ASSERT_NE(picker, nullptr);
  QTest::keyClick(picker->panel()->view(), Qt::Key_Insert);
  auto* form = Called<FormWindow>(picker);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->windowTitle(), "Добавить запись");
  // Five body types exist, so numbering offers 6.
  EXPECT_EQ(Text(form, "KUZ:NUM"), "6");
  TypeInto(form->FieldWidget("KUZ:NOM"), "самосвал");
  // Return in the form saves the record, and the picker highlights the new one.
  QTest::keyClick(form->FieldWidget("KUZ:NOM"), Qt::Key_Return);
  QApplication::processEvents();
  EXPECT_EQ(CurrentText(picker->panel()), "самосвал");
  // Return in the picker selects: the response is completed and the caller's buffer holds the new
  // name.
  QTest::keyClick(picker->panel()->view(), Qt::Key_Return);  // "&Выбрать"
  QApplication::processEvents();
  EXPECT_EQ(response, kResponseCompleted);
  EXPECT_EQ(picked, "самосвал");
  EXPECT_EQ(Records(TableId::kKuzov).back(), "6 самосвал");
}

TEST_F(VehiclesTest, ATypedNumberIsTakenWithinOneToNineMillionNineHundredNinetyNineThousandNineHundredNinetyEight) {
  // `message` is compared with the form's label when the reporter showed nothing, else with the
  // reporter's last text.
  struct Case {
    const char* typed;
    const char* shown;       // what the field holds after typing
    const char* stored;      // the new record, or "" when the form refuses
    const char* message;     // under the fields, or the reporter's text
  } cases[] = {
      {"0", "0", "", "Число должно быть от 1 до 9999998"},
      {"9999999", "9999999", "", "Число должно быть от 1 до 9999998"},
      {"-5", "-5", "", "Число должно быть от 1 до 9999998"},
      {"абв", "", "", "Число должно быть от 1 до 9999998"},  // letters never get in
      {"12345678", "1234567", "1234567 Урал-4320", ""},      // nor an eighth digit
      {"2", "2", "", "Adding this record creates a duplicate entry for the key: AVT:num_key"},
      {"50", "50", "50 Урал-4320", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // Each case uses a fresh list and form, so a refused number cannot carry over to the next
    // case.
    auto* list = Start<ListWindow>("AvtoSelect");
    FormWindow* form = InsertForm(list);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(Text(form, "AVT:NUM"), "6") << "the next number is shown first";
    // The field accepts up to seven digits and a minus sign but no letters. Range is checked only
    // on "Ввод", so 0, 9999999 and -5 are shown and then refused.
    TypeInto(form->FieldWidget("AVT:NUM"), QString::fromUtf8(c.typed));
    EXPECT_EQ(Text(form, "AVT:NUM"), QString::fromUtf8(c.shown));
    TypeInto(form->FieldWidget("AVT:NOM"), "Урал-4320");
    recorder_.shown.clear();
    Click(form->ok_button());
    QApplication::processEvents();
    if (*c.stored) {
      EXPECT_EQ(Called(list), nullptr);
      // The new record sorts last by number. It is deleted just below so the table matches kModels
      // again.
      EXPECT_EQ(Records(TableId::kAvto).back(), c.stored);
      EXPECT_EQ(CurrentText(list->panel()), "Урал-4320");
      // Put back for the next case.
      QTest::keyClick(list->panel()->view(), Qt::Key_Delete);
      QApplication::processEvents();
    } else {
      EXPECT_EQ(Called(list), form) << "the form stays open";
      const std::string shown = recorder_.shown.empty() ? form->message_label()->text().toStdString()
                                                        : recorder_.shown.back().text;
      EXPECT_EQ(shown, c.message);
      Click(form->cancel_button());
      QApplication::processEvents();
    }
    // After each case the table is back to the five samples: refused inserts stored nothing and
    // accepted ones were deleted.
    EXPECT_EQ(Records(TableId::kAvto), kModels);
    list->CloseWindow();
    QApplication::processEvents();
  }
}

TEST_F(VehiclesTest, WhenNoNumberIsLeftAnInsertSaysSoOnceAndOpensNoForm) {
  auto* list = Start<ListWindow>("KuzovSelect");
  FormWindow* form = InsertForm(list);
  ASSERT_NE(form, nullptr);
  // 9999998 is the highest number that can be typed.
  TypeInto(form->FieldWidget("KUZ:NUM"), "9999998");
  TypeInto(form->FieldWidget("KUZ:NOM"), "цистерна");
  Click(form->ok_button());
  QApplication::processEvents();
  // The last number the field holds is still given by numbering.
  form = InsertForm(list);
  ASSERT_NE(form, nullptr);
  // Numbering still offers 9999999, one above the typed limit.
  EXPECT_EQ(Text(form, "KUZ:NUM"), "9999999");
  TypeInto(form->FieldWidget("KUZ:NOM"), "лесовоз");
  Click(form->ok_button());
  QApplication::processEvents();
  EXPECT_TRUE(recorder_.shown.empty());
  // Once no number is left, each Insert shows the message once and opens no form. Two attempts
  // show that it repeats per key press.
  for (int attempt = 0; attempt < 2; ++attempt) {
    recorder_.shown.clear();
    QTest::keyClick(list->panel()->view(), Qt::Key_Insert);
    QApplication::processEvents();
    EXPECT_EQ(Called(list), nullptr);
    ASSERT_EQ(recorder_.ids(), std::vector<MessageId>{MessageId::kNoNumberLeft});
    EXPECT_EQ(recorder_.shown[0].title, "Нет свободного номера");
  }
  // Five samples plus the two added above.
  EXPECT_EQ(Records(TableId::kKuzov).size(), 7u);
  EXPECT_EQ(Records(TableId::kKuzov).back(), "9999999 лесовоз");
}

TEST_F(VehiclesTest, ChangingTheNumberToOneUsedKeepsTheFormOpenAfterTheMessages) {
  auto* list = Start<ListWindow>("AvtoSelect");
  list->panel()->Select(2);  // 3 ГАЗ-3302
  QTest::keyClick(list->panel()->view(), Qt::Key_Return, Qt::ControlModifier);
  auto* form = Called<FormWindow>(list);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->windowTitle(), "Изменить запись");
  // Number 1 already belongs to another model, so the change is refused with two messages in
  // order.
  TypeInto(form->FieldWidget("AVT:NUM"), "1");
  Click(form->ok_button());
  QApplication::processEvents();
  EXPECT_EQ(recorder_.ids(),
            (std::vector<MessageId>{MessageId::kRecordNotUpdated, MessageId::kRecordUpdateError}));
  EXPECT_EQ(Called(list), form) << "Cancel, the default, returns to the form";
  // Another number is saved, and the list follows the record.
  TypeInto(form->FieldWidget("AVT:NUM"), "30");
  Click(form->ok_button());
  QApplication::processEvents();
  EXPECT_EQ(Called(list), nullptr);
  // Records are in number order, so number 30 now comes after 5, as index 4, and the list
  // highlights it.
  EXPECT_EQ(Records(TableId::kAvto)[4], "30 ГАЗ-3302 «ГАЗель»");
  EXPECT_EQ(CurrentText(list->panel(), 0), "30");
}

TEST_F(VehiclesTest, RenamingAndDeletingLeaveTheTransportUnitsThatCopiedTheNames) {
  // A transport unit that copied a model and a body type.
  Window* any = Start<ListWindow>("AvtoSelect");
  // The unit is inserted inside a window's context so the relation handle has a context to work
  // in.
  any->InContext([] {
    dict::RelationHandle& per = dict::Relation(TableId::kPerevoz);
    ASSERT_TRUE(per.Open());
    per.file().ClearBuffer();
    ASSERT_TRUE(per.StartInsert());
    dict::test::PutText(TableId::kPerevoz, "PER:MODELAVTO", per.file().Buffer(), "МАЗ-5432");
    dict::test::PutText(TableId::kPerevoz, "PER:MODELKUZOV", per.file().Buffer(), "изотерм");
    ASSERT_EQ(per.ConfirmInsert(), dict::WriteOutcome::kDone);
    per.Close();
  });
  auto* models = Start<ListWindow>("AvtoSelect");
  models->panel()->Select(1);
  QTest::keyClick(models->panel()->view(), Qt::Key_Return, Qt::ControlModifier);
  auto* form = Called<FormWindow>(models);
  ASSERT_NE(form, nullptr);
  TypeInto(form->FieldWidget("AVT:NOM"), "МАЗ-5440");
  Click(form->ok_button());
  QApplication::processEvents();
  auto* bodies = Start<ListWindow>("KuzovSelect");
  // Row 2 is body type 3, which is the one missing from the list checked below.
  bodies->panel()->Select(2);
  recorder_.Script(MessageId::kConfirmDelete, Answer::kYes);
  Click(bodies->panel()->delete_button());
  QApplication::processEvents();
  EXPECT_EQ(recorder_.ids(), std::vector<MessageId>{MessageId::kConfirmDelete});
  EXPECT_EQ(Records(TableId::kKuzov),
            (std::vector<std::string>{"1 тент", "2 рефрижератор", "4 бортовой", "5 контейнер"}));
  EXPECT_EQ(Records(TableId::kAvto)[1], "2 МАЗ-5440");
  EXPECT_EQ(Shown(bodies->panel()).size(), 4u);
  // The unit keeps what it copied.
  std::unique_ptr<dict::StoredTable> t;
  // The unit is read back through a fresh file store. Its copied model and body names stay as they
  // were despite the rename and the delete.
  ASSERT_EQ(dict::MakeFileStore()->Open(TableId::kPerevoz, false, &t), 0);
  dict::ReadRequest r;
  dict::ReadResult res;
  ASSERT_EQ(t->Read(r, &res), 0);
  ASSERT_EQ(res.rows.size(), 1u);
  const TableDecl& d = dict::Decl(TableId::kPerevoz);
  EXPECT_EQ(AnsiToUtf8(StringBytes(SlotOf(d.fields[size_t(d.FieldIndex("PER:MODELAVTO"))]),
                                   res.rows[0].record.data())),
            "МАЗ-5432");
  EXPECT_EQ(AnsiToUtf8(StringBytes(SlotOf(d.fields[size_t(d.FieldIndex("PER:MODELKUZOV"))]),
                                   res.rows[0].record.data())),
            "изотерм");
}

TEST_F(VehiclesTest, StepLocatorsOnNumbersAndOnNamesInEitherAlphabetAndCase) {
  auto* models = Start<ListWindow>("AvtoSelect");
  ListPanel* panel = models->panel();
  // On the number tab, typing "4" jumps to model 4.
  Keys(panel->view(), "4");
  EXPECT_EQ(CurrentText(panel), "Volvo FH12");
  // The name tab sorts Latin names before Cyrillic ones.
  panel->tab_bar()->setCurrentIndex(1);  // По наименованию
  EXPECT_EQ(Shown(panel), (std::vector<std::string>{"MAN TGA", "Volvo FH12", "ГАЗ-3302 «ГАЗель»",
                                                    "КамАЗ-5320", "МАЗ-5432"}));
  struct Case {
    const char* typed;
    const char* expected;
  } cases[] = {{"v", "Volvo FH12"}, {"к", "КамАЗ-5320"}, {"М", "МАЗ-5432"}, {"г", "ГАЗ-3302 «ГАЗель»"},
               {"я", "МАЗ-5432"}, {"a", "MAN TGA"}};
  // Matching ignores case in both alphabets. "я" starts no name, and the expected highlight is
  // МАЗ-5432, the last name in this order.
  for (const Case& c : cases) {
    Keys(panel->view(), QString::fromUtf8(c.typed));
    EXPECT_EQ(CurrentText(panel), c.expected) << c.typed;
  }
}

}  // namespace
}  // namespace kel
