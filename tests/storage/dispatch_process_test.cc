// Two processes through the dispatcher: a held record waited for and read,
// LOCK with and without a time limit, and two stations in stream mode that
// give way to each other while they wait.
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "storage/dispatch.h"
#include "storage/errors.h"
#include "support/dispatch_fixture.h"

namespace kel {
namespace {

class DispatchProcessTest : public test::DispatchFixture {
 protected:
  void SetUp() override {
    TableHandle h(decl_);
    Fill(h, 3);
    // Nothing may be open across the fork.
  }
  test::Pipe to_child_, to_parent_;
};

TEST_F(DispatchProcessTest, HeldRecordIsWaitedForAndRead) {
  auto child = test::ChildProcess::Start([this] {
    TableHandle h(decl_);
    if (!h.Do(Op::kShare).ok() || !h.Do(Op::kHoldFile).ok() || !h.Do(Op::kGetFilePtr, {.pointer = rec_[1]}).ok())
      return 1;
    to_parent_.Send('H');
    usleep(400 * 1000);
    Set(h, 2, "Theirs");
    return h.Do(Op::kPut).code;  // writes and lets go of the record
  });
  ASSERT_EQ(to_parent_.Receive(), 'H');
  TableHandle h(decl_);
  ASSERT_EQ(h.Do(Op::kShare).code, 0);
  const uint64_t start = platform::TickCountMs();
  ASSERT_EQ(h.Do(Op::kHoldFile).code, 0);
  ASSERT_EQ(h.Do(Op::kGetFilePtr, {.pointer = rec_[1]}).code, 0);
  EXPECT_GE(platform::TickCountMs() - start, 300u);
  EXPECT_EQ(Nom(h), "Theirs");
  EXPECT_FALSE(h.state_bits() & kBitHoldArmed);
  EXPECT_EQ(child.Wait(), 0);
}

TEST_F(DispatchProcessTest, LockWithSecondsAnswers32AfterThatTime) {
  auto child = test::ChildProcess::Start([this] {
    TableHandle h(decl_);
    if (!h.Do(Op::kShare).ok() || !h.Do(Op::kLockFile).ok()) return 1;
    to_parent_.Send('L');
    if (to_child_.Receive(20000) != 'G') return 2;
    if (!h.Do(Op::kUnlock).ok()) return 3;
    to_parent_.Send('U');
    return to_child_.Receive(20000) == 'E' ? 0 : 4;
  });
  ASSERT_EQ(to_parent_.Receive(), 'L');
  TableHandle h(decl_);
  ASSERT_EQ(h.Do(Op::kShare).code, 0);
  uint64_t start = platform::TickCountMs();
  EXPECT_EQ(h.Do(Op::kLockFileSec, {.seconds = 2}).code, kFileAlreadyLocked);
  const uint64_t took = platform::TickCountMs() - start;
  EXPECT_GE(took, 1900u);
  EXPECT_LT(took, 3500u);
  EXPECT_FALSE(h.state_bits() & kBitLocked);
  // Reading and writing are not stopped by another station's table lock.
  Set(h, 8, "Eight");
  EXPECT_EQ(h.Do(Op::kAdd).code, 0);
  to_child_.Send('G');
  ASSERT_EQ(to_parent_.Receive(), 'U');
  start = platform::TickCountMs();
  EXPECT_EQ(h.Do(Op::kLockFileSec, {.seconds = 2}).code, 0);
  EXPECT_LT(platform::TickCountMs() - start, 500u);
  EXPECT_TRUE(h.state_bits() & kBitLocked);
  to_child_.Send('E');
  EXPECT_EQ(child.Wait(), 0);
}

TEST_F(DispatchProcessTest, LockWithoutLimitWaitsForTheHolder) {
  auto child = test::ChildProcess::Start([this] {
    TableHandle h(decl_);
    if (!h.Do(Op::kShare).ok() || !h.Do(Op::kLockFile).ok()) return 1;
    to_parent_.Send('L');
    usleep(500 * 1000);
    return h.Do(Op::kUnlock).code;
  });
  ASSERT_EQ(to_parent_.Receive(), 'L');
  TableHandle h(decl_);
  ASSERT_EQ(h.Do(Op::kShare).code, 0);
  const uint64_t start = platform::TickCountMs();
  EXPECT_EQ(h.Do(Op::kLockFile).code, 0);
  EXPECT_GE(platform::TickCountMs() - start, 400u);
  EXPECT_EQ(child.Wait(), 0);
}

// Station B has uncommitted stream work (and so the writer's access) when
// it waits for a record station A holds; A needs the writer's access to
// write that record and let it go. B gives way before it waits, so both go
// on at once instead of waiting on each other until B's limit runs out.
TEST_F(DispatchProcessTest, StreamStationsGiveWayWhileTheyWait) {
  auto a = test::ChildProcess::Start([this] {
    if (to_child_.Receive() != 'B') return 1;
    TableHandle h(decl_);
    if (!h.Do(Op::kShare).ok() || !h.Do(Op::kStream).ok()) return 2;
    if (!h.Do(Op::kHoldFile).ok() || !h.Do(Op::kGetFilePtr, {.pointer = rec_[0]}).ok()) return 3;
    to_parent_.Send('H');
    if (to_child_.Receive() != 'W') return 4;
    usleep(300 * 1000);
    Set(h, 1, "Changed");
    if (!h.Do(Op::kPut).ok()) return 5;
    if (!h.Do(Op::kFlush).ok()) return 6;
    return h.Do(Op::kClose).code;
  });
  // Opened after the fork: the child must not share this file object.
  TableHandle b(decl_);
  ASSERT_EQ(b.Do(Op::kShare).code, 0);
  ASSERT_EQ(b.Do(Op::kStream).code, 0);
  Set(b, 10, "Ten");
  ASSERT_EQ(b.Do(Op::kAdd).code, 0);  // deferred
  to_child_.Send('B');
  ASSERT_EQ(to_parent_.Receive(), 'H');
  to_child_.Send('W');
  const uint64_t start = platform::TickCountMs();
  ASSERT_EQ(b.Do(Op::kHoldFileSec, {.seconds = 8}).code, 0);
  EXPECT_EQ(b.Do(Op::kGetFilePtr, {.pointer = rec_[0]}).code, 0);
  const uint64_t took = platform::TickCountMs() - start;
  EXPECT_GE(took, 250u);
  EXPECT_LT(took, 4000u);
  // B's stream ends: while it lasts, its access keeps A's commit waiting
  // (whichever of the two got the file first after A let the record go).
  ASSERT_EQ(b.Do(Op::kFlush).code, 0);
  EXPECT_EQ(a.Wait(10000), 0);
  ASSERT_EQ(b.Do(Op::kClose).code, 0);
  EXPECT_EQ(Count(), 4);  // B's ADD was committed when it gave way
  TableHandle h(decl_);
  ASSERT_EQ(h.Do(Op::kShare).code, 0);
  ASSERT_EQ(h.Do(Op::kGetFilePtr, {.pointer = rec_[0]}).code, 0);
  EXPECT_EQ(Nom(h), "Changed");
}

}  // namespace
}  // namespace kel
