// The keyboard as a dispatcher meets it in the first minute, on the real
// windows inside the main frame, keys sent to whatever widget has the focus
// (never a click first):
//   - every window opens with the keyboard in it: a list from the menu on
//     its current row (arrows, the locator's letters, Insert, Enter,
//     Ctrl+Enter, Delete work at once), a picker called from a form the
//     same, a form in its first field; when a called window closes (a form,
//     a picker, the history, a print preview, the export's file dialog)
//     the keyboard is back in the window that called it, whatever other
//     window is open;
//   - the order form's display-only fields take no Tab stop and cannot be
//     typed into; every field is named by its prompt;
//   - a decimal typed into a number field is stored as typed where the
//     field has places and refused, standing as typed, where it has none,
//     in every number field of every form and of the archive's in-place
//     editor.
#include <QAccessible>
#include <QAction>
#include <QFileDialog>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPrintPreviewDialog>
#include <QTabWidget>
#include <QTimer>
#include <set>

#include "app/main/main_frame.h"
#include "app/windows/history_window.h"
#include "app/windows/list_commands.h"
#include "framework/core/error_reporter.h"
#include "framework/row_editor.h"
#include "support/orders_testing.h"

namespace kel {
namespace {

using dict::TableId;

class KeyboardTest : public test::OrdersTest {
 protected:
  void SetUp() override {
    test::OrdersTest::SetUp();
    RegisterOfficeListCommands();
    RegisterHistoryWindows();
    // Two more completed orders: the archive's first tab has rows to move
    // through.
    ASSERT_TRUE(Add(TableId::kRabota, {{"RAB:NOM_KLIENT", "Балтийская мануфактура"},
                                       {"RAB:DATA_KF", "2026-11-06"}, {"RAB:V", "12.25"}}));
    ASSERT_TRUE(Add(TableId::kRabota, {{"RAB:NOM_KLIENT", "Казанский жиркомбинат"},
                                       {"RAB:DATA_KF", "2026-11-07"}}));
    frame_ = std::make_unique<MainFrame>();
    frame_->show();
    frame_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame_.get()));
  }
  void TearDown() override {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<QPrintPreviewDialog*>(w)) d->close();
    frame_->close();
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    frame_.reset();
    ClearListCommands();
    test::OrdersTest::TearDown();
  }

  // Chooses a menu item; answers the window it started.
  template <typename W = ListWindow>
  W* Choose(const char* use_name) {
    QAction* action = frame_->Action(QString::fromUtf8(use_name));
    EXPECT_NE(action, nullptr) << use_name;
    if (!action) return nullptr;
    action->trigger();
    QApplication::processEvents();
    const auto subs = frame_->area()->subWindowList();
    return subs.isEmpty() ? nullptr : qobject_cast<W*>(subs.back()->widget());
  }
  // The widget that has the keyboard once the events in hand are handled.
  static QWidget* Focus() {
    QApplication::processEvents();
    QApplication::processEvents();
    return QApplication::focusWidget();
  }
  // The window whose frame is the active one of the main frame.
  Window* Active() const {
    QMdiSubWindow* sub = frame_->area()->activeSubWindow();
    return sub ? qobject_cast<Window*>(sub->widget()) : nullptr;
  }
  // A key pressed as the user presses it: to the widget with the keyboard.
  static void Press(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QWidget* to = Focus();
    ASSERT_NE(to, nullptr) << "no widget has the keyboard";
    QTest::keyClick(to, Qt::Key(key), mods);
    QApplication::processEvents();
  }
  static void Type(const QString& text) {
    QWidget* to = Focus();
    ASSERT_NE(to, nullptr) << "no widget has the keyboard";
    Keys(to, text);
    QApplication::processEvents();
  }
  // The keyboard is on the list of `list`, in the active window.
  void ExpectKeyboardOnList(ListWindow* list, const char* when) {
    EXPECT_EQ(Focus(), list->panel()->view()) << when;
    EXPECT_EQ(Active(), list) << when;
    EXPECT_GE(list->panel()->CurrentRow(), 0) << when;
  }
  static int64_t StoredNumber(TableId table, int64_t number, const char* field) {
    std::unique_ptr<dict::StoredTable> t;
    EXPECT_EQ(dict::MakeFileStore()->Open(table, false, &t), 0);
    dict::ReadRequest r;
    r.want = 100000;
    dict::ReadResult res;
    EXPECT_EQ(t->Read(r, &res), 0);
    const TableDecl& d = dict::Decl(table);
    for (const dict::Row& row : res.rows)
      if (GetNumber(SlotOf(d.fields[1]), row.record.data()) == number)
        return GetNumber(SlotOf(d.fields[size_t(d.FieldIndex(field))]), row.record.data());
    ADD_FAILURE() << "no record " << number;
    return -1;
  }
  static int64_t LastNumber(TableId table) {
    const auto all = Records(table);
    return all.empty() ? 0 : all.rbegin()->first;
  }

  std::unique_ptr<MainFrame> frame_;
};

TEST_F(KeyboardTest, ListsFromTheMenuTakeTheKeyboardOnTheirCurrentRow) {
  struct Case {
    const char* use_name;
    const char* locator;  // typed: the row it highlights shows `located` in column `column`
    int column;
    const char* located;
    bool in_place;  // edited in place instead of through a form
  } cases[] = {
      {"?BROWSEGOROD", "5", 0, "5", false},  // "Города" by number
      {"?РАБОТА2", "4", 0, "4", false},      // "Список текущих заявок" by number
      {"?РАБОТААРХИВ", "6", 0, "6", true},   // "Архивный список заявок" by number
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.use_name);
    ListWindow* list = Choose(c.use_name);
    ASSERT_NE(list, nullptr);
    ListPanel* panel = list->panel();
    ExpectKeyboardOnList(list, "opened");
    EXPECT_EQ(panel->CurrentRow(), 0);

    Press(Qt::Key_Down);
    EXPECT_EQ(panel->CurrentRow(), 1) << "Down";
    Type(QString::fromUtf8(c.locator));
    EXPECT_EQ(CurrentText(panel, c.column), c.located) << "the locator";

    // Insert, Ctrl+Enter and Enter open the form (or the row editor) with
    // the keyboard in it; Esc gives it back to the list.
    const std::pair<int, Qt::KeyboardModifiers> opens[] = {
        {Qt::Key_Insert, Qt::NoModifier}, {Qt::Key_Return, Qt::ControlModifier}, {Qt::Key_Return, Qt::NoModifier}};
    for (const auto& [key, mods] : opens) {
      SCOPED_TRACE(QKeySequence(key | int(mods)).toString().toStdString());
      Press(key, mods);
      if (c.in_place) {
        auto* editor = panel->findChild<RowEditor*>();
        ASSERT_NE(editor, nullptr);
        ASSERT_TRUE(editor->editing());
        EXPECT_EQ(Focus(), editor->edit(1)) << "the first column that can be typed into";
      } else {
        auto* form = Called<FormWindow>(list);
        ASSERT_NE(form, nullptr);
        EXPECT_EQ(Active(), form);
        QWidget* first = Focus();
        ASSERT_NE(first, nullptr);
        EXPECT_TRUE(form->isAncestorOf(first));
        auto* edit = qobject_cast<QLineEdit*>(first);
        ASSERT_NE(edit, nullptr) << "a form opens in its first field";
        EXPECT_FALSE(edit->isReadOnly());
        Type(QStringLiteral("Я"));
        EXPECT_TRUE(edit->text().contains(QStringLiteral("Я"))) << "typed into the field";
      }
      Press(Qt::Key_Escape);
      ExpectKeyboardOnList(list, "after Esc");
    }
    // Delete asks; answered No, the keyboard is on the list again.
    const size_t asked = recorder_.shown.size();
    recorder_.Script(MessageId::kConfirmDelete, Answer::kNo);
    Press(Qt::Key_Delete);
    ASSERT_GT(recorder_.shown.size(), asked);
    EXPECT_EQ(recorder_.shown.back().id, MessageId::kConfirmDelete);
    ExpectKeyboardOnList(list, "after the delete question");
    list->CloseWindow();
    QApplication::processEvents();
  }
}

TEST_F(KeyboardTest, PickersCalledFromTheOrderFormTakeTheKeyboardAndGiveItBackToTheForm) {
  ListWindow* list = Choose("?РАБОТА2");
  ASSERT_NE(list, nullptr);
  Press(Qt::Key_Insert);
  auto* form = Called<FormWindow>(list);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(Focus(), form->FieldWidget("RAB:NOM_KLIENT"));
  struct Case {
    const char* button;
    const char* caption;
    const char* field;  // the field the pick fills, where the keyboard comes back
  } cases[] = {
      {"?BUTTON3", "ВыборЗаказчика", "RAB:NOM_KLIENT"}, {"?BUTTON3:5", "Кузова", "RAB:TIP"},
      {"?BUTTON3:2", "Выбор Транспорта", "RAB:NOM_PEREVOZ"}, {"?BUTTON3:3", "", "RAB:GOROD_N"},
      {"?BUTTON3:4", "", "RAB:GOROD_K"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    for (bool pick : {false, true}) {
      SCOPED_TRACE(pick ? "picked" : "closed");
      // The "..." button pressed from the keyboard.
      QPushButton* button = Button(form, c.button);
      ASSERT_NE(button, nullptr);
      button->setFocus();
      Press(Qt::Key_Space);
      auto* picker = Called<ListWindow>(form);
      ASSERT_NE(picker, nullptr);
      if (*c.caption) {
        EXPECT_EQ(picker->windowTitle().toStdString(), c.caption);
      }
      ExpectKeyboardOnList(picker, "picker opened");
      Press(Qt::Key_Down);
      EXPECT_EQ(picker->panel()->CurrentRow(), 1) << "Down";
      if (!pick) {
        // Tab goes round the picker's own widgets, the list among them,
        // never to the picker's frame or a waiting window.
        std::set<QWidget*> visited;
        for (int i = 0; i < 12; ++i) {
          Press(i % 5 == 4 ? Qt::Key_Backtab : Qt::Key_Tab);
          ASSERT_NE(Focus(), nullptr);
          EXPECT_TRUE(picker->isAncestorOf(Focus())) << "Tab " << i;
          EXPECT_EQ(Active(), picker) << "Tab " << i;
          visited.insert(Focus());
        }
        EXPECT_TRUE(visited.count(picker->panel()->view())) << "the list is one of the stops";
      }
      Press(pick ? Qt::Key_Return : Qt::Key_Escape);
      EXPECT_EQ(Called(form), nullptr) << "closed";
      EXPECT_EQ(Active(), form);
      EXPECT_EQ(Focus(), form->FieldWidget(c.field));
      EXPECT_EQ(Text(form, c.field).isEmpty(), !pick) << Text(form, c.field).toStdString();
    }
  }
  Press(Qt::Key_Escape);
  ExpectKeyboardOnList(list, "after the form");
}

TEST_F(KeyboardTest, TheKeyboardComesBackToTheCallerOfTheHistoryThePreviewAndTheExport) {
  ListWindow* current = Choose("?РАБОТА2");
  ListWindow* archive = Choose("?РАБОТААРХИВ");
  ASSERT_NE(current, nullptr);
  ASSERT_NE(archive, nullptr);
  ExpectKeyboardOnList(archive, "archive opened");
  const int current_row = current->panel()->CurrentRow();

  // The history of the highlighted order (Ctrl+H).
  Press(Qt::Key_H, Qt::ControlModifier);
  auto* history = Called<ListWindow>(archive);
  ASSERT_NE(history, nullptr);
  EXPECT_EQ(Active(), history);
  EXPECT_EQ(Focus(), history->panel()->view());
  Press(Qt::Key_Escape);
  EXPECT_EQ(Called(archive), nullptr);
  ExpectKeyboardOnList(archive, "after the history");
  Press(Qt::Key_Down);
  EXPECT_EQ(archive->panel()->CurrentRow(), 1) << "Down moves the archive's row";
  EXPECT_EQ(current->panel()->CurrentRow(), current_row) << "not the current list's";

  // The print preview of the highlighted order (Ctrl+P).
  Press(Qt::Key_P, Qt::ControlModifier);
  auto previews = archive->findChildren<QPrintPreviewDialog*>();
  ASSERT_EQ(previews.size(), 1);
  ASSERT_TRUE(previews[0]->isVisible());
  previews[0]->close();
  ExpectKeyboardOnList(archive, "after the preview");

  // The export's file dialog (Ctrl+E), cancelled.
  bool dialog_seen = false;
  QTimer::singleShot(50, [&] {
    if (auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
      dialog_seen = true;
      d->reject();
    }
  });
  Press(Qt::Key_E, Qt::ControlModifier);
  EXPECT_TRUE(dialog_seen);
  ExpectKeyboardOnList(archive, "after the export dialog");

  // A form of the current list, closed while the archive stays open.
  current->panel()->view()->setFocus();
  current->TakeKeyboard();
  ExpectKeyboardOnList(current, "current list");
  Press(Qt::Key_Return, Qt::ControlModifier);
  auto* form = Called<FormWindow>(current);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(Active(), form);
  Press(Qt::Key_Escape);
  ExpectKeyboardOnList(current, "after the form");
}

TEST_F(KeyboardTest, DisplayOnlyFieldsTakeNoTabStopAndEveryFieldIsNamedByItsPrompt) {
  ListWindow* list = Choose("?РАБОТА2");
  ASSERT_NE(list, nullptr);
  Press(Qt::Key_Return, Qt::ControlModifier);
  auto* form = Called<FormWindow>(list);
  ASSERT_NE(form, nullptr);
  for (const char* field : {"RAB:FIRMA_PEREVOZ", "RAB:NUM_PEREVOZ", "RAB:TNF", "RAB:VF", "RAB:VID1F", "RAB:VID2F",
                            "RAB:VID3F"}) {
    SCOPED_TRACE(field);
    auto* edit = qobject_cast<QLineEdit*>(form->FieldWidget(field));
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->focusPolicy(), Qt::NoFocus);
    EXPECT_TRUE(edit->isReadOnly());
    EXPECT_FALSE(edit->accessibleName().isEmpty()) << "named";
  }
  // From "Транспорт:" Tab goes to its "..." and then to the loading city.
  form->FieldWidget("RAB:NOM_PEREVOZ")->setFocus();
  Press(Qt::Key_Tab);
  EXPECT_EQ(Focus(), Button(form, "?BUTTON3:2"));
  Press(Qt::Key_Tab);
  EXPECT_EQ(Focus(), form->FieldWidget("RAB:GOROD_N"));

  // Every prompt is its field's buddy and names it to assistive technology.
  struct Named {
    const char* field;
    const char* name;
  } named[] = {{"RAB:NUM", "Ид.№:"},         {"RAB:NOM_KLIENT", "Заказчик:"}, {"RAB:TIP", "Тип кузова:"},
               {"RAB:TN", "Тоннаж:"},        {"RAB:V", "Объем:"},             {"RAB:NOM_PEREVOZ", "Транспорт:"},
               {"RAB:VID1F", "Верхняя"},     {"RAB:GOROD_N", "Город:"},       {"RAB:DATA_N", "Дата план:"},
               {"RAB:DATA_KF", "Дата факт:"}};
  for (const Named& n : named) {
    SCOPED_TRACE(n.field);
    QWidget* w = form->FieldWidget(n.field);
    ASSERT_NE(w, nullptr);
    const QList<QLabel*> labels = form->findChildren<QLabel*>();
    const bool buddy = std::any_of(labels.begin(), labels.end(), [&](QLabel* l) {
      return l->buddy() == w && l->text() == QString::fromUtf8(n.name);
    });
    EXPECT_TRUE(buddy);
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->text(QAccessible::Name).toStdString(), n.name);
  }
  // An underlined letter in a prompt moves the keyboard to its field.
  auto* prompt = form->findChild<QLabel*>(QStringLiteral("?RAB:V:PROMPT"));
  ASSERT_NE(prompt, nullptr);
  prompt->setText(QStringLiteral("Об&ъем:"));
  QTest::sendKeyEvent(QTest::Click, Focus(), Qt::Key(QChar(u'Ъ').unicode()), QStringLiteral("ъ"), Qt::AltModifier);
  EXPECT_EQ(Focus(), form->FieldWidget("RAB:V"));
}

// Every number field a dispatcher can type into, in every form and in the
// archive's in-place editor, typed "20.5", "45,5" and "7.5": where the
// field has places the value is stored as typed, where it has none it is
// refused with a message, standing as typed, and nothing is stored.
TEST_F(KeyboardTest, ADecimalIsStoredAsTypedOrRefusedInEveryNumberField) {
  struct Field {
    const char* window;  // the form's procedure, or the list edited in place
    const char* field;
    bool places;         // the field stores hundredths
  } fields[] = {
      {"ZayavkaUp", "RAB:TN", false},  {"ZayavkaUp", "RAB:V", true},    {"TransUp", "PER:GRUZ", true},
      {"TransUp", "PER:V", true},      {"TransportUp", "PER:GRUZ", true}, {"TransportUp", "PER:V", true},
      {"Archiv", "RAB:TN", false},     {"Archiv", "RAB:V", true},       {"Archiv", "RAB:VID1", false},
      {"Archiv", "RAB:VID2", false},   {"Archiv", "RAB:VID3", false},   {"AvtoUp", "AVT:NUM", false},
      {"KuzovUp", "KUZ:NUM", false},
  };
  // The table holds every number field there is to type into.
  std::set<std::string> listed, declared;
  for (const Field& f : fields) listed.insert(std::string(f.window) + " " + f.field);
  for (const DeclaredWindow& w : DeclaredWindows()) {
    if (w.form) {
      for (const FormTabDecl& tab : w.form->tabs)
        for (const FormFieldDecl& f : tab.fields)
          if (f.kind == FieldKind::kEntry && !f.read_only && std::string(f.picture).rfind("@n", 0) == 0)
            declared.insert(std::string(w.form->procedure) + " " + f.field);
    } else if (w.list->in_place) {
      for (const ColumnDecl& c : w.list->columns)
        if (!c.read_only && std::string(c.picture).rfind("@n", 0) == 0)
          declared.insert(std::string(w.list->procedure) + " " + c.field);
    }
  }
  EXPECT_EQ(listed, declared);

  const char* const typed[] = {"20.5", "45,5", "7.5"};
  const int64_t hundredths[] = {2050, 4550, 750};
  for (const Field& f : fields) {
    for (int t = 0; t < 3; ++t) {
      SCOPED_TRACE(std::string(f.window) + " " + f.field + " " + typed[t]);
      TableId table = TableId::kRabota;
      int64_t number = 0;
      std::function<void()> finish;
      QLineEdit* edit = nullptr;
      QLabel* message_label = nullptr;
      RowEditor* editor = nullptr;
      Window* form = nullptr;
      ListWindow* list = nullptr;
      if (std::string(f.window) == "ZayavkaUp") {
        list = Choose("?РАБОТА2");
        ASSERT_NE(list, nullptr);
        number = 2;
        Type(QStringLiteral("2"));  // the locator
        Press(Qt::Key_Return, Qt::ControlModifier);
      } else if (std::string(f.window) == "TransUp") {
        table = TableId::kPerevoz;
        list = Choose("?СПРАВОЧНИКИТРАНСПОРТ");
        ASSERT_NE(list, nullptr);
        list->panel()->SetTab(2);  // by number
        number = 1;
        list->panel()->Select(0);
        Press(Qt::Key_Return, Qt::ControlModifier);
      } else if (std::string(f.window) == "AvtoUp" || std::string(f.window) == "KuzovUp") {
        // The first model or body type, changed from its register.
        const bool models = std::string(f.window) == "AvtoUp";
        table = models ? TableId::kAvto : TableId::kKuzov;
        list = Choose(models ? "?СПРАВОЧНИКИАВТОМОБИЛИ" : "?СПРАВОЧНИКИКУЗОВА");
        ASSERT_NE(list, nullptr);
        number = 1;
        Press(Qt::Key_Return, Qt::ControlModifier);
      } else if (std::string(f.window) == "TransportUp") {
        // A new unit of a carrier firm, from the firm's form.
        table = TableId::kPerevoz;
        list = Choose("?СПРАВОЧНИКИПЕРЕВОЗЧИКИТРАНСПОРТ");
        ASSERT_NE(list, nullptr);
        Press(Qt::Key_Return, Qt::ControlModifier);
        auto* firm = Called<FormWindow>(list);
        ASSERT_NE(firm, nullptr);
        firm->tabs()->setCurrentIndex(1);
        ASSERT_FALSE(firm->child_lists().empty());
        ListPanel* units = firm->child_lists().front();
        units->view()->setFocus();
        Press(Qt::Key_Insert);
        form = Called<FormWindow>(firm);
        ASSERT_NE(form, nullptr);
        number = LastNumber(TableId::kPerevoz);
        finish = [firm] { firm->CloseWindow(); };
      } else {
        list = Choose("?РАБОТААРХИВ");
        ASSERT_NE(list, nullptr);
        number = 1;
        Press(Qt::Key_Return, Qt::ControlModifier);
        editor = list->panel()->findChild<RowEditor*>();
        ASSERT_NE(editor, nullptr);
        ASSERT_TRUE(editor->editing());
        int column = 0;
        for (const ColumnDecl& c : list->panel()->decl().columns) {
          if (std::string(c.field) == f.field) break;
          ++column;
        }
        edit = editor->edit(column);
      }
      if (!editor) {
        if (!form) form = Called<FormWindow>(list);
        auto* ff = qobject_cast<FormWindow*>(form);
        ASSERT_NE(ff, nullptr);
        edit = qobject_cast<QLineEdit*>(ff->FieldWidget(f.field));
        message_label = ff->message_label();
      }
      ASSERT_NE(edit, nullptr);
      const int64_t before = StoredNumber(table, number, f.field);
      TypeInto(edit, QString::fromUtf8(typed[t]));
      QApplication::processEvents();
      const QString shown = edit->text();
      Press(Qt::Key_Return);
      if (f.places) {
        EXPECT_EQ(StoredNumber(table, number, f.field), hundredths[t]) << "stored as typed";
        EXPECT_EQ(shown, QString::fromUtf8(typed[t]));
      } else {
        EXPECT_EQ(StoredNumber(table, number, f.field), before) << "refused";
        EXPECT_NE(StoredNumber(table, number, f.field), hundredths[t] / 10) << "never joined";
        const QString message = editor ? editor->message() : message_label->text();
        EXPECT_FALSE(message.isEmpty()) << "with a message";
        EXPECT_EQ(Focus(), edit) << "the keyboard stays on the field";
        EXPECT_FALSE(shown.contains(QStringLiteral("205")) || shown.contains(QStringLiteral("455")) ||
                     shown == QStringLiteral("75"))
            << shown.toStdString();
        if (edit->maxLength() > 1) {
          EXPECT_EQ(shown, QString::fromUtf8(typed[t])) << "the text stands as typed";
          EXPECT_TRUE(message.contains(QStringLiteral("целое число"))) << message.toStdString();
        }
        Press(Qt::Key_Escape);
      }
      if (finish) finish();
      if (list) list->CloseWindow();
      QApplication::processEvents();
      ASSERT_TRUE(frame_->area()->subWindowList().isEmpty());
    }
  }
}

TEST_F(KeyboardTest, AWindowThatClosesGivesTheKeyboardToTheOneUsedBeforeIt) {
  ListWindow* cities = Choose("?BROWSEGOROD");
  ListWindow* current = Choose("?РАБОТА2");
  ListWindow* archive = Choose("?РАБОТААРХИВ");
  ASSERT_TRUE(cities && current && archive);
  // Used in the order: the cities, the current list, the archive; each
  // closing window hands the keyboard back along it.
  for (ListWindow* w : {cities, current, archive}) {
    w->TakeKeyboard();
    ExpectKeyboardOnList(w, "used");
  }
  Press(Qt::Key_Escape);
  ExpectKeyboardOnList(current, "after the archive closed");
  Press(Qt::Key_Down);
  EXPECT_EQ(current->panel()->CurrentRow(), 1);
  EXPECT_EQ(cities->panel()->CurrentRow(), 0);
  Press(Qt::Key_Escape);
  ExpectKeyboardOnList(cities, "after the current list closed");
}

TEST_F(KeyboardTest, TheTransportPickerShowsTheVolumeRequiredAsTyped) {
  ListWindow* list = Choose("?РАБОТА2");
  ASSERT_NE(list, nullptr);
  Press(Qt::Key_Insert);
  auto* form = Called<FormWindow>(list);
  ASSERT_NE(form, nullptr);
  TypeInto(form->FieldWidget("RAB:TN"), "7");
  TypeInto(form->FieldWidget("RAB:V"), "20.5");
  QPushButton* button = Button(form, "?BUTTON3:2");
  button->setFocus();
  Press(Qt::Key_Space);
  auto* picker = Called<ListWindow>(form);
  ASSERT_NE(picker, nullptr);
  EXPECT_EQ(picker->panel()->shown_value("tng")->text().trimmed().toStdString(), "7");
  EXPECT_EQ(picker->panel()->shown_value("vg")->text().trimmed().toStdString(), "20,5") << "not rounded to 21";
  Press(Qt::Key_Escape);
  Press(Qt::Key_Escape);
}

}  // namespace
}  // namespace kel
