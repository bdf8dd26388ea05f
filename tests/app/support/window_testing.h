// Shared pieces of the window tests: each test runs in an empty directory
// of its own with the fixture tables filled (a few cities and customers),
// the fixture windows registered and a recorder answering the messages.
// Windows are opened as the menu would start them, in contexts of their
// own, and driven with QTest key and mouse events.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <filesystem>

#include "app/dictionary/handles.h"
#include "app/windows/behaviour.h"
#include "app/windows/fixture_windows.h"
#include "dictionary/support/dict_testing.h"
#include "framework/list_view.h"
#include "framework/paged_list_model.h"
#include "framework/window_starter.h"

namespace kel::test {

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kel_windows_XXXXXX";
    dir_ = mkdtemp(tmpl);
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    ErrorReporter::Init();
    ErrorReporter::Shared()->SetPresenter(&recorder_);
    ErrorReporter::Shared()->SetFatalExit([this] { ++fatal_exits_; });
    dict::Init(ErrorReporter::Shared());
    RegisterFixtureWindows();
    ASSERT_TRUE(FillFixtureTables());
  }
  void TearDown() override {
    for (QPointer<Window>& w : opened_)
      if (w) {
        w->CloseWindow();
        QApplication::processEvents();
      }
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (WindowContext* c : contexts_) WindowContexts::Instance().End(c);
    dict::InstallStore(nullptr);
    dict::Release();
    ErrorReporter::Release();
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }

  // Starts `procedure` as the menu would: a context of its own, shown.
  template <typename W = Window>
  W* Start(const std::string& procedure, uint8_t request = kRequestNone) {
    WindowContext* context = WindowContexts::Instance().Start(procedure, 25000);
    contexts_.push_back(context);
    QWidget* widget = nullptr;
    {
      WindowContexts::Scope scope(*context);
      context->set_request(request);
      widget = (*FindWindowProcedure(procedure))(*context);
    }
    auto* window = qobject_cast<W*>(widget);
    EXPECT_NE(window, nullptr) << procedure;
    if (!window) return nullptr;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    opened_.push_back(window);
    return window;
  }

  // The window `caller` called last and that is still open.
  template <typename W = Window>
  W* Called(Window* caller) {
    QApplication::processEvents();
    for (auto it = caller->called().rbegin(); it != caller->called().rend(); ++it)
      if (*it && !(*it)->finished()) return qobject_cast<W*>(it->data());
    return nullptr;
  }

  // The names the list shows in column `column`, top to bottom.
  static std::vector<std::string> Shown(ListPanel* panel, int column = 1) {
    std::vector<std::string> out;
    PagedListModel* m = panel->model();
    for (int r = 0; r < m->count(); ++r)
      out.push_back(m->data(m->index(r, column)).toString().toStdString());
    return out;
  }
  static std::string CurrentText(ListPanel* panel, int column = 1) {
    int r = panel->CurrentRow();
    if (r < 0) return "";
    return panel->model()->data(panel->model()->index(r, column)).toString().toStdString();
  }
  // Types text key by key (any letters, Cyrillic too).
  static void Keys(QWidget* w, const QString& text) {
    for (QChar c : text) {
      Qt::Key key = c.isDigit() ? Qt::Key(Qt::Key_0 + c.digitValue()) : Qt::Key_unknown;
      QTest::sendKeyEvent(QTest::Press, w, key, QString(c), Qt::NoModifier);
      QTest::sendKeyEvent(QTest::Release, w, key, QString(c), Qt::NoModifier);
    }
  }
  static void TypeInto(QWidget* w, const QString& text) {
    auto* edit = qobject_cast<QLineEdit*>(w);
    ASSERT_NE(edit, nullptr);
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    Keys(edit, text);
  }
  static void Click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

  // The stored records of a table: "number name" in number order.
  std::vector<std::string> Stored(dict::TableId table) {
    std::unique_ptr<dict::StoredTable> t;
    EXPECT_EQ(dict::MakeFileStore()->Open(table, false, &t), 0);
    dict::ReadRequest r;
    r.want = 100000;
    dict::ReadResult res;
    EXPECT_EQ(t->Read(r, &res), 0);
    const TableDecl& d = dict::Decl(table);
    const FieldSlot num = SlotOf(d.fields[1]);
    const FieldSlot nom = SlotOf(d.fields[size_t(d.FieldIndex(table == dict::TableId::kKlient ? "KLI:NOM" : "GOR:NOM"))]);
    std::vector<std::string> out;
    for (const dict::Row& row : res.rows)
      out.push_back(std::to_string(GetNumber(num, row.record.data())) + " " +
                    AnsiToUtf8(StringBytes(nom, row.record.data())));
    return out;
  }

  std::filesystem::path dir_, old_;
  dict::test::Recorder recorder_;
  int fatal_exits_ = 0;
  std::vector<WindowContext*> contexts_;
  std::vector<QPointer<Window>> opened_;
};

}  // namespace kel::test
