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

  OperationFrame frame_{"TXRECOVERY"};
};

// The marker of the committed transaction stays in A; a later single-file
// commit whose log is durable is never rolled back because of it.
TEST_F(TransactionRecoveryTest, StaleMarkerNeverUndoesALaterCommit) {
  CommitBoth();
  const uint32_t id = Transactions().last_id();
  struct Case {
    const char* what;
    std::function<void()> control;   // the control file as the crash finds it
    bool roll_back;
  } cases[] = {
      {"control file without the id", [] {}, false},
      {"control file gone", [&] { ASSERT_EQ(std::remove(tcf_a_.c_str()), 0); }, false},
      // The id left in A's control file, but gone from B's, which the
      // record names: the transaction was decided.
      {"id left behind, decided elsewhere",
       [&] { AddId(tcf_a_, id, std::string("C") + dir_b_ + "/kelstore.tcf" + '\0'); }, false},
      // Pending in every control file it names: roll back.
      {"id still pending", [&] { AddId(tcf_a_, id); }, true},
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
    EXPECT_EQ(seen, c.roll_back ? before : after);
    test::WriteFileBytes(a_, base);
    test::WriteFileBytes(tcf_a_, base_tcf);
  }
}

TEST_F(TransactionRecoveryTest, UnreadableControlFileAnswersItsErrorAndChangesNothing) {
  CommitBoth();
  Model before, after;
  PendingSingleCommit(&before, &after);
  // A directory where the control file should be cannot be opened (5): the
  // access fails after a few attempts, the log stays pending.
  ASSERT_EQ(std::remove(tcf_a_.c_str()), 0);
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
  // Once the control file can be read (it is gone), the log rolls forward.
  ASSERT_EQ(::rmdir(tcf_a_.c_str()), 0);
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
