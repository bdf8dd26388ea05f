// A two-file transaction whose commit meets a failed write or flush (the
// process lives on, unlike a crash): at every write and every flush of the
// commit - the ids into the control files, phase 0 of each file, the
// decision, phase 1 (the pages home) - both files must afterwards show the
// state before or both the state after, and the answer must say which: an
// error never takes effect later, a success always does. What the commit
// could not answer because the change stands (a failed copy home, an id
// left in a control file) is reported, never dropped.
#include <errno.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/file.h"
#include "storage/errors.h"
#include "storage/table.h"
#include "storage/transaction.h"
#include "support/two_city_files.h"

namespace kel {
namespace {

const bool kUseMemoryFiles = (test::UseMemoryFilesWhenPossible(), true);

class TransactionFaultsTest : public test::TwoCityFiles {
 protected:
  // Runs the two-file transaction, its commit under `plan`; answers the
  // commit's code and the fault counters at its end.
  int Run(const platform::FaultPlan& plan, platform::FaultCounters* counters) {
    Table ta(decl_), tb(decl_);
    EXPECT_EQ(ta.Open(a_, kRW), 0);
    EXPECT_EQ(tb.Open(b_, kRW), 0);
    EXPECT_EQ(Transactions().Logout(ta), 0);
    EXPECT_EQ(Transactions().Logout(tb), 0);
    EXPECT_EQ(AddCity(ta, 500, "New"), 0);
    EXPECT_EQ(AddCity(tb, 500, "New"), 0);
    platform::ArmFaults(plan);
    const int rc = Transactions().Commit(ta);
    *counters = platform::GetFaultCounters();
    platform::DisarmFaults();
    Transactions().Rollback();
    ta.Close();
    tb.Close();
    return rc;
  }
};

TEST_F(TransactionFaultsTest, AFailureAtAnyStepLeavesBothFilesAsTheAnswerSays) {
  const std::string base_a = test::ReadFileBytes(a_), base_b = test::ReadFileBytes(b_);
  const auto restore = [&] {
    test::WriteFileBytes(a_, base_a);
    test::WriteFileBytes(b_, base_b);
    std::remove(tcf_a_.c_str());
    std::remove(tcf_b_.c_str());
    (void)Transactions().TakeLeftoverReport();
  };
  size_t failures = 0, taken_effect = 0, reported = 0;
  for (int kind = 0; kind < 2; ++kind) {
    const char* kind_name = kind == 0 ? "failed write " : "failed flush ";
    for (int64_t k = 0;; ++k) {
      const std::string where = kind_name + std::to_string(k);
      SCOPED_TRACE(where);
      restore();
      platform::FaultPlan plan;
      plan.error = EIO;
      (kind == 0 ? plan.fail_write : plan.fail_flush) = k;
      platform::FaultCounters counters;
      const int rc = Run(plan, &counters);
      const std::vector<std::string> report = Transactions().TakeLeftoverReport();
      const bool hit = (kind == 0 ? counters.writes : counters.flushes) > k;
      if (!hit) {
        EXPECT_EQ(rc, 0);
        break;
      }
      ++failures;
      const bool after_a = Names(a_).count("New") != 0;
      const bool after_b = Names(b_).count("New") != 0;
      EXPECT_EQ(after_a, after_b) << "one file before, the other after";
      EXPECT_EQ(after_a, rc == 0) << "answered " << rc << (after_a ? ", yet the change took effect"
                                                                   : ", yet the change was lost");
      if (rc != 0) {
        // The failure is named: 90 with the operating-system error beside it.
        EXPECT_EQ(CodeOf(rc), kFileSystemError);
        EXPECT_EQ(OsErrorOf(rc), EIO);
      } else {
        // The change stands although a step failed: the failure is told
        // in the report the trace log receives.
        ++taken_effect;
        EXPECT_FALSE(report.empty()) << "a failure after the decision went unreported";
        if (!report.empty()) ++reported;
        for (const std::string& line : report) {
          EXPECT_NE(line.find("Input/output error"), std::string::npos) << line;
        }
      }
      // The next transaction of the files works and leaves no id behind.
      Table ta(decl_), tb(decl_);
      ASSERT_EQ(ta.Open(a_, kRW), 0);
      ASSERT_EQ(tb.Open(b_, kRW), 0);
      ASSERT_EQ(Transactions().Logout(ta), 0);
      ASSERT_EQ(Transactions().Logout(tb), 0);
      EXPECT_EQ(AddCity(ta, 600, "Later"), 0);
      EXPECT_EQ(AddCity(tb, 600, "Later"), 0);
      EXPECT_EQ(Transactions().Commit(ta), 0);
      ta.Close();
      tb.Close();
      EXPECT_EQ(Names(a_).count("Later"), 1u);
      EXPECT_EQ(Names(b_).count("Later"), 1u);
      if (::testing::Test::HasFailure()) return;
    }
  }
  // The faults reached past the decision, where the change stands.
  EXPECT_GT(taken_effect, 0u);
  std::printf("[ transaction faults ] %zu failed steps, %zu after the decision (each reported: %zu)\n", failures,
              taken_effect, reported);
}

}  // namespace
}  // namespace kel
