// Record forms and calls between windows: forms of several windows open at
// once and closed in any order, the change check with the history key,
// write failures and their question, entry checks, view mode, and a caller
// closed while its form is open.
#include "framework/form_window.h"

#include <QCheckBox>
#include <QLabel>
#include <QRadioButton>

#include "framework/list_window.h"
#include "support/window_testing.h"

namespace kel {
namespace {

// Fixture built on the shared window test base. Its helpers open the city list, open a change form
// on a row and read an entry's text, so each test below starts from the fixture's cities.
class FormWindowTest : public test::WindowTest {
 protected:
  // Each call starts a new list window over "FixtureCities". Two calls give two windows, and the
  // first test checks that their contexts are separate.
  ListWindow* Cities() { return Start<ListWindow>("FixtureCities"); }
  // Selects the row and presses Ctrl+Enter on the list's view, which is the change key. Answers
  // the form the list called, or null when none opened, so callers assert on it before use.
  FormWindow* ChangeRow(ListWindow* list, int row) {
    list->panel()->Select(row);
    QTest::keyClick(list->panel()->view(), Qt::Key_Return, Qt::ControlModifier);
    return Called<FormWindow>(list);
  }
  // qobject_cast gives null for a widget of another kind, so this helper is meant only for text
  // entries.
  static QString Text(FormWindow* form, const char* field) {
    return qobject_cast<QLineEdit*>(form->FieldWidget(field))->text();
  }
};

// Runs the whole scenario twice, once closing the first-opened form first and once the
// last-opened. The check is that each caller waits only for its own form, and that each form's
// typed name lands in its own row.
TEST_F(FormWindowTest, FormsOfTwoWindowsCloseInEitherOrder) {
  for (bool first_opened_closes_first : {true, false}) {
    SCOPED_TRACE(first_opened_closes_first ? "first closes first" : "last closes first");
    ListWindow* a = Cities();
    ListWindow* b = Cities();
    // The rest of the test depends on the two windows having separate contexts; with a shared one
    // it would prove nothing about keeping the forms apart.
    ASSERT_NE(&a->context(), &b->context());
    FormWindow* fa = ChangeRow(a, 0);
    FormWindow* fb = ChangeRow(b, 1);
    ASSERT_TRUE(fa && fb);
    // While a form is open its caller window is disabled, but the forms themselves stay enabled.
    EXPECT_FALSE(a->isEnabled());
    EXPECT_FALSE(b->isEnabled());
    EXPECT_TRUE(fa->isEnabled() && fb->isEnabled()) << "only the callers wait";
    TypeInto(fa->FieldWidget("GOR:NOM"), "Москва-А");
    TypeInto(fb->FieldWidget("GOR:NOM"), "Петербург-Б");
    FormWindow* first = first_opened_closes_first ? fa : fb;
    FormWindow* second = first_opened_closes_first ? fb : fa;
    ListWindow* first_caller = first_opened_closes_first ? a : b;
    // Closing one form re-enables only its own caller. The other list must stay disabled until its
    // form closes too.
    Click(first->ok_button());
    QApplication::processEvents();
    EXPECT_TRUE(first_caller->isEnabled());
    EXPECT_FALSE((first_opened_closes_first ? b : a)->isEnabled()) << "still waiting for its form";
    Click(second->ok_button());
    QApplication::processEvents();
    EXPECT_TRUE(a->isEnabled() && b->isEnabled());
    // Each list shows its own saved name as the current row, and rows one and two of the stored
    // table hold those names.
    EXPECT_EQ(CurrentText(a->panel()), "Москва-А");
    EXPECT_EQ(CurrentText(b->panel()), "Петербург-Б");
    // With both forms closed, each context holds only its list's own procedure name.
    for (ListWindow* w : {a, b})
      w->InContext([&] { EXPECT_EQ(w->context().names(), std::vector<std::string>{"FixtureCities"}); });
    EXPECT_EQ(Stored(dict::TableId::kGorod)[0], "1 Москва-А");
    EXPECT_EQ(Stored(dict::TableId::kGorod)[1], "2 Петербург-Б");
    // Both lists are closed at the end of each pass, so the second pass opens fresh windows.
    a->CloseWindow();
    b->CloseWindow();
    QApplication::processEvents();
  }
}

// Two inserts from two windows reserve numbers 9 and 10 in turn, since the fixture holds eight
// cities. Cancelling the first drops its reserved record and saving the second keeps 10, so nine
// records remain with "10 Вологда" last.
TEST_F(FormWindowTest, InsertsOfTwoWindowsKeepTheirOwnReservedRecords) {
  ListWindow* a = Cities();
  ListWindow* b = Cities();
  QTest::keyClick(a->panel()->view(), Qt::Key_Insert);
  QTest::keyClick(b->panel()->view(), Qt::Key_Insert);
  FormWindow* fa = Called<FormWindow>(a);
  FormWindow* fb = Called<FormWindow>(b);
  ASSERT_TRUE(fa && fb);
  EXPECT_EQ(Text(fa, "GOR:NUM"), "9");
  EXPECT_EQ(Text(fb, "GOR:NUM"), "10");
  TypeInto(fb->FieldWidget("GOR:NOM"), "Вологда");
  Click(fa->cancel_button());
  Click(fb->ok_button());
  QApplication::processEvents();
  // Eight cities stored before, two reserved, one dropped by the cancel: nine.
  EXPECT_EQ(Stored(dict::TableId::kGorod).size(), 9u);
  EXPECT_EQ(Stored(dict::TableId::kGorod).back(), "10 Вологда");
}

// The form is opened on Тверь before another window saves a change to the same city. Saving here
// then shows the "changed by another station" message once and keeps the form open with their
// value loaded. Ctrl+' restores what was typed here, and a second OK stores it.
TEST_F(FormWindowTest, ChangedByAnotherStationShowsTheirVersionAndKeepsTheTypedValuesForCtrlQuote) {
  ListWindow* list = Cities();
  FormWindow* form = ChangeRow(list, 2);  // Тверь
  ASSERT_NE(form, nullptr);
  // Another window (another station would do the same) saves the city first.
  ListWindow* other = Cities();
  FormWindow* theirs = ChangeRow(other, 2);
  TypeInto(theirs->FieldWidget("GOR:NOM"), "Тверь (их)");
  Click(theirs->ok_button());
  QApplication::processEvents();

  TypeInto(form->FieldWidget("GOR:NOM"), "Тверь (моя)");
  Click(form->ok_button());
  QApplication::processEvents();
  // The base's recorder captures each shown message; exactly one is expected here.
  ASSERT_EQ(recorder_.shown.size(), 1u);
  EXPECT_EQ(recorder_.shown[0].title, "Record Was Not Updated");
  EXPECT_EQ(recorder_.shown[0].text,
            "This record was changed by another station. Those changes will now be displayed. Use "
            "the Ditto Button or Ctrl+' to recall your changes.");
  // The form is still the one the list has called.
  EXPECT_EQ(Called(list), form) << "the form stays open";
  // The entry now shows the other window's value, which is also what is stored, so nothing typed
  // here was written.
  EXPECT_EQ(Text(form, "GOR:NOM"), "Тверь (их)");
  EXPECT_EQ(Stored(dict::TableId::kGorod)[2], "3 Тверь (их)");
  // Ctrl+' in the entry brings back the value typed before the refused save.
  QTest::keyClick(form->FieldWidget("GOR:NOM"), Qt::Key_Apostrophe, Qt::ControlModifier);
  EXPECT_EQ(Text(form, "GOR:NOM"), "Тверь (моя)");
  Click(form->ok_button());
  QApplication::processEvents();
  EXPECT_EQ(Called(list), nullptr);
  EXPECT_EQ(Stored(dict::TableId::kGorod)[2], "3 Тверь (моя)");
}

// A scripted store makes a write fail. For each answer to the update-error question, the test
// checks whether the form stays open and what is stored. Cancel keeps the form and the old name,
// No closes it without saving, and Yes saves the typed name.
TEST_F(FormWindowTest, AFailedWriteAsksWhetherToSaveAgain) {
  dict::test::ScriptedStore store;
  dict::InstallStore(&store);
  // Each case types its own name; the city is stored as before the case,
  // or with that name.
  struct Case {
    Answer answer;
    const char* typed;
    bool stays_open;
    const char* stored;
  } cases[] = {{Answer::kCancel, "Горький", true, "4 Нижний Новгород"},
               {Answer::kNo, "Горький", false, "4 Нижний Новгород"},
               {Answer::kYes, "Нижний", false, "4 Нижний"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.answer));
    ListWindow* list = Cities();
    FormWindow* form = ChangeRow(list, 3);
    ASSERT_NE(form, nullptr);
    TypeInto(form->FieldWidget("GOR:NOM"), c.typed);
    // The write counter and the scripted failure are set again for each case, so one case does not
    // carry into the next.
    store.puts = 0;
    store.fail_put = 1;
    recorder_.shown.clear();
    // Only the update-error question gets the case's answer; the not-updated notice comes before
    // it.
    recorder_.Script(MessageId::kRecordUpdateError, c.answer);
    Click(form->ok_button());
    QApplication::processEvents();
    EXPECT_EQ(recorder_.ids(),
              (std::vector<MessageId>{MessageId::kRecordNotUpdated, MessageId::kRecordUpdateError}));
    // The first message names the error as Access Denied and the table as gorod.
    EXPECT_EQ(recorder_.shown[0].text,
              "An error (Access Denied) was experienced when making changes to the gorod file.");
    EXPECT_EQ(Called(list) == form, c.stays_open);
    EXPECT_EQ(Stored(dict::TableId::kGorod)[3], c.stored);
    // A form left open is cancelled before its list is closed, so the next case starts with no
    // form pending.
    if (c.stays_open) Click(form->cancel_button());
    list->CloseWindow();
    QApplication::processEvents();
  }
}

// A form over orders, to enter dates.
const FormDecl kOrderDates = {
    .procedure = "TestOrderDates",
    .table = dict::TableId::kRabota,
    .tabs = {{.text = "Главная",
              .fields = {{.prompt = "Ид.№:", .field = "RAB:NUM", .picture = "@n_7", .read_only = true},
                         {.prompt = "Дата план:", .field = "RAB:DATA_N", .picture = "@d17"},
                         {.prompt = "Тоннаж:", .field = "RAB:TN", .picture = "@n_7b"},
                         {.prompt = "", .field = "RAB:VID1", .kind = FieldKind::kCheck, .text = "Верхняя"}}}},
};

// The orders relation is opened, its buffer cleared and an insert started inside the list's
// context before the form is called. An impossible date, 31 February, keeps the form open, shows a
// message naming the date and focuses the date entry. It also leaves the buffer untouched, even
// the tonnage typed alongside. 29 February 2024 then saves all three fields.
TEST_F(FormWindowTest, AnImpossibleDateIsRefusedWithItsMessageAndNeverStored) {
  RegisterFormWindow(kOrderDates);
  ListWindow* list = Cities();  // any caller of the context
  // CallWindow gets only the insert request, so the relation and its insert are set up here,
  // inside the caller's context.
  list->InContext([] {
    ASSERT_TRUE(dict::Relation(dict::TableId::kRabota).Open());
    dict::File(dict::TableId::kRabota).ClearBuffer();
    ASSERT_TRUE(dict::Relation(dict::TableId::kRabota).StartInsert());
  });
  CallWindow(list, "TestOrderDates", kRequestInsert, nullptr);
  auto* form = Called<FormWindow>(list);
  ASSERT_NE(form, nullptr);
  TypeInto(form->FieldWidget("RAB:DATA_N"), "31.02.2024");
  TypeInto(form->FieldWidget("RAB:TN"), "12");
  qobject_cast<QCheckBox*>(form->FieldWidget("RAB:VID1"))->setChecked(true);
  Click(form->ok_button());
  QApplication::processEvents();
  EXPECT_EQ(Called(list), form);
  EXPECT_TRUE(form->message_label()->isVisible());
  EXPECT_TRUE(form->message_label()->text().contains("31.02.2024")) << form->message_label()->text().toStdString();
  EXPECT_EQ(QApplication::focusWidget(), form->FieldWidget("RAB:DATA_N"));
  // A zero date and zero tonnage in the buffer show that no field was taken from the form when one
  // entry failed its check.
  list->InContext([] {
    const TableDecl& d = dict::Decl(dict::TableId::kRabota);
    uint8_t* b = dict::File(dict::TableId::kRabota).Buffer();
    EXPECT_EQ(GetDateValue(SlotOf(d.fields[size_t(d.FieldIndex("RAB:DATA_N"))]), b), 0u);
    EXPECT_EQ(GetNumber(SlotOf(d.fields[size_t(d.FieldIndex("RAB:TN"))]), b), 0) << "nothing taken";
  });
  // 2024 is a leap year, so the same form accepts 29 February.
  TypeInto(form->FieldWidget("RAB:DATA_N"), "29.02.2024");
  Click(form->ok_button());
  QApplication::processEvents();
  EXPECT_EQ(Called(list), nullptr);
  list->InContext([] {
    const TableDecl& d = dict::Decl(dict::TableId::kRabota);
    uint8_t* b = dict::File(dict::TableId::kRabota).Buffer();
    EXPECT_EQ(DateOfValue(GetDateValue(SlotOf(d.fields[size_t(d.FieldIndex("RAB:DATA_N"))]), b)),
              (CalendarDate{2024, 2, 29}));
    EXPECT_EQ(GetNumber(SlotOf(d.fields[size_t(d.FieldIndex("RAB:TN"))]), b), 12);
    // The checked box is stored as 1.
    EXPECT_EQ(GetNumber(SlotOf(d.fields[size_t(d.FieldIndex("RAB:VID1"))]), b), 1);
    // Closes the relation opened at the start, within the same context.
    dict::Relation(dict::TableId::kRabota).Close();
  });
}

// A form called with kRequestView is titled "View Record", has read-only entries and a child list
// that offers no updates. OK answers kResponseCancelled through the callback, and the stored name
// stays "Москва".
TEST_F(FormWindowTest, AFormOpenedToViewChangesNothing) {
  ListWindow* list = Cities();
  list->panel()->Select(0);
  // Fetches the selected city into the context's file buffer, so the form has that record to show.
  list->InContext([&] { dict::File(dict::TableId::kGorod).Fetch(list->panel()->Current()->id); });
  uint8_t response = 0;
  CallWindow(list, "FixtureCityForm", kRequestView, [&](uint8_t r) { response = r; });
  auto* form = Called<FormWindow>(list);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->windowTitle(), "View Record");
  EXPECT_TRUE(qobject_cast<QLineEdit*>(form->FieldWidget("GOR:NOM"))->isReadOnly());
  EXPECT_FALSE(form->child_lists()[0]->updates_offered());
  Click(form->ok_button());
  QApplication::processEvents();
  EXPECT_EQ(response, kResponseCancelled);
  EXPECT_EQ(Stored(dict::TableId::kGorod)[0], "1 Москва");
}

// With an insert form open, closing its caller also finishes the form. It removes the record
// reserved for the form, bringing the stored count from nine back to eight.
TEST_F(FormWindowTest, ClosingACallerFirstCancelsItsOpenForm) {
  ListWindow* list = Cities();
  QTest::keyClick(list->panel()->view(), Qt::Key_Insert);
  FormWindow* form = Called<FormWindow>(list);
  ASSERT_NE(form, nullptr);
  // QPointer turns null when the form is deleted, so the check below holds whether the form was
  // destroyed or only marked finished.
  QPointer<FormWindow> guard(form);
  EXPECT_EQ(Stored(dict::TableId::kGorod).size(), 9u);
  list->CloseWindow();
  QApplication::processEvents();
  // Deferred deletions are delivered explicitly, so a form deleted later by the event loop is
  // really gone before the guard is read.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(guard.isNull() || guard->finished());
  EXPECT_EQ(Stored(dict::TableId::kGorod).size(), 8u) << "the reserved city went with the form";
}

// Esc closes the form like Cancel: nothing is stored, and the context's buffer still holds the
// name from before the edit.
TEST_F(FormWindowTest, EscInAFormIsCancel) {
  ListWindow* list = Cities();
  FormWindow* form = ChangeRow(list, 0);
  ASSERT_NE(form, nullptr);
  TypeInto(form->FieldWidget("GOR:NOM"), "Не сохранять");
  QTest::keyClick(form, Qt::Key_Escape);
  QApplication::processEvents();
  EXPECT_EQ(Called(list), nullptr);
  EXPECT_EQ(Stored(dict::TableId::kGorod)[0], "1 Москва");
  // The city's third declared field, read from the buffer and converted from ANSI bytes, still
  // holds the unchanged name.
  list->InContext([] {
    EXPECT_EQ(AnsiToUtf8(StringBytes(SlotOf(dict::Decl(dict::TableId::kGorod).fields[2]),
                                     dict::File(dict::TableId::kGorod).Buffer())),
              "Москва")
        << "the buffer as it was";
  });
}


// A customer form with a radio field and an entry filled from the city
// picker.
const FormDecl kCustomerChoices = {
    .procedure = "TestCustomerChoices",
    .table = dict::TableId::kKlient,
    .tabs = {{.text = "Главная",
              .fields = {{.prompt = "Заказчик:", .field = "KLI:NOM", .picture = "@s50"},
                         {.prompt = "Адрес:", .field = "KLI:ADRESU", .picture = "@s200",
                          .lookup = {.calls = "FixtureCityPicker", .field = "GOR:NOM", .use_name = "?BUTTON3"}},
                         {.prompt = "Вид:", .field = "KLI:ADRESP", .kind = FieldKind::kRadio,
                          .values = {"Ждет", "Готов"}}}}},
};

// Reads a customer field from the file buffer by name, converting its ANSI bytes to UTF-8. It is
// called only inside a list's context below, after the form has saved.
std::string CustomerField(const char* field) {
  const TableDecl& d = dict::Decl(dict::TableId::kKlient);
  return AnsiToUtf8(StringBytes(SlotOf(d.fields[size_t(d.FieldIndex(field))]),
                                dict::File(dict::TableId::kKlient).Buffer()));
}

TEST_F(FormWindowTest, RadiosStoreTheTextOfTheOneOnAndALookupFillsItsEntryOnlyWhenPicked) {
  RegisterFormWindow(kCustomerChoices);
  auto* list = Start<ListWindow>("FixtureCustomers");
  // Tab 2 orders by number, so row 0 is the customer named in the comment, whose stored address
  // the later checks expect.
  list->panel()->SetTab(2);  // by number
  list->panel()->Select(0);  // ООО «Северный путь»
  list->InContext([&] { dict::File(dict::TableId::kKlient).Fetch(list->panel()->Current()->id); });
  CallWindow(list, "TestCustomerChoices", kRequestChange, nullptr);
  auto* form = Called<FormWindow>(list);
  ASSERT_NE(form, nullptr);
  QWidget* group = form->FieldWidget("KLI:ADRESP");
  ASSERT_NE(group, nullptr);
  auto* wait = group->findChild<QRadioButton*>("?KLI:ADRESP:1");
  auto* ready = group->findChild<QRadioButton*>("?KLI:ADRESP:2");
  ASSERT_TRUE(wait && ready);
  // The stored postal address matches neither radio text, so neither radio is checked.
  EXPECT_FALSE(wait->isChecked() || ready->isChecked()) << "a value no radio stands for";

  // The picker's pick goes into the entry; what was typed before stays.
  TypeInto(form->FieldWidget("KLI:NOM"), "Северный путь");
  // The lookup button is found by the use name given in the form declaration.
  auto* dots = form->findChild<QPushButton*>("?BUTTON3");
  ASSERT_NE(dots, nullptr);
  Click(dots);
  auto* picker = Called<ListWindow>(form);
  ASSERT_NE(picker, nullptr);
  // Typing "тв" locates Тверь in the picker, and Enter picks it. That fills the address entry and
  // leaves the name entry as typed.
  Keys(picker->panel()->view(), "тв");
  QTest::keyClick(picker->panel()->view(), Qt::Key_Return);
  QApplication::processEvents();
  EXPECT_EQ(Text(form, "KLI:ADRESU"), "Тверь");
  EXPECT_EQ(Text(form, "KLI:NOM"), "Северный путь");
  // Closed without a pick: nothing changes.
  Click(dots);
  picker = Called<ListWindow>(form);
  ASSERT_NE(picker, nullptr);
  // The picker is closed with its close button after a locate, so nothing is picked and the entry
  // keeps Тверь.
  Keys(picker->panel()->view(), "ка");
  Click(picker->close_button());
  QApplication::processEvents();
  EXPECT_EQ(Text(form, "KLI:ADRESU"), "Тверь");

  // Saved with no radio on, the field keeps what it held.
  Click(form->ok_button());
  QApplication::processEvents();
  list->InContext([] {
    EXPECT_EQ(CustomerField("KLI:ADRESU"), "Тверь");
    EXPECT_EQ(CustomerField("KLI:ADRESP"), "Москва, ул. Тверская, д. 7");
  });
  // One radio on at most; the one on is what is stored, and shown again.
  struct Step {
    QString radio;
    std::string stored;
  } steps[] = {{"?KLI:ADRESP:2", "Готов"}, {"?KLI:ADRESP:1", "Ждет"}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.stored);
    CallWindow(list, "TestCustomerChoices", kRequestChange, nullptr);
    form = Called<FormWindow>(list);
    ASSERT_NE(form, nullptr);
    QTest::mouseClick(form->findChild<QRadioButton*>(step.radio), Qt::LeftButton);
    int on = 0;
    for (auto* r : form->FieldWidget("KLI:ADRESP")->findChildren<QRadioButton*>()) on += r->isChecked();
    EXPECT_EQ(on, 1);
    Click(form->ok_button());
    QApplication::processEvents();
    list->InContext([&] { EXPECT_EQ(CustomerField("KLI:ADRESP"), step.stored); });
  }
  // A view form shows the stored "Ждет" as the first radio, checked and disabled.
  CallWindow(list, "TestCustomerChoices", kRequestView, nullptr);
  form = Called<FormWindow>(list);
  ASSERT_NE(form, nullptr);
  EXPECT_TRUE(form->findChild<QRadioButton*>("?KLI:ADRESP:1")->isChecked());
  EXPECT_FALSE(form->findChild<QRadioButton*>("?KLI:ADRESP:1")->isEnabled());
  Click(form->cancel_button());
}

// A city form whose customers' form takes the city's name as typed: into
// the legal address for an insert and a change, into the postal address
// for an insert only.
const ListDecl kCityCustomersFromCity = {
    .procedure = "TestCityCustomers",
    .table = dict::TableId::kKlient,
    .columns = {{.header = "Заказчик", .field = "KLI:NOM", .width = 80, .picture = "@s50"}},
    .tabs = {{.key = "KLI:NUMGOR_KEY"}},
    .range = {.link_field = "KLI:NUMGOR", .parent = dict::TableId::kGorod, .parent_field = "GOR:NUM"},
    .form = "TestCustomerFromCity",
};
const FormDecl kCityFormHandingItsName = {
    .procedure = "TestCityForm",
    .table = dict::TableId::kGorod,
    .tabs = {{.text = "Главная",
              .fields = {{.prompt = "Ид.№:", .field = "GOR:NUM", .picture = "@n_7", .read_only = true},
                         {.prompt = "Наименование:", .field = "GOR:NOM", .picture = "@s50"}}},
             {.text = "Заказчики", .child_list = &kCityCustomersFromCity}},
};
const FormDecl kCustomerFromCity = {
    .procedure = "TestCustomerFromCity",
    .table = dict::TableId::kKlient,
    .tabs = {{.text = "Главная",
              .fields = {{.prompt = "Заказчик:", .field = "KLI:NOM", .picture = "@s50"},
                         {.prompt = "Юр.:", .field = "KLI:ADRESU", .picture = "@s200", .read_only = true},
                         {.prompt = "Почт.:", .field = "KLI:ADRESP", .picture = "@s200", .read_only = true}}}},
    .from_caller = {{.field = "KLI:ADRESU", .from = "GOR:NOM"},
                    {.field = "KLI:ADRESP", .from = "GOR:NOM", .insert_only = true}},
};

// The customer form's from_caller entries take the city name as typed in the calling form, not as
// stored. It goes into the legal address for both insert and change, and into the postal address
// for an insert only. Called from a plain list, the form takes nothing.
TEST_F(FormWindowTest, AFormTakesFieldsFromTheFormItWasCalledFromAsTypedThere) {
  RegisterFormWindow(kCityFormHandingItsName);
  RegisterFormWindow(kCustomerFromCity);
  ListWindow* list = Cities();
  list->panel()->Select(0);  // Москва
  list->InContext([&] { dict::File(dict::TableId::kGorod).Fetch(list->panel()->Current()->id); });
  CallWindow(list, "TestCityForm", kRequestChange, nullptr);
  auto* city = Called<FormWindow>(list);
  ASSERT_NE(city, nullptr);
  // The new name is typed but never saved, so finding "Москва-2" in the customer form shows the
  // value comes from the caller's entry.
  TypeInto(city->FieldWidget("GOR:NOM"), "Москва-2");
  city->tabs()->setCurrentIndex(1);
  ListPanel* customers = city->child_lists()[0];
  struct Case {
    const char* what;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    const char* legal;
    const char* postal;
  } cases[] = {{"insert", Qt::Key_Insert, Qt::NoModifier, "Москва-2", "Москва-2"},
               {"change", Qt::Key_Return, Qt::ControlModifier, "Москва-2", "Москва, ул. Тверская, д. 7"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    customers->Select(0);
    QTest::keyClick(customers->view(), c.key, c.modifiers);
    auto* customer = Called<FormWindow>(city);
    ASSERT_NE(customer, nullptr);
    EXPECT_EQ(Text(customer, "KLI:ADRESU"), c.legal);
    EXPECT_EQ(Text(customer, "KLI:ADRESP"), c.postal);
    Click(customer->cancel_button());
    QApplication::processEvents();
  }
  Click(city->cancel_button());
  QApplication::processEvents();
  // Called from a list, not a form, the form takes nothing.
  auto* all = Start<ListWindow>("FixtureCustomers");
  all->panel()->SetTab(2);
  all->panel()->Select(0);
  all->InContext([&] { dict::File(dict::TableId::kKlient).Fetch(all->panel()->Current()->id); });
  CallWindow(all, "TestCustomerFromCity", kRequestChange, nullptr);
  auto* customer = Called<FormWindow>(all);
  ASSERT_NE(customer, nullptr);
  EXPECT_EQ(Text(customer, "KLI:ADRESU"), "Москва, ул. Тверская, д. 7");
  Click(customer->cancel_button());
}

// The field is stored with two decimal places but typed whole. So the declared high limit 99900
// appears as 999 in the message: 99900 hundredths are 999 tonnes.
TEST_F(FormWindowTest, ANumberOutsideItsLimitsIsToldInTheUnitsTyped) {
  // Tonnes stored with two places, typed whole.
  static const FormDecl kTonnes = {
      .procedure = "TestTonnes",
      .table = dict::TableId::kPerevoz,
      .tabs = {{.text = "Главная",
                .fields = {{.prompt = "Грузоподъемность:", .field = "PER:GRUZ", .picture = "@n_10b",
                            .low = 0, .high = 99900}}}},
  };
  RegisterFormWindow(kTonnes);
  ListWindow* list = Cities();
  list->InContext([] {
    ASSERT_TRUE(dict::Relation(dict::TableId::kPerevoz).Open());
    dict::File(dict::TableId::kPerevoz).ClearBuffer();
    ASSERT_TRUE(dict::Relation(dict::TableId::kPerevoz).StartInsert());
  });
  CallWindow(list, "TestTonnes", kRequestInsert, nullptr);
  auto* form = Called<FormWindow>(list);
  ASSERT_NE(form, nullptr);
  // A letter is refused as it is typed, and why is shown.
  TypeInto(form->FieldWidget("PER:GRUZ"), "2x");
  // The letter is dropped as it is typed, leaving "2", and a message says why.
  EXPECT_EQ(Text(form, "PER:GRUZ"), "2");
  EXPECT_FALSE(form->message_label()->text().isEmpty());
  // A digit more than the field holds is refused as typed too.
  TypeInto(form->FieldWidget("PER:GRUZ"), "123456");
  // The sixth digit is refused, leaving 12345. That is still over 999, so OK refuses it with the
  // limits in typed units.
  EXPECT_EQ(Text(form, "PER:GRUZ"), "12345");
  Click(form->ok_button());
  QApplication::processEvents();
  EXPECT_EQ(Called(list), form);
  EXPECT_EQ(form->message_label()->text(), "Число должно быть от 0 до 999");
  // 20 lies within 0 to 999, so OK stores the record and closes the form.
  TypeInto(form->FieldWidget("PER:GRUZ"), "20");
  Click(form->ok_button());
  QApplication::processEvents();
  EXPECT_EQ(Called(list), nullptr);
  list->InContext([] { dict::Relation(dict::TableId::kPerevoz).Close(); });
}

}  // namespace
}  // namespace kel
