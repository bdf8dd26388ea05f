// The transport state window and the unit forms: the status refresh over a
// hand-made set of units and orders (every rule, a second refresh that
// writes nothing, a unit another station edits meanwhile, a write that
// fails), the carrier filter and the locators, no insert but change and
// delete by keys, the unit form's pickers, "X" and its radios, and bad
// input in capacity and volume.
#include <QDate>
#include <algorithm>
#include <QLabel>
#include <QRadioButton>
#include <optional>

#include "app/registers/transport_status.h"
#include "support/registers_testing.h"

namespace kel {
namespace {

using dict::TableId;

// A field of `record` set from its plain text form.
void Put(TableId table, uint8_t* record, const char* field, const std::string& text) {
  // ParseFieldText converts the plain text into the field's stored form inside the record, so
  // callers never write bytes by hand. ASSERT_TRUE here returns only from this helper, not from
  // the test, and the streamed label and error show which text was refused.
  const TableDecl& d = dict::Decl(table);
  std::string error;
  ASSERT_TRUE(ParseFieldText(SlotOf(d.fields[size_t(d.FieldIndex(field))]), text, record, &error))
      << field << " " << error;
}

// Turns a day offset into the store's date value for today plus the offset, so the cases stay
// relative to the run date: Day(-1) is yesterday and Day(2) is the day after tomorrow.
uint32_t Day(int offset) {
  const QDate d = QDate::currentDate().addDays(offset);
  return DateValue({d.year(), d.month(), d.day()});
}

// Every test starts from the base register setup plus FillTransportSamples. The tests below count
// five sample units and use unit 1 (Иванов, "Ждет" in Москва) and unit 3 (Кузнецов).
class TransportTest : public test::RegisterTest {
 protected:
  void SetUp() override {
    test::RegisterTest::SetUp();
    // An ASSERT inside SetUp stops this test before its body runs if the samples could not be
    // filled.
    ASSERT_TRUE(FillTransportSamples());
  }
  // Adds a unit; answers its number.
  int64_t AddUnit(const char* driver, const char* state, const char* place, int firm = 1) {
    // Stays 0 if an assertion inside the lambda fails, since that returns only from the lambda.
    int64_t number = 0;
    WithTable(TableId::kPerevoz, [&](dict::RelationHandle& h) {
      // Clearing first keeps fields of whatever record the buffer last held out of the new unit.
      h.file().ClearBuffer();
      ASSERT_TRUE(h.StartInsert());
      uint8_t* b = h.file().Buffer();
      Put(TableId::kPerevoz, b, "PER:NUMFIRMA", std::to_string(firm));
      Put(TableId::kPerevoz, b, "PER:NOM", driver);
      Put(TableId::kPerevoz, b, "PER:SOST", state);
      Put(TableId::kPerevoz, b, "PER:MESTO", place);
      // Read before ConfirmInsert: the number is whatever the insert has placed in PER:NUM, and
      // the cases use it later to find the unit.
      number = GetNumber(Slot(TableId::kPerevoz, "PER:NUM"), b);
      ASSERT_EQ(h.ConfirmInsert(), dict::WriteOutcome::kDone);
    });
    return number;
  }
  // Adds an order of unit `unit` driven by `driver`; dates as offsets from
  // today (none: empty).
  void AddOrder(int64_t unit, const char* driver, std::optional<int> loaded, std::optional<int> unloaded,
                const char* to) {
    // An empty `loaded` or `unloaded` leaves RAB:DATA_NF or RAB:DATA_KF untouched in the cleared
    // buffer, and the refresh cases read that as not loaded or not unloaded.
    WithTable(TableId::kRabota, [&](dict::RelationHandle& h) {
      h.file().ClearBuffer();
      ASSERT_TRUE(h.StartInsert());
      uint8_t* b = h.file().Buffer();
      Put(TableId::kRabota, b, "RAB:NUM_PEREVOZ", std::to_string(unit));
      Put(TableId::kRabota, b, "RAB:NOM_PEREVOZ", driver);
      Put(TableId::kRabota, b, "RAB:GOROD_K", to);
      if (loaded) PutDateValue(Slot(TableId::kRabota, "RAB:DATA_NF"), b, Day(*loaded));
      if (unloaded) PutDateValue(Slot(TableId::kRabota, "RAB:DATA_KF"), b, Day(*unloaded));
      ASSERT_EQ(h.ConfirmInsert(), dict::WriteOutcome::kDone);
    });
  }
  // Unit `number` as stored: "driver|state|place".
  static std::string Unit(int64_t number) {
    // Reads through a freshly opened file store rather than the window's handles, so it sees what
    // is stored and not any buffer. It answers "?" when the open fails and "gone" when no record
    // has the number.
    std::unique_ptr<dict::StoredTable> t;
    EXPECT_EQ(dict::MakeFileStore()->Open(TableId::kPerevoz, false, &t), 0);
    if (!t) return "?";
    const TableDecl& d = dict::Decl(TableId::kPerevoz);
    dict::RecordImage v(d.record_length(), 0);
    // The search image is zero except for PER:NUM, and Find on key 0 locates the unit by its
    // number alone.
    PutNumber(Slot(TableId::kPerevoz, "PER:NUM"), v.data(), number);
    dict::Row row;
    if (t->Find(0, v.data(), &row) != 0) return "gone";
    // Stored text is converted from ANSI to UTF-8 so it compares directly with the Russian
    // literals in the cases.
    auto text = [&](const char* f) { return AnsiToUtf8(StringBytes(Slot(TableId::kPerevoz, f), row.record.data())); };
    return text("PER:NOM") + "|" + text("PER:SOST") + "|" + text("PER:MESTO");
  }
  static FieldSlot Slot(TableId table, const char* field) {
    const TableDecl& d = dict::Decl(table);
    return SlotOf(d.fields[size_t(d.FieldIndex(field))]);
  }
  template <typename Fn>
  void WithTable(TableId table, Fn&& fn) {
    // If Open fails, the ASSERT returns before fn and Close. A failing assertion inside fn returns
    // only from fn, so Close still runs.
    dict::RelationHandle& h = dict::Relation(table);
    ASSERT_TRUE(h.Open());
    fn(h);
    h.Close();
  }
  // "PEREVOZ 7 PER:SOST: old -> new" for each stored change of a unit.
  static std::vector<std::string> UnitChanges() {
    // Keeps history lines that begin with the marker "И " followed by "PEREVOZ ", and strips the
    // marker. rfind(prefix, 0) == 0 is a starts-with test.
    const std::string changed = "И ";
    std::vector<std::string> out;
    for (const std::string& line : test::HistoryLines())
      if (line.rfind(changed + "PEREVOZ ", 0) == 0) out.push_back(line.substr(changed.size()));
    return out;
  }
  // "Уточнить состояние" of a transport window.
  static void Refresh(ListWindow* window) {
    // The button is found by its object name. processEvents lets queued work and any message
    // finish before the test reads results.
    QPushButton* button = window->findChild<QPushButton*>("?BUTTON6");
    ASSERT_NE(button, nullptr);
    Click(button);
    QApplication::processEvents();
  }
};

TEST_F(TransportTest, TheRefreshFollowsEachUnitsCurrentOrderElseItsLatestCompletedOne) {
  // Offsets from today, empty when there is no date. A null driver means the case's own unit
  // driver, "Водитель i".
  struct Order {
    std::optional<int> loaded, unloaded;
    const char* to;
    const char* driver = nullptr;  // the unit's by default
  };
  // `want` is the "state|place" the unit should hold after the refresh, given its starting state
  // and place and its orders.
  struct Case {
    const char* what;
    const char* state;
    const char* place;
    std::vector<Order> orders;  // in the order they are stored (numbered)
    const char* want;           // "state|place" after the refresh
  } cases[] = {
      {"current, loaded yesterday", "Ждет", "Москва", {{-1, {}, "Казань"}}, "В пути|Казань"},
      {"current, loaded today", "Готов", "Тверь", {{0, {}, "Ярославль"}}, "В пути|Ярославль"},
      {"current, not yet loaded", "Готов", "Тверь", {{{}, {}, "Казань"}}, "Готов|Тверь"},
      {"current, loading date still to come", "Ждет", "Москва", {{2, {}, "Казань"}}, "Ждет|Москва"},
      {"several current, the latest not yet loaded", "Ждет", "Москва",
       {{-3, {}, "Казань"}, {{}, {}, "Тверь"}}, "Ждет|Москва"},
      {"several current, the latest loaded", "Ждет", "Москва",
       {{{}, {}, "Тверь"}, {-1, {}, "Новосибирск"}}, "В пути|Новосибирск"},
      {"only completed: the latest unloading counts, not the latest number", "В пути", "Казань",
       {{-20, -2, "Ярославль"}, {-10, -8, "Екатеринбург"}}, "Возврат|Ярославль"},
      {"completed, and current not yet loaded", "В пути", "Казань",
       {{-10, -5, "Тверь"}, {{}, {}, "Москва"}}, "В пути|Казань"},
      {"named by no order: a state set by hand stays", "Ждет", "Москва", {}, "Ждет|Москва"},
      {"in repair, only completed orders", "Ремонт", "Тверь", {{-5, -3, "Казань"}}, "Ремонт|Тверь"},
      {"in repair, a current order loaded", "Ремонт", "Тверь", {{-1, {}, "Казань"}}, "В пути|Казань"},
      {"its number given out again: the old unit's orders are not its own", "Ждет", "Москва",
       {{-1, {}, "Казань", "Прежний Водитель"}}, "Ждет|Москва"},
      {"already as its orders make it", "В пути", "Казань", {{-1, {}, "Казань"}}, "В пути|Казань"},
  };
  // One unit per case, each with its own driver "Водитель i", so units[i] is case i's unit. Every
  // unit is added before any order exists.
  std::vector<int64_t> units;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string driver = "Водитель " + std::to_string(i);
    units.push_back(AddUnit(driver.c_str(), cases[i].state, cases[i].place));
  }
  // The scripted store is installed before the window starts, so its `puts` counts the writes the
  // window makes.
  dict::test::ScriptedStore store;
  dict::InstallStore(&store);
  auto* window = Start<ListWindow>("Transport");
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->windowTitle(), "Состояние транспорта");

  // No order at all: nothing changes.
  Refresh(window);
  // With no orders stored, the refresh writes nothing, and sample unit 1 keeps its hand-set
  // values.
  EXPECT_EQ(store.puts, 0);
  EXPECT_EQ(Unit(1), "Иванов Пётр Сергеевич|Ждет|Москва");

  // Orders of the cases, interleaved, with one of a unit gone and one of
  // no unit.
  AddOrder(999, "Никто", -1, {}, "Казань");
  AddOrder(0, "", -1, {}, "Казань");
  size_t most = 0;
  for (const Case& c : cases) most = std::max(most, c.orders.size());
  // Orders are stored round by round, the k-th order of every case in turn, so one unit's orders
  // are not stored next to each other. For example, the two orders of "several current" are
  // separated by the other cases' first orders.
  for (size_t k = 0; k < most; ++k)
    for (size_t i = 0; i < std::size(cases); ++i)
      if (k < cases[i].orders.size()) {
        const Order& o = cases[i].orders[k];
        // Only the "number given out again" case names another driver, so its order must not count
        // as its unit's.
        const std::string driver = o.driver ? o.driver : "Водитель " + std::to_string(i);
        AddOrder(units[i], driver.c_str(), o.loaded, o.unloaded, o.to);
      }
  // A bool adds as 0 or 1. "current, loaded yesterday" goes from Ждет|Москва to В пути|Казань and
  // counts 1, while "already as its orders make it" stays В пути|Казань and counts 0.
  int changed = 0;
  for (const Case& c : cases) changed += std::string(c.state) + "|" + c.place != c.want;
  // Reset so that only this refresh's writes are counted, and not the order inserts.
  store.puts = 0;
  Refresh(window);
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(Unit(units[i]), "Водитель " + std::to_string(i) + "|" + cases[i].want) << cases[i].what;
  EXPECT_EQ(store.puts, changed) << "each unit written once, and only when it changes";
  // A refresh where every write succeeds shows no message.
  EXPECT_TRUE(recorder_.shown.empty());
  EXPECT_EQ(Unit(3), "Кузнецов Игорь Павлович|Ремонт|Тверь") << "a sample unit no order names";
  // The list shows what was written.
  window->panel()->SetTab(2);  // by number
  window->panel()->ShowRecord(window->panel()->Current()->id);
  bool shown = false;
  for (int r = 0; r < window->panel()->model()->count(); ++r)
    if (window->panel()->model()->data(window->panel()->model()->index(r, 0)).toString().toLongLong() == units[0])
      shown = window->panel()->model()->data(window->panel()->model()->index(r, 12)).toString() == "В пути";
  EXPECT_TRUE(shown);

  // Each unit written is in the change history with its state and place
  // before and after, and nothing else of it.
  const std::vector<std::string> history = UnitChanges();
  // Case 0 changed both state and place, so exactly two lines start with its unit's prefix, one
  // per field, as "label: old -> new".
  const std::string first = "PEREVOZ " + std::to_string(units[0]) + " ";
  EXPECT_EQ(std::count_if(history.begin(), history.end(),
                          [&](const std::string& line) { return line.rfind(first, 0) == 0; }),
            2);
  for (const char* line : {"PER:SOST: Ждет -> В пути", "PER:MESTO: Москва -> Казань"})
    EXPECT_NE(std::find(history.begin(), history.end(), first + line), history.end()) << line;

  // Refreshed again, nothing is written.
  store.puts = 0;
  // Every unit already matches its orders, so a second refresh writes nothing and adds nothing to
  // the history.
  Refresh(window);
  EXPECT_EQ(store.puts, 0);
  EXPECT_EQ(UnitChanges(), history);
}

TEST_F(TransportTest, AUnitEditedMeanwhileOrAWriteThatFailsIsLeftAsItIsAndToldOnceWithTheCount) {
  // Each unit has an order loaded yesterday, so a successful refresh would set it to "В пути" at
  // the order's city.
  const int64_t a = AddUnit("Первый", "Ждет", "Москва");
  const int64_t b = AddUnit("Второй", "Ждет", "Москва");
  const int64_t c = AddUnit("Третий", "Ждет", "Москва");
  AddOrder(a, "Первый", -1, {}, "Казань");
  AddOrder(b, "Второй", -1, {}, "Тверь");
  AddOrder(c, "Третий", -1, {}, "Ярославль");
  // A failed write leaves its page of units (here all three) unwritten; a
  // unit changed meanwhile only itself.
  struct Case {
    const char* what;
    bool other_station;  // else the store fails the write
    const char* count;
    const char* b;
    const char* c;
  } cases[] = {{"the first write fails", false, "3", "Второй|Ждет|Москва", "Третий|Ждет|Москва"},
               {"another station renames the first unit between the read and the write", true, "1",
                "Второй|В пути|Тверь", "Третий|В пути|Ярославль"}};
  // Each case first puts all three units back to Ждет/Москва through the relation handle, so the
  // second case starts from the same stored state as the first. This happens before the scripted
  // store is installed, so these writes are not scripted.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    WithTable(TableId::kPerevoz, [&](dict::RelationHandle& h) {
      for (int64_t n : {a, b, c}) {
        const TableDecl& d = dict::Decl(TableId::kPerevoz);
        dict::RecordImage v(d.record_length(), 0);
        PutNumber(Slot(TableId::kPerevoz, "PER:NUM"), v.data(), n);
        dict::Row row;
        // Find on key 0 by number, then TakeRow loads the row into the buffer that Update writes
        // back after the two fields are reset.
        ASSERT_EQ(h.file().Stored()->Find(0, v.data(), &row), 0);
        h.file().TakeRow(row);
        Put(TableId::kPerevoz, h.file().Buffer(), "PER:SOST", "Ждет");
        Put(TableId::kPerevoz, h.file().Buffer(), "PER:MESTO", "Москва");
        h.Update();
      }
    });
    dict::test::ScriptedStore store;
    dict::InstallStore(&store);
    auto* window = Start<ListWindow>("Transport");
    bool edited = false;
    // The hook runs before the refresh's write begins. The `edited` flag makes the other station's
    // rename of unit a happen once, so only that unit is stale when it is written.
    if (k.other_station) {
      store.before_begin = [&] {
        if (edited) return;
        edited = true;
        EXPECT_EQ(Station({"rename", "PEREVOZ", std::to_string(a).c_str(), "Первый (их)"}), 0);
      };
    } else {
      // The store fails the write, which per the case table leaves the whole page of three units
      // unwritten.
      store.fail_put = 1;
    }
    recorder_.shown.clear();
    Refresh(window);
    // Exactly one message for the whole refresh, carrying the count: 3 when the page write failed,
    // 1 when only unit a was stale.
    ASSERT_EQ(recorder_.ids(), std::vector<MessageId>{MessageId::kUnitsNotUpdated});
    EXPECT_EQ(recorder_.shown[0].title, "Состояние транспорта");
    EXPECT_EQ(recorder_.shown[0].text,
              std::string("Состояние не уточнено у транспортных единиц: ") + k.count +
                  ".\nИх изменила другая станция, или запись не удалась. Уточните состояние еще раз.");
    // In both cases unit a keeps Ждет|Москва: the other station's name stands, and the refresh
    // puts no state or place over it.
    EXPECT_EQ(Unit(a), std::string(k.other_station ? "Первый (их)" : "Первый") + "|Ждет|Москва")
        << "their change stands, nothing of ours over it";
    EXPECT_EQ(Unit(b), k.b);
    EXPECT_EQ(Unit(c), k.c);
    // Closing the window and uninstalling the store before `store`, a loop local, goes out of
    // scope leaves no dangling store for the next case.
    window->CloseWindow();
    QApplication::processEvents();
    dict::InstallStore(nullptr);
  }
}

TEST_F(TransportTest, TheCarrierFilterListsThePickedFirmsUnitsOnItsTabOnly) {
  auto* window = Start<ListWindow>("Transport");
  ListPanel* panel = window->panel();
  // The transport window offers no insert, neither shown nor usable by key.
  EXPECT_FALSE(panel->insert_button()->isVisible());
  EXPECT_FALSE(panel->insert_button()->isEnabled());
  EXPECT_FALSE(panel->change_button()->isVisible());
  EXPECT_EQ(panel->view()->objectName(), "?BROWSE:1");
  // Column 3 holds the unit's driver name. All five sample units are listed before any firm is
  // picked.
  EXPECT_EQ(Shown(panel, 3).size(), 5u);
  QPushButton* choose = window->findChild<QPushButton*>("?SELECTGOROD");
  ASSERT_NE(choose, nullptr);
  EXPECT_EQ(choose->text(), "Выбор перевозчика");
  // The carrier button shows only on tab 1, "По перевозчику".
  EXPECT_FALSE(choose->isVisible()) << "it stands on \"По перевозчику\"";
  panel->SetTab(1);
  EXPECT_TRUE(choose->isVisible());
  Click(choose);
  auto* picker = Called<ListWindow>(window);
  ASSERT_NE(picker, nullptr);
  EXPECT_EQ(picker->windowTitle(), "Выбор перевозчика");
  // Row 0 of the picker is firm ТрансАвто. After the pick, the window's variable "numg" holds 1
  // and tab 1 lists only its two units.
  picker->panel()->Select(0);  // ТрансАвто
  Click(picker->panel()->select_button());
  QApplication::processEvents();
  EXPECT_EQ(Variable(window, "numg"), 1);
  EXPECT_EQ(Shown(panel, 3), (std::vector<std::string>{"Иванов Пётр Сергеевич", "Сидоров Алексей Иванович"}));
  // The picker closed without a pick keeps the firm.
  Click(choose);
  // A picker closed without a pick leaves both the firm and the two-unit list unchanged.
  picker = Called<ListWindow>(window);
  ASSERT_NE(picker, nullptr);
  Click(picker->close_button());
  QApplication::processEvents();
  EXPECT_EQ(Shown(panel, 3).size(), 2u);
  // Starts-with on this tab; the other tabs are not filtered.
  Keys(panel->view(), "си");
  // On the filtered tab the locator matches from the start of the name, and only within the firm's
  // units.
  EXPECT_EQ(Shown(panel, 3), (std::vector<std::string>{"Сидоров Алексей Иванович"}));
  panel->SetTab(0);
  EXPECT_EQ(Shown(panel, 3).size(), 5u);
  // Tab 0 shows all five units again, and "ов д" matches inside "Попов Дмитрий" regardless of
  // letter case.
  Keys(panel->view(), "ов д");  // anywhere in the name
  EXPECT_EQ(Shown(panel, 3), (std::vector<std::string>{"Попов Дмитрий Олегович"}));
  panel->SetTab(2);
  // Tab 2 lists every unit by number in column 0.
  EXPECT_EQ(Shown(panel, 0), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
}

TEST_F(TransportTest, TheUnitFormPicksFillsClearsAndNeverAddsAUnit) {
  auto* window = Start<ListWindow>("Transport");
  ListPanel* panel = window->panel();
  panel->SetTab(2);
  // Insert on the list opens no form at all, so units cannot be added here.
  QTest::keyClick(panel->view(), Qt::Key_Insert);
  EXPECT_EQ(Called(window), nullptr) << "no unit is added here";
  panel->Select(0);  // 1 Иванов
  // Ctrl+Return opens the change form for the highlighted unit.
  QTest::keyClick(panel->view(), Qt::Key_Return, Qt::ControlModifier);
  auto* form = Called<FormWindow>(window);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->windowTitle(), "Изменить запись");
  // The identifying fields, firm and model cannot be typed into. The model changes only through
  // its picker.
  for (const char* f : {"PER:NUM", "PER:NUMFIRMA", "PER:NOMFIRMA", "PER:NOM", "PER:MODELAVTO"})
    EXPECT_TRUE(qobject_cast<QLineEdit*>(form->FieldWidget(f))->isReadOnly()) << f;
  EXPECT_EQ(Text(form, "PER:NOMFIRMA"), "ТрансАвто");
  // The state is a radio group: "?PER:SOST:1" is Ждет and "?PER:SOST:5" is Ремонт.
  EXPECT_TRUE(form->findChild<QRadioButton*>("?PER:SOST:1")->isChecked()) << "Ждет";

  // The model only through its picker.
  Click(form->findChild<QPushButton*>("?BUTTON3"));
  auto* models = Called<ListWindow>(form);
  ASSERT_NE(models, nullptr);
  EXPECT_EQ(models->windowTitle(), "Автомобили");
  models->panel()->Select(3);  // Volvo FH12
  Click(models->panel()->select_button());
  QApplication::processEvents();
  EXPECT_EQ(Text(form, "PER:MODELAVTO"), "Volvo FH12");
  // The location from the city picker.
  Click(form->findChild<QPushButton*>("?BUTTON5"));
  auto* cities = Called<ListWindow>(form);
  ASSERT_NE(cities, nullptr);
  // The city locator highlights Казань, and Return picks it into PER:MESTO.
  Keys(cities->panel()->view(), "каз");
  QTest::keyClick(cities->panel()->view(), Qt::Key_Return);
  QApplication::processEvents();
  EXPECT_EQ(Text(form, "PER:MESTO"), "Казань");
  QTest::mouseClick(form->findChild<QRadioButton*>("?PER:SOST:5"), Qt::LeftButton);  // Ремонт
  Click(form->ok_button());
  QApplication::processEvents();
  EXPECT_EQ(Called(window), nullptr);
  EXPECT_EQ(Unit(1), "Иванов Пётр Сергеевич|Ремонт|Казань");
  // Unit() returns only name, state and place, so the picked model is checked in the window's
  // buffer after the save.
  EXPECT_EQ(BufferText(window, TableId::kPerevoz, "PER:MODELAVTO"), "Volvo FH12");

  // "X" clears state and location on the screen; "Отмена" stores nothing.
  QTest::keyClick(panel->view(), Qt::Key_Return, Qt::ControlModifier);
  form = Called<FormWindow>(window);
  ASSERT_NE(form, nullptr);
  // "?BUTTON6" is "X": it clears the place and unchecks every state radio on the screen only.
  Click(form->findChild<QPushButton*>("?BUTTON6"));
  EXPECT_EQ(Text(form, "PER:MESTO"), "");
  for (auto* r : form->FieldWidget("PER:SOST")->findChildren<QRadioButton*>()) EXPECT_FALSE(r->isChecked());
  // Cancel after "X" leaves the stored unit as it was.
  Click(form->cancel_button());
  QApplication::processEvents();
  EXPECT_EQ(Unit(1), "Иванов Пётр Сергеевич|Ремонт|Казань");
  // ... and "Ввод" after "X" stores the blank state.
  QTest::keyClick(panel->view(), Qt::Key_Return, Qt::ControlModifier);
  form = Called<FormWindow>(window);
  ASSERT_NE(form, nullptr);
  // "X" then OK writes the blank state and place, shown as "||" in Unit().
  Click(form->findChild<QPushButton*>("?BUTTON6"));
  Click(form->ok_button());
  QApplication::processEvents();
  EXPECT_EQ(Unit(1), "Иванов Пётр Сергеевич||");

  // The Delete key deletes the highlighted unit after the question.
  recorder_.Script(MessageId::kConfirmDelete, Answer::kYes);
  // The scripted "yes" answers the delete question, after which the unit's number finds no record.
  QTest::keyClick(panel->view(), Qt::Key_Delete);
  QApplication::processEvents();
  EXPECT_EQ(Unit(1), "gone");
}

TEST_F(TransportTest, CapacityAndVolumeTakeWholeNumbersWithinTheirLimits) {
  auto* window = Start<ListWindow>("Transport");
  window->panel()->SetTab(2);
  // Each case reopens the change form on unit 2, so a refused case leaves nothing for the next
  // one.
  window->panel()->Select(1);  // 2 Сидоров, 20 t, 86 m3
  // Values are stored in hundredths, so a typed whole number N is stored as N × 100. For example,
  // 999 is stored as 99900, and "2а" keeps only "2" and stores 200.
  struct Case {
    const char* field;
    const char* typed;
    const char* shown;    // after typing
    const char* message;  // on "Ввод", "" when saved
    int64_t stored;       // in hundredths, when saved
  } cases[] = {
      {"PER:GRUZ", "2а", "2", "", 200},
      {"PER:GRUZ", "1000", "1000", "Число должно быть от 0 до 999", 0},
      {"PER:GRUZ", "999", "999", "", 99900},
      {"PER:V", "10000", "10000", "Число должно быть от 0 до 9999", 0},
      {"PER:V", "", "", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + c.typed);
    QTest::keyClick(window->panel()->view(), Qt::Key_Return, Qt::ControlModifier);
    auto* form = Called<FormWindow>(window);
    ASSERT_NE(form, nullptr);
    TypeInto(form->FieldWidget(c.field), QString::fromUtf8(c.typed));
    EXPECT_EQ(Text(form, c.field), QString::fromUtf8(c.shown));
    Click(form->ok_button());
    QApplication::processEvents();
    // A refused value keeps the form open with the message under the fields, and Cancel discards
    // it.
    if (*c.message) {
      EXPECT_EQ(Called(window), form);
      EXPECT_EQ(form->message_label()->text(), QString::fromUtf8(c.message));
      Click(form->cancel_button());
      QApplication::processEvents();
    } else {
      EXPECT_EQ(Called(window), nullptr);
      // InContext makes dict::File refer to this window's buffer, which holds the record just
      // saved.
      window->InContext([&] {
        EXPECT_EQ(GetNumber(Slot(TableId::kPerevoz, c.field), dict::File(TableId::kPerevoz).Buffer()), c.stored);
      });
    }
  }
}


TEST_F(TransportTest, TwoWindowsChangingOneUnitLoseNeitherChange) {
  auto* first = Start<ListWindow>("Transport");
  auto* second = Start<ListWindow>("Transport");
  // Both forms are opened on unit 1 before either saves, so both start from "Ждет" in Москва.
  FormWindow* forms[2] = {};
  for (int k = 0; k < 2; ++k) {
    ListWindow* w = k == 0 ? first : second;
    w->panel()->SetTab(2);
    w->panel()->Select(0);  // 1 Иванов, "Ждет" in Москва
    QTest::keyClick(w->panel()->view(), Qt::Key_Return, Qt::ControlModifier);
    forms[k] = Called<FormWindow>(w);
    ASSERT_NE(forms[k], nullptr);
  }
  QTest::mouseClick(forms[0]->findChild<QRadioButton*>("?PER:SOST:5"), Qt::LeftButton);  // Ремонт
  Click(forms[0]->ok_button());
  QApplication::processEvents();
  EXPECT_EQ(Unit(1), "Иванов Пётр Сергеевич|Ремонт|Москва");
  QTest::mouseClick(forms[1]->findChild<QRadioButton*>("?PER:SOST:2"), Qt::LeftButton);  // Готов
  TypeInto(forms[1]->FieldWidget("PER:MESTO"), "Тверь");
  Click(forms[1]->ok_button());
  QApplication::processEvents();
  // The second save finds the unit changed since its form read it, shows one message, and writes
  // nothing.
  ASSERT_EQ(recorder_.ids(), std::vector<MessageId>{MessageId::kRecordChangedRedisplay});
  // The form redisplays the stored unit: Ремонт from the first form and Москва, not the typed
  // Тверь.
  EXPECT_EQ(Called(second), forms[1]) << "the second form stays open with the stored unit";
  EXPECT_TRUE(forms[1]->findChild<QRadioButton*>("?PER:SOST:5")->isChecked());
  EXPECT_EQ(Text(forms[1], "PER:MESTO"), "Москва");
  EXPECT_EQ(Unit(1), "Иванов Пётр Сергеевич|Ремонт|Москва");
  // Ctrl+' brings back what was typed, field by field: here the place only.
  QTest::keyClick(forms[1]->FieldWidget("PER:MESTO"), Qt::Key_Apostrophe, Qt::ControlModifier);
  // Ctrl+' on a field brings back only that field's typed value. The save then writes Тверь and
  // keeps Ремонт.
  EXPECT_EQ(Text(forms[1], "PER:MESTO"), "Тверь");
  Click(forms[1]->ok_button());
  QApplication::processEvents();
  EXPECT_EQ(Unit(1), "Иванов Пётр Сергеевич|Ремонт|Тверь");
  // ... and on a radio, the state chosen.
  second->panel()->Select(0);
  QTest::keyClick(second->panel()->view(), Qt::Key_Return, Qt::ControlModifier);
  auto* again = Called<FormWindow>(second);
  ASSERT_NE(again, nullptr);
  QTest::mouseClick(again->findChild<QRadioButton*>("?PER:SOST:1"), Qt::LeftButton);  // Ждет
  // On a radio, Ctrl+' restores the state of the last save, Ремонт, over the radio just clicked.
  QTest::keyClick(again->findChild<QRadioButton*>("?PER:SOST:1"), Qt::Key_Apostrophe, Qt::ControlModifier);
  EXPECT_TRUE(again->findChild<QRadioButton*>("?PER:SOST:5")->isChecked())
      << "the history holds the state of the last save";
  EXPECT_FALSE(again->findChild<QRadioButton*>("?PER:SOST:1")->isChecked());
  // Enter on a radio acts as "Ввод": the form saves and closes.
  QTest::keyClick(again->findChild<QRadioButton*>("?PER:SOST:1"), Qt::Key_Return);  // Enter is "Ввод"
  QApplication::processEvents();
  EXPECT_EQ(Called(second), nullptr);
}

TEST_F(TransportTest, ARefreshStoppedAfterTheOrdersWritesNoUnit) {
  AddOrder(1, "Иванов Пётр Сергеевич", -1, {}, "Казань");
  auto* window = Start<ListWindow>("Transport");
  StatusRefreshResult result;
  window->InContext([&] {
    StatusRefreshOptions options;
    options.today = Day(0);
    // A progress callback that answers false stops the refresh after the orders are read, before
    // any unit is written.
    options.progress = [](uint64_t, uint64_t) { return false; };
    result = RefreshTransportStatus(options);
  });
  EXPECT_TRUE(result.stopped);
  EXPECT_EQ(result.written, 0u);
  EXPECT_EQ(Unit(1), "Иванов Пётр Сергеевич|Ждет|Москва");
  window->InContext([&] {
    StatusRefreshOptions options;
    options.today = Day(0);
    result = RefreshTransportStatus(options);
  });
  // Run without a callback, the refresh reads the one order, goes over all five units, and writes
  // only unit 1.
  EXPECT_EQ(result.orders, 1u);
  EXPECT_EQ(result.units, 5u);
  EXPECT_EQ(result.written, 1u);
  EXPECT_EQ(Unit(1), "Иванов Пётр Сергеевич|В пути|Казань");
}

}  // namespace
}  // namespace kel
