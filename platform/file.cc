// Positioned file I/O over POSIX with the fault-injection seam.
//
// Every transfer uses pread/pwrite with 64-bit offsets, so handles carry no
// file position and two users of one File never disturb each other. Reads and
// writes are retried on EINTR and continued after partial transfers; a write
// that stops short (for example on a full disk) is reported as short.
//
// Fault injection is process-wide: the counters number every WriteAt and
// Flush of any File since the last ArmFaults(). Once "crashed", every later
// write, flush and truncate is dropped while reporting success, so that what
// is on disk is what a power loss at that moment would have left.
#include "platform/file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

namespace kel::platform {
namespace {

// g_fault_mu guards g_plan, g_armed, g_counters and g_unflushed; the atomics below copy parts of
// the plan so that I/O the plan does not target can skip the lock.
std::mutex g_fault_mu;
FaultPlan g_plan;
bool g_armed = false;
FaultCounters g_counters;
// Mirrors g_plan.track_unflushed while armed, read without the mutex so
// that untracked I/O pays nothing for the seam.
std::atomic<bool> g_track_unflushed{false};
// Whether the plan fails an open or a read: only then are they counted, so
// that reads pay nothing for the seam otherwise.
std::atomic<bool> g_open_faults{false}, g_read_faults{false};

// Relaxed: the counts are statistics, read after the work they count.
std::atomic<uint64_t> g_reads{0}, g_writes{0}, g_flushes{0}, g_locks{0};
void Count(std::atomic<uint64_t>& c) { c.fetch_add(1, std::memory_order_relaxed); }

// What the fault seam decides for one write.
enum class WriteFate { kNormal, kFail, kShort, kTorn, kDrop };

// Numbers every write, armed or not; k is the count before the increment, so plan indices are
// zero-based. Fates are tested in the order fail, short, torn. Example: with fail_write 3 and
// torn_write 5, writes 0 to 2 run, write 3 fails, write 4 runs, write 5 tears and sets crashed,
// and writes from 6 on are dropped. crash_after_write only flags the caller, which marks the crash
// after that write succeeds.
WriteFate NextWriteFate(bool* crash_after, int* error) {
  std::lock_guard<std::mutex> lock(g_fault_mu);
  *crash_after = false;
  // After the crash the count still grows, so the counters show how many writes were swallowed.
  if (g_counters.crashed) {
    ++g_counters.writes;
    return WriteFate::kDrop;
  }
  int64_t k = g_counters.writes++;
  if (!g_armed) return WriteFate::kNormal;
  *error = g_plan.error;
  if (k == g_plan.fail_write) return WriteFate::kFail;
  if (k == g_plan.short_write) return WriteFate::kShort;
  if (k == g_plan.torn_write) {
    g_counters.crashed = true;
    return WriteFate::kTorn;
  }
  if (k == g_plan.crash_after_write) *crash_after = true;
  return WriteFate::kNormal;
}

// 0, or the errno the seam makes the next open (or read) fail with.
int NextOpenFault() {
  // Opens are counted only while the plan names a failing open, so fail_open indexes the opens
  // made since arming such a plan.
  if (!g_open_faults.load(std::memory_order_relaxed)) return 0;
  std::lock_guard<std::mutex> lock(g_fault_mu);
  const int64_t k = g_counters.opens++;
  return g_armed && k == g_plan.fail_open ? g_plan.error : 0;
}
int NextReadFault() {
  if (!g_read_faults.load(std::memory_order_relaxed)) return 0;
  std::lock_guard<std::mutex> lock(g_fault_mu);
  const int64_t k = g_counters.reads++;
  return g_armed && k == g_plan.fail_read ? g_plan.error : 0;
}

enum class FlushFate { kNormal, kFail, kDrop };

// A flush failure spans a run rather than one index: with fail_flush 2 and fail_flush_count 3,
// flushes 2, 3 and 4 fail and 5 succeeds. A negative fail_flush disables it.
FlushFate NextFlushFate(bool* crash_after, int* error) {
  std::lock_guard<std::mutex> lock(g_fault_mu);
  *crash_after = false;
  if (g_counters.crashed) {
    ++g_counters.flushes;
    return FlushFate::kDrop;
  }
  int64_t k = g_counters.flushes++;
  if (!g_armed) return FlushFate::kNormal;
  *error = g_plan.error;
  if (g_plan.fail_flush >= 0 && k >= g_plan.fail_flush && k - g_plan.fail_flush < g_plan.fail_flush_count)
    return FlushFate::kFail;
  if (k == g_plan.crash_after_flush) *crash_after = true;
  return FlushFate::kNormal;
}

// Unflushed changes remembered for LosePower(), oldest first.
struct Change {
  // The file identity lets Flush forget only this file's changes; the path lets LosePower reopen
  // the file by name.
  FileId id;
  std::string path;
  bool truncate = false;
  uint64_t pos = 0;          // write offset; for a truncate the new length
  std::string old_bytes;     // what the write overwrote (inside the old size),
                             // or what the truncate cut off
  uint64_t old_size = 0;
  std::string new_bytes;     // what the write stored
};
// Emptied by ArmFaults, DisarmFaults and LosePower; pruned per file by a real Flush.
std::vector<Change> g_unflushed;

// Tracking stops at the crash, because every later write is dropped and never reaches the file.
bool Tracking() {
  std::lock_guard<std::mutex> lock(g_fault_mu);
  return g_armed && g_plan.track_unflushed && !g_counters.crashed;
}

// A failed fstat answers 0, and Before then records no old bytes.
uint64_t SizeOf(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 ? uint64_t(st.st_size) : 0;
}

// Stops early at end of file or on an error, so the result can be shorter than len.
std::string ReadRange(int fd, uint64_t pos, uint64_t len) {
  std::string out(len, '\0');
  size_t done = 0;
  while (done < len) {
    ssize_t n = ::pread(fd, out.data() + done, len - done, off_t(pos + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  out.resize(done);
  return out;
}

// The state of the range a change is about to touch.
Change Before(int fd, const FileId& id, const std::string& path, uint64_t pos, uint64_t len) {
  Change c;
  c.id = id;
  c.path = path;
  c.pos = pos;
  c.old_size = SizeOf(fd);
  if (pos < c.old_size) c.old_bytes = ReadRange(fd, pos, std::min<uint64_t>(len, c.old_size - pos));
  return c;
}

void Remember(Change c) {
  std::lock_guard<std::mutex> lock(g_fault_mu);
  g_unflushed.push_back(std::move(c));
}

// Once a file is synced its changes are durable, so only that file's entries leave the list; other
// files' entries stay.
void ForgetFlushed(const FileId& id) {
  std::lock_guard<std::mutex> lock(g_fault_mu);
  std::erase_if(g_unflushed, [&](const Change& c) { return c.id == id; });
}

void MarkCrashed() {
  std::lock_guard<std::mutex> lock(g_fault_mu);
  g_counters.crashed = true;
}

bool Crashed() {
  std::lock_guard<std::mutex> lock(g_fault_mu);
  return g_counters.crashed;
}

// Writes all of buf at pos; answers 0, or an errno with *done bytes stored.
int PwriteAll(int fd, uint64_t pos, const uint8_t* buf, size_t len, size_t* done) {
  *done = 0;
  while (*done < len) {
    Count(g_writes);
    ssize_t n = ::pwrite(fd, buf + *done, len - *done, off_t(pos + *done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;  // no progress: a short write
    *done += size_t(n);
  }
  return 0;
}

// "a" gives ".", "/a" gives "/", and "d/a" gives "d".
std::string ParentDirectory(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

// Errno values not listed take code 90; the original errno travels with the code through
// WithOsError, and 0 stays 0 without it.
int MapErrno(int posix_errno) {
  int code = 90;   // File System Error
  switch (posix_errno) {
    case 0: return 0;
    case ENOENT:
    case ENOTDIR: code = 2; break;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY: code = 5; break;
    case ENOMEM: code = 8; break;
    case ENAMETOOLONG:
    case ELOOP: code = 45; break;
    default: break;
  }
  return WithOsError(code, posix_errno);
}

// The texts are fixed English and independent of the locale; an unknown value gives its number.
std::string OsErrorText(int os_error) {
  switch (os_error) {
    case 0: return std::string();
    case EPERM: return "Operation not permitted";
    case ENOENT: return "No such file or directory";
    case EINTR: return "Interrupted system call";
    case EIO: return "Input/output error";
    case ENXIO: return "No such device or address";
    case EBADF: return "Bad file descriptor";
    case EAGAIN: return "Resource temporarily unavailable";
    case ENOMEM: return "Out of memory";
    case EACCES: return "Permission denied";
    case EBUSY: return "Device or resource busy";
    case EEXIST: return "File exists";
    case EXDEV: return "Cross-device link";
    case ENODEV: return "No such device";
    case ENOTDIR: return "Not a directory";
    case EISDIR: return "Is a directory";
    case EINVAL: return "Invalid argument";
    case ENFILE: return "Too many open files in system";
    case EMFILE: return "Too many open files";
    case ETXTBSY: return "Text file busy";
    case EFBIG: return "File too large";
    case ENOSPC: return "No space left on device";
    case ESPIPE: return "Illegal seek";
    case EROFS: return "Read-only file system";
    case EMLINK: return "Too many links";
    case EDEADLK: return "Resource deadlock avoided";
    case ENAMETOOLONG: return "File name too long";
    case ENOLCK: return "No locks available";
    case ENOSYS: return "Function not implemented";
    case ENOTEMPTY: return "Directory not empty";
    case ELOOP: return "Too many levels of symbolic links";
    case EOVERFLOW: return "Value too large for defined data type";
    case ENOTSUP: return "Operation not supported";
    case ETIMEDOUT: return "Connection timed out";
    case EHOSTDOWN: return "Host is down";
    case ESTALE: return "Stale file handle";
    case EDQUOT: return "Disk quota exceeded";
    case ECONNRESET: return "Connection reset by peer";
    case ECANCELED: return "Operation canceled";
    default: return "operating-system error " + std::to_string(os_error);
  }
}

File::File(int fd, bool writable, std::string path, FileId id)
    : fd_(fd), writable_(writable), path_(std::move(path)), id_(id) {}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

// out is reset first, so every failure leaves it empty. An empty path answers plain code 2, with
// no OS error attached.
int File::Open(const std::string& path, const OpenOptions& options, std::unique_ptr<File>* out) {
  out->reset();
  if (path.empty()) return 2;
  if (int fault = NextOpenFault(); fault != 0) return MapErrno(fault);
  bool writable = options.access == Access::kReadWrite;
  int flags = O_CLOEXEC | (writable ? O_RDWR : O_RDONLY);
  // Truncation needs write access; a read-only open ignores the option.
  if (options.truncate && writable) flags |= O_TRUNC;
  int fd = -1;
  bool created = false;
  if (options.create) {
    // Try an exclusive create first so that only a file this call really
    // created has its directory entry made durable.
    do {
      fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0666);
    } while (fd < 0 && errno == EINTR);
    // On EEXIST fd stays negative, and the plain open below takes the existing file.
    if (fd >= 0) created = true;
    else if (errno != EEXIST) return MapErrno(errno);
  }
  if (fd < 0) {
    do {
      fd = ::open(path.c_str(), flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return MapErrno(errno);
  }
  // fstat rejects directories, which a read-only open accepts, and yields the device and inode
  // that identify the file.
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return MapErrno(e);
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return MapErrno(EISDIR);
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
  if (created) {
    int rc = SyncParentDirectory(path);
    if (rc != 0) {
      ::close(fd);
      return rc;
    }
  }
  out->reset(new File(fd, writable, path, FileId{st.st_dev, st.st_ino}));
  return 0;
}

// The name comes from mkostemp and is unlinked at once, so the file lives only while the
// descriptor is open, and path_ keeps a name that no longer exists. An empty TMPDIR counts as
// unset.
int File::OpenScratch(const std::string& directory, const std::string& prefix, std::unique_ptr<File>* out) {
  out->reset();
  std::string dir = directory;
  if (dir.empty()) {
    const char* t = std::getenv("TMPDIR");
    dir = t && *t ? t : "/tmp";
  }
  std::string path = dir + "/" + prefix + "XXXXXX";
  int fd;
  do {
    fd = ::mkostemp(path.data(), O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return MapErrno(errno);
  ::unlink(path.c_str());
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return MapErrno(e);
  }
  out->reset(new File(fd, true, path, FileId{st.st_dev, st.st_ino}));
  return 0;
}

// Answers the bytes read, fewer than len only at end of file, or a negative code. The read fault
// is taken before any byte is read.
int64_t File::ReadAt(uint64_t pos, void* buf, size_t len) {
  if (pos > uint64_t(std::numeric_limits<off_t>::max())) return -int64_t(MapErrno(EINVAL));
  if (int fault = NextReadFault(); fault != 0) return -int64_t(MapErrno(fault));
  uint8_t* p = static_cast<uint8_t*>(buf);
  size_t done = 0;
  while (done < len) {
    Count(g_reads);
    ssize_t n = ::pread(fd_, p + done, len - done, off_t(pos + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -int64_t(MapErrno(errno));
    }
    if (n == 0) break;  // end of file
    done += size_t(n);
  }
  return int64_t(done);
}

// Short and torn fates attempt only len / 2 bytes, rounded down; with len 7 that is 3. A short
// write reports the bytes stored, while a torn one reports all of len, as if it had completed.
int File::WriteAt(uint64_t pos, const void* buf, size_t len, size_t* written) {
  *written = 0;
  // Checks that pos + len fits in off_t, written as a subtraction so that the check itself cannot
  // overflow.
  if (pos > uint64_t(std::numeric_limits<off_t>::max()) - len) return MapErrno(EINVAL);
  bool crash_after = false;
  int fault_error = 5;
  WriteFate fate = NextWriteFate(&crash_after, &fault_error);
  const uint8_t* p = static_cast<const uint8_t*>(buf);
  // A dropped write reports full success and stores nothing, as after a power loss.
  if (fate == WriteFate::kDrop) {
    *written = len;
    return 0;
  }
  if (fate == WriteFate::kFail) return MapErrno(fault_error);
  const size_t attempt = fate == WriteFate::kNormal ? len : len / 2;
  // Tracking is decided before the write: a torn write crashes on its way.
  const bool track = g_track_unflushed.load(std::memory_order_relaxed) &&
                     (fate == WriteFate::kTorn || Tracking());
  Change change;
  if (track) change = Before(fd_, id_, path_, pos, attempt);
  size_t done = 0;
  int e = PwriteAll(fd_, pos, p, attempt, &done);
  // A write that stored nothing leaves nothing to undo, so it is not remembered.
  if (track && done > 0) {
    change.new_bytes.assign(reinterpret_cast<const char*>(p), done);
    Remember(std::move(change));
  }
  if (fate == WriteFate::kTorn) {
    *written = len;  // the caller never learns: the power went
    return 0;
  }
  *written = done;
  if (e != 0) return MapErrno(e);
  // The crash is marked only after this write succeeded, so the write itself stays and only later
  // ones drop.
  if (crash_after) MarkCrashed();
  return 0;
}

// A dropped flush reports success without fsync, so its changes stay in the list for LosePower.
// Changes are forgotten only after a real fsync succeeds.
int File::Flush() {
  bool crash_after = false;
  int fault_error = 5;
  FlushFate fate = NextFlushFate(&crash_after, &fault_error);
  if (fate == FlushFate::kDrop) return 0;
  if (fate == FlushFate::kFail) return MapErrno(fault_error);
  Count(g_flushes);
  if (::fsync(fd_) != 0) return MapErrno(errno);
  if (g_track_unflushed.load(std::memory_order_relaxed)) ForgetFlushed(id_);
  if (crash_after) MarkCrashed();
  return 0;
}

// Truncates are not numbered by the plan; after the crash they are dropped.
int File::Truncate(uint64_t length) {
  if (length > uint64_t(std::numeric_limits<off_t>::max())) return MapErrno(EINVAL);
  if (Crashed()) return 0;
  Change change;
  const bool track = g_track_unflushed.load(std::memory_order_relaxed) && Tracking();
  if (track) {
    // The largest 63-bit length captures everything past the new length. Example: truncating a
    // 100-byte file to 40 records bytes 40 to 99 and old_size 100.
    change = Before(fd_, id_, path_, length, ~uint64_t{0} >> 1);
    change.truncate = true;
  }
  while (::ftruncate(fd_, off_t(length)) != 0) {
    if (errno != EINTR) return MapErrno(errno);
  }
  if (track) Remember(std::move(change));
  return 0;
}

int File::Size(uint64_t* length) {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return MapErrno(errno);
  *length = uint64_t(st.st_size);
  return 0;
}

// stat follows symbolic links, so the identity is that of the target.
int IdentifyFile(const std::string& path, FileId* id) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return MapErrno(errno);
  *id = FileId{st.st_dev, st.st_ino};
  return 0;
}

int RemoveFile(const std::string& path) {
  if (Crashed()) return 0;
  if (::unlink(path.c_str()) != 0) return MapErrno(errno);
  return 0;
}

bool PathExists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling symbolic link counts as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

bool IsDirectoryPath(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int LinkFile(const std::string& from, const std::string& to) {
  if (Crashed()) return 0;
  return ::link(from.c_str(), to.c_str()) == 0 ? 0 : MapErrno(errno);
}

// When renameat2 is unsupported, link refuses an existing target, which keeps the no-replace rule.
// If the source cannot then be unlinked, the new name is removed again so the file does not stay
// under both names.
int RenameNoReplace(const std::string& from, const std::string& to) {
  if (Crashed()) return 0;
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return MapErrno(errno);
  if (::link(from.c_str(), to.c_str()) != 0) return MapErrno(errno);
  if (::unlink(from.c_str()) != 0) {
    int rc = MapErrno(errno);
    ::unlink(to.c_str());
    return rc;
  }
  return 0;
}

// Opens the file for each call, creating it with mode 0644; a write returning 0 is reported as
// ENOSPC. No fsync is done here.
int AppendToFile(const std::string& path, std::string_view bytes) {
  if (Crashed()) return 0;
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return MapErrno(errno);
  int rc = 0;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      rc = MapErrno(n < 0 ? errno : ENOSPC);
      break;
    }
    done += size_t(n);
  }
  ::close(fd);
  return rc;
}

// Counted as a flush in the I/O counts but not numbered by the fault plan.
int SyncParentDirectory(const std::string& path) {
  if (Crashed()) return 0;
  int fd;
  do {
    fd = ::open(ParentDirectory(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return MapErrno(errno);
  Count(g_flushes);
  int rc = ::fsync(fd) == 0 ? 0 : MapErrno(errno);
  ::close(fd);
  return rc;
}

// Resets the counters and the unflushed list, so plan indices count from this call.
void ArmFaults(const FaultPlan& plan) {
  std::lock_guard<std::mutex> lock(g_fault_mu);
  g_plan = plan;
  g_armed = true;
  g_counters = FaultCounters{};
  g_unflushed.clear();
  g_track_unflushed.store(plan.track_unflushed, std::memory_order_relaxed);
  g_open_faults.store(plan.fail_open >= 0, std::memory_order_relaxed);
  g_read_faults.store(plan.fail_read >= 0, std::memory_order_relaxed);
}

void DisarmFaults() {
  std::lock_guard<std::mutex> lock(g_fault_mu);
  g_plan = FaultPlan{};
  g_armed = false;
  g_counters = FaultCounters{};
  g_unflushed.clear();
  g_track_unflushed.store(false, std::memory_order_relaxed);
  g_open_faults.store(false, std::memory_order_relaxed);
  g_read_faults.store(false, std::memory_order_relaxed);
}

std::vector<UnflushedChange> UnflushedChanges() {
  std::lock_guard<std::mutex> lock(g_fault_mu);
  std::vector<UnflushedChange> out;
  for (const Change& c : g_unflushed) out.push_back({c.path, c.pos, c.new_bytes.size(), c.truncate});
  return out;
}

namespace {

// A write that stops short without an errno is reported as ENOSPC.
int WriteRange(int fd, uint64_t pos, const std::string& bytes) {
  size_t done = 0;
  int e = PwriteAll(fd, pos, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &done);
  return e != 0 ? MapErrno(e) : (done < bytes.size() ? MapErrno(ENOSPC) : 0);
}

int SetSize(int fd, uint64_t size) {
  while (::ftruncate(fd, off_t(size)) != 0) {
    if (errno != EINTR) return MapErrno(errno);
  }
  return 0;
}

// Puts back the state before `c`.
int Undo(int fd, const Change& c) {
  // For a truncate, the size is restored first and then the cut bytes are refilled. For a write,
  // the overwritten bytes are restored first and then the file is shrunk to cut off whatever the
  // write appended.
  if (c.truncate) {
    int rc = SetSize(fd, c.old_size);
    return rc != 0 ? rc : WriteRange(fd, c.pos, c.old_bytes);
  }
  int rc = WriteRange(fd, c.pos, c.old_bytes);
  return rc != 0 ? rc : SetSize(fd, c.old_size);
}

// Makes `c` again, or with `torn` only up to the sector boundary nearest
// the middle of the write (a write within one sector then not at all).
int Redo(int fd, const Change& c, bool torn) {
  // A torn truncate is not applied at all.
  if (c.truncate) return torn ? 0 : SetSize(fd, c.pos);
  std::string bytes = c.new_bytes;
  if (torn) {
    constexpr uint64_t kSector = 512;
    const uint64_t begin = c.pos, end = c.pos + bytes.size();
    // Example: a write of 1000 bytes at 100 ends at 1100. Here first is 512, last is 1024, middle
    // 600 rounds to 512, so 412 bytes are kept. A write of 100 bytes at 10 has first 512 at or
    // past its end, so cut equals begin and nothing is written.
    const uint64_t first = (begin / kSector + 1) * kSector;   // boundaries in (begin, end)
    uint64_t cut = begin;
    if (first < end) {
      const uint64_t last = ((end - 1) / kSector) * kSector;
      const uint64_t middle = begin + (end - begin) / 2;
      cut = std::clamp(middle / kSector * kSector, first, last);
    }
    bytes.resize(cut - begin);
  }
  return WriteRange(fd, c.pos, bytes);
}

}  // namespace

// First undoes every remembered change, newest first, which restores each file to its state at its
// last flush. It then redoes, oldest first, the changes keep marks; entries missing from keep
// count as not kept. Example: for changes 0, 1, 2 with keep {true, false, true} and tear_last, it
// undoes 2, 1, 0, redoes 0 whole and redoes 2 torn.
int LosePower(const PowerLoss& loss) {
  std::vector<Change> changes;
  {
    std::lock_guard<std::mutex> lock(g_fault_mu);
    changes.swap(g_unflushed);
  }
  // One descriptor per file, opened by name: the process that made the
  // changes may have closed its own.
  std::vector<std::pair<std::string, int>> fds;
  auto fd_of = [&](const std::string& path) {
    for (auto& [p, fd] : fds)
      if (p == path) return fd;
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    fds.emplace_back(path, fd);
    return fd;
  };
  int rc = 0;
  auto note = [&](int e) {
    if (rc == 0) rc = e;
  };
  // Reverse order is needed because each change's old bytes were recorded on top of the earlier
  // changes.
  for (size_t i = changes.size(); i-- > 0;) {
    int fd = fd_of(changes[i].path);
    note(fd < 0 ? MapErrno(errno) : Undo(fd, changes[i]));
  }
  // last_kept stays at changes.size() when nothing is kept, so no index gets torn.
  size_t last_kept = changes.size();
  for (size_t i = 0; i < changes.size(); ++i)
    if (i < loss.keep.size() && loss.keep[i]) last_kept = i;
  for (size_t i = 0; i < changes.size(); ++i) {
    if (i >= loss.keep.size() || !loss.keep[i]) continue;
    int fd = fd_of(changes[i].path);
    note(fd < 0 ? MapErrno(errno) : Redo(fd, changes[i], loss.tear_last && i == last_kept));
  }
  // fsync results are ignored here; rc holds the first failure among the opens, undos and redos.
  for (auto& [p, fd] : fds) {
    if (fd < 0) continue;
    ::fsync(fd);
    ::close(fd);
  }
  return rc;
}

// These statistics are not reset by ArmFaults or DisarmFaults.
IoCounts GetIoCounts() {
  IoCounts c;
  c.reads = g_reads.load(std::memory_order_relaxed);
  c.writes = g_writes.load(std::memory_order_relaxed);
  c.flushes = g_flushes.load(std::memory_order_relaxed);
  c.locks = g_locks.load(std::memory_order_relaxed);
  return c;
}

void CountLockCall() { Count(g_locks); }

bool FaultsArmed() {
  std::lock_guard<std::mutex> lock(g_fault_mu);
  return g_armed;
}

FaultCounters GetFaultCounters() {
  std::lock_guard<std::mutex> lock(g_fault_mu);
  return g_counters;
}

}  // namespace kel::platform
