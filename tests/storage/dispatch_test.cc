// The operation dispatcher: unknown codes, preconditions by state bits and
// the bits each operation leaves, the damaged-table latch, destroy-pending
// after 47, SEND options and properties (with malformed numbers), state
// snapshots, BLOB slices and postponed builds with progress.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <iterator>

#include "platform/file.h"
#include "storage/dispatch.h"
#include "storage/errors.h"
#include "storage/lock_area.h"
#include "storage/record_kinds.h"
#include "storage/table.h"
#include "storage/table_internals.h"
#include "storage/table_records.h"
#include "storage/transaction.h"
#include "support/dispatch_fixture.h"

namespace kel {
namespace {

using test::kShared;
using test::kSharedReadOnly;

// Adds nothing to the fixture: every test below works on its declaration decl_, the record
// pointers rec_ and helpers such as Fill, Set, Num, Nom, Walk and Count.
class DispatchTest : public test::DispatchFixture {};

// EveryCodeWithBadArgumentsOnAWritableOpenAnswersItsOwnCheck: code -> answer.
const std::map<int, int> kWritableSweepAnswers = {
    // 5: PUT of a record held elsewhere
    {30, 5},
    // 33: no sequence, no such record, or DELETE of a record held elsewhere
    {2, 33}, {11, 33}, {14, 33}, {24, 33}, {31, 33}, {49, 33}, {54, 33},
    // 35: no record -5, REGET of a position that is no record
    {16, 35}, {66, 35},
    // 38: key 99 is not a key of the table
    {5, 38}, {6, 38}, {15, 38}, {17, 38}, {28, 38}, {33, 38}, {34, 38}, {42, 38}, {44, 38}, {45, 38}, {46, 38},
    {47, 38}, {57, 38}, {62, 38}, {64, 38}, {67, 38}, {73, 38}, {85, 38}, {86, 38}, {89, 38},
    // 40: ADD: city 2's keys exist
    {1, 40},
    // 52: the table is open already
    {9, 52}, {10, 52}, {25, 52}, {37, 52}, {38, 52}, {48, 52}, {94, 52},
    // 63: exclusive use needed
    {3, 63}, {13, 63}, {26, 63}, {84, 63},
    // 78: BLOB 99, snapshot 12345
    {75, 78}, {76, 78}, {77, 78}, {78, 78}, {79, 78}, {99, 78},
    // 80: unsupported, or no such code
    {-1, 80}, {0, 80}, {35, 80}, {39, 80}, {51, 80}, {53, 80}, {55, 80}, {59, 80}, {68, 80}, {69, 80}, {70, 80},
    {80, 80}, {81, 80}, {83, 80}, {87, 80}, {88, 80}, {90, 80}, {96, 80}, {97, 80}, {100, 80}, {101, 80}, {103, 80},
    {105, 80},
};

TEST_F(DispatchTest, UnknownAndUnsupportedCodesAnswer80) {
  TableHandle h(decl_);
  // Fill leaves h open with two records; the checks after the loop rely on both, to show that no
  // refused code closed the table or changed its contents.
  Fill(h, 2);
  // (Internal94 must not find the table open: 52 comes first.)
  for (int code : {0, 35, 39, 51, 53, 55, 59, 68, 69, 70, 80, 81, 83, 87, 88, 89, 90, 96, 97, 100, 101, 103,
                   105, 1000, -3}) {
    // Op(code) casts any integer, so codes outside the enumeration (1000, -3) reach the dispatcher
    // too. Key 0 is a real key, so no key check can answer before the code check does.
    SCOPED_TRACE(code);
    ClearCurrentError();
    // The returned code and the current error must agree, so each call clears the current error
    // first; a stale 80 cannot pass.
    EXPECT_EQ(Dispatch(Op(code), h, {.key = 0}).code, kUnsupportedDriverFunction);
    EXPECT_EQ(CurrentError().code, kUnsupportedDriverFunction);
  }
  // An unsupported code neither closes the table nor touches its records.
  EXPECT_TRUE(h.state_bits() & kBitOpen);
  EXPECT_EQ(h.Do(Op::kRecordsFile).number, 2);
  // QUERY_VIEW answers before anything else, even on a handle without state.
  TableHandle fresh(decl_);
  // QUERY_VIEW answers 0 on a handle that never opened anything, and it builds no state on the
  // way.
  EXPECT_EQ(fresh.Do(Op::kQueryView).code, 0);
  EXPECT_FALSE(fresh.has_state());
}

// Every code with arguments out of range, on a table open read-only and on
// one that is not open: whatever each answers, nothing crashes and the file
// keeps every byte. (BUILD, COPY, CREATE, PACK, REMOVE and RENAME of a
// closed table are left out: they open and change files by design.)
TEST_F(DispatchTest, EveryCodeWithBadArgumentsChangesNothing) {
  { TableHandle h(decl_); Fill(h, 3); }
  // Reads the whole .KST file into a string, so the test can compare every byte before and after
  // the sweep.
  const auto bytes = [&] {
    std::ifstream in(decl_.file_name + ".KST", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string before = bytes();
  // Every field is out of range at once. The text is cut into adjacent literals so that "\x00" and
  // "\x01" do not swallow the letters after them as hex digits, and its length is given as 13 (1 +
  // 1 + 6 + 1 + 4) so the embedded NUL stays inside.
  const OpArgs bad{.key = 99, .mode = -7, .pointer = -5, .seconds = -1, .count = 1000000, .limit = -1, .fill = 3,
                   .property = 31929, .index = -1, .blob = 99, .offset = -3, .length = -1,
                   .text = std::string_view("\xff\x00" "FLAGS=\x01" "PNM=", 13), .exclude_current = true,
                   .snapshot = 12345, .restore_buffer = true};
  // The first pass runs each code on a table shared read-only; the second runs it on a handle that
  // never opened the table.
  for (bool open : {true, false}) {
    // The range runs from -1 to one past kLastOp, so codes just below and just above the valid
    // ones are tried too.
    for (int code = -1; code <= kLastOp + 1; ++code) {
      // These six codes are skipped only on the closed pass. On the read-only pass they run and
      // must still leave every byte.
      if (!open && (code == 3 || code == 9 || code == 10 || code == 26 || code == 37 || code == 38)) continue;
      SCOPED_TRACE(std::to_string(code) + (open ? " open" : " closed"));
      // A fresh handle per code, so no state, sequence or error from one code carries into the
      // next.
      TableHandle h(decl_);
      if (open) {
        ASSERT_EQ(h.Do(Op::kShare, {.mode = kSharedReadOnly}).code, 0);
      }
      // Whatever a code answers, a nonzero answer must also be the current error.
      OpResult r = Dispatch(Op(code), h, bad);
      if (r.code != 0) {
        EXPECT_EQ(CurrentError().code, r.code);
      }
      // Any transaction a code may have begun is rolled back here, so it cannot reach into the
      // next iteration or into the final byte comparison.
      Transactions().Rollback();
    }
  }
  // After both passes (about 2 × (kLastOp + 3) calls) the file must match byte for byte and still
  // hold three records.
  EXPECT_EQ(bytes(), before);
  EXPECT_EQ(Count(), 3);
}

// The same arguments on a table open for reading and writing, shared, with
// a current record (city 1) that another handle holds, and the record
// buffer holding city 2's values (a duplicate of another record's keys):
// every code must stop at its own check with its own answer, and the file
// keeps every byte after each of them. Codes that need the table closed,
// exclusive use or a transaction answer their precondition; the writes
// answer the key or hold conflict; codes that read answer as they would.
TEST_F(DispatchTest, EveryCodeWithBadArgumentsOnAWritableOpenAnswersItsOwnCheck) {
  { TableHandle h(decl_); Fill(h, 3); }
  const auto bytes = [&] {
    std::ifstream in(decl_.file_name + ".KST", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string before = bytes();
  const OpArgs bad{.key = 99, .mode = -7, .pointer = -5, .seconds = -1, .count = 1000000, .limit = -1, .fill = 3,
                   .property = 31929, .index = -1, .blob = 99, .offset = -3, .length = -1,
                   .text = std::string_view("\xff\x00" "FLAGS=\x01" "PNM=", 13), .exclude_current = true,
                   .snapshot = 12345, .restore_buffer = true};
  // The answer of each code; codes not listed answer 0.
  const std::map<int, int>& want = kWritableSweepAnswers;
  // Writes the saved bytes back before each code, so every code starts from the same three-record
  // file even after APPEND or ADD changed it.
  const auto restore = [&] {
    std::ofstream out(decl_.file_name + ".KST", std::ios::binary | std::ios::trunc);
    out << before;
  };
  for (int code = -1; code <= kLastOp + 1; ++code) {
    SCOPED_TRACE(code);
    restore();
    // Two handles on one table: holder takes the hold on rec_[0] (city 1), so a PUT or DELETE
    // through h meets another station's hold.
    TableHandle holder(decl_), h(decl_);
    ASSERT_EQ(holder.Do(Op::kShare, {.mode = kShared}).code, 0);
    ASSERT_EQ(holder.Do(Op::kHoldFile).code, 0);
    ASSERT_EQ(holder.Do(Op::kGetFilePtr, {.pointer = rec_[0]}).code, 0);
    ASSERT_EQ(h.Do(Op::kShare, {.mode = kShared}).code, 0);
    // h reads the same record without holding it. Num 1 confirms that the current record is city
    // 1.
    ASSERT_EQ(h.Do(Op::kGetFilePtr, {.pointer = rec_[0]}).code, 0);
    ASSERT_EQ(Num(h), 1u);
    // The buffer now carries city 2's keys, so an ADD collides with an existing record and answers
    // 40.
    Set(h, 2, "City2");
    OpResult r = Dispatch(Op(code), h, bad);
    const auto it = want.find(code);
    // A code missing from the table must answer 0. One that answers 0 here but is listed, or the
    // reverse, fails the test.
    EXPECT_EQ(r.code, it == want.end() ? 0 : it->second);
    // None of these answers may come from the operating system.
    EXPECT_EQ(r.os_error, 0);
    if (r.code != 0) {
      EXPECT_EQ(CurrentError().code, r.code);
    }
    // Rollback first, then both closes, so the hold is let go before restore rewrites the file for
    // the next code.
    Transactions().Rollback();
    h.Do(Op::kClose);
    holder.Do(Op::kClose);
    // Two codes write by their nature: APPEND adds the buffer without
    // looking at the keys, and a refused ADD keeps its record number used
    // (the data counter moves on). Every other code leaves every byte.
    if (code == int(Op::kAppend)) {
      // APPEND writes the buffer without a key check, so the table grows to four records.
      EXPECT_EQ(Count(), 4);
    } else if (code == int(Op::kAdd)) {
      // The refused ADD leaves the count at three, but its bytes may differ because its record
      // number stays used; only the count is compared.
      EXPECT_EQ(Count(), 3);
    } else {
      // Every other code must leave the file byte for byte as restored.
      EXPECT_TRUE(bytes() == before) << "changed by code " << code;
      EXPECT_EQ(Count(), 3);
    }
  }
}

// Each case sets up one state and one call, and expects one answer. A refused call must not change
// the state bits.
TEST_F(DispatchTest, PreconditionsRefuseByStateBits) {
  { TableHandle h(decl_); Fill(h, 3); }
  enum Setup { kClosed, kOpenShared, kOpenReadOnly, kOpenReadOnlyDenyWrite, kWithSequence };
  struct Case {
    const char* what;
    Setup setup;
    Op op;
    OpArgs args;
    int want;
  };
  // Two cases on the closed table show the order of checks. Key 5 answers the key error rather
  // than "not open", so the key number is checked before the open state. SEND answers 0 without an
  // open table.
  const Case cases[] = {
      {"NEXT on a closed table", kClosed, Op::kNext, {}, kFileNotOpen},
      {"ADD on a closed table", kClosed, Op::kAdd, {}, kFileNotOpen},
      {"RECORDS on a closed table", kClosed, Op::kRecordsFile, {}, kFileNotOpen},
      {"BYTES on a closed table", kClosed, Op::kBytes, {}, kFileNotOpen},
      {"LOCK on a closed table", kClosed, Op::kLockFile, {}, kFileNotOpen},
      {"CLOSE on a closed table", kClosed, Op::kClose, {}, kFileNotOpen},
      {"a key of another table comes first", kClosed, Op::kGetFileKey, {.key = 5}, kInvalidKeyFile},
      {"SEND on a closed table", kClosed, Op::kSend, {.text = "FLAGS"}, 0},
      {"NEXT without SET", kOpenShared, Op::kNext, {}, kRecordNotAvailable},
      {"PREVIOUS without SET", kOpenShared, Op::kPrevious, {}, kRecordNotAvailable},
      {"SKIP without SET", kOpenShared, Op::kSkip, {.count = 1}, kRecordNotAvailable},
      {"PUT without a current record", kOpenShared, Op::kPut, {}, kRecordNotAvailable},
      {"DELETE without a current record", kOpenShared, Op::kDelete, {}, kRecordNotAvailable},
      {"POSITION without a current record", kOpenShared, Op::kPositionFile, {}, kRecordNotAvailable},
      {"EMPTY of a shared table", kOpenShared, Op::kEmpty, {}, kExclusiveAccessRequired},
      {"BUILD of a shared table", kOpenShared, Op::kBuildFile, {}, kExclusiveAccessRequired},
      {"PACK of a shared table", kOpenShared, Op::kPack, {}, kExclusiveAccessRequired},
      {"ADD without write access", kOpenReadOnly, Op::kAdd, {}, kAccessDenied},
      {"APPEND without write access", kOpenReadOnly, Op::kAppend, {}, kAccessDenied},
      {"EMPTY without write access", kOpenReadOnlyDenyWrite, Op::kEmpty, {}, kAccessDenied},
      {"BUILD of a key without write access", kOpenReadOnlyDenyWrite, Op::kBuildKey, {.key = 0}, kAccessDenied},
      {"OPEN of an open table", kOpenShared, Op::kOpen, {}, kFileAlreadyOpen},
      {"CREATE of an open table", kOpenShared, Op::kCreate, {}, kFileAlreadyOpen},
      {"REMOVE of an open table", kOpenShared, Op::kRemove, {}, kFileAlreadyOpen},
      {"RENAME of an open table", kOpenShared, Op::kRename, {.text = "X"}, kFileAlreadyOpen},
      {"COMMIT without LOGOUT does nothing", kOpenShared, Op::kCommit, {}, 0},
      {"ROLLBACK without LOGOUT does nothing", kOpenShared, Op::kRollback, {}, 0},
      {"UNLOCK of a table not locked does nothing", kOpenShared, Op::kUnlock, {}, 0},
      {"RESET to an empty position", kOpenShared, Op::kResetFile, {.text = ""}, kRecordNotFound},
      {"RESET to a blank position", kOpenShared, Op::kResetKey, {.key = 0, .text = "    "}, kRecordNotFound},
      {"REGET of a blank position", kOpenShared, Op::kRegetFile, {.text = "  "}, kRecordNotFound},
      {"a key number past the table's keys", kOpenShared, Op::kGetFileKey, {.key = 7}, kInvalidKeyFile},
      {"no key where one is needed", kOpenShared, Op::kSetKey, {}, kInvalidKeyFile},
      {"PUT after a SET, with no record read", kWithSequence, Op::kPut, {}, kRecordNotAvailable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TableHandle h(decl_);
    // Each setup reaches one combination of state bits before the call.
    switch (c.setup) {
      case kClosed:
        break;
      case kOpenShared:
        ASSERT_EQ(h.Do(Op::kShare).code, 0);
        break;
      case kOpenReadOnly:
        ASSERT_EQ(h.Do(Op::kShare, {.mode = kSharedReadOnly}).code, 0);
        break;
      case kOpenReadOnlyDenyWrite:
        // Read-only with deny-write gives exclusive use (the state-bits test shows kBitExclusive
        // after such an OPEN). EMPTY and BUILD of a key therefore pass the exclusive-use check and
        // stop at the write check.
        ASSERT_EQ(h.Do(Op::kOpen, {.mode = open_mode::kReadOnly | open_mode::kDenyWrite}).code, 0);
        break;
      // SET gives a sequence but no current record, so the following PUT has nothing to write.
      case kWithSequence:
        ASSERT_EQ(h.Do(Op::kShare).code, 0);
        ASSERT_EQ(h.Do(Op::kSetFile).code, 0);
        break;
    }
    // Saved before the call; every refused case must leave exactly these bits.
    const uint32_t bits = h.state_bits();
    ClearCurrentError();
    // The answer and the current error must match, including 0 for the cases that do nothing.
    EXPECT_EQ(h.Do(c.op, c.args).code, c.want);
    EXPECT_EQ(CurrentError().code, c.want);
    // An accepted call may change bits, for example a COMMIT or UNLOCK that does nothing; only
    // refusals are held to the saved bits.
    if (c.want != 0) {
      EXPECT_EQ(h.state_bits(), bits);
    }
    // The CLOSE answer is ignored, because kClosed cases are still closed. The count confirms that
    // no case added or removed a record.
    h.Do(Op::kClose);
    EXPECT_EQ(Count(), 3);
  }
}

TEST_F(DispatchTest, StateBitsFollowTheOperations) {
  { TableHandle h(decl_); Fill(h, 2); }
  TableHandle h(decl_);
  // SHARE with default arguments opens for reading and writing; every later expected value builds
  // on these two bits.
  constexpr uint32_t kOpenRW = kBitOpen | kBitWrite;
  struct Step {
    const char* what;
    Op op;
    OpArgs args;
    int want;
    uint32_t bits;
  };
  // Each step gives the whole bit set expected after it. LOCK adds kBitLocked with kBitExclusive,
  // and UNLOCK removes both. FLUSH ends the stream. The NEXT after HOLD and WATCH reads the second
  // and last of the two records and disarms both, so RELEASE changes nothing. NEXT past the end
  // drops sequence and current together. GET by pointer gives a current record but no sequence.
  // DELETE and a failed GET leave no current record.
  const Step steps[] = {
      {"SHARE", Op::kShare, {}, 0, kOpenRW},
      {"SET", Op::kSetKey, {.key = 0}, 0, kOpenRW | kBitSequence},
      {"NEXT", Op::kNext, {}, 0, kOpenRW | kBitSequence | kBitCurrent},
      {"STREAM", Op::kStream, {}, 0, kOpenRW | kBitSequence | kBitCurrent | kBitStream},
      {"STREAM again does nothing", Op::kStream, {}, 0, kOpenRW | kBitSequence | kBitCurrent | kBitStream},
      {"LOCK", Op::kLockFile, {}, 0,
       kOpenRW | kBitSequence | kBitCurrent | kBitStream | kBitLocked | kBitExclusive},
      {"LOCK again does nothing", Op::kLockFile, {}, 0,
       kOpenRW | kBitSequence | kBitCurrent | kBitStream | kBitLocked | kBitExclusive},
      {"UNLOCK", Op::kUnlock, {}, 0, kOpenRW | kBitSequence | kBitCurrent | kBitStream},
      {"FLUSH", Op::kFlush, {}, 0, kOpenRW | kBitSequence | kBitCurrent},
      {"HOLD", Op::kHoldFile, {}, 0, kOpenRW | kBitSequence | kBitCurrent | kBitHoldArmed},
      {"WATCH", Op::kWatch, {}, 0, kOpenRW | kBitSequence | kBitCurrent | kBitHoldArmed | kBitWatchArmed},
      {"NEXT reads the last record", Op::kNext, {}, 0, kOpenRW | kBitSequence | kBitCurrent},
      {"RELEASE", Op::kRelease, {}, 0, kOpenRW | kBitSequence | kBitCurrent},
      {"NEXT past the end loses record and sequence", Op::kNext, {}, kRecordNotAvailable, kOpenRW},
      {"GET by pointer", Op::kGetFilePtr, {.pointer = rec_[0]}, 0, kOpenRW | kBitCurrent},
      {"DELETE", Op::kDelete, {}, 0, kOpenRW},
      {"a failed GET", Op::kGetFilePtr, {.pointer = rec_[0]}, kRecordNotFound, kOpenRW},
      {"CLOSE clears every bit", Op::kClose, {}, 0, 0},
      {"OPEN read-only, deny write", Op::kOpen, {.mode = open_mode::kReadOnly | open_mode::kDenyWrite}, 0,
       kBitOpen | kBitExclusive},
  };
  // One handle runs through all steps in order, so each step starts from the bits the step before
  // left.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ(h.Do(s.op, s.args).code, s.want);
    EXPECT_EQ(h.state_bits(), s.bits);
  }
}

TEST_F(DispatchTest, DynamicIndexAnswers46UntilBuilt) {
  // A third key (number 2), marked dynamic and allowing duplicates, is added to the declaration
  // before any handle is made, so the table is created with it.
  KeyDecl dyn;
  dyn.label = "GOR:BY_ANY";
  dyn.flags = kKeyDynamic | kKeyDup;
  decl_.keys.push_back(dyn);
  const int k = 2;
  TableHandle h(decl_);
  Fill(h, 3);
  Set(h, 9, "Aaa");
  // Record 9, "Aaa", is the one record whose name does not start with 'C'; the filtered build
  // below relies on that.
  ASSERT_EQ(h.Do(Op::kAdd).code, 0);
  // Until a dynamic build succeeds, SET and RECORDS on this key answer that the key must be
  // rebuilt.
  EXPECT_EQ(h.Do(Op::kSetKey, {.key = k}).code, kKeyFileMustBeRebuilt);
  EXPECT_EQ(h.Do(Op::kRecordsKey, {.key = k}).code, kKeyFileMustBeRebuilt);
  // An empty description and an unknown field both fail, and the key stays unbuilt, as the next
  // SET shows.
  EXPECT_EQ(h.Do(Op::kBuildDyn, {.key = k, .text = ""}).code, kInvalidIndexString);
  EXPECT_EQ(h.Do(Op::kBuildDyn, {.key = k, .text = "GOR:NOSUCH"}).code, kInvalidIndexString);
  EXPECT_EQ(h.Do(Op::kSetKey, {.key = k}).code, kKeyFileMustBeRebuilt);
  // The leading '-' orders by NOM descending. The three 'C' names come before "Aaa", so the walk
  // gives 3, 2, 1 and then 9.
  ASSERT_EQ(h.Do(Op::kBuildDyn, {.key = k, .text = " -GOR:NOM"}).code, 0);
  ASSERT_EQ(h.Do(Op::kSetKey, {.key = k}).code, 0);
  EXPECT_EQ(Walk(h), (std::vector<uint32_t>{3, 2, 1, 9}));
  // With a filter only the records it keeps get an entry.
  ASSERT_EQ(h.Do(Op::kBuildDynFilter,
                 {.key = k, .text = "GOR:NOM", .filter = [](const uint8_t* image) { return image[4] == 'C'; }})
                .code,
            0);
  // The filter tests byte 4 of the image, the first byte of NOM after the 4-byte number (see the
  // CLEAR test). Cities 1 to 3 pass it, and record 9 ("Aaa") gets no entry: three entries.
  EXPECT_EQ(h.Do(Op::kRecordsKey, {.key = k}).number, 3);
  ASSERT_EQ(h.Do(Op::kSetKey, {.key = k}).code, 0);
  EXPECT_EQ(Walk(h), (std::vector<uint32_t>{1, 2, 3}));
}

TEST_F(DispatchTest, LatchedTableAnswers90UntilClosed) {
  {
    TableHandle h(decl_);
    Fill(h, 1);
  }
  {
    // Damage: the counter record of the second key goes, so an ADD fails
    // after it has changed the first key.
    Table t(decl_);
    // Opened through Table and Store directly, below the dispatcher, so the damage happens without
    // any dispatcher checks.
    ASSERT_EQ(t.Open(decl_.file_name, kShared), 0);
    Store& s = *TableInternals::StoreOf(t);
    ASSERT_EQ(s.EnterWriteState(), 0);
    // Deletes the counter entry that CounterKey builds for key 1 of this table; EndOperation then
    // writes the change out.
    s.Delete(s.FindExact(CounterKey(t.table_number(), 1)));
    ASSERT_EQ(s.EndOperation(), 0);
  }
  TableHandle h(decl_);
  ASSERT_EQ(h.Do(Op::kShare).code, 0);
  Set(h, 2, "Two");
  // The ADD has already changed key 0 when it fails on key 1, so the table is latched as damaged.
  EXPECT_EQ(h.Do(Op::kAdd).code, kFileSystemError);
  EXPECT_EQ(CurrentError().file_text, kDataCorruptionText);
  // The internal code of the failure is kept, to show that every later call repeats the same one
  // and does not fail afresh.
  const int internal = CurrentError().file_code;
  EXPECT_NE(internal, 0);
  // Even SEND and GET_PROPERTY, which work on a closed table, repeat the latched answer while the
  // table stays open.
  for (Op op : {Op::kSetFile, Op::kNext, Op::kPut, Op::kRecordsFile, Op::kSend, Op::kGetProperty, Op::kLockFile}) {
    SCOPED_TRACE(OpName(op));
    ClearCurrentError();
    EXPECT_EQ(h.Do(op, {.text = "FLAGS"}).code, kFileSystemError);
    EXPECT_EQ(CurrentError().file_text, kDataCorruptionText);
    EXPECT_EQ(CurrentError().file_code, internal);
  }
  // NAME is not blocked by the latch; it still answers the file's name with the .KST suffix.
  OpResult name = h.Do(Op::kName);
  EXPECT_EQ(name.code, 0);
  EXPECT_EQ(name.text, decl_.file_name + ".KST");
  // CLOSE answers 0 and clears every bit, which ends the latch.
  EXPECT_EQ(h.Do(Op::kClose).code, 0);
  EXPECT_EQ(h.state_bits(), 0u);
  // Nothing of the failed ADD was kept; the table opens afresh.
  ASSERT_EQ(h.Do(Op::kShare).code, 0);
  // Reopened, the table holds one record in the file and one entry in key 0, so the entry the
  // failed ADD put into key 0 did not stay.
  EXPECT_EQ(h.Do(Op::kRecordsFile).number, 1);
  EXPECT_EQ(h.Do(Op::kRecordsKey, {.key = 0}).number, 1);
}

TEST_F(DispatchTest, StateIsRebuiltAfter47) {
  { TableHandle h(decl_); Fill(h, 1); }
  // Field sizes changed on both sides of the record, so this declaration no longer matches the
  // table stored in the file.
  TableDecl other = decl_;
  other.fields[2].element_size = 40;  // NOM shorter than stored
  other.fields[0].element_size -= 10;
  TableHandle h(other);
  // The option is set before any open; it lives in the handle's state.
  ASSERT_EQ(h.Do(Op::kSetProperty, {.property = 29232, .text = "on"}).code, 0);
  EXPECT_EQ(h.Do(Op::kGetProperty, {.property = 29232}).text, "1");
  // The refused SHARE keeps the state object on the handle: has_state stays true.
  EXPECT_EQ(h.Do(Op::kShare).code, kInvalidRecordDeclaration);
  EXPECT_TRUE(h.has_state());
  // The next call runs on a state built afresh: the option is gone.
  EXPECT_EQ(h.Do(Op::kGetProperty, {.property = 29232}).text, "");
  // The fresh state meets the same file, so SHARE answers 47 again.
  EXPECT_EQ(h.Do(Op::kShare).code, kInvalidRecordDeclaration);
  // DESTROY releases the state without touching the file, which still holds its one record.
  EXPECT_EQ(h.Do(Op::kDestroy).code, 0);
  EXPECT_FALSE(h.has_state());
  EXPECT_EQ(Count(), 1);
}

TEST_F(DispatchTest, BadDeclarationEndsTheCall) {
  TableDecl bad = decl_;
  // The size is rejected before any state is kept, unlike the mismatch in the test above.
  bad.fields[0].element_size = 20000;  // past the record length limit
  TableHandle h(bad);
  EXPECT_EQ(h.Do(Op::kShare).code, kInvalidRecordDeclaration);
  EXPECT_FALSE(h.has_state());
  // With no state, even NAME runs into the same declaration check.
  EXPECT_EQ(h.Do(Op::kName).code, kInvalidRecordDeclaration);
}

TEST_F(DispatchTest, SendOptions) {
  {
    TableHandle h(decl_);
    Fill(h, 1);
    TableDecl b = decl_;
    // The suffix names a second table, B, inside the same file; PNMQ= later lists both names.
    b.file_name += "\\!B";
    TableHandle hb(b);
    ASSERT_EQ(hb.Do(Op::kCreate).code, 0);
  }
  TableHandle h(decl_);
  // REGISTER works on a closed table. The state it needed is let go again afterwards.
  OpResult r = h.Do(Op::kSend, {.text = "REGISTER"});
  EXPECT_EQ(r.text, "KELSTORE");
  EXPECT_FALSE(h.has_state());  // a closed table lets its state go again

  // FULLBUILD=on answers the value before it ("OFF"). The bare name answers the current value, and
  // its spelling is matched without regard to case.
  EXPECT_EQ(h.Do(Op::kSend, {.text = "FULLBUILD=on"}).text, "OFF");
  EXPECT_EQ(h.Do(Op::kSend, {.text = "FullBuild"}).text, "ON");
  EXPECT_EQ(h.Do(Op::kGetProperty, {.property = 29232}).text, "1");
  // "yes" is not "on": this call answers the previous "ON", and the next read shows the option is
  // off again.
  EXPECT_EQ(h.Do(Op::kSend, {.text = "FULLBUILD=yes"}).text, "ON");
  EXPECT_EQ(h.Do(Op::kSend, {.text = "FULLBUILD"}).text, "OFF");

  // FLAGS and PNM= need an open table; PNMQ= does not.
  EXPECT_EQ(h.Do(Op::kSend, {.text = "FLAGS"}).text, "");
  // PNMQ= answers the names of the tables in the file even with this table closed.
  EXPECT_EQ(h.Do(Op::kSend, {.text = "PNMQ="}).names, (std::vector<std::string>{"B", "UNNAMED"}));
  ASSERT_EQ(h.Do(Op::kShare).code, 0);
  // FLAGS=n answers the value before the change. The lower-case form is accepted, and the full
  // 32-bit maximum is stored, as the following call's answer shows.
  EXPECT_EQ(h.Do(Op::kSend, {.text = "FLAGS"}).text, "0");
  EXPECT_EQ(h.Do(Op::kSend, {.text = "flags=4294967295"}).text, "0");
  EXPECT_EQ(h.Do(Op::kSend, {.text = "FLAGS=42"}).text, "4294967295");
  EXPECT_EQ(h.Do(Op::kSend, {.text = "PNM="}).text, "B");
  EXPECT_EQ(h.Do(Op::kSend, {.text = "PNM=b"}).text, "UNNAMED");
  EXPECT_EQ(h.Do(Op::kSend, {.text = "PNM=UNNAMED"}).text, "");
  // Text after PNMQ= does not narrow the list.
  EXPECT_EQ(h.Do(Op::kSend, {.text = "PNMQ=12345"}).names, (std::vector<std::string>{"B", "UNNAMED"}));
  // An option the driver does not know answers 0 with an empty text, not 80.
  r = h.Do(Op::kSend, {.text = "SOMETHING ELSE"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.text, "");
  // Closed and reopened, FLAGS still reads 42, because the value is kept in the file and not in
  // the handle.
  ASSERT_EQ(h.Do(Op::kClose).code, 0);
  // The free value is stored in the file.
  ASSERT_EQ(h.Do(Op::kShare).code, 0);
  EXPECT_EQ(h.Do(Op::kSend, {.text = "FLAGS"}).text, "42");
}

TEST_F(DispatchTest, MalformedNumbersChangeNothing) {
  TableHandle h(decl_);
  Fill(h, 1);
  // Valid values are stored first, so each malformed case can be checked to leave them as they
  // are.
  ASSERT_EQ(h.Do(Op::kSend, {.text = "FLAGS=7"}).code, 0);
  ASSERT_EQ(h.Do(Op::kSetProperty, {.property = 29446, .text = "5"}).code, 0);
  const uint32_t bits = h.state_bits();
  struct Case {
    Op op;
    int property;
    const char* text;
  };
  // Refused for FLAGS: empty, letters, a sign, 4294967296 (one past the largest accepted),
  // trailing text, a leading space and a long overflow. The numeric property refuses empty,
  // fractional and word values; property 29481 refuses "on" and "-".
  const Case cases[] = {
      {Op::kSend, 0, "FLAGS="},          {Op::kSend, 0, "FLAGS=abc"},       {Op::kSend, 0, "FLAGS=-1"},
      {Op::kSend, 0, "FLAGS=4294967296"}, {Op::kSend, 0, "FLAGS=12x"},       {Op::kSend, 0, "FLAGS= 5"},
      {Op::kSend, 0, "FLAGS=99999999999999999999999"},
      {Op::kSetProperty, 29446, ""},      {Op::kSetProperty, 29446, "1.5"}, {Op::kSetProperty, 29446, "ten"},
      {Op::kSetProperty, 29481, "on"},    {Op::kSetProperty, 29481, "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Each refusal must leave the stored FLAGS at 7 and the state bits unchanged.
    EXPECT_EQ(h.Do(c.op, {.property = c.property, .text = c.text}).code, kInvalidNumberOfParameters);
    EXPECT_EQ(h.Do(Op::kSend, {.text = "FLAGS"}).text, "7");
    EXPECT_EQ(h.state_bits(), bits);
  }
  // A read-only table refuses to store one.
  TableHandle ro(decl_);
  // A read-only open may read the stored value but not change it.
  ASSERT_EQ(ro.Do(Op::kShare, {.mode = kSharedReadOnly}).code, 0);
  EXPECT_EQ(ro.Do(Op::kSend, {.text = "FLAGS=8"}).code, kAccessDenied);
  EXPECT_EQ(ro.Do(Op::kSend, {.text = "FLAGS"}).text, "7");
}

TEST_F(DispatchTest, Properties) {
  TableHandle h(decl_);
  Fill(h, 2);
  struct Case {
    int property;
    const char* set;  // null: read only
    const char* get;
  };
  // A null set means the property is only read. 29232 reads "1" after any nonempty text and ""
  // after empty. 29461 reads back whatever was stored. An unknown property accepts a set and reads
  // empty.
  const Case cases[] = {
      {29232, "x", "1"},        {29232, "", ""},           {29453, nullptr, "KELSTORE"},
      {29455, nullptr, "2"},    {29456, nullptr, "0"},     {29457, nullptr, "0"},
      {29460, "OPT1", "OPT1"},  {29461, "secret", "secret"}, {29461, "", ""},
      {29447, nullptr, "0"},    {29446, nullptr, ""},      {12345, "anything", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.property);
    if (c.set) {
      EXPECT_EQ(h.Do(Op::kSetProperty, {.property = c.property, .text = c.set}).code, 0);
    }
    OpResult r = h.Do(Op::kGetProperty, {.property = c.property});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.text, c.get);
  }
  // The failed GET leaves no record current, so BYTES below answers the file size and not a record
  // length.
  ASSERT_EQ(h.Do(Op::kGetFilePtr, {.pointer = 999}).code, kRecordNotFound);  // no record current
  EXPECT_EQ(h.Do(Op::kGetProperty, {.property = 29511}).text, std::to_string(h.Do(Op::kBytes).number));
  // Key 1 exists; key 9 is past the table's keys.
  EXPECT_EQ(h.Do(Op::kGetPropertyKey, {.key = 1, .property = 29453}).text, "KELSTORE");
  EXPECT_EQ(h.Do(Op::kGetPropertyKey, {.key = 9, .property = 29453}).code, kInvalidKeyFile);
  // 29462 names the file the next OPEN uses.
  ASSERT_EQ(h.Do(Op::kClose).code, 0);
  // The name set here replaces the one from the declaration on the next OPEN, so a file that does
  // not exist answers kFileNotFound.
  ASSERT_EQ(h.Do(Op::kSetProperty, {.property = 29462, .text = dir_.File("NONE")}).code, 0);
  EXPECT_EQ(h.Do(Op::kShare).code, kFileNotFound);
  ASSERT_EQ(h.Do(Op::kSetProperty, {.property = 29462, .text = ""}).code, 0);
  // An empty name does not fall back to the declared one; SHARE answers kInvalidFilename.
  EXPECT_EQ(h.Do(Op::kShare).code, kInvalidFilename);
}

TEST_F(DispatchTest, CountRecordsBytesAndQueryKey) {
  TableHandle h(decl_);
  Fill(h, 3);
  EXPECT_EQ(h.Do(Op::kCountRecords, {.limit = 2}).number, 1);
  EXPECT_EQ(h.Do(Op::kCountRecords, {.limit = 3}).number, 0);
  // BYTES: the record length while a record is current, else the file size.
  EXPECT_EQ(h.Do(Op::kBytes).number, 54);
  // DELETE leaves no record current, so BYTES turns to the file size, which is above 512.
  ASSERT_EQ(h.Do(Op::kDelete).code, 0);
  EXPECT_GT(h.Do(Op::kBytes).number, 512);
  // Key 2 does not exist in the base declaration, which has keys 0 and 1 only.
  EXPECT_EQ(h.Do(Op::kQueryKey, {.key = 1}).number, 2);
  EXPECT_EQ(h.Do(Op::kQueryKey, {.key = 2}).code, kInvalidKeyFile);
}

TEST_F(DispatchTest, PutFilePtrWritesTheRecordNamed) {
  TableHandle h(decl_);
  Fill(h, 3);
  Set(h, 20, "Twenty");
  // The record named by pointer is written from the buffer without being current first.
  ASSERT_EQ(h.Do(Op::kPutFilePtr, {.pointer = rec_[1]}).code, 0);
  // No record stands at 999, so the PUT is refused.
  EXPECT_EQ(h.Do(Op::kPutFilePtr, {.pointer = 999}).code, kRecordNotAvailable);
  ASSERT_EQ(h.Do(Op::kGetFilePtr, {.pointer = rec_[1]}).code, 0);
  EXPECT_EQ(Num(h), 20u);
  EXPECT_EQ(Nom(h), "Twenty");
  ASSERT_EQ(h.Do(Op::kSetKey, {.key = 0}).code, 0);
  // The record that was city 2 now sorts by its new number, after 3.
  EXPECT_EQ(Walk(h), (std::vector<uint32_t>{1, 3, 20}));
}

TEST_F(DispatchTest, ClearFillsTheBuffer) {
  TableHandle h(decl_);
  Fill(h, 1);
  // With no fill given, the 4-byte number is zeroed and the 50-byte NOM is filled with blanks: 54
  // bytes, the record length BYTES answered above.
  ASSERT_EQ(h.Do(Op::kClear).code, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(h.record()), 4), std::string(4, '\0'));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(h.record()) + 4, 50), std::string(50, ' '));
  ASSERT_EQ(h.Do(Op::kClear, {.fill = 1}).code, 0);
  // fill = 1 puts the largest value the number field takes, 9999999.
  EXPECT_EQ(Num(h), 9999999u);
  ASSERT_EQ(h.Do(Op::kClear, {.fill = -1}).code, 0);
  // fill = -1 writes into the number's bytes as well but still leaves a zero at byte 4, the start
  // of NOM.
  EXPECT_EQ(h.record()[0], 0xF9);
  EXPECT_EQ(h.record()[4], 0);
}

// ---- snapshots ---------------------------------------------------------------------

TEST_F(DispatchTest, SnapshotPutsTheSequenceBack) {
  TableHandle h(decl_);
  Fill(h, 5);
  ASSERT_EQ(h.Do(Op::kSetKey, {.key = 0}).code, 0);
  ASSERT_EQ(h.Do(Op::kNext).code, 0);
  ASSERT_EQ(h.Do(Op::kNext).code, 0);
  // Taken after records 1 and 2 have been read along key 0.
  OpResult snap = h.Do(Op::kGetState);
  ASSERT_EQ(snap.code, 0);
  ASSERT_EQ(h.Do(Op::kNext).code, 0);
  ASSERT_EQ(h.Do(Op::kNext).code, 0);
  Set(h, 77, "Edited");
  // Without restore_buffer, the record is read again from the file, so the edited buffer is
  // replaced by record 2.
  ASSERT_EQ(h.Do(Op::kRestoreState, {.snapshot = snap.number}).code, 0);
  EXPECT_EQ(Num(h), 2u);  // read again
  // The sequence continues from the restored position: the next record is 3.
  EXPECT_EQ(h.Do(Op::kNext).code, 0);
  EXPECT_EQ(Num(h), 3u);
  // The buffer as it was, on request.
  Set(h, 77, "Edited");
  OpResult edited = h.Do(Op::kGetState);
  ASSERT_EQ(h.Do(Op::kNext).code, 0);
  // With restore_buffer, the buffer comes back as it was when the snapshot was taken, edits
  // included.
  ASSERT_EQ(h.Do(Op::kRestoreState, {.snapshot = edited.number, .restore_buffer = true}).code, 0);
  EXPECT_EQ(Num(h), 77u);
  EXPECT_EQ(Nom(h), "Edited");
  // Closed in between: RESTORESTATE opens the table again.
  ASSERT_EQ(h.Do(Op::kClose).code, 0);
  // The snapshot reopens the table and restores the sequence, so the walk continues after record 2
  // with 3, 4 and 5.
  ASSERT_EQ(h.Do(Op::kRestoreState, {.snapshot = snap.number}).code, 0);
  EXPECT_TRUE(h.state_bits() & kBitOpen);
  EXPECT_EQ(Walk(h), (std::vector<uint32_t>{3, 4, 5}));
}

TEST_F(DispatchTest, SnapshotRefusals) {
  TableHandle h(decl_);
  Fill(h, 3);
  ASSERT_EQ(h.Do(Op::kGetFilePtr, {.pointer = rec_[1]}).code, 0);
  OpResult snap = h.Do(Op::kGetState);
  TableHandle other(decl_);
  ASSERT_EQ(other.Do(Op::kShare).code, 0);
  // A snapshot of h does not fit the state of another handle; the answer is 47.
  EXPECT_EQ(other.Do(Op::kRestoreState, {.snapshot = snap.number}).code, kInvalidRecordDeclaration);
  // As after every 47, the next call starts on a fresh state: closed.
  EXPECT_EQ(other.Do(Op::kRecordsFile).code, kFileNotOpen);
  // A number that was never issued is refused as a bad parameter.
  EXPECT_EQ(h.Do(Op::kRestoreState, {.snapshot = snap.number + 1000}).code, kInvalidNumberOfParameters);
  // The record current then is gone.
  ASSERT_EQ(other.Do(Op::kShare).code, 0);
  ASSERT_EQ(other.Do(Op::kGetFilePtr, {.pointer = rec_[1]}).code, 0);
  // Deleting the record that was current when the snapshot was taken makes restoring it fail with
  // kRecordNotFound.
  ASSERT_EQ(other.Do(Op::kDelete).code, 0);
  EXPECT_EQ(h.Do(Op::kRestoreState, {.snapshot = snap.number}).code, kRecordNotFound);
  // The failed restore left the snapshot in place; FREESTATE releases it, and after that the
  // number is unknown.
  EXPECT_EQ(h.Do(Op::kFreeState, {.snapshot = snap.number}).code, 0);
  EXPECT_EQ(h.Do(Op::kRestoreState, {.snapshot = snap.number}).code, kInvalidNumberOfParameters);
}

// ---- BLOBs ---------------------------------------------------------------------------

class DispatchBlobTest : public test::DispatchFixture {
 protected:
  // Memo 0 is a 100-byte MEMO and memo 1 a BLOB. The kNotes and kPicture indices below name them
  // in that order.
  DispatchBlobTest() {
    decl_.memos.push_back({"GOR:NOTES", "", 100, 0});
    decl_.memos.push_back({"GOR:PICTURE", "", 0, kMemoBlob});
  }
  static constexpr int kNotes = 0, kPicture = 1;
};

TEST_F(DispatchBlobTest, SlicesGrowReadAndSurviveTheRecord) {
  TableHandle h(decl_);
  Fill(h, 0);
  Set(h, 1, "One");
  // A slice at offset 10 after 5 bytes leaves bytes 5 to 9 as zeros; the length becomes 10 + 5 =
  // 15.
  ASSERT_EQ(h.Do(Op::kBlobTake, {.blob = kPicture, .offset = 0, .text = "hello"}).code, 0);
  ASSERT_EQ(h.Do(Op::kBlobTake, {.blob = kPicture, .offset = 10, .text = "world"}).code, 0);
  EXPECT_EQ(h.Do(Op::kBlobGetProperty, {.property = 31929, .blob = kPicture}).text, "15");
  EXPECT_EQ(h.Do(Op::kBlobGetProperty, {.property = 31899, .blob = kPicture}).text, "1");
  // Offset 3, length 4 covers "lo" and the first two zero bytes of the gap.
  EXPECT_EQ(h.Do(Op::kBlobYield, {.blob = kPicture, .offset = 3, .length = 4}).text, std::string("lo\0\0", 4));
  // A length running past the end is cut at the end: from 12 only "rld" remains.
  EXPECT_EQ(h.Do(Op::kBlobYield, {.blob = kPicture, .offset = 12, .length = 100}).text, "rld");
  // An offset equal to the length yields an empty slice, not an error.
  EXPECT_EQ(h.Do(Op::kBlobYield, {.blob = kPicture, .offset = 15, .length = 1}).text, "");
  ASSERT_EQ(h.Do(Op::kAdd).code, 0);
  // The same property reads "1" before the ADD and empty once the record holding the BLOB is
  // written.
  EXPECT_EQ(h.Do(Op::kBlobGetProperty, {.property = 31899, .blob = kPicture}).text, "");
  // The pointer of the new record, so another handle can read it.
  const uint32_t r = uint32_t(h.Do(Op::kPointerFile).number);

  TableHandle other(decl_);
  ASSERT_EQ(other.Do(Op::kShare).code, 0);
  ASSERT_EQ(other.Do(Op::kGetFilePtr, {.pointer = r}).code, 0);
  EXPECT_EQ(other.Do(Op::kBlobSize, {.blob = kPicture}).number, 15);
  // Read by another handle from the file, the BLOB keeps its zero-filled gap: 15 bytes.
  EXPECT_EQ(other.Do(Op::kBlobGetProperty, {.property = 31894, .blob = kPicture}).text,
            std::string("hello\0\0\0\0\0world", 15));
  // Cut by its length property, written back by PUT.
  ASSERT_EQ(other.Do(Op::kBlobSetProperty, {.property = 31929, .blob = kPicture, .text = "5"}).code, 0);
  // The cut made by setting the length to 5 reaches the file only with this PUT; h then reads
  // "hello".
  ASSERT_EQ(other.Do(Op::kPut).code, 0);
  ASSERT_EQ(h.Do(Op::kGetFilePtr, {.pointer = r}).code, 0);
  EXPECT_EQ(h.Do(Op::kBlobYield, {.blob = kPicture, .offset = 0, .length = 99}).text, "hello");
  // CLEAR empties it.
  ASSERT_EQ(h.Do(Op::kClear).code, 0);
  // CLEAR empties the BLOB along with the record buffer.
  EXPECT_EQ(h.Do(Op::kBlobSize, {.blob = kPicture}).number, 0);
}

TEST_F(DispatchBlobTest, BadSlicesChangeNothing) {
  TableHandle h(decl_);
  Fill(h, 1);
  ASSERT_EQ(h.Do(Op::kBlobTake, {.blob = kPicture, .offset = 0, .text = "abc"}).code, 0);
  struct Case {
    const char* what;
    Op op;
    OpArgs args;
    int want;
  };
  const Case cases[] = {
      {"no BLOB named", Op::kBlobTake, {.blob = -1, .text = "x"}, kInvalidNumberOfParameters},
      {"a MEMO is not a BLOB", Op::kBlobTake, {.blob = kNotes, .text = "x"}, kInvalidNumberOfParameters},
      {"past the memo list", Op::kBlobSize, {.blob = 7}, kInvalidNumberOfParameters},
      {"a slice before the start", Op::kBlobTake, {.blob = kPicture, .offset = -1, .text = "x"},
       kInvalidNumberOfParameters},
      {"a negative length", Op::kBlobYield, {.blob = kPicture, .length = -1}, kInvalidNumberOfParameters},
      {"past the longest BLOB", Op::kBlobTake, {.blob = kPicture, .offset = int64_t(kMaxBlobLength), .text = "x"},
       kFileTooLarge},
      {"a length that is no number", Op::kBlobSetProperty, {.property = 31929, .blob = kPicture, .text = "12a"},
       kInvalidNumberOfParameters},
      {"a negative length property", Op::kBlobSetProperty, {.property = 31929, .blob = kPicture, .text = "-1"},
       kInvalidNumberOfParameters},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(h.Do(c.op, c.args).code, c.want);
    // After each refusal the BLOB must still read "abc".
    EXPECT_EQ(h.Do(Op::kBlobYield, {.blob = kPicture, .length = 10}).text, "abc");
  }
}

// ---- postponed builds -----------------------------------------------------------------

class DispatchBuildTest : public test::DispatchFixture {
 protected:
  // Removes the notice so a callback that captured test locals does not outlive its test.
  void TearDown() override { SetBuildNotice(nullptr); }
  // Opens the table for builds with n appended cities (their keys are not
  // built yet).
  void Prepare(TableHandle& h, int n) {
    // Created, then opened with OPEN and put into a stream. The APPENDs add records without
    // building keys, which the final count of 0 in key 0 shows.
    ASSERT_EQ(h.Do(Op::kCreate).code, 0);
    ASSERT_EQ(h.Do(Op::kOpen).code, 0);
    ASSERT_EQ(h.Do(Op::kStream).code, 0);
    for (int i = 1; i <= n; ++i) {
      Set(h, uint32_t(i), "City" + std::to_string(i));
      ASSERT_EQ(h.Do(Op::kAppend).code, 0);
    }
    ASSERT_EQ(h.Do(Op::kFlush).code, 0);
    ASSERT_EQ(h.Do(Op::kRecordsKey, {.key = 0}).number, 0);
  }
};

TEST_F(DispatchBuildTest, PostponedBuildRunsAtBuildEventWithProgress) {
  TableHandle h(decl_);
  Prepare(h, 500);
  std::vector<TableHandle*> told;
  // Records each handle the driver tells about a postponed build.
  SetBuildNotice([&](TableHandle& t) { told.push_back(&t); });
  ASSERT_EQ(h.Do(Op::kSetProperty, {.property = 29446, .text = "10"}).code, 0);
  // Setting this property turns on progress events, shown by kBitProgress.
  EXPECT_TRUE(h.state_bits() & kBitProgress);
  // With progress on, BUILD is postponed: the notice names h once, the bit clears, and key 0 still
  // has no entries.
  ASSERT_EQ(h.Do(Op::kBuildFile).code, 0);
  EXPECT_EQ(told, std::vector<TableHandle*>{&h});
  EXPECT_FALSE(h.state_bits() & kBitProgress);
  EXPECT_EQ(h.Do(Op::kRecordsKey, {.key = 0}).number, 0);  // not built yet

  std::vector<int> percents;
  std::vector<std::string> reported;
  std::vector<int> refused;
  // Inside the callback, property 29447 must read the percent just reported, kBitBuildRunning must
  // be set, and a call on the same table must be refused with kBuildInProgress. Returning true
  // lets the build go on.
  OpResult r = h.Do(Op::kBuildEvent, {.progress = [&](int percent) {
                                        percents.push_back(percent);
                                        reported.push_back(h.Do(Op::kGetProperty, {.property = 29447}).text);
                                        EXPECT_TRUE(h.state_bits() & kBitBuildRunning);
                                        refused.push_back(h.Do(Op::kRecordsFile).code);
                                        return true;
                                      }});
  ASSERT_EQ(r.code, 0);
  // 500 records must give at least three progress calls, each percent no lower than the one
  // before.
  ASSERT_GE(percents.size(), 3u);
  for (size_t i = 0; i < percents.size(); ++i) {
    EXPECT_EQ(reported[i], std::to_string(percents[i]));
    EXPECT_EQ(refused[i], kBuildInProgress);
    if (i > 0) {
      EXPECT_GE(percents[i], percents[i - 1]);
    }
  }
  EXPECT_FALSE(h.state_bits() & kBitBuildRunning);
  // The postponed build covers both keys: 500 entries in each.
  EXPECT_EQ(h.Do(Op::kRecordsKey, {.key = 0}).number, 500);
  EXPECT_EQ(h.Do(Op::kRecordsKey, {.key = 1}).number, 500);
  // Nothing left to run.
  EXPECT_EQ(h.Do(Op::kBuildEvent).code, 0);
}

TEST_F(DispatchBuildTest, CancelledBuildLeavesTheKeyIncomplete) {
  TableHandle h(decl_);
  Prepare(h, 300);
  ASSERT_EQ(h.Do(Op::kSetProperty, {.property = 29446, .text = "1"}).code, 0);
  ASSERT_EQ(h.Do(Op::kBuildKey, {.key = 0}).code, 0);
  int calls = 0;
  // The callback returns false on its third call, which cancels the build with kBuildCancelled.
  EXPECT_EQ(h.Do(Op::kBuildEvent, {.progress = [&](int) { return ++calls < 3; }}).code, kBuildCancelled);
  EXPECT_EQ(calls, 3);
  // A cancelled build leaves no entries in key 0.
  EXPECT_EQ(h.Do(Op::kRecordsKey, {.key = 0}).number, 0);
  // Built at once when progress events are off.
  ASSERT_EQ(h.Do(Op::kBuildKey, {.key = 0}).code, 0);
  // Progress was switched off when the build was postponed, so this BUILD runs at once and enters
  // all 300 records.
  EXPECT_EQ(h.Do(Op::kRecordsKey, {.key = 0}).number, 300);
}

TEST_F(DispatchBuildTest, CloseDuringTheBuildStopsItAndCloses) {
  TableHandle h(decl_);
  Prepare(h, 300);
  ASSERT_EQ(h.Do(Op::kSetProperty, {.property = 29446, .text = "1"}).code, 0);
  ASSERT_EQ(h.Do(Op::kBuildFile).code, 0);
  int close_answer = -1;
  EXPECT_EQ(h.Do(Op::kBuildEvent, {.progress = [&](int) {
                                     // Only the first progress call closes the table; later calls
                                     // just continue.
                                     if (close_answer < 0) close_answer = h.Do(Op::kClose).code;
                                     return true;
                                   }})
                .code,
            kBuildCancelled);
  // The CLOSE inside the callback succeeds, the build ends as cancelled, and every bit is cleared.
  // The 300 appended records stay.
  EXPECT_EQ(close_answer, 0);
  EXPECT_EQ(h.state_bits(), 0u);
  EXPECT_EQ(Count(), 300);
}

TEST_F(DispatchBuildTest, BuildOfAClosedTableOpensItForTheBuild) {
  {
    TableHandle h(decl_);
    Prepare(h, 50);
  }
  TableHandle h(decl_);
  // BUILD of a closed table opens it for the build and closes it again, so no bits remain.
  ASSERT_EQ(h.Do(Op::kBuildFile).code, 0);
  EXPECT_EQ(h.state_bits(), 0u);
  ASSERT_EQ(h.Do(Op::kShare).code, 0);
  EXPECT_EQ(h.Do(Op::kRecordsKey, {.key = 1}).number, 50);
}


// ---- transactions ----------------------------------------------------------------------

class DispatchTransactionTest : public test::DispatchFixture {
 protected:
  DispatchTransactionTest() {
    // The second table lives in its own directory, so the test can see which directory gets the
    // control file.
    other_.file_name = other_dir_.File("GOROD2");
    TableHandle a(decl_), b(other_);
    Fill(a, 2);
    EXPECT_EQ(b.Do(Op::kCreate).code, 0);
  }
  // Transactions and the control file name belong to the process, so each test ends with both put
  // back.
  ~DispatchTransactionTest() override {
    Transactions().Rollback();
    Transactions().SetControlFile("");
  }
  // Opens a separate read-only handle, so the count comes from the file and not from a handle
  // inside the transaction; -1 if the open fails.
  int64_t CountOf(const TableDecl& decl) {
    TableHandle h(decl);
    if (!h.Do(Op::kShare, {.mode = kSharedReadOnly}).ok()) return -1;
    return h.Do(Op::kRecordsFile).number;
  }

  test::TempDir other_dir_;
  TableDecl other_ = test::GorodDecl();
};

TEST_F(DispatchTransactionTest, LogoutCommitAndRollbackOverTwoFiles) {
  TableHandle a(decl_), b(other_);
  ASSERT_EQ(a.Do(Op::kShare).code, 0);
  ASSERT_EQ(b.Do(Op::kShare).code, 0);
  // With no transaction running, COMMIT does nothing and answers 0.
  EXPECT_EQ(a.Do(Op::kCommit).code, 0);  // no transaction: nothing to do
  ASSERT_EQ(a.Do(Op::kLogout).code, 0);
  ASSERT_EQ(b.Do(Op::kLogout).code, 0);
  EXPECT_TRUE(a.state_bits() & kBitTransaction);
  // Inside the transaction a second LOGOUT, CLOSE and a dynamic build are all refused with
  // kLogoutAlreadyActive.
  EXPECT_EQ(a.Do(Op::kLogout).code, kLogoutAlreadyActive);
  EXPECT_EQ(a.Do(Op::kClose).code, kLogoutAlreadyActive);
  EXPECT_EQ(a.Do(Op::kBuildDyn, {.key = 0, .text = "GOR:NOM"}).code, kLogoutAlreadyActive);
  Set(a, 3, "Three");
  ASSERT_EQ(a.Do(Op::kAdd).code, 0);
  Set(b, 1, "One");
  ASSERT_EQ(b.Do(Op::kAdd).code, 0);
  // ROLLBACK through one table ends the transaction of both.
  ASSERT_EQ(b.Do(Op::kRollback).code, 0);
  // The bit clears on both handles, and counts on the handles and from fresh opens show neither
  // ADD was kept.
  EXPECT_FALSE(a.state_bits() & kBitTransaction);
  EXPECT_FALSE(b.state_bits() & kBitTransaction);
  EXPECT_EQ(a.Do(Op::kRecordsFile).number, 2);
  EXPECT_EQ(b.Do(Op::kRecordsFile).number, 0);
  EXPECT_EQ(CountOf(decl_), 2);
  EXPECT_EQ(CountOf(other_), 0);

  ASSERT_EQ(a.Do(Op::kLogout).code, 0);
  ASSERT_EQ(b.Do(Op::kLogout).code, 0);
  // The buffers still hold record 3 "Three" and record 1 "One" from before, so these ADDs repeat
  // the rolled-back ones.
  ASSERT_EQ(a.Do(Op::kAdd).code, 0);
  ASSERT_EQ(b.Do(Op::kAdd).code, 0);
  ASSERT_EQ(a.Do(Op::kCommit).code, 0);
  // Committing through a ends b's part too: b's bit is gone, and its own COMMIT answers 0.
  EXPECT_FALSE(b.state_bits() & kBitTransaction);
  EXPECT_EQ(b.Do(Op::kCommit).code, 0);  // already committed through a
  EXPECT_EQ(CountOf(decl_), 3);
  EXPECT_EQ(CountOf(other_), 1);
  // The decision went into the control file of the directory of the file
  // enlisted first; the other directory needs none.
  EXPECT_TRUE(platform::PathExists(dir_.File(kControlFileName)));
  // a was enlisted first, so the decision file lies in dir_ and none is made in other_dir_.
  EXPECT_FALSE(platform::PathExists(other_dir_.File(kControlFileName)));
}

TEST_F(DispatchTransactionTest, TcfOptionNamesTheControlFile) {
  TableHandle a(decl_), b(other_);
  // No name set: the option reads empty.
  EXPECT_EQ(a.Do(Op::kSend, {.text = "TCF"}).text, "");
  const std::string tcf = dir_.File("ONE.TCF");
  // TCF= answers the name before the change, empty here.
  EXPECT_EQ(a.Do(Op::kSend, {.text = "TCF=" + tcf}).text, "");
  // The option is found inside surrounding letters, and handle b reads the name handle a set.
  EXPECT_EQ(b.Do(Op::kSend, {.text = "xTCFx"}).text, tcf);  // one name for the process
  // A name over 260 characters is refused and changes nothing.
  OpResult r = a.Do(Op::kSend, {.text = "TCF=/" + std::string(300, 'x')});
  // "/" plus 300 characters is over the 260 limit, so the SEND is refused and the earlier name is
  // kept.
  EXPECT_EQ(r.code, kInvalidFilename);
  EXPECT_EQ(a.Do(Op::kSend, {.text = "TCF"}).text, tcf);
  ASSERT_EQ(a.Do(Op::kShare).code, 0);
  ASSERT_EQ(b.Do(Op::kShare).code, 0);
  ASSERT_EQ(a.Do(Op::kLogout).code, 0);
  ASSERT_EQ(b.Do(Op::kLogout).code, 0);
  Set(a, 3, "Three");
  ASSERT_EQ(a.Do(Op::kAdd).code, 0);
  Set(b, 1, "One");
  ASSERT_EQ(b.Do(Op::kAdd).code, 0);
  // The commit writes its decision to the named file, and neither default control file appears.
  ASSERT_EQ(b.Do(Op::kCommit).code, 0);
  EXPECT_TRUE(platform::PathExists(tcf));
  EXPECT_FALSE(platform::PathExists(dir_.File(kControlFileName)));
  EXPECT_FALSE(platform::PathExists(other_dir_.File(kControlFileName)));
  // "TCF=" alone returns to the default files.
  EXPECT_EQ(a.Do(Op::kSend, {.text = "TCF="}).text, tcf);
  // "TCF=" answered the old name and cleared it, so the option reads empty again.
  EXPECT_EQ(a.Do(Op::kSend, {.text = "TCF"}).text, "");
}

}  // namespace
}  // namespace kel
