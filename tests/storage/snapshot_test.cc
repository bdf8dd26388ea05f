// One consistent copy of several table files while another process keeps
// committing transactions over them: every copy is one state (a
// transaction wholly in it or not at all) and a sound tree; a pending log
// left by a committer that died is settled in the copy as recovery would
// settle it in the file, and the originals are never written.
#include <gtest/gtest.h>

#include <unistd.h>

#include <set>

#include "platform/file.h"
#include "storage/errors.h"
#include "storage/lock_area.h"
#include "storage/snapshot.h"
#include "storage/store.h"
#include "storage/table.h"
#include "storage/transaction.h"
#include "support/process.h"
#include "support/store_testing.h"
#include "support/table_decls.h"

namespace kel {
namespace {

using test::GetDecimal;
using test::PutDecimal;
using test::PutString;

const bool kUseMemoryFiles = (test::UseMemoryFilesWhenPossible(), true);

constexpr int kRW = open_mode::kReadWrite | open_mode::kDenyNone;
constexpr int kRO = open_mode::kReadOnly | open_mode::kDenyNone;
constexpr uint32_t kTokens = 12;

class SnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every token (a city number) starts in A.
    for (const std::string& p : {a_, b_}) {
      Table t(decl_);
      ASSERT_EQ(t.Create(p), 0);
      if (p != a_) continue;
      ASSERT_EQ(t.Open(p, kRW), 0);
      for (uint32_t k = 1; k <= kTokens; ++k) ASSERT_EQ(Add(t, k, "Token"), 0);
      ASSERT_EQ(t.Close(), 0);
    }
  }
  void TearDown() override {
    Transactions().SetStepHook(nullptr);
    Transactions().Rollback();
  }

  static int Add(Table& t, uint32_t num, const std::string& name) {
    PutDecimal(t.record(), num);
    PutString(t.record() + test::kGorNom, 50, name);
    return t.Add();
  }
  // Moves token k from `from` to `to` in one transaction (`to` enlisted
  // first, so the commit takes `from`'s commit lock before `to`'s).
  static int Move(Table& from, Table& to, uint32_t k) {
    TransactionSet& set = Transactions();
    if (set.Logout(to) != 0 || set.Logout(from) != 0) return 1;
    PutDecimal(from.record(), k);
    if (from.GetByKey(test::kGorNumKey) != 0 || from.Delete() != 0 || Add(to, k, "Moved") != 0) {
      set.Rollback(from);
      return 2;
    }
    return set.Commit(from);
  }
  // The numbers of the cities a file holds (read-only), with its tree
  // checked; nullopt-like -1 in the set when it cannot be read.
  std::set<uint32_t> Numbers(const std::string& path) {
    std::set<uint32_t> out;
    {
      std::unique_ptr<Store> s = test::OpenStore(path, kRO);
      if (!s) return {uint32_t(-1)};
      try {
        OperationFrame frame(path);
        s->CheckTree();
      } catch (const InternalError& e) {
        ADD_FAILURE() << path << ": broken tree, internal error " << e.code();
        return {uint32_t(-1)};
      }
    }
    Table t(decl_);
    if (t.Open(path, kRO) != 0) return {uint32_t(-1)};
    if (t.SetKey(test::kGorNumKey) != 0) return {uint32_t(-1)};
    while (t.Next() == 0) out.insert(GetDecimal(t.record()));
    t.Close();
    return out;
  }
  // "" when the two files hold every token exactly once between them.
  std::string Whole(const std::string& a, const std::string& b) {
    std::set<uint32_t> in_a = Numbers(a), in_b = Numbers(b);
    std::string out;
    for (uint32_t k = 1; k <= kTokens; ++k) {
      int n = int(in_a.count(k) + in_b.count(k));
      if (n != 1) out += " token " + std::to_string(k) + " x" + std::to_string(n);
    }
    if (in_a.size() + in_b.size() != kTokens) out += " (" + std::to_string(in_a.size() + in_b.size()) + " in all)";
    return out;
  }

  test::TempDir dir_;
  std::string a_ = dir_.File("A.KST");
  std::string b_ = dir_.File("B.KST");
  std::string copy_a_ = dir_.File("copy-A.KST");
  std::string copy_b_ = dir_.File("copy-B.KST");
  TableDecl decl_ = test::GorodDecl();
};

TEST_F(SnapshotTest, AQuietSetIsCopiedAsItStandsWithOneCheck) {
  ConsistentCopyReport report;
  std::string message;
  ASSERT_EQ(CopyConsistent({{a_, copy_a_}, {b_, copy_b_}}, {}, &report, &message), 0) << message;
  EXPECT_EQ(report.checks, 1);
  EXPECT_FALSE(report.copied_while_holding);
  // Up to the used end: what a commit left behind it is not copied.
  for (const auto& [source, copy] : {std::pair{a_, copy_a_}, std::pair{b_, copy_b_}}) {
    std::string original = test::ReadFileBytes(source), copied = test::ReadFileBytes(copy);
    ASSERT_LE(copied.size(), original.size());
    EXPECT_EQ(copied.size() % 256, 0u);
    EXPECT_TRUE(original.compare(0, copied.size(), copied) == 0) << copy;
  }
  EXPECT_EQ(Whole(copy_a_, copy_b_), "");
}

TEST_F(SnapshotTest, MissingSourceOrUnwritableTargetIsAnErrorNamingTheFile) {
  ConsistentCopyReport report;
  std::string message;
  EXPECT_NE(CopyConsistent({{dir_.File("none.KST"), copy_a_}}, {}, &report, &message), 0);
  EXPECT_NE(message.find("none.KST"), std::string::npos) << message;
  EXPECT_NE(CopyConsistent({{a_, dir_.File("no/such/dir/x.KST")}}, {}, &report, &message), 0);
  EXPECT_NE(message.find("x.KST"), std::string::npos) << message;
  test::WriteFileBytes(dir_.File("text.KST"), std::string(3000, 'x'));
  EXPECT_EQ(CopyConsistent({{dir_.File("text.KST"), copy_a_}}, {}, &report, &message), kInvalidDataFile);
  EXPECT_NE(message.find("not a table file"), std::string::npos) << message;
}

// A second process moves tokens between A and B in transactions without a
// pause while copies are taken: every copy holds each token exactly once.
// The copies list B first, so that a copier that waited for a slot while
// holding another would deadlock with a commit holding A's slots.
TEST_F(SnapshotTest, EveryCopyOfTwoFilesUnderConstantTransactionsIsOneState) {
  test::Pipe to_child, to_parent;
  auto child = test::ChildProcess::Start([&]() -> int {
    Table a(decl_), b(decl_);
    if (a.Open(a_, kRW) != 0 || b.Open(b_, kRW) != 0) return 1;
    to_parent.Send('R');
    int32_t moves = 0;
    for (uint32_t i = 0; !to_child.Ready(); ++i) {
      uint32_t k = 1 + (i * 5) % kTokens;
      PutDecimal(a.record(), k);
      bool in_a = a.GetByKey(test::kGorNumKey) == 0;
      int rc = in_a ? Move(a, b, k) : Move(b, a, k);
      if (rc != 0) return 10 + rc;
      ++moves;
    }
    to_parent.SendInt(moves);
    return 0;
  });
  ASSERT_EQ(to_parent.Receive(), 'R');
  int changed_between = 0;
  for (int round = 0; round < 12; ++round) {
    ConsistentCopyReport report;
    std::string message;
    ASSERT_EQ(CopyConsistent({{b_, copy_b_}, {a_, copy_a_}}, {}, &report, &message), 0) << message;
    EXPECT_EQ(Whole(copy_a_, copy_b_), "") << "copy " << round;
    if (report.checks > 1) ++changed_between;
    ::usleep(10 * 1000);
  }
  to_child.Send('S');
  int32_t moves = 0;
  ASSERT_TRUE(to_parent.ReceiveInt(&moves));
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_GT(moves, 5);
  EXPECT_EQ(Whole(a_, b_), "");
  RecordProperty("copies_checked_again", changed_between);
}

// A committer that dies in the middle of a two-file transaction leaves
// pending logs: before the decision they roll back, after it forward. The
// copies show the same state as the files will, both files alike, and the
// files themselves are not touched by the copy.
TEST_F(SnapshotTest, PendingLogsOfADeadCommitterAreSettledInTheCopiesOnly) {
  for (const char* step : {"logged", "decided"}) {
    SCOPED_TRACE(step);
    auto child = test::ChildProcess::Start([&]() -> int {
      Table a(decl_), b(decl_);
      if (a.Open(a_, kRW) != 0 || b.Open(b_, kRW) != 0) return 1;
      Transactions().SetStepHook([&](const char* s) {
        if (std::string(s) == step) ::_exit(0);
      });
      PutDecimal(a.record(), 1);
      bool in_a = a.GetByKey(test::kGorNumKey) == 0;
      Move(in_a ? a : b, in_a ? b : a, 1);
      return 2;   // the step hook should have ended the process
    });
    ASSERT_EQ(child.Wait(), 0);
    const std::string before_a = test::ReadFileBytes(a_), before_b = test::ReadFileBytes(b_);
    ConsistentCopyReport report;
    std::string message;
    ASSERT_EQ(CopyConsistent({{a_, copy_a_}, {b_, copy_b_}}, {}, &report, &message), 0) << message;
    EXPECT_EQ(report.settled, std::vector<bool>({true, true}));
    EXPECT_EQ(test::ReadFileBytes(a_), before_a);
    EXPECT_EQ(test::ReadFileBytes(b_), before_b);
    std::set<uint32_t> copied_a = Numbers(copy_a_);
    EXPECT_EQ(Whole(copy_a_, copy_b_), "");
    // The files, settled by their own next access, agree with the copies.
    EXPECT_EQ(Numbers(a_), copied_a);
    {
      Table t(decl_);   // a writer rolls the logs forward or back on disk
      ASSERT_EQ(t.Open(a_, kRW), 0);
      ASSERT_EQ(Add(t, 100, "Later"), 0);
      PutDecimal(t.record(), 100);
      ASSERT_EQ(t.GetByKey(test::kGorNumKey), 0);
      ASSERT_EQ(t.Delete(), 0);
      ASSERT_EQ(t.Close(), 0);
    }
    EXPECT_EQ(Numbers(a_), copied_a);
    EXPECT_EQ(Whole(a_, b_), "");
    // "logged": token 1 stayed where it was (in A first); "decided": it moved.
    if (std::string(step) == "logged") EXPECT_EQ(copied_a.count(1), 1u);
    else EXPECT_EQ(copied_a.count(1), 0u);
  }
}

}  // namespace
}  // namespace kel
