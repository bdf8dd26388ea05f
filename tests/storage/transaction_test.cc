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
#include "storage/errors.h"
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
  static MarkerData Marker(const std::string& path) {
    MarkerData m;
    EXPECT_EQ(DecodeMarkerData(MarkerOf(path), &m), 0) << path;
    return m;
  }
  static uint32_t ChangeCount(const std::string& path) {
    auto s = test::OpenStore(path, test::kReadOnlyShared);
    EXPECT_EQ(s->BeginAccess(), 0);
    uint32_t n = s->header().change_count;
    s->EndAccess();
    return n;
  }
  // The control file holds exactly the decision of `id`, listing `files`.
  void ExpectDecision(const std::string& control, uint32_t id, const std::vector<std::string>& files) {
    auto s = test::OpenStore(control, test::kReadOnlyShared);
    ASSERT_EQ(s->BeginAccess(), 0);
    test::Model all = test::ReadAll(*s);
    s->EndAccess();
    ASSERT_EQ(all.size(), 1u) << control;
    std::string key;
    PutLE32(key, id);
    ASSERT_EQ(all.begin()->first, key);
    IdRecord rec;
    ASSERT_EQ(DecodeIdRecord(all.begin()->second, &rec), 0);
    EXPECT_EQ(rec.shape, IdRecord::kDecision);
    EXPECT_TRUE(rec.list_complete);
    EXPECT_EQ(std::set<std::string>(rec.data_files.begin(), rec.data_files.end()),
              std::set<std::string>(files.begin(), files.end()));
    decision_identity_ = rec.identity;
  }
  uint64_t decision_identity_ = 0;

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
  // The decision lies in the control file of the file enlisted first, and
  // stays there until a later transaction through it sweeps it; every fact
  // in it and in the markers is relative to the directories.
  EXPECT_FALSE(Exists(dir_b_ + "/kelstore.tcf"));
  ExpectDecision(dir_a_ + "/kelstore.tcf", set.last_id(), {"GOROD.KST", "../B/GOROD.KST"});
  MarkerData ma = Marker(a_), mb = Marker(b_);
  EXPECT_TRUE(ma.path_free);
  EXPECT_EQ(ma.id, set.last_id());
  EXPECT_EQ(mb.id, set.last_id());
  EXPECT_EQ(ma.identity, mb.identity);
  EXPECT_EQ(ma.identity, decision_identity_);
  EXPECT_EQ(ma.control, "");
  EXPECT_EQ(mb.control, "../A/kelstore.tcf");
  // Each marker names the change count of its own file's log.
  EXPECT_EQ(ma.stamp + 1, ChangeCount(a_));
  EXPECT_EQ(mb.stamp + 1, ChangeCount(b_));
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
  ExpectDecision(tcf, set.last_id(), {"A/GOROD.KST", "B/GOROD.KST"});
  EXPECT_FALSE(Exists(dir_a_ + "/kelstore.tcf"));
  EXPECT_FALSE(Exists(dir_b_ + "/kelstore.tcf"));
  EXPECT_EQ(Marker(a_).control, "../ONE.TCF");
  EXPECT_EQ(Marker(b_).control, "../ONE.TCF");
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

  // This version's shape round-trips; an earlier version reads its name as
  // empty and refuses to decide it.
  MarkerData m;
  m.path_free = true;
  m.id = 0x01020304;
  m.identity = 0x1122334455667788ull;
  m.stamp = 77;
  m.control = "../A/kelstore.tcf";
  const std::string data = EncodeMarkerData(m);
  EXPECT_FALSE(DecodeMarker(data, &id, &name));
  MarkerData back;
  ASSERT_EQ(DecodeMarkerData(data, &back), 0);
  EXPECT_TRUE(back.path_free);
  EXPECT_EQ(back.id, m.id);
  EXPECT_EQ(back.identity, m.identity);
  EXPECT_EQ(back.stamp, m.stamp);
  EXPECT_EQ(back.control, m.control);
  ASSERT_EQ(DecodeMarkerData(EncodeMarker(5, "C:\\kelStorE.TCF"), &back), 0);
  EXPECT_FALSE(back.path_free);
  const std::string bad_new[] = {
      data.substr(0, 10),                                          // cut short
      data.substr(0, data.size() - 1),                             // no zero byte
      data + "x",                                                  // bytes after it
      std::string(data).replace(5, 1, "\x07"),                     // another format
      data.substr(0, 18) + std::string(261, 'x') + std::string(1, '\0'),   // over 260
  };
  for (const std::string& b : bad_new) EXPECT_EQ(DecodeMarkerData(b, &back), kInvalidDataFile);
}

// Id records: without data (as the format describes them), as earlier
// versions wrote them, as this version writes them; anything else is a
// shape no version writes.
TEST_F(TransactionTest, IdRecordsDecodeEveryShapeTheEngineWrites) {
  IdRecord r;
  ASSERT_EQ(DecodeIdRecord("", &r), 0);
  EXPECT_EQ(r.shape, IdRecord::kPending);
  ASSERT_EQ(DecodeIdRecord(std::string("C/x/kelstore.tcf") + '\0' + "D/x/A.KST" + '\0', &r), 0);
  EXPECT_EQ(r.shape, IdRecord::kPendingListed);
  EXPECT_EQ(r.controls, std::vector<std::string>{"/x/kelstore.tcf"});
  EXPECT_EQ(r.data_files, std::vector<std::string>{"/x/A.KST"});
  std::string decision = std::string(1, '\x02') + std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8) +
                         std::string("\x02\x00", 2) + "A.KST" + '\0' + "../B/B.KST" + '\0';
  ASSERT_EQ(DecodeIdRecord(decision, &r), 0);
  EXPECT_EQ(r.shape, IdRecord::kDecision);
  EXPECT_EQ(r.identity, 0x0102030405060708ull);
  EXPECT_EQ(r.data_files, (std::vector<std::string>{"A.KST", "../B/B.KST"}));
  const std::string bad[] = {
      "X/what" + std::string(1, '\0'),                 // an unknown kind
      "C/no-zero-byte",                                 // unfinished
      std::string("C\0", 2),                            // empty name
      decision.substr(0, 9),                            // decision cut short
      decision.substr(0, decision.size() - 1),          // its last name unfinished
      decision + "extra",                               // bytes after the list
  };
  for (const std::string& b : bad) EXPECT_EQ(DecodeIdRecord(b, &r), kInvalidDataFile) << b;
  EXPECT_EQ(DefaultControlPath("F.KST"), "kelstore.tcf");
}

}  // namespace
}  // namespace kel
