// One transaction over two data files is decided alike for both whatever
// path a station uses to reach the folder: the process stops at each step
// of COMMIT (its files then hold exactly what a killed process leaves), and
// the files are recovered by a station that reaches them through a bind
// mount or a symlinked parent, or after the tree was moved. Bad input (a
// control file missing, unreadable, truncated, holding the id in a shape
// no version writes; a data file replaced under the open station; a way to
// the control file over 260 characters) answers an error that names the
// file and changes nothing. The sweep never drops a decision that a
// pending log still needs.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include "platform/file.h"
#include "storage/errors.h"
#include "storage/record_kinds.h"
#include "storage/store.h"
#include "storage/table.h"
#include "storage/transaction.h"
#include "support/store_testing.h"
#include "support/table_decls.h"
#include "support/two_city_files.h"

namespace kel {
namespace {

using test::Model;

// Unmounts `path` when it goes, however the test ends.
struct Unmount {
  std::string path;
  bool mounted = false;
  ~Unmount() {
    if (mounted) ::umount2(path.c_str(), MNT_DETACH);
  }
};

// Every record but the marker.
Model Contents(Store& s) {
  Model m = test::ReadAll(s);
  m.erase(MarkerKey());
  return m;
}

class TransactionPathsTest : public test::TwoCityFiles {
 protected:
  TransactionPathsTest() : TwoCityFiles(5, "Base") {}

  // Runs a transaction over A and B (A enlisted first: its directory holds
  // the deciding control file) and stops the process at `step` ("logged":
  // both logs durable, no decision; "decided": the decision durable, no
  // page home yet): afterwards the files hold what they held then.
  void StopAt(const std::string& step) {
    std::map<std::string, std::string> saved;
    Transactions().SetStepHook([&](const char* s) {
      if (step != s) return;
      for (const std::string& p : {a_, b_, tcf_a_, tcf_b_})
        saved[p] = platform::PathExists(p) ? test::ReadFileBytes(p) : std::string("\x01missing");
    });
    {
      Table ta(decl_), tb(decl_);
      ASSERT_EQ(ta.Open(a_, kRW), 0);
      ASSERT_EQ(tb.Open(b_, kRW), 0);
      ASSERT_EQ(Transactions().Logout(ta), 0);
      ASSERT_EQ(Transactions().Logout(tb), 0);
      ASSERT_EQ(AddCity(ta, 100, "New"), 0);
      ASSERT_EQ(AddCity(tb, 100, "New"), 0);
      ASSERT_EQ(Transactions().Commit(ta), 0);
      id_ = Transactions().last_id();
      ASSERT_EQ(ta.Close(), 0);
      ASSERT_EQ(tb.Close(), 0);
    }
    Transactions().SetStepHook(nullptr);
    ASSERT_EQ(saved.size(), 4u) << step;
    for (const auto& [p, bytes] : saved) {
      if (bytes == "\x01missing") {
        std::remove(p.c_str());
      } else {
        test::WriteFileBytes(p, bytes);
      }
    }
  }

  // What a writer reaching the file at `path` finds (*rc its access).
  Model Recover(const std::string& path, int* rc) {
    auto s = OpenData(path);
    s->EnterWriteState();
    *rc = s->BeginAccess();
    Model m;
    if (*rc == 0) m = Contents(*s);
    s->EndOperation();
    return m;
  }
  // 0 when `m` holds the new city, 1 when it does not.
  static int StateOf(const Model& m) {
    for (const auto& [k, v] : m)
      if (v.find("New") != std::string::npos) return 1;
    return 0;
  }

  uint32_t id_ = 0;
  OperationFrame frame_{"TXPATHS"};
};

// The same folder reached through another path: a bind mount where the
// machine permits one, else a symlinked parent; and the tree moved.
TEST_F(TransactionPathsTest, EveryStationDecidesBothFilesAlikeWhateverItsPath) {
  const std::string mount = dir_.File("mnt");
  const std::string link = dir_.File("link");
  ASSERT_EQ(::mkdir(mount.c_str(), 0777), 0);
  // The data lives in R; the stations reach it as R, as mnt (bound), as
  // link (a symlink to it), or as R2 after `mv R R2`.
  const std::string r = dir_.File("R");
  ASSERT_EQ(::mkdir(r.c_str(), 0777), 0);
  ASSERT_EQ(std::rename(dir_a_.c_str(), (r + "/A").c_str()), 0);
  ASSERT_EQ(std::rename(dir_b_.c_str(), (r + "/B").c_str()), 0);
  ASSERT_EQ(::symlink(r.c_str(), link.c_str()), 0);
  const bool bound = ::mount(r.c_str(), mount.c_str(), nullptr, MS_BIND, nullptr) == 0;
  Unmount unmount{mount, bound};
  a_ = r + "/A/GOROD.KST";
  b_ = r + "/B/GOROD.KST";
  tcf_a_ = r + "/A/kelstore.tcf";
  tcf_b_ = r + "/B/kelstore.tcf";

  struct Way {
    const char* name;
    std::function<std::string()> root;   // the tree's root as the recovering station sees it
    std::function<void()> undo;
  };
  const std::string r2 = dir_.File("R2");
  std::vector<Way> ways = {
      {"the same path", [&] { return r; }, [] {}},
      {"a symlinked parent", [&] { return link; }, [] {}},
      {"the tree moved", [&] {
         EXPECT_EQ(std::rename(r.c_str(), r2.c_str()), 0);
         return r2;
       },
       [&] { EXPECT_EQ(std::rename(r2.c_str(), r.c_str()), 0); }},
  };
  if (bound) ways.push_back({"a bind mount", [&] { return mount; }, [] {}});
  for (const char* step : {"logged", "decided"}) {
    for (const Way& way : ways) {
      for (bool b_first : {false, true}) {
        SCOPED_TRACE(std::string(step) + ", " + way.name + (b_first ? ", B first" : ", A first"));
        const std::string base_a = test::ReadFileBytes(a_), base_b = test::ReadFileBytes(b_);
        StopAt(step);
        const std::string root = way.root();
        int rc_a = -1, rc_b = -1;
        Model seen_a, seen_b;
        if (b_first) {
          seen_b = Recover(root + "/B/GOROD.KST", &rc_b);
          seen_a = Recover(root + "/A/GOROD.KST", &rc_a);
        } else {
          seen_a = Recover(root + "/A/GOROD.KST", &rc_a);
          seen_b = Recover(root + "/B/GOROD.KST", &rc_b);
        }
        EXPECT_EQ(rc_a, 0);
        EXPECT_EQ(rc_b, 0);
        EXPECT_EQ(StateOf(seen_a), std::string(step) == "decided" ? 1 : 0);
        EXPECT_EQ(StateOf(seen_a), StateOf(seen_b)) << "one file before, the other after";
        way.undo();
        test::WriteFileBytes(a_, base_a);
        test::WriteFileBytes(b_, base_b);
        if (::testing::Test::HasFailure()) break;
      }
    }
  }
  if (!bound) std::printf("[ note ] no bind mount here; reached through a symlinked parent and a moved tree\n");
}

// The control file that decides, in every bad state: the recovery of each
// data file answers an error naming it and changes no file; once the
// control file is back, both are decided alike.
TEST_F(TransactionPathsTest, BadControlFileAnswersAnErrorNamingItAndChangesNothing) {
  struct Case {
    const char* what;
    std::function<void()> spoil;
    int code;
  } cases[] = {
      {"missing", [&] { std::remove(tcf_a_.c_str()); }, kFileNotFound},
      {"a directory in its place (unreadable)",
       [&] {
         std::remove(tcf_a_.c_str());
         ::mkdir(tcf_a_.c_str(), 0777);
       },
       kAccessDenied},
      {"truncated", [&] { ASSERT_EQ(::truncate(tcf_a_.c_str(), 100), 0); }, kInvalidDataFile},
      {"the id in a shape no version writes",
       [&] {
         auto c = test::OpenStore(tcf_a_);
         c->EnterWriteState();
         ASSERT_EQ(c->BeginAccess(), 0);
         std::string key;
         PutLE32(key, id_);
         if (RecordPtr rec = c->FindExact(key)) c->Delete(rec);
         c->Insert(MakeRecord(key, "Zgarbage"));
         ASSERT_EQ(c->EndOperation(), 0);
       },
       kInvalidDataFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string base_a = test::ReadFileBytes(a_), base_b = test::ReadFileBytes(b_);
    StopAt("decided");
    const std::string good_tcf = test::ReadFileBytes(tcf_a_);
    c.spoil();
    const std::string raw_a = test::ReadFileBytes(a_), raw_b = test::ReadFileBytes(b_);
    for (const std::string& p : {a_, b_}) {
      int rc = -1;
      Recover(p, &rc);
      EXPECT_EQ(CodeOf(rc), c.code) << p;
      EXPECT_NE(LastFileError().text.find("A/kelstore.tcf"), std::string::npos) << LastFileError().text;
      Table t(decl_);
      EXPECT_EQ(CodeOf(t.Open(p, kRW)), c.code);
    }
    EXPECT_EQ(test::ReadFileBytes(a_), raw_a);
    EXPECT_EQ(test::ReadFileBytes(b_), raw_b);
    // The control file back as it was: the transaction stands in both.
    struct stat st;
    if (::stat(tcf_a_.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ::rmdir(tcf_a_.c_str());
    test::WriteFileBytes(tcf_a_, good_tcf);
    int rc_a = -1, rc_b = -1;
    EXPECT_EQ(StateOf(Recover(b_, &rc_b)), 1);
    EXPECT_EQ(StateOf(Recover(a_, &rc_a)), 1);
    EXPECT_EQ(rc_a, 0);
    EXPECT_EQ(rc_b, 0);
    test::WriteFileBytes(a_, base_a);
    test::WriteFileBytes(b_, base_b);
  }
}

// The data directory on a read-only mount: a station there reads both files
// of a decided transaction as committed (through the logs, writing
// nothing); opening to write and committing answer errors and change no
// file.
TEST_F(TransactionPathsTest, ReadOnlyMountReadsDecidedStateAndChangesNothing) {
  const std::string ro = dir_.File("ro");
  ASSERT_EQ(::mkdir(ro.c_str(), 0777), 0);
  StopAt("decided");
  Unmount unmount{ro, ::mount(dir_.path().c_str(), ro.c_str(), nullptr, MS_BIND, nullptr) == 0};
  if (!unmount.mounted || ::mount(nullptr, ro.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
    GTEST_SKIP() << "no read-only bind mount here";
  const std::string raw_a = test::ReadFileBytes(a_), raw_b = test::ReadFileBytes(b_);
  const std::string raw_tcf = test::ReadFileBytes(tcf_a_);
  for (const char* f : {"/A/GOROD.KST", "/B/GOROD.KST"}) {
    const std::string p = ro + f;
    auto s = OpenData(p, open_mode::kReadOnly | open_mode::kDenyNone);
    ASSERT_EQ(s->BeginAccess(), 0) << p;
    EXPECT_EQ(StateOf(Contents(*s)), 1) << p;
    s->EndAccess();
    Table t(decl_);
    EXPECT_EQ(CodeOf(t.Open(p, kRW)), kAccessDenied) << p;
  }
  Table ta(decl_), tb(decl_);
  ASSERT_EQ(ta.Open(ro + "/A/GOROD.KST", open_mode::kReadOnly | open_mode::kDenyNone), 0);
  ASSERT_EQ(tb.Open(ro + "/B/GOROD.KST", open_mode::kReadOnly | open_mode::kDenyNone), 0);
  EXPECT_EQ(Transactions().Logout(ta), 0);
  EXPECT_EQ(Transactions().Logout(tb), 0);
  EXPECT_NE(AddCity(ta, 300, "No"), 0);
  Transactions().Rollback();
  ta.Close();
  tb.Close();
  EXPECT_EQ(test::ReadFileBytes(a_), raw_a);
  EXPECT_EQ(test::ReadFileBytes(b_), raw_b);
  EXPECT_EQ(test::ReadFileBytes(tcf_a_), raw_tcf);
}

// A data file replaced under an open station (same name, another file):
// COMMIT answers an error naming it and writes nothing; recovery through
// the old handle does not decide by the new file's neighbours.
TEST_F(TransactionPathsTest, DataFileReplacedUnderAnOpenStationIsAnErrorNamingIt) {
  const std::string raw_a = test::ReadFileBytes(a_), raw_b = test::ReadFileBytes(b_);
  Table ta(decl_), tb(decl_);
  ASSERT_EQ(ta.Open(a_, kRW), 0);
  ASSERT_EQ(tb.Open(b_, kRW), 0);
  ASSERT_EQ(Transactions().Logout(ta), 0);
  ASSERT_EQ(Transactions().Logout(tb), 0);
  ASSERT_EQ(AddCity(ta, 100, "New"), 0);
  ASSERT_EQ(AddCity(tb, 100, "New"), 0);
  // Another copy of B takes B's name.
  const std::string other = dir_b_ + "/other.KST";
  test::WriteFileBytes(other, raw_b);
  ASSERT_EQ(std::rename(other.c_str(), b_.c_str()), 0);
  EXPECT_EQ(CodeOf(Transactions().Commit(ta)), kAccessDenied);
  EXPECT_NE(LastFileError().text.find(b_), std::string::npos) << LastFileError().text;
  ta.Close();
  tb.Close();
  EXPECT_EQ(test::ReadFileBytes(a_), raw_a);
  EXPECT_EQ(test::ReadFileBytes(b_), raw_b);
  EXPECT_FALSE(platform::PathExists(tcf_a_));
}

// The way from a data file to the control file over 260 characters: COMMIT
// refuses before anything is written.
TEST_F(TransactionPathsTest, WayToTheControlFileOver260CharactersIsRefused) {
  const std::string raw_a = test::ReadFileBytes(a_), raw_b = test::ReadFileBytes(b_);
  std::string deep = dir_.File("D");
  ASSERT_EQ(::mkdir(deep.c_str(), 0777), 0);
  // 90 levels: a short absolute path, but 270 characters of "../" from
  // there up to the control file.
  for (int i = 0; i < 90; ++i) {
    deep += "/d";
    ASSERT_EQ(::mkdir(deep.c_str(), 0777), 0);
  }
  Transactions().SetControlFile(dir_.File("X.TCF"));
  const std::string deep_file = deep + "/GOROD.KST";
  {
    Table t(decl_);
    ASSERT_EQ(t.Create(deep_file), 0);
    ASSERT_EQ(t.Open(deep_file, kRW), 0);
    ASSERT_EQ(AddCity(t, 1, "Deep"), 0);
  }
  const std::string raw_deep = test::ReadFileBytes(deep_file);
  Table ta(decl_), td(decl_);
  ASSERT_EQ(ta.Open(a_, kRW), 0);
  ASSERT_EQ(td.Open(deep_file, kRW), 0);
  ASSERT_EQ(Transactions().Logout(ta), 0);
  ASSERT_EQ(Transactions().Logout(td), 0);
  ASSERT_EQ(AddCity(ta, 100, "New"), 0);
  ASSERT_EQ(AddCity(td, 100, "New"), 0);
  EXPECT_EQ(Transactions().Commit(ta), kInvalidFilename);
  ta.Close();
  td.Close();
  EXPECT_EQ(test::ReadFileBytes(a_), raw_a);
  EXPECT_EQ(test::ReadFileBytes(deep_file), raw_deep);
}

// A decision stays while any data file it lists may still hold its log:
// B stopped before its pages went home keeps its log pending while later
// transactions through the same control file come and go; B then rolls
// forward, and only then is the decision swept.
TEST_F(TransactionPathsTest, SweepNeverDropsADecisionAPendingLogNeeds) {
  const std::string base_b = test::ReadFileBytes(b_);
  StopAt("decided");
  const uint32_t first = id_;
  // A is recovered (forward) by the next transaction; B stays pending.
  const std::string c = dir_a_ + "/OTHER.KST";
  {
    Table t(decl_);
    ASSERT_EQ(t.Create(c), 0);
  }
  auto next = [&](uint32_t city) {
    Table ta(decl_), tc(decl_);
    ASSERT_EQ(ta.Open(a_, kRW), 0);
    ASSERT_EQ(tc.Open(c, kRW), 0);
    ASSERT_EQ(Transactions().Logout(ta), 0);
    ASSERT_EQ(Transactions().Logout(tc), 0);
    ASSERT_EQ(AddCity(ta, city, "Later"), 0);
    ASSERT_EQ(AddCity(tc, city, "Later"), 0);
    ASSERT_EQ(Transactions().Commit(ta), 0);
    ta.Close();
    tc.Close();
  };
  next(200);
  next(201);
  EXPECT_EQ(IdKeysIn(tcf_a_).count(first), 1u) << "the decision B still needs was swept";
  // B moved away meanwhile: its decision is kept too (it cannot be judged).
  const std::string hidden = dir_.File("hidden");
  ASSERT_EQ(std::rename(dir_b_.c_str(), hidden.c_str()), 0);
  next(202);
  EXPECT_EQ(IdKeysIn(tcf_a_).count(first), 1u);
  ASSERT_EQ(std::rename(hidden.c_str(), dir_b_.c_str()), 0);
  int rc = -1;
  EXPECT_EQ(StateOf(Recover(b_, &rc)), 1);
  EXPECT_EQ(rc, 0);
  next(203);
  EXPECT_EQ(IdKeysIn(tcf_a_).count(first), 0u) << "a settled decision stayed";
  EXPECT_EQ(IdKeysIn(tcf_a_).size(), 1u);
  (void)base_b;
}

}  // namespace
}  // namespace kel

namespace kel {
namespace {

// Every flush of a two-file COMMIT failing in turn (the data files' logs
// and headers, the decision's log and header, the copies home): an error
// answered leaves both files as they were, for this process and a fresh
// one; 0 answered (the decision was durable) leaves both changed.
TEST_F(TransactionPathsTest, EachFailedFlushLeavesBothFilesAlike) {
  const std::string base_a = test::ReadFileBytes(a_), base_b = test::ReadFileBytes(b_);
  int failed = 0, stood = 0;
  for (int64_t k = 0;; ++k) {
    SCOPED_TRACE("flush " + std::to_string(k) + " fails");
    test::WriteFileBytes(a_, base_a);
    test::WriteFileBytes(b_, base_b);
    std::remove(tcf_a_.c_str());
    Table ta(decl_), tb(decl_);
    ASSERT_EQ(ta.Open(a_, kRW), 0);
    ASSERT_EQ(tb.Open(b_, kRW), 0);
    ASSERT_EQ(Transactions().Logout(ta), 0);
    ASSERT_EQ(Transactions().Logout(tb), 0);
    ASSERT_EQ(AddCity(ta, 100, "New"), 0);
    ASSERT_EQ(AddCity(tb, 100, "New"), 0);
    platform::FaultPlan plan;
    plan.fail_flush = k;
    plan.error = EIO;
    platform::ArmFaults(plan);
    const int rc = Transactions().Commit(ta);
    const bool hit = platform::GetFaultCounters().flushes > k;
    platform::DisarmFaults();
    EXPECT_TRUE(rc == 0 || rc == platform::MapErrno(EIO)) << ErrorMessage(rc);
    if (hit) ++(rc == 0 ? stood : failed);
    // This process, through its open handles.
    uint64_t na = 0, nb = 0;
    EXPECT_EQ(ta.Records(&na), 0);
    EXPECT_EQ(tb.Records(&nb), 0);
    EXPECT_EQ(na, rc == 0 ? 6u : 5u);
    EXPECT_EQ(nb, na);
    ta.Close();
    tb.Close();
    // A fresh station.
    int ra = -1, rb = -1;
    EXPECT_EQ(StateOf(Recover(a_, &ra)), rc == 0 ? 1 : 0);
    EXPECT_EQ(StateOf(Recover(b_, &rb)), rc == 0 ? 1 : 0);
    EXPECT_EQ(ra, 0);
    EXPECT_EQ(rb, 0);
    if (!hit || ::testing::Test::HasFailure()) break;
  }
  // Before the decision's header: an error; from it on (the copies home):
  // the transaction stands.
  std::printf("[ failed flushes ] %d answered an error, %d stood\n", failed, stood);
  EXPECT_GE(failed, 5);
  EXPECT_GE(stood, 3);
}

}  // namespace
}  // namespace kel
