// The orders windows driven by keys and mouse on a small fixture: the road
// of an order from the current list through the order form and its pickers
// to the archive and back; the transport picker's filters for every
// combination of requirements; what the form copies from a pick; the
// current list's tabs; other stations changing units and inserting orders
// at the same time as separate processes.
#include <QLabel>
#include <fstream>
#include <set>

#include "app/orders/order_form.h"
#include "app/orders/order_limits.h"
#include "app/orders/order_lists.h"
#include "app/orders/transport_select.h"
#include "framework/core/error_reporter.h"
#include "framework/row_editor.h"
#include "dictionary/support/dict_testing.h"
#include "support/orders_testing.h"

namespace kel {
namespace {

using dict::TableId;

class OrdersTest : public test::OrdersTest {
 protected:
  // The current list and an insert form over it.
  FormWindow* InsertForm(ListWindow* list) {
    Click(list->panel()->insert_button());
    return Called<FormWindow>(list);
  }
  // The transport picker of `form` ("..." beside "Транспорт:").
  ListWindow* Transports(FormWindow* form) {
    Click(Button(form, "?BUTTON3:2"));
    return Called<ListWindow>(form);
  }
  static std::vector<std::string> Drivers(ListWindow* picker) { return Shown(picker->panel(), 2); }
  // Chooses the row whose driver is `driver`.
  static void Choose(ListWindow* picker, const std::string& driver) {
    const auto drivers = Drivers(picker);
    const auto it = std::find(drivers.begin(), drivers.end(), driver);
    ASSERT_NE(it, drivers.end()) << driver;
    picker->panel()->Select(int(it - drivers.begin()));
    Click(picker->panel()->select_button());
    QApplication::processEvents();
  }
  static const std::vector<std::string> kTransportFields;
  static std::map<std::string, std::string> TransportOf(const std::map<std::string, std::string>& order) {
    std::map<std::string, std::string> out;
    for (const std::string& f : kTransportFields) out[f] = order.at(f);
    return out;
  }
  // The order fields in `form`'s record buffer.
  std::map<std::string, std::string> Buffered(FormWindow* form) {
    std::map<std::string, std::string> out;
    form->InContext([&] {
      const TableDecl& d = dict::Decl(TableId::kRabota);
      for (size_t i = 1; i < d.fields.size(); ++i)
        out[d.fields[i].label] = FieldText(SlotOf(d.fields[i]), dict::File(TableId::kRabota).Buffer());
    });
    return out;
  }
};

const std::vector<std::string> OrdersTest::kTransportFields = {
    "RAB:NUM_PEREVOZ", "RAB:NOM_PEREVOZ", "RAB:FIRMA_PEREVOZ", "RAB:TNF",
    "RAB:VF",          "RAB:VID1F",       "RAB:VID2F",         "RAB:VID3F"};

TEST_F(OrdersTest, TheRequirementFilterTestsCapacityAlwaysAndOnlyTheSidesRequired) {
  struct Case {
    int v1, v2, v3;
    const char* plain;
  } cases[] = {
      {1, 1, 1, "(PER:gruz>=tng and PER:v>=vg and PER:vid1=vid1g and PER:vid2=vid2g and PER:vid3=vid3g)"},
      {1, 1, 0, "(PER:gruz>=tng and PER:v>=vg and PER:vid1=vid1g and PER:vid2=vid2g)"},
      {1, 0, 1, "(PER:gruz>=tng and PER:v>=vg and PER:vid1=vid1g and PER:vid3=vid3g)"},
      {0, 1, 1, "(PER:gruz>=tng and PER:v>=vg and PER:vid2=vid2g and PER:vid3=vid3g)"},
      {1, 0, 0, "(PER:gruz>=tng and PER:v>=vg and PER:vid1=vid1g)"},
      {0, 1, 0, "(PER:gruz>=tng and PER:v>=vg and PER:vid2=vid2g)"},
      {0, 0, 1, "(PER:gruz>=tng and PER:v>=vg and PER:vid3=vid3g)"},
      {0, 0, 0, "(PER:gruz>=tng and PER:v>=vg)"},
  };
  for (const Case& c : cases) {
    std::string plain = c.plain;
    EXPECT_EQ(RequirementFilter(c.v1, c.v2, c.v3, false), plain);
    EXPECT_EQ(RequirementFilter(c.v1, c.v2, c.v3, true), plain.insert(plain.size() - 1, " and PER:favorit=1"));
  }
}

TEST_F(OrdersTest, CapacityIsRoundedToWholeTonnesHalvesAwayFromZero) {
  const std::pair<int64_t, int64_t> cases[] = {{750, 8}, {749, 7}, {1050, 11}, {1000, 10}, {0, 0},
                                               {-750, -8}, {-749, -7}, {9999999, 100000}};
  for (auto [hundredths, tonnes] : cases) EXPECT_EQ(WholeTonnes(hundredths), tonnes) << hundredths;
}

// Every combination of loading sides, each filter button, on an order of
// 10 tonnes and 30 m3: the picker lists what the order's requirements say.
TEST_F(OrdersTest, ThePickerListsTheUnitsThatMeetTheRequirementsOfItsOwnForm) {
  struct Case {
    bool top, side, rear;
    const char* button;
    std::vector<std::string> drivers;  // in carrier-firm order
  } cases[] = {
      {false, false, false, "?BUTTON4", {"Иванов", "Козлов", "Морозов"}},
      {false, false, true, "?BUTTON4", {"Иванов", "Козлов"}},
      {true, false, false, "?BUTTON4", {"Иванов", "Морозов"}},
      {true, true, true, "?BUTTON4", {"Иванов"}},
      {true, true, false, "?BUTTON4", {"Иванов"}},
      {false, true, false, "?BUTTON4", {"Иванов"}},
      {false, false, true, "?BUTTON4:2", {"Иванов"}},
      {true, false, false, "?BUTTON4:2", {"Иванов", "Морозов"}},
      {false, false, false, "?BUTTON4:2", {"Иванов", "Морозов"}},
      // Favourites ignore the requirements; "ВСЕ" lists every unit with a
      // firm name.
      {true, true, true, "?BUTTON3", {"Иванов", "Лебедев", "Морозов", "Павлов"}},
      {true, true, true, "?BUTTON6", {"Иванов", "Козлов", "Лебедев", "Морозов", "Никитин", "Павлов"}},
  };
  auto* list = Start<ListWindow>("Zayavka");
  FormWindow* form = InsertForm(list);
  ASSERT_NE(form, nullptr);
  TypeInto(form->FieldWidget("RAB:TN"), "10");
  TypeInto(form->FieldWidget("RAB:V"), "30");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.button) + " " + std::to_string(c.top) + std::to_string(c.side) +
                 std::to_string(c.rear));
    Check(form, "RAB:VID1", c.top);
    Check(form, "RAB:VID2", c.side);
    Check(form, "RAB:VID3", c.rear);
    ListWindow* picker = Transports(form);
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->windowTitle(), "Выбор Транспорта");
    // Every unit with a firm name at first, whatever the requirements.
    EXPECT_EQ(Drivers(picker).size(), 6u);
    EXPECT_EQ(picker->panel()->shown_value("tng")->text().trimmed(), "10");
    EXPECT_EQ(picker->panel()->shown_value("vid1g")->text(), c.top ? "1" : "0");
    EXPECT_EQ(picker->panel()->shown_value("vid3g")->text(), c.rear ? "1" : "0");
    EXPECT_TRUE(picker->panel()->shown_value("tng")->isReadOnly());
    Click(Button(picker, c.button));
    EXPECT_EQ(Drivers(picker), c.drivers);
    QTest::keyClick(picker, Qt::Key_Escape);
    QApplication::processEvents();
    ASSERT_EQ(Called(form), nullptr);
  }
  // A requirement button after "Только фавориты" lists favourites and
  // others alike: filters never combine.
  Check(form, "RAB:VID1", false);
  Check(form, "RAB:VID2", false);
  Check(form, "RAB:VID3", true);
  ListWindow* picker = Transports(form);
  Click(Button(picker, "?BUTTON3"));
  Click(Button(picker, "?BUTTON4"));
  EXPECT_EQ(Drivers(picker), (std::vector<std::string>{"Иванов", "Козлов"}));
}

TEST_F(OrdersTest, EachPickerFiltersByTheValuesOfTheFormThatOpenedIt) {
  auto* list1 = Start<ListWindow>("Zayavka");
  auto* list2 = Start<ListWindow>("Zayavka");
  FormWindow* form1 = InsertForm(list1);
  FormWindow* form2 = InsertForm(list2);
  ASSERT_TRUE(form1 && form2);
  TypeInto(form1->FieldWidget("RAB:TN"), "20");
  TypeInto(form2->FieldWidget("RAB:TN"), "7");
  ListWindow* picker1 = Transports(form1);
  ListWindow* picker2 = Transports(form2);
  ASSERT_TRUE(picker1 && picker2);
  Click(Button(picker2, "?BUTTON4"));
  Click(Button(picker1, "?BUTTON4"));
  EXPECT_EQ(Drivers(picker1), (std::vector<std::string>{"Морозов"}));
  EXPECT_EQ(Drivers(picker2),
            (std::vector<std::string>{"Иванов", "Козлов", "Лебедев", "Морозов", "Никитин", "Павлов"}));
  EXPECT_EQ(picker1->panel()->shown_value("tng")->text().trimmed(), "20");
  EXPECT_EQ(picker2->panel()->shown_value("tng")->text().trimmed(), "7");
  // The values in the controls when "..." is pressed, saved or not.
  QTest::keyClick(picker1, Qt::Key_Escape);
  QApplication::processEvents();
  TypeInto(form1->FieldWidget("RAB:TN"), "10");
  picker1 = Transports(form1);
  Click(Button(picker1, "?BUTTON4"));
  EXPECT_EQ(Drivers(picker1), (std::vector<std::string>{"Иванов", "Козлов", "Морозов"}));
}

TEST_F(OrdersTest, APickCopiesTheUnitAndCancellingOrTypingByHandDoNotTakeIt) {
  auto* list = Start<ListWindow>("Zayavka");
  FormWindow* form = InsertForm(list);
  ASSERT_NE(form, nullptr);
  ListWindow* picker = Transports(form);
  Choose(picker, "Никитин");  // 7.50 t, 50 m3, side only
  const std::map<std::string, std::string> nikitin = {
      {"RAB:NUM_PEREVOZ", "5"}, {"RAB:NOM_PEREVOZ", "Никитин"}, {"RAB:FIRMA_PEREVOZ", "В-Авто"},
      {"RAB:TNF", "8"},         {"RAB:VF", "50.00"},           {"RAB:VID1F", "0"},
      {"RAB:VID2F", "1"},       {"RAB:VID3F", "0"}};
  EXPECT_EQ(TransportOf(Buffered(form)), nikitin);
  EXPECT_EQ(Text(form, "RAB:FIRMA_PEREVOZ"), "В-Авто");
  EXPECT_EQ(Text(form, "RAB:TNF").trimmed(), "8");
  // A picker cancelled leaves all eight as they were, whatever it showed.
  picker = Transports(form);
  picker->panel()->Select(0);
  QTest::keyClick(picker, Qt::Key_Escape);
  QApplication::processEvents();
  EXPECT_EQ(TransportOf(Buffered(form)), nikitin);
  // 7.49 t is 7 whole tonnes; the requested values stay as typed.
  TypeInto(form->FieldWidget("RAB:TN"), "3");
  Choose(Transports(form), "Павлов");
  EXPECT_EQ(Buffered(form)["RAB:TNF"], "7");
  EXPECT_EQ(Buffered(form)["RAB:TN"], "3");
  // A name typed by hand is no unit: the number goes, the rest stays.
  TypeInto(form->FieldWidget("RAB:NOM_PEREVOZ"), "Сергеев");
  Click(form->ok_button());
  QApplication::processEvents();
  ASSERT_EQ(Called(list), nullptr);
  const auto order = Order(5);
  EXPECT_EQ(order.at("RAB:NOM_PEREVOZ"), "Сергеев");
  EXPECT_EQ(order.at("RAB:NUM_PEREVOZ"), "0");
  EXPECT_EQ(order.at("RAB:FIRMA_PEREVOZ"), "В-Авто");
  EXPECT_EQ(order.at("RAB:TNF"), "7");
  // Nothing was written to the units.
  EXPECT_EQ(Records(TableId::kPerevoz)[7]["PER:SOST"], "Готов");
  EXPECT_EQ(Records(TableId::kPerevoz)[7]["PER:MESTO"], "Москва");
}

TEST_F(OrdersTest, AUnitChangedOrDeletedByAnotherStationIsNotTakenAsItWas) {
  auto* list = Start<ListWindow>("Zayavka");
  FormWindow* form = InsertForm(list);
  ASSERT_NE(form, nullptr);
  ListWindow* picker = Transports(form);
  ASSERT_EQ(Station({"set", "PEREVOZ", "2", "PER:GRUZ", "5"}), 0);
  Choose(picker, "Козлов");
  EXPECT_EQ(recorder_.ids(), std::vector<MessageId>{MessageId::kPickedRecordChanged});
  ASSERT_EQ(Called(form), picker) << "still open, showing the unit anew";
  EXPECT_EQ(Buffered(form)["RAB:NUM_PEREVOZ"], "0");
  Choose(picker, "Козлов");
  EXPECT_EQ(Buffered(form)["RAB:TNF"], "5");

  picker = Transports(form);
  ASSERT_EQ(Station({"delete", "PEREVOZ", "1"}), 0);
  Choose(picker, "Иванов");
  EXPECT_EQ(recorder_.ids().back(), MessageId::kPickedRecordGone);
  ASSERT_EQ(Called(form), picker);
  EXPECT_EQ(Buffered(form)["RAB:NOM_PEREVOZ"], "Козлов");
  auto drivers = Drivers(picker);
  EXPECT_EQ(std::count(drivers.begin(), drivers.end(), "Иванов"), 0) << "read again";
}

// Request to completion: the list reserves the number, the pickers fill
// the form, "Ввод" saves; the actual unloading date takes the order off
// the current list.
TEST_F(OrdersTest, TheRoadOfAnOrderFromRequestToCompletion) {
  auto* list = Start<ListWindow>("Zayavka");
  EXPECT_EQ(list->windowTitle(), "Список текущих заявок");
  EXPECT_EQ(Shown(list->panel(), 0), (std::vector<std::string>{"2", "3", "4"}));
  FormWindow* form = InsertForm(list);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->windowTitle(), "Добавить запись");
  EXPECT_EQ(Text(form, "RAB:NUM").trimmed(), "5");
  EXPECT_TRUE(qobject_cast<QLineEdit*>(form->FieldWidget("RAB:NUM"))->isReadOnly());
  EXPECT_EQ(Records(TableId::kRabota).size(), 5u) << "reserved at once";

  struct Lookup {
    const char* button;
    int row;  // in the picker's first order
    const char* field;
    const char* expected;
  } lookups[] = {{"?BUTTON3", 0, "RAB:NOM_KLIENT", "АО Стройтрест"},
                 {"?BUTTON3:5", 1, "RAB:TIP", "рефрижератор"},
                 {"?BUTTON3:3", 2, "RAB:GOROD_N", "Москва"},
                 {"?BUTTON3:4", 4, "RAB:GOROD_K", "Новосибирск"}};
  for (const Lookup& l : lookups) {
    SCOPED_TRACE(l.button);
    Click(Button(form, l.button));
    auto* picker = Called<ListWindow>(form);
    ASSERT_NE(picker, nullptr);
    picker->panel()->Select(l.row);
    QTest::keyClick(picker->panel()->view(), Qt::Key_Return);
    QApplication::processEvents();
    ASSERT_EQ(Called(form), nullptr);
    EXPECT_EQ(Text(form, l.field), QString::fromUtf8(l.expected));
  }
  TypeInto(form->FieldWidget("RAB:TN"), "9");
  TypeInto(form->FieldWidget("RAB:V"), "35");
  Check(form, "RAB:VID1", true);
  ListWindow* picker = Transports(form);
  Click(Button(picker, "?BUTTON4"));
  EXPECT_EQ(Drivers(picker), (std::vector<std::string>{"Иванов", "Лебедев"}));
  Choose(picker, "Лебедев");
  TypeInto(form->FieldWidget("RAB:DATA_N"), "20.12.2026");
  TypeInto(form->FieldWidget("RAB:DATA_K"), "18.12.2026");  // dates in any order
  Click(form->ok_button());
  QApplication::processEvents();
  ASSERT_EQ(Called(list), nullptr);
  EXPECT_EQ(Shown(list->panel(), 0), (std::vector<std::string>{"2", "3", "4", "5"}));
  EXPECT_EQ(CurrentText(list->panel(), 0), "5");
  auto order = Order(5);
  EXPECT_EQ(order["RAB:NOM_KLIENT"], "АО Стройтрест");
  EXPECT_EQ(order["RAB:TIP"], "рефрижератор");
  EXPECT_EQ(order["RAB:GOROD_N"], "Москва");
  EXPECT_EQ(order["RAB:GOROD_K"], "Новосибирск");
  EXPECT_EQ(order["RAB:VID1"], "1");
  EXPECT_EQ(order["RAB:NUM_PEREVOZ"], "3");
  EXPECT_EQ(order["RAB:TNF"], "10");
  EXPECT_EQ(order["RAB:DATA_N"], "2026-12-20");
  EXPECT_EQ(order["RAB:DATA_K"], "2026-12-18");

  // The actual loading date keeps it current; the actual unloading date
  // completes it.
  const std::pair<const char*, std::vector<std::string>> steps[] = {
      {"RAB:DATA_NF", {"2", "3", "4", "5"}}, {"RAB:DATA_KF", {"2", "3", "4"}}};
  for (const auto& [field, listed] : steps) {
    QTest::keyClick(list->panel()->view(), Qt::Key_Return, Qt::ControlModifier);
    form = Called<FormWindow>(list);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->windowTitle(), "Изменить запись");
    TypeInto(form->FieldWidget(field), "21.12.2026");
    Click(form->ok_button());
    QApplication::processEvents();
    ASSERT_EQ(Called(list), nullptr);
    EXPECT_EQ(Shown(list->panel(), 0), listed) << field;
    list->panel()->Select(3);
  }
  EXPECT_EQ(Order(5)["RAB:DATA_KF"], "2026-12-21");
}

TEST_F(OrdersTest, CancellingAtEveryStepLeavesNoBlankOrder) {
  auto* list = Start<ListWindow>("Zayavka");
  const auto before = Records(TableId::kRabota);
  FormWindow* form = InsertForm(list);
  ASSERT_NE(form, nullptr);
  TypeInto(form->FieldWidget("RAB:NOM_KLIENT"), "Новый");
  for (const char* button : {"?BUTTON3", "?BUTTON3:5", "?BUTTON3:2", "?BUTTON3:3", "?BUTTON3:4"}) {
    Click(Button(form, button));
    auto* picker = Called<ListWindow>(form);
    ASSERT_NE(picker, nullptr) << button;
    QTest::keyClick(picker, Qt::Key_Escape);
    QApplication::processEvents();
  }
  EXPECT_EQ(Text(form, "RAB:NOM_KLIENT"), "Новый");
  Click(form->cancel_button());
  QApplication::processEvents();
  EXPECT_EQ(Records(TableId::kRabota), before);
  EXPECT_EQ(Shown(list->panel(), 0), (std::vector<std::string>{"2", "3", "4"}));
  // A form closed while its picker is open leaves no blank order either.
  form = InsertForm(list);
  ASSERT_NE(Transports(form), nullptr);
  form->CloseWindow();
  QApplication::processEvents();
  EXPECT_EQ(Records(TableId::kRabota), before);
}

TEST_F(OrdersTest, BadNumbersAreRefusedWithAMessageAndLoseNothing) {
  auto* list = Start<ListWindow>("Zayavka");
  list->panel()->Select(0);
  QTest::keyClick(list->panel()->view(), Qt::Key_Return, Qt::ControlModifier);
  FormWindow* form = Called<FormWindow>(list);
  ASSERT_NE(form, nullptr);
  TypeInto(form->FieldWidget("RAB:NOM_KLIENT"), "АО Стройтрест-2");
  TypeInto(form->FieldWidget("RAB:DATA_K"), "31.02.2026");
  Click(form->ok_button());
  QApplication::processEvents();
  EXPECT_EQ(Called(list), form) << "stays open";
  EXPECT_FALSE(form->message_label()->text().isEmpty());
  EXPECT_EQ(Order(2)["RAB:NOM_KLIENT"], "АО Стройтрест");
  // A negative requirement is refused with its message; zero is one every
  // unit meets.
  TypeInto(form->FieldWidget("RAB:DATA_K"), "");
  const std::pair<const char*, const char*> negatives[] = {{"RAB:TN", "от 0 до 9999999"},
                                                           {"RAB:V", "от 0 до 99999.99"}};
  for (const auto& [field, range] : negatives) {
    TypeInto(form->FieldWidget(field), "-5");
    Click(form->ok_button());
    QApplication::processEvents();
    EXPECT_EQ(Called(list), form) << field;
    EXPECT_TRUE(form->message_label()->text().contains(QString::fromUtf8(range))) << field;
    EXPECT_EQ(form->focusWidget(), form->FieldWidget(field));
    TypeInto(form->FieldWidget(field), "0");
  }
  EXPECT_EQ(Order(2)["RAB:NOM_KLIENT"], "АО Стройтрест");
  ListWindow* picker = Transports(form);
  Click(Button(picker, "?BUTTON4"));
  EXPECT_EQ(Drivers(picker).size(), 6u);
  QTest::keyClick(picker, Qt::Key_Escape);
  QApplication::processEvents();
  Click(form->ok_button());
  QApplication::processEvents();
  EXPECT_EQ(Called(list), nullptr);
  EXPECT_EQ(Order(2)["RAB:NOM_KLIENT"], "АО Стройтрест-2");
  EXPECT_EQ(Order(2)["RAB:TN"], "0");
}

TEST_F(OrdersTest, TheNameTabsLeaveOutOrdersWithoutThatName) {
  auto* list = Start<ListWindow>("Zayavka");
  const std::vector<std::string> tabs[] = {{"2", "3", "4"}, {"2", "4"}, {"2", "3"}};
  for (int t = 0; t < 3; ++t) {
    list->panel()->tab_bar()->setCurrentIndex(t);
    EXPECT_EQ(Shown(list->panel(), 0), tabs[t]) << t;
  }
  EXPECT_EQ(list->panel()->tab_bar()->tabText(2), "По перевозчику");
}

TEST_F(OrdersTest, TwoStationsInsertingAtOnceGetDistinctNumbers) {
  constexpr int kEach = 25;
  auto a = test::ChildProcess::Start([] {
    execl("/proc/self/exe", "station", "--kel-station", "orders", "25", "Первая станция", nullptr);
    return 99;
  });
  auto b = test::ChildProcess::Start([] {
    execl("/proc/self/exe", "station", "--kel-station", "orders", "25", "Вторая станция", nullptr);
    return 99;
  });
  std::ofstream("go").put('1');
  EXPECT_EQ(a.Wait(30000), 0);
  EXPECT_EQ(b.Wait(30000), 0);
  std::map<std::string, int> per_station;
  const auto orders = Records(TableId::kRabota);
  for (const auto& [number, fields] : orders) ++per_station[fields.at("RAB:NOM_KLIENT")];
  EXPECT_EQ(orders.size(), size_t(4 + 2 * kEach)) << "no order lost or overwritten";
  EXPECT_EQ(per_station["Первая станция"], kEach);
  EXPECT_EQ(per_station["Вторая станция"], kEach);
  EXPECT_EQ(orders.rbegin()->first, 4 + 2 * kEach) << "numbers follow one another";
}

// A station that stopped with its insert open leaves a blank order; one
// still filling its form holds its own. "Удалить пустые" removes only the
// first kind, whether the open insert is in another process or in another
// window of this one.
TEST_F(OrdersTest, OnlyBlankOrdersNoOpenFormIsFillingAreOfferedForRemoval) {
  ASSERT_EQ(Station({"reserve"}), 0);  // order 5, left behind
  auto filling = test::ChildProcess::Start([] {
    execl("/proc/self/exe", "station", "--kel-station", "insert-open", nullptr);
    return 99;
  });
  for (int i = 0; i < 20000 && !std::filesystem::exists("reserved"); ++i) usleep(1000);
  ASSERT_TRUE(std::filesystem::exists("reserved"));  // order 6, held by the other station
  auto* other = Start<ListWindow>("Zayavka");
  FormWindow* form = InsertForm(other);  // order 7, held by a form of this station
  ASSERT_NE(form, nullptr);
  auto* list = Start<ListWindow>("Zayavka");
  // The blank orders are listed as they are: a number and nothing else.
  EXPECT_EQ(Shown(list->panel(), 0), (std::vector<std::string>{"2", "3", "4", "5", "6", "7"}));
  EXPECT_EQ(Shown(list->panel(), 1), (std::vector<std::string>{"АО Стройтрест", "", "Уралмаш-Сервис", "", "", ""}));

  QPushButton* remove = Button(list, "?BUTTON5");
  ASSERT_NE(remove, nullptr);
  EXPECT_EQ(remove->text(), "Удалить пустые");
  // Declined: nothing goes.
  Click(remove);
  ASSERT_EQ(recorder_.ids(), std::vector<MessageId>{MessageId::kRemoveBlankOrders});
  EXPECT_NE(recorder_.shown.back().text.find("№ 5."), std::string::npos) << recorder_.shown.back().text;
  EXPECT_EQ(Records(TableId::kRabota).size(), 7u);
  // Agreed: only the order nobody holds.
  recorder_.Script(MessageId::kRemoveBlankOrders, Answer::kYes);
  Click(remove);
  EXPECT_EQ(Shown(list->panel(), 0), (std::vector<std::string>{"2", "3", "4", "6", "7"}));
  // Those left are being filled: nothing to offer.
  Click(remove);
  EXPECT_EQ(recorder_.ids().back(), MessageId::kNoBlankOrders);

  // Both inserts go on and end as their forms end them.
  TypeInto(form->FieldWidget("RAB:NOM_KLIENT"), "Заказчик формы");
  Click(form->ok_button());
  std::ofstream("done").put('1');
  EXPECT_EQ(filling.Wait(20000), 0);
  const auto orders = Records(TableId::kRabota);
  EXPECT_EQ(orders.size(), 5u);
  EXPECT_EQ(orders.count(5), 0u);
  EXPECT_EQ(orders.count(6), 0u) << "cancelled by its station";
  EXPECT_EQ(orders.at(7).at("RAB:NOM_KLIENT"), "Заказчик формы");
  // An order with anything in it is never blank.
  std::vector<uint8_t> record(dict::Decl(TableId::kRabota).record_length());
  dict::File(TableId::kRabota).ClearBuffer();
  std::copy_n(dict::File(TableId::kRabota).Buffer(), record.size(), record.begin());
  EXPECT_TRUE(BlankOrder(record.data()));
  std::string error;
  const TableDecl& d = dict::Decl(TableId::kRabota);
  ASSERT_TRUE(ParseFieldText(SlotOf(d.fields[size_t(d.FieldIndex("RAB:NUM"))]), "9", record.data(), &error));
  EXPECT_TRUE(BlankOrder(record.data())) << "the number is what an insert reserves";
  ASSERT_TRUE(ParseFieldText(SlotOf(d.fields[size_t(d.FieldIndex("RAB:VID3F"))]), "1", record.data(), &error));
  EXPECT_FALSE(BlankOrder(record.data()));
}

// The current list keeps the orders it gathered while nothing changes; an
// order another station completes leaves it, and one it adds joins it, at
// the next refresh, on every tab.
TEST_F(OrdersTest, TheCurrentListShowsWhatOtherStationsChangedAtItsRefresh) {
  auto* list = Start<ListWindow>("Zayavka");
  ListPanel* panel = list->panel();
  EXPECT_EQ(Shown(panel, 0), (std::vector<std::string>{"2", "3", "4"}));
  const uint64_t gathered = panel->model()->records_read();
  panel->Refresh();
  EXPECT_EQ(panel->model()->records_read(), gathered) << "nothing changed: nothing read again";
  ASSERT_EQ(Station({"set", "RABOTA", "2", "RAB:DATA_KF", "2026-12-12"}), 0);
  panel->Refresh();
  EXPECT_EQ(Shown(panel, 0), (std::vector<std::string>{"3", "4"}));
  std::ofstream("go").put('1');
  ASSERT_EQ(Station({"orders", "1", "Другая станция"}), 0);
  panel->Refresh();
  EXPECT_EQ(Shown(panel, 0), (std::vector<std::string>{"3", "4", "5"}));
  list->InContext([&] { panel->SetTab(1); });
  EXPECT_EQ(Shown(panel, 1), (std::vector<std::string>{"Другая станция", "Уралмаш-Сервис"}));
  ASSERT_EQ(Station({"set", "RABOTA", "1", "RAB:DATA_KF", ""}), 0);
  panel->Refresh();
  EXPECT_EQ(Shown(panel, 1), (std::vector<std::string>{"Волжский хлебозавод", "Другая станция", "Уралмаш-Сервис"}))
      << "returned from the archive";
}

TEST_F(OrdersTest, TheArchiveListsOnlyCompletedOrdersOnEveryTab) {
  ASSERT_TRUE(Add(TableId::kRabota, {{"RAB:NOM_KLIENT", "Балтийская мануфактура"},
                                     {"RAB:DATA_KF", "2026-12-01"}}));  // no transport
  auto* archive = Start<ListWindow>("Archiv");
  EXPECT_EQ(archive->windowTitle(), "Архивный список заявок");
  EXPECT_FALSE(archive->panel()->select_button()->isVisible());
  EXPECT_TRUE(archive->panel()->insert_button()->isVisible());
  const std::vector<std::string> tabs[] = {{"1", "5"}, {"5", "1"}, {"1"}};
  for (int t = 0; t < 3; ++t) {
    archive->panel()->tab_bar()->setCurrentIndex(t);
    EXPECT_EQ(Shown(archive->panel(), 0), tabs[t]) << t;
  }
  // Sixteen columns: no unit number.
  EXPECT_EQ(archive->panel()->model()->columnCount(), 16);
}

// In place: insert, Tab between columns, Enter, Esc; the order number is
// never typed, a flag is 0 or 1, a driver typed over names no unit.
TEST_F(OrdersTest, TheArchiveEditsOrdersInPlace) {
  auto* archive = Start<ListWindow>("Archiv");
  ListPanel* panel = archive->panel();
  auto* editor = panel->findChild<RowEditor*>();
  ASSERT_NE(editor, nullptr);
  const auto before = Records(TableId::kRabota);

  // Esc abandons an insert: no blank order is left.
  QTest::keyClick(panel->view(), Qt::Key_Insert);
  ASSERT_TRUE(editor->editing());
  EXPECT_EQ(Records(TableId::kRabota).size(), 5u) << "reserved";
  EXPECT_EQ(editor->edit(0)->text().trimmed(), "5");
  EXPECT_TRUE(editor->edit(0)->isReadOnly());
  EXPECT_EQ(editor->column(), 1) << "the number is skipped";
  QTest::keyClick(editor->edit(1), Qt::Key_Escape);
  EXPECT_FALSE(editor->editing());
  EXPECT_EQ(Records(TableId::kRabota), before);

  // An order completed here is listed on "По номеру"; a flag of 2 is
  // refused with its message and nothing is written until it is 0 or 1.
  Click(panel->insert_button());
  ASSERT_TRUE(editor->editing());
  Keys(editor->edit(1), "Новый заказчик");
  QTest::keyClick(editor->edit(1), Qt::Key_Tab);
  EXPECT_EQ(editor->column(), 2);
  QTest::keyClick(editor->edit(2), Qt::Key_Backtab);
  EXPECT_EQ(editor->column(), 1);
  TypeInto(editor->edit(5), "2");
  TypeInto(editor->edit(15), "12.12.2026");
  QTest::keyClick(editor->edit(15), Qt::Key_Return);
  EXPECT_TRUE(editor->editing()) << "refused";
  EXPECT_EQ(editor->column(), 5);
  EXPECT_FALSE(editor->message().isEmpty());
  EXPECT_EQ(Order(5)["RAB:NOM_KLIENT"], "");
  TypeInto(editor->edit(5), "1");
  QTest::keyClick(editor->edit(5), Qt::Key_Return);
  EXPECT_FALSE(editor->editing());
  auto order = Order(5);
  EXPECT_EQ(order["RAB:NOM_KLIENT"], "Новый заказчик");
  EXPECT_EQ(order["RAB:VID1"], "1");
  EXPECT_EQ(order["RAB:DATA_KF"], "2026-12-12");
  EXPECT_EQ(Shown(panel, 0), (std::vector<std::string>{"1", "5"}));
  EXPECT_EQ(CurrentText(panel, 0), "5");

  // A driver typed over: the unit's number goes; the firm stays.
  panel->Select(0);
  QTest::keyClick(panel->view(), Qt::Key_Return, Qt::ControlModifier);
  ASSERT_TRUE(editor->editing());
  TypeInto(editor->edit(9), "Сергеев");
  QTest::keyClick(editor->edit(9), Qt::Key_Return);
  order = Order(1);
  EXPECT_EQ(order["RAB:NOM_PEREVOZ"], "Сергеев");
  EXPECT_EQ(order["RAB:NUM_PEREVOZ"], "0");

  // An order added here without an actual unloading date is current.
  Click(panel->insert_button());
  Keys(editor->edit(1), "Ещё не выгружен");
  QTest::keyClick(editor->edit(1), Qt::Key_Return);
  EXPECT_FALSE(editor->editing());
  EXPECT_EQ(Shown(panel, 0), (std::vector<std::string>{"1", "5"}));
  auto* current = Start<ListWindow>("Zayavka");
  EXPECT_EQ(Shown(current->panel(), 0), (std::vector<std::string>{"2", "3", "4", "6"}));
}

TEST_F(OrdersTest, DownSavesTheRowAndEditsTheNextInTheSameColumn) {
  ASSERT_TRUE(Add(TableId::kRabota, {{"RAB:NOM_KLIENT", "Балтийская мануфактура"},
                                     {"RAB:DATA_KF", "2026-12-01"}}));
  auto* archive = Start<ListWindow>("Archiv");
  ListPanel* panel = archive->panel();
  auto* editor = panel->findChild<RowEditor*>();
  panel->Select(0);
  QTest::keyClick(panel->view(), Qt::Key_Return, Qt::ControlModifier);
  ASSERT_TRUE(editor->editing());
  TypeInto(editor->edit(2), "тент");
  QTest::keyClick(editor->edit(2), Qt::Key_Down);
  EXPECT_EQ(Order(1)["RAB:TIP"], "тент");
  ASSERT_TRUE(editor->editing());
  EXPECT_EQ(CurrentText(panel, 0), "5");
  EXPECT_EQ(editor->column(), 2);
  TypeInto(editor->edit(2), "изотерм");
  QTest::keyClick(editor->edit(2), Qt::Key_Up);
  EXPECT_EQ(Order(5)["RAB:TIP"], "изотерм");
  EXPECT_EQ(CurrentText(panel, 0), "1");
  QTest::keyClick(editor->edit(2), Qt::Key_Escape);
  EXPECT_FALSE(editor->editing());
  EXPECT_EQ(Order(1)["RAB:TIP"], "тент");

  // Delete asks once; No keeps the order, Yes deletes it.
  recorder_.Script(MessageId::kConfirmDelete, Answer::kNo);
  QTest::keyClick(panel->view(), Qt::Key_Delete);
  EXPECT_EQ(Records(TableId::kRabota).count(1), 1u);
  QTest::keyClick(panel->view(), Qt::Key_Delete);
  EXPECT_EQ(Records(TableId::kRabota).count(1), 0u);
  EXPECT_EQ(Shown(panel, 0), (std::vector<std::string>{"5"}));
}

// Clearing the actual unloading date in the archive returns the order to
// the current list; entering it on the form moves it back.
TEST_F(OrdersTest, AnOrderGoesBackAndForthBetweenTheArchiveAndTheCurrentList) {
  auto* archive = Start<ListWindow>("Archiv");
  auto* current = Start<ListWindow>("Zayavka");
  ListPanel* panel = archive->panel();
  auto* editor = panel->findChild<RowEditor*>();
  panel->Select(0);
  QTest::keyClick(panel->view(), Qt::Key_Return, Qt::ControlModifier);
  TypeInto(editor->edit(15), "");
  QTest::keyClick(editor->edit(15), Qt::Key_Return);
  EXPECT_EQ(Order(1)["RAB:DATA_KF"], "");
  EXPECT_TRUE(Shown(panel, 0).empty());
  panel->tab_bar()->setCurrentIndex(1);
  EXPECT_TRUE(Shown(panel, 0).empty());
  current->panel()->Refresh();
  EXPECT_EQ(Shown(current->panel(), 0), (std::vector<std::string>{"1", "2", "3", "4"}));

  current->panel()->Select(0);
  QTest::keyClick(current->panel()->view(), Qt::Key_Return, Qt::ControlModifier);
  auto* form = Called<FormWindow>(current);
  ASSERT_NE(form, nullptr);
  TypeInto(form->FieldWidget("RAB:DATA_KF"), "13.12.2026");
  Click(form->ok_button());
  QApplication::processEvents();
  EXPECT_EQ(Shown(current->panel(), 0), (std::vector<std::string>{"2", "3", "4"}));
  panel->tab_bar()->setCurrentIndex(0);
  EXPECT_EQ(Shown(panel, 0), (std::vector<std::string>{"1"}));
}

// One table of limits (kOrderLimits) for the order form and the archive's
// in-place editor: every value below, typed into the form and into the
// archive's row, is refused by both with the same message or stored by both
// as the same value.
TEST_F(OrdersTest, TheArchiveRefusesWhatTheFormRefusesWithTheSameMessage) {
  struct Case {
    const char* field;
    std::string typed;
    bool refused;
  };
  // Whole numbers around the limits of each field of the table, up to the
  // largest the archive's narrower columns take ("@n_5", "@n_6": five
  // digits before the places).
  std::vector<Case> cases;
  const TableDecl& d = dict::Decl(TableId::kRabota);
  for (const OrderLimit& limit : kOrderLimits) {
    const int places = SlotOf(d.fields[size_t(d.FieldIndex(limit.field))]).places;
    long long unit = 1;
    for (int i = 0; i < places; ++i) unit *= 10;
    for (long long whole : {-5LL, -1LL, 0LL, 7LL, std::min(limit.high / unit, 99999LL)})
      cases.push_back({limit.field, std::to_string(whole), whole * unit < limit.low || whole * unit > limit.high});
  }

  auto* current = Start<ListWindow>("Zayavka");
  auto* archive = Start<ListWindow>("Archiv");
  ListPanel* panel = archive->panel();
  auto* editor = panel->findChild<RowEditor*>();
  ASSERT_NE(editor, nullptr);
  auto column_of = [&](const char* field) {
    for (size_t i = 0; i < panel->decl().columns.size(); ++i)
      if (std::string(panel->decl().columns[i].field) == field) return int(i);
    return -1;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + c.typed);
    const QString typed = QString::fromStdString(c.typed);
    // The form, on current order 2.
    current->panel()->Select(0);
    QTest::keyClick(current->panel()->view(), Qt::Key_Return, Qt::ControlModifier);
    FormWindow* form = Called<FormWindow>(current);
    ASSERT_NE(form, nullptr);
    TypeInto(form->FieldWidget(c.field), typed);
    Click(form->ok_button());
    QApplication::processEvents();
    const bool form_refused = Called(current) == form;
    const QString form_message = form_refused ? form->message_label()->text() : QString();
    if (form_refused) Click(form->cancel_button());
    QApplication::processEvents();
    ASSERT_EQ(Called(current), nullptr);
    EXPECT_EQ(form_refused, c.refused) << "the form";

    // The archive's row, on completed order 1.
    const int column = column_of(c.field);
    ASSERT_GE(column, 0);
    panel->Select(0);
    QTest::keyClick(panel->view(), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(editor->editing());
    TypeInto(editor->edit(column), typed);
    QTest::keyClick(editor->edit(column), Qt::Key_Return);
    const bool archive_refused = editor->editing();
    EXPECT_EQ(archive_refused, c.refused) << "the archive";
    if (archive_refused) {
      EXPECT_EQ(editor->message(), form_message) << "the same message";
      EXPECT_EQ(editor->column(), column);
      QTest::keyClick(editor->edit(column), Qt::Key_Escape);
    } else {
      EXPECT_EQ(Order(1)[c.field], Order(2)[c.field]) << "stored alike";
    }
    EXPECT_FALSE(editor->editing());
  }
}

// An insert in the archive opens an empty row of its own below the
// highlighted order, every listed order still in its row; Esc takes it
// away and leaves no record.
TEST_F(OrdersTest, TheArchiveInsertsInANewRowBelowTheHighlightedOrder) {
  ASSERT_TRUE(Add(TableId::kRabota, {{"RAB:NOM_KLIENT", "Балтийская мануфактура"},
                                     {"RAB:DATA_KF", "2026-12-01"}}));  // order 5
  auto* archive = Start<ListWindow>("Archiv");
  ListPanel* panel = archive->panel();
  auto* editor = panel->findChild<RowEditor*>();
  const auto before = Records(TableId::kRabota);
  ASSERT_EQ(Shown(panel, 0), (std::vector<std::string>{"1", "5"}));
  for (int highlighted : {0, 1}) {
    SCOPED_TRACE(highlighted);
    panel->Select(highlighted);
    QTest::keyClick(panel->view(), Qt::Key_Insert);
    ASSERT_TRUE(editor->editing());
    const std::string number = editor->edit(0)->text().trimmed().toStdString();
    EXPECT_EQ(number, "6");
    std::vector<std::string> rows = {"1", "5"};
    rows.insert(rows.begin() + highlighted + 1, number);
    EXPECT_EQ(Shown(panel, 0), rows) << "a row of its own, nothing under the editor";
    EXPECT_EQ(panel->CurrentRow(), highlighted + 1);
    EXPECT_EQ(Shown(panel, 1)[size_t(highlighted + 1)], "");
    QTest::keyClick(editor->edit(1), Qt::Key_Escape);
    EXPECT_FALSE(editor->editing());
    EXPECT_EQ(Shown(panel, 0), (std::vector<std::string>{"1", "5"}));
    EXPECT_EQ(panel->CurrentRow(), highlighted) << "the order highlighted before";
    EXPECT_EQ(Records(TableId::kRabota), before);
  }
}

// A row whose write fails asks "Record Update Error" as a form does: Cancel
// goes back to the row, Yes writes again, No abandons the row.
TEST_F(OrdersTest, AFailedRowWriteAsksWhetherToSaveAgain) {
  dict::test::ScriptedStore store;
  dict::InstallStore(&store);
  auto* archive = Start<ListWindow>("Archiv");
  ListPanel* panel = archive->panel();
  auto* editor = panel->findChild<RowEditor*>();
  auto edit = [&](const char* customer) {
    panel->Select(0);
    QTest::keyClick(panel->view(), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(editor->editing());
    TypeInto(editor->edit(1), QString::fromUtf8(customer));
  };
  auto save = [&](Answer answer) {
    recorder_.shown.clear();
    recorder_.Script(MessageId::kRecordUpdateError, answer);
    store.fail_put = store.puts + 1;
    QTest::keyClick(editor->edit(1), Qt::Key_Return);
    EXPECT_EQ(recorder_.ids().back(), MessageId::kRecordUpdateError);
    EXPECT_EQ(recorder_.shown.back().text,
              "An error was experienced changing this record. Do you want to try to save again?");
  };
  edit("Первая попытка");
  save(Answer::kCancel);
  EXPECT_TRUE(editor->editing()) << "back to the row";
  EXPECT_EQ(editor->edit(1)->text().trimmed(), "Первая попытка");
  EXPECT_EQ(Order(1)["RAB:NOM_KLIENT"], "Волжский хлебозавод");
  save(Answer::kYes);
  EXPECT_FALSE(editor->editing());
  EXPECT_EQ(Order(1)["RAB:NOM_KLIENT"], "Первая попытка") << "written again";
  edit("Вторая попытка");
  save(Answer::kNo);
  EXPECT_FALSE(editor->editing()) << "abandoned";
  EXPECT_EQ(Order(1)["RAB:NOM_KLIENT"], "Первая попытка");
  EXPECT_EQ(Shown(panel, 1).front(), "Первая попытка");
  archive->CloseWindow();
  QApplication::processEvents();
  dict::InstallStore(nullptr);
}

}  // namespace
}  // namespace kel
