// The writing commands share table files with the stations and with each
// other: imports into a file a station has open, several importers at once,
// waits for a file held denying writers and for another process's writes
// (announced after a second, limited by --wait), builds and demo data that
// wait for the file to themselves.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "app/dictionary/tables.h"
#include "platform/clock.h"
#include "storage/lock_area.h"
#include "storage/table.h"
#include "storage/transaction.h"
#include "storage/support/process.h"
#include "tools/support/tool_testing.h"

namespace kel::tool {
namespace {

using test::ReadBytes;
using test::RunTool;
using test::ScratchDir;
using test::ToolRun;
using test::WriteBytes;

constexpr int kShared = open_mode::kReadWrite | open_mode::kDenyNone;
constexpr int kDenyWrite = open_mode::kReadWrite | open_mode::kDenyWrite;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The program running in the background.
class ToolProcess {
 public:
  ToolProcess(const std::vector<std::string>& args, const std::string& scratch, int n)
      : out_(scratch + "/.out" + std::to_string(n)), err_(scratch + "/.err" + std::to_string(n)) {
    pid_ = ::fork();
    if (pid_ == 0) {
      int o = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int e = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(o, 1);
      ::dup2(e, 2);
      std::vector<char*> argv{const_cast<char*>(KELSTORE_BIN)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(KELSTORE_BIN, argv.data());
      ::_exit(127);
    }
  }
  ToolRun Wait() {
    ToolRun r;
    int st = 0;
    ::waitpid(pid_, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    r.out = ReadBytes(out_);
    r.err = ReadBytes(err_);
    return r;
  }

 private:
  pid_t pid_;
  std::string out_, err_;
};

class SharingTest : public ::testing::Test {
 protected:
  SharingTest() {
    Table t(decl_);
    EXPECT_EQ(t.Create(name_), 0);
  }
  ToolRun Run(const std::vector<std::string>& args) { return RunTool(args, dir_.path()); }
  // A CSV of cities numbered first..last.
  std::string Csv(const std::string& file, int first, int last) {
    std::string csv = "GOR:NUM,GOR:NOM\n";
    for (int i = first; i <= last; ++i) csv += std::to_string(i) + ",Город " + std::to_string(i) + "\n";
    WriteBytes(dir_ / file, csv);
    return dir_ / file;
  }
  // City number -> how often it is in the table.
  std::map<int, int> Numbers() {
    std::map<int, int> seen;
    ToolRun r = Run({"export", file_, "--record-order"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream in(r.out);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) ++seen[std::stoi(line.substr(0, line.find(',')))];
    return seen;
  }
  static std::map<int, int> Once(int first, int last) {
    std::map<int, int> m;
    for (int i = first; i <= last; ++i) m[i] = 1;
    return m;
  }
  // A station that opens the table with `mode` and keeps it for `ms`; with
  // `writing` it holds the writer's access all that time (a transaction).
  test::ChildProcess Station(int mode, int ms, bool writing = false) {
    return test::ChildProcess::Start([=, this] {
      Table t(decl_);
      if (t.Open(name_, mode) != 0) return 1;
      if (writing && (Transactions().Logout(t) != 0 || t.BeginWrite(Table::kNoLimit) != 0)) return 2;
      ready_.Send('R');
      ::usleep(ms * 1000);
      if (writing && Transactions().Rollback(t) != 0) return 3;
      return t.Close();
    });
  }

  ScratchDir dir_;
  const TableDecl& decl_ = dict::Decl(dict::TableId::kGorod);
  std::string name_ = dir_ / "GOROD";
  std::string file_ = dir_ / "GOROD.KST";
  test::Pipe ready_;
};

TEST_F(SharingTest, ImportIntoAFileAStationHasOpen) {
  auto station = Station(kShared, 4000);
  ASSERT_EQ(ready_.Receive(), 'R');
  ToolRun r = Run({"import", file_, Csv("small.csv", 1, 10)});
  EXPECT_EQ(r.status, 0) << r.err;
  // Too many rows for adding one by one cheaply, but the file is shared:
  // they go in as one transaction all the same.
  r = Run({"import", file_, Csv("large.csv", 11, 2500)});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Numbers(), Once(1, 2500));
  r = Run({"check", file_});
  EXPECT_EQ(r.status, 0) << r.out;
  station.Kill();
}

TEST_F(SharingTest, SeveralImportersAtOnceAddEveryRowExactlyOnce) {
  struct Part {
    int first, last;
  };
  const Part parts[] = {{1, 300}, {301, 600}, {601, 900}, {901, 2400}};
  std::vector<std::unique_ptr<ToolProcess>> running;
  for (size_t i = 0; i < std::size(parts); ++i) {
    const std::string csv = Csv("part" + std::to_string(i) + ".csv", parts[i].first, parts[i].last);
    running.push_back(std::make_unique<ToolProcess>(std::vector<std::string>{"import", file_, csv}, dir_.path(), int(i)));
  }
  for (auto& p : running) {
    ToolRun r = p->Wait();
    EXPECT_EQ(r.status, 0) << r.err;
  }
  EXPECT_EQ(Numbers(), Once(1, 2400));
  ToolRun r = Run({"check", file_});
  EXPECT_EQ(r.status, 0) << r.out;
  // The same rows again are refused as a whole, by one importer or several.
  running.clear();
  for (size_t i = 0; i < 2; ++i)
    running.push_back(std::make_unique<ToolProcess>(
        std::vector<std::string>{"import", file_, dir_ / ("part" + std::to_string(i) + ".csv")}, dir_.path(), int(i)));
  for (auto& p : running) {
    ToolRun again = p->Wait();
    EXPECT_EQ(again.status, 1);
    EXPECT_TRUE(Contains(again.err, "is already in the table; nothing was imported")) << again.err;
  }
  EXPECT_EQ(Numbers(), Once(1, 2400));
}

TEST_F(SharingTest, ImportWaitsForAFileHeldDenyingWriters) {
  auto holder = Station(kDenyWrite, 1800);
  ASSERT_EQ(ready_.Receive(), 'R');
  const uint64_t start = platform::TickCountMs();
  ToolRun r = Run({"import", file_, Csv("in.csv", 1, 5)});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_GE(platform::TickCountMs() - start, 1500u);
  EXPECT_TRUE(Contains(r.err, "is in use by another process; waiting for it (up to 60 s")) << r.err;
  EXPECT_EQ(Numbers(), Once(1, 5));
  EXPECT_EQ(holder.Wait(), 0);
}

TEST_F(SharingTest, ImportGivesUpAfterItsWait) {
  auto holder = Station(kDenyWrite, 6000);
  ASSERT_EQ(ready_.Receive(), 'R');
  const uint64_t start = platform::TickCountMs();
  ToolRun r = Run({"import", file_, Csv("in.csv", 1, 5), "--wait", "1"});
  EXPECT_EQ(r.status, 2);
  EXPECT_LT(platform::TickCountMs() - start, 4000u);
  EXPECT_TRUE(Contains(r.err, "still in use by another process after 1 s")) << r.err;
  holder.Kill();
  EXPECT_EQ(Numbers(), (std::map<int, int>{}));
}

TEST_F(SharingTest, ImportWaitsItsTurnBehindAnotherWriter) {
  auto writer = Station(kShared, 1800, /*writing=*/true);
  ASSERT_EQ(ready_.Receive(), 'R');
  ToolRun r = Run({"import", file_, Csv("in.csv", 1, 5)});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Contains(r.err, "is in use by another process; waiting")) << r.err;
  EXPECT_EQ(Numbers(), Once(1, 5));
  EXPECT_EQ(writer.Wait(), 0);

  auto slow = Station(kShared, 6000, /*writing=*/true);
  ASSERT_EQ(ready_.Receive(), 'R');
  r = Run({"import", file_, Csv("more.csv", 6, 9), "--wait", "1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Contains(r.err, "another process kept writing to")) << r.err;
  EXPECT_TRUE(Contains(r.err, "nothing was imported")) << r.err;
  slow.Kill();
  EXPECT_EQ(Numbers(), Once(1, 5));
}

TEST_F(SharingTest, BuildWaitsUntilNoOtherProcessWrites) {
  ASSERT_EQ(Run({"import", file_, Csv("in.csv", 1, 20)}).status, 0);
  auto station = Station(kShared, 1500);
  ASSERT_EQ(ready_.Receive(), 'R');
  ToolRun r = Run({"build", file_});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Contains(r.err, "is in use by another process; waiting")) << r.err;
  EXPECT_EQ(station.Wait(), 0);
}

TEST_F(SharingTest, DemoCreatesItsDirectoryAndReplacesTablesOnlyWhenFree) {
  const std::string nested = dir_ / "a/b/c";
  ToolRun r = Run({"demo", nested, "--orders", "10"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(ReadBytes(nested + "/RABOTA.KST").empty());
  WriteBytes(dir_ / "plain", "x");
  r = Run({"demo", dir_ / "plain"});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(Contains(r.err, "is not a directory")) << r.err;

  // A station has GOROD open in a directory of demo data: demo waits for it.
  auto station = test::ChildProcess::Start([&] {
    Table t(decl_);
    if (t.Open(nested + "/GOROD", kShared) != 0) return 1;
    ready_.Send('R');
    ::usleep(1500 * 1000);
    return t.Close();
  });
  ASSERT_EQ(ready_.Receive(), 'R');
  r = Run({"demo", nested, "--orders", "10"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Contains(r.err, "GOROD.KST is in use by another process; waiting")) << r.err;
  EXPECT_EQ(station.Wait(), 0);
}

}  // namespace
}  // namespace kel::tool
