// Crash safety of a two-file transaction in two directories: a simulated
// crash after every single write and every single flush of the commit (the
// control-file records, both files' phase 0, the decision, phase 1), each
// followed by power losses that keep chosen subsets of the unflushed writes
// (the last one kept torn at a sector boundary or not). After the crash the
// files are reopened by a fresh writer, by a reader that then writes, and
// by a process that had them open since before the transaction: both files
// must show the state before or both the state after, never one of each;
// once the state after has survived losing every unflushed write it must
// survive every later crash point; and once no log is pending the next
// transaction leaves both control files without ids.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/file.h"
#include "storage/errors.h"
#include "storage/lock_area.h"
#include "storage/record_kinds.h"
#include "storage/store.h"
#include "storage/table.h"
#include "storage/transaction.h"
#include "support/power_loss.h"
#include "support/process.h"
#include "support/store_testing.h"
#include "support/table_decls.h"
#include "support/two_city_files.h"

namespace kel {
namespace {

const bool kUseMemoryFiles = (test::UseMemoryFilesWhenPossible(), true);

using test::Model;
using test::PutDecimal;
using test::PutString;

enum class Follower { kFreshWriter, kReaderThenWriter, kOpenThroughout };
const char* FollowerName(Follower f) {
  switch (f) {
    case Follower::kFreshWriter: return "fresh writer";
    case Follower::kReaderThenWriter: return "reader then writer";
    case Follower::kOpenThroughout: return "open throughout";
  }
  return "";
}

// Every record but the marker, whose id differs from run to run.
Model Contents(Store& s) {
  Model m = test::ReadAll(s);
  m.erase(MarkerKey());
  return m;
}

// The two files in two directories (each with its control file's place),
// or in one.
class TransactionCrashTest : public test::TwoCityFiles, public ::testing::WithParamInterface<bool> {
 protected:
  TransactionCrashTest() : TwoCityFiles(40, "Base") {
    if (!GetParam()) {
      b_ = dir_a_ + "/GOROD2.KST";
      tcf_b_ = tcf_a_;
    }
  }
  void SetUp() override {
    TwoCityFiles::SetUp();
    // Stations after the crash reach the files by their names or through a
    // symlinked parent, in turn: what the files hold is the same for both.
    ASSERT_EQ(::symlink(dir_.path().c_str(), link_.c_str()), 0);
    base_a_ = test::ReadFileBytes(a_);
    base_b_ = test::ReadFileBytes(b_);
  }

  void Restore() {
    test::WriteFileBytes(a_, base_a_);
    test::WriteFileBytes(b_, base_b_);
    std::remove(tcf_a_.c_str());
    std::remove(tcf_b_.c_str());
  }

  // The transaction: adds, a change and a delete in each file, then COMMIT
  // under `plan`. The process "dies" afterwards: whatever it writes once
  // crashed is dropped. The plan stays armed for the power loss.
  int RunTransaction(const platform::FaultPlan& plan, bool* crashed) {
    int rc = 0;
    try {
      Table ta(decl_), tb(decl_);
      EXPECT_EQ(ta.Open(a_, kRW), 0);
      EXPECT_EQ(tb.Open(b_, kRW), 0);
      EXPECT_EQ(Transactions().Logout(ta), 0);
      EXPECT_EQ(Transactions().Logout(tb), 0);
      for (Table* t : {&ta, &tb}) {
        for (uint32_t i = 100; i < 160; ++i) EXPECT_EQ(AddCity(*t, i, "New" + std::to_string(i)), 0);
        PutDecimal(t->record(), 7);
        EXPECT_EQ(t->GetByKey(test::kGorNumKey), 0);
        PutString(t->record() + test::kGorNom, 50, "Changed");
        EXPECT_EQ(t->Put(), 0);
        PutDecimal(t->record(), 9);
        EXPECT_EQ(t->GetByKey(test::kGorNumKey), 0);
        EXPECT_EQ(t->Delete(), 0);
      }
      platform::ArmFaults(plan);
      rc = Transactions().Commit(ta);
      ta.Close();
      tb.Close();
    } catch (const InternalError&) {
      // A process that lost power may read back what it believes it wrote
      // and find it torn; it is dead anyway. A live one must not get here.
      if (!platform::GetFaultCounters().crashed) throw;
    }
    *crashed = platform::GetFaultCounters().crashed;
    return rc;
  }


  // Reads one file as `f` would, then writes through it; answers what it read.
  Model FollowOne(Follower f, const std::string& path, std::unique_ptr<Store> open_before, const std::string& where) {
    Model seen;
    std::unique_ptr<Store> s = f == Follower::kOpenThroughout ? std::move(open_before) : OpenData(path);
    if (f == Follower::kReaderThenWriter) {
      std::string raw = test::ReadFileBytes(path);
      EXPECT_EQ(s->BeginAccess(), 0) << where;
      seen = Contents(*s);
      s->EndOperation();
      EXPECT_EQ(test::ReadFileBytes(path), raw) << where << ": reading changed the file";
    }
    s->EnterWriteState();
    EXPECT_EQ(s->BeginAccess(), 0) << where;
    Model written = Contents(*s);
    if (f == Follower::kReaderThenWriter) {
      EXPECT_EQ(test::Diff(seen, written), "") << where << ": reader and writer disagree";
    }
    s->CheckTree();
    EXPECT_FALSE(s->header().HasPendingLog()) << where;
    EXPECT_EQ(s->EndOperation(), 0) << where;
    EXPECT_EQ(s->Close(), 0) << where;
    return written;
  }

  static int StateOf(const Model& before, const Model& after, const Model& seen, const std::string& where) {
    if (seen == before) return 0;
    EXPECT_EQ(test::Diff(after, seen), "") << where << ": neither before nor after";
    return 1;
  }


  // A later transaction over both files, without faults: it must succeed
  // and leave no id in the control files but its own decision (every
  // earlier one is settled by then and swept).
  void ExpectControlFilesClearAfterNextTransaction(const std::string& where) {
    Table ta(decl_), tb(decl_);
    ASSERT_EQ(ta.Open(a_, kRW), 0) << where;
    ASSERT_EQ(tb.Open(b_, kRW), 0) << where;
    ASSERT_EQ(Transactions().Logout(ta), 0);
    ASSERT_EQ(Transactions().Logout(tb), 0);
    EXPECT_EQ(AddCity(ta, 900, "Later"), 0);
    EXPECT_EQ(AddCity(tb, 900, "Later"), 0);
    EXPECT_EQ(Transactions().Commit(ta), 0) << where;
    EXPECT_EQ(ta.Close(), 0);
    EXPECT_EQ(tb.Close(), 0);
    std::set<uint32_t> ids = IdKeysIn(tcf_a_);
    if (tcf_b_ != tcf_a_)
      for (uint32_t id : IdKeysIn(tcf_b_)) EXPECT_TRUE(ids.insert(id).second) << where << ": id " << id << " twice";
    EXPECT_EQ(ids, std::set<uint32_t>{Transactions().last_id()}) << where << ": ids left in the control files";
  }

  // The same file through the symlinked parent.
  std::string Linked(const std::string& path) const { return link_ + path.substr(dir_.path().size()); }

  std::string base_a_, base_b_;
  std::string link_ = dir_.path() + "-link";
  ~TransactionCrashTest() override { ::unlink(link_.c_str()); }
};

TEST_P(TransactionCrashTest, EveryCrashPointAndPowerLossLeavesBothBeforeOrBothAfter) {
  OperationFrame frame("TXCRASH");
  Model before_a, before_b, after_a, after_b;
  {
    auto s = OpenData(a_);
    ASSERT_EQ(s->BeginAccess(), 0);
    before_a = Contents(*s);
    s->EndOperation();
    s = OpenData(b_);
    ASSERT_EQ(s->BeginAccess(), 0);
    before_b = Contents(*s);
    s->EndOperation();
  }
  {
    Restore();
    bool crashed = false;
    ASSERT_EQ(RunTransaction(platform::FaultPlan{}, &crashed), 0);
    platform::DisarmFaults();
    ASSERT_FALSE(crashed);
    after_a = FollowOne(Follower::kFreshWriter, a_, nullptr, "clean");
    after_b = FollowOne(Follower::kFreshWriter, b_, nullptr, "clean");
    ASSERT_NE(before_a, after_a);
    ASSERT_NE(before_b, after_b);
  }
  const Follower kFollowers[] = {Follower::kFreshWriter, Follower::kReaderThenWriter, Follower::kOpenThroughout};
  size_t points = 0, selections = 0, runs = 0;
  for (int kind = 0; kind < 2; ++kind) {
    const char* kind_name[] = {"crash after write", "crash after flush"};
    int durable_state = 0;
    std::string trail;
    for (int64_t k = 0;; ++k) {
      platform::FaultPlan plan;
      plan.track_unflushed = true;
      if (kind == 0) plan.crash_after_write = k;
      if (kind == 1) plan.crash_after_flush = k;
      Restore();
      bool crashed = false;
      int rc = RunTransaction(plan, &crashed);
      const size_t unflushed = platform::UnflushedChanges().size();
      platform::DisarmFaults();
      if (!crashed) {
        EXPECT_EQ(rc, 0);
        break;
      }
      ++points;
      std::vector<test::LossCase> losses = test::LossesToTry(unflushed, uint32_t(k * 13 + kind), 6);
      int lose_all_state = -1;
      trail += " " + std::to_string(k) + ":" + std::to_string(unflushed);
      for (size_t li = 0; li < losses.size(); ++li) {
        const test::LossCase& lc = losses[li];
        // With few unflushed writes every selection (all of them, see
        // LossesToTry) is followed by every kind of next writer.
        std::vector<Follower> followers;
        if (li == 0 || unflushed <= test::kLossExhaustive) {
          followers.assign(std::begin(kFollowers), std::end(kFollowers));
        } else {
          followers.push_back(kFollowers[(li + size_t(k)) % 3]);
        }
        for (Follower f : followers) {
          const std::string where = std::string(kind_name[kind]) + " " + std::to_string(k) + ", " + lc.name + ", " +
                                    FollowerName(f);
          Restore();
          std::unique_ptr<Store> open_a, open_b;
          if (f == Follower::kOpenThroughout) {
            open_a = OpenData(a_);
            open_b = OpenData(b_);
            EXPECT_EQ(open_a->BeginAccess(), 0);
            EXPECT_EQ(Contents(*open_a), before_a);
            open_a->EndOperation();
            EXPECT_EQ(open_b->BeginAccess(), 0);
            EXPECT_EQ(Contents(*open_b), before_b);
            open_b->EndOperation();
          }
          try {
            RunTransaction(plan, &crashed);
            ASSERT_TRUE(crashed) << where;
            ASSERT_EQ(platform::UnflushedChanges().size(), unflushed) << where << ": the run is not repeatable";
            ASSERT_EQ(platform::LosePower(lc.loss), 0) << where;
            platform::DisarmFaults();
            // Either file may be reached first.
            Model seen_a, seen_b;
            const bool linked = f != Follower::kOpenThroughout && (li + size_t(k) / 2) % 2 == 1;
            const std::string pa = linked ? Linked(a_) : a_, pb = linked ? Linked(b_) : b_;
            const std::string how = linked ? " (through the link)" : "";
            if ((li + size_t(k)) % 2 == 0) {
              seen_a = FollowOne(f, pa, std::move(open_a), where + ", A first" + how);
              seen_b = FollowOne(f, pb, std::move(open_b), where + ", A first" + how);
            } else {
              seen_b = FollowOne(f, pb, std::move(open_b), where + ", B first" + how);
              seen_a = FollowOne(f, pa, std::move(open_a), where + ", B first" + how);
            }
            int state_a = StateOf(before_a, after_a, seen_a, where + " (A)");
            int state_b = StateOf(before_b, after_b, seen_b, where + " (B)");
            ASSERT_EQ(state_a, state_b) << where << ": one file before, the other after";
            ++runs;
            if (li == 0 && lose_all_state < 0) lose_all_state = state_a;
            if (lose_all_state == 1) {
              EXPECT_EQ(state_a, 1) << where << ": a decided transaction was lost";
            }
            ExpectControlFilesClearAfterNextTransaction(where);
          } catch (const InternalError& e) {
            platform::DisarmFaults();
            ADD_FAILURE() << where << ": internal error " << e.code();
          }
          if (::testing::Test::HasFailure()) return;
        }
      }
      selections += losses.size();
      EXPECT_GE(lose_all_state, durable_state) << kind_name[kind] << " " << k << ": a durable transaction is no longer";
      durable_state = lose_all_state;
    }
    EXPECT_EQ(durable_state, 1) << kind_name[kind] << ": the transaction never became durable";
    std::printf("[ crash points ] %s: point:unflushed writes =%s\n", kind_name[kind], trail.c_str());
  }
  std::printf("[ power loss ] two files, %s: %zu crash points, %zu lost-write selections, %zu follow-ups\n",
              GetParam() ? "two directories" : "one directory", points, selections, runs);
}

INSTANTIATE_TEST_SUITE_P(Directories, TransactionCrashTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Two" : "One"; });

}  // namespace
}  // namespace kel
