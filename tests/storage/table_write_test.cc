// ADD, APPEND, PUT and DELETE through table handles: keys, counts, memos,
// OEM strings, refusals that leave everything as it was, stream mode.
#include <gtest/gtest.h>

#include "platform/file.h"
#include "storage/lock_area.h"
#include "storage/record_kinds.h"
#include "storage/table.h"
#include "storage/table_internals.h"
#include "storage/table_records.h"
#include "support/process.h"
#include "support/table_decls.h"

namespace kel {
namespace {

using test::GetDecimal;
using test::GetString;
using test::PutDecimal;
using test::PutString;

// Read-write with deny-none sharing, so a second handle can open the same file while t_ holds it,
// as HandlesOfOneFileShareUncommittedChanges does.
constexpr int kRW = open_mode::kReadWrite | open_mode::kDenyNone;
// "Москва", "Омск" in code page 1251.
const std::string kMoskva = "\xCC\xEE\xF1\xEA\xE2\xE0";
const std::string kOmsk = "\xCE\xEC\xF1\xEA";

// Every test starts from a GOROD table newly created and opened in its own temporary directory;
// the helpers fill the record buffer and look straight into the key trees and store through
// TableInternals.
class TableWriteTest : public ::testing::Test {
 protected:
  // Memo fields are off by default; MemosFollowTheRecordUnlessSkipped closes the handle and calls
  // Open(true), which creates the file again at the same path.
  void SetUp() override { Open(); }
  void Open(bool memo = false) {
    // OEM strings are on, so names are converted when stored and converted back when read, which
    // AddMaintainsKeysAndCount checks byte for byte.
    decl_ = test::GorodDecl(/*oem=*/true, memo);
    t_ = std::make_unique<Table>(decl_);
    ASSERT_EQ(t_->Create(path_), 0);
    ASSERT_EQ(t_->Open(path_, kRW), 0);
  }
  // Returns Add's answer code unchanged, so tests can expect refusals such as kDuplicateKey or
  // kAccessDenied from it.
  int AddCity(uint32_t num, const std::string& nom) {
    PutDecimal(t_->record() + test::kGorNum, num);
    PutString(t_->record() + test::kGorNom, 50, nom);
    return t_->Add();
  }
  // Record numbers of key k's entries in key order.
  std::vector<uint32_t> Entries(size_t k) {
    std::vector<uint32_t> out;
    TableKeys& keys = *TableInternals::KeysOf(*t_);
    std::string at;
    // Each step asks for the entry after the previous entry's key, not after a position, so an
    // empty tree gives an empty vector and a changed tree is always walked from the keys it now
    // holds.
    for (RecordPtr r = keys.FirstEntry(k); r; r = keys.EntryAfter(k, at)) {
      // The key is copied before the next call because r is replaced by the next lookup.
      at.assign(r->key());
      out.push_back(keys.RecnoOf(k, *r));
    }
    return out;
  }
  // Uses EXPECT rather than ASSERT, so a failing Records call is reported and the helper still
  // returns, giving 0.
  uint64_t Count() {
    uint64_t n = 0;
    EXPECT_EQ(t_->Records(&n), 0);
    return n;
  }

  // Declared before path_, whose initializer calls dir_.File; members are built in declaration
  // order.
  test::TempDir dir_;
  std::string path_ = dir_.File("GOROD");
  TableDecl decl_;
  // Held by pointer so Open can put a new handle in place of a closed one.
  std::unique_ptr<Table> t_;
};

TEST_F(TableWriteTest, AddMaintainsKeysAndCount) {
  ASSERT_EQ(AddCity(2, kOmsk), 0);
  // Pointer answers the record number of the record just added.
  uint32_t omsk = t_->Pointer();
  ASSERT_EQ(AddCity(1, kMoskva), 0);
  uint32_t moskva = t_->Pointer();
  EXPECT_GT(moskva, omsk);
  EXPECT_EQ(Count(), 2u);
  // Moskva has number 1 and Omsk number 2, so both key orders list Moskva first even though Omsk
  // was added first.
  EXPECT_EQ(Entries(test::kGorNumKey), (std::vector<uint32_t>{moskva, omsk}));
  EXPECT_EQ(Entries(test::kGorNomKey), (std::vector<uint32_t>{moskva, omsk}));
  // Stored in the OEM code page, read back in ANSI.
  RecordPtr stored = ExactData(*TableInternals::StoreOf(*t_), t_->table_number(), moskva);
  ASSERT_TRUE(stored);
  // The name starts at offset 4, after the 4-byte number; these stored bytes differ from kMoskva,
  // showing the conversion on write.
  EXPECT_EQ(stored->data().substr(4, 6), "\x8C\xAE\xE1\xAA\xA2\xA0");
  ASSERT_EQ(t_->GetByPointer(moskva), 0);
  // Reading converts the name back, so the buffer again holds exactly the kMoskva bytes.
  EXPECT_EQ(GetString(t_->record() + test::kGorNom, 50), kMoskva);
}

TEST_F(TableWriteTest, DuplicateAddAddsNothingAndBurnsTheNumber) {
  ASSERT_EQ(AddCity(1, "A"), 0);
  uint32_t first = t_->Pointer();
  auto store_before = TableInternals::StoreOf(*t_)->header().last_number;
  // Number 1 is already taken, so the number key refuses the record and nothing is added to either
  // key.
  ASSERT_EQ(AddCity(1, "B"), kDuplicateKey);
  EXPECT_EQ(Count(), 1u);
  EXPECT_EQ(Entries(test::kGorNomKey), std::vector<uint32_t>{first});
  EXPECT_EQ(t_->Pointer(), first);  // the handle's current record is unchanged
  // The refused add still took a record number from the store header.
  EXPECT_EQ(TableInternals::StoreOf(*t_)->header().last_number, store_before + 1);
  ASSERT_EQ(AddCity(2, "B"), 0);
  // first + 1 was consumed by the refused add, so the next successful add gets first + 2.
  EXPECT_EQ(t_->Pointer(), first + 2);
}

TEST_F(TableWriteTest, PutWithoutChangeWritesNothing) {
  ASSERT_EQ(AddCity(1, "A"), 0);
  ASSERT_EQ(t_->GetByPointer(t_->Pointer()), 0);
  // An empty plan makes no operation fail; it only counts writes and flushes so the Put can be
  // shown to touch nothing.
  platform::ArmFaults({});
  ASSERT_EQ(t_->Put(), 0);
  EXPECT_EQ(platform::GetFaultCounters().writes, 0);
  EXPECT_EQ(platform::GetFaultCounters().flushes, 0);
  platform::DisarmFaults();
}

TEST_F(TableWriteTest, PutChangesKeysOrRefusesWithEverythingKept) {
  ASSERT_EQ(AddCity(1, "A"), 0);
  uint32_t a = t_->Pointer();
  ASSERT_EQ(AddCity(2, "B"), 0);
  uint32_t b = t_->Pointer();
  ASSERT_EQ(t_->GetByPointer(b), 0);
  PutString(t_->record() + test::kGorNom, 50, "0 first");
  ASSERT_EQ(t_->Put(), 0);
  // "0 first" sorts before "A", so the changed name moves b ahead of a in the name key.
  EXPECT_EQ(Entries(test::kGorNomKey), (std::vector<uint32_t>{b, a}));
  // Both keys change, the second would duplicate: the first is put back.
  PutString(t_->record() + test::kGorNom, 50, "Z last");
  PutDecimal(t_->record() + test::kGorNum, 1);
  // Number 1 belongs to a, so the number key refuses after the name key was already changed.
  EXPECT_EQ(t_->Put(), kDuplicateKey);
  EXPECT_EQ(Entries(test::kGorNomKey), (std::vector<uint32_t>{b, a}));
  EXPECT_EQ(Entries(test::kGorNumKey), (std::vector<uint32_t>{a, b}));
  EXPECT_EQ(t_->Pointer(), b);
  ASSERT_EQ(t_->GetByPointer(b), 0);
  // Rereading b shows the stored record kept its last good values: the earlier name and number 2.
  EXPECT_EQ(GetString(t_->record() + test::kGorNom, 50), "0 first");
  EXPECT_EQ(GetDecimal(t_->record()), 2u);
  // The PUT did not keep the record's hold byte.
  EXPECT_FALSE(TableInternals::StoreOf(*t_)->lock_area().holds(b));
}

TEST_F(TableWriteTest, WritesWithoutCurrentRecordAnswer33) {
  // With no current record yet, both writes refuse with kRecordNotAvailable.
  EXPECT_EQ(t_->Put(), kRecordNotAvailable);
  EXPECT_EQ(t_->Delete(), kRecordNotAvailable);
  ASSERT_EQ(AddCity(1, "A"), 0);
  ASSERT_EQ(t_->Delete(), 0);
  // A successful Delete leaves the handle with no current record, so a second Delete or a Put
  // refuses too.
  EXPECT_FALSE(t_->has_current());
  EXPECT_EQ(t_->Delete(), kRecordNotAvailable);
  EXPECT_EQ(t_->Put(), kRecordNotAvailable);
}

TEST_F(TableWriteTest, DeleteOfOemStringKeyRemovesItsEntries) {
  ASSERT_EQ(AddCity(1, kMoskva), 0);
  ASSERT_EQ(AddCity(2, kOmsk), 0);
  uint32_t omsk = t_->Pointer();
  // The two adds are consecutive, so omsk - 1 is Moskva's record number.
  ASSERT_EQ(t_->GetByPointer(omsk - 1), 0);
  ASSERT_EQ(t_->Delete(), 0);
  EXPECT_EQ(Entries(test::kGorNomKey), std::vector<uint32_t>{omsk});
  EXPECT_EQ(Entries(test::kGorNumKey), std::vector<uint32_t>{omsk});
  uint64_t n = 0;
  // RecordsKey counts the entries of the name key only, which must agree with the record count
  // after the delete.
  ASSERT_EQ(t_->RecordsKey(test::kGorNomKey, &n), 0);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(Count(), 1u);
  // Reusing the name gives no stale duplicate.
  ASSERT_EQ(AddCity(3, kMoskva), 0);
}

TEST_F(TableWriteTest, AppendLeavesKeysForBuild) {
  // Offsets 0 and 4 are the number and name fields written by hand, as AddCity does through the
  // kGor constants.
  PutDecimal(t_->record(), 5);
  PutString(t_->record() + 4, 50, "X");
  ASSERT_EQ(t_->Append(), 0);
  uint32_t r = t_->Pointer();
  EXPECT_EQ(Count(), 1u);
  EXPECT_TRUE(Entries(test::kGorNumKey).empty());
  // Append adds the record without any key entry; the number key's counter keeps the appended
  // record's number in mark.
  EXPECT_EQ(TableInternals::KeysOf(*t_)->GetCounter(test::kGorNumKey).mark, r);
  ASSERT_EQ(t_->GetByPointer(r), 0);
  EXPECT_EQ(GetDecimal(t_->record()), 5u);
}

TEST_F(TableWriteTest, AddWithoutDataCounterAnswers5AndLeavesNothing) {
  ASSERT_EQ(AddCity(1, "A"), 0);
  Store& s = *TableInternals::StoreOf(*t_);
  ASSERT_EQ(s.EnterWriteState(), 0);
  // The data counter record is removed straight from the store inside its own write state, before
  // EndOperation ends it.
  s.Delete(s.FindExact(CounterKey(t_->table_number(), kDataCounterIndex)));
  ASSERT_EQ(s.EndOperation(), 0);
  uint32_t last = s.header().last_number;
  EXPECT_EQ(AddCity(2, "B"), kAccessDenied);
  // The refused add takes no record number, unlike the duplicate case, and adds no key entry.
  EXPECT_EQ(s.header().last_number, last);
  EXPECT_EQ(Entries(test::kGorNumKey).size(), 1u);
}

TEST_F(TableWriteTest, MemosFollowTheRecordUnlessSkipped) {
  t_->Close();
  Open(/*memo=*/true);
  t_->memos()[0] = "first notes";
  // Padding with spaces to 300 characters fills the whole memo buffer.
  t_->memos()[0].resize(300, ' ');
  ASSERT_EQ(AddCity(1, "A"), 0);
  uint32_t r = t_->Pointer();
  // Blanking the buffer before the read proves the memo text comes back from the store.
  t_->memos()[0].assign(300, ' ');
  ASSERT_EQ(t_->GetByPointer(r), 0);
  EXPECT_EQ(t_->memos()[0].substr(0, 11), "first notes");
  // Read without memos: a PUT then keeps the stored memo.
  t_->memos()[0].assign(300, 'x');
  // NoMemo makes the next read skip memos, which flags() then reports with kMemosNotLoaded.
  ASSERT_EQ(t_->NoMemo(), 0);
  ASSERT_EQ(t_->GetByPointer(r), 0);
  EXPECT_TRUE(t_->flags() & Table::kMemosNotLoaded);
  PutString(t_->record() + 4, 50, "B");
  // This Put sends an 'x'-filled memo buffer, but the stored memo survives because it was never
  // loaded.
  ASSERT_EQ(t_->Put(), 0);
  ASSERT_EQ(t_->GetByPointer(r), 0);
  EXPECT_EQ(t_->memos()[0].substr(0, 11), "first notes");
  // A PUT after a full read rewrites it.
  t_->memos()[0].replace(0, 5, "FIRST");
  // After the full read of the previous GetByPointer the memo is loaded, so this Put rewrites it.
  ASSERT_EQ(t_->Put(), 0);
  ASSERT_EQ(t_->GetByPointer(r), 0);
  EXPECT_EQ(t_->memos()[0].substr(0, 11), "FIRST notes");
  ASSERT_EQ(t_->Delete(), 0);
  RecordPtr chunk = TableInternals::StoreOf(*t_)->FindNext(MemoRecordPrefix(t_->table_number(), r));
  // After the delete, the first store record at or after the memo prefix must not carry that
  // prefix, so no memo chunk of r is left.
  EXPECT_TRUE(!chunk || chunk->key().substr(0, 9) != MemoRecordPrefix(t_->table_number(), r));
}

TEST_F(TableWriteTest, StreamModeDefersCommitsUntilFlush) {
  t_->SetStream(true);
  // Fifty adds in stream mode stay uncommitted; Flush commits them and also ends stream mode.
  for (uint32_t i = 1; i <= 50; ++i) ASSERT_EQ(AddCity(i, "S" + std::to_string(i)), 0);
  EXPECT_TRUE(TableInternals::StoreOf(*t_)->has_uncommitted_changes());
  ASSERT_EQ(t_->Flush(), 0);
  EXPECT_FALSE(t_->stream());
  EXPECT_FALSE(TableInternals::StoreOf(*t_)->has_uncommitted_changes());
  // Many modified pages commit on their own.
  t_->SetStream(true);
  // Names of 40 characters plus a number spread records over many pages quickly; the loop stops at
  // the first add after which nothing is uncommitted, or at 5000.
  std::string big(40, 'n');
  size_t most_pages = 0;
  bool committed = false;
  for (uint32_t i = 51; i <= 5000 && !committed; ++i) {
    ASSERT_EQ(AddCity(i, big + std::to_string(i)), 0);
    committed = !TableInternals::StoreOf(*t_)->has_uncommitted_changes();
    if (!committed) most_pages = std::max(most_pages, TableInternals::StoreOf(*t_)->modified_page_count());
  }
  EXPECT_TRUE(committed);
  // The largest count of modified pages seen while changes were pending stays below kStreamPages.
  EXPECT_LT(most_pages, Table::kStreamPages);
  EXPECT_EQ(t_->Close(), 0);
}

TEST_F(TableWriteTest, StreamModeCommitsAfter5000Operations) {
  t_->SetStream(true);
  ASSERT_EQ(AddCity(1, "A"), 0);
  uint32_t r = t_->Pointer();
  // The Add plus kStreamOperations - 1 reads leave the change pending; the next read commits it
  // while stream mode stays on.
  for (uint32_t i = 1; i < Table::kStreamOperations; ++i) ASSERT_EQ(t_->GetByPointer(r), 0);
  EXPECT_TRUE(TableInternals::StoreOf(*t_)->has_uncommitted_changes());
  ASSERT_EQ(t_->GetByPointer(r), 0);
  EXPECT_FALSE(TableInternals::StoreOf(*t_)->has_uncommitted_changes());
  EXPECT_TRUE(t_->stream());
}

TEST_F(TableWriteTest, EndOfViewLeavesStreamModeAlone) {
  // A table in stream mode notes no view: its commit waits for FLUSH.
  t_->SetStream(true);
  ASSERT_EQ(t_->InView(), 0);
  ASSERT_EQ(AddCity(2, "B"), 0);
  ASSERT_EQ(t_->EndView(), 0);
  EXPECT_TRUE(TableInternals::StoreOf(*t_)->has_uncommitted_changes());
  ASSERT_EQ(t_->Flush(), 0);
  EXPECT_FALSE(TableInternals::StoreOf(*t_)->has_uncommitted_changes());
}

TEST_F(TableWriteTest, HandlesOfOneFileShareUncommittedChanges) {
  Table other(decl_);
  ASSERT_EQ(other.Open(path_, kRW), 0);
  // Both handles of one path use the same Store object, so uncommitted changes of one are seen by
  // the other.
  EXPECT_EQ(TableInternals::StoreOf(other), TableInternals::StoreOf(*t_));
  t_->SetStream(true);
  other.SetStream(true);
  ASSERT_EQ(AddCity(1, "A"), 0);
  uint32_t r = t_->Pointer();
  // The other handle reads the record t_ added before anything was committed.
  ASSERT_EQ(other.GetByPointer(r), 0);
  // Two handles appending in turn keep the tree in order.
  for (uint32_t i = 2; i < 200; ++i) {
    // Odd i goes to t_, even i to other; with record 1 that makes 199 records, 1 + 198.
    Table& h = i % 2 ? *t_ : other;
    PutDecimal(h.record(), i);
    PutString(h.record() + 4, 50, "N" + std::to_string(i));
    ASSERT_EQ(h.Add(), 0);
  }
  EXPECT_GE(TableInternals::StoreOf(*t_)->CheckTree(), 199u);  // raises when out of order
  EXPECT_EQ(other.Close(), 0);
  EXPECT_EQ(Count(), 199u);
}

}  // namespace
}  // namespace kel
