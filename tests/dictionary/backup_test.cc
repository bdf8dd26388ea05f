// Snapshots of the data set and their restore: a killed backup leaves the
// data files as they were and nothing that looks like a snapshot; --keep
// removes only older snapshots; restore is refused while another process
// has a file open, keeps the files it replaces and checks what it puts in
// place; the daily backup runs once a day.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "app/dictionary/backup.h"
#include "storage/lock_area.h"
#include "storage/table.h"
#include "support/dict_testing.h"
#include "storage/support/process.h"

namespace kel::dict {
namespace {

namespace fs = std::filesystem;
using test::PutText;

// Overwrites the file in binary mode.
void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses around the first iterator stop it being parsed as a function
  // declaration.
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The data directory is the test's current directory, and the backups go to a subdirectory of it.
// 606 shows the same directory is refused, while this subdirectory is accepted.
class BackupTest : public test::DictTest {
 protected:
  void SetUp() override {
    test::DictTest::SetUp();
    data_ = fs::current_path().string();
    dest_ = (fs::current_path() / "backups").string();
    // A few records in every table of the registers.
    for (TableId id : AllTables()) {
      RelationHandle& h = Relation(id);
      ASSERT_TRUE(h.Open());
      for (int i = 0; i < 3; ++i) {
        h.file().ClearBuffer();
        ASSERT_TRUE(h.StartInsert());
        ASSERT_EQ(h.ConfirmInsert(), WriteOutcome::kDone);
      }
      h.Close();
    }
  }
  // Maps each data-set file present to its bytes; comparing two such maps proves nothing changed.
  std::map<std::string, std::string> DataBytes() {
    std::map<std::string, std::string> out;
    for (const std::string& f : DataSetFiles())
      if (fs::exists(data_ + "/" + f)) out[f] = Bytes(data_ + "/" + f);
    return out;
  }
  // keep defaults to 0. A failure prints the returned message.
  int Backup(BackupResult* result, int keep = 0) {
    BackupOptions options;
    options.keep = keep;
    std::string message;
    int rc = TakeBackup(data_, dest_, options, result, &message);
    EXPECT_EQ(rc, 0) << message;
    return rc;
  }

  std::string data_, dest_;
};

TEST_F(BackupTest, ASnapshotHoldsEveryFileOfTheDataSetAndItsManifest) {
  BackupResult r;
  ASSERT_EQ(Backup(&r), 0);
  EXPECT_EQ(ListSnapshots(dest_), std::vector<std::string>{r.snapshot});
  // rfind at position 0 returning 0 means the name starts with the prefix.
  EXPECT_EQ(fs::path(r.snapshot).filename().string().rfind(kSnapshotPrefix, 0), 0u);
  EXPECT_EQ(r.checks, 1);
  for (const std::string& f : r.files) {
    std::string original = Bytes(data_ + "/" + f), copy = Bytes(r.snapshot + "/" + f);
    // The copy must be non-empty and equal to the leading bytes of the data file.
    EXPECT_TRUE(!copy.empty() && original.compare(0, copy.size(), copy) == 0) << f;
  }
  std::string manifest = Bytes(r.snapshot + "/" + kSnapshotManifest);
  for (const std::string& f : r.files) EXPECT_NE(manifest.find("File: " + f + " "), std::string::npos) << manifest;
  // Two in the same second get names of their own.
  BackupResult again;
  // A second backup right away must get a different name, not overwrite the first.
  ASSERT_EQ(Backup(&again), 0);
  EXPECT_NE(again.snapshot, r.snapshot);
  EXPECT_EQ(ListSnapshots(dest_).size(), 2u);
}

TEST_F(BackupTest, BadDirectoriesAreRefusedWithAMessage) {
  BackupOptions options;
  BackupResult r;
  std::string message;
  // Four misuses in turn: a missing data directory, a destination that is a file, a destination
  // equal to the data directory, and a data directory with no tables.
  EXPECT_EQ(TakeBackup(data_ + "/none", dest_, options, &r, &message), kBackupMisuse);
  EXPECT_NE(message.find("no such data directory"), std::string::npos) << message;
  WriteText(data_ + "/afile", "x");
  EXPECT_EQ(TakeBackup(data_, data_ + "/afile", options, &r, &message), kBackupMisuse);
  EXPECT_NE(message.find("not a directory"), std::string::npos) << message;
  EXPECT_EQ(TakeBackup(data_, data_, options, &r, &message), kBackupMisuse);
  fs::create_directory(data_ + "/empty");
  EXPECT_EQ(TakeBackup(data_ + "/empty", dest_, options, &r, &message), kBackupMisuse);
  EXPECT_NE(message.find("holds none of the table files"), std::string::npos) << message;
}

// Killed in the middle of its copies: the data files are byte for byte what
// they were, and the backup directory holds nothing that counts as a
// snapshot. The next backup clears the remains and makes a complete one.
TEST_F(BackupTest, AKilledBackupLeavesTheDataAndNoSnapshot) {
  // Kills the child at two points: while copying the file at index 2 at the "copied" step, and at
  // any index at the "holding" step. The child signals 'K' and then sleeps, so the kill lands
  // mid-backup.
  for (const char* step : {"copied", "holding"}) {
    SCOPED_TRACE(step);
    const auto before = DataBytes();
    kel::test::Pipe to_parent;
    auto child = kel::test::ChildProcess::Start([&]() -> int {
      BackupOptions options;
      options.hook = [&](const char* s, size_t index) {
        if (std::string(s) == step && (index == 2 || std::string(s) == "holding")) {
          to_parent.Send('K');
          ::sleep(30);
        }
      };
      BackupResult r;
      std::string message;
      TakeBackup(data_, dest_, options, &r, &message);
      // Not reached when the kill lands; Wait must report kSignalled, not this status.
      return 1;
    });
    ASSERT_EQ(to_parent.Receive(), 'K');
    child.Kill();
    EXPECT_EQ(child.Wait(), kel::test::ChildProcess::kSignalled);
    EXPECT_EQ(DataBytes(), before);
    EXPECT_TRUE(ListSnapshots(dest_).empty());
    bool partial = false;
    // The killed run leaves a dot-named entry, which ListSnapshots does not count as a snapshot.
    for (const auto& e : fs::directory_iterator(dest_)) partial = partial || e.path().filename().string()[0] == '.';
    EXPECT_TRUE(partial);
  }
  BackupResult r;
  ASSERT_EQ(Backup(&r), 0);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dest_)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  // After a full backup, only the lock file and the new snapshot remain, so the killed runs'
  // remains were cleared.
  EXPECT_EQ(left, (std::vector<std::string>{kBackupLockFile, fs::path(r.snapshot).filename().string()}));
}

TEST_F(BackupTest, KeepRemovesOnlyTheOldestSnapshots) {
  fs::create_directories(dest_ + "/notes");
  // Older snapshots, as an earlier day left them.
  for (const char* old : {"kelvaro-2020-01-01_10-00-00", "kelvaro-2020-01-02_10-00-00", "kelvaro-2020-01-02_10-00-00-2"}) {
    fs::create_directories(dest_ + "/" + old);
    WriteText(dest_ + "/" + old + "/" + kSnapshotManifest, "Kelvaro snapshot\n");
  }
  // Matches the prefix but is not a timestamp and has no manifest, so keep must leave it alone, as
  // it does "notes".
  fs::create_directories(dest_ + "/kelvaro-not-a-stamp");
  BackupResult r;
  ASSERT_EQ(Backup(&r, 2), 0);
  std::vector<std::string> names;
  for (const std::string& s : ListSnapshots(dest_)) names.push_back(fs::path(s).filename().string());
  // Keep 2 leaves the newest old snapshot plus the new one. The two oldest are removed.
  EXPECT_EQ(names, (std::vector<std::string>{"kelvaro-2020-01-02_10-00-00-2", fs::path(r.snapshot).filename().string()}));
  EXPECT_EQ(r.removed.size(), 2u);
  EXPECT_TRUE(fs::exists(dest_ + "/notes"));
  EXPECT_TRUE(fs::exists(dest_ + "/kelvaro-not-a-stamp"));
}

TEST_F(BackupTest, RestoreIsRefusedWhileAnotherProcessHasAFileOpen) {
  BackupResult r;
  ASSERT_EQ(Backup(&r), 0);
  // Changed after the snapshot.
  RelationHandle& h = Relation(TableId::kGorod);
  ASSERT_TRUE(h.Open());
  h.file().ClearBuffer();
  ASSERT_TRUE(h.StartInsert());
  // Adds a fourth city after the snapshot, so the data now differs from it.
  PutText(TableId::kGorod, "GOR:NOM", h.file().Buffer(), "Позже");
  ASSERT_EQ(h.ConfirmInsert(), WriteOutcome::kDone);
  h.Close();
  const auto changed = DataBytes();

  kel::test::Pipe to_child, to_parent;
  auto child = kel::test::ChildProcess::Start([&]() -> int {
    // The child holds KLIENT.KST open read-write, deny-none, until it receives 'C'.
    Table t(Decl(TableId::kKlient));
    if (t.Open(data_ + "/KLIENT.KST", open_mode::kReadWrite | open_mode::kDenyNone) != 0) return 1;
    to_parent.Send('O');
    return to_child.Receive() == 'C' ? t.Close() : 2;
  });
  ASSERT_EQ(to_parent.Receive(), 'O');
  RestoreOptions options;
  RestoreResult result;
  std::string message;
  // Refused while the file is open, naming the file, and the data keeps its changed bytes.
  EXPECT_EQ(Restore(r.snapshot, data_, options, &result, &message), kBackupFailed);
  EXPECT_NE(message.find("KLIENT.KST is open"), std::string::npos) << message;
  EXPECT_EQ(DataBytes(), changed);
  to_child.Send('C');
  ASSERT_EQ(child.Wait(), 0);

  int verified = 0;
  // An empty string from verify means the file passes; the calls are counted.
  options.verify = [&](const std::string&) {
    ++verified;
    return std::string();
  };
  ASSERT_EQ(Restore(r.snapshot, data_, options, &result, &message), 0) << message;
  // Each file is verified twice: in the snapshot before the restore and in place after it.
  EXPECT_EQ(verified, 2 * int(r.files.size()));   // before and after
  for (const std::string& f : r.files) {
    EXPECT_EQ(Bytes(data_ + "/" + f), Bytes(r.snapshot + "/" + f)) << f;
    // The side directory, inside the data directory, keeps the replaced files with their changed
    // bytes.
    EXPECT_EQ(Bytes(result.side_directory + "/" + f), changed.at(f)) << f;
  }
  EXPECT_EQ(fs::path(result.side_directory).parent_path(), fs::path(data_));
  // The tables are usable again, with the state of the snapshot.
  RelationHandle& g = Relation(TableId::kGorod);
  ASSERT_TRUE(g.Open());
  uint64_t count = 0;
  ASSERT_EQ(g.file().Stored()->Count(-1, &count), 0);
  // Three cities, as at snapshot time; the fourth added afterwards is gone.
  EXPECT_EQ(count, 3u);
  g.Close();
}

TEST_F(BackupTest, RestoreChangesNothingWhenASnapshotFileFailsItsCheckOrIsMissing) {
  BackupResult r;
  ASSERT_EQ(Backup(&r), 0);
  const auto before = DataBytes();
  RestoreOptions options;
  // A non-empty answer is the failure text; every path containing RABOTA fails.
  options.verify = [](const std::string& path) {
    return path.find("RABOTA") != std::string::npos ? std::string("  page 3: broken") : std::string();
  };
  RestoreResult result;
  std::string message;
  EXPECT_EQ(Restore(r.snapshot, data_, options, &result, &message), kBackupFailed);
  EXPECT_NE(message.find("RABOTA.KST fails its check"), std::string::npos) << message;
  EXPECT_EQ(DataBytes(), before);

  // Removing a snapshot file makes the restore report it as missing. Pointing at the backup
  // directory itself is misuse.
  fs::remove(r.snapshot + "/AVTO.KST");
  EXPECT_EQ(Restore(r.snapshot, data_, {}, &result, &message), kBackupFailed);
  EXPECT_NE(message.find("AVTO.KST is missing"), std::string::npos) << message;
  EXPECT_EQ(Restore(dest_, data_, {}, &result, &message), kBackupMisuse);
  EXPECT_NE(message.find("is not a snapshot"), std::string::npos) << message;
  EXPECT_EQ(DataBytes(), before);
  // Every refused restore leaves no side or staging directory; the only directory is the backups
  // one.
  for (const auto& e : fs::directory_iterator(data_))
    EXPECT_TRUE(!fs::is_directory(e) || e.path() == dest_) << e.path();   // no side or staging directory
}

TEST_F(BackupTest, TheDailyBackupRunsOncePerDayWhenSwitchedOn) {
  std::string message;
  // The third argument overrides "today". With no setting written, the daily backup is off.
  EXPECT_EQ(RunDailyBackup(data_, &message, "2030-05-01"), DailyOutcome::kOff);
  DailyBackupSetting s;
  s.daily = true;
  // A relative directory, resolved against the data directory, so snapshots land in dest_.
  s.directory = "backups";
  s.keep = 2;
  ASSERT_EQ(WriteDailyBackupSetting(data_, s), 0);
  DailyBackupSetting read = ReadDailyBackupSetting(data_);
  EXPECT_TRUE(read.daily);
  EXPECT_EQ(read.directory, "backups");
  EXPECT_EQ(read.keep, 2);
  // The real date names the snapshot; "today" decides whether one is due.
  EXPECT_EQ(RunDailyBackup(data_, &message), DailyOutcome::kTaken) << message;
  // A second run on the same real day takes nothing more.
  EXPECT_EQ(RunDailyBackup(data_, &message), DailyOutcome::kAlreadyTaken);
  EXPECT_EQ(ListSnapshots(dest_).size(), 1u);
  // Another day with no snapshot of its own takes one.
  EXPECT_EQ(RunDailyBackup(data_, &message, "2999-01-01"), DailyOutcome::kTaken);
  EXPECT_EQ(ListSnapshots(dest_).size(), 2u);

  // Another process writing a backup into the same place: not now.
  kel::test::Pipe to_child, to_parent;
  auto child = kel::test::ChildProcess::Start([&]() -> int {
    BackupOptions options;
    // While the child waits at the "holding" step (up to 30 s, or until 'G'), a daily run into the
    // same place reports kBusy.
    options.hook = [&](const char* step, size_t) {
      if (std::string(step) == "holding") {
        to_parent.Send('B');
        to_child.Receive(30000);
      }
    };
    BackupResult r;
    std::string m;
    return TakeBackup(data_, dest_, options, &r, &m);
  });
  ASSERT_EQ(to_parent.Receive(), 'B');
  EXPECT_EQ(RunDailyBackup(data_, &message, "2999-06-01"), DailyOutcome::kBusy);
  to_child.Send('G');
  // Once released, the child's backup completes with status 0.
  EXPECT_EQ(child.Wait(), 0);

  // Switching the setting off stops daily runs on any later date.
  s.daily = false;
  ASSERT_EQ(WriteDailyBackupSetting(data_, s), 0);
  EXPECT_EQ(RunDailyBackup(data_, &message, "3000-01-01"), DailyOutcome::kOff);
}

}  // namespace
}  // namespace kel::dict
