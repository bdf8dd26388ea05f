// Lists and pickers built from their declarations, driven by keys and
// mouse: insert, change and delete through the form, the locators, the
// range of a child list, picking, and values picked per window.
#include <QTabBar>

#include "framework/form_window.h"
#include "framework/list_window.h"
#include "support/window_testing.h"

namespace kel {
namespace {

// Fixture for the window tests. Cities() opens the FixtureCities list, and kCities gives the
// stored city table as Stored returns it, as "number name" strings in number order.
class ListWindowTest : public test::WindowTest {
 protected:
  ListWindow* Cities() { return Start<ListWindow>("FixtureCities"); }
  // Tests compare the whole table against this vector to show that a cancelled, refused or failed
  // action left the table exactly as the fixture made it.
  const std::vector<std::string> kCities = {
      "1 Москва", "2 Санкт-Петербург", "3 Тверь",       "4 Нижний Новгород",
      "5 Казань", "6 Екатеринбург",    "7 Новосибирск", "8 Ярославль"};
};

// The Insert key reserves record 9 before the form opens. The test checks that this record is both
// listed and stored while the form is open, and that Cancel removes it again.
TEST_F(ListWindowTest, CancelAfterInsertLeavesTheTableAsItWas) {
  ListWindow* list = Cities();
  ListPanel* panel = list->panel();
  QTest::keyClick(panel->view(), Qt::Key_Insert);
  auto* form = Called<FormWindow>(list);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->windowTitle(), "Добавить запись");
  EXPECT_FALSE(list->isEnabled()) << "the caller waits";
  // The reserved record is listed (and stored) while the form is open.
  EXPECT_EQ(test::WindowTest::CurrentText(panel, 0), "9");
  // The eight fixture cities plus the record reserved for the open form.
  EXPECT_EQ(Stored(dict::TableId::kGorod).size(), 9u);
  TypeInto(form->FieldWidget("GOR:NOM"), "Владимир");
  Click(form->cancel_button());
  QApplication::processEvents();
  // A null result from Called means the form has closed and the list no longer waits on it.
  EXPECT_EQ(Called(list), nullptr);
  EXPECT_TRUE(list->isEnabled());
  EXPECT_EQ(Stored(dict::TableId::kGorod), kCities);
  EXPECT_EQ(Shown(panel).size(), 8u);
  // Cancelling asks nothing: the recorder saw no message at all.
  EXPECT_TRUE(recorder_.shown.empty());
}

// Return in the name field fires the form's default button. The reserved number 9 is kept for the
// saved city, and the list highlights the new row.
TEST_F(ListWindowTest, AnInsertSavedBecomesTheHighlightedRow) {
  ListWindow* list = Cities();
  Click(list->panel()->insert_button());
  auto* form = Called<FormWindow>(list);
  ASSERT_NE(form, nullptr);
  TypeInto(form->FieldWidget("GOR:NOM"), "Владимир");
  QTest::keyClick(form->FieldWidget("GOR:NOM"), Qt::Key_Return);  // "Ввод" is the default
  QApplication::processEvents();
  EXPECT_EQ(Called(list), nullptr);
  EXPECT_EQ(Stored(dict::TableId::kGorod).back(), "9 Владимир");
  EXPECT_EQ(CurrentText(list->panel()), "Владимир");
}

// The ScriptedStore is installed before the window opens, so every write the list and form make is
// counted. An OK with no edits must close the form as completed with zero puts, while one edited
// field must give exactly one put.
TEST_F(ListWindowTest, UnchangedInputWritesNothing) {
  dict::test::ScriptedStore store;
  dict::InstallStore(&store);
  ListWindow* list = Cities();
  // Row 2 is Тверь, the third city in number order, which matches kCities[2].
  list->panel()->Select(2);
  QTest::keyClick(list->panel()->view(), Qt::Key_Return, Qt::ControlModifier);
  auto* form = Called<FormWindow>(list);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->windowTitle(), "Изменить запись");
  Click(form->ok_button());
  QApplication::processEvents();
  EXPECT_EQ(Called(list), nullptr) << "closed, completed";
  EXPECT_EQ(store.puts, 0);
  // A change is written.
  list->panel()->Select(2);
  // A double-click on the centre of row 2's name cell is the mouse route to the change form that
  // Ctrl+Return took above.
  QTest::mouseDClick(list->panel()->view()->viewport(), Qt::LeftButton, {},
                     list->panel()->view()->visualRect(list->panel()->model()->index(2, 1)).center());
  form = Called<FormWindow>(list);
  ASSERT_NE(form, nullptr);
  TypeInto(form->FieldWidget("GOR:NOM"), "Тверь-2");
  Click(form->ok_button());
  QApplication::processEvents();
  EXPECT_EQ(store.puts, 1);
  EXPECT_EQ(Stored(dict::TableId::kGorod)[2], "3 Тверь-2");
  EXPECT_EQ(CurrentText(list->panel()), "Тверь-2");
}

// The first Delete gets the scripted No, so only the confirmation appears and nothing changes. The
// second Delete takes the default Yes and removes Москва together with its two customers.
TEST_F(ListWindowTest, DeleteAsksOnceAndDeletesTheCityWithItsCustomers) {
  ListWindow* list = Cities();
  list->panel()->Select(0);  // Москва, two customers
  recorder_.Script(MessageId::kConfirmDelete, Answer::kNo);
  QTest::keyClick(list->panel()->view(), Qt::Key_Delete);
  QApplication::processEvents();
  EXPECT_EQ(recorder_.ids(), std::vector<MessageId>{MessageId::kConfirmDelete});
  EXPECT_EQ(Stored(dict::TableId::kGorod), kCities);
  // The fixture stores six customers in all.
  EXPECT_EQ(Stored(dict::TableId::kKlient).size(), 6u);
  recorder_.shown.clear();
  QTest::keyClick(list->panel()->view(), Qt::Key_Delete);  // Yes by default
  QApplication::processEvents();
  EXPECT_EQ(recorder_.ids(), std::vector<MessageId>{MessageId::kConfirmDelete});
  EXPECT_EQ(recorder_.shown[0].title, "Удаление записи");
  EXPECT_EQ(recorder_.shown[0].text, "Вы уверены, что хотите удалить эту запись?");
  EXPECT_EQ(Stored(dict::TableId::kGorod).front(), "2 Санкт-Петербург");
  // Six customers minus Москва's two.
  EXPECT_EQ(Stored(dict::TableId::kKlient).size(), 4u);
  // After the delete the highlight moves to the city that followed the deleted one.
  EXPECT_EQ(CurrentText(list->panel()), "Санкт-Петербург");
  EXPECT_TRUE(list->isEnabled());
}

// Two failure cases are driven through the same delete request. Each expects the confirmation,
// then the message for its own failure, then kRecordDeleteError answered No. The response must be
// cancelled and neither table may change.
TEST_F(ListWindowTest, AFailedDeleteIsReportedOnceAskedAboutOnceAndAnswersCancelled) {
  using M = MessageId;
  struct Case {
    // Label shown by SCOPED_TRACE when a check in this case fails.
    const char* what;
    int fail_delete;   // the n-th delete fails
    int begin_answer;  // the transaction does not start
    // Message ids in the order the recorder must have seen them.
    std::vector<MessageId> messages;
  } cases[] = {
      {"the second customer's delete fails", 2, 0,
       {M::kConfirmDelete, M::kRecordNotDeleted, M::kRecordDeleteError}},
      {"the transaction cannot start", 0, 5,
       {M::kConfirmDelete, M::kTransactionCancelled, M::kRecordDeleteError}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh scripted store, so delete counts and failure settings do not carry
    // over between cases.
    dict::test::ScriptedStore store;
    dict::InstallStore(&store);
    ListWindow* list = Cities();
    list->panel()->Select(0);
    // Set only after the list has opened and the row is selected, so the failure settings apply to
    // the delete request.
    store.fail_delete = c.fail_delete;
    store.begin_answer = c.begin_answer;
    recorder_.shown.clear();
    recorder_.Script(MessageId::kRecordDeleteError, Answer::kNo);
    uint8_t response = 0;
    // Loads the highlighted city into the table's buffer within the list's context, so the form
    // called with the delete request below finds that record there.
    list->InContext([&] { dict::File(dict::TableId::kGorod).Fetch(list->panel()->Current()->id); });
    // Calls the city form directly with kRequestDelete instead of the Delete key; the callback
    // keeps the response byte for the checks.
    CallWindow(list, "FixtureCityForm", kRequestDelete, [&](uint8_t r) { response = r; });
    QApplication::processEvents();
    EXPECT_EQ(recorder_.ids(), c.messages);
    EXPECT_EQ(response, kResponseCancelled);
    EXPECT_EQ(Stored(dict::TableId::kGorod), kCities);
    // With fail_delete at 2, Москва's first customer delete reached the store, so six customers
    // here shows that it did not persist.
    EXPECT_EQ(Stored(dict::TableId::kKlient).size(), 6u) << "nothing half-deleted";
    // The window is closed and events processed before the next case opens a new list.
    list->CloseWindow();
    QApplication::processEvents();
    // Uninstalled before the local store is destroyed at the end of the iteration, so no dangling
    // store stays installed.
    dict::InstallStore(nullptr);
  }
}

// Select(-1) clears the highlight. The Delete key, Ctrl+Return and the change button then open no
// window and show no message.
TEST_F(ListWindowTest, WithoutAHighlightedRowChangeAndDeleteDoNothing) {
  ListWindow* list = Cities();
  list->panel()->Select(-1);
  QTest::keyClick(list->panel()->view(), Qt::Key_Delete);
  QTest::keyClick(list->panel()->view(), Qt::Key_Return, Qt::ControlModifier);
  Click(list->panel()->change_button());
  QApplication::processEvents();
  EXPECT_EQ(Called(list), nullptr);
  EXPECT_TRUE(recorder_.shown.empty());
}

// On the name tab a letter moves to the first name at or after it in name order, with upper and
// lower case treated alike. "ю" has no match and sorts before "я", so it reaches Ярославль; "а"
// precedes every name, so it reaches Екатеринбург.
TEST_F(ListWindowTest, StepLocatorMovesToTheFirstNameAtOrAfterTheLetter) {
  ListWindow* list = Cities();
  ListPanel* panel = list->panel();
  panel->tab_bar()->setCurrentIndex(1);  // По названию
  // Switching the tab reorders the rows by name, so Екатеринбург comes first.
  EXPECT_EQ(Shown(panel).front(), "Екатеринбург");
  struct Case {
    QString typed;
    std::string expected;
  } cases[] = {{"т", "Тверь"}, {"Н", "Нижний Новгород"}, {"п", "Санкт-Петербург"},
               {"я", "Ярославль"}, {"ю", "Ярославль"}, {"а", "Екатеринбург"}};
  for (const Case& c : cases) {
    Keys(panel->view(), c.typed);
    EXPECT_EQ(CurrentText(panel), c.expected) << c.typed.toStdString();
  }
  // On the number tab a digit moves to the first number at or above it.
  panel->tab_bar()->setCurrentIndex(0);
  // The digit 5 lands on city number 5, Казань.
  Keys(panel->view(), "5");
  EXPECT_EQ(CurrentText(panel), "Казань");
  // Ctrl+PgDn takes the next tab, the highlighted record kept.
  QTest::keyClick(panel->view(), Qt::Key_PageDown, Qt::ControlModifier);
  EXPECT_EQ(panel->tab(), 1);
  EXPECT_EQ(CurrentText(panel), "Казань");
  // With two tabs, Ctrl+PgDn from the last tab wraps round to the first.
  QTest::keyClick(panel->view(), Qt::Key_PageDown, Qt::ControlModifier);
  EXPECT_EQ(panel->tab(), 0);
}

// The picker's locator filters by prefix rather than stepping. "н" keeps only the two names
// starting with Н, and Санкт-Петербург and Казань drop out even though they contain н. The display
// echoes the letters exactly as typed.
TEST_F(ListWindowTest, FilterLocatorNarrowsAndBackspaceWidens) {
  auto* picker = Start<ListWindow>("FixtureCityPicker");
  ListPanel* panel = picker->panel();
  Keys(panel->view(), "н");
  EXPECT_EQ(Shown(panel), (std::vector<std::string>{"Нижний Новгород", "Новосибирск"}));
  Keys(panel->view(), "О");
  EXPECT_EQ(Shown(panel), std::vector<std::string>{"Новосибирск"});
  EXPECT_EQ(panel->search_display()->text(), "нО");
  Keys(panel->view(), "x");
  // "нОx" matches no name, so the list is empty.
  EXPECT_TRUE(Shown(panel).empty());
  QTest::keyClick(panel->view(), Qt::Key_Backspace);
  QTest::keyClick(panel->view(), Qt::Key_Backspace);
  // Two backspaces remove "x" and then "О", leaving the filter "н".
  EXPECT_EQ(Shown(panel).size(), 2u);
  QTest::keyClick(panel->view(), Qt::Key_Backspace);
  EXPECT_EQ(Shown(panel).size(), 8u);
  EXPECT_EQ(panel->search_display()->text(), "");
  // At most 39 characters.
  for (int i = 0; i < 45; ++i) QTest::keyClick(panel->view(), Qt::Key_A);
  // Extra keystrokes beyond 39 are dropped: 45 presses of A leave 39 characters.
  EXPECT_EQ(panel->search().length(), 39u);
}

TEST_F(ListWindowTest, APickerOpenedToSelectReturnsTheRecordInTheBuffer) {
  // From the menu (request 0) it has no "&Выбрать".
  auto* plain = Start<ListWindow>("FixtureCityPicker");
  // Opened from the menu with request 0, the picker does not offer selection.
  EXPECT_FALSE(plain->panel()->select_button()->isVisible());
  // Called to select from a window of the same context.
  ListWindow* list = Cities();
  uint8_t got = 0;
  std::string name;
  CallWindow(list, "FixtureCityPicker", kRequestSelect, [&](uint8_t response) {
    got = response;
    // The name field is read from the table buffer at the moment the response arrives, converted
    // from its stored ANSI bytes.
    name = AnsiToUtf8(StringBytes(SlotOf(dict::Decl(dict::TableId::kGorod).fields[2]),
                                  dict::File(dict::TableId::kGorod).Buffer()));
  });
  auto* picker = Called<ListWindow>(list);
  ASSERT_NE(picker, nullptr);
  EXPECT_TRUE(picker->panel()->select_button()->isVisible());
  // The filter "тв" leaves Тверь alone, and Return selects it.
  Keys(picker->panel()->view(), "тв");
  QTest::keyClick(picker->panel()->view(), Qt::Key_Return);
  QApplication::processEvents();
  EXPECT_EQ(got, kResponseCompleted);
  EXPECT_EQ(name, "Тверь");
  // "Закрыть" answers 2 and leaves the buffer as it was.
  CallWindow(list, "FixtureCityPicker", kRequestSelect, [&](uint8_t response) { got = response; });
  picker = Called<ListWindow>(list);
  ASSERT_NE(picker, nullptr);
  Keys(picker->panel()->view(), "я");
  Click(picker->close_button());
  QApplication::processEvents();
  EXPECT_EQ(got, kResponseCancelled);
  // The buffer is read from within the list's context: moving to Ярославль and then closing did
  // not overwrite the Тверь picked before.
  list->InContext([&] {
    EXPECT_EQ(AnsiToUtf8(StringBytes(SlotOf(dict::Decl(dict::TableId::kGorod).fields[2]),
                                     dict::File(dict::TableId::kGorod).Buffer())),
              "Тверь");
  });
}

// Москва's change form holds one child list, which shows only Москва's two customers in column 2.
// A customer inserted there gets NUMGOR preset to the parent's number, 1. Because the city already
// existed, cancelling the city form keeps the new customer as number 7.
TEST_F(ListWindowTest, AChildListShowsOnlyTheRecordsOfItsParentAndLinksNewOnes) {
  ListWindow* list = Cities();
  list->panel()->Select(0);  // Москва
  Click(list->panel()->change_button());
  auto* form = Called<FormWindow>(list);
  ASSERT_NE(form, nullptr);
  ASSERT_EQ(form->child_lists().size(), 1u);
  ListPanel* customers = form->child_lists()[0];
  EXPECT_EQ(Shown(customers, 2), (std::vector<std::string>{"ООО «Северный путь»", "АО Стройтрест"}));
  // The customers' list sits on the form's second tab, which is made current before keys go to its
  // view.
  form->tabs()->setCurrentIndex(1);
  QTest::keyClick(customers->view(), Qt::Key_Insert);
  auto* customer = Called<FormWindow>(form);
  ASSERT_NE(customer, nullptr);
  EXPECT_EQ(qobject_cast<QLineEdit*>(customer->FieldWidget("KLI:NUMGOR"))->text(), "1");
  TypeInto(customer->FieldWidget("KLI:NOM"), "Новый заказчик");
  Click(customer->ok_button());
  QApplication::processEvents();
  EXPECT_EQ(Shown(customers, 2).size(), 3u);
  EXPECT_EQ(CurrentText(customers, 2), "Новый заказчик");
  Click(form->cancel_button());
  QApplication::processEvents();
  EXPECT_EQ(Stored(dict::TableId::kKlient).back(), "7 Новый заказчик")
      << "saved from the list of an existing city, it stays";
}

// A new city's reserved number 9 is preset in its customers' NUMGOR. Cancelling the city form
// removes the city and both customers added to it, bringing the tables back to eight cities and
// six customers.
TEST_F(ListWindowTest, CancellingANewCityRemovesTheCustomersAddedToIt) {
  ListWindow* list = Cities();
  QTest::keyClick(list->panel()->view(), Qt::Key_Insert);
  auto* form = Called<FormWindow>(list);
  ASSERT_NE(form, nullptr);
  ListPanel* customers = form->child_lists()[0];
  for (const char* name : {"Первый", "Второй"}) {
    Click(customers->insert_button());
    auto* customer = Called<FormWindow>(form);
    ASSERT_NE(customer, nullptr);
    EXPECT_EQ(qobject_cast<QLineEdit*>(customer->FieldWidget("KLI:NUMGOR"))->text(), "9");
    TypeInto(customer->FieldWidget("KLI:NOM"), name);
    Click(customer->ok_button());
    QApplication::processEvents();
  }
  EXPECT_EQ(Shown(customers, 2), (std::vector<std::string>{"Первый", "Второй"}));
  Click(form->cancel_button());
  QApplication::processEvents();
  EXPECT_EQ(Stored(dict::TableId::kGorod), kCities);
  EXPECT_EQ(Stored(dict::TableId::kKlient).size(), 6u);
}

// Two windows of the same list each hold their own numg binding, and both start at 0, which
// matches no customer. The picker's callback copies the chosen city's number into window a's
// binding only, then reloads a.
TEST_F(ListWindowTest, APickedValueChangesOnlyTheListOfTheWindowThatAskedForIt) {
  auto* a = Start<ListWindow>("FixtureCustomers");
  auto* b = Start<ListWindow>("FixtureCustomers");
  for (ListWindow* w : {a, b}) w->panel()->tab_bar()->setCurrentIndex(1);  // По городу, numg = 0
  EXPECT_TRUE(Shown(a->panel()).empty());
  // Window a picks Москва.
  CallWindow(a, "FixtureCityPicker", kRequestSelect, [a](uint8_t response) {
    // A cancelled pick leaves the binding as it was.
    if (response != kResponseCompleted) return;
    const TableDecl& g = dict::Decl(dict::TableId::kGorod);
    a->bindings().SetFromField("numg", SlotOf(g.fields[1]), dict::File(dict::TableId::kGorod).Buffer());
    a->panel()->Reload();
  });
  auto* picker = Called<ListWindow>(a);
  ASSERT_NE(picker, nullptr);
  Keys(picker->panel()->view(), "мо");
  Click(picker->panel()->select_button());
  QApplication::processEvents();
  EXPECT_EQ(Shown(a->panel()), (std::vector<std::string>{"АО Стройтрест", "ООО «Северный путь»"}));
  b->panel()->Reload();
  // After its own reload, b still filters by its unchanged 0 and shows nothing.
  EXPECT_TRUE(Shown(b->panel()).empty()) << "b's numg is still its own 0";
}

// Opened with kRequestView, the list ignores Insert, Delete and Ctrl+Return, so no form opens and
// the table stays as it was.
TEST_F(ListWindowTest, AListOpenedToViewOffersNoUpdates) {
  ListWindow* list = Start<ListWindow>("FixtureCities", kRequestView);
  list->panel()->Select(0);
  QTest::keyClick(list->panel()->view(), Qt::Key_Insert);
  QTest::keyClick(list->panel()->view(), Qt::Key_Delete);
  QTest::keyClick(list->panel()->view(), Qt::Key_Return, Qt::ControlModifier);
  QApplication::processEvents();
  EXPECT_EQ(Called(list), nullptr);
  EXPECT_EQ(Stored(dict::TableId::kGorod), kCities);
}

// Every declared window is opened and must report an empty problem, meaning each name it declares
// resolved. Forms are opened for insert, so they reserve a record, which closing the form cancels.
TEST_F(ListWindowTest, EveryDeclaredWindowResolvesItsNames) {
  for (const DeclaredWindow& d : DeclaredWindows()) {
    SCOPED_TRACE(d.procedure());
    Window* w = d.form ? Start(d.procedure(), kRequestInsert) : Start(d.procedure());
    ASSERT_NE(w, nullptr);
    if (auto* list = qobject_cast<ListWindow*>(w)) {
      EXPECT_EQ(list->panel()->problem(), "");
    }
    if (auto* form = qobject_cast<FormWindow*>(w)) {
      EXPECT_EQ(form->problem(), "");
    }
    w->CloseWindow();
    QApplication::processEvents();
  }
  EXPECT_EQ(Stored(dict::TableId::kGorod), kCities) << "the inserts were cancelled";
}


// A button that works on the highlighted city itself: it renames it.
void RenameToTula(ListPanel& panel) {
  // Does nothing without a highlighted row. Otherwise it fetches that row by id into the
  // relation's buffer, writes "Тула" into the name field as ANSI bytes, and requires the update to
  // report done.
  const dict::Row* row = panel.Current();
  if (!row) return;
  dict::RelationHandle& h = dict::Relation(dict::TableId::kGorod);
  ASSERT_EQ(h.file().Fetch(row->id), dict::kStoreOk);
  std::string ansi, error;
  Utf8ToAnsi("Тула", &ansi, &error);
  PutStringBytes(SlotOf(dict::Decl(dict::TableId::kGorod).fields[2]), h.file().Buffer(), ansi);
  EXPECT_EQ(h.Update(), dict::WriteOutcome::kDone);
}

// Cities that can be changed and deleted but not added, with no update
// buttons to see.
const ListDecl kCitiesNoInsert = {
    .procedure = "TestCitiesNoInsert",
    .caption = "Города",
    .table = dict::TableId::kGorod,
    .columns = {{.header = "№№", .field = "GOR:NUM", .width = 18, .align = Align::kRight, .picture = "@n_7"},
                {.header = "Название", .field = "GOR:NOM", .width = 80, .picture = "@s50"}},
    .tabs = {{.text = "По номеру", .key = "GOR:NUM_KEY"}},
    .form = "FixtureCityForm",
    .insert = false,
    .update_buttons = false,
    .buttons = {{.text = "Тула", .use_name = "?BUTTON6", .action = RenameToTula}},
};

// With insert off and update buttons hidden, the Insert key opens nothing, while Ctrl+Return still
// opens the change form and Delete still deletes. The extra button renames the highlighted city
// through RenameToTula.
TEST_F(ListWindowTest, AListWithoutInsertStillChangesAndDeletesByKeysAndItsButtonsActInPlace) {
  RegisterListWindow(kCitiesNoInsert);
  auto* list = Start<ListWindow>("TestCitiesNoInsert");
  ListPanel* panel = list->panel();
  EXPECT_FALSE(panel->insert_button()->isVisible());
  EXPECT_FALSE(panel->change_button()->isVisible());
  EXPECT_FALSE(panel->delete_button()->isVisible());
  // The insert button is disabled as well as hidden.
  EXPECT_FALSE(panel->insert_button()->isEnabled());
  QTest::keyClick(panel->view(), Qt::Key_Insert);
  EXPECT_EQ(Called(list), nullptr);
  EXPECT_EQ(Stored(dict::TableId::kGorod), kCities);
  panel->Select(2);
  QTest::keyClick(panel->view(), Qt::Key_Return, Qt::ControlModifier);
  auto* form = Called<FormWindow>(list);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->windowTitle(), "Изменить запись");
  Click(form->cancel_button());
  QApplication::processEvents();
  // The button renames the highlighted city; the list shows it at once.
  panel->Select(3);
  Click(panel->extra_buttons()[0]);
  // Row 3 in number order is city 4, Нижний Новгород. The new name shows at once, and the renamed
  // row stays highlighted.
  EXPECT_EQ(Shown(panel)[3], "Тула");
  EXPECT_EQ(CurrentText(panel), "Тула");
  recorder_.Script(MessageId::kConfirmDelete, Answer::kYes);
  QTest::keyClick(panel->view(), Qt::Key_Delete);
  QApplication::processEvents();
  // Eight cities minus the one deleted with the scripted Yes.
  EXPECT_EQ(Stored(dict::TableId::kGorod).size(), 7u);
}

}  // namespace
}  // namespace kel
