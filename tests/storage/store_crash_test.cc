// Crash safety of the commit: for several workloads, a crash after every
// single write and every single flush of the commit - of the process (what
// it wrote stays) or of the power (any subset of the writes not yet flushed
// is lost, the last one kept torn at a sector boundary) - and a torn write at
// every write. Then the next writer, of every kind that can come next, must
// find exactly the state before or exactly the state after the commit and
// commit its own change on top of it into a sound file. Failed writes and
// flushes must make the commit answer the error with the file unchanged.
#include <errno.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/file.h"
#include "storage/errors.h"
#include "storage/store.h"
#include "support/power_loss.h"
#include "support/process.h"
#include "support/store_testing.h"

namespace kel {
namespace {

const bool kUseMemoryFiles = (test::UseMemoryFilesWhenPossible(), true);
using test::ReadFileBytes;
using test::WriteFileBytes;


using test::Model;
using test::OpenStore;

// A workload: builds the committed base state, then makes the changes of the
// commit under test (the model is updated alongside).
struct Workload {
  const char* name;
  std::function<void(Store&, Model&)> base;
  std::function<void(Store&, Model&)> change;
};

void InsertRange(Store& s, Model& m, int from, int to, size_t data) {
  for (int i = from; i < to; i++) {
    std::string k = test::KeyOf(uint32_t(i));
    std::string d(data, char('a' + i % 26));
    s.Insert(MakeRecord(k, d));
    m[k] = d;
  }
}

std::vector<Workload> Workloads() {
  return {
      {"the first commit of a new file",
       [](Store&, Model&) {},
       [](Store& s, Model& m) { InsertRange(s, m, 0, 300, 30); }},
      {"inserts that split pages and grow the tree",
       [](Store& s, Model& m) { InsertRange(s, m, 0, 200, 40); },
       [](Store& s, Model& m) { InsertRange(s, m, 200, 2200, 40); }},
      {"deletes that empty pages",
       [](Store& s, Model& m) { InsertRange(s, m, 0, 1500, 60); },
       [](Store& s, Model& m) {
         for (int i = 300; i < 1300; i++) {
           std::string k = test::KeyOf(uint32_t(i));
           s.Delete(s.FindExact(k));
           m.erase(k);
         }
       }},
      {"deletes that shrink the used end",
       [](Store& s, Model& m) { InsertRange(s, m, 0, 60, 3000); },
       [](Store& s, Model& m) {
         // Large records fill pages of the highest class: emptying them
         // moves the region's last pages into the freed slots and the used
         // end falls below the end of the tree still on disk.
         for (int i = 10; i < 50; i++) {
           std::string k = test::KeyOf(uint32_t(i));
           s.Delete(s.FindExact(k));
           m.erase(k);
         }
         InsertRange(s, m, 100, 104, 10);
       }},
      {"a commit that moves pages between regions",
       [](Store& s, Model& m) { InsertRange(s, m, 0, 600, 20); },
       [](Store& s, Model& m) {
         // Records grow in some pages (their images change class), others
         // shrink; relocation and compaction move pages that did not change.
         for (int i = 0; i < 600; i += 3) {
           std::string k = test::KeyOf(uint32_t(i));
           std::string d(i < 300 ? 140 : 2, 'G');
           s.ReplaceData(s.FindExact(k), d);
           m[k] = d;
         }
       }},
      {"mixed changes with a new number",
       [](Store& s, Model& m) { InsertRange(s, m, 0, 800, 30); },
       [](Store& s, Model& m) {
         std::mt19937 rng(5);
         for (int n = 0; n < 700; n++) {
           std::string k = test::KeyOf(rng() % 1600);
           RecordPtr f = s.FindExact(k);
           if (f) {
             s.Delete(f);
             m.erase(k);
           } else {
             std::string d(rng() % 90, 'q');
             s.Insert(MakeRecord(k, d));
             m[k] = d;
           }
         }
         s.SetLastNumber(4242);
       }},
  };
}

// Who writes next after the crash. The crashed commit's log must be rolled
// forward (or back) on disk before any of them writes.
enum class Follower {
  kFreshWriter,               // opens after the crash and writes at once
  kReaderThenWriter,          // opens after the crash, reads, then writes
  kDenyWriteReaderThenWriter, // the same, with the file to itself (deny write)
  kOpenBeforeTheCrash,        // had read the file before the crash; writes after it
};
constexpr Follower kFollowers[] = {Follower::kFreshWriter, Follower::kReaderThenWriter,
                                   Follower::kDenyWriteReaderThenWriter, Follower::kOpenBeforeTheCrash};
const char* FollowerName(Follower f) {
  switch (f) {
    case Follower::kFreshWriter: return "fresh writer";
    case Follower::kReaderThenWriter: return "reader then writer";
    case Follower::kDenyWriteReaderThenWriter: return "deny-write reader then writer";
    case Follower::kOpenBeforeTheCrash: return "open before the crash";
  }
  return "";
}

class StoreCrashTest : public ::testing::Test {
 protected:
  void TearDown() override { platform::DisarmFaults(); }

  OperationFrame frame_{"CRASH"};
  test::TempDir dir_;
  std::string path_ = dir_.File("C.KST");

  // Builds the base file; answers its bytes and fills before/after models.
  std::string Prepare(const Workload& w, Model* before, Model* after) {
    std::remove(path_.c_str());
    {
      auto s = OpenStore(path_);
      s->EnterWriteState();
      w.base(*s, *before);
      EXPECT_EQ(s->EndOperation(), 0);
      EXPECT_EQ(s->Close(), 0);
    }
    std::string bytes = ReadFileBytes(path_);
    {
      auto s = OpenStore(path_);
      s->EnterWriteState();
      *after = *before;
      EXPECT_EQ(s->BeginAccess(), 0);
      w.change(*s, *after);
      s->Discard();
    }
    WriteFileBytes(path_, bytes);
    return bytes;
  }

  // Runs the change and its commit under `plan`; answers the commit's code
  // and whether the simulated crash happened. The process "dies" with the
  // store: nothing of it is closed or written afterwards. The fault plan
  // stays armed (so that a power loss can still be chosen); the caller
  // disarms it.
  int RunCommit(const Workload& w, const platform::FaultPlan& plan, bool* crashed) {
    auto s = OpenStore(path_);
    s->EnterWriteState();
    EXPECT_EQ(s->BeginAccess(), 0);
    Model scratch;
    w.change(*s, scratch);
    platform::ArmFaults(plan);
    int rc = 0;
    try {
      rc = s->EndOperation();
    } catch (const InternalError&) {
      // A process that "lost power" may read back what it believes it wrote
      // and find it torn; it is dead anyway. A live one must not get here.
      if (!platform::GetFaultCounters().crashed) throw;
    }
    *crashed = platform::GetFaultCounters().crashed;
    return rc;
  }

  // The file as a fresh reader sees it: must be sound, without a pending
  // log (a writer came after the crash), and hold `want`.
  void ExpectSound(const Model& want, const std::string& where) {
    auto r = OpenStore(path_, test::kReadOnlyShared);
    ASSERT_EQ(r->BeginAccess(), 0) << where;
    EXPECT_FALSE(r->header().HasPendingLog()) << where << ": the log is still pending after a writer";
    r->CheckTree();
    EXPECT_EQ(test::Diff(want, test::ReadAll(*r)), "") << where;
    r->EndOperation();
  }

  // After a crash (and the chosen power loss): `follower` reads what the
  // file holds and adds a record of its own. Answers what it read.
  Model Follow(Follower follower, std::unique_ptr<Store> open_before, const std::string& where) {
    Model seen;
    std::unique_ptr<Store> s;
    switch (follower) {
      case Follower::kFreshWriter:
        s = OpenStore(path_);
        s->EnterWriteState();
        EXPECT_EQ(s->BeginAccess(), 0) << where;
        seen = test::ReadAll(*s);
        break;
      case Follower::kReaderThenWriter:
      case Follower::kDenyWriteReaderThenWriter: {
        const int mode = follower == Follower::kReaderThenWriter
                             ? test::kSharedMode
                             : int(open_mode::kReadWrite | open_mode::kDenyWrite);
        std::string raw = ReadFileBytes(path_);
        s = OpenStore(path_, mode);
        EXPECT_EQ(s->BeginAccess(), 0) << where;
        seen = test::ReadAll(*s);
        s->CheckTree();
        s->EndOperation();
        EXPECT_EQ(ReadFileBytes(path_), raw) << where << ": reading changed the file";
        s->EnterWriteState();
        EXPECT_EQ(s->BeginAccess(), 0) << where;
        EXPECT_EQ(test::Diff(seen, test::ReadAll(*s)), "") << where << ": reader and writer disagree";
        break;
      }
      case Follower::kOpenBeforeTheCrash:
        s = std::move(open_before);
        s->EnterWriteState();
        EXPECT_EQ(s->BeginAccess(), 0) << where;
        seen = test::ReadAll(*s);
        break;
    }
    s->Insert(MakeRecord("zz-follower", "mine"));
    EXPECT_EQ(s->EndOperation(), 0) << where;
    EXPECT_EQ(s->Close(), 0) << where;
    Model want = seen;
    want["zz-follower"] = "mine";
    ExpectSound(want, where);
    return seen;
  }

  // Answers 0 when `seen` is the state before the commit, 1 after.
  static int StateOf(const Model& before, const Model& after, const Model& seen, const std::string& where) {
    if (seen == before) return 0;
    EXPECT_EQ(test::Diff(after, seen), "") << where << ": neither before nor after";
    return 1;
  }
};

// A crash (of the process, or of the power) after every single write and
// flush of the commit. Under a power loss any subset of the writes not yet
// flushed may be lost and the last one kept torn at a sector boundary. The
// next writer - fresh, reading first, with the file to itself, or open since
// before the crash - must find the state before or after the commit and build
// on it soundly. Once everything flushed holds the new state, every loss
// must leave it; and that point, once reached, holds for every later one.
TEST_F(StoreCrashTest, EveryCrashPointAndPowerLossLeavesBeforeOrAfterForEveryNextWriter) {
  size_t total_points = 0, total_losses = 0, total_runs = 0;
  for (const Workload& w : Workloads()) {
    Model before, after;
    std::string base = Prepare(w, &before, &after);
    ASSERT_NE(before, after);
    size_t points = 0, losses_tried = 0;
    for (int kind = 0; kind < 2; kind++) {
      const char* kind_name[] = {"crash after write", "crash after flush"};
      int durable_state = 0;   // what losing every unflushed write leaves
      for (int64_t k = 0;; k++) {
        platform::FaultPlan plan;
        plan.track_unflushed = true;
        if (kind == 0) plan.crash_after_write = k;
        if (kind == 1) plan.crash_after_flush = k;
        // A first run finds how many writes a power cut could still lose.
        WriteFileBytes(path_, base);
        bool crashed = false;
        int rc = RunCommit(w, plan, &crashed);
        const size_t unflushed = platform::UnflushedChanges().size();
        platform::DisarmFaults();
        if (!crashed) {
          // Past the last write or flush: the commit simply succeeded.
          EXPECT_EQ(rc, 0);
          EXPECT_EQ(StateOf(before, after, Follow(Follower::kFreshWriter, nullptr, w.name), "clean"), 1);
          break;
        }
        points++;
        std::vector<test::LossCase> losses = test::LossesToTry(unflushed, uint32_t(k * 7 + kind));
        int lose_all_state = -1;
        for (size_t li = 0; li < losses.size(); ++li) {
          const test::LossCase& lc = losses[li];
          // With few unflushed writes every selection is followed by every
          // kind of next writer; with more, losing all and keeping all are,
          // and the other selections take them in turn.
          std::vector<Follower> followers;
          if (li < 2 || unflushed <= test::kLossExhaustive) {
            followers.assign(std::begin(kFollowers), std::end(kFollowers));
          } else {
            followers.push_back(kFollowers[li % 4]);
          }
          for (Follower f : followers) {
            std::string where = std::string(w.name) + ", " + kind_name[kind] + " " + std::to_string(k) + ", " +
                                lc.name + ", " + FollowerName(f);
            WriteFileBytes(path_, base);
            std::unique_ptr<Store> open_before;
            if (f == Follower::kOpenBeforeTheCrash) {
              open_before = OpenStore(path_);
              EXPECT_EQ(open_before->BeginAccess(), 0);
              EXPECT_EQ(test::Diff(before, test::ReadAll(*open_before)), "") << where;
              open_before->EndOperation();
            }
            try {
              RunCommit(w, plan, &crashed);
              ASSERT_TRUE(crashed) << where;
              ASSERT_EQ(platform::UnflushedChanges().size(), unflushed) << where << ": the run is not repeatable";
              ASSERT_EQ(platform::LosePower(lc.loss), 0) << where;
              platform::DisarmFaults();
              int state = StateOf(before, after, Follow(f, std::move(open_before), where), where);
              total_runs++;
              if (li == 0 && lose_all_state < 0) lose_all_state = state;
              if (lose_all_state == 1) {
                EXPECT_EQ(state, 1) << where << ": a durable commit was lost";
              }
            } catch (const InternalError& e) {
              platform::DisarmFaults();
              ADD_FAILURE() << where << ": internal error " << e.code();
            }
            if (::testing::Test::HasFailure()) return;
          }
        }
        losses_tried += losses.size();
        EXPECT_GE(lose_all_state, durable_state) << w.name << ", " << kind_name[kind] << " " << k
                                                 << ": a commit that was durable is no longer";
        durable_state = lose_all_state;
      }
      ASSERT_EQ(durable_state, 1) << w.name << ": the commit never became durable";
    }
    std::printf("[ power loss ] %-45s %3zu crash points, %4zu lost-write selections\n", w.name, points, losses_tried);
    total_points += points;
    total_losses += losses_tried;
  }
  std::printf("[ power loss ] in all: %zu crash points, %zu lost-write selections, %zu follow-ups\n", total_points,
              total_losses, total_runs);
}

// A write cut off half-way by a crash (not at a sector boundary) leaves
// the state before or after, for a fresh writer.
TEST_F(StoreCrashTest, TornWriteAtEveryWriteLeavesBeforeOrAfter) {
  for (const Workload& w : Workloads()) {
    Model before, after;
    std::string base = Prepare(w, &before, &after);
    for (int64_t k = 0;; k++) {
      WriteFileBytes(path_, base);
      platform::FaultPlan plan;
      plan.torn_write = k;
      bool crashed = false;
      std::string where = std::string(w.name) + ", torn write " + std::to_string(k);
      int rc = RunCommit(w, plan, &crashed);
      platform::DisarmFaults();
      if (!crashed) {
        EXPECT_EQ(rc, 0);
        break;
      }
      try {
        StateOf(before, after, Follow(Follower::kReaderThenWriter, nullptr, where), where);
      } catch (const InternalError& e) {
        ADD_FAILURE() << where << ": internal error " << e.code();
      }
      if (::testing::Test::HasFailure()) return;
    }
  }
}

TEST_F(StoreCrashTest, FailedWritesAndFlushesAnswerTheErrorAndLeaveTheFile) {
  for (const Workload& w : Workloads()) {
    Model before, after;
    std::string base = Prepare(w, &before, &after);
    for (int kind = 0; kind < 3; kind++) {
      for (int64_t k = 0;; k++) {
        WriteFileBytes(path_, base);
        platform::FaultPlan plan;
        plan.error = ENOSPC;
        if (kind == 0) plan.fail_write = k;
        if (kind == 1) plan.short_write = k;
        if (kind == 2) plan.fail_flush = k;
        auto s = OpenStore(path_);
        s->EnterWriteState();
        ASSERT_EQ(s->BeginAccess(), 0);
        Model scratch;
        w.change(*s, scratch);
        platform::ArmFaults(plan);
        int rc = s->EndOperation();
        platform::FaultCounters counters = platform::GetFaultCounters();
        platform::DisarmFaults();
        bool hit = kind == 2 ? counters.flushes > k : counters.writes > k;
        std::string where = std::string(w.name) + " kind " + std::to_string(kind) + " at " + std::to_string(k);
        if (!hit) {
          EXPECT_EQ(rc, 0) << where;
          break;
        }
        // The error is the commit's answer, unless the log was durable
        // already: the commit then stands and answers 0.
        if (rc != 0) {
          // A short write answers 5 (nothing says why); a failed write or
          // flush 90 with the operating-system error beside it.
          EXPECT_EQ(rc, kind == 1 ? 5 : platform::MapErrno(ENOSPC)) << where;
        }
        // The same store, at its next access, shows a committed state
        // (before, or after when only the final steps failed: the log is
        // complete and is rolled forward).
        s->EnterWriteState();
        ASSERT_EQ(s->BeginAccess(), 0) << where;
        Model now = test::ReadAll(*s);
        EXPECT_TRUE(now == before || now == after) << where;
        if (rc == 0) {
          EXPECT_EQ(now, after) << where;
        }
        s->EndOperation();
        s.reset();
        int state = StateOf(before, after, Follow(Follower::kReaderThenWriter, nullptr, where), where);
        EXPECT_EQ(state, now == after ? 1 : 0) << where;
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
}

}  // namespace
}  // namespace kel

namespace kel {
namespace {

// A commit right after another, whose final header was written without a
// flush: a power cut may bring back the header pointing at the first
// commit's log while the second commit is under way. The second commit
// writes nothing over that log before its first flush (its log goes below
// the last one or behind it), so after every crash point and every loss of
// unflushed writes of both commits a fresh writer finds the state before
// both, after the first, or after both, soundly; and once the first commit
// was durable it stays.
TEST_F(StoreCrashTest, ACommitRightAfterAnotherNeverLosesTheFirstsLog) {
  Model before, mid, after;
  {
    auto s = OpenStore(path_);
    s->EnterWriteState();
    InsertRange(*s, before, 0, 400, 40);
    ASSERT_EQ(s->EndOperation(), 0);
    ASSERT_EQ(s->Close(), 0);
  }
  const std::string base = ReadFileBytes(path_);
  // Two commits in a row by one store; each rewrites records whose pages
  // are in use (logged) and adds some (pages in new space).
  // (Without a store: the model only.)
  auto change = [](Store* s, Model& m, int round) {
    for (int i = round; i < 400; i += 7) {
      std::string k = test::KeyOf(uint32_t(i));
      std::string d(40 + round * 3, char('A' + round));
      if (s) s->ReplaceData(s->FindExact(k), d);
      m[k] = d;
    }
    for (int i = 1000 + round * 100; i < 1040 + round * 100; i++) {
      std::string k = test::KeyOf(uint32_t(i));
      std::string d(60, char('a' + i % 26));
      if (s) s->Insert(MakeRecord(k, d));
      m[k] = d;
    }
  };
  mid = before;
  change(nullptr, mid, 1);
  after = mid;
  change(nullptr, after, 2);
  // Answers whether the run crashed; `first_done` the counters after the
  // first commit.
  platform::FaultCounters first_done;
  auto run = [&](const platform::FaultPlan& plan) {
    WriteFileBytes(path_, base);
    auto s = OpenStore(path_);
    platform::ArmFaults(plan);
    try {
      Model scratch;
      s->EnterWriteState();
      if (s->BeginAccess() == 0) {
        change(s.get(), scratch, 1);
        s->EndOperation();
        first_done = platform::GetFaultCounters();
        s->EnterWriteState();
        if (s->BeginAccess() == 0) {
          change(s.get(), scratch, 2);
          s->EndOperation();
        }
      }
    } catch (const InternalError&) {
      if (!platform::GetFaultCounters().crashed) throw;
    }
    return platform::GetFaultCounters().crashed;
  };
  ASSERT_FALSE(run({}));
  const platform::FaultCounters clean_first = first_done;
  platform::DisarmFaults();
  size_t points = 0, selections = 0;
  for (int kind = 0; kind < 2; ++kind) {
    for (int64_t k = 0;; ++k) {
      platform::FaultPlan plan;
      plan.track_unflushed = true;
      (kind == 0 ? plan.crash_after_write : plan.crash_after_flush) = k;
      if (!run(plan)) {
        platform::DisarmFaults();
        break;
      }
      const size_t unflushed = platform::UnflushedChanges().size();
      platform::DisarmFaults();
      ++points;
      // The first commit is durable once its pointing header was flushed.
      const bool first_durable = kind == 1 ? k >= 1 : k >= clean_first.writes;
      std::vector<test::LossCase> losses = test::LossesToTry(unflushed, uint32_t(k * 5 + kind), 12);
      for (const test::LossCase& lc : losses) {
        const std::string where = std::string(kind == 0 ? "crash after write " : "crash after flush ") +
                                  std::to_string(k) + ", " + lc.name;
        ASSERT_TRUE(run(plan)) << where;
        ASSERT_EQ(platform::UnflushedChanges().size(), unflushed) << where << ": the run is not repeatable";
        ASSERT_EQ(platform::LosePower(lc.loss), 0) << where;
        platform::DisarmFaults();
        ++selections;
        try {
          auto s = OpenStore(path_);
          s->EnterWriteState();
          ASSERT_EQ(s->BeginAccess(), 0) << where;
          Model seen = test::ReadAll(*s);
          s->CheckTree();
          EXPECT_TRUE(seen == before || seen == mid || seen == after) << where << ": " << seen.size() << " records";
          if (first_durable) EXPECT_NE(seen, before) << where << ": the first commit was durable and is lost";
          s->Insert(MakeRecord("next", "writer"));
          EXPECT_EQ(s->EndOperation(), 0) << where;
        } catch (const InternalError& e) {
          ADD_FAILURE() << where << ": internal error " << e.code();
        }
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
  std::printf("[ power loss ] two commits in a row: %zu crash points, %zu lost-write selections\n", points, selections);
}

}  // namespace
}  // namespace kel
