// The customer windows: the city filter of "Заказчики" put on its tab by
// the button's events and following the window's own picks, the typed
// search on each tab, customers without a city or a name, the postal
// address button, the cities with the customers of the highlighted one,
// its city and short customer forms, and the customer picker.
#include <QLabel>

#include "support/registers_testing.h"

namespace kel {
namespace {

using dict::TableId;

// Fixture for the customer windows: it opens the customer list, finds its city button, drives the
// city picker, and keeps kAll, the six names the default tab lists before any change, in the order
// shown.
class CustomersTest : public test::RegisterTest {
 protected:
  // Each call opens a new list window, so a test can hold two at once and check that each keeps a
  // numg of its own.
  ListWindow* Customers() { return Start<ListWindow>("Browseklientnumg"); }
  // The button is found by object name and comes back null when it is absent, which the first test
  // asserts against before using it.
  static QPushButton* CityButton(ListWindow* w) { return w->findChild<QPushButton*>("?SELECTGOROD"); }
  // Picks a city through the window's "Выбор города" button: the row typed
  // on the number tab, or "Закрыть" when `number` is empty.
  void PickCity(ListWindow* w, const char* number) {
    Click(CityButton(w));
    auto* picker = Called<ListWindow>(w);
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->windowTitle(), "Выбор города");
    ASSERT_TRUE(picker->panel()->select_button()->isVisible());
    // `*number` tests only the first character, so an empty string takes the close path.
    if (*number) {
      Keys(picker->panel()->view(), number);
      QTest::keyClick(picker->panel()->view(), Qt::Key_Return);
    } else {
      // A row is highlighted before closing so the close path has a pick it must ignore; callers
      // then check that numg did not change.
      Keys(picker->panel()->view(), "5");
      Click(picker->close_button());
    }
    // Lets the picker finish closing and the caller redraw before the check that no called window
    // is left.
    QApplication::processEvents();
    ASSERT_EQ(Called(w), nullptr);
  }
  const std::vector<std::string> kAll = {"АО Стройтрест",         "Балтийская мануфактура",
                                         "Волжский хлебозавод",   "Казанский жиркомбинат",
                                         "ООО «Северный путь»",   "Уралмаш-Сервис"};
};

// Steps run in order on one window: the filter is first held off, then put on by focus, then
// changed by picks, and a second window is checked at the end.
TEST_F(CustomersTest, TheCityFilterGoesOnTheByCityTabAtTheButtonsFirstEventAndFollowsTheWindowsOwnPicks) {
  ListWindow* a = Customers();
  ListPanel* panel = a->panel();
  EXPECT_EQ(a->windowTitle(), "Заказчики");
  EXPECT_EQ(panel->view()->statusTip(), "Browsing Records");
  QPushButton* button = CityButton(a);
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->text(), "Выбор города");
  EXPECT_FALSE(button->isVisible()) << "it stands on the \"По городу\" tab";
  // Index 1 is the tab that shows the city button.
  panel->tab_bar()->setCurrentIndex(1);
  EXPECT_TRUE(button->isVisible());
  EXPECT_EQ(Shown(panel), kAll) << "no filter before the button's first event";

  // A customer added here has no city.
  QTest::keyClick(panel->view(), Qt::Key_Insert);
  auto* form = Called<FormWindow>(a);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->objectName(), "Updateklient");
  // The new customer's city number is 0, which is why the filter with numg 0 later lists only this
  // customer.
  EXPECT_EQ(Text(form, "KLI:NUMGOR"), "0");
  TypeInto(form->FieldWidget("KLI:NOM"), "Бездомный и Ко");
  Click(form->ok_button());
  QApplication::processEvents();
  // The six of kAll plus the one just added.
  EXPECT_EQ(Shown(panel).size(), 7u);

  // The button gains the focus: the filter goes on with numg 0.
  button->setFocus();
  // Delivers the focus event before the list is read.
  QApplication::processEvents();
  EXPECT_EQ(Shown(panel), std::vector<std::string>{"Бездомный и Ко"});
  // The typed "1" and Return pick city 1, so numg becomes 1 and the tab lists that city's two
  // customers.
  PickCity(a, "1");  // Москва
  EXPECT_EQ(Variable(a, "numg"), 1);
  EXPECT_EQ(Shown(panel), (std::vector<std::string>{"АО Стройтрест", "ООО «Северный путь»"}));
  // The other tabs list everyone.
  panel->tab_bar()->setCurrentIndex(0);
  EXPECT_EQ(Shown(panel).size(), 7u);
  EXPECT_FALSE(button->isVisible());
  panel->tab_bar()->setCurrentIndex(2);
  // Column 0 on tab 2 shows the seven customer numbers, the added customer included.
  EXPECT_EQ(Shown(panel, 0), (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7"}));
  panel->tab_bar()->setCurrentIndex(1);
  EXPECT_EQ(Shown(panel).size(), 2u) << "the filter stays on its tab";
  // A city without customers empties the tab; "Закрыть" keeps numg.
  PickCity(a, "8");
  EXPECT_TRUE(Shown(panel).empty());
  PickCity(a, "");
  // numg still holds the 8 picked before, so the tab stays empty.
  EXPECT_EQ(Variable(a, "numg"), 8);
  EXPECT_TRUE(Shown(panel).empty());

  // Another window of the list has a numg of its own.
  ListWindow* b = Customers();
  b->panel()->tab_bar()->setCurrentIndex(1);
  CityButton(b)->setFocus();
  QApplication::processEvents();
  // b starts at 0 whatever a holds, so its filter lists only the customer without a city.
  EXPECT_EQ(Variable(b, "numg"), 0);
  EXPECT_EQ(Shown(b->panel()), std::vector<std::string>{"Бездомный и Ко"});
}

// The cases run in order on one window, and each types onto the search text the case before it
// left. For example, "СТРОЙ" matches inside "АО Стройтрест", and five Backspaces clear those five
// letters to bring back kAll. "за" matches both "хлебозавод" and "Казанский", and the added "В"
// narrows the text to "зав".
TEST_F(CustomersTest, TypedTextIsFoundAnywhereByNameAndAtTheStartByCityWithoutRegardToCase) {
  ListWindow* w = Customers();
  ListPanel* panel = w->panel();
  struct Case {
    int tab;
    const char* typed;  // "\b" is Backspace
    std::vector<std::string> listed;
  } cases[] = {
      {0, "СТРОЙ", {"АО Стройтрест"}},
      {0, "\b\b\b\b\b", kAll},
      {0, "за", {"Волжский хлебозавод", "Казанский жиркомбинат"}},
      {0, "В", {"Волжский хлебозавод"}},
      {1, "ка", {"Казанский жиркомбинат"}},  // a new tab starts a new search
      {1, "\b", {"Казанский жиркомбинат"}},
      {1, "\b", kAll},
      {1, "за", {}},
      {1, "\b\bоо", {"ООО «Северный путь»"}},
  };
  // Each case adds its keys to the text already held, and the expected list reflects the whole
  // text.
  for (const Case& c : cases) {
    // Failures are labelled with the tab and the keys typed.
    SCOPED_TRACE(std::to_string(c.tab) + " " + c.typed);
    // The tab is switched only when it differs, because a switch starts a new search and would
    // drop the text the previous case left.
    if (panel->tab() != c.tab) panel->tab_bar()->setCurrentIndex(c.tab);
    // Each character is sent as its own key, so a "\b" turns into a Backspace press.
    for (QChar ch : QString::fromUtf8(c.typed)) {
      if (ch == '\b') QTest::keyClick(panel->view(), Qt::Key_Backspace);
      else Keys(panel->view(), QString(ch));
    }
    EXPECT_EQ(Shown(panel), c.listed);
  }
  // After the last case, "оо" is the only text left.
  EXPECT_EQ(panel->search_display()->text(), "оо");
  // A character code page 1251 lacks is not taken into the search; the
  // search text holds at most 39 characters.
  Keys(panel->view(), QString::fromUtf8("東"));
  EXPECT_EQ(panel->search_display()->text(), "оо");
  EXPECT_EQ(Shown(panel), std::vector<std::string>{"ООО «Северный путь»"});
  // 45 letters are typed onto the 2 already held; only 37 are taken, which makes 39, and then no
  // customer matches.
  Keys(panel->view(), QString(45, QChar(0x041E)));  // О
  EXPECT_EQ(panel->search_display()->text(), QString::fromUtf8("оо") + QString(37, QChar(0x041E)));
  EXPECT_TRUE(Shown(panel).empty());
}

TEST_F(CustomersTest, ACustomerWithoutANameIsListedByNumberOnly) {
  // Another station adds a customer record with an empty name.
  ASSERT_EQ(Station({"add", "KLIENT", "", "3"}), 0);
  ListWindow* w = Customers();
  // The name tab still lists exactly kAll, so the nameless record is left out of it.
  EXPECT_EQ(Shown(w->panel()), kAll);
  w->panel()->tab_bar()->setCurrentIndex(2);
  // The number tab does list it, as the seventh row.
  EXPECT_EQ(Shown(w->panel(), 0).size(), 7u);
  // Column 4 of the last row shows the "3" the record was added with.
  EXPECT_EQ(Shown(w->panel(), 4).back(), "3");
  auto* picker = Start<ListWindow>("KlientSelect");
  // The picker leaves the nameless record out as well.
  EXPECT_EQ(Shown(picker->panel(), 0), kAll);
  auto* cities = Start<ListWindow>("GorodKlient");
  // "тв" highlights a city, and the nameless customer shows there as an empty name.
  Keys(cities->panel()->view(), "тв");
  EXPECT_EQ(Shown(cities->detail(), 1), (std::vector<std::string>{"Волжский хлебозавод", ""}))
      << "listed under its city";
}

// Only the postal address is overwritten: the legal address and the name stay as they were.
TEST_F(CustomersTest, ThePostalAddressButtonCopiesTheLegalAddressOverWhatWasTyped) {
  ListWindow* w = Customers();
  // Row 2 on the name tab.
  w->panel()->Select(2);  // Волжский хлебозавод
  Click(w->panel()->change_button());
  auto* form = Called<FormWindow>(w);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->windowTitle(), "Изменить запись");
  auto* copy = form->findChild<QPushButton*>("?BUTTON1");
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->text(), "Почтовый адрес совпадает с юридическим");
  // The two addresses are typed to differ, so the copy can be seen.
  TypeInto(form->FieldWidget("KLI:ADRESU"), "Тверь, ул. Хлебная, д. 3");
  TypeInto(form->FieldWidget("KLI:ADRESP"), "а/я 15");
  Click(copy);
  EXPECT_EQ(Text(form, "KLI:ADRESP"), "Тверь, ул. Хлебная, д. 3");
  // The copy goes one way only, and the legal address keeps its text.
  EXPECT_EQ(Text(form, "KLI:ADRESU"), "Тверь, ул. Хлебная, д. 3");
  // An address holds at most 200 characters.
  TypeInto(form->FieldWidget("KLI:ADRESP"), QString(250, QChar(0x0416)));  // Ж
  // 250 letters typed, 200 kept.
  EXPECT_EQ(Text(form, "KLI:ADRESP").size(), 200);
  // A second copy replaces the 200 letters with the legal address before the save, so that address
  // is what gets stored.
  Click(copy);
  Click(form->ok_button());
  QApplication::processEvents();
  EXPECT_EQ(Called(w), nullptr);
  // After the save, the calling window's buffer holds the stored postal address.
  EXPECT_EQ(BufferText(w, TableId::kKlient, "KLI:ADRESP"), "Тверь, ул. Хлебная, д. 3");
  // Record 4 keeps its name, because the form changed only addresses.
  EXPECT_EQ(Station({"expect", "KLIENT", "4", "Волжский хлебозавод"}), 0);
  // The rows are reloaded so that column 3 shows the stored address.
  w->panel()->Refresh();
  EXPECT_EQ(Shown(w->panel(), 3)[2], "Тверь, ул. Хлебная, д. 3");
}

// The lower list is rebuilt from the highlighted city: it follows moves, searches and an empty
// result, and it takes in other stations' changes when the focus returns.
TEST_F(CustomersTest, TheCustomersBelowFollowTheHighlightedCityAndItsSearch) {
  auto* w = Start<ListWindow>("GorodKlient");
  EXPECT_EQ(w->windowTitle(), "Заказчики в городах");
  ListPanel* cities = w->panel();
  ListPanel* customers = w->detail();
  ASSERT_NE(customers, nullptr);
  EXPECT_EQ(customers->view()->objectName(), "?LIST");
  EXPECT_FALSE(customers->insert_button()->isVisible()) << "read-only";
  // The first city in order has one customer, shown in column 1 of the lower list.
  EXPECT_EQ(CurrentText(cities), "Екатеринбург");
  EXPECT_EQ(Shown(customers, 1), std::vector<std::string>{"Уралмаш-Сервис"});
  QTest::keyClick(cities->view(), Qt::Key_Down);
  EXPECT_EQ(Shown(customers, 1), std::vector<std::string>{"Казанский жиркомбинат"});
  Keys(cities->view(), "МО");
  EXPECT_EQ(Shown(cities), std::vector<std::string>{"Москва"});
  EXPECT_EQ(cities->search_display()->text(), "МО");
  EXPECT_EQ(Shown(customers, 1), (std::vector<std::string>{"ООО «Северный путь»", "АО Стройтрест"}));
  // "МОz" matches no city.
  Keys(cities->view(), "z");
  EXPECT_TRUE(Shown(cities).empty());
  EXPECT_TRUE(Shown(customers).empty()) << "no city, no customers";
  // Three Backspaces clear all three characters, and the eight cities return.
  for (int i = 0; i < 3; ++i) QTest::keyClick(cities->view(), Qt::Key_Backspace);
  EXPECT_EQ(Shown(cities).size(), 8u);
  // Another station adds a customer to the highlighted city: the list below
  // shows it when the city list gets the focus again.
  EXPECT_EQ(CurrentText(cities), "Екатеринбург");
  ASSERT_EQ(Station({"add", "KLIENT", "Уральские самоцветы", "6"}), 0);
  // The lower list does not reload by itself; moving the focus away from the city view and back is
  // what rebuilds it.
  customers->view()->setFocus();
  cities->view()->setFocus();
  QApplication::processEvents();
  EXPECT_EQ(Shown(customers, 1), (std::vector<std::string>{"Уралмаш-Сервис", "Уральские самоцветы"}));
}

// The same city form adds a city together with a new customer, edits a customer through the short
// form, and goes when its city is deleted.
TEST_F(CustomersTest, TheCityFormOfTheCitiesWithCustomersAddsChangesAndDeletes) {
  auto* w = Start<ListWindow>("GorodKlient");
  ListPanel* cities = w->panel();
  // A new city with a customer of its own.
  QTest::keyClick(cities->view(), Qt::Key_Insert);
  auto* city = Called<FormWindow>(w);
  ASSERT_NE(city, nullptr);
  EXPECT_EQ(city->objectName(), "GorodKlientUp");
  EXPECT_EQ(city->tabs()->tabText(0), "Город");
  EXPECT_EQ(city->tabs()->tabText(1), "Заказчики");
  // The form proposes number 9 for the new city.
  EXPECT_EQ(Text(city, "GOR:NUM"), "9");
  TypeInto(city->FieldWidget("GOR:NOM"), "Архангельск");
  // The list on the "Заказчики" tab; its insert button opens the short customer form.
  ListPanel* list = city->child_lists()[0];
  EXPECT_EQ(list->insert_button()->objectName(), "?INSERT:3");
  Click(list->insert_button());
  auto* customer = Called<FormWindow>(city);
  ASSERT_NE(customer, nullptr);
  EXPECT_EQ(customer->objectName(), "klientUp");
  EXPECT_EQ(customer->findChild<QLabel*>("?KLI:NOM:PROMPT")->text(), "Наименованиие:");
  EXPECT_EQ(customer->FieldWidget("KLI:ADRESU"), nullptr) << "no addresses on the short form";
  // The short form takes city number 9 from the unsaved city form.
  EXPECT_EQ(Text(customer, "KLI:NUMGOR"), "9");
  TypeInto(customer->FieldWidget("KLI:NOM"), "Поморская рыба");
  Click(customer->ok_button());
  QApplication::processEvents();
  // The customer is saved first, then the city.
  Click(city->ok_button());
  QApplication::processEvents();
  EXPECT_EQ(Called(w), nullptr);
  EXPECT_EQ(CurrentText(cities), "Архангельск");
  EXPECT_EQ(Shown(w->detail(), 1), std::vector<std::string>{"Поморская рыба"});

  // The short form renames a customer and leaves its addresses.
  Keys(cities->view(), "мос");
  Click(cities->change_button());
  city = Called<FormWindow>(w);
  ASSERT_NE(city, nullptr);
  list = city->child_lists()[0];
  EXPECT_EQ(Shown(list, 2), (std::vector<std::string>{"ООО «Северный путь»", "АО Стройтрест"}));
  list->Select(0);
  // Ctrl+Return on the selected row opens that customer's change form.
  QTest::keyClick(list->view(), Qt::Key_Return, Qt::ControlModifier);
  customer = Called<FormWindow>(city);
  ASSERT_NE(customer, nullptr);
  EXPECT_EQ(customer->windowTitle(), "Изменить запись");
  TypeInto(customer->FieldWidget("KLI:NOM"), "ООО «Южный путь»");
  Click(customer->ok_button());
  QApplication::processEvents();
  Click(city->cancel_button());  // the customer saved stays saved
  QApplication::processEvents();
  EXPECT_EQ(Records(TableId::kKlient)[0], "1 ООО «Южный путь»");
  // Reads the stored table directly, to show that the short form left KLI:ADRESU as it was.
  w->InContext([] {
    std::unique_ptr<dict::StoredTable> t;
    ASSERT_EQ(dict::MakeFileStore()->Open(TableId::kKlient, false, &t), 0);
    dict::ReadRequest r;
    dict::ReadResult res;
    ASSERT_EQ(t->Read(r, &res), 0);
    EXPECT_EQ(dict::test::GetText(TableId::kKlient, "KLI:ADRESU", res.rows[0].record.data()),
              "Москва, ул. Тверская, д. 7");
  });
  // The lower list shows the new name.
  EXPECT_EQ(Shown(w->detail(), 1), (std::vector<std::string>{"ООО «Южный путь»", "АО Стройтрест"}));

  // Deleting the city takes it and its customers from both lists.
  QTest::keyClick(cities->view(), Qt::Key_Delete);
  QApplication::processEvents();
  // Only the delete confirmation is shown.
  EXPECT_EQ(recorder_.ids(), std::vector<MessageId>{MessageId::kConfirmDelete});
  EXPECT_TRUE(Shown(cities).empty()) << "the search \"мос\" finds no city now";
  EXPECT_TRUE(Shown(w->detail()).empty());
  for (int i = 0; i < 3; ++i) QTest::keyClick(cities->view(), Qt::Key_Backspace);
  EXPECT_EQ(Shown(cities).size(), 8u);
  // Six customers plus "Поморская рыба" make seven; deleting the city takes its two customers,
  // which leaves five. The cities go 8, then 9, then 8.
  EXPECT_EQ(Records(TableId::kKlient).size(), 5u);
}

TEST_F(CustomersTest, TheCustomerPickerHandsTheCustomerToItsCaller) {
  auto* caller = Customers();
  uint8_t response = 0;
  std::string picked;
  // When the picker returns, the callback stores the response and reads the picked name from the
  // caller's buffer.
  CallWindow(caller, "KlientSelect", kRequestSelect, [&](uint8_t r) {
    response = r;
    picked = BufferText(caller, TableId::kKlient, "KLI:NOM");
  });
  auto* picker = Called<ListWindow>(caller);
  ASSERT_NE(picker, nullptr);
  EXPECT_EQ(picker->windowTitle(), "ВыборЗаказчика");
  // The picker has no tab bar, and column 0 has an empty header.
  EXPECT_FALSE(picker->panel()->tab_bar()->isVisible());
  EXPECT_EQ(picker->panel()->model()->headerData(0, Qt::Horizontal).toString(), "");
  Keys(picker->panel()->view(), "у");
  EXPECT_EQ(CurrentText(picker->panel(), 0), "Уралмаш-Сервис");
  // The select button takes whichever row is highlighted after the second key, and the callback
  // checks which one that was.
  Keys(picker->panel()->view(), "б");
  Click(picker->panel()->select_button());
  QApplication::processEvents();
  EXPECT_EQ(response, kResponseCompleted);
  EXPECT_EQ(picked, "Балтийская мануфактура");
  // Picking a customer leaves the caller's numg at 0.
  EXPECT_EQ(Variable(caller, "numg"), 0) << "a customer is no city";
}

// Each case opens a fresh window. The first save meets a record changed underneath: the form shows
// the other editor's name, and Ctrl+' brings back the typed name, which a second save then stores.
TEST_F(CustomersTest, TwoEditorsOfOneCustomerLoseNeitherChange) {
  // The other editor is a second window of this process or another station.
  struct Case {
    bool station;
    const char* mine;
    const char* theirs;
  } cases[] = {{false, "Волжский хлеб (мой)", "Волжский хлеб (окно)"},
               {true, "Волжский хлеб (снова мой)", "Волжский хлеб (станция)"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.theirs);
    // Cleared so that ids() holds only this case's messages.
    recorder_.shown.clear();
    ListWindow* a = Customers();
    a->panel()->Select(2);  // 4
    Click(a->panel()->change_button());
    auto* mine = Called<FormWindow>(a);
    ASSERT_NE(mine, nullptr);
    TypeInto(mine->FieldWidget("KLI:NOM"), QString::fromUtf8(c.mine));
    if (c.station) {
      // Another station renames record 4 while the form is open.
      ASSERT_EQ(Station({"rename", "KLIENT", "4", c.theirs}), 0);
    } else {
      ListWindow* b = Customers();
      b->panel()->Select(2);
      Click(b->panel()->change_button());
      auto* theirs = Called<FormWindow>(b);
      ASSERT_NE(theirs, nullptr);
      TypeInto(theirs->FieldWidget("KLI:NOM"), QString::fromUtf8(c.theirs));
      Click(theirs->ok_button());
      QApplication::processEvents();
      ASSERT_EQ(Called(b), nullptr);
      // b is closed so the next case starts without it.
      b->CloseWindow();
    }
    Click(mine->ok_button());
    QApplication::processEvents();
    // The first save finds the record changed and shows exactly one message.
    ASSERT_EQ(recorder_.ids(), std::vector<MessageId>{MessageId::kRecordChangedRedisplay});
    ASSERT_EQ(Called(a), mine) << "the form stays open";
    EXPECT_EQ(Text(mine, "KLI:NOM").toStdString(), c.theirs);
    // Ctrl+' in the field puts back the text typed into this form.
    QTest::keyClick(mine->FieldWidget("KLI:NOM"), Qt::Key_Apostrophe, Qt::ControlModifier);
    EXPECT_EQ(Text(mine, "KLI:NOM").toStdString(), c.mine);
    Click(mine->ok_button());
    QApplication::processEvents();
    EXPECT_EQ(Called(a), nullptr);
    EXPECT_EQ(Station({"expect", "KLIENT", "4", c.mine}), 0);
    // Closes a so the next case opens a window of its own.
    a->CloseWindow();
    QApplication::processEvents();
  }
}

TEST_F(CustomersTest, SavingACustomerAnotherStationDeletedMeanwhileSaysSoAndBringsNothingBack) {
  ListWindow* w = Customers();
  w->panel()->Select(2);  // 4 Волжский хлебозавод
  Click(w->panel()->change_button());
  auto* form = Called<FormWindow>(w);
  ASSERT_NE(form, nullptr);
  TypeInto(form->FieldWidget("KLI:NOM"), "Волжский хлеб");
  // Record 4 is deleted after the form has been opened.
  ASSERT_EQ(Station({"delete", "KLIENT", "4"}), 0);
  // Trying again fails the same way; then the form is left.
  recorder_.Script(MessageId::kRecordUpdateError, Answer::kYes);
  recorder_.Script(MessageId::kRecordUpdateError, Answer::kNo);
  Click(form->ok_button());
  QApplication::processEvents();
  // Each attempt shows kRecordNotUpdated and then kRecordUpdateError: two attempts make four
  // messages.
  EXPECT_EQ(recorder_.ids(), (std::vector<MessageId>{MessageId::kRecordNotUpdated, MessageId::kRecordUpdateError,
                                                     MessageId::kRecordNotUpdated, MessageId::kRecordUpdateError}));
  EXPECT_NE(recorder_.shown[0].text.find("Record Not Available"), std::string::npos) << recorder_.shown[0].text;
  EXPECT_EQ(Called(w), nullptr);
  // Record 4 stays gone, so the failed save recreated nothing.
  EXPECT_EQ(Records(TableId::kKlient),
            (std::vector<std::string>{"1 ООО «Северный путь»", "2 АО Стройтрест", "3 Балтийская мануфактура",
                                      "5 Казанский жиркомбинат", "6 Уралмаш-Сервис"}));
  EXPECT_EQ(Shown(w->panel()), (std::vector<std::string>{"АО Стройтрест", "Балтийская мануфактура",
                                                          "Казанский жиркомбинат", "ООО «Северный путь»",
                                                          "Уралмаш-Сервис"}));
}

TEST_F(CustomersTest, EscapeAtEveryStepChangesNothing) {
  // Both tables are snapshotted here and compared at the end.
  const std::vector<std::string> cities = Records(TableId::kGorod), customers = Records(TableId::kKlient);
  ListWindow* w = Customers();
  ListPanel* panel = w->panel();
  // A change typed, then escaped.
  panel->Select(2);
  Click(panel->change_button());
  auto* form = Called<FormWindow>(w);
  ASSERT_NE(form, nullptr);
  TypeInto(form->FieldWidget("KLI:NOM"), "Не то");
  // Esc in a field closes the form, and the highlight stays on the row.
  QTest::keyClick(form->FieldWidget("KLI:NOM"), Qt::Key_Escape);
  EXPECT_EQ(Called(w), nullptr);
  EXPECT_EQ(CurrentText(panel), "Волжский хлебозавод");
  // An insert escaped: its reserved record goes.
  QTest::keyClick(panel->view(), Qt::Key_Insert);
  form = Called<FormWindow>(w);
  ASSERT_NE(form, nullptr);
  TypeInto(form->FieldWidget("KLI:ADRESU"), "Нигде");
  QTest::keyClick(form->FieldWidget("KLI:ADRESU"), Qt::Key_Escape);
  EXPECT_EQ(Called(w), nullptr);
  // The city picker escaped: numg stays 0.
  panel->tab_bar()->setCurrentIndex(1);
  Click(CityButton(w));
  auto* picker = Called<ListWindow>(w);
  ASSERT_NE(picker, nullptr);
  Keys(picker->panel()->view(), "3");
  // Esc goes to the picker window itself.
  QTest::keyClick(picker, Qt::Key_Escape);
  EXPECT_EQ(Called(w), nullptr);
  EXPECT_EQ(Variable(w, "numg"), 0);
  // The cities with their customers: a new city with a customer, the
  // customer's form escaped, then the city's.
  auto* g = Start<ListWindow>("GorodKlient");
  QTest::keyClick(g->panel()->view(), Qt::Key_Insert);
  auto* city = Called<FormWindow>(g);
  ASSERT_NE(city, nullptr);
  TypeInto(city->FieldWidget("GOR:NOM"), "Пропавший");
  city->tabs()->setCurrentIndex(1);
  ListPanel* its = city->child_lists()[0];
  // The first inserted customer is saved and the second escaped, so only one is listed below.
  for (bool save : {true, false}) {
    QTest::keyClick(its->view(), Qt::Key_Insert);
    auto* customer = Called<FormWindow>(city);
    ASSERT_NE(customer, nullptr);
    TypeInto(customer->FieldWidget("KLI:NOM"), "Пропавший клиент");
    if (save) Click(customer->ok_button());
    else QTest::keyClick(customer, Qt::Key_Escape);
    EXPECT_EQ(Called(city), nullptr);
  }
  EXPECT_EQ(Shown(its, 2), std::vector<std::string>{"Пропавший клиент"});
  // The city form is escaped after one of its customers was saved; the final table checks show
  // neither the city nor that customer remains.
  QTest::keyClick(city, Qt::Key_Escape);
  EXPECT_EQ(Called(g), nullptr);
  EXPECT_EQ(Shown(g->panel()).size(), 8u);
  // Esc in a list window closes it.
  QPointer<ListWindow> closed = w;
  QTest::keyClick(panel->view(), Qt::Key_Escape);
  QApplication::processEvents();
  EXPECT_TRUE(closed.isNull() || !closed->isVisible());
  EXPECT_EQ(Records(TableId::kGorod), cities);
  EXPECT_EQ(Records(TableId::kKlient), customers);
  // No message was shown at any step.
  EXPECT_TRUE(recorder_.shown.empty());
}

}  // namespace
}  // namespace kel
