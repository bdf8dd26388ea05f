// What recovery decides for a pending log whose file holds a transaction
// marker: a marker left from an earlier transaction never undoes a later
// committed change; an id still pending rolls back; a control file that
// cannot be read, or a marker whose name is garbage, answer an error and
// change nothing. Bad input to COMMIT (an over-long or unwritable control
// file) answers an error and changes no file. Recovery of a file opened
// deny-write takes the writer byte.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "platform/clock.h"
#include "storage/lock_area.h"
#include "storage/record_kinds.h"
#include "storage/store.h"
#include "storage/table.h"
#include "storage/transaction.h"
#include "support/process.h"
#include "support/store_testing.h"
#include "support/table_decls.h"
#include "support/unprivileged.h"
#include "support/two_city_files.h"

namespace kel {
namespace {

using test::Model;
using test::PutDecimal;
using test::PutString;

std::string IdKey(uint32_t id) {
  std::string k;
  PutLE32(k, id);
  return k;
}

class TransactionRecoveryTest : public test::TwoCityFiles {
 protected:
  // A committed two-file transaction: both files carry its marker.
  void CommitBoth() {
    Table ta(decl_), tb(decl_);
    ASSERT_EQ(ta.Open(a_, kRW), 0);
    ASSERT_EQ(tb.Open(b_, kRW), 0);
    ASSERT_EQ(Transactions().Logout(ta), 0);
    ASSERT_EQ(Transactions().Logout(tb), 0);
    ASSERT_EQ(AddCity(ta, 2, "T"), 0);
    ASSERT_EQ(AddCity(tb, 2, "T"), 0);
    ASSERT_EQ(Transactions().Commit(ta), 0);
  }
  // A single-file commit of A that stops once its log is durable (after
  // phase 0); optionally with `marker` replacing the file's marker data.
  // Answers the contents before and after.
  void PendingSingleCommit(Model* before, Model* after, const std::string* marker = nullptr) {
    auto s = OpenData(a_);
    s->EnterWriteState();
    ASSERT_EQ(s->BeginAccess(), 0);
    *before = test::ReadAll(*s);
    s->Insert(MakeRecord("single-commit", "durable"));
    if (marker) {
      RecordPtr m = s->FindExact(MarkerKey());
      if (m) {
        s->ReplaceData(m, *marker);
      } else {
        s->Insert(MakeRecord(MarkerKey(), *marker));
      }
    }
    *after = test::ReadAll(*s);
    ASSERT_EQ(s->CommitPhase0(), 0);
    // The process stops here: the store goes without phase 1.
  }
  Model ReadAsWriter(const std::string& path, int* rc) {
    auto s = OpenData(path);
    s->EnterWriteState();
    *rc = s->BeginAccess();
    Model m;
    if (*rc == 0) m = test::ReadAll(*s);
    s->EndOperation();
    return m;
  }
  void AddId(const std::string& control, uint32_t id, const std::string& data = "") {
    auto c = test::OpenStore(control);
    c->EnterWriteState();
    ASSERT_EQ(c->BeginAccess(), 0);
    c->Insert(MakeRecord(IdKey(id), data));
    ASSERT_EQ(c->EndOperation(), 0);
  }

  // Sets the commit format in the header block of the pending log of the
  // file at `path`, as an earlier version (0) would have written it.
  static void SetLoggedCommitFormat(const std::string& path, uint16_t format) {
    std::string raw = test::ReadFileBytes(path);
    const uint32_t log_end = GetLE32(raw, 10);
    ASSERT_GT(log_end, GetLE32(raw, 6));
    raw[log_end - 512 + 18] = char(format & 0xFF);
    raw[log_end - 512 + 19] = char(format >> 8);
    test::WriteFileBytes(path, raw);
  }

  OperationFrame frame_{"TXRECOVERY"};
};

// The marker of the committed transaction stays in A; a later single-file
// commit whose log is durable carries it along and is never rolled back
// because of it, whatever the control file holds (the marker names the
// change count of its own log, not of this one).
TEST_F(TransactionRecoveryTest, StaleMarkerNeverUndoesALaterCommit) {
  CommitBoth();
  const uint32_t id = Transactions().last_id();
  struct Case {
    const char* what;
    std::function<void()> control;   // the control file as the crash finds it
  } cases[] = {
      {"control file holding the decision", [] {}},
      {"control file gone", [&] { ASSERT_EQ(std::remove(tcf_a_.c_str()), 0); }},
      {"an id of the earlier shape pending under the same id", [&] {
         ASSERT_EQ(std::remove(tcf_a_.c_str()), 0);
         AddId(tcf_a_, id);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string base = test::ReadFileBytes(a_);
    std::string base_tcf = test::ReadFileBytes(tcf_a_);
    Model before, after;
    PendingSingleCommit(&before, &after);
    c.control();
    int rc = -1;
    Model seen = ReadAsWriter(a_, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(seen, after);
    test::WriteFileBytes(a_, base);
    test::WriteFileBytes(tcf_a_, base_tcf);
  }
}

// Logs written by earlier versions (commit format 0 in the logged header)
// with a marker of the earlier shape are decided as those versions decided
// them, with two amendments: a control file that cannot be found is an
// error naming it (never "decided"), and a listed control file is also
// looked for where it lies relative to the data file now (the tree moved).
TEST_F(TransactionRecoveryTest, EarlierShapeMarkersAreDecidedAsBeforeWhereverTheTreeLies) {
  const uint32_t id = 0x5A5A0001;
  const std::string marker = EncodeMarker(id, "C:\\kelStorE.TCF");
  const std::string old_root = "/gone/station/share";   // where the committer saw the tree
  const std::string listed_b = old_root + "/B/kelstore.tcf";
  const std::string list = "C" + listed_b + '\0' + "D" + old_root + "/A/GOROD.KST" + '\0' + "D" + old_root +
                           "/B/GOROD.KST" + '\0';
  struct Case {
    const char* what;
    std::function<void()> control;
    bool format0;     // the log as an earlier version wrote it
    int rc;
    bool roll_back;
  } cases[] = {
      {"own control file without the id", [&] { AddId(tcf_a_, id + 1); }, true, 0, false},
      {"own control file missing", [] {}, true, kFileNotFound, false},
      {"id pending, nothing else listed", [&] { AddId(tcf_a_, id); }, true, 0, true},
      {"id pending here and in B (found relative to here)", [&] {
         AddId(tcf_a_, id, list);
         AddId(tcf_b_, id);
       },
       true, 0, true},
      {"id pending here, gone from B (decided)", [&] {
         AddId(tcf_a_, id, list);
         AddId(tcf_b_, id + 1);
       },
       true, 0, false},
      {"id pending here, B's control file nowhere", [&] { AddId(tcf_a_, id, list); }, true, kFileNotFound, false},
      {"id of a shape no version writes", [&] { AddId(tcf_a_, id, "Qjunk"); }, true, kInvalidDataFile, false},
      {"this version's log: the marker is a leftover", [&] { AddId(tcf_a_, id); }, false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string base = test::ReadFileBytes(a_);
    std::remove(tcf_a_.c_str());
    std::remove(tcf_b_.c_str());
    Model before, after;
    PendingSingleCommit(&before, &after, &marker);
    if (c.format0) SetLoggedCommitFormat(a_, 0);
    c.control();
    const std::string raw = test::ReadFileBytes(a_);
    int rc = -1;
    Model seen = ReadAsWriter(a_, &rc);
    EXPECT_EQ(rc, c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(seen, c.roll_back ? before : after);
    } else {
      EXPECT_EQ(test::ReadFileBytes(a_), raw) << "an undecided log changed the file";
      EXPECT_NE(LastFileError().text.find("kelstore.tcf"), std::string::npos) << LastFileError().text;
    }
    test::WriteFileBytes(a_, base);
  }
}

TEST_F(TransactionRecoveryTest, UnreadableControlFileAnswersItsErrorAndChangesNothing) {
  const uint32_t id = 0x5A5A0002;
  const std::string marker = EncodeMarker(id, "C:\\kelStorE.TCF");
  Model before, after;
  PendingSingleCommit(&before, &after, &marker);
  SetLoggedCommitFormat(a_, 0);
  // A directory where the control file should be cannot be opened (5): the
  // access fails after a few attempts, the log stays pending.
  ASSERT_EQ(::mkdir(tcf_a_.c_str(), 0777), 0);
  std::string raw = test::ReadFileBytes(a_);
  const uint64_t start = platform::TickCountMs();
  int rc = -1;
  ReadAsWriter(a_, &rc);
  EXPECT_EQ(CodeOf(rc), kAccessDenied);
  EXPECT_LT(platform::TickCountMs() - start, 10000u);
  EXPECT_EQ(test::ReadFileBytes(a_), raw);
  // Through a table handle the open answers the same, and nothing is latched.
  Table t(decl_);
  EXPECT_EQ(CodeOf(t.Open(a_, kRW)), kAccessDenied);
  EXPECT_FALSE(t.is_open());
  EXPECT_EQ(test::ReadFileBytes(a_), raw);
  // Gone: still undecided (it may have held the id).
  ASSERT_EQ(::rmdir(tcf_a_.c_str()), 0);
  ReadAsWriter(a_, &rc);
  EXPECT_EQ(rc, kFileNotFound);
  EXPECT_EQ(test::ReadFileBytes(a_), raw);
  // A control file without the id: decided, the log rolls forward.
  AddId(tcf_a_, id + 1);
  EXPECT_EQ(ReadAsWriter(a_, &rc), after);
  EXPECT_EQ(rc, 0);
}

TEST_F(TransactionRecoveryTest, GarbageMarkerAnswersAnErrorAndChangesNothing) {
  const std::string garbage[] = {
      std::string("\x01\x02\x03\x04") + "no zero byte",
      std::string("\x01\x02", 2),
      std::string("\x01\x02\x03\x04") + std::string(300, 'x') + '\0',
  };
  for (const std::string& g : garbage) {
    std::string base = test::ReadFileBytes(a_);
    Model before, after;
    PendingSingleCommit(&before, &after, &g);
    std::string raw = test::ReadFileBytes(a_);
    int rc = -1;
    ReadAsWriter(a_, &rc);
    EXPECT_EQ(rc, kInvalidDataFile);
    EXPECT_EQ(test::ReadFileBytes(a_), raw);
    Table t(decl_);
    EXPECT_EQ(t.Open(a_, kRW), kInvalidDataFile);
    EXPECT_EQ(test::ReadFileBytes(a_), raw);
    test::WriteFileBytes(a_, base);
  }
}

TEST_F(TransactionRecoveryTest, BadControlFilesAnswerAnErrorAndChangeNoFile) {
  const std::string raw_a = test::ReadFileBytes(a_), raw_b = test::ReadFileBytes(b_);
  auto attempt = [&](const std::string& tcf) {
    Transactions().SetControlFile(tcf);
    Table ta(decl_), tb(decl_);
    EXPECT_EQ(ta.Open(a_, kRW), 0);
    EXPECT_EQ(tb.Open(b_, kRW), 0);
    EXPECT_EQ(Transactions().Logout(ta), 0);
    EXPECT_EQ(Transactions().Logout(tb), 0);
    EXPECT_EQ(AddCity(ta, 5, "No"), 0);
    EXPECT_EQ(AddCity(tb, 5, "No"), 0);
    int rc = Transactions().Commit(ta);
    EXPECT_FALSE(Transactions().active());
    // Nothing of the transaction stays in memory either.
    uint64_t n = 0;
    EXPECT_EQ(tb.Records(&n), 0);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(ta.Close(), 0);
    EXPECT_EQ(tb.Close(), 0);
    Transactions().SetControlFile("");
    return rc;
  };
  EXPECT_EQ(attempt(dir_.File(std::string(270, 'x') + ".TCF")), kInvalidFilename);
  EXPECT_EQ(CodeOf(attempt(dir_.File("missing/dir/ONE.TCF"))), kFileNotFound);
  EXPECT_EQ(test::ReadFileBytes(a_), raw_a);
  EXPECT_EQ(test::ReadFileBytes(b_), raw_b);

  // A control-file directory nobody may write, tried by an unprivileged
  // process: 5, and neither file changes.
  const std::string locked_dir = dir_.File("locked");
  ASSERT_EQ(::mkdir(locked_dir.c_str(), 0555), 0);
  test::OpenToAll(dir_.path(), true);
  test::OpenToAll(dir_a_, true);
  test::OpenToAll(dir_b_, true);
  test::OpenToAll(a_, false);
  test::OpenToAll(b_, false);
  int code = test::RunUnprivileged([&] { return CodeOf(attempt(locked_dir + "/ONE.TCF")) == kAccessDenied ? 0 : 1; });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(test::ReadFileBytes(a_), raw_a);
  EXPECT_EQ(test::ReadFileBytes(b_), raw_b);
}

// A file opened deny-write recovers under the writer byte: while another
// process holds that byte, recovery waits for it.
TEST_F(TransactionRecoveryTest, DenyWriteRecoveryWaitsForTheWriterByte) {
  Model before, after;
  PendingSingleCommit(&before, &after);
  test::Pipe to_parent, to_child;
  auto child = test::ChildProcess::Start([&] {
    std::unique_ptr<platform::File> f;
    if (OpenTableFile(a_, open_mode::kReadOnly | open_mode::kDenyNone, &f) != 0) return 1;
    LockArea locks(f.get(), SharingClass::kShared);
    if (locks.LockWriterByte() != 0) return 2;
    to_parent.Send('W');
    if (to_child.Receive() != 'R') return 3;
    locks.UnlockWriterByte();
    to_parent.Send('U');
    return to_child.Receive() == 'E' ? 0 : 4;
  });
  ASSERT_EQ(to_parent.Receive(), 'W');
  auto s = OpenData(a_, open_mode::kReadWrite | open_mode::kDenyWrite);
  // A reader of the deny-write file reads through the log without writing.
  ASSERT_EQ(s->BeginAccess(), 0);
  EXPECT_EQ(test::ReadAll(*s), after);
  s->EndOperation();
  // The writer must wait for the byte before it rolls the log forward.
  std::thread releaser([&] {
    ::usleep(400 * 1000);
    to_child.Send('R');
  });
  const uint64_t start = platform::TickCountMs();
  s->EnterWriteState();
  ASSERT_EQ(s->BeginAccess(), 0);
  const uint64_t waited = platform::TickCountMs() - start;
  releaser.join();
  EXPECT_EQ(to_parent.Receive(), 'U');
  EXPECT_GE(waited, 300u);
  EXPECT_EQ(test::ReadAll(*s), after);
  EXPECT_FALSE(s->header().HasPendingLog());
  s->EndOperation();
  to_child.Send('E');
  EXPECT_EQ(child.Wait(), 0);
}

}  // namespace
}  // namespace kel
