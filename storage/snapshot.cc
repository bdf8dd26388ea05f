#include "storage/snapshot.h"

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>

#include "platform/file.h"
#include "platform/ofd_lock.h"
#include "storage/container.h"
#include "storage/errors.h"
#include "storage/lock_area.h"
#include "storage/store.h"
#include "storage/transaction.h"

namespace kel {
namespace {

constexpr size_t kChunk = size_t(1) << 20;
// A header that does not decode under a reader slot can only be one that a
// recovering writer rewrites at that moment (recovery holds the writer byte,
// not the slots): read again a few times before calling the file damaged.
constexpr int kHeaderAttempts = 20;
constexpr useconds_t kHeaderPauseUs = 5000;

using Clock = std::chrono::steady_clock;

uint64_t MicrosSince(Clock::time_point t) {
  return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t).count());
}

struct Source {
  const CopyJob* job = nullptr;
  std::unique_ptr<platform::File> file;
  std::unique_ptr<LockArea> locks;
  std::unique_ptr<platform::File> target;
  uint8_t header[kHeaderSize] = {};   // as copied; all zero for an empty file
  uint64_t copied_size = 0;
  uint32_t change_count = 0;
  bool pending = false;               // the copy holds a pending log
};

class Copier {
 public:
  Copier(const std::vector<CopyJob>& jobs, const ConsistentCopyOptions& options, ConsistentCopyReport* report,
         std::string* message)
      : options_(options), report_(report), message_(message) {
    sources_.resize(jobs.size());
    for (size_t i = 0; i < jobs.size(); ++i) sources_[i].job = &jobs[i];
  }

  int Run() {
    *report_ = ConsistentCopyReport();
    for (Source& s : sources_)
      if (int rc = Open(s)) return rc;
    total_ = 0;
    for (Source& s : sources_) {
      uint64_t size = 0;
      s.file->Size(&size);
      total_ += size;
    }
    for (size_t i = 0; i < sources_.size(); ++i)
      if (int rc = CopyFreely(i)) return rc;
    for (int round = 0;; ++round) {
      std::vector<size_t> changed;
      Clock::time_point held_since;
      if (int rc = HoldAll(&held_since)) return rc;
      ++report_->checks;
      if (options_.hook) options_.hook("holding", 0);
      int rc = 0;
      if (options_.same_files && !options_.same_files()) {
        rc = kSetChanged;
        *message_ = "the set of files changed while it was copied";
      }
      if (rc == 0) rc = Changed(&changed);
      if (rc == 0 && !changed.empty() && round >= options_.rounds) {
        // Still changing: copied now, with every file held.
        report_->copied_while_holding = true;
        for (size_t i : changed)
          if ((rc = PrepareTarget(sources_[i])) != 0 || (rc = CopyHeld(sources_[i])) != 0) break;
        changed.clear();
      }
      ReleaseAll(held_since);
      if (rc != 0) return rc;
      if (changed.empty()) break;
      for (size_t i : changed)
        if ((rc = CopyUnderOwnSlot(i)) != 0) return rc;
    }
    for (Source& s : sources_) {
      if (int rc = s.target->Flush()) return Fail(rc, s.job->target, "cannot be flushed");
      s.target.reset();
    }
    // Files decided by their own control files first, then those that
    // follow another file of the set, whose copy must be settled by then.
    for (int pass = 0; pass < 2; ++pass)
      for (Source& s : sources_)
        if (s.pending)
          if (int rc = Settle(s, pass == 1)) return rc;
    for (Source& s : sources_) {
      report_->change_counts.push_back(s.change_count);
      report_->settled.push_back(s.pending && settled_[&s]);
    }
    return 0;
  }

 private:
  int Fail(int code, const std::string& file, const std::string& what) {
    *message_ = file + ": " + what + " (" + ErrorMessage(code) + ")";
    return code;
  }

  int Open(Source& s) {
    int rc = OpenTableFile(s.job->source, open_mode::kReadOnly | open_mode::kDenyNone, &s.file);
    if (rc != 0) return Fail(rc, s.job->source, "cannot be opened");
    s.locks = std::make_unique<LockArea>(s.file.get(), SharingClass::kShared);
    platform::File::OpenOptions o;
    o.access = platform::File::Access::kReadWrite;
    o.create = true;
    o.truncate = true;
    rc = platform::File::Open(s.job->target, o, &s.target);
    if (rc != 0) return Fail(rc, s.job->target, "cannot be created");
    return 0;
  }

  // Reads the header under the slot held now: 0, 1 to try again (a header
  // being rewritten), or an error.
  int ReadHeader(Source& s, uint8_t* raw, uint64_t* end) {
    std::memset(raw, 0, kHeaderSize);
    int64_t got = s.file->ReadAt(0, raw, kHeaderSize);
    if (got < 0) return Fail(int(-got), s.job->source, "cannot be read");
    if (got == 0) {
      *end = 0;   // an empty file: a table file not yet written
      return 0;
    }
    Header h;
    if (got < int64_t(kHeaderSize) || !Header::Decode(raw, &h)) return 1;
    *end = h.HasPendingLog() ? std::max<uint64_t>(h.log_end, h.UsedEnd()) : h.UsedEnd();
    return 0;
  }

  // The header of the state to copy, read while a slot of the file is held
  // (by the caller). 0 or an error.
  int TakeHeader(Source& s, uint8_t* raw, uint64_t* end) {
    int rc = 1;
    for (int attempt = 0; attempt < kHeaderAttempts && rc == 1; ++attempt) {
      if (attempt > 0) ::usleep(kHeaderPauseUs);
      rc = ReadHeader(s, raw, end);
    }
    if (rc == 1) return Fail(kInvalidDataFile, s.job->source, "is not a table file or its header is damaged");
    if (rc != 0) return rc;
    uint64_t size = 0;
    if ((rc = s.file->Size(&size)) != 0) return Fail(rc, s.job->source, "cannot be read");
    if (size < *end) return Fail(kInvalidDataFile, s.job->source, "is shorter than its header says (damaged)");
    return 0;
  }

  int PrepareTarget(Source& s) {
    buffer_.resize(kChunk);
    int rc = s.target->Truncate(0);
    return rc != 0 ? Fail(rc, s.job->target, "cannot be written") : 0;
  }

  // Copies the file as it stands while its slots are held (by the caller,
  // or by CopyUnderOwnSlot).
  int CopyHeld(Source& s) {
    uint8_t raw[kHeaderSize];
    uint64_t end = 0;
    int rc = TakeHeader(s, raw, &end);
    if (rc != 0) return rc;
    return CopyData(s, raw, end);
  }

  // Copies [0, end) of the file into its target and makes `raw` the header
  // of the copy.
  int CopyData(Source& s, const uint8_t* raw, uint64_t end) {
    int rc = 0;
    for (uint64_t pos = 0; pos < end;) {
      size_t len = size_t(std::min<uint64_t>(kChunk, end - pos));
      int64_t got = s.file->ReadAt(pos, buffer_.data(), len);
      if (got < 0) return Fail(int(-got), s.job->source, "cannot be read");
      if (got != int64_t(len)) return Fail(kInvalidDataFile, s.job->source, "ended while it was copied");
      size_t written = 0;
      rc = s.target->WriteAt(pos, buffer_.data(), len, &written);
      if (rc == 0 && written != len) rc = platform::MapErrno(ENOSPC);  // a short write
      if (rc != 0) return Fail(rc, s.job->target, "cannot be written");
      pos += len;
      done_ += len;
      report_->bytes += len;
      if (options_.progress) options_.progress(std::min(done_, total_), std::max(done_, total_));
    }
    std::memcpy(s.header, raw, kHeaderSize);
    s.copied_size = end;
    Header h;
    s.pending = end > 0 && Header::Decode(raw, &h) && h.HasPendingLog();
    s.change_count = end > 0 ? h.change_count : 0;
    return 0;
  }

  // Copies without holding the file: the header is taken under a slot,
  // which is given back at once, and the bytes are copied while commits go
  // on. A commit that changes anything the copy holds rewrites the header
  // before it does (pointing it at its log), so an unchanged header at the
  // check vouches for the copy; a changed one has it made again.
  int CopyFreely(size_t i) {
    Source& s = sources_[i];
    int rc = PrepareTarget(s);
    if (rc != 0) return rc;
    if ((rc = s.locks->LockAccess(true)) != 0) return Fail(rc, s.job->source, "cannot be locked");
    Clock::time_point since = Clock::now();
    uint8_t raw[kHeaderSize];
    uint64_t end = 0;
    rc = TakeHeader(s, raw, &end);
    s.locks->UnlockAccess();
    NoteHold(MicrosSince(since), s.job->source);
    if (rc == 0) rc = CopyData(s, raw, end);
    if (rc == 0 && options_.hook) options_.hook("copied", i);
    return rc;
  }

  int CopyUnderOwnSlot(size_t i) {
    Source& s = sources_[i];
    int rc = PrepareTarget(s);
    if (rc != 0) return rc;
    rc = s.locks->LockAccess(true);
    if (rc != 0) return Fail(rc, s.job->source, "cannot be locked");
    Clock::time_point since = Clock::now();
    rc = CopyHeld(s);
    s.locks->UnlockAccess();
    NoteHold(MicrosSince(since), s.job->source);
    if (rc == 0 && options_.hook) options_.hook("copied", i);
    return rc;
  }

  void NoteHold(uint64_t us, const std::string& file) {
    if (us < report_->longest_hold_us) return;
    report_->longest_hold_us = us;
    report_->longest_hold_file = file;
  }

  // A slot of every file at once; a refused one gives all back and the
  // attempt starts over after a pause that grows up to a few milliseconds.
  int HoldAll(Clock::time_point* since) {
    useconds_t pause = 100;
    for (;;) {
      size_t got = 0;
      int rc = 0;
      for (; got < sources_.size(); ++got)
        if ((rc = sources_[got].locks->TryLockReaderSlot()) != 0) break;
      if (rc == 0) {
        *since = Clock::now();
        return 0;
      }
      for (size_t j = 0; j < got; ++j) sources_[j].locks->UnlockAccess();
      if (rc != platform::kLockViolation) return Fail(rc, sources_[got].job->source, "cannot be locked");
      ::usleep(pause);
      pause = std::min<useconds_t>(pause * 2, 4000);
    }
  }

  void ReleaseAll(Clock::time_point since) {
    for (Source& s : sources_) s.locks->UnlockAccess();
    NoteHold(MicrosSince(since), "every file at once");
  }

  // The files whose header is no longer the one copied.
  int Changed(std::vector<size_t>* changed) {
    for (size_t i = 0; i < sources_.size(); ++i) {
      Source& s = sources_[i];
      uint8_t raw[kHeaderSize] = {};
      int64_t got = s.file->ReadAt(0, raw, kHeaderSize);
      if (got < 0) return Fail(int(-got), s.job->source, "cannot be read");
      if (std::memcmp(raw, s.header, kHeaderSize) != 0) changed->push_back(i);
    }
    return 0;
  }

  // Rolls the pending log of a copy forward or back, as the next access of
  // the original would, and cuts the copy at its used end.
  int Settle(Source& s, bool followers) {
    const std::string& target = s.job->target;
    const std::string& source = s.job->source;
    std::unique_ptr<platform::File> file;
    int rc = OpenTableFile(target, open_mode::kReadWrite | open_mode::kDenyAll, &file);
    if (rc != 0) return Fail(rc, target, "cannot be opened to settle its pending log");
    Store store(std::move(file), SharingClass::kExclusive);
    bool deferred = false;
    store.SetRecoveryCheck([&](const Record& marker, const Header& logged, bool* roll_back) {
      uint32_t id = 0;
      std::string name;
      if (DecodeMarker(marker.data(), &id, &name) && MarkerFollowsSibling(name)) {
        if (!followers) {
          deferred = true;
          return int(kAccessDenied);
        }
        return CheckPendingTransaction(target, marker, logged, roll_back);
      }
      return CheckPendingTransaction(source, marker, logged, roll_back);
    });
    try {
      OperationFrame frame(target);
      rc = store.EnterWriteState();
      if (rc == 0) rc = store.BeginAccess();
      if (deferred) {
        store.Close();
        return 0;
      }
      if (rc == 0) rc = store.EndOperation();
      if (rc == 0) rc = store.Truncate();
      int closed = store.Close();
      if (rc == 0) rc = closed;
    } catch (const InternalError& e) {
      return Fail(e.code(), target, "holds a pending log that cannot be settled (damaged)");
    }
    if (rc != 0) return Fail(rc == 1 ? int(kInvalidDataFile) : rc, target, "holds a pending log that cannot be settled");
    settled_[&s] = true;
    return 0;
  }

  const ConsistentCopyOptions& options_;
  ConsistentCopyReport* report_;
  std::string* message_;
  std::vector<Source> sources_;
  std::vector<uint8_t> buffer_;
  std::map<const Source*, bool> settled_;
  uint64_t done_ = 0, total_ = 0;
};

}  // namespace

int CopyConsistent(const std::vector<CopyJob>& jobs, const ConsistentCopyOptions& options,
                   ConsistentCopyReport* report, std::string* message) {
  Copier copier(jobs, options, report, message);
  const int rc = copier.Run();
  return rc == kSetChanged ? rc : CodeOf(rc);   // the operating-system error is in *message
}

}  // namespace kel
