// Multi-file transactions in one process: LOGOUT, COMMIT and ROLLBACK over
// tables of two directories, the control files and markers they leave, the
// "TCF" name, the recovery check's decisions, and bad input.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "storage/lock_area.h"
#include "storage/record_kinds.h"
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

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

class TransactionTest : public test::TwoCityFiles {
 protected:
  // The marker record's data of a file, read straight from its store ("" when none).
  static std::string MarkerOf(const std::string& path) {
    auto s = test::OpenStore(path, test::kReadOnlyShared);
    EXPECT_EQ(s->BeginAccess(), 0);
    RecordPtr m = s->FindExact(MarkerKey());
    s->EndAccess();
    return m ? std::string(m->data()) : std::string();
  }
};

TEST_F(TransactionTest, TwoDirectoriesCommitThroughTheirControlFiles) {
  Table ta(decl_), tb(decl_);
  ASSERT_EQ(ta.Open(a_, kRW), 0);
  ASSERT_EQ(tb.Open(b_, kRW), 0);
  TransactionSet& set = Transactions();
  ASSERT_EQ(set.Logout(ta), 0);
  ASSERT_EQ(set.Logout(tb), 0);
  EXPECT_TRUE(set.enlisted(ta));
  EXPECT_EQ(set.size(), 2u);
  ASSERT_EQ(AddCity(ta, 2, "InA"), 0);
  ASSERT_EQ(AddCity(tb, 2, "InB"), 0);
  // Enlisted files keep their changes to themselves until COMMIT.
  EXPECT_EQ(Names(a_), (std::set<std::string>{"Base", "InA"}));   // same process: shared file object
  ASSERT_EQ(set.Commit(ta), 0);
  EXPECT_FALSE(set.active());
  ASSERT_EQ(ta.Close(), 0);
  ASSERT_EQ(tb.Close(), 0);

  EXPECT_EQ(Names(a_), (std::set<std::string>{"Base", "InA"}));
  EXPECT_EQ(Names(b_), (std::set<std::string>{"Base", "InB"}));
  for (const std::string& dir : {dir_a_, dir_b_}) {
    ASSERT_TRUE(Exists(dir + "/kelstore.tcf")) << dir;
    EXPECT_EQ(IdsIn(dir + "/kelstore.tcf"), 0u) << dir;
  }
  const std::string expected = EncodeMarker(set.last_id(), "C:\\kelStorE.TCF");
  EXPECT_EQ(expected.substr(4), std::string("C:\\kelStorE.TCF") + '\0');
  EXPECT_EQ(MarkerOf(a_), expected);
  EXPECT_EQ(MarkerOf(b_), expected);
}

TEST_F(TransactionTest, OneChangedFileCommitsWithoutControlFiles) {
  Table ta(decl_), tb(decl_);
  ASSERT_EQ(ta.Open(a_, kRW), 0);
  ASSERT_EQ(tb.Open(b_, kRW), 0);
  ASSERT_EQ(Transactions().Logout(ta), 0);
  ASSERT_EQ(Transactions().Logout(tb), 0);
  ASSERT_EQ(AddCity(tb, 2, "Only"), 0);
  ASSERT_EQ(Transactions().Commit(tb), 0);
  ASSERT_EQ(ta.Close(), 0);
  ASSERT_EQ(tb.Close(), 0);
  EXPECT_EQ(Names(b_), (std::set<std::string>{"Base", "Only"}));
  EXPECT_FALSE(Exists(dir_a_ + "/kelstore.tcf"));
  EXPECT_FALSE(Exists(dir_b_ + "/kelstore.tcf"));
  EXPECT_EQ(MarkerOf(b_), "");
}

TEST_F(TransactionTest, RollbackLeavesBothFilesAsTheyWere) {
  std::string raw_a = test::ReadFileBytes(a_), raw_b = test::ReadFileBytes(b_);
  Table ta(decl_), tb(decl_);
  ASSERT_EQ(ta.Open(a_, kRW), 0);
  ASSERT_EQ(tb.Open(b_, kRW), 0);
  ASSERT_EQ(Transactions().Logout(ta), 0);
  ASSERT_EQ(Transactions().Logout(tb), 0);
  ASSERT_EQ(AddCity(ta, 2, "Gone"), 0);
  ASSERT_EQ(AddCity(tb, 2, "Gone"), 0);
  ASSERT_EQ(Transactions().Rollback(ta), 0);
  // In memory: the handles still open see the files as they were.
  uint64_t n = 0;
  ASSERT_EQ(ta.Records(&n), 0);
  EXPECT_EQ(n, 1u);
  ASSERT_EQ(tb.Records(&n), 0);
  EXPECT_EQ(n, 1u);
  ASSERT_EQ(ta.Close(), 0);
  ASSERT_EQ(tb.Close(), 0);
  EXPECT_EQ(test::ReadFileBytes(a_), raw_a);
  EXPECT_EQ(test::ReadFileBytes(b_), raw_b);
}

TEST_F(TransactionTest, ExplicitControlFileNameAndItsPrevious) {
  TransactionSet& set = Transactions();
  const std::string tcf = dir_.File("ONE.TCF");
  EXPECT_EQ(set.SetControlFile(tcf), "");
  EXPECT_EQ(set.control_file(), tcf);
  EXPECT_EQ(set.SetControlFile(tcf), tcf);
  EXPECT_EQ(set.previous_control_file(), tcf);
  Table ta(decl_), tb(decl_);
  ASSERT_EQ(ta.Open(a_, kRW), 0);
  ASSERT_EQ(tb.Open(b_, kRW), 0);
  ASSERT_EQ(set.Logout(ta), 0);
  ASSERT_EQ(set.Logout(tb), 0);
  ASSERT_EQ(AddCity(ta, 2, "X"), 0);
  ASSERT_EQ(AddCity(tb, 2, "Y"), 0);
  ASSERT_EQ(set.Commit(tb), 0);
  ASSERT_EQ(ta.Close(), 0);
  ASSERT_EQ(tb.Close(), 0);
  EXPECT_TRUE(Exists(tcf));
  EXPECT_EQ(IdsIn(tcf), 0u);
  EXPECT_FALSE(Exists(dir_a_ + "/kelstore.tcf"));
  EXPECT_EQ(MarkerOf(a_), EncodeMarker(set.last_id(), tcf));
  EXPECT_EQ(MarkerOf(b_), EncodeMarker(set.last_id(), tcf));
  EXPECT_EQ(set.SetControlFile(""), tcf);
}

TEST_F(TransactionTest, TransactionsInOneSecondDrawDistinctIds) {
  std::set<uint32_t> ids;
  for (int round = 0; round < 3; ++round) {
    Table ta(decl_), tb(decl_);
    ASSERT_EQ(ta.Open(a_, kRW), 0);
    ASSERT_EQ(tb.Open(b_, kRW), 0);
    ASSERT_EQ(Transactions().Logout(ta), 0);
    ASSERT_EQ(Transactions().Logout(tb), 0);
    ASSERT_EQ(AddCity(ta, 10 + round, "R"), 0);
    ASSERT_EQ(AddCity(tb, 10 + round, "R"), 0);
    ASSERT_EQ(Transactions().Commit(ta), 0);
    ids.insert(Transactions().last_id());
  }
  EXPECT_EQ(ids.size(), 3u);
}

TEST_F(TransactionTest, MarkersEncodeAndDecode) {
  uint32_t id = 0;
  std::string name;
  ASSERT_TRUE(DecodeMarker(EncodeMarker(0x01020304, "C:\\kelStorE.TCF"), &id, &name));
  EXPECT_EQ(id, 0x01020304u);
  EXPECT_EQ(name, "C:\\kelStorE.TCF");
  EXPECT_EQ(EncodeMarker(0x01020304, "n").substr(0, 4), std::string("\x04\x03\x02\x01", 4));
  struct Bad {
    const char* what;
    std::string data;
  } bad[] = {
      {"too short", std::string("\x01\x02\x03", 3)},
      {"no name", std::string("\x01\x02\x03\x04\0", 5)},
      {"no zero byte", std::string("\x01\x02\x03\x04") + "abc"},
      {"name over 260", std::string("\x01\x02\x03\x04") + std::string(261, 'x') + '\0'},
  };
  for (const Bad& b : bad) EXPECT_FALSE(DecodeMarker(b.data, &id, &name)) << b.what;
  EXPECT_EQ(DefaultControlPath("/d/e/F.KST"), "/d/e/kelstore.tcf");
  EXPECT_EQ(DefaultControlPath("F.KST"), "kelstore.tcf");
}

}  // namespace
}  // namespace kel
