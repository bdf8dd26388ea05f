/*
 * Exercises the platform file layer, each test in a fresh temporary directory: open errors
 * returned as engine codes that carry the operating-system error, positioned input and output past
 * 4 GiB, file identity through hard links, nameless scratch files, and the directory flush on
 * creation. ArmFaults installs a fault plan that counts writes and flushes. It can fail, shorten,
 * tear or crash a numbered operation, or record unflushed changes so that LosePower can keep a
 * chosen subset of them. SetUp and TearDown both disarm the plan, so faults armed by one test of
 * this fixture do not reach the next.
 */
#include "platform/file.h"
#include "storage/support/unprivileged.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace kel::platform {
namespace {

class FileTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kel_file_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // The fault plan is global, so it is disarmed here as well as in TearDown; each test then
    // starts with no plan armed.
    DisarmFaults();
  }
  void TearDown() override {
    DisarmFaults();
    // Removes the directory together with every file the test made, sparse and hard-linked ones
    // included.
    std::filesystem::remove_all(dir_);
  }
  std::string Path(const char* name) const { return dir_ + "/" + name; }

  // Uses the default access, which these tests write through, and creates the file unless told not
  // to; on failure it records the expectation and returns null.
  std::unique_ptr<File> OpenRw(const std::string& path, bool create = true) {
    std::unique_ptr<File> f;
    File::OpenOptions o;
    o.create = create;
    EXPECT_EQ(File::Open(path, o, &f), 0);
    return f;
  }
  // Sizes the buffer from Size and reads it in one call; a short read fails the expectation
  // instead of quietly returning fewer bytes.
  std::vector<uint8_t> ReadAll(const std::string& path) {
    std::unique_ptr<File> f;
    File::OpenOptions o;
    o.access = File::Access::kRead;
    EXPECT_EQ(File::Open(path, o, &f), 0);
    uint64_t size = 0;
    EXPECT_EQ(f->Size(&size), 0);
    std::vector<uint8_t> out(size);
    EXPECT_EQ(f->ReadAt(0, out.data(), out.size()), int64_t(size));
    return out;
  }

  std::string dir_;
};

// An answer is an engine code with the operating-system error beside it:
// the two never share one number space.
TEST_F(FileTest, OpenErrorsMapToEngineCodes) {
  std::unique_ptr<File> f;
  File::OpenOptions o;
  // Without create, a missing file gives code 2 paired with ENOENT and leaves the out pointer
  // null.
  EXPECT_EQ(File::Open(Path("missing.KST"), o, &f), WithOsError(2, ENOENT));
  EXPECT_EQ(f, nullptr);
  // A directory cannot be a table file, whether opened for reading or writing.
  EXPECT_EQ(File::Open(dir_, o, &f), WithOsError(5, EISDIR));
  o.access = File::Access::kRead;
  EXPECT_EQ(File::Open(dir_, o, &f), WithOsError(5, EISDIR));
  // A path that goes through a missing directory also reports ENOENT, so code 2 again.
  EXPECT_EQ(File::Open(Path("missing.KST") + "/x", o, &f), WithOsError(2, ENOENT));
  // Each errno maps to one engine code. OsErrorOf recovers the errno from the answer, and the
  // answer never equals the bare errno, so the two cannot be mixed up.
  struct {
    int os_error, code;
  } cases[] = {{ENOENT, 2},  {ENOTDIR, 2},      {EACCES, 5}, {EPERM, 5},      {EROFS, 5},   {EISDIR, 5},
               {ENOMEM, 8},  {ENAMETOOLONG, 45}, {ELOOP, 45}, {EIO, 90},      {ENOSPC, 90}, {EDQUOT, 90},
               {EFBIG, 90},  {ESTALE, 90},      {EEXIST, 90}, {EMFILE, 90}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.os_error);
    const int answer = MapErrno(c.os_error);
    EXPECT_EQ(ErrorCodeOf(answer), c.code);
    EXPECT_EQ(OsErrorOf(answer), c.os_error);
    EXPECT_NE(answer, c.os_error);
  }
  // Zero stays zero in both directions: MapErrno(0) is 0, and a code of 0 ignores any
  // operating-system error paired with it.
  EXPECT_EQ(MapErrno(0), 0);
  EXPECT_EQ(WithOsError(0, EIO), 0);
}

// Run by an unprivileged process: root would pass the permission check.
TEST_F(FileTest, ReadOnlyFileRefusesWriteAccess) {
  std::string path = Path("ro.KST");
  // Creates an empty file and closes it at once, so that chmod acts on a file no handle holds
  // open.
  OpenRw(path).reset();
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  test::OpenToAll(dir_, true);
  // The lambda's return value names the step that failed: 1 if the write open was not refused with
  // code 5/EACCES, 2 if the read open failed, 3 if the read handle claims to be writable.
  int code = test::RunUnprivileged([&] {
    std::unique_ptr<File> f;
    File::OpenOptions o;
    if (File::Open(path, o, &f) != WithOsError(5, EACCES)) return 1;
    o.access = File::Access::kRead;
    if (File::Open(path, o, &f) != 0) return 2;
    return f->writable() ? 3 : 0;
  });
  EXPECT_EQ(code, 0);
}

TEST_F(FileTest, CreatingAFileFlushesItsDirectory) {
  std::string path = Path("new.KST");
  File::OpenOptions o;
  o.create = true;
  std::unique_ptr<File> f;
  // Creating the file must add exactly one flush, for its directory entry; reopening the existing
  // file with create still set adds none.
  uint64_t before = GetIoCounts().flushes;
  ASSERT_EQ(File::Open(path, o, &f), 0);
  EXPECT_EQ(GetIoCounts().flushes - before, 1u) << "the new entry is made durable";
  f.reset();
  before = GetIoCounts().flushes;
  ASSERT_EQ(File::Open(path, o, &f), 0);
  EXPECT_EQ(GetIoCounts().flushes - before, 0u) << "an existing file needs no directory flush";
}

TEST_F(FileTest, PositionedIoBeyondFourGigabytes) {
  auto f = OpenRw(Path("a.KST"));
  ASSERT_NE(f, nullptr);
  const char text[] = "kElS";
  size_t written = 0;
  // 2^32 + 100 = 4294967396. A 32-bit offset would wrap to 100, so the size check against far + 4
  // catches a narrowed offset.
  uint64_t far = (uint64_t{1} << 32) + 100;  // needs 64-bit offsets (sparse file)
  ASSERT_EQ(f->WriteAt(far, text, 4, &written), 0);
  EXPECT_EQ(written, 4u);
  char back[8] = {};
  EXPECT_EQ(f->ReadAt(far, back, 8), 4);  // short at end of file
  EXPECT_EQ(std::string(back, 4), "kElS");
  uint64_t size = 0;
  ASSERT_EQ(f->Size(&size), 0);
  EXPECT_EQ(size, far + 4);
  // Shrinks the file from far + 4 bytes to 10; a read at offset 100, past the new end, then
  // returns 0 bytes.
  ASSERT_EQ(f->Truncate(10), 0);
  ASSERT_EQ(f->Size(&size), 0);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(f->ReadAt(100, back, 8), 0);
  EXPECT_EQ(f->Flush(), 0);
}

TEST_F(FileTest, IdentityFollowsTheFileNotTheName) {
  std::string a = Path("a.KST"), b = Path("b.KST");
  auto f = OpenRw(a);
  // The second name refers to the same file. Identities taken through either name, and from the
  // open handle, must agree; a different file must differ.
  ASSERT_EQ(link(a.c_str(), b.c_str()), 0);
  FileId ia, ib;
  ASSERT_EQ(IdentifyFile(a, &ia), 0);
  ASSERT_EQ(IdentifyFile(b, &ib), 0);
  EXPECT_EQ(ia, ib);
  EXPECT_EQ(f->id(), ia);
  auto g = OpenRw(Path("c.KST"));
  EXPECT_FALSE(g->id() == ia);
  EXPECT_EQ(IdentifyFile(Path("none"), &ia), WithOsError(2, ENOENT));
}

TEST_F(FileTest, CreateTruncateAndRemove) {
  std::string path = Path("t.KST");
  {
    auto f = OpenRw(path);
    size_t w;
    ASSERT_EQ(f->WriteAt(0, "abcdef", 6, &w), 0);
  }
  {
    auto f = OpenRw(path);  // create on an existing file keeps its contents
    uint64_t size;
    ASSERT_EQ(f->Size(&size), 0);
    EXPECT_EQ(size, 6u);
  }
  {
    std::unique_ptr<File> f;
    File::OpenOptions o;
    o.truncate = true;
    ASSERT_EQ(File::Open(path, o, &f), 0);
    uint64_t size;
    ASSERT_EQ(f->Size(&size), 0);
    EXPECT_EQ(size, 0u);
  }
  // Removing a file twice gives ENOENT the second time; syncing the parent of a path inside a
  // missing directory also gives code 2.
  EXPECT_EQ(SyncParentDirectory(path), 0);
  EXPECT_EQ(RemoveFile(path), 0);
  EXPECT_EQ(RemoveFile(path), WithOsError(2, ENOENT));
  EXPECT_EQ(SyncParentDirectory(Path("nodir/x.KST")), WithOsError(2, ENOENT));
}

TEST_F(FileTest, DescriptorIsCloseOnExec) {
  auto f = OpenRw(Path("c.KST"));
  // With FD_CLOEXEC set, a child that calls exec does not inherit the descriptor.
  int flags = fcntl(f->fd(), F_GETFD);
  EXPECT_TRUE(flags & FD_CLOEXEC);
}

// Each fault of the plan, applied to the third of four 4-byte writes
// (write #2) or to the second of two flushes.
TEST_F(FileTest, FaultPlanActsOnTheCountedOperation) {
  struct Case {
    const char* name;
    FaultPlan plan;
    // The expected WriteAt result for each of the four writes; written holds the byte count each
    // write reports.
    std::vector<int> answers;  // WriteAt result per write
    std::vector<size_t> written;
    std::string on_disk;
    int second_flush;
    bool crashed;
  };
  // Starts from a default FaultPlan and applies the setter, so each case sets only its own field.
  auto plan = [](auto setter) {
    FaultPlan p;
    setter(p);
    return p;
  };
  // Operations are counted from 0. With fail_write = 2, the CCCC write returns code 90 and stores
  // nothing, leaving four zero bytes before DDDD. A short write stores "CC" and two zeros. A torn
  // write reports success but crashes after 2 bytes, so the file ends after 10 bytes.
  // crash_after_write = 1 keeps only AAAA and BBBB. fail_flush = 1 fails the second flush.
  std::vector<Case> cases = {
      {"none", FaultPlan{}, {0, 0, 0, 0}, {4, 4, 4, 4}, "AAAABBBBCCCCDDDD", 0, false},
      {"fail_write", plan([](FaultPlan& p) { p.fail_write = 2; p.error = ENOSPC; }),
       {0, 0, WithOsError(90, ENOSPC), 0}, {4, 4, 0, 4}, std::string("AAAABBBB\0\0\0\0DDDD", 16), 0, false},
      {"short_write", plan([](FaultPlan& p) { p.short_write = 2; }),
       {0, 0, 0, 0}, {4, 4, 2, 4}, std::string("AAAABBBBCC\0\0DDDD", 16), 0, false},
      {"torn_write", plan([](FaultPlan& p) { p.torn_write = 2; }),
       {0, 0, 0, 0}, {4, 4, 4, 4}, "AAAABBBBCC", 0, true},
      {"crash_after_write", plan([](FaultPlan& p) { p.crash_after_write = 1; }),
       {0, 0, 0, 0}, {4, 4, 4, 4}, "AAAABBBB", 0, true},
      {"fail_flush", plan([](FaultPlan& p) { p.fail_flush = 1; }),
       {0, 0, 0, 0}, {4, 4, 4, 4}, "AAAABBBBCCCCDDDD", WithOsError(90, EIO), false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir_ + "/f" + std::to_string(n++);
    auto f = OpenRw(path);
    ArmFaults(c.plan);
    const char* blocks[] = {"AAAA", "BBBB", "CCCC", "DDDD"};
    for (int i = 0; i < 4; ++i) {
      // Starting at 99 exposes a WriteAt call that leaves its count untouched.
      size_t w = 99;
      EXPECT_EQ(f->WriteAt(4 * i, blocks[i], 4, &w), c.answers[i]) << i;
      EXPECT_EQ(w, c.written[i]) << i;
    }
    EXPECT_EQ(f->Flush(), 0);
    EXPECT_EQ(f->Flush(), c.second_flush);
    FaultCounters counters = GetFaultCounters();
    // Every attempted operation is counted, faulted or not and even after a crash: four writes,
    // two flushes.
    EXPECT_EQ(counters.writes, 4);
    EXPECT_EQ(counters.flushes, 2);
    EXPECT_EQ(counters.crashed, c.crashed);
    // After a crash the truncate is dropped too.
    EXPECT_EQ(f->Truncate(0), 0);
    DisarmFaults();
    // Without a crash, the truncate empties the file. After a crash it is dropped, so the file
    // holds what landed before the crash.
    std::vector<uint8_t> disk = ReadAll(path);
    if (c.crashed) {
      EXPECT_EQ(std::string(disk.begin(), disk.end()), c.on_disk);
    } else {
      EXPECT_TRUE(disk.empty());
    }
    if (!c.crashed) {
      // Re-run the writes without truncation to see what they stored.
      ArmFaults(c.plan);
      for (int i = 0; i < 4; ++i) {
        size_t w;
        f->WriteAt(4 * i, blocks[i], 4, &w);
      }
      DisarmFaults();
      disk = ReadAll(path);
      EXPECT_EQ(std::string(disk.begin(), disk.end()), c.on_disk);
    }
  }
}

TEST_F(FileTest, CrashAfterFlushDropsLaterWritesAcrossFiles) {
  auto a = OpenRw(Path("a"));
  auto b = OpenRw(Path("b"));
  FaultPlan p;
  // The crash comes right after the first flush, which is a's. From then on nothing reaches the
  // disk: not a's later write, even though it reports 4 bytes, nor b's write and flush, nor the
  // removal of a.
  p.crash_after_flush = 0;
  ArmFaults(p);
  size_t w;
  ASSERT_EQ(a->WriteAt(0, "1111", 4, &w), 0);
  ASSERT_EQ(a->Flush(), 0);
  ASSERT_EQ(a->WriteAt(4, "2222", 4, &w), 0);
  EXPECT_EQ(w, 4u);
  ASSERT_EQ(b->WriteAt(0, "3333", 4, &w), 0);
  ASSERT_EQ(b->Flush(), 0);
  EXPECT_TRUE(GetFaultCounters().crashed);
  EXPECT_EQ(RemoveFile(Path("a")), 0);  // dropped as well
  DisarmFaults();
  EXPECT_EQ(ReadAll(Path("a")).size(), 4u);  // the write after the crash never landed
  EXPECT_TRUE(ReadAll(Path("b")).empty());
}

// A power cut keeps what was flushed and any subset of what was not, in the
// order it was written; the last change kept may stop at a sector boundary.
TEST_F(FileTest, PowerLossKeepsTheFlushedStateAndTheChosenUnflushedChanges) {
  // a starts as 1024 'F' bytes and b as "b0", both flushed before tracking begins.
  const std::string base(1024, 'F');
  struct Case {
    const char* name;
    std::vector<bool> keep;
    bool tear_last;
    std::string a;   // file a afterwards
    std::string b;   // file b afterwards
  };
  // Unflushed, in order: a[512..1536) = 'X' (extends a), b[0..4) = "bbbb",
  // a[256..768) = 'Y', a truncated to 1200.
  std::string ax = base.substr(0, 512) + std::string(1024, 'X');
  std::string axy = ax;
  // X covers 512..1536 and Y then overwrites 256..768; truncating at 1200 leaves 256 F, 512 Y and
  // 432 X.
  axy.replace(256, 512, std::string(512, 'Y'));
  std::string ay = base;
  ay.replace(256, 512, std::string(512, 'Y'));
  // Keep flags follow the order of the changes, and missing flags count as not kept. Tearing the
  // first write alone keeps its first whole X sector, 512..1024, so a ends at 1024. b's 4-byte
  // write fits inside one sector, so tearing it keeps nothing. Keeping only the truncate grows a
  // from 1024 to 1200 with 176 zero bytes.
  std::vector<Case> cases = {
      {"all lost", {}, false, base, "b0"},
      {"all kept", {true, true, true, true}, false, axy.substr(0, 1200), "bbbb"},
      {"only the second write to a", {false, false, true, false}, false, ay, "b0"},
      {"the first write of a torn at its middle sector", {true}, true,
       base.substr(0, 512) + std::string(512, 'X'), "b0"},
      {"a write within one sector torn is not written", {false, true, false, false}, true, base, "b0"},
      {"the truncate kept, the write before it lost", {false, false, false, true}, false,
       base + std::string(176, '\0'), "b0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto a = OpenRw(Path("a"));
      auto b = OpenRw(Path("b"));
      size_t w;
      ASSERT_EQ(a->Truncate(0), 0);
      ASSERT_EQ(a->WriteAt(0, base.data(), base.size(), &w), 0);
      ASSERT_EQ(b->Truncate(0), 0);
      ASSERT_EQ(b->WriteAt(0, "b0", 2, &w), 0);
      ASSERT_EQ(a->Flush(), 0);
      ASSERT_EQ(b->Flush(), 0);
      FaultPlan p;
      p.track_unflushed = true;
      ArmFaults(p);
      std::string x(1024, 'X'), y(512, 'Y');
      ASSERT_EQ(a->WriteAt(512, x.data(), x.size(), &w), 0);
      ASSERT_EQ(b->WriteAt(0, "bbbb", 4, &w), 0);
      ASSERT_EQ(a->WriteAt(256, y.data(), y.size(), &w), 0);
      ASSERT_EQ(a->Truncate(1200), 0);
      // Changes are listed in the order they were made, across both files: b's write is second and
      // the truncate fourth.
      std::vector<UnflushedChange> pending = UnflushedChanges();
      ASSERT_EQ(pending.size(), 4u);
      EXPECT_EQ(pending[1].path, Path("b"));
      EXPECT_TRUE(pending[3].truncate);
    }
    PowerLoss loss;
    loss.keep = c.keep;
    loss.tear_last = c.tear_last;
    ASSERT_EQ(LosePower(loss), 0);
    // LosePower also empties the list of pending changes.
    EXPECT_TRUE(UnflushedChanges().empty());
    DisarmFaults();
    auto da = ReadAll(Path("a"));
    auto db = ReadAll(Path("b"));
    EXPECT_EQ(std::string(da.begin(), da.end()), c.a);
    EXPECT_EQ(std::string(db.begin(), db.end()), c.b);
  }
}

TEST_F(FileTest, FlushMakesOnlyItsOwnFileDurable) {
  auto a = OpenRw(Path("a"));
  auto b = OpenRw(Path("b"));
  FaultPlan p;
  p.track_unflushed = true;
  ArmFaults(p);
  size_t w;
  ASSERT_EQ(a->WriteAt(0, "aaaa", 4, &w), 0);
  ASSERT_EQ(b->WriteAt(0, "bbbb", 4, &w), 0);
  // The flush takes only a's change off the list, so losing power with nothing kept leaves b
  // empty.
  ASSERT_EQ(a->Flush(), 0);
  std::vector<UnflushedChange> pending = UnflushedChanges();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].path, Path("b"));
  ASSERT_EQ(LosePower({}), 0);
  DisarmFaults();
  EXPECT_EQ(ReadAll(Path("a")).size(), 4u);
  EXPECT_TRUE(ReadAll(Path("b")).empty());
}

TEST_F(FileTest, ScratchFileLeavesNoNameBehind) {
  std::unique_ptr<File> f;
  // The scratch file has no name in the directory while it is written and read; a missing
  // directory gives ENOENT.
  ASSERT_EQ(File::OpenScratch(dir_, "scratch", &f), 0);
  size_t w = 0;
  ASSERT_EQ(f->WriteAt(0, "data", 4, &w), 0);
  char back[4];
  EXPECT_EQ(f->ReadAt(0, back, 4), 4);
  EXPECT_EQ(std::string(back, 4), "data");
  EXPECT_TRUE(std::filesystem::is_empty(dir_)) << "the scratch file kept its name";
  EXPECT_EQ(File::OpenScratch(dir_ + "/missing", "scratch", &f), WithOsError(2, ENOENT));
}

}  // namespace
}  // namespace kel::platform
