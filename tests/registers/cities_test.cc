// The city windows: a new city numbered before its form opens, customers
// added to it and removed again with it, the cascade into every customer
// list, the two city pickers (a pick that goes to the calling window's
// numg only, a filter locator on Cyrillic names), text the fields refuse,
// and another station changing or deleting the city meanwhile.
#include "support/registers_testing.h"

namespace kel {
namespace {

using dict::TableId;

// Fixture for the city list Browsegorod and its forms and pickers.
class CitiesTest : public test::RegisterTest {
 protected:
  ListWindow* Cities() { return Start<ListWindow>("Browsegorod"); }
  // Highlights the row and presses Ctrl+Return to open the change form; returns the window the
  // list called, or null if none opened.
  FormWindow* ChangeRow(ListWindow* list, int row) {
    list->panel()->Select(row);
    QTest::keyClick(list->panel()->view(), Qt::Key_Return, Qt::ControlModifier);
    return Called<FormWindow>(list);
  }
  // The eight stored cities as Records gives them, number then name; a test that compares against
  // this shows that a cancelled add or a refused delete left the table unchanged.
  const std::vector<std::string> kCities = {
      "1 Москва", "2 Санкт-Петербург", "3 Тверь",       "4 Нижний Новгород",
      "5 Казань", "6 Екатеринбург",    "7 Новосибирск", "8 Ярославль"};
};

TEST_F(CitiesTest, ANewCityHasItsNumberBeforeItsFormOpensAndItCannotBeTypedOver) {
  ListWindow* list = Cities();
  EXPECT_EQ(list->windowTitle(), "Города");
  QTest::keyClick(list->panel()->view(), Qt::Key_Insert);
  auto* form = Called<FormWindow>(list);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->windowTitle(), "Добавить запись");
  EXPECT_EQ(form->tabs()->tabText(0), "Главная");
  EXPECT_EQ(form->tabs()->tabText(1), "Заказчики");
  // With eight cities stored, the new city is already numbered 9, and typing 77 into the read-only
  // field leaves the 9.
  EXPECT_EQ(Text(form, "GOR:NUM"), "9");
  TypeInto(form->FieldWidget("GOR:NUM"), "77");
  EXPECT_EQ(Text(form, "GOR:NUM"), "9") << "read-only";
  EXPECT_EQ(form->child_lists()[0]->model()->count(), 0);
  // Text the field cannot hold is refused as it is typed: characters code
  // page 1251 lacks, and anything past 50 characters.
  TypeInto(form->FieldWidget("GOR:NOM"), QString::fromUtf8("Орёл 東京") + QString(60, 'x'));
  // The two characters code page 1251 lacks are dropped; "Орёл " takes 5 of the 50 characters, so
  // only 45 of the 60 x fit.
  EXPECT_EQ(Text(form, "GOR:NOM"), "Орёл " + QString(45, 'x'));
  TypeInto(form->FieldWidget("GOR:NOM"), "Орёл");
  // Return in the name field saves the form; the list is left with no called window and highlights
  // the new city.
  QTest::keyClick(form->FieldWidget("GOR:NOM"), Qt::Key_Return);
  QApplication::processEvents();
  EXPECT_EQ(Called(list), nullptr);
  EXPECT_EQ(Records(TableId::kGorod).back(), "9 Орёл");
  EXPECT_EQ(CurrentText(list->panel()), "Орёл");
}

TEST_F(CitiesTest, EscapingANewCityAfterAddingTwoCustomersLeavesNeitherTheCityNorThem) {
  ListWindow* list = Cities();
  QTest::keyClick(list->panel()->view(), Qt::Key_Insert);
  auto* city = Called<FormWindow>(list);
  ASSERT_NE(city, nullptr);
  TypeInto(city->FieldWidget("GOR:NOM"), "Вологда");
  city->tabs()->setCurrentIndex(1);
  ListPanel* customers = city->child_lists()[0];
  EXPECT_EQ(customers->view()->objectName(), "?BROWSE:2");
  EXPECT_EQ(customers->insert_button()->objectName(), "?INSERT:3");
  // Esc in a customer's form leaves the customer out.
  Click(customers->insert_button());
  auto* escaped = Called<FormWindow>(city);
  ASSERT_NE(escaped, nullptr);
  TypeInto(escaped->FieldWidget("KLI:NOM"), "Не нужен");
  QTest::keyClick(escaped, Qt::Key_Escape);
  QApplication::processEvents();
  EXPECT_EQ(Called(city), nullptr);
  EXPECT_EQ(customers->model()->count(), 0);
  for (const char* name : {"Вологодский маслозавод", "Северная верфь"}) {
    Click(customers->insert_button());
    auto* customer = Called<FormWindow>(city);
    ASSERT_NE(customer, nullptr);
    EXPECT_EQ(customer->objectName(), "Updateklient");
    // Each customer form opened from the city's tab comes with the city's number 9 already filled
    // in.
    EXPECT_EQ(Text(customer, "KLI:NUMGOR"), "9");
    TypeInto(customer->FieldWidget("KLI:NOM"), name);
    Click(customer->ok_button());
    QApplication::processEvents();
  }
  EXPECT_EQ(Shown(customers, 2), (std::vector<std::string>{"Вологодский маслозавод", "Северная верфь"}));
  // The 6 sample customers plus these 2 are already stored while the city is still unsaved.
  // Escaping the city then removes the city and both customers, back to 6, and shows no message.
  EXPECT_EQ(Records(TableId::kKlient).size(), 8u) << "saved while the city is open";
  QTest::keyClick(city, Qt::Key_Escape);
  QApplication::processEvents();
  EXPECT_EQ(Called(list), nullptr);
  EXPECT_EQ(Records(TableId::kGorod), kCities);
  EXPECT_EQ(Records(TableId::kKlient).size(), 6u);
  EXPECT_TRUE(recorder_.shown.empty());
}

TEST_F(CitiesTest, DeletingACityTakesItsCustomersFromEveryListWhileOrdersKeepItsName) {
  // An order that names the city.
  ListWindow* list = Cities();
  // The order stores the city's name as text in RAB:GOROD_N, which is why deleting the city leaves
  // it in place.
  list->InContext([] {
    dict::RelationHandle& rab = dict::Relation(TableId::kRabota);
    ASSERT_TRUE(rab.Open());
    rab.file().ClearBuffer();
    ASSERT_TRUE(rab.StartInsert());
    dict::test::PutText(TableId::kRabota, "RAB:GOROD_N", rab.file().Buffer(), "Тверь");
    dict::test::PutText(TableId::kRabota, "RAB:NOM_KLIENT", rab.file().Buffer(), "Волжский хлебозавод");
    ASSERT_EQ(rab.ConfirmInsert(), dict::WriteOutcome::kDone);
    rab.Close();
  });
  auto* customers = Start<ListWindow>("FixtureCustomers");
  EXPECT_EQ(Shown(customers->panel()).size(), 6u);
  list->panel()->Select(2);  // Тверь
  // The first Delete is answered No and all eight cities stay. The delete button then asks again
  // and deletes: seven remain, and Нижний Новгород, the next row, is highlighted.
  recorder_.Script(MessageId::kConfirmDelete, Answer::kNo);
  QTest::keyClick(list->panel()->view(), Qt::Key_Delete);
  QApplication::processEvents();
  EXPECT_EQ(Records(TableId::kGorod), kCities);
  Click(list->panel()->delete_button());
  QApplication::processEvents();
  EXPECT_EQ(recorder_.ids(), (std::vector<MessageId>{MessageId::kConfirmDelete, MessageId::kConfirmDelete}));
  EXPECT_EQ(Records(TableId::kGorod).size(), 7u);
  EXPECT_EQ(CurrentText(list->panel()), "Нижний Новгород");
  // The refreshed customer list shows five of six: Тверь's customer went with the city.
  customers->panel()->Refresh();
  EXPECT_EQ(Shown(customers->panel()), (std::vector<std::string>{"АО Стройтрест", "Балтийская мануфактура",
                                                                  "Казанский жиркомбинат", "ООО «Северный путь»",
                                                                  "Уралмаш-Сервис"}));
  std::unique_ptr<dict::StoredTable> t;
  ASSERT_EQ(dict::MakeFileStore()->Open(TableId::kRabota, false, &t), 0);
  dict::ReadRequest r;
  dict::ReadResult res;
  ASSERT_EQ(t->Read(r, &res), 0);
  ASSERT_EQ(res.rows.size(), 1u);
  EXPECT_EQ(dict::test::GetText(TableId::kRabota, "RAB:GOROD_N", res.rows[0].record.data()), "Тверь");
}

TEST_F(CitiesTest, TheNameFilterOfTheCityPickerIgnoresLetterCaseAndBackspaceWidensIt) {
  auto* caller = Cities();
  uint8_t response = 0;
  std::string picked;
  // Opens the picker with a select request; the callback keeps the response and the city name left
  // in the caller's buffer.
  CallWindow(caller, "GorodSelect", kRequestSelect, [&](uint8_t r) {
    response = r;
    picked = BufferText(caller, TableId::kGorod, "GOR:NOM");
  });
  auto* picker = Called<ListWindow>(caller);
  ASSERT_NE(picker, nullptr);
  EXPECT_EQ(picker->windowTitle(), "Выбор города");
  EXPECT_FALSE(picker->panel()->tab_bar()->isVisible());
  ListPanel* panel = picker->panel();
  struct Case {
    const char* typed;  // "\b" is Backspace
    std::vector<std::string> listed;
  } cases[] = {
      {"н", {"Нижний Новгород", "Новосибирск"}},
      {"О", {"Новосибирск"}},
      {"\b", {"Нижний Новгород", "Новосибирск"}},
      {"\b", {"Екатеринбург", "Казань", "Москва", "Нижний Новгород", "Новосибирск", "Санкт-Петербург",
              "Тверь", "Ярославль"}},
      {"СА", {"Санкт-Петербург"}},
      {"q", {}},
  };
  // Typed letters add to a prefix filter that ignores case. "н" keeps Нижний Новгород and
  // Новосибирск, and a following "О" keeps only Новосибирск. Each Backspace removes one letter,
  // and the second one lists all eight cities. "q" lists none, but the filter still shows "САq".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    if (std::string(c.typed) == "\b") QTest::keyClick(panel->view(), Qt::Key_Backspace);
    else Keys(panel->view(), QString::fromUtf8(c.typed));
    EXPECT_EQ(Shown(panel), c.listed);
  }
  EXPECT_EQ(panel->search_display()->text(), QString::fromUtf8("САq"));
  // Nothing listed: "&Выбрать" picks nothing and the picker stays.
  QTest::keyClick(panel->view(), Qt::Key_Return);
  Click(panel->select_button());
  EXPECT_EQ(Called(caller), picker);
  EXPECT_EQ(response, 0);
  // Three Backspaces clear "САq"; "ка" then leaves only Казань, and Return completes the pick with
  // its name.
  for (int i = 0; i < 3; ++i) QTest::keyClick(panel->view(), Qt::Key_Backspace);
  Keys(panel->view(), "ка");
  QTest::keyClick(panel->view(), Qt::Key_Return);
  QApplication::processEvents();
  EXPECT_EQ(response, kResponseCompleted);
  EXPECT_EQ(picked, "Казань");
}

TEST_F(CitiesTest, APickOfTheCityPickerChangesTheNumgOfItsCallerOnlyAndClosingChangesNothing) {
  auto* a = Start<ListWindow>("FixtureCustomers");
  auto* b = Start<ListWindow>("FixtureCustomers");
  uint8_t response = 0;
  // a and b are two windows of the same list, and only a calls the picker.
  CallWindow(a, "Selectgorod", kRequestSelect, [&](uint8_t r) { response = r; });
  auto* picker = Called<ListWindow>(a);
  ASSERT_NE(picker, nullptr);
  EXPECT_EQ(picker->panel()->tab_bar()->tabText(0), "По номеру");
  EXPECT_EQ(picker->panel()->tab_bar()->tabText(1), "По наименованию");
  EXPECT_FALSE(picker->panel()->insert_button()->isVisible());
  picker->panel()->tab_bar()->setCurrentIndex(1);
  Keys(picker->panel()->view(), "т");
  EXPECT_EQ(CurrentText(picker->panel()), "Тверь");
  Click(picker->panel()->select_button());
  QApplication::processEvents();
  EXPECT_EQ(response, kResponseCompleted);
  // Тверь is number 3: a's numg takes it while b's stays 0.
  EXPECT_EQ(Variable(a, "numg"), 3);
  EXPECT_EQ(Variable(b, "numg"), 0);
  // "Закрыть" after moving elsewhere: numg and the buffer stay.
  CallWindow(a, "Selectgorod", kRequestSelect, [&](uint8_t r) { response = r; });
  picker = Called<ListWindow>(a);
  ASSERT_NE(picker, nullptr);
  // A new picker opens on the number tab, so typing 7 reaches Новосибирск. Closing answers
  // cancelled, and a keeps numg 3 and Тверь in its buffer.
  Keys(picker->panel()->view(), "7");
  EXPECT_EQ(CurrentText(picker->panel()), "Новосибирск");
  Click(picker->close_button());
  QApplication::processEvents();
  EXPECT_EQ(response, kResponseCancelled);
  EXPECT_EQ(Variable(a, "numg"), 3);
  EXPECT_EQ(BufferText(a, TableId::kGorod, "GOR:NOM"), "Тверь");
}

TEST_F(CitiesTest, AnotherStationsChangeIsShownAndTheTypedNameRecalled) {
  ListWindow* list = Cities();
  FormWindow* form = ChangeRow(list, 2);  // Тверь
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->windowTitle(), "Изменить запись");
  TypeInto(form->FieldWidget("GOR:NOM"), "Тверь-моя");
  // The other station, a separate process, renames city 3 after the form has read it. Saving then
  // reports the change, keeps the form open and shows the other station's name. Ctrl+' brings back
  // the typed name, and the second save goes through.
  ASSERT_EQ(Station({"rename", "GOROD", "3", "Тверь-их"}), 0);
  Click(form->ok_button());
  QApplication::processEvents();
  ASSERT_EQ(recorder_.ids(), std::vector<MessageId>{MessageId::kRecordChangedRedisplay});
  EXPECT_EQ(Called(list), form);
  EXPECT_EQ(Text(form, "GOR:NOM"), "Тверь-их");
  QTest::keyClick(form->FieldWidget("GOR:NOM"), Qt::Key_Apostrophe, Qt::ControlModifier);
  EXPECT_EQ(Text(form, "GOR:NOM"), "Тверь-моя");
  Click(form->ok_button());
  QApplication::processEvents();
  EXPECT_EQ(Called(list), nullptr);
  EXPECT_EQ(Station({"expect", "GOROD", "3", "Тверь-моя"}), 0) << "the other station sees it";
}

TEST_F(CitiesTest, ACityAnotherStationJustDeletedGoesFromTheListWithoutAnError) {
  ListWindow* list = Cities();
  list->panel()->Select(0);  // Москва, with two customers
  // Another station deletes Москва and its two customers, 6 to 4. Delete in the list finds the
  // city gone: no message and no window, and the row leaves the list.
  ASSERT_EQ(Station({"delete", "GOROD", "1"}), 0);
  EXPECT_EQ(Records(TableId::kKlient).size(), 4u) << "its customers went with it";
  QTest::keyClick(list->panel()->view(), Qt::Key_Delete);
  QApplication::processEvents();
  EXPECT_TRUE(recorder_.shown.empty());
  EXPECT_EQ(Called(list), nullptr);
  EXPECT_EQ(Shown(list->panel()).front(), "Санкт-Петербург");
  // Changing it finds it gone the same way.
  ASSERT_EQ(Station({"delete", "GOROD", "2"}), 0);
  QTest::keyClick(list->panel()->view(), Qt::Key_Return, Qt::ControlModifier);
  QApplication::processEvents();
  EXPECT_EQ(Called(list), nullptr);
  EXPECT_EQ(Shown(list->panel()).front(), "Тверь");
}

TEST_F(CitiesTest, StepLocatorsOfTheCityList) {
  ListWindow* list = Cities();
  ListPanel* panel = list->panel();
  // On the number tab, typing 6 finds Екатеринбург.
  Keys(panel->view(), "6");
  EXPECT_EQ(CurrentText(panel), "Екатеринбург");
  panel->tab_bar()->setCurrentIndex(1);  // По названию
  EXPECT_EQ(panel->tab_bar()->tabText(1), "По названию");
  EXPECT_EQ(CurrentText(panel), "Екатеринбург") << "the highlighted city stays";
  // On the name tab, each letter starts a new search, ignores case and moves to the first name not
  // sorting before it. No name starts with з or ю, so з lands on Казань and ю on Ярославль.
  for (auto [typed, expected] : {std::pair{"Н", "Нижний Новгород"}, {"с", "Санкт-Петербург"}, {"з", "Казань"},
                                 {"ю", "Ярославль"}}) {
    Keys(panel->view(), QString::fromUtf8(typed));
    EXPECT_EQ(CurrentText(panel), expected) << typed;
  }
}

}  // namespace
}  // namespace kel
