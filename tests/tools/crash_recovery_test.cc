// After a crash in the middle of a commit, whoever writes next - a fresh
// process, one that reads first, one that had the file open all along, on the
// crashed table or on another table of the same file - must roll the pending
// log forward (or back) before its own change, so that `kelstore check`
// finds the file sound, holding the state before or after the crashed commit
// plus the new change, with every earlier record intact. Crashes are of the
// process and of the power (unflushed writes lost, the last one kept torn).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/file.h"
#include "storage/errors.h"
#include "storage/lock_area.h"
#include "storage/table.h"
#include "storage/transaction.h"
#include "storage/support/power_loss.h"
#include "storage/support/process.h"
#include "storage/support/table_decls.h"
#include "tools/checker.h"
#include "tools/support/tool_testing.h"

namespace kel {
namespace {

using test::GetDecimal;
using test::GetString;
using test::PutDecimal;
using test::PutString;
using Rows = std::map<uint32_t, std::string>;

constexpr int kShared = open_mode::kReadWrite | open_mode::kDenyNone;

std::string CheckProblems(const std::string& path) {
  tool::CheckResult result;
  std::string bad = tool::CheckTableFile(path, {}, &result);
  if (!bad.empty()) return bad;
  std::string s;
  for (const std::string& p : result.problems) s += p + "\n";
  return s;
}

// ---- the tool: an import crashed in its commit, then another import --------

class ImportAfterCrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(test::RunInProcess({"demo", dir_.path()}).status, 0);
    path_ = dir_ / "GOROD.KST";
    base_ = test::ReadBytes(path_);
    std::ofstream rows(dir_ / "rows.csv");
    rows << "GOR:NUM,GOR:NOM\n";
    for (int i = 0; i < 300; ++i) rows << 1000 + i << ",Город " << i << "\n";
    std::ofstream one(dir_ / "one-row.csv");
    one << "GOR:NUM,GOR:NOM\n5000,Последний\n";
  }
  void TearDown() override { platform::DisarmFaults(); }

  // Lines of the export, header excluded.
  std::vector<std::string> Export() {
    test::ToolRun r = test::RunInProcess({"export", path_});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines;
    size_t at = r.out.find('\n');
    while (at != std::string::npos && at + 1 < r.out.size()) {
      size_t next = r.out.find('\n', at + 1);
      lines.push_back(r.out.substr(at + 1, next - at - 1));
      at = next;
    }
    return lines;
  }

  test::ScratchDir dir_;
  std::string path_;
  std::string base_;
};

TEST_F(ImportAfterCrashTest, TheNextImportRollsTheCrashedCommitForwardFirst) {
  std::vector<std::string> before = Export();
  ASSERT_EQ(before.size(), 50u);
  // How many writes and flushes the import makes.
  platform::ArmFaults({});
  ASSERT_EQ(test::RunInProcess({"import", path_, dir_ / "rows.csv"}).status, 0);
  const platform::FaultCounters clean = platform::GetFaultCounters();
  platform::DisarmFaults();
  ASSERT_GT(clean.flushes, 1);
  int seen_after = 0;
  for (int kind = 0; kind < 2; ++kind) {
    const int64_t points = kind == 0 ? clean.writes : clean.flushes;
    for (int64_t k = 0; k < points; ++k) {
      for (bool lose : {false, true}) {
        std::string where = std::string(kind == 0 ? "crash after write " : "crash after flush ") +
                            std::to_string(k) + (lose ? ", unflushed writes lost" : "");
        SCOPED_TRACE(where);
        test::WriteBytes(path_, base_);
        platform::FaultPlan plan;
        plan.track_unflushed = true;
        (kind == 0 ? plan.crash_after_write : plan.crash_after_flush) = k;
        platform::ArmFaults(plan);
        test::RunInProcess({"import", path_, dir_ / "rows.csv"});
        ASSERT_TRUE(platform::GetFaultCounters().crashed);
        const size_t unflushed = platform::UnflushedChanges().size();
        ASSERT_EQ(platform::LosePower({std::vector<bool>(unflushed, !lose), false}), 0);
        platform::DisarmFaults();

        ASSERT_EQ(CheckProblems(path_), "");
        std::vector<std::string> crashed = Export();
        ASSERT_TRUE(crashed.size() == 50 || crashed.size() == 350) << crashed.size();
        test::ToolRun r = test::RunInProcess({"import", path_, dir_ / "one-row.csv"});
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(CheckProblems(path_), "");
        std::vector<std::string> now = Export();
        ASSERT_EQ(now.size(), crashed.size() + 1);
        for (const std::string& line : before) EXPECT_NE(std::find(now.begin(), now.end(), line), now.end()) << line;
        EXPECT_NE(std::find(now.begin(), now.end(), "5000,Последний"), now.end());
        seen_after += crashed.size() == 350;
      }
    }
  }
  EXPECT_GT(seen_after, 0) << "no crash point left the import's commit complete";
  std::printf("[ power loss ] import: %lld crash points, each with the unflushed writes kept and lost; "
              "%d left the import's rows\n",
              static_cast<long long>(clean.writes + clean.flushes), seen_after);
}

// ---- tables: every kind of next writer, on either table of the file --------

// Where the next writer comes from.
enum class Follower { kFreshWriter, kReaderThenWriter, kOpenBeforeTheCrash };
const char* FollowerName(Follower f) {
  switch (f) {
    case Follower::kFreshWriter: return "fresh writer";
    case Follower::kReaderThenWriter: return "reader then writer";
    case Follower::kOpenBeforeTheCrash: return "a process open before the crash";
  }
  return "";
}

class TableCrashTest : public ::testing::Test {
 public:
  std::string Name(const char* table) const { return file_ + "\\!" + table; }

 protected:
  void TearDown() override { platform::DisarmFaults(); }

  // Every row of `table` through its number key; the name key and the
  // counts must agree with it.
  Rows Read(const char* table) {
    Rows rows;
    Table t(decl_);
    EXPECT_EQ(t.Open(Name(table), kShared), 0);
    if (!t.is_open()) return rows;
    EXPECT_EQ(t.SetKey(test::kGorNumKey), 0);
    while (t.Next() == 0) rows[GetDecimal(t.record())] = GetString(t.record() + test::kGorNom, 50);
    size_t by_name = 0;
    EXPECT_EQ(t.SetKey(test::kGorNomKey), 0);
    while (t.Next() == 0) ++by_name;
    uint64_t count = 0;
    EXPECT_EQ(t.Records(&count), 0);
    EXPECT_EQ(by_name, rows.size());
    EXPECT_EQ(count, rows.size());
    return rows;
  }

  // Tables A (100 rows) and B (30 rows) in one file.
  void MakeBase() {
    std::remove(file_.c_str());
    for (const char* table : {"A", "B"}) {
      Table t(decl_);
      ASSERT_EQ(t.Create(Name(table)), 0);
      ASSERT_EQ(t.Open(Name(table), kShared), 0);
      t.SetStream(true);
      for (uint32_t i = 1; i <= (table[0] == 'A' ? 100u : 30u); ++i) {
        test::SetCity(t.record(), i, std::string(table) + " row " + std::to_string(i));
        ASSERT_EQ(t.Add(), 0);
      }
    }
    base_ = test::ReadBytes(file_);
    a_before_ = Read("A");
    b_before_ = Read("B");
    a_after_ = a_before_;
    for (uint32_t i = 101; i <= 250; ++i) a_after_[i] = "A new " + std::to_string(i);
    for (uint32_t i = 10; i < 60; i += 2) a_after_[i] = "A changed " + std::to_string(i);
    for (uint32_t i = 61; i < 90; i += 3) a_after_.erase(i);
  }

  // The crashed commit: adds, changes and deletes in table A, deferred by
  // stream mode into one commit at the flush.
  void ChangeA(Table& t) {
    t.SetStream(true);
    for (uint32_t i = 101; i <= 250; ++i) {
      test::SetCity(t.record(), i, "A new " + std::to_string(i));
      ASSERT_EQ(t.Add(), 0);
    }
    for (uint32_t i = 10; i < 60; i += 2) {
      PutDecimal(t.record(), i);
      ASSERT_EQ(t.GetByKey(test::kGorNumKey), 0);
      PutString(t.record() + test::kGorNom, 50, "A changed " + std::to_string(i));
      ASSERT_EQ(t.Put(), 0);
    }
    for (uint32_t i = 61; i < 90; i += 3) {
      PutDecimal(t.record(), i);
      ASSERT_EQ(t.GetByKey(test::kGorNumKey), 0);
      ASSERT_EQ(t.Delete(), 0);
    }
  }

  // Runs the change and its commit under `plan`, then the process "dies".
  bool Crash(const platform::FaultPlan& plan) {
    Table t(decl_);
    EXPECT_EQ(t.Open(Name("A"), kShared), 0);
    ChangeA(t);
    // Stream mode deferred every change: the flush makes one commit.
    EXPECT_EQ(test::ReadBytes(file_), base_) << "a commit ran before the flush";
    platform::ArmFaults(plan);
    t.Flush();
    after_flush_ = platform::GetFaultCounters();
    const bool crashed = after_flush_.crashed;
    // Whatever the dead process still does (closing) is dropped with the
    // power; what stays on disk is decided by the loss chosen afterwards.
    t.Close();
    return crashed;
  }

  // The next writer adds row 9000 to `target`. A process open before the
  // crash is started by the caller (Prepare); the others act here.
  int FollowHere(Follower f, const char* target) {
    Table t(decl_);
    if (t.Open(Name(target), kShared) != 0) return 1;
    if (f == Follower::kReaderThenWriter) {
      Read("A");
      Read("B");
      if (t.SetKey(test::kGorNumKey) != 0) return 2;
      while (t.Next() == 0) {
      }
    }
    test::SetCity(t.record(), 9000, "next writer");
    return t.Add();
  }

  // A real process that opens `target`, reads it, tells the parent and
  // waits; told to go on, it adds row 9000 and answers the code.
  test::ChildProcess StartOpenBefore(const char* target, test::Pipe& ready, test::Pipe& go) {
    std::string name = Name(target);
    return test::ChildProcess::Start([&, name]() -> int {
      Table t(decl_);
      if (t.Open(name, kShared) != 0) return 101;
      if (t.SetKey(test::kGorNumKey) != 0) return 102;
      while (t.Next() == 0) {
      }
      ready.Send('R');
      if (go.Receive(60000) != 'G') return 103;
      test::SetCity(t.record(), 9000, "next writer");
      int rc = t.Add();
      t.Close();
      return rc;
    });
  }

  // The writes and flushes made up to the end of the commit (closing the
  // table writes more: the crash points are those of the commit).
  platform::FaultCounters after_flush_;
  test::ScratchDir dir_;
  std::string file_ = dir_ / "T.KST";
  TableDecl decl_ = test::GorodDecl();
  std::string base_;
  Rows a_before_, a_after_, b_before_;
};

TEST_F(TableCrashTest, EveryNextWriterOnEitherTableBuildsOnBeforeOrAfter) {
  MakeBase();
  ASSERT_EQ(a_before_.size(), 100u);
  ASSERT_FALSE(Crash({}));
  const platform::FaultCounters clean = after_flush_;
  platform::DisarmFaults();
  test::WriteBytes(file_, base_);
  const Follower followers[] = {Follower::kFreshWriter, Follower::kReaderThenWriter, Follower::kOpenBeforeTheCrash};
  size_t points = 0, selections = 0, runs = 0;
  for (int kind = 0; kind < 2; ++kind) {
    const int64_t count = kind == 0 ? clean.writes : clean.flushes;
    for (int64_t k = 0; k < count; ++k) {
      platform::FaultPlan plan;
      plan.track_unflushed = true;
      (kind == 0 ? plan.crash_after_write : plan.crash_after_flush) = k;
      test::WriteBytes(file_, base_);
      ASSERT_TRUE(Crash(plan));
      const size_t unflushed = platform::UnflushedChanges().size();
      platform::DisarmFaults();
      ++points;
      std::vector<test::LossCase> losses = test::LossesToTry(unflushed, uint32_t(k), 6);
      selections += losses.size();
      for (size_t li = 0; li < losses.size(); ++li) {
        // With few unflushed writes (every selection tried, see
        // LossesToTry) every kind of next writer follows each selection on
        // table A, the one the crashed commit changed; otherwise, and on
        // table B, they take the selections in turn.
        for (int run = 0; run < 6; ++run) {
          const int fi = run / 2;
          const char* target = run % 2 == 0 ? "A" : "B";
          const Follower f = followers[(li + size_t(fi) + (target[0] == 'B')) % 3];
          if (fi > 0 && (unflushed > test::kLossExhaustive || target[0] == 'B')) continue;
          std::string where = std::string(kind == 0 ? "crash after write " : "crash after flush ") +
                              std::to_string(k) + ", " + losses[li].name + ", " + FollowerName(f) + " on " + target;
          SCOPED_TRACE(where);
          test::WriteBytes(file_, base_);
          test::Pipe ready, go;
          std::optional<test::ChildProcess> child;
          if (f == Follower::kOpenBeforeTheCrash) {
            child.emplace(StartOpenBefore(target, ready, go));
            ASSERT_EQ(ready.Receive(), 'R');
          }
          ASSERT_TRUE(Crash(plan));
          ASSERT_EQ(platform::LosePower(losses[li].loss), 0);
          platform::DisarmFaults();
          if (f == Follower::kOpenBeforeTheCrash) {
            go.Send('G');
            ASSERT_EQ(child->Wait(60000), 0);
          } else {
            ASSERT_EQ(FollowHere(f, target), 0);
          }
          ++runs;
          ASSERT_EQ(CheckProblems(file_), "");
          Rows a = Read("A"), b = Read("B");
          Rows* changed = target[0] == 'A' ? &a : &b;
          ASSERT_EQ(changed->count(9000), 1u);
          changed->erase(9000);
          EXPECT_TRUE(a == a_before_ || a == a_after_) << "table A holds " << a.size() << " rows";
          EXPECT_EQ(b, b_before_);
          if (::testing::Test::HasFailure()) return;
        }
      }
    }
  }
  std::printf("[ power loss ] two tables: %zu crash points, %zu lost-write selections, %zu next writers\n", points,
              selections, runs);
}

// Every way a table enters write state, as the next writer after a crash of
// the commit in table A (at every write and every flush, losing every
// unflushed write or none): each must first settle the crashed commit and
// then make its own change on top of the state before or the state after,
// and the file must stay sound with table B untouched.
struct NextWriter {
  const char* name;
  int mode;                                      // its open mode (an exclusive one for the builds)
  std::function<int(TableCrashTest&, Table&)> write;   // on table A, open in `mode`
  // What table A (or `result_table`) holds after it, given what A held.
  std::function<Rows(Rows)> expect;
  const char* result_table = "A";
  bool opens = true;                             // false: it works on the closed table by name
};

int GetCity(Table& t, uint32_t number) {
  PutDecimal(t.record(), number);
  return t.GetByKey(test::kGorNumKey);
}

const NextWriter kNextWriters[] = {
    {"ADD", kShared,
     [](TableCrashTest&, Table& t) {
       test::SetCity(t.record(), 9000, "next writer");
       return t.Add();
     },
     [](Rows r) { r[9000] = "next writer"; return r; }},
    {"PUT", kShared,
     [](TableCrashTest&, Table& t) {
       if (int rc = GetCity(t, 5)) return rc;
       PutString(t.record() + test::kGorNom, 50, "next writer");
       return t.Put();
     },
     [](Rows r) { r[5] = "next writer"; return r; }},
    {"PUTfileptr", kShared,
     [](TableCrashTest&, Table& t) {
       if (int rc = GetCity(t, 5)) return rc;
       const uint32_t pointer = t.Pointer();
       test::SetCity(t.record(), 5, "next writer");
       return t.PutAt(pointer);
     },
     [](Rows r) { r[5] = "next writer"; return r; }},
    {"DELETE", kShared,
     [](TableCrashTest&, Table& t) {
       if (int rc = GetCity(t, 7)) return rc;
       return t.Delete();
     },
     [](Rows r) { r.erase(7); return r; }},
    {"APPEND, then BUILD", open_mode::kReadWrite | open_mode::kDenyAll,
     [](TableCrashTest&, Table& t) {
       test::SetCity(t.record(), 9000, "next writer");
       if (int rc = t.Append()) return rc;
       return t.Build({});
     },
     [](Rows r) { r[9000] = "next writer"; return r; }},
    {"BUILD", open_mode::kReadWrite | open_mode::kDenyAll, [](TableCrashTest&, Table& t) { return t.Build({}); },
     [](Rows r) { return r; }},
    {"EMPTY", open_mode::kReadWrite | open_mode::kDenyAll, [](TableCrashTest&, Table& t) { return t.Empty(); },
     [](Rows) { return Rows(); }},
    {"LOGOUT, ADD, COMMIT", kShared,
     [](TableCrashTest&, Table& t) {
       if (int rc = Transactions().Logout(t)) return rc;
       test::SetCity(t.record(), 9000, "next writer");
       if (int rc = t.Add()) {
         Transactions().Rollback();
         return rc;
       }
       return Transactions().Commit(t);
     },
     [](Rows r) { r[9000] = "next writer"; return r; }},
    {"STREAM, ADD, FLUSH", kShared,
     [](TableCrashTest&, Table& t) {
       t.SetStream(true);
       test::SetCity(t.record(), 9000, "next writer");
       if (int rc = t.Add()) return rc;
       return t.Flush();
     },
     [](Rows r) { r[9000] = "next writer"; return r; }},
    {"COPY into table C", 0,
     [](TableCrashTest& f, Table& t) { return t.Copy(f.Name("A"), f.Name("C")); },
     [](Rows r) { return r; }, "C", false},
    {"RENAME to table D", 0,
     [](TableCrashTest& f, Table& t) { return t.Rename(f.Name("A"), f.Name("D")); },
     [](Rows r) { return r; }, "D", false},
};

TEST_F(TableCrashTest, EveryWayIntoWriteStateAsTheNextWriterBuildsOnBeforeOrAfter) {
  MakeBase();
  ASSERT_FALSE(Crash({}));
  const platform::FaultCounters clean = after_flush_;
  platform::DisarmFaults();
  size_t runs = 0;
  for (const NextWriter& w : kNextWriters) {
    const Rows from_before = w.expect(a_before_), from_after = w.expect(a_after_);
    size_t seen_before = 0, seen_after = 0;
    for (int kind = 0; kind < 2; ++kind) {
      const int64_t count = kind == 0 ? clean.writes : clean.flushes;
      for (int64_t k = 0; k < count; ++k) {
        for (bool keep : {false, true}) {
          platform::FaultPlan plan;
          plan.track_unflushed = true;
          (kind == 0 ? plan.crash_after_write : plan.crash_after_flush) = k;
          std::string where = std::string(w.name) + (kind == 0 ? ", crash after write " : ", crash after flush ") +
                              std::to_string(k) + (keep ? ", unflushed writes kept" : ", unflushed writes lost");
          SCOPED_TRACE(where);
          test::WriteBytes(file_, base_);
          ASSERT_TRUE(Crash(plan));
          platform::PowerLoss loss;
          loss.keep.assign(platform::UnflushedChanges().size(), keep);
          ASSERT_EQ(platform::LosePower(loss), 0);
          platform::DisarmFaults();
          {
            Table t(decl_);
            if (w.opens) {
              ASSERT_EQ(t.Open(Name("A"), w.mode), 0);
            }
            ASSERT_EQ(w.write(*this, t), 0);
          }
          ++runs;
          ASSERT_EQ(CheckProblems(file_), "");
          const Rows now = Read(w.result_table);
          if (now == from_before) {
            ++seen_before;
          } else {
            EXPECT_EQ(now, from_after) << "table " << w.result_table << " holds " << now.size()
                                       << " rows: neither before nor after, with the writer's change";
            ++seen_after;
          }
          if (std::string(w.result_table) == "C") {
            const Rows a = Read("A");   // the copy's source stays as it was found
            EXPECT_TRUE(a == a_before_ || a == a_after_);
            EXPECT_EQ(a, now);
          }
          EXPECT_EQ(Read("B"), b_before_);
          if (::testing::Test::HasFailure()) return;
        }
      }
    }
    // Both outcomes occur: the crash points reach past the commit's decision
    // (EMPTY leaves the same either way).
    if (from_before != from_after) {
      EXPECT_GT(seen_before, 0u) << w.name;
      EXPECT_GT(seen_after, 0u) << w.name;
    }
  }
  std::printf("[ next writers ] %zu kinds of next writer, %lld crash points, %zu runs\n",
              std::size(kNextWriters), static_cast<long long>(clean.writes + clean.flushes), runs);
}

}  // namespace
}  // namespace kel
