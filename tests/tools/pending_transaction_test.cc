// The tool tells one truth about a pending log: `info`, `check` and
// `export` decide a log of a multi-file transaction exactly as the engine's
// recovery does (its control file included), a header of zeros is the
// empty file to both, and `check` accepts every control file the engine
// writes at every step of a commit, telling its ids.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <cstdio>
#include <map>
#include <string>

#include "app/dictionary/tables.h"
#include "platform/file.h"
#include "storage/errors.h"
#include "storage/lock_area.h"
#include "storage/record_kinds.h"
#include "storage/store.h"
#include "storage/table.h"
#include "storage/transaction.h"
#include "tools/checker.h"
#include "tools/support/tool_testing.h"
#include "tools/table_file.h"

namespace kel {
namespace {

constexpr int kRW = open_mode::kReadWrite | open_mode::kDenyNone;

class PendingTransactionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::mkdir(dir_a_.c_str(), 0777), 0);
    ASSERT_EQ(::mkdir(dir_b_.c_str(), 0777), 0);
    for (const std::string& p : {a_, b_}) {
      Table t(dict::Decl(dict::TableId::kGorod));
      ASSERT_EQ(t.Create(p), 0);
      ASSERT_EQ(t.Open(p, kRW), 0);
      ASSERT_EQ(Add(t, 1, "Old"), 0);
      ASSERT_EQ(t.Close(), 0);
    }
  }
  void TearDown() override {
    Transactions().SetStepHook(nullptr);
    Transactions().Rollback();
  }
  static int Add(Table& t, uint32_t num, const char* name) {
    std::memset(t.record(), ' ', t.record_length());
    uint8_t* r = t.record();
    // GOR:NUM (packed decimal) and GOR:NOM.
    uint32_t n = num;
    uint8_t nib[8] = {0};
    for (int i = 7; i >= 1; --i) {
      nib[i] = uint8_t(n % 10);
      n /= 10;
    }
    for (int i = 0; i < 4; ++i) r[i] = uint8_t(nib[2 * i] << 4 | nib[2 * i + 1]);
    std::memcpy(r + 4, name, std::strlen(name));
    return t.Add();
  }

  // A two-file transaction whose process stops at `step`; the files then
  // hold what a killed process leaves. With `at_step`, runs at that moment
  // instead (the control file as it is then).
  void StopAt(const std::string& step, const std::function<void()>& at_step = nullptr) {
    std::map<std::string, std::string> saved;
    Transactions().SetStepHook([&](const char* s) {
      if (step != s) return;
      if (at_step) at_step();
      for (const std::string& p : {a_, b_, tcf_})
        saved[p] = platform::PathExists(p) ? test::ReadBytes(p) : std::string("\x01missing");
    });
    Table ta(dict::Decl(dict::TableId::kGorod)), tb(dict::Decl(dict::TableId::kGorod));
    ASSERT_EQ(ta.Open(a_, kRW), 0);
    ASSERT_EQ(tb.Open(b_, kRW), 0);
    ASSERT_EQ(Transactions().Logout(ta), 0);
    ASSERT_EQ(Transactions().Logout(tb), 0);
    ASSERT_EQ(Add(ta, 2, "New"), 0);
    ASSERT_EQ(Add(tb, 2, "New"), 0);
    ASSERT_EQ(Transactions().Commit(ta), 0);
    ta.Close();
    tb.Close();
    Transactions().SetStepHook(nullptr);
    for (const auto& [p, bytes] : saved) {
      if (bytes == "\x01missing") {
        std::remove(p.c_str());
      } else {
        test::WriteBytes(p, bytes);
      }
    }
  }
  size_t ExportedRows(const std::string& path) {
    test::ToolRun run = test::RunTool({"export", path}, scratch_.path());
    EXPECT_EQ(run.status, 0) << run.err;
    return size_t(std::count(run.out.begin(), run.out.end(), '\n')) - 1;
  }
  tool::CheckResult Check(const std::string& path) {
    tool::CheckResult r;
    tool::CheckOptions o;
    EXPECT_EQ(tool::CheckTableFile(path, o, &r), "");
    return r;
  }
  static std::string Notes(const tool::CheckResult& r) {
    std::string s;
    for (const std::string& p : r.problems) s += "problem: " + p + "\n";
    for (const std::string& n : r.notes) s += "note: " + n + "\n";
    return s;
  }

  test::ScratchDir scratch_;
  std::string dir_a_ = scratch_.path() + "/A";
  std::string dir_b_ = scratch_.path() + "/B";
  std::string a_ = dir_a_ + "/GOROD.KST";
  std::string b_ = dir_b_ + "/GOROD.KST";
  std::string tcf_ = dir_a_ + "/kelstore.tcf";   // A is enlisted first: its directory decides
};

// Stopped once both logs are durable but before the decision: the engine
// rolls both back, and so do info, check and export. Stopped after the
// decision: all of them roll both forward. None of them changes a file.
TEST_F(PendingTransactionTest, InfoCheckAndExportDecideAsRecoveryDoes) {
  struct Case {
    const char* step;
    size_t rows;
    const char* info;
  } cases[] = {
      {"logged", 1, "the next writer rolls it back"},
      {"decided", 2, "complete: the next writer replays it"},
  };
  const std::string base_a = test::ReadBytes(a_), base_b = test::ReadBytes(b_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    StopAt(c.step);
    const std::string raw_a = test::ReadBytes(a_), raw_b = test::ReadBytes(b_);
    for (const std::string& p : {a_, b_}) {
      EXPECT_EQ(ExportedRows(p), c.rows) << p;
      test::ToolRun run = test::RunTool({"info", p}, scratch_.path());
      EXPECT_NE(run.out.find(c.info), std::string::npos) << run.out;
      tool::CheckResult r = Check(p);
      EXPECT_TRUE(r.ok()) << Notes(r);
    }
    // The control file at this step is one the engine writes: check accepts it.
    if (platform::PathExists(tcf_)) {
      tool::CheckResult r = Check(tcf_);
      EXPECT_TRUE(r.ok()) << Notes(r);
    }
    EXPECT_EQ(test::ReadBytes(a_), raw_a);
    EXPECT_EQ(test::ReadBytes(b_), raw_b);
    // The engine agrees.
    for (const std::string& p : {a_, b_}) {
      Table t(dict::Decl(dict::TableId::kGorod));
      ASSERT_EQ(t.Open(p, kRW), 0);
      uint64_t n = 0;
      ASSERT_EQ(t.Records(&n), 0);
      EXPECT_EQ(n, c.rows) << p;
      t.Close();
    }
    test::WriteBytes(a_, base_a);
    test::WriteBytes(b_, base_b);
    std::remove(tcf_.c_str());
  }
}

// The control file missing while a log waits for its decision: the tools
// say the log is undecided and name the file; nothing is changed.
TEST_F(PendingTransactionTest, UndecidedLogIsReportedNamingItsControlFile) {
  StopAt("decided");
  ASSERT_EQ(std::rename(tcf_.c_str(), (tcf_ + ".away").c_str()), 0);
  const std::string raw_b = test::ReadBytes(b_);
  test::ToolRun run = test::RunTool({"info", b_}, scratch_.path());
  EXPECT_NE(run.out.find("undecided"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("A/kelstore.tcf"), std::string::npos) << run.out;
  tool::CheckResult r = Check(b_);
  EXPECT_FALSE(r.ok());
  EXPECT_NE(Notes(r).find("kelstore.tcf"), std::string::npos) << Notes(r);
  EXPECT_EQ(test::ReadBytes(b_), raw_b);
}

// Every control file the engine writes: after a committed transaction (a
// decision kept until swept), one whose data file still holds its log, and
// ids of the earlier shapes; a record of a shape no version writes is a
// problem.
TEST_F(PendingTransactionTest, CheckAcceptsEveryControlFileAndTellsItsIds) {
  StopAt("decided");
  tool::CheckResult r = Check(tcf_);
  EXPECT_TRUE(r.ok()) << Notes(r);
  EXPECT_NE(Notes(r).find("still pending"), std::string::npos) << Notes(r);
  {
    // A writer of each file rolls its log forward.
    for (const std::string& p : {a_, b_}) {
      Table t(dict::Decl(dict::TableId::kGorod));
      ASSERT_EQ(t.Open(p, kRW), 0);
      ASSERT_EQ(Add(t, 3, "Later"), 0);
      t.Close();
    }
  }
  r = Check(tcf_);
  EXPECT_TRUE(r.ok()) << Notes(r);
  EXPECT_NE(Notes(r).find("settled"), std::string::npos) << Notes(r);
  // Ids of the earlier shapes, and one of no shape.
  auto add = [&](uint32_t id, const std::string& data) {
    std::unique_ptr<platform::File> f;
    ASSERT_EQ(OpenTableFile(tcf_, kRW, &f), 0);
    Store c(std::move(f), SharingClass::kShared);
    c.EnterWriteState();
    ASSERT_EQ(c.BeginAccess(), 0);
    std::string key;
    PutLE32(key, id);
    c.Insert(MakeRecord(key, data));
    ASSERT_EQ(c.EndOperation(), 0);
    c.Close();
  };
  add(0x10, "");
  add(0xFFFFFF11, std::string("C/x/kelstore.tcf") + '\0' + "D/x/A.KST" + '\0');
  r = Check(tcf_);
  EXPECT_TRUE(r.ok()) << Notes(r);
  EXPECT_NE(Notes(r).find("id 16: pending or left behind"), std::string::npos) << Notes(r);
  add(0x12, "Zno shape");
  r = Check(tcf_);
  EXPECT_FALSE(r.ok());
  EXPECT_NE(Notes(r).find("id 18: its record has a shape no version writes"), std::string::npos) << Notes(r);
}

// A header of zeros (a first commit killed before its header) is the empty
// file to the tool as to the engine.
TEST_F(PendingTransactionTest, ZeroHeaderIsTheEmptyFile) {
  const std::string path = scratch_.path() + "/ZERO.KST";
  test::WriteBytes(path, std::string(512 + 4096, '\0'));
  tool::CheckResult r = Check(path);
  EXPECT_TRUE(r.ok()) << Notes(r);
  test::ToolRun run = test::RunTool({"info", path}, scratch_.path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("An empty file"), std::string::npos) << run.out;
  std::unique_ptr<platform::File> f;
  ASSERT_EQ(OpenTableFile(path, kRW, &f), 0);
  Store s(std::move(f), SharingClass::kShared);
  EXPECT_EQ(s.BeginAccess(), 0);
  EXPECT_EQ(s.First(), nullptr);
  s.EndAccess();
}

}  // namespace
}  // namespace kel
