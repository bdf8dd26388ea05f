// The carrier firm windows: the firm list and form with the firm's units
// added before the firm is saved (cancelled with it), the unit form taking
// its firm from the firm form it was called from (two firm forms open at
// once), a renamed firm's name reaching the units saved from its form when
// the firm is saved (a name never saved reaching none), the
// firm number never typed, the address button; the overview with the units
// of the highlighted firm; all started from the frame's menu.
#include <QAction>
#include <QMdiArea>
#include <QMdiSubWindow>

#include "app/main/main_frame.h"
#include "support/registers_testing.h"

namespace kel {
namespace {

using dict::TableId;

class CarriersTest : public test::RegisterTest {
 protected:
  void SetUp() override {
    test::RegisterTest::SetUp();
    ASSERT_TRUE(FillTransportSamples());
  }
  // Unit `number` as stored: "firm number|firm name|driver".
  static std::string Unit(int64_t number) {
    std::unique_ptr<dict::StoredTable> t;
    EXPECT_EQ(dict::MakeFileStore()->Open(TableId::kPerevoz, false, &t), 0);
    if (!t) return "?";
    const TableDecl& d = dict::Decl(TableId::kPerevoz);
    auto slot = [&](const char* f) { return SlotOf(d.fields[size_t(d.FieldIndex(f))]); };
    dict::RecordImage v(d.record_length(), 0);
    PutNumber(slot("PER:NUM"), v.data(), number);
    dict::Row row;
    if (t->Find(0, v.data(), &row) != 0) return "gone";
    return std::to_string(GetNumber(slot("PER:NUMFIRMA"), row.record.data())) + "|" +
           AnsiToUtf8(StringBytes(slot("PER:NOMFIRMA"), row.record.data())) + "|" +
           AnsiToUtf8(StringBytes(slot("PER:NOM"), row.record.data()));
  }
  // The firm form of firm row `row` of a firm list.
  FormWindow* ChangeFirm(ListWindow* list, int row) {
    list->panel()->Select(row);
    QTest::keyClick(list->panel()->view(), Qt::Key_Return, Qt::ControlModifier);
    return Called<FormWindow>(list);
  }
  // Adds a unit driven by `driver` from the firm form's "Транспорт" tab.
  void AddUnit(FormWindow* firm, const char* driver) {
    firm->tabs()->setCurrentIndex(1);
    ListPanel* units = firm->child_lists()[0];
    QTest::keyClick(units->view(), Qt::Key_Insert);
    auto* unit = Called<FormWindow>(firm);
    ASSERT_NE(unit, nullptr);
    TypeInto(unit->FieldWidget("PER:NOM"), QString::fromUtf8(driver));
    Click(unit->ok_button());
    QApplication::processEvents();
    ASSERT_EQ(Called(firm), nullptr);
  }
};

TEST_F(CarriersTest, ANewFirmsUnitsAreAddedBeforeItIsSavedAndGoWithItWhenCancelled) {
  auto* list = Start<ListWindow>("Perevozshiki");
  EXPECT_EQ(list->windowTitle(), "Перевозчики");
  EXPECT_EQ(Shown(list->panel(), 1),
            (std::vector<std::string>{"ТрансАвто", "Магистраль", "СеверТранс", "Волга-Карго"}));
  for (bool save : {false, true}) {
    SCOPED_TRACE(save ? "saved" : "cancelled");
    QTest::keyClick(list->panel()->view(), Qt::Key_Insert);
    auto* firm = Called<FormWindow>(list);
    ASSERT_NE(firm, nullptr);
    EXPECT_EQ(firm->windowTitle(), "Добавить запись");
    EXPECT_TRUE(qobject_cast<QLineEdit*>(firm->FieldWidget("FIR:NUM"))->isReadOnly());
    const std::string number = Text(firm, "FIR:NUM").toStdString();
    TypeInto(firm->FieldWidget("FIR:NOM"), "Новый перевозчик");
    AddUnit(firm, "Новый водитель");
    ListPanel* units = firm->child_lists()[0];
    ASSERT_EQ(Shown(units, 1), std::vector<std::string>{"Новый водитель"});
    const int64_t unit = units->model()->data(units->model()->index(0, 0)).toLongLong();
    EXPECT_EQ(Unit(unit), number + "||Новый водитель")
        << "the firm's number; its name once the firm is saved, never as typed";
    Click(save ? firm->ok_button() : firm->cancel_button());
    QApplication::processEvents();
    if (save) {
      EXPECT_EQ(Records(TableId::kFirma).back(), number + " Новый перевозчик");
      EXPECT_EQ(Unit(unit), number + "|Новый перевозчик|Новый водитель");
    } else {
      EXPECT_EQ(Records(TableId::kFirma).size(), 4u);
      EXPECT_EQ(Unit(unit), "gone");
    }
  }
}

TEST_F(CarriersTest, AUnitTakesItsFirmFromTheFormItIsSavedFromNotFromTheLastFormOpened) {
  auto* first = Start<ListWindow>("Perevozshiki");
  auto* second = Start<ListWindow>("PerevozTransp");
  FormWindow* transauto = ChangeFirm(first, 0);  // 1 ТрансАвто
  ASSERT_NE(transauto, nullptr);
  second->panel()->Select(1);  // by name: Магистраль
  ASSERT_EQ(CurrentText(second->panel()), "Магистраль");
  QTest::keyClick(second->panel()->view(), Qt::Key_Return, Qt::ControlModifier);
  auto* magistral = Called<FormWindow>(second);
  ASSERT_NE(magistral, nullptr);
  EXPECT_EQ(magistral->windowTitle(), "Changing a firma Record");
  magistral->tabs()->setCurrentIndex(1);  // its units listed last
  ASSERT_EQ(Shown(magistral->child_lists()[0], 3), std::vector<std::string>{"Кузнецов Игорь Павлович"});

  // Added and changed from ТрансАвто's form, renamed there meanwhile.
  TypeInto(transauto->FieldWidget("FIR:NOM"), "ТрансАвто-М");
  AddUnit(transauto, "Орлов Никита");
  ListPanel* units = transauto->child_lists()[0];
  EXPECT_EQ(Shown(units, 1),
            (std::vector<std::string>{"Иванов Пётр Сергеевич", "Сидоров Алексей Иванович", "Орлов Никита"}));
  EXPECT_EQ(Unit(6), "1|ТрансАвто|Орлов Никита") << "the firm's name as saved, not as typed";
  units->Select(1);  // 2 Сидоров
  QTest::keyClick(units->view(), Qt::Key_Return, Qt::ControlModifier);
  auto* unit = Called<FormWindow>(transauto);
  ASSERT_NE(unit, nullptr);
  EXPECT_EQ(Text(unit, "PER:NUMFIRMA"), "1");
  EXPECT_EQ(Text(unit, "PER:NOMFIRMA"), "ТрансАвто");
  Click(unit->ok_button());
  QApplication::processEvents();
  EXPECT_EQ(Unit(2), "1|ТрансАвто|Сидоров Алексей Иванович");
  // From Магистраль's form, its own firm.
  AddUnit(magistral, "Белов Олег");
  EXPECT_EQ(Unit(7), "2|Магистраль|Белов Олег");
  Click(magistral->cancel_button());
  Click(transauto->ok_button());
  QApplication::processEvents();
  EXPECT_EQ(Unit(7), "2|Магистраль|Белов Олег") << "saved from an existing firm's form, it stays";
  EXPECT_EQ(Records(TableId::kFirma)[0], "1 ТрансАвто-М");
  // The firm saved: the units saved from its form take the name it saved.
  EXPECT_EQ(Unit(6), "1|ТрансАвто-М|Орлов Никита");
  EXPECT_EQ(Unit(2), "1|ТрансАвто-М|Сидоров Алексей Иванович");
  EXPECT_EQ(Unit(1), "1|ТрансАвто|Иванов Пётр Сергеевич") << "a unit not saved again keeps the old name";
}

// A name typed into a firm's form and never saved reaches no unit: the
// units saved from the form meanwhile carry the firm's saved name, and keep
// it when the firm's form is cancelled (what an order picking the unit
// copies is therefore a saved name).
TEST_F(CarriersTest, AUnitNeverKeepsAFirmNameThatWasNeverSaved) {
  auto* list = Start<ListWindow>("Perevozshiki");
  FormWindow* firm = ChangeFirm(list, 0);  // 1 ТрансАвто
  ASSERT_NE(firm, nullptr);
  TypeInto(firm->FieldWidget("FIR:NOM"), "Никогда не сохранена");
  AddUnit(firm, "Орлов Никита");  // unit 6
  ListPanel* units = firm->child_lists()[0];
  units->Select(1);  // 2 Сидоров, saved again
  QTest::keyClick(units->view(), Qt::Key_Return, Qt::ControlModifier);
  auto* unit = Called<FormWindow>(firm);
  ASSERT_NE(unit, nullptr);
  EXPECT_EQ(Text(unit, "PER:NOMFIRMA"), "ТрансАвто");
  Click(unit->ok_button());
  QApplication::processEvents();
  ASSERT_EQ(Called(firm), nullptr);
  Click(firm->cancel_button());
  QApplication::processEvents();
  ASSERT_EQ(Called(list), nullptr);
  EXPECT_EQ(Records(TableId::kFirma)[0], "1 ТрансАвто");
  EXPECT_EQ(Unit(6), "1|ТрансАвто|Орлов Никита");
  EXPECT_EQ(Unit(2), "1|ТрансАвто|Сидоров Алексей Иванович");
  EXPECT_EQ(Unit(1), "1|ТрансАвто|Иванов Пётр Сергеевич");
  // Saved again from a firm form that is then saved unchanged: the same.
  firm = ChangeFirm(list, 0);
  ASSERT_NE(firm, nullptr);
  AddUnit(firm, "Белов Олег");  // unit 7
  Click(firm->ok_button());
  QApplication::processEvents();
  EXPECT_EQ(Unit(7), "1|ТрансАвто|Белов Олег");
}

TEST_F(CarriersTest, TheFirmFormCopiesTheLegalAddressAndTheOverviewNeverTypesAFirmNumber) {
  auto* list = Start<ListWindow>("Perevozshiki");
  FormWindow* firm = ChangeFirm(list, 2);  // 3 СеверТранс
  ASSERT_NE(firm, nullptr);
  EXPECT_EQ(firm->FieldWidget("FIR:PHONE1")->property("alignment").toInt() & Qt::AlignHCenter, Qt::AlignHCenter);
  TypeInto(firm->FieldWidget("FIR:ADRESU"), "Архангельск, наб. Северной Двины, д. 1");
  Click(firm->findChild<QPushButton*>("?BUTTON1"));
  EXPECT_EQ(Text(firm, "FIR:ADRESP"), "Архангельск, наб. Северной Двины, д. 1");
  Click(firm->ok_button());
  QApplication::processEvents();
  EXPECT_EQ(BufferText(list, TableId::kFirma, "FIR:ADRESP"), "Архангельск, наб. Северной Двины, д. 1");

  auto* overview = Start<ListWindow>("PerevozTransp");
  EXPECT_EQ(overview->windowTitle(), "Перевозчики - Транспорт");
  EXPECT_FALSE(overview->panel()->select_button()->isVisible());
  QTest::keyClick(overview->panel()->view(), Qt::Key_Insert);
  auto* created = Called<FormWindow>(overview);
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(created->windowTitle(), "Adding a firma Record");
  auto* number = qobject_cast<QLineEdit*>(created->FieldWidget("FIR:NUM"));
  EXPECT_TRUE(number->isReadOnly()) << "units hang on it";
  EXPECT_EQ(number->text(), "5");
  TypeInto(created->FieldWidget("FIR:NOM"), "Астра");
  TypeInto(created->FieldWidget("FIR:PHONE1"), "(3452) 11-22-33");
  Click(created->ok_button());
  QApplication::processEvents();
  EXPECT_EQ(Records(TableId::kFirma).back(), "5 Астра");
  EXPECT_EQ(CurrentText(overview->panel()), "Астра");
  EXPECT_EQ(CurrentText(overview->panel(), 2), "(3452) 11-22-33");
}

TEST_F(CarriersTest, TheOverviewListsTheUnitsOfTheHighlightedFirmOnly) {
  auto* overview = Start<ListWindow>("PerevozTransp");
  ListWindow* w = overview;
  ASSERT_NE(w->detail(), nullptr);
  EXPECT_EQ(w->detail()->view()->objectName(), "?LIST");
  EXPECT_FALSE(w->detail()->updates_offered());
  // By name: Волга-Карго, Магистраль, СеверТранс, ТрансАвто.
  EXPECT_EQ(Shown(w->panel(), 1),
            (std::vector<std::string>{"Волга-Карго", "Магистраль", "СеверТранс", "ТрансАвто"}));
  struct Case {
    int row;
    std::vector<std::string> drivers;
  } cases[] = {{3, {"Иванов Пётр Сергеевич", "Сидоров Алексей Иванович"}},
               {0, {"Смирнов Андрей Викторович"}},
               {1, {"Кузнецов Игорь Павлович"}}};
  for (const Case& c : cases) {
    w->panel()->Select(c.row);
    QApplication::processEvents();
    EXPECT_EQ(Shown(w->detail(), 1), c.drivers) << c.row;
  }
  // A firm without units lists none; deleting a firm takes its units.
  recorder_.Script(MessageId::kConfirmDelete, Answer::kYes);
  w->panel()->Select(1);  // Магистраль
  QTest::keyClick(w->panel()->view(), Qt::Key_Delete);
  QApplication::processEvents();
  EXPECT_EQ(Shown(w->panel(), 1), (std::vector<std::string>{"Волга-Карго", "СеверТранс", "ТрансАвто"}));
  EXPECT_EQ(Unit(3), "gone");
  QTest::keyClick(w->panel()->view(), Qt::Key_Insert);
  auto* created = Called<FormWindow>(w);
  ASSERT_NE(created, nullptr);
  TypeInto(created->FieldWidget("FIR:NOM"), "Без машин");
  Click(created->ok_button());
  QApplication::processEvents();
  EXPECT_EQ(CurrentText(w->panel()), "Без машин");
  EXPECT_TRUE(Shown(w->detail(), 1).empty());
}

TEST_F(CarriersTest, TheMenuStartsEachWindowUnderItsCaption) {
  MainFrame frame;
  struct Case {
    const char* use_name;
    const char* text;
    const char* caption;
  } cases[] = {{"?СПРАВОЧНИКИ2", "&Перевозчики", "Перевозчики"},
               {"?СПРАВОЧНИКИПЕРЕВОЗЧИКИТРАНСПОРТ", "&Перевозчики - Транспорт", "Перевозчики - Транспорт"},
               {"?СПРАВОЧНИКИТРАНСПОРТ", "&Состояние транспорта", "Состояние транспорта"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    QAction* action = frame.Action(QString::fromUtf8(c.use_name));
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->text(), QString::fromUtf8(c.text));
    const int before = int(frame.area()->subWindowList().size());
    action->trigger();
    QApplication::processEvents();
    const auto subs = frame.area()->subWindowList();
    ASSERT_EQ(int(subs.size()), before + 1);
    EXPECT_EQ(subs.back()->widget()->windowTitle(), QString::fromUtf8(c.caption));
  }
  frame.close();
  QApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
}  // namespace kel
