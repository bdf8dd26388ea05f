// The paged list model and its view on a table of a thousand records: a
// page at a time from either end, never more rows than it keeps, every
// record once when walked through, the highlighted record kept by a
// refresh wherever another station's change moved it, and no access left
// open while the list sits on screen.
#include <unistd.h>

#include <QScrollBar>

#include "framework/list_window.h"
#include "storage/support/process.h"
#include "support/window_testing.h"

namespace kel {
namespace {

constexpr dict::TableId kG = dict::TableId::kGorod;
constexpr int kRecords = 1000;

class ListModelTest : public test::WindowTest {
 protected:
  void SetUp() override {
    test::WindowTest::SetUp();
    // Cities 9..1000 after the fixture's eight, named "Город NNNN".
    auto store = dict::MakeFileStore();
    std::unique_ptr<dict::StoredTable> t;
    ASSERT_EQ(store->Open(kG, true, &t), 0);
    // All in one commit.
    ASSERT_EQ(store->Begin({t.get()}, 2), 0);
    const TableDecl& d = dict::Decl(kG);
    for (int n = 9; n <= kRecords; ++n) {
      dict::RecordImage r(d.record_length(), ' ');
      ASSERT_TRUE(PutNumber(SlotOf(d.fields[1]), r.data(), n));
      char name[32];
      std::snprintf(name, sizeof name, "Gorod %04d", n);
      ASSERT_TRUE(PutStringBytes(SlotOf(d.fields[2]), r.data(), name));
      dict::Row row;
      ASSERT_EQ(t->Add(r.data(), &row), 0);
    }
    ASSERT_EQ(store->Commit(), 0);
  }
  static int64_t Number(PagedListModel* m, int row) {
    return GetNumber(SlotOf(dict::Decl(kG).fields[1]), m->RowAt(row).record.data());
  }
};

TEST_F(ListModelTest, APageAtATimeFromEitherEndAndEveryRecordOnceOnTheWay) {
  ListWindow* list = Start<ListWindow>("FixtureCities");
  PagedListModel* m = list->panel()->model();
  EXPECT_EQ(m->count(), int(PagedListModel::kPage));
  EXPECT_LE(m->records_read(), PagedListModel::kPage + 1) << "one page read to open";
  EXPECT_TRUE(m->at_start());
  EXPECT_FALSE(m->at_end());

  // Forward to the end: each record once, in order; never more rows kept.
  std::vector<int64_t> seen;
  for (int r = 0; r < m->count(); ++r) seen.push_back(Number(m, r));
  while (true) {
    const int before = m->count();
    const int64_t last = Number(m, before - 1);
    if (!m->FetchAfter()) break;
    EXPECT_LE(m->count(), int(PagedListModel::kMaxRows));
    int r = 0;
    while (Number(m, r) != last) ++r;
    for (++r; r < m->count(); ++r) seen.push_back(Number(m, r));
  }
  std::vector<int64_t> all(kRecords);
  for (int i = 0; i < kRecords; ++i) all[i] = i + 1;
  EXPECT_EQ(seen, all);
  EXPECT_TRUE(m->at_end());
  EXPECT_LE(m->records_read(), uint64_t(kRecords + 2 * PagedListModel::kPage));

  // Back to the start the same way.
  std::vector<int64_t> back;
  for (int r = m->count() - 1; r >= 0; --r) back.push_back(Number(m, r));
  while (m->FetchBefore()) {
    int r = 0;
    while (Number(m, r) != back.back()) ++r;
    for (--r; r >= 0; --r) back.push_back(Number(m, r));
    EXPECT_LE(m->count(), int(PagedListModel::kMaxRows));
  }
  std::reverse(back.begin(), back.end());
  EXPECT_EQ(back, all);
}

TEST_F(ListModelTest, CtrlEndShowsTheLastRecordsReadBackwards) {
  ListWindow* list = Start<ListWindow>("FixtureCities");
  PagedListModel* m = list->panel()->model();
  const uint64_t before = m->records_read();
  QTest::keyClick(list->panel()->view(), Qt::Key_End, Qt::ControlModifier);
  EXPECT_EQ(CurrentText(list->panel(), 0), "1000");
  EXPECT_EQ(m->count(), int(PagedListModel::kPage));
  EXPECT_LE(m->records_read() - before, PagedListModel::kPage + 1);
  // Up from there reads the page before.
  for (int i = 0; i < int(PagedListModel::kPage) + 5; ++i) QTest::keyClick(list->panel()->view(), Qt::Key_Up);
  EXPECT_EQ(CurrentText(list->panel(), 0), std::to_string(1000 - PagedListModel::kPage - 5));
  QTest::keyClick(list->panel()->view(), Qt::Key_Home, Qt::ControlModifier);
  EXPECT_EQ(CurrentText(list->panel(), 0), "1");
  // Down past the page held reads on.
  for (int i = 0; i < 3 * int(PagedListModel::kPage); ++i)
    QTest::keyClick(list->panel()->view(), Qt::Key_Down);
  EXPECT_EQ(CurrentText(list->panel(), 0), std::to_string(1 + 3 * PagedListModel::kPage));
  EXPECT_LE(m->count(), int(PagedListModel::kMaxRows));
}

TEST_F(ListModelTest, ScrollingTheViewReadsMoreAndKeepsItsPlace) {
  ListWindow* list = Start<ListWindow>("FixtureCities");
  ListView* view = list->panel()->view();
  PagedListModel* m = list->panel()->model();
  for (int i = 0; i < 30; ++i) {
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
    QApplication::processEvents();
  }
  const int top = view->rowAt(0);
  ASSERT_GE(top, 0);
  EXPECT_GT(Number(m, top), int64_t(3 * PagedListModel::kPage));
  EXPECT_LE(m->count(), int(PagedListModel::kMaxRows));
}

TEST_F(ListModelTest, ARefreshKeepsTheRecordWhereverAnotherStationsChangeMovedIt) {
  ListWindow* list = Start<ListWindow>("FixtureCities");
  ListPanel* panel = list->panel();
  panel->SetTab(1);  // by name
  Keys(panel->view(), "g");
  Keys(panel->view(), "g");  // step locator: the first "Gorod"
  ASSERT_EQ(CurrentText(panel), "Gorod 0009");
  const dict::RecordId id = panel->Current()->id;
  // Another station renames it to the end of the order and adds cities.
  auto store = dict::MakeFileStore();
  std::unique_ptr<dict::StoredTable> t;
  ASSERT_EQ(store->Open(kG, true, &t), 0);
  dict::Row row;
  ASSERT_EQ(t->Get(id, 0, &row), 0);
  dict::RecordImage renamed = row.record;
  ASSERT_TRUE(PutStringBytes(SlotOf(dict::Decl(kG).fields[2]), renamed.data(), "\xDF\xE7"));  // "Яз"
  dict::RecordImage now;
  ASSERT_EQ(t->Put(id, row.record.data(), renamed.data(), &now), 0);
  panel->Refresh();
  EXPECT_EQ(CurrentText(panel), "Яз");
  EXPECT_EQ(panel->Current()->id, id);
  // Deleted: the record now in its place.
  ASSERT_EQ(t->Delete(id), 0);
  panel->Refresh();
  EXPECT_TRUE(panel->Current() != nullptr);
  EXPECT_FALSE(panel->model()->RowOf(id) >= 0);
}

TEST_F(ListModelTest, NoAccessStaysOpenWhileTheListSitsOnScreen) {
  ListWindow* list = Start<ListWindow>("FixtureCities");
  list->panel()->model()->FetchAfter();
  QTest::keyClick(list->panel()->view(), Qt::Key_End, Qt::ControlModifier);
  // Another station (this program run again, sharing no file or lock with
  // this process) adds a city and commits; a reader left open would keep
  // its commit waiting.
  auto station = kel::test::ChildProcess::Start([] {
    ::execl("/proc/self/exe", "station", "--kel-station-add", "5000", "Other station",
            static_cast<char*>(nullptr));
    return 99;
  });
  EXPECT_EQ(station.Wait(10000), 0);
  // A refresh shows it.
  list->panel()->Refresh();
  QTest::keyClick(list->panel()->view(), Qt::Key_End, Qt::ControlModifier);
  EXPECT_EQ(CurrentText(list->panel(), 0), "5000");
}

}  // namespace
}  // namespace kel
