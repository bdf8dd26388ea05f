// Office work from the frame and the lists: Ctrl+F opens the search
// whichever window has the focus, and a found record chosen opens its
// register with that record highlighted, beside the search; every list
// exports what it lists ("Выгрузить...", Ctrl+E).
#include <QAction>
#include <QFile>
#include <QFileDialog>
#include <QTimer>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QTreeWidget>

#include "app/main/main_frame.h"
#include "app/office/report_window.h"
#include "app/office/search_window.h"
#include "app/windows/list_commands.h"
#include "support/registers_testing.h"

namespace kel {
namespace {

// Builds on the register fixture by registering the office windows and the list commands, then
// shows a frame. TearDown undoes these steps in reverse order.
class OfficeCommandsTest : public test::RegisterTest {
 protected:
  void SetUp() override {
    test::RegisterTest::SetUp();
    office::RegisterOfficeWindows();
    RegisterOfficeListCommands();
    frame_ = std::make_unique<MainFrame>();
    frame_->show();
    // Key clicks and focus changes need the frame actually on screen. An assert here stops the
    // test before any window is started.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame_.get()));
  }
  void TearDown() override {
    frame_->close();
    // Closing the frame may only schedule its sub-windows for deletion. Flushing the deferred
    // deletes destroys them before the window procedures and list commands they came from are
    // unregistered.
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    frame_.reset();
    UnregisterWindowProcedure("Otchet");
    UnregisterWindowProcedure("Poisk");
    ClearListCommands();
    test::RegisterTest::TearDown();
  }
  // QMdiArea lists sub-windows in creation order by default, so back() is the newest window.
  QList<QMdiSubWindow*> Children() const { return frame_->area()->subWindowList(); }
  // Ctrl+F pressed in `focus`; answers the search window it opened.
  office::SearchWindow* PressCtrlF(QWidget* focus) {
    const int before = int(Children().size());
    // The frame window is activated and the widget given focus so the Ctrl+F key event goes to it,
    // just as when a user presses Ctrl+F in that window.
    focus->activateWindow();
    focus->setFocus();
    QTest::keyClick(focus, Qt::Key_F, Qt::ControlModifier);
    QApplication::processEvents();
    // Exactly one new sub-window must appear. For example, with 1 sub-window before, 2 must be
    // there after; otherwise the result is nullptr.
    if (int(Children().size()) != before + 1) return nullptr;
    return qobject_cast<office::SearchWindow*>(Children().back()->widget());
  }

  std::unique_ptr<MainFrame> frame_;
};

TEST_F(OfficeCommandsTest, CtrlFFromARegisterOpensTheSearchAndAChosenRecordOpensInItsRegister) {
  frame_->Action(QStringLiteral("?BROWSEGOROD"))->trigger();
  QApplication::processEvents();
  ASSERT_EQ(Children().size(), 1);
  auto* cities = qobject_cast<ListWindow*>(Children().back()->widget());
  ASSERT_NE(cities, nullptr);

  office::SearchWindow* search = PressCtrlF(cities->panel()->view());
  ASSERT_NE(search, nullptr) << "Ctrl+F in a register window opens the search";
  EXPECT_EQ(search->windowTitle(), QStringLiteral("Поиск"));

  struct Case {
    const char* text;
    const char* caption;  // of the window it opens in
    const char* shown;    // the highlighted record's name
  } cases[] = {
      {"казанск", "Заказчики", "Казанский жиркомбинат"},
      {"ярослав", "Города", "Ярославль"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    search->SetText(QString::fromUtf8(c.text));
    ASSERT_TRUE(search->SearchNow());
    // The first found record of the first kind found, chosen with Enter.
    QTreeWidget* hits = search->hits();
    QTreeWidgetItem* kind = hits->topLevelItem(0);
    ASSERT_NE(kind, nullptr);
    // A top-level item with no children is taken as the hit itself.
    QTreeWidgetItem* hit = kind->childCount() ? kind->child(0) : kind;
    const int before = int(Children().size());
    // Emitting itemActivated acts like Enter on the item without moving focus into the tree.
    emit hits->itemActivated(hit, 0);
    QApplication::processEvents();
    // Choosing a hit adds exactly one window and leaves the search open beside it.
    ASSERT_EQ(int(Children().size()), before + 1);
    auto* opened = qobject_cast<ListWindow*>(Children().back()->widget());
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->windowTitle(), QString::fromUtf8(c.caption));
    EXPECT_EQ(CurrentText(opened->panel()), c.shown);
  }
}

TEST_F(OfficeCommandsTest, TheReportsMenuStandsBeforeTheWindowMenu) {
  QStringList bar;
  for (QAction* a : frame_->menuBar()->actions()) bar << a->text();
  // indexOf gives -1 when the menu is missing. QStringList::value past the end gives an empty
  // string, so a menu placed last fails the comparison instead of reading out of range.
  const int reports = int(bar.indexOf(QStringLiteral("&Отчёты")));
  ASSERT_GE(reports, 0);
  EXPECT_EQ(bar.value(reports + 1), QStringLiteral("&Окно"));
  EXPECT_EQ(frame_->Action(QStringLiteral("?ПОИСК"))->shortcut(), QKeySequence(QStringLiteral("Ctrl+F")));
  // The report starts from its item.
  frame_->Action(QStringLiteral("?ОТЧЁТЫЗАЯВКИ"))->trigger();
  QApplication::processEvents();
  ASSERT_EQ(Children().size(), 1);
  EXPECT_NE(qobject_cast<office::ReportWindow*>(Children().back()->widget()), nullptr);
}

TEST_F(OfficeCommandsTest, CtrlEExportsEveryRowTheListWouldShowWithItsFilter) {
  frame_->Action(QStringLiteral("?BROWSEKLIENT"))->trigger();
  QApplication::processEvents();
  ASSERT_EQ(Children().size(), 1);
  auto* customers = qobject_cast<ListWindow*>(Children().back()->widget());
  ASSERT_NE(customers, nullptr);
  ListView* view = customers->panel()->view();
  QStringList offered;
  for (QAction* a : view->actions()) offered << a->text();
  // The list compares texts and their order, so any extra command fails here too.
  EXPECT_EQ(offered, (QStringList{QStringLiteral("Обновить"), QStringLiteral("&Выгрузить...")}))
      << "print and copy are for order lists only";
  EXPECT_EQ(view->contextMenuPolicy(), Qt::ActionsContextMenu);

  // "По наименованию" with "ский" typed: the customers whose names contain it.
  Keys(view, QStringLiteral("ский"));
  const std::vector<std::string> shown = Shown(customers->panel());
  ASSERT_FALSE(shown.empty());
  // The export goes into the fixture's directory.
  const QString path = QString::fromStdString((dir_ / "Заказчики.csv").string());
  // The file dialog answers with the path.
  QTimer::singleShot(0, [&] {
    if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
      dialog->selectFile(path);
      QMetaObject::invokeMethod(dialog, "accept");
    }
  });
  view->setFocus();
  QTest::keyClick(view, Qt::Key_E, Qt::ControlModifier);
  QApplication::processEvents();
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "exported";
  // Rows end in CRLF; SkipEmptyParts keeps a trailing line break from adding an empty line.
  QStringList lines = QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
  // Exactly one line more than the rows shown. For example, 3 shown rows give 4 lines, and the
  // first line is not compared.
  ASSERT_EQ(lines.size(), int(shown.size()) + 1) << lines.join(QStringLiteral(" | ")).toStdString();
  // Shown row i must appear within file line i+1, so the export keeps the list's order.
  for (size_t i = 0; i < shown.size(); ++i)
    EXPECT_TRUE(lines[int(i) + 1].contains(QString::fromStdString(shown[i]))) << lines[int(i) + 1].toStdString();
}

}  // namespace
}  // namespace kel
