// Office work on orders from their windows: "Печать заявки" from the order
// form (the order as typed, saved or not) and from the current list and
// the archive (the highlighted order), and "Копировать заявку" from both
// lists, which opens the order form on a new reserved number with the
// request copied; "Отмена" there leaves nothing behind.
#include <QAction>
#include <QLabel>
#include <QPrintPreviewDialog>

#include "app/windows/list_commands.h"
#include "framework/core/error_reporter.h"
#include "support/orders_testing.h"

namespace kel {
namespace {

using dict::TableId;

class OrderCommandsTest : public test::OrdersTest {
 protected:
  void SetUp() override {
    test::OrdersTest::SetUp();
    RegisterOfficeListCommands();
  }
  void TearDown() override {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<QPrintPreviewDialog*>(w)) d->close();
    ClearListCommands();
    test::OrdersTest::TearDown();
  }
  // The previews open now (a preview is a child of the window it was asked
  // from, window-modal).
  static std::vector<QPrintPreviewDialog*> Previews(QWidget* window) {
    QApplication::processEvents();
    std::vector<QPrintPreviewDialog*> out;
    for (QPrintPreviewDialog* d : window->findChildren<QPrintPreviewDialog*>())
      if (d->isVisible()) out.push_back(d);
    return out;
  }
  static void CloseAll(const std::vector<QPrintPreviewDialog*>& previews) {
    for (QPrintPreviewDialog* d : previews) d->close();
    QApplication::processEvents();
  }
  // The list's command with shortcut `key` (Ctrl+key), as its context
  // menu runs it.
  static void Press(ListWindow* list, Qt::Key key) {
    for (QAction* a : list->panel()->view()->actions()) {
      if (a->shortcut() == QKeySequence(int(Qt::ControlModifier) | int(key))) {
        a->trigger();
        QApplication::processEvents();
        return;
      }
    }
    ADD_FAILURE() << "no command on Ctrl+" << QKeySequence(key).toString().toStdString();
  }
  static QStringList Offered(ListWindow* list) {
    QStringList out;
    for (QAction* a : list->panel()->view()->actions()) out << a->text();
    return out;
  }
};

TEST_F(OrderCommandsTest, BothOrderListsOfferPrintAndCopy) {
  const QStringList all = {QStringLiteral("Обновить"), QStringLiteral("&Выгрузить..."), QStringLiteral("&Печать заявки"),
                           QStringLiteral("&Копировать заявку")};
  for (const char* procedure : {"Zayavka", "Archiv"}) {
    auto* list = Start<ListWindow>(procedure);
    ASSERT_NE(list, nullptr) << procedure;
    EXPECT_EQ(Offered(list), all) << procedure;
    list->CloseWindow();
    QApplication::processEvents();
  }
}

TEST_F(OrderCommandsTest, CtrlPPreviewsTheHighlightedOrderOfEitherList) {
  const std::pair<const char*, const char*> cases[] = {{"Zayavka", "Заявка № 2"}, {"Archiv", "Заявка № 1"}};
  for (const auto& [procedure, title] : cases) {
    SCOPED_TRACE(procedure);
    auto* list = Start<ListWindow>(procedure);
    ASSERT_NE(list, nullptr);
    list->panel()->Select(0);
    Press(list, Qt::Key_P);
    const auto previews = Previews(list);
    ASSERT_EQ(previews.size(), 1u);
    EXPECT_TRUE(previews[0]->windowTitle().contains(QString::fromUtf8(title)))
        << previews[0]->windowTitle().toStdString();
    CloseAll(previews);
    list->CloseWindow();
    QApplication::processEvents();
  }
}

TEST_F(OrderCommandsTest, TheFormPrintsTheOrderAsTypedWithoutSavingIt) {
  auto* list = Start<ListWindow>("Zayavka");
  Click(list->panel()->insert_button());
  auto* form = Called<FormWindow>(list);
  ASSERT_NE(form, nullptr);
  QPushButton* print = Button(form, "?ПЕЧАТЬ");
  ASSERT_NE(print, nullptr);
  EXPECT_EQ(print->text(), "&Печать заявки");
  TypeInto(form->FieldWidget("RAB:NOM_KLIENT"), "Новый заказчик");
  Click(print);
  auto previews = Previews(form);
  ASSERT_EQ(previews.size(), 1u);
  EXPECT_TRUE(previews[0]->windowTitle().contains(QStringLiteral("Заявка № 5")));
  CloseAll(previews);
  // Printing stored nothing: the reserved record is still blank, and the
  // form still holds what was typed.
  EXPECT_EQ(Order(5)["RAB:NOM_KLIENT"], "");
  EXPECT_EQ(Text(form, "RAB:NOM_KLIENT"), "Новый заказчик");

  // A value the form refuses prints nothing.
  TypeInto(form->FieldWidget("RAB:TN"), "-5");
  Click(print);
  EXPECT_TRUE(Previews(form).empty());
  EXPECT_TRUE(form->message_label()->text().contains(QStringLiteral("от 0 до 9999999")));
  Click(form->cancel_button());
  QApplication::processEvents();
  EXPECT_EQ(Records(TableId::kRabota).count(5), 0u);
}

TEST_F(OrderCommandsTest, ACopyOpensTheOrderFormOnANewNumberWithTheRequestOnly) {
  // Order 1 (archived, with transport and dates) copied from the archive,
  // order 2 from the current list: the copy is a current order.
  const std::pair<const char*, const char*> cases[] = {{"Archiv", "Волжский хлебозавод"},
                                                       {"Zayavka", "АО Стройтрест"}};
  int64_t number = 4;
  for (const auto& [procedure, customer] : cases) {
    SCOPED_TRACE(procedure);
    auto* list = Start<ListWindow>(procedure);
    ASSERT_NE(list, nullptr);
    list->panel()->Select(0);
    const size_t stored = Records(TableId::kRabota).size();

    // "Отмена" removes the copy.
    Press(list, Qt::Key_D);
    auto* form = Called<FormWindow>(list);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->windowTitle(), "Добавить запись");
    Click(form->cancel_button());
    QApplication::processEvents();
    EXPECT_EQ(Records(TableId::kRabota).size(), stored);

    list->panel()->Select(0);  // the highlight stood on the reserved row
    Press(list, Qt::Key_D);
    form = Called<FormWindow>(list);
    ASSERT_NE(form, nullptr);
    ++number;  // the next after the last stored (the cancelled copy's is free again)
    EXPECT_EQ(Text(form, "RAB:NUM").trimmed(), QString::number(number));
    EXPECT_EQ(Text(form, "RAB:NOM_KLIENT"), QString::fromUtf8(customer));
    Click(form->ok_button());
    QApplication::processEvents();
    ASSERT_EQ(Called(list), nullptr);
    auto copy = Order(number);
    EXPECT_EQ(copy["RAB:NOM_KLIENT"], customer);
    EXPECT_EQ(copy["RAB:NUM_PEREVOZ"], "0");
    for (const char* empty : {"RAB:NOM_PEREVOZ", "RAB:DATA_NF", "RAB:DATA_KF"}) EXPECT_EQ(copy[empty], "") << empty;
    list->CloseWindow();
    QApplication::processEvents();
    auto* current = Start<ListWindow>("Zayavka");
    const auto shown = Shown(current->panel(), 0);
    EXPECT_NE(std::find(shown.begin(), shown.end(), std::to_string(number)), shown.end())
        << "the copy is a current order";
    current->CloseWindow();
    QApplication::processEvents();
  }
}

}  // namespace
}  // namespace kel
