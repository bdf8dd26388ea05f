// Waits and transactions between real processes: a held record waited for
// and then read, stations in stream mode that wait for each other's holds
// without locking each other up, LOCK with and without a time limit, a
// second process reading both files of a multi-file commit (the old state
// before it, the new one after, never one of each), and a commit whose copy
// home fails after its log was durable, seen by a process open throughout.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "platform/clock.h"
#include "platform/file.h"
#include "storage/lock_area.h"
#include "storage/store.h"
#include "storage/table.h"
#include "storage/transaction.h"
#include "support/process.h"
#include "support/store_testing.h"
#include "support/table_decls.h"
#include "support/two_city_files.h"

namespace kel {
namespace {

using test::GetString;
using test::PutDecimal;
using test::PutString;

class TransactionProcessTest : public test::TwoCityFiles {
 protected:
  TransactionProcessTest() : TwoCityFiles(3, "City") {}
  // Record number of city `num`, 0 when missing.
  uint32_t RecnoOf(Table& t, uint32_t num) {
    PutDecimal(t.record(), num);
    return t.GetByKey(test::kGorNumKey) == 0 ? t.Pointer() : 0;
  }
  // A code for what an open table holds: the number of cities, times 10,
  // plus 1 when city 50 ("New") is there.
  static int Shape(Table& t) {
    uint64_t n = 0;
    if (t.Records(&n) != 0) return -1;
    PutDecimal(t.record(), 50);
    return int(n) * 10 + (t.GetByKey(test::kGorNumKey) == 0 ? 1 : 0);
  }

  test::Pipe to_child_, to_parent_;
};

TEST_F(TransactionProcessTest, HeldRecordIsWaitedForAndThenRead) {
  auto child = test::ChildProcess::Start([this] {
    Table t(decl_);
    if (t.Open(a_, kRW) != 0 || t.Hold() != 0 || t.GetByPointer(2) != 0) return 1;
    to_parent_.Send('H');
    ::usleep(600 * 1000);
    PutString(t.record() + test::kGorNom, 50, "Released");
    if (t.Put() != 0) return 2;   // PUT lets the record go
    return to_child_.Receive() == 'E' ? t.Close() : 3;
  });
  ASSERT_EQ(to_parent_.Receive(), 'H');
  Table t(decl_);
  ASSERT_EQ(t.Open(a_, kRW), 0);
  const uint64_t start = platform::TickCountMs();
  ASSERT_EQ(t.Hold(), 0);
  ASSERT_EQ(t.GetByPointer(2), 0);
  EXPECT_GE(platform::TickCountMs() - start, 400u);
  EXPECT_EQ(GetString(t.record() + test::kGorNom, 50), "Released");
  EXPECT_EQ(t.Close(), 0);
  to_child_.Send('E');
  EXPECT_EQ(child.Wait(), 0);
}

// Station A writes in stream mode (its access, with the writer byte, stays
// open) and then waits for a record B holds; B, also in stream mode, must
// write before it lets the record go. A gives way while it waits, so both
// go on well within A's time limit.
TEST_F(TransactionProcessTest, StreamStationsWaitingForHoldsGiveWay) {
  auto child = test::ChildProcess::Start([this] {
    Table t(decl_);
    if (t.Open(a_, kRW) != 0) return 1;
    t.SetStream(true);
    if (to_child_.Receive() != 'A') return 2;
    if (t.Hold() != 0 || t.GetByPointer(2) != 0) return 3;
    to_parent_.Send('H');
    if (AddCity(t, 60, "FromB") != 0) return 4;   // needs the writer byte A has
    if (t.Release() != 0 || t.Flush() != 0) return 5;
    return to_child_.Receive() == 'E' ? t.Close() : 6;
  });
  Table t(decl_);
  ASSERT_EQ(t.Open(a_, kRW), 0);
  t.SetStream(true);
  ASSERT_EQ(AddCity(t, 50, "FromA"), 0);
  to_child_.Send('A');
  ASSERT_EQ(to_parent_.Receive(), 'H');
  const uint64_t start = platform::TickCountMs();
  ASSERT_EQ(t.Hold(8), 0);
  EXPECT_EQ(t.GetByPointer(2), 0);
  EXPECT_LT(platform::TickCountMs() - start, 6000u);
  ASSERT_EQ(t.Flush(), 0);
  to_child_.Send('E');
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_NE(RecnoOf(t, 60), 0u);
  EXPECT_NE(RecnoOf(t, 50), 0u);
  EXPECT_EQ(t.Close(), 0);
}

// A transaction framed with a time limit gives up when another process
// keeps writing the file longer, enlisting nothing; within the limit it
// starts and commits.
TEST_F(TransactionProcessTest, LogoutWithATimeLimitGivesUpWhileAnotherProcessWrites) {
  auto child = test::ChildProcess::Start([this] {
    Table t(decl_);
    if (t.Open(a_, kRW) != 0) return 1;
    t.SetStream(true);
    if (AddCity(t, 70, "Busy") != 0) return 2;   // the writer's access stays open
    to_parent_.Send('W');
    if (to_child_.Receive(20000) != 'F') return 3;
    if (t.Flush() != 0) return 4;
    return to_child_.Receive() == 'E' ? t.Close() : 5;
  });
  ASSERT_EQ(to_parent_.Receive(), 'W');
  Table ta(decl_), tb(decl_);
  ASSERT_EQ(ta.Open(a_, kRW), 0);
  ASSERT_EQ(tb.Open(b_, kRW), 0);
  ASSERT_EQ(Transactions().Logout(tb, 1), 0);
  const uint64_t start = platform::TickCountMs();
  EXPECT_EQ(Transactions().Logout(ta, 1), kFileAlreadyLocked);
  const uint64_t waited = platform::TickCountMs() - start;
  EXPECT_GE(waited, 900u);
  EXPECT_LT(waited, 5000u);
  EXPECT_EQ(Transactions().Rollback(tb), 0);
  // Once the other process has finished, the same transaction starts.
  to_child_.Send('F');
  ASSERT_EQ(Transactions().Logout(ta, 5), 0);
  ASSERT_EQ(Transactions().Logout(tb, 5), 0);
  ASSERT_EQ(AddCity(ta, 80, "InTx"), 0);
  ASSERT_EQ(AddCity(tb, 80, "InTx"), 0);
  EXPECT_EQ(Transactions().Commit(ta), 0);
  to_child_.Send('E');
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_NE(RecnoOf(ta, 70), 0u);
  EXPECT_NE(RecnoOf(ta, 80), 0u);
  EXPECT_NE(RecnoOf(tb, 80), 0u);
}

TEST_F(TransactionProcessTest, LockWaitsForItsLimitOrUntilUnlocked) {
  auto child = test::ChildProcess::Start([this] {
    Table t(decl_);
    if (t.Open(a_, kRW) != 0 || t.Lock() != 0) return 1;
    to_parent_.Send('L');
    if (to_child_.Receive(20000) != 'U') return 2;
    ::usleep(500 * 1000);
    if (t.Unlock() != 0) return 3;
    return to_child_.Receive() == 'E' ? t.Close() : 4;
  });
  ASSERT_EQ(to_parent_.Receive(), 'L');
  Table t(decl_);
  ASSERT_EQ(t.Open(a_, kRW), 0);
  EXPECT_EQ(t.Lock(), kFileAlreadyLocked);
  uint64_t start = platform::TickCountMs();
  EXPECT_EQ(t.Lock(2), kFileAlreadyLocked);
  uint64_t took = platform::TickCountMs() - start;
  EXPECT_GE(took, 1900u);
  EXPECT_LT(took, 4500u);
  EXPECT_FALSE(t.locked());
  to_child_.Send('U');
  start = platform::TickCountMs();
  EXPECT_EQ(t.Lock(Table::kNoLimit), 0);
  EXPECT_GE(platform::TickCountMs() - start, 400u);
  EXPECT_TRUE(t.locked());
  EXPECT_EQ(t.Unlock(), 0);
  to_child_.Send('E');
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(t.Close(), 0);
}

// A second process, open throughout, reads both files while the parent's
// transaction runs: before the decision it reads the old state of both
// without waiting; after COMMIT the new state of both.
TEST_F(TransactionProcessTest, SecondProcessReadsOldStateDuringCommitAndNewAfter) {
  auto child = test::ChildProcess::Start([this] {
    Table ta(decl_), tb(decl_);
    if (ta.Open(a_, kRW) != 0 || tb.Open(b_, kRW) != 0) return 1;
    to_parent_.Send('O');
    for (char step : {'C', 'I', 'D'}) {
      if (to_child_.Receive(20000) != step) return 2;
      to_parent_.SendInt(Shape(ta));
      to_parent_.SendInt(Shape(tb));
    }
    return to_child_.Receive() == 'E' ? 0 : 3;
  });
  ASSERT_EQ(to_parent_.Receive(), 'O');
  auto shapes = [&](char step) {
    to_child_.Send(step);
    int32_t sa = -1, sb = -1;
    EXPECT_TRUE(to_parent_.ReceiveInt(&sa, 20000));
    EXPECT_TRUE(to_parent_.ReceiveInt(&sb, 20000));
    return std::make_pair(sa, sb);
  };
  Table ta(decl_), tb(decl_);
  ASSERT_EQ(ta.Open(a_, kRW), 0);
  ASSERT_EQ(tb.Open(b_, kRW), 0);
  ASSERT_EQ(Transactions().Logout(ta), 0);
  ASSERT_EQ(Transactions().Logout(tb), 0);
  ASSERT_EQ(AddCity(ta, 50, "New"), 0);
  ASSERT_EQ(AddCity(tb, 50, "New"), 0);
  // Changed but not committed: the other process sees the old state.
  EXPECT_EQ(shapes('C'), std::make_pair(30, 30));
  std::pair<int32_t, int32_t> during;
  Transactions().SetStepHook([&](const char* step) {
    if (std::string(step) == "begun") during = shapes('I');
  });
  ASSERT_EQ(Transactions().Commit(ta), 0);
  Transactions().SetStepHook(nullptr);
  EXPECT_EQ(during, std::make_pair(30, 30));
  EXPECT_EQ(shapes('D'), std::make_pair(41, 41));
  to_child_.Send('E');
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(ta.Close(), 0);
  EXPECT_EQ(tb.Close(), 0);
}

// The copy home fails after the log and the header naming it were flushed:
// COMMIT answers 0, and a process that had the file open throughout (its
// cached header as before) reads the new state and builds on it.
TEST_F(TransactionProcessTest, DurableCommitWhoseCopyHomeFailsAnswersSuccess) {
  auto child = test::ChildProcess::Start([this] {
    Table t(decl_);
    if (t.Open(a_, kRW) != 0) return 1;
    if (Shape(t) != 30) return 2;
    to_parent_.Send('O');
    if (to_child_.Receive(20000) != 'C') return 3;
    if (Shape(t) != 41) return 4;            // reads the log the parent left
    if (AddCity(t, 70, "Child") != 0) return 5;   // rolls it forward, adds
    to_parent_.Send('W');
    return t.Close();
  });
  ASSERT_EQ(to_parent_.Receive(), 'O');
  Table t(decl_);
  ASSERT_EQ(t.Open(a_, kRW), 0);
  // Phase 0 flushes twice (the log, then the header naming it); the third
  // flush, of the pages copied home, fails.
  platform::FaultPlan plan;
  plan.error = 28;
  plan.fail_flush = 2;
  platform::ArmFaults(plan);
  EXPECT_EQ(AddCity(t, 50, "New"), 0);
  EXPECT_GT(platform::GetFaultCounters().flushes, 2);
  platform::DisarmFaults();
  to_child_.Send('C');
  ASSERT_EQ(to_parent_.Receive(), 'W');
  EXPECT_EQ(child.Wait(), 0);
  // This process's next access sees both changes too.
  EXPECT_EQ(Shape(t), 51);
  EXPECT_NE(RecnoOf(t, 70), 0u);
  EXPECT_EQ(t.Close(), 0);
}

}  // namespace
}  // namespace kel
