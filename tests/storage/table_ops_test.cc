// Whole-table operations: OPEN/SHARE errors, CREATE, CLOSE, EMPTY, REMOVE,
// COPY and RENAME (whole file and table by table).
#include <errno.h>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "storage/lock_area.h"
#include "storage/record_kinds.h"
#include "storage/table.h"
#include "storage/table_internals.h"
#include "storage/table_files.h"
#include "storage/table_ops.h"
#include "storage/table_records.h"
#include "support/process.h"
#include "support/table_decls.h"
#include "support/store_testing.h"
#include "support/unprivileged.h"

namespace kel {
namespace {

using test::GetString;
using test::PutDecimal;
using test::PutString;

constexpr int kRW = open_mode::kReadWrite | open_mode::kDenyNone;

bool Exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

class TableOpsTest : public ::testing::Test {
 protected:
  std::string F(const std::string& name) { return dir_.File(name); }

  // Creates `name` with cities 1..n.
  void MakeCities(const std::string& name, int n) {
    Table t(decl_);
    ASSERT_EQ(t.Create(name), 0);
    ASSERT_EQ(t.Open(name, kRW), 0);
    for (int i = 1; i <= n; ++i) {
      PutDecimal(t.record() + test::kGorNum, uint32_t(i));
      PutString(t.record() + test::kGorNom, 50, "City" + std::to_string(i));
      ASSERT_EQ(t.Add(), 0);
    }
    ASSERT_EQ(t.Close(), 0);
  }
  // Names of the cities of `name` in record order.
  std::vector<std::string> Cities(const std::string& name) {
    std::vector<std::string> out;
    Table t(decl_);
    EXPECT_EQ(t.Open(name, kRW), 0) << name;
    if (!t.is_open()) return out;
    EXPECT_EQ(t.SetFile(), 0);
    while (t.Next() == 0) out.push_back(GetString(t.record() + test::kGorNom, 50));
    uint64_t count = 0;
    EXPECT_EQ(t.Records(&count), 0);
    EXPECT_EQ(count, out.size());
    EXPECT_EQ(t.Close(), 0);
    return out;
  }
  uint32_t NumberOf(const std::string& file, const std::string& table) {
    Table t(decl_);
    EXPECT_EQ(t.Open(file + "\\!" + table, kRW), 0);
    uint32_t n = t.table_number();
    t.Close();
    return n;
  }

  test::TempDir dir_;
  TableDecl decl_ = test::GorodDecl();
};

TEST_F(TableOpsTest, OpenErrors) {
  MakeCities(F("DATA\\!GOROD"), 1);
  Table t(decl_);
  EXPECT_EQ(t.Open(F("DATA\\!OTHER"), kRW), kFileNotFound);
  EXPECT_EQ(t.Open(F("MISSING"), kRW), platform::WithOsError(kFileNotFound, ENOENT));
  EXPECT_EQ(t.Open(F("DATA\\!GOROD"), open_mode::kWriteOnly | open_mode::kDenyNone), kAccessDenied);
  EXPECT_EQ(t.Open("", kRW), kInvalidFilename);
  EXPECT_FALSE(t.is_open());
  // A directory given as a file, and a file that is not a table file.
  ASSERT_EQ(mkdir(F("DIR.KST").c_str(), 0755), 0);
  EXPECT_EQ(t.Open(F("DIR"), kRW), platform::WithOsError(kAccessDenied, EISDIR));
  std::ofstream(F("JUNK.KST")) << std::string(600, 'j');
  EXPECT_EQ(t.Open(F("JUNK"), kRW), kInvalidDataFile);
  // A declaration that differs in structure.
  TableDecl other = test::RabotaDecl();
  Table r(other);
  EXPECT_EQ(r.Open(F("DATA\\!GOROD"), kRW), kInvalidRecordDeclaration);
  EXPECT_FALSE(r.is_open());
  // Opening twice through one handle.
  ASSERT_EQ(t.Open(F("DATA\\!GOROD"), kRW), 0);
  EXPECT_EQ(t.Open(F("DATA\\!GOROD"), kRW), kFileAlreadyOpen);
  EXPECT_EQ(t.Close(), 0);
  EXPECT_EQ(t.Close(), kFileNotOpen);
  EXPECT_EQ(OpenTableFiles().size(), 0u);
}

TEST_F(TableOpsTest, ReadOnlyOpenRefusesWrites) {
  MakeCities(F("DATA"), 1);
  chmod(F("DATA.KST").c_str(), 0444);
  // The read-write open is refused to an unprivileged process (root would
  // pass the permission check).
  test::OpenToAll(dir_.path(), true);
  EXPECT_EQ(test::RunUnprivileged([&] {
              Table u(decl_);
              return u.Open(F("DATA"), kRW) == platform::WithOsError(kAccessDenied, EACCES) && !u.is_open() ? 0 : 1;
            }),
            0);
  Table t(decl_);
  ASSERT_EQ(t.Open(F("DATA"), open_mode::kReadOnly | open_mode::kDenyNone), 0);
  ASSERT_EQ(t.GetByPointer(2), 0);  // number 1 is the table's
  EXPECT_EQ(t.Put(), kAccessDenied);
  EXPECT_EQ(t.Add(), kAccessDenied);
  EXPECT_EQ(t.Delete(), kAccessDenied);
  EXPECT_EQ(t.Close(), 0);
  chmod(F("DATA.KST").c_str(), 0644);
}

TEST_F(TableOpsTest, TableWithoutDeclarationTakesStoredDefinition) {
  MakeCities(F("DATA"), 2);
  TableDecl bare;
  bare.label = "ANY";
  Table t(bare);
  ASSERT_EQ(t.Open(F("DATA"), kRW), 0);
  EXPECT_EQ(t.record_length(), 54u);
  ASSERT_EQ(t.desc().keys.size(), 2u);
  ASSERT_EQ(t.SetKey(test::kGorNumKey), 0);
  ASSERT_EQ(t.Next(), 0);
  EXPECT_EQ(GetString(t.record() + test::kGorNom, 50), "City1");
  EXPECT_EQ(t.Close(), 0);
}

TEST_F(TableOpsTest, CreateOfExistingTableEmptiesAndRenumbers) {
  MakeCities(F("DATA\\!GOROD"), 3);
  uint32_t before = NumberOf(F("DATA"), "GOROD");
  Table t(decl_);
  ASSERT_EQ(t.Create(F("DATA\\!GOROD")), 0);
  EXPECT_FALSE(t.is_open());
  EXPECT_NE(NumberOf(F("DATA"), "GOROD"), before);
  EXPECT_TRUE(Cities(F("DATA\\!GOROD")).empty());
  // Nothing of the old table is left in the file.
  auto file = std::make_unique<Store>();
  TableFileHandle h;
  ASSERT_EQ(AcquireTableFile(F("DATA.KST"), kRW, "", &h), 0);
  RecordPtr r = h->store->FindNext(TablePrefix(before));
  EXPECT_TRUE(!r || r->key().substr(0, 4) != TablePrefix(before));
  ReleaseTableFile(&h);
}

TEST_F(TableOpsTest, EmptyNeedsExclusiveUseAndKeepsTheTable) {
  MakeCities(F("DATA"), 5);
  Table t(decl_);
  ASSERT_EQ(t.Open(F("DATA"), kRW), 0);
  EXPECT_EQ(t.Empty(), kExclusiveAccessRequired);
  ASSERT_EQ(t.Lock(), 0);
  ASSERT_EQ(t.Empty(), 0);
  uint64_t n = 9;
  EXPECT_EQ(t.Records(&n), 0);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(t.RecordsKey(test::kGorNomKey, &n), 0);
  EXPECT_EQ(n, 0u);
  PutDecimal(t.record(), 7);
  PutString(t.record() + 4, 50, "After");
  EXPECT_EQ(t.Add(), 0);
  EXPECT_EQ(t.Close(), 0);
  EXPECT_EQ(Cities(F("DATA")), std::vector<std::string>{"After"});
}

// EMPTY writes the table's definition and counters anew but keeps its
// collation record: strings stay keyed as before and the table keeps its
// code page, whatever a later declaration says.
TEST_F(TableOpsTest, EmptyKeepsTheCollationAndTheOemFlag) {
  MakeCities(F("DATA"), 5);
  auto collation = [&](uint32_t table) {
    auto s = test::OpenStore(F("DATA.KST"), test::kReadOnlyShared);
    EXPECT_EQ(s->BeginAccess(), 0);
    RecordPtr r = s->FindExact(CollationKey(table));
    s->EndAccess();
    return r ? std::string(r->data()) : std::string();
  };
  Table t(decl_);
  ASSERT_EQ(t.Open(F("DATA"), kRW), 0);
  ASSERT_TRUE(t.oem());
  const uint32_t table = t.table_number();
  const std::string before = collation(table);
  ASSERT_FALSE(before.empty());
  ASSERT_EQ(t.Lock(), 0);
  ASSERT_EQ(t.Empty(), 0);
  EXPECT_TRUE(t.oem());
  EXPECT_EQ(t.Close(), 0);
  EXPECT_EQ(collation(table), before);
  // A declaration without OEM opens the table with the stored flag.
  TableDecl ansi = test::GorodDecl(false);
  Table u(ansi);
  ASSERT_EQ(u.Open(F("DATA"), kRW), 0);
  EXPECT_TRUE(u.oem());
  EXPECT_EQ(u.Close(), 0);
}

// PUT and DELETE lock the hold byte of their record for themselves; an
// internal error part-way (here a damaged key counter) must not leave it
// locked for as long as the file object lives.
TEST_F(TableOpsTest, HoldByteOfAnInterruptedWriteIsReleased) {
  MakeCities(F("DATA"), 3);
  uint32_t table = 0;
  {
    Table t(decl_);
    ASSERT_EQ(t.Open(F("DATA"), kRW), 0);
    table = t.table_number();
    ASSERT_EQ(t.Close(), 0);
  }
  {
    OperationFrame frame("DAMAGE");
    auto s = test::OpenStore(F("DATA.KST"));
    s->EnterWriteState();
    ASSERT_EQ(s->BeginAccess(), 0);
    RecordPtr c = s->FindExact(CounterKey(table, uint8_t(test::kGorNomKey)));
    ASSERT_NE(c, nullptr);
    s->ReplaceData(c, "bad");
    ASSERT_EQ(s->EndOperation(), 0);
    ASSERT_EQ(s->Close(), 0);
  }
  for (bool put : {true, false}) {
    SCOPED_TRACE(put ? "PUT" : "DELETE");
    Table a(decl_), b(decl_);
    ASSERT_EQ(a.Open(F("DATA"), kRW), 0);
    ASSERT_EQ(b.Open(F("DATA"), kRW), 0);
    ASSERT_EQ(a.GetByPointer(2), 0);
    PutString(a.record() + test::kGorNom, 50, "Renamed");
    EXPECT_EQ(put ? a.Put() : a.Delete(), kFileSystemError);
    // Another handle of the same file object can hold the record at once.
    ASSERT_EQ(b.Hold(0), 0);
    EXPECT_EQ(b.GetByPointer(2), 0);
    EXPECT_EQ(b.Close(), 0);
    EXPECT_EQ(a.Close(), 0);
  }
}

TEST_F(TableOpsTest, RemoveLastTableDeletesTheFile) {
  MakeCities(F("ONE"), 2);
  Table t(decl_);
  EXPECT_EQ(t.Remove(F("ONE")), 0);
  EXPECT_FALSE(Exists(F("ONE.KST")));
  EXPECT_EQ(t.Remove(F("ONE")), platform::WithOsError(kFileNotFound, ENOENT));
}

TEST_F(TableOpsTest, RemoveOneOfTwoTablesKeepsTheOther) {
  MakeCities(F("TWO\\!A"), 2);
  MakeCities(F("TWO\\!B"), 3);
  Table t(decl_);
  EXPECT_EQ(t.Remove(F("TWO\\!A")), 0);
  EXPECT_TRUE(Exists(F("TWO.KST")));
  EXPECT_EQ(t.Open(F("TWO\\!A"), kRW), kFileNotFound);
  EXPECT_EQ(Cities(F("TWO\\!B")).size(), 3u);
}

TEST_F(TableOpsTest, RemoveMismatchedDeclarationStillRemoves) {
  MakeCities(F("TWO\\!A"), 1);
  MakeCities(F("TWO\\!B"), 1);
  TableDecl other = test::RabotaDecl();
  Table t(other);
  EXPECT_EQ(t.Remove(F("TWO\\!A")), 0);
  EXPECT_EQ(Cities(F("TWO\\!B")).size(), 1u);
}

TEST_F(TableOpsTest, RemoveLeavesAFileThatIsOpenElsewhere) {
  MakeCities(F("ONE"), 2);
  test::Pipe to_child, to_parent;
  std::string path = F("ONE.KST");
  auto child = test::ChildProcess::Start([&] {
    std::unique_ptr<platform::File> f;
    if (OpenTableFile(path, kRW, &f) != 0) return 1;
    to_parent.Send('O');
    return to_child.Receive() == 'G' ? 0 : 2;
  });
  ASSERT_EQ(to_parent.Receive(), 'O');
  Table t(decl_);
  EXPECT_EQ(t.Remove(F("ONE")), 0);
  EXPECT_TRUE(Exists(path));  // the other process still uses it
  EXPECT_EQ(t.Open(F("ONE"), kRW), kFileNotFound);
  to_child.Send('G');
  EXPECT_EQ(child.Wait(), 0);
}

TEST_F(TableOpsTest, RenameWithinFileKeepsNumberAndRecords) {
  MakeCities(F("F\\!A"), 4);
  uint32_t number = NumberOf(F("F"), "A");
  Table t(decl_);
  ASSERT_EQ(t.Rename(F("F\\!A"), F("F\\!B")), 0);
  EXPECT_EQ(t.Open(F("F\\!A"), kRW), kFileNotFound);
  EXPECT_EQ(NumberOf(F("F"), "B"), number);
  EXPECT_EQ(Cities(F("F\\!B")).size(), 4u);
  // Onto an existing table: 5, and both stay.
  MakeCities(F("F\\!C"), 1);
  EXPECT_EQ(t.Rename(F("F\\!B"), F("F\\!C")), kAccessDenied);
  EXPECT_EQ(Cities(F("F\\!B")).size(), 4u);
  EXPECT_EQ(Cities(F("F\\!C")).size(), 1u);
  EXPECT_EQ(OpenTableFiles().size(), 0u);
}

TEST_F(TableOpsTest, CopyToAnotherFileRenumbersTableAndRecords) {
  MakeCities(F("G\\!X"), 2);  // G's numbers run ahead of F's
  MakeCities(F("F\\!A"), 3);
  {
    // Delete the second record, so that numbers have a gap, and give the
    // data counter a free value.
    Table t(decl_);
    ASSERT_EQ(t.Open(F("F\\!A"), kRW), 0);
    ASSERT_EQ(t.GetByPointer(3), 0);
    ASSERT_EQ(t.Delete(), 0);
    Counter c = ReadCounter(*TableInternals::StoreOf(t), t.table_number(), kDataCounterIndex);
    ASSERT_EQ(TableInternals::StoreOf(t)->EnterWriteState(), 0);
    c.mark = 4242;
    WriteCounter(*TableInternals::StoreOf(t), t.table_number(), kDataCounterIndex, c);
    ASSERT_EQ(t.Close(), 0);
  }
  Table t(decl_);
  ASSERT_EQ(t.Copy(F("F\\!A"), F("G\\!A")), 0);
  EXPECT_EQ(Cities(F("F\\!A")), (std::vector<std::string>{"City1", "City3"}));
  EXPECT_EQ(Cities(F("G\\!A")), (std::vector<std::string>{"City1", "City3"}));
  ASSERT_EQ(t.Open(F("G\\!A"), kRW), 0);
  EXPECT_NE(t.table_number(), NumberOf(F("F"), "A"));
  // Record numbers moved past the base; keys lead to the new numbers.
  PutString(t.record() + test::kGorNom, 50, "city3");
  ASSERT_EQ(t.GetByKey(test::kGorNomKey), 0);
  uint32_t moved = t.Pointer();
  EXPECT_GT(moved, t.table_number() + 1);
  PutDecimal(t.record(), 1);
  ASSERT_EQ(t.GetByKey(test::kGorNumKey), 0);
  EXPECT_EQ(GetString(t.record() + test::kGorNom, 50), "City1");
  EXPECT_EQ(ReadCounter(*TableInternals::StoreOf(t), t.table_number(), kDataCounterIndex).mark, 4242u);
  // A new record gets a number above every copied one.
  PutDecimal(t.record(), 9);
  ASSERT_EQ(t.Add(), 0);
  EXPECT_GT(t.Pointer(), moved);
  EXPECT_EQ(t.Close(), 0);
  // COPY replaces an existing target table.
  ASSERT_EQ(t.Copy(F("G\\!X"), F("G\\!A")), 0);
  EXPECT_EQ(Cities(F("G\\!A")).size(), 2u);
  EXPECT_EQ(OpenTableFiles().size(), 0u);
}

TEST_F(TableOpsTest, CopyWithinTheFileMakesASecondTable) {
  MakeCities(F("F\\!A"), 3);
  Table t(decl_);
  ASSERT_EQ(t.Copy(F("F\\!A"), F("F\\!B")), 0);
  EXPECT_NE(NumberOf(F("F"), "B"), NumberOf(F("F"), "A"));
  EXPECT_EQ(Cities(F("F\\!A")).size(), 3u);
  EXPECT_EQ(Cities(F("F\\!B")).size(), 3u);
  // Onto itself: nothing changes.
  ASSERT_EQ(t.Copy(F("F\\!A"), F("F\\!A")), 0);
  EXPECT_EQ(Cities(F("F\\!A")).size(), 3u);
}

TEST_F(TableOpsTest, CopyRefusedWhenNumbersWouldRunOut) {
  MakeCities(F("F\\!A"), 3);
  MakeCities(F("G\\!X"), 1);
  {
    Table g(decl_);
    ASSERT_EQ(g.Open(F("G\\!X"), kRW), 0);
    ASSERT_EQ(TableInternals::StoreOf(g)->EnterWriteState(), 0);
    ASSERT_EQ(TableInternals::StoreOf(g)->BeginAccess(), 0);
    TableInternals::StoreOf(g)->SetLastNumber(0xFDFFFFFDu);
    ASSERT_EQ(g.Close(), 0);
  }
  Table t(decl_);
  EXPECT_EQ(t.Copy(F("F\\!A"), F("G\\!A")), kAccessDenied);
  EXPECT_EQ(t.Open(F("G\\!A"), kRW), kFileNotFound);
  EXPECT_EQ(Cities(F("F\\!A")).size(), 3u);
  EXPECT_EQ(Cities(F("G\\!X")).size(), 1u);
  EXPECT_EQ(OpenTableFiles().size(), 0u);
}

TEST_F(TableOpsTest, RenameToAnotherFileMovesTheTable) {
  MakeCities(F("F\\!A"), 3);
  MakeCities(F("F\\!B"), 1);
  Table t(decl_);
  ASSERT_EQ(t.Rename(F("F\\!A"), F("H\\!A")), 0);
  EXPECT_EQ(t.Open(F("F\\!A"), kRW), kFileNotFound);
  EXPECT_EQ(Cities(F("H\\!A")).size(), 3u);
  EXPECT_EQ(Cities(F("F\\!B")).size(), 1u);
}

TEST_F(TableOpsTest, WholeFileCopyAndRename) {
  MakeCities(F("SRC"), 2);
  ASSERT_EQ(mkdir(F("dir").c_str(), 0755), 0);
  Table t(decl_);
  // Into a directory: a file of the same name there.
  ASSERT_EQ(t.Copy(F("SRC"), F("dir")), 0);
  EXPECT_EQ(Cities(F("dir/SRC")).size(), 2u);
  // Onto a name, the extension taken from the source.
  ASSERT_EQ(t.Rename(F("SRC"), F("MOVED")), 0);
  EXPECT_FALSE(Exists(F("SRC.KST")));
  EXPECT_EQ(Cities(F("MOVED")).size(), 2u);
}

TEST_F(TableOpsTest, WholeFileStepNeverReplacesATarget) {
  MakeCities(F("SRC"), 2);
  MakeCities(F("DST"), 1);
  Table t(decl_);
  // The target file exists, so the file is not moved onto it; table by
  // table the target already has an UNNAMED table, and RENAME answers 5.
  EXPECT_EQ(t.Rename(F("SRC"), F("DST")), kAccessDenied);
  EXPECT_EQ(Cities(F("SRC")).size(), 2u);
  EXPECT_EQ(Cities(F("DST")).size(), 1u);
}

TEST_F(TableOpsTest, WholeFileHelpers) {
  MakeCities(F("A"), 1);
  MakeCities(F("B"), 1);
  EXPECT_EQ(MoveWholeFile(F("A.KST"), F("B.KST")), platform::WithOsError(kAccessDenied, EEXIST));
  EXPECT_EQ(CopyWholeFile(F("A.KST"), F("B.KST")), platform::WithOsError(kAccessDenied, EEXIST));
  EXPECT_TRUE(Exists(F("A.KST")));
  // Open in this process: neither moved nor deleted.
  Table t(decl_);
  ASSERT_EQ(t.Open(F("A"), kRW), 0);
  EXPECT_EQ(MoveWholeFile(F("A.KST"), F("C.KST")), kAccessDenied);
  EXPECT_EQ(DeleteWholeFile(F("A.KST")), kAccessDenied);
  EXPECT_EQ(t.Close(), 0);
  // Open in another process: likewise.
  test::Pipe to_child, to_parent;
  std::string path = F("A.KST");
  auto child = test::ChildProcess::Start([&] {
    std::unique_ptr<platform::File> f;
    if (OpenTableFile(path, open_mode::kReadOnly | open_mode::kDenyNone, &f) != 0) return 1;
    to_parent.Send('O');
    return to_child.Receive() == 'G' ? 0 : 2;
  });
  ASSERT_EQ(to_parent.Receive(), 'O');
  EXPECT_EQ(MoveWholeFile(path, F("C.KST")), kAccessDenied);
  EXPECT_EQ(DeleteWholeFile(path), kAccessDenied);
  EXPECT_TRUE(Exists(path));
  EXPECT_FALSE(Exists(F("C.KST")));
  to_child.Send('G');
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(MoveWholeFile(path, F("C.KST")), 0);
  EXPECT_TRUE(SameFile(F("C.KST"), F("C.KST")));
  EXPECT_FALSE(SameFile(F("C.KST"), F("B.KST")));
}

}  // namespace
}  // namespace kel
