// "Резервная копия…" of the frame: the snapshot of the data set goes into
// the directory picked, which is offered again next time (from the
// application's own settings, kelvaro.INI untouched); a directory that
// cannot take it is told, and nothing looks like a snapshot there.
#include <QAction>
#include <QSettings>
#include <fstream>

#include "app/dictionary/backup.h"
#include "app/main/backup_command.h"
#include "app/main/main_frame.h"
#include "support/window_testing.h"

namespace kel {
namespace {

namespace fs = std::filesystem;

class BackupCommandTest : public test::WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    settings_ = dir_ / "settings";
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(settings_.string()));
    setenv("XDG_CONFIG_HOME", settings_.c_str(), 1);
    SetBackupDirectoryChooser([this](QWidget*, const QString& start) {
      offered_.push_back(start.toStdString());
      return QString::fromStdString(answer_);
    });
    SetBackupResultPresenter([this](QWidget*, const BackupRun& run) { runs_.push_back(run); });
  }
  void TearDown() override {
    SetBackupDirectoryChooser(nullptr);
    SetBackupResultPresenter(nullptr);
    unsetenv("XDG_CONFIG_HOME");
    WindowTest::TearDown();
  }
  fs::path settings_;
  std::string answer_;
  std::vector<std::string> offered_;
  std::vector<BackupRun> runs_;
};

TEST_F(BackupCommandTest, TheSnapshotGoesWhereChosenAndThatPlaceIsOfferedNextTime) {
  MainFrame frame;
  QAction* action = frame.Action(QStringLiteral("?РЕЗЕРВНАЯКОПИЯ"));
  ASSERT_NE(action, nullptr);
  const fs::path dest = dir_ / "copies";
  answer_ = dest.string();
  action->trigger();
  ASSERT_EQ(runs_.size(), 1u);
  EXPECT_TRUE(runs_[0].ok) << runs_[0].text.toStdString();
  EXPECT_EQ(offered_, std::vector<std::string>{""});
  const std::vector<std::string> snapshots = dict::ListSnapshots(dest.string());
  ASSERT_EQ(snapshots.size(), 1u);
  EXPECT_EQ(runs_[0].snapshot.toStdString(), snapshots[0]);
  EXPECT_TRUE(runs_[0].text.startsWith(QStringLiteral("Резервная копия сделана: "))) << runs_[0].text.toStdString();
  // The tables and the change history, with every record.
  auto copy = dict::MakeFileStore(snapshots[0]);
  auto original = dict::MakeFileStore(dir_.string());
  for (dict::TableId table : {dict::TableId::kGorod, dict::TableId::kKlient, dict::TableId::kIstoria}) {
    SCOPED_TRACE(int(table));
    std::unique_ptr<dict::StoredTable> a, b;
    ASSERT_EQ(copy->Open(table, false, &a), 0);
    ASSERT_EQ(original->Open(table, false, &b), 0);
    uint64_t copied = 0, stored = 0;
    ASSERT_EQ(a->Count(-1, &copied), 0);
    ASSERT_EQ(b->Count(-1, &stored), 0);
    EXPECT_EQ(copied, stored);
    EXPECT_GT(copied, 0u);
  }
  EXPECT_FALSE(fs::exists(settings_ / "kelvaro" / "kelvaro.INI")) << "kelvaro.INI keeps only what it keeps";

  // The next time the place chosen is offered first; cancelling does nothing.
  answer_.clear();
  action->trigger();
  EXPECT_EQ(offered_.back(), dest.string());
  EXPECT_EQ(runs_.size(), 1u);
  EXPECT_EQ(LastBackupDirectory().toStdString(), dest.string());
}

TEST_F(BackupCommandTest, APlaceThatCannotTakeTheSnapshotIsToldAndNotRemembered) {
  MainFrame frame;
  const fs::path blocker = dir_ / "not-a-directory";
  std::ofstream(blocker) << "x";
  answer_ = (blocker / "copies").string();
  frame.Action(QStringLiteral("?РЕЗЕРВНАЯКОПИЯ"))->trigger();
  ASSERT_EQ(runs_.size(), 1u);
  EXPECT_FALSE(runs_[0].ok);
  EXPECT_TRUE(runs_[0].text.startsWith(QStringLiteral("Резервная копия не сделана: "))) << runs_[0].text.toStdString();
  EXPECT_TRUE(LastBackupDirectory().isEmpty());
}

}  // namespace
}  // namespace kel
