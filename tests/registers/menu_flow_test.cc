// The register windows started from the frame's menu, each in a window
// context of its own, in a directory with no table yet: each creates only
// the table files it uses. Then the whole first session of a newcomer - a
// city, a customer in it, both found with the locators, changed and
// deleted - with another station (a separate process) seeing every change
// and its own change seen here when the list is read again.
#include <QAction>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <set>

#include "app/main/main_frame.h"
#include "support/registers_testing.h"

namespace kel {
namespace {

using dict::TableId;

class MenuFlowTest : public test::RegisterTest {
 protected:
  void SetUp() override {
    test::RegisterTest::SetUp();
    empty_ = dir_ / "empty";
    std::filesystem::create_directory(empty_);
    std::filesystem::current_path(empty_);
  }
  void TearDown() override {
    if (frame_) {
      frame_->close();
      QApplication::processEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      frame_.reset();
    }
    std::filesystem::current_path(dir_);
    test::RegisterTest::TearDown();
  }
  // Chooses a menu item; answers the window it started.
  template <typename W = ListWindow>
  W* Choose(const char* use_name) {
    QAction* action = frame_->Action(QString::fromUtf8(use_name));
    EXPECT_NE(action, nullptr) << use_name;
    if (!action) return nullptr;
    const int before = int(frame_->area()->subWindowList().size());
    action->trigger();
    QApplication::processEvents();
    const auto subs = frame_->area()->subWindowList();
    EXPECT_EQ(int(subs.size()), before + 1) << use_name;
    return subs.size() > before ? qobject_cast<W*>(subs.back()->widget()) : nullptr;
  }
  std::set<std::string> TableFiles() const {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(empty_))
      if (e.path().extension() == ".KST") out.insert(e.path().filename().string());
    return out;
  }
  FormWindow* Form(Window* caller) { return Called<FormWindow>(caller); }

  std::filesystem::path empty_;
  std::unique_ptr<MainFrame> frame_ = std::make_unique<MainFrame>();
};

TEST_F(MenuFlowTest, EachItemStartsItsWindowInAContextOfItsOwnAndCreatesOnlyTheTablesItUses) {
  frame_->show();
  struct Case {
    const char* use_name;
    const char* caption;
    std::set<std::string> files;  // after the start, all so far
  } cases[] = {
      // The change history comes with the first table opened.
      {"?СПРАВОЧНИКИАВТОМОБИЛИ", "Автомобили", {"AVTO.KST", "ISTORIA.KST"}},
      {"?СПРАВОЧНИКИКУЗОВА", "Кузова", {"AVTO.KST", "KUZOV.KST", "ISTORIA.KST"}},
      {"?BROWSEGOROD", "Города", {"AVTO.KST", "KUZOV.KST", "GOROD.KST", "KLIENT.KST", "ISTORIA.KST"}},
      {"?BROWSEGOROD", "Города", {"AVTO.KST", "KUZOV.KST", "GOROD.KST", "KLIENT.KST", "ISTORIA.KST"}},
      {"?BROWSEKLIENT", "Заказчики", {"AVTO.KST", "KUZOV.KST", "GOROD.KST", "KLIENT.KST", "ISTORIA.KST"}},
      {"?РАБОТАЗАяВКА", "Заказчики в городах",
       {"AVTO.KST", "KUZOV.KST", "GOROD.KST", "KLIENT.KST", "ISTORIA.KST"}},
  };
  std::set<WindowContext*> contexts;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.use_name);
    ListWindow* w = Choose(c.use_name);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->windowTitle(), c.caption);
    EXPECT_FALSE(w->panel()->select_button()->isVisible()) << "from the menu nothing is picked";
    EXPECT_TRUE(contexts.insert(&w->context()).second) << "a context of its own";
    EXPECT_EQ(TableFiles(), c.files);
  }
  EXPECT_EQ(WindowContexts::Instance().started(), int(std::size(cases)) + int(contexts_.size()));
  frame_->close();
  QApplication::processEvents();
  EXPECT_TRUE(frame_->area()->subWindowList().isEmpty());
}

TEST_F(MenuFlowTest, ANewcomersFirstSessionSeenByAnotherStation) {
  frame_->show();
  // A city.
  ListWindow* cities = Choose("?BROWSEGOROD");
  ASSERT_NE(cities, nullptr);
  QTest::keyClick(cities->panel()->view(), Qt::Key_Insert);
  FormWindow* city = Form(cities);
  ASSERT_NE(city, nullptr);
  TypeInto(city->FieldWidget("GOR:NOM"), "Тула");
  QTest::keyClick(city->FieldWidget("GOR:NOM"), Qt::Key_Return);
  QApplication::processEvents();
  EXPECT_EQ(Records(TableId::kGorod), std::vector<std::string>{"1 Тула"});
  EXPECT_EQ(Station({"expect", "GOROD", "1", "Тула"}), 0);

  // A customer in it, from the city's form.
  QTest::keyClick(cities->panel()->view(), Qt::Key_Return, Qt::ControlModifier);
  city = Form(cities);
  ASSERT_NE(city, nullptr);
  city->tabs()->setCurrentIndex(1);
  QTest::keyClick(city->child_lists()[0]->view(), Qt::Key_Insert);
  FormWindow* customer = Form(city);
  ASSERT_NE(customer, nullptr);
  TypeInto(customer->FieldWidget("KLI:NOM"), "Тульский пряник");
  TypeInto(customer->FieldWidget("KLI:ADRESU"), "Тула, ул. Менделеевская, д. 8");
  QTest::keyClick(customer->FieldWidget("KLI:ADRESU"), Qt::Key_Return);
  QApplication::processEvents();
  Click(city->ok_button());
  QApplication::processEvents();
  EXPECT_EQ(Station({"expect", "KLIENT", "1", "Тульский пряник"}), 0);

  // Both found with the locators.
  ListWindow* customers = Choose("?BROWSEKLIENT");
  ASSERT_NE(customers, nullptr);
  Keys(customers->panel()->view(), "ПРЯН");
  EXPECT_EQ(Shown(customers->panel()), std::vector<std::string>{"Тульский пряник"});
  cities->panel()->tab_bar()->setCurrentIndex(1);
  Keys(cities->panel()->view(), "т");
  EXPECT_EQ(CurrentText(cities->panel()), "Тула");

  // Changed here, seen there; changed there, seen here when read again.
  customers->panel()->Select(0);
  QTest::keyClick(customers->panel()->view(), Qt::Key_Return, Qt::ControlModifier);
  customer = Form(customers);
  ASSERT_NE(customer, nullptr);
  TypeInto(customer->FieldWidget("KLI:NOM"), "Тульский пряник и Ко");
  Click(customer->ok_button());
  QApplication::processEvents();
  EXPECT_EQ(Station({"expect", "KLIENT", "1", "Тульский пряник и Ко"}), 0);
  ASSERT_EQ(Station({"rename", "GOROD", "1", "Тула-на-Упе"}), 0);
  cities->panel()->tab_bar()->setCurrentIndex(0);
  EXPECT_EQ(Shown(cities->panel()), std::vector<std::string>{"Тула-на-Упе"});

  // Deleted: the customer, then the city.
  QTest::keyClick(customers->panel()->view(), Qt::Key_Delete);
  QApplication::processEvents();
  EXPECT_TRUE(Shown(customers->panel()).empty());
  EXPECT_NE(Station({"expect", "KLIENT", "1", "Тульский пряник и Ко"}), 0);
  cities->panel()->Select(0);
  Click(cities->panel()->delete_button());
  QApplication::processEvents();
  EXPECT_TRUE(Shown(cities->panel()).empty());
  EXPECT_TRUE(Records(TableId::kGorod).empty());
  EXPECT_EQ(recorder_.ids(), (std::vector<MessageId>{MessageId::kConfirmDelete, MessageId::kConfirmDelete}));
}

}  // namespace
}  // namespace kel
