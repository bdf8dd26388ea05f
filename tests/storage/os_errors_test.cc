// Operating-system errors reach the caller as the engine code they mean,
// with the operating-system error beside it and named in words, never as
// an engine code that happens to share its number (ELOOP 40 is not
// "Creates Duplicate Key", ENAMETOOLONG 36 not "Invalid Data File", EIO 5
// not "Access Denied"). Each error is injected through the file layer's
// fault seam where the engine meets it (opening, writing, flushing,
// reading), and the real ones a test can make are made for real.
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "platform/file.h"
#include "storage/dispatch.h"
#include "storage/errors.h"
#include "storage/transaction.h"
#include "support/dispatch_fixture.h"
#include "support/store_testing.h"
#include "support/unprivileged.h"

namespace kel {
namespace {

using test::kShared;

// The commit matrices make many small files: in memory where possible.
const bool kUseMemoryFiles = (test::UseMemoryFilesWhenPossible(), true);

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class OsErrorsTest : public test::DispatchFixture {
 protected:
  // The records of a control file (0 when it is missing).
  static size_t IdsIn(const std::string& path) {
    if (!platform::PathExists(path)) return 0;
    auto s = test::OpenStore(path, test::kReadOnlyShared);
    if (!s || s->BeginAccess() != 0) return 0;
    const size_t n = test::ReadAll(*s).size();
    s->EndAccess();
    return n;
  }
  void TearDown() override { platform::DisarmFaults(); }

  // Checks one failed answer: its code, the operating-system error beside
  // it, the current error, the message and the trace line naming it.
  void ExpectNamed(const OpResult& r, int code, int os_error, const std::string& words) {
    EXPECT_EQ(r.code, code);
    EXPECT_EQ(r.os_error, os_error);
    EXPECT_EQ(CurrentError().code, code);
    EXPECT_EQ(CurrentError().os_error, os_error);
    const std::string message = ErrorMessage(r.code, r.os_error);
    EXPECT_NE(message.find(ErrorText(code)), std::string::npos) << message;
    EXPECT_NE(message.find(words), std::string::npos) << message;
    const std::string trace = ReadAll(trace_);
    EXPECT_NE(trace.find(words), std::string::npos) << trace;
  }
  void Trace(TableHandle& h) {
    ASSERT_EQ(h.Do(Op::kSetProperty, {.property = 29443, .text = trace_}).code, 0);
  }

  std::string trace_ = dir_.File("KELSTORE.LOG");
};

enum class Site { kOpen, kWrite, kFlush, kRead };

struct OsCase {
  const char* name;
  Site site;
  int os_error;
  int code;            // the engine code it must read as
  const char* words;   // what the message says of it
};

const OsCase kOsCases[] = {
    {"ELOOP at open", Site::kOpen, ELOOP, kInvalidFilename, "Too many levels of symbolic links"},
    {"ENAMETOOLONG at open", Site::kOpen, ENAMETOOLONG, kInvalidFilename, "File name too long"},
    {"ENOENT at open", Site::kOpen, ENOENT, kFileNotFound, "No such file or directory"},
    {"ENOTDIR at open", Site::kOpen, ENOTDIR, kFileNotFound, "Not a directory"},
    {"EACCES at open", Site::kOpen, EACCES, kAccessDenied, "Permission denied"},
    {"EROFS at open", Site::kOpen, EROFS, kAccessDenied, "Read-only file system"},
    {"EIO at open", Site::kOpen, EIO, kFileSystemError, "Input/output error"},
    {"EMFILE at open", Site::kOpen, EMFILE, kFileSystemError, "Too many open files"},
    {"EIO at write", Site::kWrite, EIO, kFileSystemError, "Input/output error"},
    {"ENOSPC at write", Site::kWrite, ENOSPC, kFileSystemError, "No space left on device"},
    {"EDQUOT at write", Site::kWrite, EDQUOT, kFileSystemError, "Disk quota exceeded"},
    {"EROFS at write", Site::kWrite, EROFS, kAccessDenied, "Read-only file system"},
    {"EFBIG at write", Site::kWrite, EFBIG, kFileSystemError, "File too large"},
    {"EIO at flush", Site::kFlush, EIO, kFileSystemError, "Input/output error"},
    {"ENOSPC at flush", Site::kFlush, ENOSPC, kFileSystemError, "No space left on device"},
    {"ESTALE at flush", Site::kFlush, ESTALE, kFileSystemError, "Stale file handle"},
    // A read that fails is an internal error (the bytes a page needs cannot
    // be had): 90, and its operating-system error is named all the same.
    {"EIO at read", Site::kRead, EIO, kFileSystemError, "Input/output error"},
};

TEST_F(OsErrorsTest, InjectedErrorsReadAsTheirEngineCodeAndAreNamed) {
  int n = 0;
  for (const OsCase& c : kOsCases) {
    SCOPED_TRACE(c.name);
    ++n;
    decl_.file_name = dir_.File("GOROD" + std::to_string(n));
    trace_ = dir_.File("TRACE" + std::to_string(n) + ".LOG");
    { TableHandle h(decl_); Fill(h, 2); }
    const std::string before = ReadAll(decl_.file_name + ".KST");
    ClearCurrentError();
    TableHandle h(decl_);
    Trace(h);
    platform::FaultPlan plan;
    plan.error = c.os_error;
    OpResult r;
    switch (c.site) {
      case Site::kOpen:
        plan.fail_open = 0;
        platform::ArmFaults(plan);
        r = h.Do(Op::kShare, {.mode = kShared});
        break;
      case Site::kRead:
        plan.fail_read = 0;
        platform::ArmFaults(plan);
        r = h.Do(Op::kShare, {.mode = kShared});
        break;
      case Site::kWrite:
      case Site::kFlush:
        ASSERT_EQ(h.Do(Op::kShare, {.mode = kShared}).code, 0);
        (c.site == Site::kWrite ? plan.fail_write : plan.fail_flush) = 0;
        platform::ArmFaults(plan);
        Set(h, 3, "City3");
        r = h.Do(Op::kAdd);
        break;
    }
    platform::DisarmFaults();
    ExpectNamed(r, c.code, c.os_error, c.words);
    h.Do(Op::kClose);
    // Whatever failed, the committed table is as it was.
    EXPECT_EQ(Count(), 2);
    if (c.site != Site::kWrite && c.site != Site::kFlush) {
      EXPECT_EQ(ReadAll(decl_.file_name + ".KST"), before);
    }
  }
}

// The errors a test can make for real, through the ordinary path. A name
// longer than the engine takes never reaches the operating system: 45 of
// its own, with no operating-system error.
TEST_F(OsErrorsTest, RealPathErrorsReadAsTheirEngineCode) {
  const std::string loop = dir_.File("LOOP");
  ASSERT_EQ(::symlink((loop + ".KST").c_str(), (loop + ".KST").c_str()), 0);
  const std::string through_file = dir_.File("PLAIN.TXT") + "/GOROD";
  { std::ofstream(dir_.File("PLAIN.TXT")) << "x"; }
  struct RealCase {
    std::string name;
    int code;
    int os_error;
    const char* words;
  } cases[] = {
      {loop, kInvalidFilename, ELOOP, "Too many levels of symbolic links"},
      {through_file, kFileNotFound, ENOTDIR, "Not a directory"},
      {dir_.File("MISSING"), kFileNotFound, ENOENT, "No such file or directory"},
      {dir_.File(std::string(300, 'A')), kInvalidFilename, 0, "Invalid Filename"},
  };
  for (const RealCase& c : cases) {
    SCOPED_TRACE(c.name);
    TableDecl decl = decl_;
    decl.file_name = c.name;
    TableHandle h(decl);
    Trace(h);
    ExpectNamed(h.Do(Op::kShare, {.mode = kShared}), c.code, c.os_error, c.words);
  }
}

// A file the process may not open: 5 with EACCES, not a sharing violation
// (which has no operating-system error and is worth waiting for).
TEST_F(OsErrorsTest, PermissionRefusalIsNamedAndToldFromSharing) {
  { TableHandle h(decl_); Fill(h, 1); }
  ASSERT_EQ(::chmod((decl_.file_name + ".KST").c_str(), 0), 0);
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0777), 0);
  const int status = test::RunUnprivileged([&] {
    TableHandle h(decl_);
    OpResult r = h.Do(Op::kShare, {.mode = kShared});
    if (r.code != kAccessDenied) return 1;
    if (r.os_error != EACCES) return 2;
    if (ErrorMessage(r.code, r.os_error) != "Access Denied (Permission denied)") return 3;
    return 0;
  });
  if (status == test::kCouldNotDropPrivileges) GTEST_SKIP() << "cannot give up root here";
  EXPECT_EQ(status, 0);
  ::chmod((decl_.file_name + ".KST").c_str(), 0644);

  // Another process's exclusive open refuses with 5 and nothing beside it.
  test::Pipe go;
  auto child = test::ChildProcess::Start([&] {
    if (go.Receive() != 'G') return 99;
    TableHandle h(decl_);
    OpResult r = h.Do(Op::kShare, {.mode = kShared});
    return r.code == kAccessDenied && r.os_error == 0 ? 0 : 100 + r.code;
  });
  TableHandle holder(decl_);
  ASSERT_EQ(holder.Do(Op::kOpen, {.mode = open_mode::kReadWrite | open_mode::kDenyAll}).code, 0);
  go.Send('G');
  EXPECT_EQ(child.Wait(), 0) << "100 + the code answered";
}

// A commit whose log was durable stands even when its copy home fails
// (the next access rolls the log forward), so it answers 0; and a two-file
// commit decided in one control file stands although the other keeps its
// id. Neither may be silent: the trace log notes each, naming the error.
// At every write and every flush of an ADD's commit and of a two-file
// transaction's commit: an error answered never takes effect, a success
// always does, and a success that met a failure is noted.
TEST_F(OsErrorsTest, ACommitThatStandsDespiteAFailureIsNotedInTheTrace) {
  size_t noted = 0, ids_left = 0;
  for (bool two_files : {false, true}) {
    for (int kind = 0; kind < 2; ++kind) {
      for (int64_t k = 0;; ++k) {
        const std::string where = std::string(two_files ? "two files, " : "one file, ") +
                                  (kind == 0 ? "failed write " : "failed flush ") + std::to_string(k);
        SCOPED_TRACE(where);
        test::TempDir dir;
        TableDecl a = decl_, b = decl_;
        a.file_name = dir.File("A");
        b.file_name = dir.File("B");
        ::mkdir(dir.File("B").c_str(), 0777);
        b.file_name = dir.File("B/GOROD");
        const std::string trace = dir.File("TRACE.LOG");
        {
          TableHandle ha(a), hb(b);
          for (TableHandle* h : {&ha, &hb}) {
            ASSERT_EQ(h->Do(Op::kCreate).code, 0);
            ASSERT_EQ(h->Do(Op::kShare).code, 0);
            Set(*h, 1, "City1");
            ASSERT_EQ(h->Do(Op::kAdd).code, 0);
          }
        }
        TableHandle ha(a), hb(b);
        ASSERT_EQ(ha.Do(Op::kSetProperty, {.property = 29443, .text = trace}).code, 0);
        ASSERT_EQ(ha.Do(Op::kShare).code, 0);
        ASSERT_EQ(hb.Do(Op::kShare).code, 0);
        if (two_files) {
          ASSERT_EQ(ha.Do(Op::kLogout).code, 0);
          ASSERT_EQ(hb.Do(Op::kLogout).code, 0);
          Set(hb, 2, "City2");
          ASSERT_EQ(hb.Do(Op::kAdd).code, 0);
        }
        Set(ha, 2, "City2");
        platform::FaultPlan plan;
        plan.error = EIO;
        (kind == 0 ? plan.fail_write : plan.fail_flush) = k;
        OpResult r;
        if (two_files) {
          ASSERT_EQ(ha.Do(Op::kAdd).code, 0);
          platform::ArmFaults(plan);
          r = ha.Do(Op::kCommit);
        } else {
          platform::ArmFaults(plan);
          r = ha.Do(Op::kAdd);
        }
        const platform::FaultCounters counters = platform::GetFaultCounters();
        platform::DisarmFaults();
        ha.Do(Op::kClose);
        hb.Do(Op::kClose);
        const bool hit = (kind == 0 ? counters.writes : counters.flushes) > k;
        if (!hit) {
          EXPECT_EQ(r.code, 0);
          break;
        }
        const auto count = [](const TableDecl& d) {
          TableHandle h(d);
          return h.Do(Op::kShare).ok() ? h.Do(Op::kRecordsFile).number : -1;
        };
        const int64_t in_a = count(a), in_b = two_files ? count(b) : 0;
        const std::string log = ReadAll(trace);
        if (r.code != 0) {
          EXPECT_EQ(in_a, 1) << "answered " << r.code << " yet the change took effect";
          EXPECT_EQ(r.os_error, EIO);
        } else {
          EXPECT_EQ(in_a, 2) << "answered 0 yet the change is lost";
        }
        if (two_files) {
          EXPECT_EQ(in_a, in_b) << "one file before, the other after";
        }
        // A committed transaction keeps its decision in the control file
        // until a later one settles it; a commit that answered an error and
        // still left a decision there names that control file in the trace.
        if (two_files && r.code != 0) {
          for (const std::string& data : {a.file_name + ".KST", b.file_name + ".KST"}) {
            const std::string control = DefaultControlPath(data);
            if (IdsIn(control) != 0) {
              ++ids_left;
              EXPECT_NE(log.find(control + ": "), std::string::npos) << control << "\n" << log;
            }
          }
        }
        // A success that met a failure says so in the trace.
        if (r.code == 0) {
          EXPECT_NE(log.find("  Note: "), std::string::npos) << log;
          EXPECT_NE(log.find("Input/output error"), std::string::npos) << log;
          ++noted;
        }
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
  EXPECT_GT(noted, 0u);
  std::printf("[ noted ] %zu commits that stood despite a failed write or flush, each noted; %zu failed commits "
              "that left a decision in a control file, each named\n", noted, ids_left);
}

// Every operating-system error the engine can meet has words of its own or
// says that it is one, and never reads as an engine text.
TEST(OsErrorText, NamesTheErrorNotAnEngineCode) {
  for (int e : {EPERM, ENOENT, EIO, EACCES, ENOSPC, EROFS, ELOOP, ENAMETOOLONG, EDQUOT, EFBIG, ESTALE}) {
    const std::string words = platform::OsErrorText(e);
    SCOPED_TRACE(words);
    EXPECT_FALSE(words.empty());
    EXPECT_EQ(words.find("error " + std::to_string(e)), std::string::npos);
  }
  EXPECT_EQ(platform::OsErrorText(9999), "operating-system error 9999");
  EXPECT_EQ(ErrorMessage(platform::MapErrno(ELOOP)), "Invalid Filename (Too many levels of symbolic links)");
  EXPECT_EQ(ErrorMessage(kDuplicateKey, 0), "Creates Duplicate Key");
}

}  // namespace
}  // namespace kel
