// Positioned file I/O over POSIX, the only way the engine reaches the disk.
//
// Stands in for CreateFile/ReadFile/WriteFile/SetEndOfFile/FlushFileBuffers/
// DeleteFile. Errors come back as answers (below): an engine error code,
// with the operating-system error that caused it kept beside it.
//
// The fault-injection seam (ArmFaults) lets tests fail or shorten the k-th
// write, fail the k-th flush, or "crash" after the k-th write or flush: from
// then on every write and flush of the process is silently dropped, as if the
// power had gone, while the caller is told they succeeded.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kel::platform {

// Identity of a physical file: the same file under two names (or through
// two handles) has the same FileId.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileId&) const = default;
};

// ---- Answers ----------------------------------------------------------------
// An answer of this layer, and of the engine above it, is one int: 0 for
// success, otherwise an engine error code (storage/errors.h) in the low 16
// bits and, when a system call failed, its operating-system error (errno)
// above them. The two never share one number space: ELOOP (40) is not
// "Creates Duplicate Key", EIO (5) not "Access Denied". Callers compare
// ErrorCodeOf(answer); messages name OsErrorOf(answer) in words. The
// engine's entry points hand the two on separately (OpResult).
constexpr int kOsErrorShift = 16;
constexpr int ErrorCodeOf(int answer) { return answer & 0xFFFF; }
constexpr int OsErrorOf(int answer) { return (answer >> kOsErrorShift) & 0x7FFF; }
constexpr int WithOsError(int code, int os_error) {
  return code == 0 ? 0 : (code & 0xFFFF) | ((os_error & 0x7FFF) << kOsErrorShift);
}
// The engine code of a failed system call's errno, with the errno beside
// it: ENOENT, ENOTDIR -> 2 "File Not Found"; EACCES, EPERM, EROFS, EISDIR,
// ETXTBSY -> 5 "Access Denied"; ENOMEM -> 8; ENAMETOOLONG, ELOOP -> 45
// "Invalid Filename"; every other error (EIO, ENOSPC, EDQUOT, EFBIG, ...)
// -> 90 "File System Error". 0 stays 0.
int MapErrno(int posix_errno);
// The operating-system error in words ("No space left on device"); our own
// texts, the same in every locale; "operating-system error N" for one
// without a text here; "" for 0.
std::string OsErrorText(int os_error);

class File {
 public:
  enum class Access { kRead, kReadWrite };
  struct OpenOptions {
    Access access = Access::kReadWrite;
    bool create = false;     // create when missing
    bool truncate = false;   // cut to length 0 on open
  };

  // Opens `path`; answers 0 and sets *out, or an error code. A directory is
  // refused with 5 (it cannot be a table file). With `create`, a file that
  // this call creates has its directory entry synced before Open answers, so
  // the new file survives a crash. Files are opened close-on-exec with the
  // random-access hint.
  static int Open(const std::string& path, const OpenOptions& options, std::unique_ptr<File>* out);
  // A new scratch file, read and write, in `directory` ("" = $TMPDIR, else
  // /tmp), its name starting with `prefix`. Its directory entry is gone
  // before Open answers: the file lives as long as the handle, and nothing
  // is left behind whatever happens to the process.
  static int OpenScratch(const std::string& directory, const std::string& prefix, std::unique_ptr<File>* out);
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Reads up to len bytes at pos; answers the count read (>= 0, short at end
  // of file) or minus an error code.
  int64_t ReadAt(uint64_t pos, void* buf, size_t len);
  // Writes len bytes at pos. Answers 0 with *written == len, 0 with
  // *written < len for a short write, or an error code.
  int WriteAt(uint64_t pos, const void* buf, size_t len, size_t* written);
  int Flush();                    // fsync
  int Truncate(uint64_t length);  // set the end of file
  int Size(uint64_t* length);

  int fd() const { return fd_; }
  bool writable() const { return writable_; }
  const std::string& path() const { return path_; }
  FileId id() const { return id_; }

 private:
  File(int fd, bool writable, std::string path, FileId id);
  int fd_;
  bool writable_;
  std::string path_;
  FileId id_;
};

// Identity of the file at `path` (0) or an error code.
int IdentifyFile(const std::string& path, FileId* id);
// Deletes a file; 0 or an error code.
int RemoveFile(const std::string& path);
// Whether anything is named `path` (a file, a directory, a link, even one
// that leads nowhere).
bool PathExists(const std::string& path);
// Whether `path` names a directory (following links).
bool IsDirectoryPath(const std::string& path);
// Gives the file `from` the further name `to`, never replacing anything:
// 0, or an error code (MapErrno(EEXIST) when `to` exists).
int LinkFile(const std::string& from, const std::string& to);
// Moves `from` to `to`, never replacing anything: 0 or an error code. On a
// file system without such a rename the file gets the new name by a link
// and loses the old one.
int RenameNoReplace(const std::string& from, const std::string& to);
// Like the removals, links and renames report success and do nothing once
// the fault seam has "crashed".
// Appends `bytes` to the end of a text file (a log), creating it when
// missing, in one write: lines appended by several processes at once never
// mix. 0 or an error code.
int AppendToFile(const std::string& path, std::string_view bytes);
// fsyncs the directory that holds `path`, so a newly created or renamed
// entry survives a crash.
int SyncParentDirectory(const std::string& path);

// ---- I/O counts (benchmarks, diagnostics) ------------------------------
// Every system call this layer makes on table files, counted process-wide
// since start: positioned reads, positioned writes, flushes, and byte-range
// lock and unlock calls. Never reset; callers take differences.
struct IoCounts {
  uint64_t reads = 0;
  uint64_t writes = 0;
  uint64_t flushes = 0;
  uint64_t locks = 0;
};
IoCounts GetIoCounts();
// Lock calls are made by the lock layer; it reports each one here.
void CountLockCall();

// ---- Fault injection (tests) -------------------------------------------
// Writes and flushes of every File in the process are counted from 0 since
// the last ArmFaults() (or DisarmFaults(), which also clears the crash).
// After a crash, writes, flushes, truncates and removals report success and
// do nothing. A short write answers 0 with *written == len / 2; a torn write
// stores len / 2 bytes but tells the caller it stored them all.
struct FaultPlan {
  int64_t fail_write = -1;         // this write fails with `error`, nothing written
  int64_t short_write = -1;        // this write stores only half its bytes
  int64_t torn_write = -1;         // this write stores half its bytes, then crash
  int64_t fail_flush = -1;         // this flush fails with `error`
  int64_t fail_flush_count = 1;    // ...and so do this many in all from it on
  int64_t crash_after_write = -1;  // crash once this write has completed
  int64_t crash_after_flush = -1;  // crash once this flush has completed
  int64_t fail_open = -1;          // this File::Open fails with `error`, nothing opened
  int64_t fail_read = -1;          // this ReadAt fails with `error`, nothing read
  int error = 5;                   // the errno of a failed write or flush (EIO), answered
                                   // as MapErrno(error) like a real one
  // Power loss: remember every write and truncate that no flush of its file
  // has made durable yet, so that LosePower() can take back any of them.
  bool track_unflushed = false;
};
// Opens (File::Open) and reads (ReadAt) are counted as well while a plan
// arms a failure of them.
struct FaultCounters {
  int64_t writes = 0;
  int64_t flushes = 0;
  int64_t opens = 0;
  int64_t reads = 0;
  bool crashed = false;
};
void ArmFaults(const FaultPlan& plan);
void DisarmFaults();
// Whether a fault plan is armed (callers then keep their flushes in one
// order, so that every run counts them alike).
bool FaultsArmed();
FaultCounters GetFaultCounters();

// ---- Power loss (tests) ----------------------------------------------------
// A crash of the process leaves what it wrote in the page cache, where it
// survives; a power cut does not. With FaultPlan::track_unflushed, every
// write and truncate of any File is remembered, with the bytes it replaced,
// until a flush of the same file makes it durable. LosePower() then makes
// the files on disk what a power cut at this moment could have left: the
// flushed state, plus the unflushed changes that `keep` selects (indexed in
// the order they were made; missing entries count as lost), applied in that
// order. With `tear_last`, the last change kept reached the disk only up to
// a 512-byte sector boundary inside it (none inside: not at all), as a write
// cut off by the power does. Afterwards nothing is remembered.
struct UnflushedChange {
  std::string path;
  uint64_t pos = 0;       // a write's offset, or a truncate's new length
  uint64_t length = 0;    // bytes written; 0 for a truncate
  bool truncate = false;
};
std::vector<UnflushedChange> UnflushedChanges();
struct PowerLoss {
  std::vector<bool> keep;
  bool tear_last = false;
};
// 0, or the error of a file that could not be put back.
int LosePower(const PowerLoss& loss);

}  // namespace kel::platform
