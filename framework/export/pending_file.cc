/*
 * Writes a file under a hidden temporary name in the target's directory and renames it onto the
 * target only after a complete flush. Write buffers up to 256 KiB and drains at offset_.
 * ReleaseToWriter lets a library write the same file by its path, and OpenForWrite later resumes
 * at the file's size. Commit drains, flushes, renames and syncs the directory. Discard, or the
 * destructor, removes any uncommitted temporary file.
 */
#include "framework/export/pending_file.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

namespace kel::exporting {
namespace {

constexpr size_t kBufferSize = 256 * 1024;

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Quoted(const std::string& path) { return "«" + path + "»"; }

}  // namespace

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string PendingFile::WriteErrorText(int answer, const std::string& path) {
  // An answer names the operating-system error behind its code when there
  // is one, and that error tells more than the code; without one, the code
  // stands for the error it is answered for.
  const int os_error = platform::OsErrorOf(answer);
  const int code = platform::ErrorCodeOf(answer);
  // Without an operating-system error, code 2 is read as ENOENT and code 5 as EACCES; any other
  // code is negated before the switch.
  const int error = os_error != 0 ? os_error : code == 2 ? ENOENT : code == 5 ? EACCES : -code;
  switch (error) {
    case ENOSPC:
    case EDQUOT:
      return "Недостаточно места на диске: файл " + Quoted(path) + " не записан.";
    case EFBIG:
      return "Файл " + Quoted(path) + " превысил наибольший размер, допустимый на этом диске; он не записан.";
    case EACCES:
    case EPERM:
    case EROFS:
      return "Нет права записи в каталог " + Quoted(DirectoryOf(path)) + ": файл " + Quoted(path) +
             " не записан.";
    case ENOENT:
      return "Каталог " + Quoted(DirectoryOf(path)) + " не существует: файл " + Quoted(path) + " не записан.";
    case ENOTDIR:
      return "Путь " + Quoted(DirectoryOf(path)) + " не является каталогом: файл " + Quoted(path) +
             " не записан.";
    case ENAMETOOLONG:
      return "Слишком длинное имя файла " + Quoted(path) + ".";
    default:
      return "Ошибка записи файла " + Quoted(path) + " (" +
             (os_error != 0 ? platform::OsErrorText(os_error) : "код " + std::to_string(code)) + ").";
  }
}

PendingFile::~PendingFile() { Discard(); }

bool PendingFile::Create(const std::string& target, std::string* message) {
  // Any earlier temporary file is removed first, so one object can be reused for a new target.
  Discard();
  committed_ = false;
  target_ = target;
  if (target.empty() || target.back() == '/') {
    *message = "Не указано имя файла.";
    return false;
  }
  if (platform::IsDirectoryPath(target)) {
    *message = Quoted(target) + " — это каталог; укажите имя файла.";
    return false;
  }
  const std::string dir = DirectoryOf(target);
  // A missing directory is caught here so that it gets its own message rather than a failed open.
  if (!platform::PathExists(dir)) {
    *message = WriteErrorText(2, target);
    return false;
  }
  if (!platform::IsDirectoryPath(dir)) {
    *message = WriteErrorText(platform::MapErrno(ENOTDIR), target);
    return false;
  }
  static std::atomic<uint32_t> serial{0};
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const std::string name = BaseName(target);
  // The process id, a per-process counter and the nanoseconds keep concurrent exports of one
  // target apart. Example: /data/out.csv gives /data/.out.csv.4321-0-123456789.part. For a file in
  // / the leading slash is not doubled.
  temp_ = (dir == "/" ? std::string() : dir) + "/." + name + "." + std::to_string(::getpid()) + "-" +
          std::to_string(serial++) + "-" + std::to_string(now.tv_nsec) + ".part";
  platform::File::OpenOptions options;
  options.create = true;
  options.truncate = true;
  int rc = platform::File::Open(temp_, options, &file_);
  if (rc != 0) {
    temp_.clear();
    *message = WriteErrorText(rc, target);
    return false;
  }
  buffer_.clear();
  buffer_.reserve(kBufferSize);
  offset_ = 0;
  return true;
}

bool PendingFile::OpenForWrite(std::string* message) {
  // The file is reopened only after ReleaseToWriter closed it. The reopen neither creates nor
  // truncates, and offset_ takes the file's size, so buffered bytes are appended after whatever
  // the other writer left.
  if (file_) return true;
  platform::File::OpenOptions options;
  int rc = platform::File::Open(temp_, options, &file_);
  if (rc != 0) {
    *message = WriteErrorText(rc, target_);
    return false;
  }
  uint64_t size = 0;
  rc = file_->Size(&size);
  if (rc != 0) {
    *message = WriteErrorText(rc, target_);
    return false;
  }
  offset_ = size;
  return true;
}

bool PendingFile::Drain(std::string* message) {
  size_t done = 0;
  while (done < buffer_.size()) {
    size_t written = 0;
    int rc = file_->WriteAt(offset_, buffer_.data() + done, buffer_.size() - done, &written);
    // A write that reports success but makes no progress would loop forever, so it is taken as a
    // full disk.
    if (rc == 0 && written == 0) rc = platform::MapErrno(ENOSPC);  // no progress: the disk is full
    if (rc != 0) {
      *message = WriteErrorText(rc, target_);
      return false;
    }
    done += written;
    offset_ += written;
  }
  buffer_.clear();
  return true;
}

bool PendingFile::Write(std::string_view bytes, std::string* message) {
  if (temp_.empty() || !OpenForWrite(message)) return false;
  buffer_.append(bytes);
  // Below 256 KiB bytes only accumulate, so a failing disk may surface only on a later Write or on
  // Commit.
  if (buffer_.size() < kBufferSize) return true;
  return Drain(message);
}

bool PendingFile::Commit(std::string* message) {
  if (temp_.empty()) {
    *message = "Файл " + Quoted(target_) + " не записан.";
    return false;
  }
  bool ok = OpenForWrite(message) && Drain(message);
  if (ok) {
    int rc = file_->Flush();
    if (rc != 0) {
      *message = WriteErrorText(rc, target_);
      ok = false;
    }
  }
  file_.reset();
  // The target is checked again because it may have become a directory since Create.
  if (ok && platform::IsDirectoryPath(target_)) {
    *message = Quoted(target_) + " — это каталог; укажите имя файла.";
    ok = false;
  }
  if (ok && ::rename(temp_.c_str(), target_.c_str()) != 0) {
    *message = WriteErrorText(platform::MapErrno(errno), target_);
    ok = false;
  }
  if (!ok) {
    Discard();
    return false;
  }
  // This is set before temp_ is cleared so that a later Discard, including the one from the
  // destructor, never unlinks anything.
  committed_ = true;
  temp_.clear();
  // The new name survives a crash only once the directory is on disk; the
  // file is complete either way, so a failure here is not the export's.
  platform::SyncParentDirectory(target_);
  return true;
}

void PendingFile::Discard() {
  file_.reset();
  buffer_.clear();
  // Only an uncommitted temporary file is removed; a committed one already carries the target's
  // name.
  if (!temp_.empty() && !committed_) ::unlink(temp_.c_str());
  temp_.clear();
}

}  // namespace kel::exporting
