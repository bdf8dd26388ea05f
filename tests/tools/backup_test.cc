// kelstore backup and restore as users run them: snapshots taken while a
// station adds, changes and cascade-deletes through the application's
// table handles in a loop each pass 'kelstore check' file by file and hold
// tables that agree with each other; restore refused while a file is open;
// clear messages and exit status for misuse and bad input.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>

#include "app/dictionary/backup.h"
#include "app/dictionary/handles.h"
#include "app/dictionary/table_store.h"
#include "framework/core/error_reporter.h"
#include "framework/core/field_values.h"
#include "framework/core/text_1251.h"
#include "storage/lock_area.h"
#include "storage/support/process.h"
#include "storage/table.h"
#include "tools/support/tool_testing.h"

namespace kel::tool {
namespace {

namespace fs = std::filesystem;
using dict::TableId;
using test::ReadBytes;
using test::RunTool;
using test::ToolRun;
using test::WriteBytes;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Looks up the field by name in the table's declaration; the name must be one the table declares,
// since the index is used as it comes back.
FieldSlot Slot(TableId table, const char* field) {
  const TableDecl& d = dict::Decl(table);
  return SlotOf(d.fields[size_t(d.FieldIndex(field))]);
}
int64_t Num(TableId table, const char* field, const uint8_t* image) { return GetNumber(Slot(table, field), image); }
// Stored text is in the ANSI form of the table file; it is turned to UTF-8 so tests can compare it
// with literals.
std::string Text(TableId table, const char* field, const uint8_t* image) {
  return AnsiToUtf8(StringBytes(Slot(table, field), image));
}
// The UTF-8 text is converted to ANSI before it is written into the record image; the conversion's
// error text is not looked at.
void SetText(TableId table, const char* field, uint8_t* image, const std::string& utf8) {
  std::string ansi, error;
  Utf8ToAnsi(utf8, &ansi, &error);
  PutStringBytes(Slot(table, field), image, ansi);
}

// Every record of a table of the store in `dir`.
std::vector<dict::RecordImage> ReadTable(const std::string& dir, TableId table) {
  // Any failure to open or read answers what was gathered so far, which is an empty list, so
  // callers see a missing table as no records.
  auto store = dict::MakeFileStore(dir);
  std::unique_ptr<dict::StoredTable> t;
  std::vector<dict::RecordImage> out;
  if (store->Open(table, false, &t) != 0) return out;
  dict::ReadRequest all;
  // One read asks for up to 100000 rows, so every table these tests build is read in a single
  // call.
  all.want = 100000;
  dict::ReadResult result;
  if (t->Read(all, &result) != 0) return out;
  for (dict::Row& r : result.rows) out.push_back(std::move(r.record));
  return out;
}

// Answers every message with its default answer, so the station in a child process never waits on
// a prompt.
class QuietPresenter : public MessagePresenter {
 public:
  Answer Present(const Message& m) override { return m.default_answer; }
};

// A station working through the table handles until told to stop: city i
// is added, gets three customers and is then renamed "Город i готов"; the
// city two before it is deleted with its customers (one transaction).
int StationLoop(const std::string& dir, test::Pipe& stop, test::Pipe& report) {
  // The station runs in the data directory, and each failing step returns its own exit status (1
  // to 11), so the parent can tell which step broke.
  if (::chdir(dir.c_str()) != 0) return 1;
  ErrorReporter::Init();
  QuietPresenter presenter;
  ErrorReporter::Shared()->SetPresenter(&presenter);
  // A fatal error exits with 50, which no step status uses.
  ErrorReporter::Shared()->SetFatalExit([] { ::_exit(50); });
  dict::Init(ErrorReporter::Shared());
  dict::RelationHandle& g = dict::Relation(TableId::kGorod);
  dict::RelationHandle& k = dict::Relation(TableId::kKlient);
  if (!g.Open()) return 2;
  std::vector<dict::RecordId> cities;
  int32_t rounds = 0;
  // The loop runs until the parent writes to `stop`; each pass adds one city with three customers,
  // so `rounds` counts finished cities.
  for (int i = 1; !stop.Ready(); ++i) {
    g.file().ClearBuffer();
    if (!g.StartInsert()) return 3;
    SetText(TableId::kGorod, "GOR:NOM", g.file().Buffer(), "Город " + std::to_string(i));
    if (g.ConfirmInsert() != dict::WriteOutcome::kDone) return 4;
    // The city's number is read back from the buffer after the insert, and each customer carries
    // it in KLI:NUMGOR to link to the city.
    const int64_t city = Num(TableId::kGorod, "GOR:NUM", g.file().Buffer());
    // The record id is kept so the city can be fetched again for the rename and, two rounds later,
    // for the delete.
    const dict::RecordId city_id = g.file().current();
    for (int c = 0; c < 3; ++c) {
      k.file().ClearBuffer();
      if (!PutNumber(Slot(TableId::kKlient, "KLI:NUMGOR"), k.file().Buffer(), city)) return 5;
      if (!k.StartInsert()) return 6;
      SetText(TableId::kKlient, "KLI:NOM", k.file().Buffer(), "Клиент " + std::to_string(i) + "-" + std::to_string(c));
      if (k.ConfirmInsert() != dict::WriteOutcome::kDone) return 7;
    }
    // The city is fetched again so the update starts from its stored record.
    if (g.file().Fetch(city_id) != 0) return 8;
    SetText(TableId::kGorod, "GOR:NOM", g.file().Buffer(), "Город " + std::to_string(i) + " готов");
    if (g.Update() != dict::WriteOutcome::kDone) return 9;
    cities.push_back(city_id);
    // At most two cities stay live: on round 3 city 1 is deleted together with its customers, on
    // round 4 city 2, and so on.
    if (cities.size() > 2) {
      if (g.file().Fetch(cities.front()) != 0) return 10;
      if (!g.Delete()) return 11;
      cities.erase(cities.begin());
    }
    ++rounds;
  }
  // The round count tells the parent how much work the station did before it stopped.
  report.SendInt(rounds);
  g.Close();
  dict::Release();
  return 0;
}

// "" when the tables of a snapshot agree: every customer's city is there,
// and every finished city has its three customers.
std::string Agreement(const std::string& dir) {
  // Builds a map from city number to name, then counts customers per city number, collecting one
  // message for each disagreement.
  std::map<int64_t, std::string> cities;
  for (const auto& r : ReadTable(dir, TableId::kGorod))
    cities[Num(TableId::kGorod, "GOR:NUM", r.data())] = Text(TableId::kGorod, "GOR:NOM", r.data());
  std::map<int64_t, int> customers;
  std::string out;
  for (const auto& r : ReadTable(dir, TableId::kKlient)) {
    int64_t city = Num(TableId::kKlient, "KLI:NUMGOR", r.data());
    if (!cities.count(city)) out += " customer " + Text(TableId::kKlient, "KLI:NOM", r.data()) + " of a missing city;";
    ++customers[city];
  }
  for (const auto& [num, name] : cities) {
    bool finished = name.size() > 9 && name.substr(name.size() - 9) == " готов";
    if (finished && customers[num] != 3)
      out += " " + name + " has " + std::to_string(customers[num]) + " customers;";
  }
  return out;
}

class BackupToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // /dev/shm is used when it is writable, else /tmp; mkdtemp makes a fresh directory for each
    // test, and TearDown removes all of it.
    std::string base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    char tmpl[64];
    std::snprintf(tmpl, sizeof tmpl, "%s/kelstore-backup-XXXXXX", base.c_str());
    root_ = ::mkdtemp(tmpl);
    data_ = root_ + "/data";
    dest_ = root_ + "/bk";
    fs::create_directories(data_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  ToolRun Run(const std::vector<std::string>& args) { return RunTool(args, root_); }

  std::string root_, data_, dest_;
};

TEST_F(BackupToolTest, SnapshotsTakenWhileAStationWorksAreSoundAndAgree) {
  test::Pipe stop, report;
  auto station = test::ChildProcess::Start([&] { return StationLoop(data_, stop, report); });
  // Let the station make its files and a few rounds first.
  for (int i = 0; i < 400 && !fs::exists(data_ + "/KLIENT.KST"); ++i) ::usleep(10000);
  ::usleep(300000);
  std::vector<std::string> snapshots;
  // Four backups are taken 150 ms apart while the station keeps writing, so each snapshot catches
  // it at a different point.
  for (int i = 0; i < 4; ++i) {
    ToolRun r = Run({"backup", data_, dest_});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "Longest wait of another station's commit: ")) << r.out;
    ::usleep(150000);
  }
  stop.Send('S');
  int32_t rounds = 0;
  // The station answers its round count within 30 seconds of the stop signal; a missing answer
  // fails the test.
  ASSERT_TRUE(report.ReceiveInt(&rounds, 30000));
  ASSERT_EQ(station.Wait(30000), 0);
  // More than two rounds means at least one cascade delete ran, since the first delete happens in
  // round 3.
  EXPECT_GT(rounds, 2);
  std::vector<std::string> all = dict::ListSnapshots(dest_);
  ASSERT_EQ(all.size(), 4u);
  for (const std::string& snapshot : all) {
    SCOPED_TRACE(snapshot);
    for (const auto& e : fs::directory_iterator(snapshot)) {
      // Only table files are checked; any other file in a snapshot is skipped.
      if (e.path().extension() != ".KST") continue;
      ToolRun c = Run({"check", e.path().string()});
      EXPECT_EQ(c.status, 0) << c.out << c.err;
    }
    EXPECT_EQ(Agreement(snapshot), "");
    EXPECT_FALSE(ReadTable(snapshot, TableId::kGorod).empty());
  }
  // The live files must also agree once the station has stopped.
  EXPECT_EQ(Agreement(data_), "");
}

TEST_F(BackupToolTest, RestoreIsRefusedWhileAStationHasAFileOpenAndKeepsWhatItReplaces) {
  // The data is built with 50 orders and backed up, then rebuilt with 70, so the restored
  // RABOTA.KST can be told apart from the one it replaces.
  ASSERT_EQ(Run({"demo", data_, "--orders", "50"}).status, 0);
  ToolRun b = Run({"backup", data_, dest_, "--check", "--keep", "3"});
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_TRUE(Contains(b.out, "every file checked")) << b.out;
  const std::string snapshot = dict::ListSnapshots(dest_).at(0);
  ASSERT_EQ(Run({"demo", data_, "--orders", "70"}).status, 0);
  const std::string rabota_now = ReadBytes(data_ + "/RABOTA.KST");

  test::Pipe to_child, to_parent;
  // The child holds RABOTA.KST open read-only with deny-none until it gets 'C'; it returns the
  // result of Close, so a failing close also fails Wait.
  auto child = test::ChildProcess::Start([&]() -> int {
    Table t(dict::Decl(TableId::kRabota));
    if (t.Open(data_ + "/RABOTA.KST", open_mode::kReadOnly | open_mode::kDenyNone) != 0) return 1;
    to_parent.Send('O');
    return to_child.Receive() == 'C' ? t.Close() : 2;
  });
  ASSERT_EQ(to_parent.Receive(), 'O');
  ToolRun r = Run({"restore", snapshot, data_});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Contains(r.err, "RABOTA.KST is open")) << r.err;
  // A refused restore must leave the open file byte for byte as it was.
  EXPECT_EQ(ReadBytes(data_ + "/RABOTA.KST"), rabota_now);
  to_child.Send('C');
  ASSERT_EQ(child.Wait(), 0);

  r = Run({"restore", snapshot, data_});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, "Restored 7 files")) << r.out;
  EXPECT_EQ(ReadBytes(data_ + "/RABOTA.KST"), ReadBytes(snapshot + "/RABOTA.KST"));
  // The replaced files are looked for in a directory of data_ whose name starts with "replaced-";
  // its path must appear in the tool's output.
  std::string side;
  for (const auto& e : fs::directory_iterator(data_))
    if (e.is_directory() && e.path().filename().string().rfind("replaced-", 0) == 0) side = e.path().string();
  ASSERT_FALSE(side.empty());
  EXPECT_TRUE(Contains(r.out, side)) << r.out;
  EXPECT_EQ(ReadBytes(side + "/RABOTA.KST"), rabota_now);
  // After the restore, RABOTA.KST holds the 50 orders of the snapshot, not the 70 it had before.
  EXPECT_EQ(ReadTable(data_, TableId::kRabota).size(), 50u);
}

TEST_F(BackupToolTest, ACopyThatFailsItsCheckLeavesNoSnapshot) {
  ASSERT_EQ(Run({"demo", data_, "--orders", "300"}).status, 0);
  std::string bytes = ReadBytes(data_ + "/RABOTA.KST");
  // Leaves the first 4096 bytes alone and flips bits in every 777th byte after them, so the file
  // still opens but its copy fails the check.
  for (size_t i = 4096; i < bytes.size(); i += 777) bytes[i] = char(bytes[i] ^ 0x5A);
  WriteBytes(data_ + "/RABOTA.KST", bytes);
  ToolRun r = Run({"backup", data_, dest_, "--check"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Contains(r.err, "the copy of RABOTA.KST fails its check, no snapshot made")) << r.err;
  // A failed check leaves no snapshot, and the backup lock file is the only entry left in the
  // destination.
  EXPECT_TRUE(dict::ListSnapshots(dest_).empty());
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dest_)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{dict::kBackupLockFile});
}

TEST_F(BackupToolTest, MisuseAndBadInputGetClearMessages) {
  ASSERT_EQ(Run({"demo", data_, "--orders", "10"}).status, 0);
  WriteBytes(root_ + "/afile", "x");
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;
  } cases[] = {
      {{"backup", data_}, 2, "missing arguments"},
      {{"backup", root_ + "/none", dest_}, 2, "no such data directory"},
      {{"backup", data_, root_ + "/afile"}, 2, "not a directory"},
      {{"backup", data_, dest_, "--keep", "0"}, 2, "--keep takes a number of snapshots from 1 (got '0')"},
      {{"backup", data_, dest_, "--keep", "many"}, 2, "--keep takes a number"},
      {{"backup", data_, data_}, 2, "must not be the data directory"},
      {{"backup", root_, dest_}, 2, "holds none of the table files"},
      {{"restore", dest_, data_}, 2, "no such snapshot directory"},
      {{"restore", data_, data_}, 2, "is not a snapshot"},
      {{"restore", data_}, 2, "missing arguments"},
      {{"autobackup", root_ + "/none"}, 2, "no such data directory"},
      {{"autobackup", data_, "--on", dest_, "--off"}, 2, "not both"},
      {{"autobackup", data_, "--keep", "3"}, 2, "--keep goes with --on"},
      {{"autobackup", data_, "--on", dest_, "--keep", "-1"}, 2, "--keep takes a number"},
  };
  // Misuse answers status 2 and a message on stderr; on failure the command line is printed with
  // the error output.
  for (const Case& c : cases) {
    ToolRun r = Run(c.args);
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    EXPECT_EQ(r.status, c.status) << line << "\n" << r.err;
    EXPECT_TRUE(Contains(r.err, c.message)) << line << "\n" << r.err;
  }
  // --help answers status 0 and prints usage on stdout for each of the three commands.
  for (const char* cmd : {"backup", "restore", "autobackup"}) {
    ToolRun r = Run({cmd, "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(Contains(r.out, std::string("Usage: kelstore ") + cmd)) << r.out;
  }
  // A snapshot missing one of its files restores nothing.
  ASSERT_EQ(Run({"backup", data_, dest_}).status, 0);
  const std::string snapshot = dict::ListSnapshots(dest_).at(0);
  // With one file removed from the snapshot, restore answers status 1 and leaves that file in the
  // data directory unchanged.
  fs::remove(snapshot + "/KUZOV.KST");
  const std::string before = ReadBytes(data_ + "/KUZOV.KST");
  ToolRun r = Run({"restore", snapshot, data_});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Contains(r.err, "KUZOV.KST is missing (the snapshot is incomplete)")) << r.err;
  EXPECT_EQ(ReadBytes(data_ + "/KUZOV.KST"), before);
}

TEST_F(BackupToolTest, AutobackupShowsAndSetsTheDailySetting) {
  ToolRun r = Run({"autobackup", data_});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Daily backup: off\n");
  // The directory is stored as given ("../bk"), while the message shows it joined to the data
  // directory.
  r = Run({"autobackup", data_, "--on", "../bk", "--keep", "7"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Contains(r.out, "Daily backup: on, into " + data_ + "/../bk, keeping the newest 7")) << r.out;
  dict::DailyBackupSetting s = dict::ReadDailyBackupSetting(data_);
  EXPECT_TRUE(s.daily);
  EXPECT_EQ(s.directory, "../bk");
  EXPECT_EQ(s.keep, 7);
  r = Run({"autobackup", data_, "--off"});
  EXPECT_EQ(r.out, "Daily backup: off\n");
  EXPECT_FALSE(dict::ReadDailyBackupSetting(data_).daily);
  // Turning daily backup off keeps the stored directory; only the daily flag is cleared.
  EXPECT_EQ(dict::ReadDailyBackupSetting(data_).directory, "../bk");
}

}  // namespace
}  // namespace kel::tool
