// Access, commit, recovery, discard, truncate and close of the record store
// (see store_impl.h for the log format and the header rules).
//
// What a commit keeps true:
// - Three flushes: the log (its pages and the header copy), the header at
//   offset 0 pointing at it (from then on the change is committed), and the
//   pages copied home. The final header (no log pending) is written without
//   a flush of its own: until some later flush of the file makes it durable,
//   a power cut may bring back the header that points at the last log, and
//   replaying that log again is harmless as long as it is intact.
// - So the region the last log used stays untouched until a flush: the
//   header left without a pending log keeps the end of the last log in its
//   log pointers (log start = log end = that end), and the log's own header
//   block, which ends it, names its start. A commit's writes before its
//   first flush (pages in new space, its log) all end before the last log
//   begins, or else all lie behind its end; pages whose home lies behind
//   the used end are then logged like pages of the old tree. So the logs
//   take turns in two places. When they would reach beyond MaxLogTail (a
//   quarter of the used end, at least 64 KB, at most 4 MB) behind the used
//   end, or the last log's start cannot be read, the commit flushes first
//   and starts over at the used end. Truncate flushes before it cuts.
// - A commit that answers an error never takes effect later: when the
//   pointing header's flush fails, the log is broken (its header copy
//   zeroed) and the old header put back, both under one flush; when even
//   that cannot be made durable, the file object keeps the file's locks and
//   answers the error to every access until it can, so neither this process
//   (a retried change would land twice) nor another one replays the log
//   meanwhile.
#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>
#include <thread>

#include "storage/commit_log.h"
#include "storage/errors.h"
#include "storage/store_impl.h"

namespace kel {
namespace {

uint32_t GetU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t GetU16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

}  // namespace

StoreImpl::StoreImpl(std::unique_ptr<platform::File> file, SharingClass sharing, bool in_memory)
    : in_memory_(in_memory), sharing_(sharing) {
  clean_ring_.prev = clean_ring_.next = &clean_ring_;
  modified_ring_.prev = modified_ring_.next = &modified_ring_;
  io_ = std::make_unique<BlockFile>(std::move(file));
  locks_ = std::make_unique<LockArea>(in_memory ? nullptr : io_->file(), sharing);
  if (in_memory_) read_state_ = false;
}

StoreImpl::~StoreImpl() {
  DropCache();
  if (fill_) page_tree::Unref(fill_);
  locks_.reset();
  io_.reset();
}

// ---- locks and states ------------------------------------------------------------

void StoreImpl::LockCommit() {
  if (!takes_commit_lock() || commit_locked_) return;
  locks_->LockCommit();
  commit_locked_ = true;
}

void StoreImpl::UnlockCommit() {
  if (!commit_locked_ || undecided_error_ != 0) return;
  locks_->UnlockCommit();
  commit_locked_ = false;
}

int StoreImpl::ReadDiskHeader(Header* out) {
  uint8_t buf[kHeaderSize];
  uint32_t n = io_->ReadBlocks(0, buf, kHeaderSize);
  if (n == 0) {
    *out = Header::Empty();
    return 0;
  }
  if (n < kHeaderSize) return 1;
  // Every operation reads the header; most find the bytes they found last.
  if (header_memo_valid_ && std::memcmp(buf, header_memo_raw_, kHeaderSize) == 0) {
    *out = header_memo_;
    return 0;
  }
  if (Header::Decode(buf, out)) {
    std::memcpy(header_memo_raw_, buf, kHeaderSize);
    header_memo_ = *out;
    header_memo_valid_ = true;
    return 0;
  }
  // A first commit that never reached its header leaves zeros at offset 0
  // (pages in new space may already lie behind it): still the empty file.
  if (std::all_of(buf, buf + kHeaderSize, [](uint8_t b) { return b == 0; })) {
    *out = Header::Empty();
    return 0;
  }
  // A header torn while phase 1 rewrote it still carries the signature and
  // the pointers of the complete log in its first bytes (both versions agree
  // on them); the log holds the whole header and repairs it.
  if (std::memcmp(buf + 14, "kElS", 4) != 0) return 1;
  Header partial;
  partial.SetSignature();
  partial.log_start = GetU32(buf + 6);
  partial.log_end = GetU32(buf + 10);
  if (partial.log_start == partial.log_end) return 1;
  *out = partial;
  return 0;
}

void StoreImpl::WriteHeaderAt(uint64_t pos, const Header& h) {
  uint8_t buf[kHeaderSize];
  h.Encode(buf);
  io_->WriteBlocks(pos, buf, kHeaderSize);
}

int StoreImpl::BeginAccess() {
  if (undecided_error_ != 0) {
    int rc = SettleUndecided();
    if (rc != 0) return rc;
  }
  if (access_open_) return 0;
  Require(!closed_, 1013);
  if (in_memory_) {
    access_open_ = true;
    if (!header_.SignatureValid()) {
      header_ = Header::Empty();
      disk_header_ = header_;
    }
    return 0;
  }
  if (shared()) locks_->LockAccess(read_state_);
  access_open_ = true;
  // Another process may have committed since the last access.
  io_->DropReadAhead();
  // A file no other process writes keeps its header as this process last
  // saw it, with one exception: a pending log that a read-state access only
  // read through (the remap list) is still pending on disk, and nothing may
  // be written over it before it is rolled forward there.
  if (!shared() && header_.SignatureValid() && (read_state_ || !disk_header_.HasPendingLog())) return 0;
  Header disk;
  if (ReadDiskHeader(&disk) != 0) {
    EndAccess();
    return 1;
  }
  bool log_pending = disk.log_start != disk.log_end;
  // Reload whenever the header on disk is not the one this process last saw
  // there (another process committed, or crashed with a log pending), and a
  // writer always replays a pending log before it changes anything.
  bool reload = !header_.SignatureValid() || disk != disk_header_ || (!read_state_ && log_pending);
  if (!reload) return 0;
  if (uncommitted_) {
    // Changes made against a tree that is no longer the file's: they cannot
    // be committed without damaging the file.
    Discard();
    RaiseInternal(1013);
  }
  DropCache();
  remap_.clear();
  header_ = disk;
  disk_header_ = disk;
  if (!log_pending) return 0;
  try {
    int rc = Recover();
    // Not recovered (a write failed, or the transaction check could not
    // decide): the next access tries again.
    if (rc != 0) EndAccess();
    return rc;
  } catch (...) {
    // Leave nothing half-recovered behind: the next access starts afresh.
    header_.ClearSignature();
    DropCache();
    remap_.clear();
    EndAccess();
    throw;
  }
}

void StoreImpl::EndAccess() {
  if (!access_open_ || undecided_error_ != 0) return;
  if (shared() && !in_memory_) locks_->UnlockAccess();
  access_open_ = false;
}

int StoreImpl::TryBeginWriteAccess() {
  if (read_state_) {
    int rc = EnterWriteState();
    if (rc != 0) return rc;
  }
  if (!access_open_ && !in_memory_ && shared()) {
    // The writer byte first, without waiting; BeginAccess then finds it held.
    int rc = locks_->TryLockWriterAccess();
    if (rc != 0) return rc;
  }
  return BeginAccess();
}

int StoreImpl::EnterWriteState() {
  if (in_memory_ || !read_state_) {
    read_state_ = false;
    return 0;
  }
  int rc = 0;
  if (access_open_) {
    rc = Commit();
    EndAccess();
  }
  read_state_ = false;
  return rc;
}

int StoreImpl::EndOperation() {
  if (enlisted_) return 0;
  int rc = Commit();
  EndAccess();
  if (!in_memory_) read_state_ = true;
  return rc;
}

// ---- commit ------------------------------------------------------------------------

void StoreImpl::BuildImage(CachedPage* p) {
  if (!p->packed.empty()) {
    // Moved without a change: the image as read is the page's image.
    p->image.bytes = p->packed;
    p->image_built = true;
    return;
  }
  std::vector<RecordView>& records = image_records_;
  records.clear();
  page_tree::ForEach(p->root, [&](PageNode* n) {
    RecordView v = n->rec ? RecordView{n->rec->bytes, n->rec->key_len}
                          : RecordView{std::string_view(n->stored, n->stored_size), n->stored_key_len};
    // The bytes of a record made on its own live apart from it; the image
    // is built from all of them right after this walk.
    __builtin_prefetch(v.bytes.data());
    records.push_back(v);
  });
  Require(p->estimate <= 0xFFFF, 1659);
  p->image = BuildPageImage(records.data(), records.size(), p->level, uint16_t(p->estimate));
  p->image_built = true;
}

void StoreImpl::StampImage(CachedPage* p) {
  std::vector<int32_t> children;
  if (p->level > 0 && !p->packed.empty()) {
    // A packed page's children are as read: a page whose child moved was
    // parsed to take the new address.
    children.resize(p->packed_count);
    for (uint32_t i = 0; i < p->packed_count; ++i) children[i] = int32_t(GetU32(p->image.bytes.data() + 13 + 4 * i));
  } else if (p->level > 0) {
    children.reserve(CountOf(p->root));
    page_tree::ForEach(p->root, [&](PageNode* n) { children.push_back(n->child); });
  }
  ::kel::StampImage(p->image, p->address, children);
}

int StoreImpl::Commit() {
  if (enlisted_) return 0;
  int rc = CommitPhase0();
  if (rc != 0) return rc;
  return CommitPhase1();
}

int StoreImpl::CommitPhase0() {
  int rc = Phase0Log();
  if (rc != 0) return rc == kStageDone ? 0 : rc;
  rc = Phase0Point(FlushStaged());
  if (rc != 0) return rc;
  return Phase0Settle(FlushStaged());
}

int StoreImpl::FlushStaged() {
  int err = FlushPrepare();
  if (err == 0 && io_->file()) err = io_->file()->Flush();
  return err;
}

int StoreImpl::FlushPrepare() {
  io_->WritePending();
  return io_->latched_error();
}

int StoreImpl::Phase0Log() {
  if (!uncommitted_) return kStageDone;
  if (in_memory_) {
    // An in-memory store has nowhere to write to: its pages simply stay.
    uncommitted_ = false;
    return kStageDone;
  }
  log_maybe_pointed_ = false;
  try {
    LockCommit();
    // A log pending on disk holds the only copy of pages the file needs:
    // a new log could land on it and the old one would never be replayed.
    // Write state rolls it forward before any change is made (BeginAccess).
    Require(!disk_header_.HasPendingLog(), kCommitOverPendingLog);
    // The backup header and the old used end come from the disk: the file
    // still holds the tree that `disk_header_` describes.
    h0_ = disk_header_;
    e0_ = h0_.UsedEnd();
    kept_.clear();
    Regions regions(header_, *this);

    // Step 3: images of the pages modified so far, each relocated to the
    // region of its image size. Moves made here modify further pages.
    std::vector<CachedPage*> snapshot;
    for (CachedPage* p = modified_ring_.next; p != &modified_ring_; p = p->next) snapshot.push_back(p);
    // Regions grow by moving their first pages to their ends, one after
    // the other: the pages moved are read ahead.
    {
      ReadingAhead ahead(*this);
      for (CachedPage* p : snapshot) {
        BuildImage(p);
        int32_t at = regions.Relocate(p->address, p->image.page_class());
        if (at < 0) {
          Discard();
          return kErrFileTooLarge;
        }
      }
      regions.Compact();
    }
    io_->DropReadAhead();

    // The last log, which a power cut may still need (see the top of this
    // file), lies in [last_start, last_end): this commit writes nothing
    // there before its first flush.
    const uint64_t last_end = h0_.log_end;
    if (last_end > e0_) {
      // Every image now, so that the log's length is known.
      for (CachedPage* p = modified_ring_.next; p != &modified_ring_; p = p->next) {
        Require(p->address >= 0, 300);
        if (p->image_built) continue;
        BuildImage(p);
        Regions check(header_, *this);
        Require(check.ClassOf(p->address) == p->image.page_class(), 300);
      }
      // Where the last log began: its header block ends it and names it.
      uint64_t last_start = 0;
      {
        uint8_t buf[kHeaderSize];
        Header last;
        if (io_->ReadBlocks(last_end - kHeaderSize, buf, kHeaderSize) == kHeaderSize && Header::Decode(buf, &last) &&
            last.log_end == last_end && last.log_start >= e0_ && last.log_start < last_end)
          last_start = last.log_start;
      }
      // Below it: pages in new space and the log (of the pages of the old
      // tree) must end before it begins.
      uint64_t low_log = kHeaderSize;
      for (CachedPage* p = modified_ring_.next; p != &modified_ring_; p = p->next)
        if (PageOffset(p->address) < e0_) low_log += p->image.bytes.size();
      const uint64_t new_used = header_.UsedEnd();
      const bool below = last_start != 0 && new_used <= last_start &&
                         std::max<uint64_t>(new_used, e0_) + low_log <= last_start;
      if (!below) {
        if (last_end - e0_ <= MaxLogTail(e0_)) {
          e0_ = last_end;   // behind it
        } else {
          // The logs reach too far behind the used end: make the last one
          // needless, and start at the used end again.
          int err = io_->Flush();
          if (err != 0) {
            Discard();
            return err;
          }
        }
      }
    }

    uint64_t log_start = std::max<uint64_t>(header_.UsedEnd(), e0_);
    uint64_t log_end = log_start;
    header_.change_count++;
    header_.commit_format = kCommitFormat;
    io_->ClearLatchedError();

    // Pages whose home the old tree may still use go to the log; pages in new
    // space go home at once.
    std::vector<CachedPage*> all;
    for (CachedPage* p = modified_ring_.next; p != &modified_ring_; p = p->next) all.push_back(p);
    for (CachedPage* p : all) {
      Require(p->address >= 0, 300);
      if (!p->image_built) {
        BuildImage(p);
        Regions check(header_, *this);
        Require(check.ClassOf(p->address) == p->image.page_class(), 300);
      }
      StampImage(p);
      uint64_t home = PageOffset(p->address);
      uint32_t len = uint32_t(p->image.bytes.size());
      // The log is one run of writes; pages in new space gather where their
      // homes follow one another.
      if (home < e0_) {
        io_->WriteGathered(log_end, p->image.bytes.data(), len);
        log_end += len;
        kept_.push_back(p);
      } else {
        io_->WriteGathered(home, p->image.bytes.data(), len);
        MarkClean(p);
      }
    }
    header_.log_start = uint32_t(log_start);
    header_.log_end = uint32_t(log_end + kHeaderSize);
    WriteHeaderAt(log_end, header_);
    log_end += kHeaderSize;
    int err = io_->latched_error();
    if (err != 0) Discard();
    return err;
  } catch (...) {
    Discard();
    throw;
  }
}

int StoreImpl::Phase0Point(int flushed) {
  if (flushed != 0) {
    Discard();
    return flushed;
  }
  try {
    pointed_ = h0_;
    pointed_.log_start = header_.log_start;
    pointed_.log_end = header_.log_end;
    WriteHeaderAt(0, pointed_);
    return 0;
  } catch (...) {
    Discard();
    throw;
  }
}

int StoreImpl::Phase0Settle(int flushed) {
  try {
    int err = flushed;
    if (err != 0) {
      // Whether the header reached the disk is unknown: the log is broken
      // and the old header put back, so that the failed commit can never
      // come back later.
      undecided_log_header_ = header_.log_end - kHeaderSize;
      if (InvalidateFailedLog() != 0) {
        // Neither is durable: the file keeps its locks and every access
        // answers the error until they are (SettleUndecided).
        log_maybe_pointed_ = true;
        undecided_error_ = err;
        uncommitted_ = false;
        io_->DropPending();
        header_.ClearSignature();
        DropCache();
        remap_.clear();
        return err;
      }
      Discard();
      return err;
    }
    disk_header_ = pointed_;
    return 0;
  } catch (...) {
    Discard();
    throw;
  }
}

void StoreImpl::FailPhase1() {
  // The log on disk is complete and the header points at it: the next access
  // reloads and rolls it forward.
  uncommitted_ = false;
  io_->DropPending();
  header_.ClearSignature();
  DropCache();
  remap_.clear();
  UnlockCommit();
  EndAccess();
}

int StoreImpl::CommitPhase1() {
  int rc = Phase1Home();
  if (rc == kStageDone) return 0;
  return Phase1Settle(rc != 0 ? rc : FlushStaged());
}

int StoreImpl::Phase1Home() {
  if (!uncommitted_) {
    UnlockCommit();
    return kStageDone;
  }
  if (in_memory_) {
    uncommitted_ = false;
    return kStageDone;
  }
  try {
    // In address order, so that neighbouring homes gather into one write.
    std::sort(kept_.begin(), kept_.end(), [](const CachedPage* a, const CachedPage* b) { return a->address < b->address; });
    for (CachedPage* p : kept_) {
      io_->WriteGathered(PageOffset(p->address), p->image.bytes.data(), uint32_t(p->image.bytes.size()));
    }
    for (CachedPage* p : kept_) MarkClean(p);
    kept_.clear();
    // The new header, still pointing at the log, goes home with the pages:
    // the final header written after the flush then differs from it only in
    // its first bytes (log pointers, change count), so a write of it torn
    // anywhere leaves a header that decodes.
    WriteHeaderAt(0, header_);
    return io_->latched_error();
  } catch (...) {
    FailPhase1();
    throw;
  }
}

int StoreImpl::Phase1Settle(int flushed) {
  try {
    int err = flushed;
    Header done = header_;
    if (err == 0) {
      // No log pending; the pointers keep the end of this log (top of file).
      done.log_start = done.log_end = header_.log_end;
      done.change_count++;
      WriteHeaderAt(0, done);
      err = io_->latched_error();
    }
    if (err != 0) {
      // The log is durable and the header points at it: the change is
      // committed, only its copy home is unfinished.
      FailPhase1();
      deferred_error_ = err;
      return 0;
    }
    header_ = done;
    disk_header_ = done;
    uncommitted_ = false;
    UnlockCommit();
    return 0;
  } catch (...) {
    FailPhase1();
    throw;
  }
}

// ---- several stores at once ------------------------------------------------------------

namespace {

// The flushes of several files at the same time: the writes still gathered
// go out here (they may raise an internal error, which belongs to this
// thread's operation), then the files are flushed one thread each. In
// order, one after the other, while the fault seam counts them (tests:
// crash points must come in the same order in every run).
void FlushTogether(const std::vector<StoreImpl*>& stores, std::vector<int>& rc,
                   const std::function<int(StoreImpl*)>& flush) {
  std::vector<size_t> live;
  for (size_t i = 0; i < stores.size(); ++i)
    if (rc[i] == 0) live.push_back(i);
  if (live.size() < 2 || platform::FaultsArmed()) {
    for (size_t i : live) rc[i] = flush(stores[i]);
    return;
  }
  std::vector<size_t> ready;
  for (size_t i : live) {
    rc[i] = stores[i]->FlushPrepare();
    if (rc[i] == 0 && stores[i]->io_->file()) ready.push_back(i);
  }
  std::vector<std::thread> threads;
  for (size_t j = 1; j < ready.size(); ++j) {
    platform::File* f = stores[ready[j]]->io_->file();
    int* out = &rc[ready[j]];
    threads.emplace_back([f, out] { *out = f->Flush(); });
  }
  if (!ready.empty()) rc[ready[0]] = stores[ready[0]]->io_->file()->Flush();
  for (std::thread& t : threads) t.join();
}

// Runs `stage` on every store whose answer is still 0 (or on all with
// `all`), keeping the first exception to throw once every store is through.
void EachStore(const std::vector<StoreImpl*>& stores, std::vector<int>& rc, std::exception_ptr* failure,
               const std::function<int(StoreImpl*, int)>& stage, bool all) {
  for (size_t i = 0; i < stores.size(); ++i) {
    if (!all && rc[i] != 0) continue;
    try {
      rc[i] = stage(stores[i], rc[i]);
    } catch (...) {
      if (!*failure) *failure = std::current_exception();
      rc[i] = kFileSystemError;
    }
  }
}

}  // namespace

std::vector<int> StoreImpl::CommitPhase0Together(const std::vector<StoreImpl*>& stores, std::exception_ptr* failure,
                                                 StoreImpl* last, int* last_rc,
                                                 const std::function<void()>& before_last) {
  std::vector<int> rc(stores.size(), 0);
  std::vector<bool> done(stores.size(), false);
  auto guarded = [&](size_t i, const std::function<int()>& stage) {
    try {
      rc[i] = stage();
    } catch (...) {
      if (!*failure) *failure = std::current_exception();
      rc[i] = kFileSystemError;
    }
  };
  // Write every log; the flushes of the logs at once; point every header
  // at its log; the flushes of the headers at once (with the flush of the
  // last store's log); then the last store's header and its flush.
  for (size_t i = 0; i < stores.size(); ++i) {
    guarded(i, [&] { return stores[i]->Phase0Log(); });
    if (rc[i] == kStageDone) {
      rc[i] = 0;
      done[i] = true;
    }
  }
  if (last) *last_rc = last->Phase0Log();
  std::vector<int> flushed(stores.size(), 0);
  for (size_t i = 0; i < stores.size(); ++i) flushed[i] = rc[i] != 0 || done[i] ? 1 : 0;
  FlushTogether(stores, flushed, [](StoreImpl* s) { return s->FlushStaged(); });
  bool all = true;
  for (size_t i = 0; i < stores.size(); ++i) {
    if (rc[i] != 0 || done[i]) continue;
    guarded(i, [&] { return stores[i]->Phase0Point(flushed[i]); });
    all = all && rc[i] == 0;
  }
  for (size_t i = 0; i < stores.size(); ++i) all = all && rc[i] == 0;
  std::vector<StoreImpl*> group;
  std::vector<int> group_rc;
  std::vector<size_t> index;
  for (size_t i = 0; i < stores.size(); ++i) {
    if (rc[i] != 0 || done[i]) continue;
    group.push_back(stores[i]);
    group_rc.push_back(0);
    index.push_back(i);
  }
  const bool last_goes = last && *last_rc == 0 && all;
  if (last_goes) {
    group.push_back(last);
    group_rc.push_back(0);
  }
  FlushTogether(group, group_rc, [](StoreImpl* s) { return s->FlushStaged(); });
  for (size_t j = 0; j < index.size(); ++j) {
    const size_t i = index[j];
    guarded(i, [&] { return stores[i]->Phase0Settle(group_rc[j]); });
    all = all && rc[i] == 0;
  }
  if (last) {
    if (*last_rc != 0) return rc;   // its log failed: discarded already
    if (!last_goes || !all) {
      // Another store failed: the last one's log is never pointed at.
      last->Discard();
      *last_rc = kStageDone;
      return rc;
    }
    if (before_last) before_last();
    *last_rc = last->Phase0Point(group_rc.back());
    if (*last_rc == 0) *last_rc = last->Phase0Settle(last->FlushStaged());
  }
  return rc;
}

void StoreImpl::CommitPhase1Together(const std::vector<StoreImpl*>& stores) {
  std::vector<int> rc(stores.size(), 0);
  std::vector<bool> done(stores.size(), false);
  for (size_t i = 0; i < stores.size(); ++i) {
    try {
      rc[i] = stores[i]->Phase1Home();
    } catch (...) {
      done[i] = true;   // FailPhase1 ran: the next access rolls the log forward
    }
    if (rc[i] == kStageDone) {
      rc[i] = 0;
      done[i] = true;
    }
  }
  std::vector<int> flushed(stores.size(), 0);
  for (size_t i = 0; i < stores.size(); ++i) flushed[i] = done[i] ? 1 : rc[i];
  std::vector<int> errors = flushed;
  FlushTogether(stores, flushed, [](StoreImpl* s) { return s->FlushStaged(); });
  for (size_t i = 0; i < stores.size(); ++i) {
    if (done[i]) continue;
    try {
      stores[i]->Phase1Settle(errors[i] != 0 ? errors[i] : flushed[i]);
    } catch (...) {
    }
  }
}

int StoreImpl::FinalHeaderRewrite() {
  int err = io_->Flush();
  if (err != 0) return err;
  uint8_t buf[kHeaderSize];
  io_->ReadExact(0, buf, kHeaderSize);
  Header h;
  Require(Header::Decode(buf, &h), 300);
  h.log_start = h.log_end = uint32_t(h.UsedEnd());
  h.change_count++;
  WriteHeaderAt(0, h);
  err = io_->latched_error();
  if (err == 0) err = io_->Flush();
  if (err != 0) return err;
  disk_header_ = h;
  return 0;
}

int StoreImpl::AbandonLog() {
  if (in_memory_) return 0;
  io_->ClearLatchedError();
  int err = FinalHeaderRewrite();
  header_.ClearSignature();
  return err;
}

int StoreImpl::InvalidateFailedLog() {
  io_->ClearLatchedError();
  uint8_t zeros[kHeaderSize] = {};
  io_->WriteBlocks(undecided_log_header_, zeros, kHeaderSize);
  WriteHeaderAt(0, h0_);
  int err = io_->latched_error();
  if (err == 0) err = io_->Flush();
  io_->ClearLatchedError();
  return err;
}

int StoreImpl::SettleUndecided() {
  int rc = InvalidateFailedLog();
  if (rc != 0) return undecided_error_;
  undecided_error_ = 0;
  log_maybe_pointed_ = false;
  disk_header_ = h0_;
  UnlockCommit();
  EndAccess();
  return 0;
}

void StoreImpl::Discard() {
  if (uncommitted_ || !kept_.empty()) {
    if (enlisted_) enlisted_lost_ = true;
    uncommitted_ = false;
    if (!in_memory_) {
      header_.ClearSignature();
      DropCache();
      remap_.clear();
    } else {
      DropCache();
      header_ = Header::Empty();
      temp_counter_ = 0;
    }
    EndAccess();
  }
  io_->DropPending();
  io_->ClearLatchedError();
  UnlockCommit();
}

int StoreImpl::Truncate() {
  if (enlisted_ || in_memory_) return 0;
  Require(BeginAccess() == 0, 1143);
  bool locked_here = !commit_locked_ && takes_commit_lock();
  // A reader's slot held while it waits for the commit lock (every slot)
  // would deadlock two processes closing the file at once: the slot goes
  // first; what follows reads the header afresh under the commit lock.
  if (locked_here && read_state_ && shared()) EndAccess();
  LockCommit();
  Header disk;
  int rc = 0;
  // Only a file whose header on disk has no pending log may lose what lies
  // behind its used end; readers are kept out by the commit lock.
  if (ReadDiskHeader(&disk) == 0 && disk.log_start == disk.log_end) {
    uint64_t end = std::max(disk.UsedEnd(), header_.UsedEnd());
    uint64_t size = 0;
    if (io_->file()->Size(&size) == 0 && size > end) {
      // The last log lies there: its final header must be durable first
      // (top of this file); then the header stops naming its end, so the
      // next commit starts at the used end again.
      if (disk.log_end > end) {
        rc = io_->Flush();
        if (rc == 0 && disk == disk_header_ && !uncommitted_) {
          disk.log_start = disk.log_end = uint32_t(end);
          WriteHeaderAt(0, disk);
          rc = io_->latched_error();
          io_->ClearLatchedError();
          if (rc == 0) {
            disk_header_ = disk;
            if (header_.SignatureValid()) header_.log_start = header_.log_end = uint32_t(end);
          }
        }
      }
      if (rc == 0 && disk.log_end <= end) rc = io_->Truncate(end);
    }
  }
  if (locked_here) UnlockCommit();
  return rc;
}

int StoreImpl::Close() {
  if (closed_) return 0;
  int rc = 0;
  try {
    rc = Commit();
  } catch (const InternalError&) {
    rc = kFileSystemError;
  }
  EndAccess();
  DropCache();
  remap_.clear();
  UnlockCommit();
  closed_ = true;
  locks_.reset();
  io_.reset();
  return rc;
}

// ---- recovery ------------------------------------------------------------------------

int StoreImpl::Recover() {
  const uint64_t log_start = header_.log_start;
  const uint64_t log_end = header_.log_end;
  remap_.clear();
  LogWalk walk = WalkCommitLog(*io_, header_);
  const bool broken = !walk.complete;
  remap_ = std::move(walk.remap);
  Header logged = walk.logged;
  uint64_t pos = 0;
  uint8_t buf[kHeaderSize];
  bool roll_back = broken;
  if (!broken && recovery_check_) {
    // Look at the logged state: does it hold a transaction marker?
    header_ = logged;
    RecordPtr marker = FindExact(std::string_view("\xff", 1));
    DropCache();
    if (marker) {
      bool back = false;
      int err = recovery_check_(*marker, logged, &back);
      if (err != 0) {
        last_log_decision_ = Store::LogDecision::kUndecided;
        // Undecided: the log stays pending for a later access.
        remap_.clear();
        header_.ClearSignature();
        return err;
      }
      roll_back = back;
    }
  }
  last_log_decision_ = roll_back ? Store::LogDecision::kBack : Store::LogDecision::kForward;
  if (roll_back) {
    DropCache();
    remap_.clear();
    io_->ReadExact(0, buf, kHeaderSize);
    Require(Header::Decode(buf, &header_), 300);
    if (read_state_) return 0;
    bool writer_byte = sharing_ == SharingClass::kDenyWrite;
    if (writer_byte) locks_->LockWriterByte();
    io_->ClearLatchedError();
    int err = FinalHeaderRewrite();
    if (writer_byte) locks_->UnlockWriterByte();
    if (err != 0) {
      header_.ClearSignature();
      return err;
    }
    header_ = disk_header_;
    return 0;
  }
  header_ = logged;
  if (read_state_) return 0;   // pages are read through the remap list
  DropCache();
  remap_.clear();
  bool writer_byte = sharing_ == SharingClass::kDenyWrite;
  if (writer_byte) locks_->LockWriterByte();
  io_->ClearLatchedError();
  std::vector<uint8_t> block;
  for (pos = log_start; pos < log_end;) {
    block.resize(kUnit);
    io_->ReadExact(pos, block.data(), kUnit);
    uint32_t len = uint32_t(Ceil256(GetU16(block.data() + 4)));
    Require(len >= kUnit && len <= kMaxImage && pos + len <= log_end, 300);
    block.resize(len);
    if (len > kUnit) io_->ReadExact(pos + kUnit, block.data() + kUnit, len - kUnit);
    io_->WriteBlocks(GetU32(block.data()), block.data(), len);
    pos += len;
  }
  int err = io_->latched_error();
  if (err == 0) err = FinalHeaderRewrite();
  if (writer_byte) locks_->UnlockWriterByte();
  if (err != 0) {
    header_.ClearSignature();
    return err;
  }
  header_ = disk_header_;
  return 0;
}

}  // namespace kel
