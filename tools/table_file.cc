/*
 * Gives the tool commands two ways into a table file. RawFile reads raw bytes under a shared
 * reader lock and checks the header. When the commit log is not empty, RawFile walks it as
 * recovery would, so header_ and ReadPage show what the next writer will see, while disk_ keeps
 * the header as it is on disk. StoreFile opens the file through Store and keeps access begun until
 * it is destroyed. Guarded turns InternalError exceptions into codes, and the text helpers turn
 * codes into messages.
 */
#include "tools/table_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "storage/commit_log.h"
#include "storage/errors.h"
#include "storage/transaction.h"

namespace kel::tool {

// Rejects directories and other non-regular paths before any open. When stat fails, as for a
// missing path, the operating system's text is returned.
std::string CheckRegularFile(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return path + ": " + std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return path + ": is a directory, not a table file";
  if (!S_ISREG(st.st_mode)) return path + ": not a regular file";
  return "";
}

// Only InternalError is caught, and its code is answered; a normal return answers 0.
int Guarded(const std::function<void()>& fn) {
  try {
    OperationFrame frame("");
    fn();
    return 0;
  } catch (const InternalError& e) {
    return e.code();
  }
}

std::string InternalErrorText(int code) {
  std::string text = "internal error " + std::to_string(code);
  // A read the operating system failed keeps its error (errors.h).
  if (const FileError& fe = LastFileError(); fe.code == code && fe.os_error != 0)
    text += ": " + platform::OsErrorText(fe.os_error);
  return text;
}

// An answer holds an engine code and possibly an operating system error, and both go into the
// text.
std::string AnswerText(int answer) {
  std::string text = "error " + std::to_string(CodeOf(answer));
  if (const int os_error = OsErrorOf(answer)) text += ": " + platform::OsErrorText(os_error);
  return text;
}

RawFile::RawFile() = default;
RawFile::~RawFile() {
  if (locks_) locks_->UnlockAccess();
}

std::string RawFile::Open(const std::string& path, const std::string& password) {
  std::string bad = CheckRegularFile(path);
  if (!bad.empty()) return bad;
  std::unique_ptr<platform::File> file;
  int rc = OpenTableFile(path, open_mode::kReadOnly | open_mode::kDenyNone, &file);
  if (rc != 0) return path + ": cannot open (" + AnswerText(rc) + ")";
  if (file->Size(&size_) != 0) return path + ": cannot read its size";
  // The raw pointer is taken before the file moves into the BlockFile, so the lock area works on
  // the same open file.
  platform::File* raw = file.get();
  io_ = std::make_unique<BlockFile>(std::move(file));
  if (!password.empty()) io_->SetPassword(password);
  locks_ = std::make_unique<LockArea>(raw, SharingClass::kShared);
  rc = locks_->LockAccess(true);
  if (rc != 0) return path + ": cannot take a reader lock (" + AnswerText(rc) + ")";

  header_bytes_.assign(kHeaderSize, 0);
  // An empty file reads as an empty table, with the empty header encoded so that header_bytes_
  // matches header_.
  if (size_ == 0) {
    disk_ = header_ = Header::Empty();
    disk_.Encode(header_bytes_.data());
    return "";
  }
  uint32_t got = 0;
  rc = Guarded([&] { got = io_->ReadBlocks(0, header_bytes_.data(), kHeaderSize); });
  if (rc != 0) return path + ": cannot read the header (" + InternalErrorText(rc) + ")";
  if (got < kHeaderSize) {
    not_table_ = true;
    return path + ": not a table file (" + std::to_string(size_) + " bytes, shorter than a header)";
  }
  bool ok = Header::Decode(header_bytes_.data(), &disk_);
  // An all-zero header also counts as empty, with zero_header_ set. Unlike the empty file,
  // header_bytes_ keeps its zeros.
  if (std::all_of(header_bytes_.begin(), header_bytes_.end(), [](uint8_t b) { return b == 0; })) {
    zero_header_ = true;
    disk_ = header_ = Header::Empty();
    return "";
  }
  if (!disk_.SignatureValid()) {
    not_table_ = true;
    return path + ": not a table file (no signature" + std::string(password.empty() ? "; if it is enciphered, give --password" : "; or the password is wrong") + ")";
  }
  header_ = disk_;
  (void)ok;  // a malformed region table is a finding of its own; the caller checks it
  if (disk_.log_start != disk_.log_end) WalkLog(path, password);
  return "";
}

void RawFile::WalkLog(const std::string& path, const std::string& password) {
  // The walk recovery makes: a log the tool calls complete is the one the
  // next writer rolls forward, a broken one is rolled back.
  log_state_ = LogState::kBroken;
  // log_state_ is preset to broken, so every early return below leaves it that way.
  LogWalk walk;
  int rc = Guarded([&] { walk = WalkCommitLog(*io_, disk_); });
  if (rc != 0) {
    log_problem_ = "the log cannot be read (" + InternalErrorText(rc) + ")";
    return;
  }
  if (!walk.complete) {
    log_problem_ = walk.problem;
    return;
  }
  // A complete log is decided as the engine decides it: a transaction's
  // log by its control file. A read-only store over the file makes that
  // decision (reading only) and tells it.
  std::unique_ptr<platform::File> file;
  // Forward stands if the second read-only open fails. An exception in BeginAccess, or any nonzero
  // answer from it, makes the decision undecided.
  Store::LogDecision decision = Store::LogDecision::kForward;
  int code = 0;
  if (OpenTableFile(path, open_mode::kReadOnly | open_mode::kDenyNone, &file) == 0) {
    Store probe(std::move(file), SharingClass::kShared);
    if (!password.empty()) probe.io().SetPassword(password);
    InstallRecoveryCheck(probe, path);
    int rc = Guarded([&] { code = probe.BeginAccess(); });
    if (rc != 0) code = kFileSystemError;
    decision = probe.last_log_decision();
    if (code != 0) decision = Store::LogDecision::kUndecided;
    Guarded([&] { probe.EndAccess(); });
  }
  if (decision == Store::LogDecision::kBack) {
    log_state_ = LogState::kRolledBack;
    log_problem_ = "its multi-file transaction was never decided";
    return;
  }
  if (decision == Store::LogDecision::kUndecided) {
    log_state_ = LogState::kUndecided;
    const FileError& fe = LastFileError();
    log_problem_ = (fe.text.empty() ? std::string("the transaction check failed") : fe.text) + " (" +
                   AnswerText(code) + ")";
    return;
  }
  // Pages the log holds are read from their logged images. Key 0 sends header reads to the logged
  // header, which also replaces header_ and header_bytes_, while disk_ keeps the one on disk.
  remap_ = std::move(walk.remap);
  remap_[0] = walk.header_pos;
  header_ = walk.logged;
  header_bytes_.assign(walk.logged_bytes, walk.logged_bytes + kHeaderSize);
  log_state_ = LogState::kComplete;
}

std::string RawFile::ReadPage(int32_t address, int page_class, std::vector<uint8_t>* image) {
  uint64_t home = PageOffset(address);
  uint64_t pos = home;
  auto it = remap_.find(home);
  if (it != remap_.end()) pos = it->second;
  // The buffer is zero-filled to page_class units, for example 2 * kUnit bytes for class 2; a
  // short read means the page ends past the end of the file.
  image->assign(size_t(page_class) * kUnit, 0);
  uint32_t got = 0;
  int rc = Guarded([&] { got = io_->ReadBlocks(pos, image->data(), uint32_t(image->size())); });
  if (rc != 0) return "cannot be read (" + InternalErrorText(rc) + ")";
  if (got < image->size()) return "lies past the end of the file";
  return "";
}

StoreFile::~StoreFile() {
  // Guarded keeps an internal error in EndAccess from leaving the destructor.
  if (store_) Guarded([&] { store_->EndAccess(); });
}

std::string StoreFile::Open(const std::string& path, bool writable, const std::string& password) {
  std::string bad = CheckRegularFile(path);
  if (!bad.empty()) return bad;
  const int mode = (writable ? open_mode::kReadWrite : open_mode::kReadOnly) | open_mode::kDenyNone;
  std::unique_ptr<platform::File> file;
  int rc = OpenTableFile(path, mode, &file);
  if (rc != 0) return path + ": cannot open (" + AnswerText(rc) + ")";
  store_ = std::make_unique<Store>(std::move(file), SharingClassOf(mode));
  if (!password.empty()) store_->io().SetPassword(password);
  InstallRecoveryCheck(*store_, path);
  int code = 0;
  rc = Guarded([&] { code = store_->BeginAccess(); });
  // An internal error during BeginAccess is reported as damage, pointing to kelstore check; an
  // answer whose code is 1 is reported as a missing signature.
  if (rc != 0) return path + ": damaged (" + InternalErrorText(rc) + "); run 'kelstore check'";
  if (CodeOf(code) == 1)
    return path + ": not a table file (no signature" +
           std::string(password.empty() ? "; if it is enciphered, give --password" : "; or the password is wrong") + ")";
  if (code != 0) return path + ": cannot be read (" + AnswerText(code) + ")";
  return "";
}

}  // namespace kel::tool
