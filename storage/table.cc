#include "storage/table.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/clock.h"
#include "platform/ofd_lock.h"
#include "storage/errors.h"
#include "storage/lock_area.h"
#include "storage/record_kinds.h"
#include "storage/table_records.h"

namespace kel {
namespace {

// substr stops at the end of s, so a string shorter than the prefix compares unequal instead of
// throwing.
bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Builds the four-byte record number that starts every position string; RegetFile, RegetKey,
// ResetFile and ResetKey read it back with GetBE32 at offset 0.
std::string Be32(uint32_t v) {
  std::string s;
  PutBE32(s, v);
  return s;
}

}  // namespace

// With an external buffer the caller owns the record image and must keep it alive; otherwise the
// handle allocates its own zero-filled one.
Table::Table(const TableDecl& decl, uint8_t* buffer) : decl_(decl), external_buffer_(buffer) {
  uint32_t len = decl.record_length();
  if (external_buffer_) {
    buffer_ = external_buffer_;
  } else {
    // At least one byte, so buffer_ points at storage even for an empty declaration, whose real
    // length only comes from the file at open.
    own_buffer_.assign(std::max<uint32_t>(len, 1), 0);
    buffer_ = own_buffer_.data();
  }
  // Text memos start as blanks of their declared size; blob memos start empty.
  memos_.resize(decl.memos.size());
  for (size_t m = 0; m < decl.memos.size(); ++m)
    if (!(decl.memos[m].flags & kMemoBlob)) memos_[m].assign(decl.memos[m].size, ' ');
}

// A handle destroyed while open is closed, and the result code of that close is dropped.
Table::~Table() {
  if (is_open()) Close();
}

// Turning streaming on forgets a pending view note, so a later EndView will not flush.
void Table::SetStream(bool on) {
  stream_ = on;
  if (on) view_noted_ = false;
}

// ---- frame ------------------------------------------------------------------

int Table::Run(bool is_close, const std::function<int()>& op) {
  // Frame for every public operation: op runs inside a named OperationFrame and its result becomes
  // the operation's result. An AccessFailure is only reported, while an InternalError latches the
  // handle and throws away uncommitted work.
  OperationFrame frame(display_name());
  // After a latched internal error only Close (is_close) may still run; every other call reports
  // file-system error with the corruption text.
  if (latched_ != 0 && !is_close) {
    SetLastFileError(latched_, kDataCorruptionText);
    return kFileSystemError;
  }
  // Reset so that an op which already committed itself through EndStep (PutRecord, Delete, Flush)
  // is not ended a second time below.
  ended_ = false;
  int rc = 0;
  try {
    rc = op();
    // The op's own failure wins; the ending's code is reported only when the op succeeded.
    if (auto_end_ && !ended_) {
      int end = EndStep();
      if (rc == 0) rc = end;
    }
  } catch (const AccessFailure& e) {
    // The file could not be reached (its recovery could not write, or
    // could not decide): nothing was changed, the table stays usable.
    return e.code();
  } catch (const InternalError& e) {
    // The latch holds the error code until Close releases the file; Open on a closed handle clears
    // it.
    latched_ = e.code();
    // Half an operation must never be committed, not even by another
    // handle of the file that commits next.
    if (file_ && store()->has_uncommitted_changes()) store()->Discard();
    return kFileSystemError;
  }
  return rc;
}

// Ends the current operation explicitly, inside the same frame and latch check as any other call.
int Table::EndOfOperation() {
  return Run(false, [&] { return EndStep(); });
}

// Nothing to do when the last operation already ended, the handle is latched, or it is closed;
// returns 0 in those cases.
int Table::FinishOperation() {
  if (ended_ || latched_ != 0 || !is_open()) return 0;
  return EndOfOperation();
}


// Marks the operation ended and commits unless a build is running or streaming defers it. With
// streaming, each ending only increments deferred_ until the store holds kStreamPages modified
// pages or deferred_ reaches kStreamOperations, and the next ending then commits and resets the
// count.
int Table::EndStep() {
  ended_ = true;
  if (!is_open()) return 0;
  Store& s = *store();
  if (build_running_) return 0;
  if (stream_ && s.modified_page_count() < kStreamPages && deferred_ < kStreamOperations) {
    ++deferred_;
    return 0;
  }
  deferred_ = 0;
  // Must be read before EndOperation, which leaves nothing uncommitted whatever its result.
  bool changed = s.has_uncommitted_changes();
  int rc = s.EndOperation();
  // The file keeps its previous committed state: a record made current by
  // the lost changes is not there.
  if (rc != 0 && changed) ReleaseCurrent();
  return rc;
}

// Open is checked before access, so a closed handle reports not-open rather than access denied.
int Table::CheckWrite() {
  if (!is_open()) return kFileNotOpen;
  if (!write_access()) return kAccessDenied;
  return 0;
}

// A key number must be in range and its key store must exist; a declared but unbuilt key asks for
// a rebuild.
int Table::CheckKey(size_t key) {
  if (!is_open()) return kFileNotOpen;
  if (key >= desc_.keys.size()) return kInvalidKeyFile;
  if (keys_->StoreOf(key) == nullptr) return kKeyFileMustBeRebuilt;
  return 0;
}

// ---- open and close -------------------------------------------------------------

int Table::PrepareDesc() {
  // A declaration with no record length and no memos means the definition is read from the file at
  // open instead of being built here.
  if (decl_.record_length() == 0 && decl_.memos.empty()) {
    desc_from_file_ = true;
    return 0;
  }
  desc_from_file_ = false;
  TableDesc desc;
  int rc = BuildTableDesc(decl_, &desc);
  if (rc != 0) return rc;
  // The declaration's code-page flag replaces whatever BuildTableDesc set.
  desc.oem = decl_.oem;
  desc_ = std::move(desc);
  return 0;
}

// The latch is cleared only for a closed handle; an open, latched handle is still refused by Run
// before the already-open check.
int Table::Open(std::string_view name, int mode) {
  if (!is_open()) latched_ = 0;  // a closed handle starts afresh
  return Run(false, [&] {
    if (is_open()) return int(kFileAlreadyOpen);
    try {
      return OpenTable(name, mode);
    } catch (const InternalError&) {
      // A failure after the file was attached sets the latch so that CloseTable discards changes
      // and unlocks after damage; the rethrow lets Run store the real code.
      if (is_open()) {
        latched_ = 1;
        CloseTable();
      }
      throw;
    }
  });
}

int Table::OpenTable(std::string_view name, int mode, bool allow_mismatch) {
  // A write-only mode is refused; reading is always needed.
  if ((mode & open_mode::kAccessMask) == open_mode::kWriteOnly) return kAccessDenied;
  TableName tn;
  int rc = SplitTableName(name, &tn);
  if (rc != 0) return rc;
  rc = PrepareDesc();
  if (rc != 0) return rc;
  TableFileHandle file;
  rc = AcquireTableFile(tn.path, mode, decl_.owner, &file);
  if (rc != 0) return rc;
  // Handle state is set before BeginAccess so that CloseTable, called on any failure below,
  // releases the file and its locks.
  name_ = tn;
  file_ = std::move(file);
  mode_ = mode;
  flags_ = kOpen;
  Store& s = *store();
  rc = s.BeginAccess();
  // BeginAccess returns 1 when the file is not a valid data file.
  if (rc == 1) rc = kInvalidDataFile;
  if (rc == 0 && !FindTableByName(s, name_.table, &table_)) rc = kFileNotFound;
  if (rc == 0) {
    // The stored definition replaces the empty one, and the record buffer and memo strings are
    // reallocated to its sizes, so an external buffer is no longer used.
    if (desc_from_file_) {
      TableDesc stored;
      rc = ReadStoredDefinition(s, table_, &stored);
      if (rc == 0) {
        stored.oem = decl_.oem;
        desc_ = std::move(stored);
        own_buffer_.assign(std::max<uint32_t>(desc_.record_length, 1), 0);
        buffer_ = own_buffer_.data();
        memos_.assign(desc_.memos.size(), std::string());
        for (size_t m = 0; m < desc_.memos.size(); ++m)
          if (!desc_.memos[m].blob()) memos_[m].assign(desc_.memos[m].size, ' ');
      }
    } else if (!allow_mismatch && CompareStoredDefinition(s, table_, desc_) == DefCompare::kStructureDiffers) {
      rc = kInvalidRecordDeclaration;
    }
  }
  if (rc != 0) {
    CloseTable();
    return rc;
  }
  oem_ = desc_.oem;
  // A collation stored with the table overrides the default, and with it the table's code-page
  // flag.
  collation_ = Collation::Default();
  bool stored_oem = false;
  if (LoadCollation(s, table_, &collation_, &stored_oem)) oem_ = stored_oem;
  keys_ = std::make_unique<TableKeys>(s, table_, desc_, KeyStrings{&collation_, oem_});
  append_cursor_ = std::make_unique<Cursor>(s);
  // All ones cannot equal a fresh insert epoch, so the first InsertData of this handle positions
  // its cursor by key.
  append_epoch_ = ~uint64_t{0};
  saved_.assign(desc_.record_length, '\0');
  work_.assign(desc_.record_length, '\0');
  saved_memos_.clear();
  blob_changed_.assign(desc_.memos.size(), false);
  current_ = 0;
  seq_ = Sequence::kNone;
  deferred_ = 0;
  stream_ = false;
  view_noted_ = false;
  return 0;
}

// Undoes OpenTable in reverse: record hold and table lock, key and cursor objects, then the file.
// Every sequence and request flag is cleared.
void Table::CloseTable() {
  if (!file_) {
    flags_ = 0;
    return;
  }
  Store& s = *store();
  // A hold of this handle would otherwise stay locked as long as the file
  // object lives, and refuse every other handle of the process.
  if ((flags_ & kHeld) && current_ != 0) s.lock_area().UnlockHold(current_);
  if (locked_) s.lock_area().UnlockHold(table_);
  locked_ = false;
  keys_.reset();
  append_cursor_.reset();
  // Only after a latched error does the store need discarding and forced unlocking here; a normal
  // Close has already ended access before calling this.
  if (latched_ != 0) {
    s.Discard();
    s.lock_area().UnlockAfterDamage();
    s.EndAccess();
  }
  flags_ = 0;
  current_ = 0;
  seq_ = Sequence::kNone;
  stream_ = false;
  deferred_ = 0;
  view_noted_ = false;
  table_ = 0;
  // file_ is reset even when the release throws, so the handle reads as closed before Run latches
  // the error.
  try {
    ReleaseTableFile(&file_);
  } catch (const InternalError&) {
    file_.reset();
    throw;
  }
  file_.reset();
}

// Passing is_close lets a latched handle close. Unlatched, it commits anything streaming deferred,
// truncates the file and ends access before the file is released.
int Table::Close() {
  if (!is_open()) return kFileNotOpen;
  int rc = Run(true, [&] {
    int rc = 0;
    if (latched_ == 0) {
      Store& s = *store();
      deferred_ = 0;
      rc = s.EndOperation();
      int t = s.Truncate();
      s.EndAccess();
      if (rc == 0) rc = t;
    }
    CloseTable();
    return rc;
  });
  // The latch goes only when the file was really let go; a handle still holding file_ stays
  // refused.
  if (file_ == nullptr) latched_ = 0;
  return rc;
}

// Creates or replaces the table and leaves the handle closed; the file is always reached
// read-write, deny-none, with create. An existing table of the same name loses its records and
// name before the new one gets a fresh number.
int Table::Create(std::string_view name) {
  if (is_open()) return kFileAlreadyOpen;
  latched_ = 0;
  return Run(false, [&]() -> int {
    TableName tn;
    int rc = SplitTableName(name, &tn);
    if (rc != 0) return rc;
    rc = PrepareDesc();
    if (rc != 0) return rc;
    // Creating needs a declaration; there is no file definition to copy.
    if (desc_from_file_) return kInvalidRecordDeclaration;
    TableFileHandle file;
    rc = AcquireTableFile(tn.path, open_mode::kReadWrite | open_mode::kDenyNone | open_mode::kCreate, decl_.owner,
                          &file);
    if (rc != 0) return rc;
    Store& s = *file->store;
    try {
      rc = s.EnterWriteState();
      if (rc == 0) rc = s.BeginAccess() == 1 ? kInvalidDataFile : 0;
      if (rc == 0) {
        uint32_t old = 0;
        if (FindTableByName(s, tn.table, &old)) {
          RemoveTableRecords(s, old);
          DeleteTableName(s, tn.table);
        }
        uint32_t table = NextNumber(s);
        InsertTableName(s, tn.table, table);
        WriteDefinition(s, table, desc_);
        WriteZeroCounters(s, table, desc_.keys.size());
        StoreCollation(s, table, Collation::Default(), desc_.oem);
        // Bumping the file's insert epoch sends every handle's append cursor back to a keyed
        // descent.
        ++file->insert_epoch;
      }
      // The operation is ended whatever rc is; its own code only counts when everything before
      // succeeded.
      int end = s.EndOperation();
      if (rc == 0) rc = end;
    } catch (const InternalError&) {
      s.Discard();
      s.EndAccess();
      ReleaseTableFile(&file);
      throw;
    }
    int rel = ReleaseTableFile(&file);
    return rc != 0 ? rc : rel;
  });
}

// Removes every record of the table and rewrites its definition, zero counters and collation under
// the same table number. A shared-mode handle needs the table lock first.
int Table::Empty() {
  return Run(false, [&]() -> int {
    int rc = CheckWrite();
    if (rc != 0) return rc;
    if (SharingClassOf(mode_) == SharingClass::kShared && !locked_) return kExclusiveAccessRequired;
    Store& s = *store();
    rc = s.EnterWriteState();
    if (rc != 0) return rc;
    ReleaseCurrent();
    RemoveTableRecords(s, table_);
    // Indexes added by BuildIndex go with the records; the declared keys stay.
    keys_->DropDynamicIndexes();
    WriteDefinition(s, table_, desc_);
    WriteZeroCounters(s, table_, desc_.keys.size());
    // The collation went with the table's records; put back the one in use
    // so that strings already keyed and the code page of the table stay
    // those of the reopened table.
    StoreCollation(s, table_, collation_, oem_);
    ++file_->insert_epoch;
    // No sequence position survives, since every entry it could stand on is gone.
    seq_ = Sequence::kNone;
    return 0;
  });
}

// One attempt at the table lock; a handle that already has it succeeds without locking again.
int Table::Lock() {
  return Run(false, [&]() -> int {
    if (!is_open()) return kFileNotOpen;
    if (locked_) return 0;
    if (store()->lock_area().LockHold(table_, false) != 0) return kFileAlreadyLocked;
    locked_ = true;
    return 0;
  });
}

// Waits for the table lock: negative seconds waits without end, pausing kLockWaitPauseMs,
// otherwise kLockRetryPauseMs between tries. The timeout is checked before each pause, so Lock(0)
// gives up right after one failed try and the GiveWay.
int Table::Lock(int seconds) {
  return Run(false, [&]() -> int {
    if (!is_open()) return kFileNotOpen;
    if (locked_) return 0;
    Store& s = *store();
    if (s.lock_area().LockHold(table_, false) == 0) {
      locked_ = true;
      return 0;
    }
    // Committing first lets the lock's holder finish instead of waiting on this handle's open
    // operation.
    int rc = GiveWay();
    if (rc != 0) return rc;
    const uint64_t start = platform::TickCountMs();
    while (true) {
      if (seconds >= 0 && platform::TickCountMs() - start >= uint64_t(seconds) * 1000) return kFileAlreadyLocked;
      ::usleep((seconds >= 0 ? kLockRetryPauseMs : kLockWaitPauseMs) * 1000);
      if (s.lock_area().LockHold(table_, false) == 0) break;
    }
    locked_ = true;
    return 0;
  });
}

// Commits pending work so another handle can progress; a store that is enlisted is left alone. A
// failed commit of real changes also drops the current record, which the lost changes may have
// made.
int Table::GiveWay() {
  Store& s = *store();
  if (s.enlisted()) return 0;
  deferred_ = 0;
  bool changed = s.has_uncommitted_changes();
  int rc = s.EndOperation();
  if (rc != 0 && changed) ReleaseCurrent();
  return rc;
}

// Retries TryBeginWriteAccess while it reports a lock violation, pausing kWriteWaitPauseMs between
// tries. waiting receives the milliseconds waited on every failed round, before the timeout check;
// negative seconds waits without end, and any code other than a violation is returned at once.
int Table::BeginWrite(int seconds, const std::function<void(uint64_t)>& waiting) {
  return Run(false, [&]() -> int {
    int rc = CheckWrite();
    if (rc != 0) return rc;
    Store& s = *store();
    const uint64_t start = platform::TickCountMs();
    for (;;) {
      rc = s.TryBeginWriteAccess();
      if (rc == 1) return kInvalidDataFile;
      if (rc != platform::kLockViolation) return rc;
      const uint64_t waited = platform::TickCountMs() - start;
      if (waiting) waiting(waited);
      if (seconds >= 0 && waited >= uint64_t(seconds) * 1000) return kFileAlreadyLocked;
      ::usleep(kWriteWaitPauseMs * 1000);
    }
  });
}

// Succeeds on an open handle whether or not it held the table lock.
int Table::Unlock() {
  return Run(false, [&]() -> int {
    if (!is_open()) return kFileNotOpen;
    if (locked_) store()->lock_area().UnlockHold(table_);
    locked_ = false;
    return 0;
  });
}

// ---- writes ----------------------------------------------------------------------

int Table::Add() {
  // Blob change marks are cleared whatever AddRecord returns; Append differs only in the append
  // flag passed to key maintenance.
  return Run(false, [&] { return ClearBlobMarksAfter(AddRecord(false)); });
}

int Table::Append() {
  return Run(false, [&] { return ClearBlobMarksAfter(AddRecord(true)); });
}

int Table::ClearBlobMarksAfter(int rc) {
  std::fill(blob_changed_.begin(), blob_changed_.end(), false);
  return rc;
}

int Table::AddRecord(bool append) {
  // Adds buffer_ as a new record: new number, key entries, data record, record count, then memos,
  // all in one operation that Run ends.
  int rc = CheckWrite();
  if (rc != 0) return rc;
  Store& s = *store();
  rc = s.EnterWriteState();
  if (rc != 0) return rc;
  // Everything that can refuse the record is checked before anything is
  // written.
  if (!s.FindExact(CounterKey(table_, kDataCounterIndex))) return kAccessDenied;
  rc = CheckMemoValues(desc_, memos_);
  if (rc != 0) return rc;
  uint32_t r = NextNumber(s);
  rc = keys_->Maintain(buffer_, nullptr, r, append);
  if (rc != 0) return rc;  // r stays used
  // The new record becomes current, dropping any hold on the previous one.
  ReleaseCurrent();
  // saved_ must match what is stored, since later Put, Delete and PositionKey take old key values
  // from it.
  saved_.assign(reinterpret_cast<const char*>(buffer_), desc_.record_length);
  InsertData(MakeRecord(DataKey(table_, r), StoreImage(desc_, oem_, buffer_)));
  current_ = r;
  Counter c = ReadCounter(s, table_, kDataCounterIndex);
  ++c.count;
  WriteCounter(s, table_, kDataCounterIndex, c);
  return WriteMemos(MemoTable{&s, table_, &desc_, oem_}, r, memos_);
}

// Inserts a data record, after this handle's last insert when no handle of the file inserted
// since. Shared through the file object, insert_epoch counts inserts by all its handles.
void Table::InsertData(RecordPtr record) {
  TableFile& tf = *file_;
  // The cursor stands on this handle's last data record only while nobody
  // inserted a data record since; otherwise let the insert descend.
  if (append_epoch_ != tf.insert_epoch || !append_cursor_->attached()) append_cursor_->SetKey(record->key());
  append_cursor_->InsertAfter(std::move(record));
  // Recording the bumped epoch marks the cursor as standing on this insert for the next one.
  append_epoch_ = ++tf.insert_epoch;
}

// Record number 0 stands for no record; a byte the lock area does not hold is left alone.
void Table::UnlockHoldByte(uint32_t recno) {
  if (recno != 0 && file_ && store()->lock_area().holds(recno)) store()->lock_area().UnlockHold(recno);
}

// Clears the current record together with its hold, watch and not-loaded-memo state.
void Table::ReleaseCurrent() {
  if (flags_ & kHeld) UnlockHoldByte(current_);
  flags_ &= ~(kHeld | kWatched | kMemosNotLoaded);
  current_ = 0;
}

// Shared precondition of Put and Delete: writable handle, a current record, and the store in write
// state.
int Table::EnterRecordChange() {
  int rc = CheckWrite();
  if (rc != 0) return rc;
  if (current_ == 0) return kRecordNotAvailable;
  return store()->EnterWriteState();
}

// Requests apply to one fetch only and are cleared after it.
void Table::ClearRequests() { flags_ &= ~(kHoldRequested | kWatchRequested | kNoMemoRequested); }

// Marks are cleared outside Run, so they go even when a latched handle is refused.
int Table::Put() {
  return ClearBlobMarksAfter(Run(false, [&] { return PutRecord(); }));
}

// Writes buffer_ to record pointer. Naming another record makes it current after checking it
// exists, dropping the old hold and watch; naming the current record keeps them.
int Table::PutAt(uint32_t pointer) {
  return ClearBlobMarksAfter(Run(false, [&]() -> int {
    int rc = CheckWrite();
    if (rc != 0) return rc;
    if (pointer != current_) {
      if (pointer == 0 || !ExactData(*store(), table_, pointer)) return kRecordNotAvailable;
      ReleaseCurrent();
      current_ = pointer;
    }
    return PutRecord();
  }));
}

int Table::PutRecord() {
    // Rewrites the current record from buffer_ and, when loaded, its memos. The record's byte is
    // locked for the write unless already held, and unlocked after the commit.
    int rc = EnterRecordChange();
    if (rc != 0) return rc;
    Store& s = *store();
    // After a NoMemo fetch memos_ does not reflect the record, so memos are neither checked nor
    // rewritten.
    bool memos_loaded = !(flags_ & kMemosNotLoaded);
    if (memos_loaded) {
      rc = CheckMemoValues(desc_, memos_);
      if (rc != 0) return rc;
    }
    const uint32_t r = current_;
    bool locked_here = false;
    if (!(flags_ & kHeld)) {
      // A byte locked by another handle refuses the change, and the watch is dropped since its
      // snapshot no longer guards anything.
      if (s.lock_area().LockHold(r, false) != 0) {
        flags_ &= ~kWatched;
        return kAccessDenied;
      }
      locked_here = true;
    }
    // Unlocks only a byte this call locked; a held record keeps its hold on refusal.
    auto refuse = [&](int code) {
      if (locked_here) UnlockHoldByte(r);
      return code;
    };
    // An internal error below must not leave the byte locked for the rest
    // of the file object's life.
    HoldByteGuard guard(this, locked_here ? r : 0);
    // The stored image is reloaded into work_, so keys are maintained against what is stored now.
    RecordPtr stored = ExactData(s, table_, r);
    if (!stored) return refuse(kRecordNotAvailable);
    LoadImage(desc_, oem_, stored->data(), reinterpret_cast<uint8_t*>(work_.data()));
    MemoTable mt{&s, table_, &desc_, oem_};
    if (flags_ & kWatched) {
      // With a watch, any difference between the stored record (or its memos) and the snapshot
      // from the fetch refuses the change.
      if (work_ != saved_ || (!desc_.memos.empty() && MemosDiffer(mt, r, saved_memos_)))
        return refuse(kRecordChangedByAnotherStation);
    }
    // Keys and data are rewritten only when the record bytes differ; a memo-only change skips
    // both.
    if (std::memcmp(buffer_, work_.data(), desc_.record_length) != 0) {
      rc = keys_->Maintain(buffer_, reinterpret_cast<const uint8_t*>(work_.data()), r, false);
      if (rc != 0) return refuse(rc);
      s.ReplaceData(stored, StoreImage(desc_, oem_, buffer_));
    }
    saved_.assign(reinterpret_cast<const char*>(buffer_), desc_.record_length);
    if (memos_loaded && !desc_.memos.empty()) RewriteMemos(mt, r, memos_);
    // Commit before the record's byte goes, so that nobody changes it in
    // between.
    int end = EndStep();
    // The byte is unlocked whether or not the commit succeeded, and the record stays current.
    UnlockHoldByte(r);
    flags_ &= ~(kHeld | kWatched);
    return end;
}

int Table::Delete() {
  // Deletes the current record: data, key entries, count and memos, committed before its byte is
  // unlocked; afterwards there is no current record. A byte locked elsewhere reports record not
  // available.
  return ClearBlobMarksAfter(Run(false, [&]() -> int {
    int rc = EnterRecordChange();
    if (rc != 0) return rc;
    Store& s = *store();
    const uint32_t r = current_;
    bool locked_here = false;
    if (!(flags_ & kHeld)) {
      if (s.lock_area().LockHold(r, false) != 0) return kRecordNotAvailable;
      locked_here = true;
    }
    HoldByteGuard guard(this, locked_here ? r : 0);
    RecordPtr stored = ExactData(s, table_, r);
    if (!stored) return kRecordNotAvailable;
    // The keys are built from the ANSI image, as every other write builds
    // them.
    LoadImage(desc_, oem_, stored->data(), reinterpret_cast<uint8_t*>(saved_.data()));
    s.Delete(stored);
    keys_->Maintain(nullptr, reinterpret_cast<const uint8_t*>(saved_.data()), r, false);
    Counter c = ReadCounter(s, table_, kDataCounterIndex);
    // The count never goes below zero.
    if (c.count > 0) --c.count;
    WriteCounter(s, table_, kDataCounterIndex, c);
    DeleteMemos(MemoTable{&s, table_, &desc_, oem_}, r);
    int end = EndStep();
    UnlockHoldByte(r);
    flags_ &= ~(kHeld | kWatched | kMemosNotLoaded);
    current_ = 0;
    return end;
  }));
}

// ---- fetch ------------------------------------------------------------------------

int Table::Fetch(const RecordPtr& found) {
  // Makes found the current record: locks its byte when a hold was requested, loads buffer_ and
  // saved_, and reads memos unless NoMemo was requested. Whatever happens, the previous current
  // record is released first.
  ReleaseCurrent();
  if (!found) return kRecordNotFound;
  Store& s = *store();
  uint32_t r = RecnoOfDataKey(found->key());
  if (flags_ & kHoldRequested) {
    if (s.lock_area().LockHold(r, false) != 0) {
      // Let the holder go on meanwhile: a reader that kept its access would
      // block the holder's commit, a writer its writes.
      int rc = GiveWay();
      return rc != 0 ? rc : int(kRecordAlreadyHeld);
    }
    // Requests are cleared only on success, so a retry by FetchWithRetry keeps asking for the
    // hold.
    flags_ |= kHeld;
  }
  LoadImage(desc_, oem_, found->data(), buffer_);
  saved_.assign(reinterpret_cast<const char*>(buffer_), desc_.record_length);
  current_ = r;
  MemoTable mt{&s, table_, &desc_, oem_};
  if (flags_ & kWatchRequested) {
    flags_ |= kWatched;
    saved_memos_.clear();
    // The watch snapshot is saved_ plus these memos, compared by PutRecord.
    if (!desc_.memos.empty()) ReadMemos(mt, r, &saved_memos_);
  }
  // memos_ keeps the values it had, and kMemosNotLoaded keeps PutRecord from writing them back.
  if (flags_ & kNoMemoRequested) {
    flags_ |= kMemosNotLoaded;
  } else if (!desc_.memos.empty()) {
    ReadMemos(mt, r, &memos_);
  }
  ClearRequests();
  return 0;
}

// Runs find and fetches its result, retrying while the record is held elsewhere. find runs again
// on each round, since the record may have changed or gone while waiting.
int Table::FetchWithRetry(const std::function<RecordPtr()>& find, int none_code) {
  ClearBlobMarksAfter(0);
  uint64_t start = platform::TickCountMs();
  while (true) {
    RecordPtr found = find();
    if (!found) {
      ReleaseCurrent();
      ClearRequests();
      return none_code;
    }
    int rc = Fetch(found);
    // CodeOf extracts the plain code, so any other outcome, success included, ends the retries.
    if (CodeOf(rc) != kRecordAlreadyHeld) {
      ClearRequests();
      return rc;
    }
    // A negative hold_limit_ retries without end; otherwise, for example with a limit of 3,
    // retries stop once more than 3000 ms have passed.
    if (hold_limit_ >= 0 && platform::TickCountMs() - start > uint64_t(hold_limit_) * 1000) {
      ClearRequests();
      return rc;
    }
    ::usleep(kHoldRetryPauseMs * 1000);
  }
}

// Maps a key entry to its data record; a null entry or a record number with no data record gives
// null.
RecordPtr Table::DataOfEntry(size_t key, const RecordPtr& entry) {
  if (!entry) return nullptr;
  return ExactData(*store(), table_, keys_->RecnoOf(key, *entry));
}

// Fetches by the key value currently in buffer_. A unique key looks up the entry built with record
// number 0 directly. A duplicate key takes the first entry after the bare prefix, which must still
// carry the prefix.
int Table::GetByKey(size_t key) {
  return Run(false, [&]() -> int {
    int rc = CheckKey(key);
    if (rc != 0) return rc;
    const KeyDesc& kd = desc_.keys[key];
    std::string value = keys_->Value(key, buffer_);
    std::string exact = EntryKey(table_, uint8_t(key), kd.dup(), value, 0);
    std::string prefix = KeyPrefix(table_, uint8_t(key)) + value;
    return FetchWithRetry(
        [&]() -> RecordPtr {
          RecordPtr e;
          if (kd.dup()) {
            e = keys_->EntryAfter(key, prefix);
            if (e && !StartsWith(e->key(), prefix)) e = nullptr;
          } else {
            e = keys_->ExactEntry(key, exact);
          }
          return DataOfEntry(key, e);
        },
        kRecordNotFound);
  });
}

// Pointer 0 finds nothing and reports not found.
int Table::GetByPointer(uint32_t pointer) {
  return Run(false, [&]() -> int {
    if (!is_open()) return kFileNotOpen;
    return FetchWithRetry([&] { return pointer ? ExactData(*store(), table_, pointer) : nullptr; }, kRecordNotFound);
  });
}

// A position shorter than four bytes has no record number and reports not found.
int Table::RegetFile(std::string_view position) {
  return Run(false, [&]() -> int {
    if (!is_open()) return kFileNotOpen;
    if (position.size() < 4) return kRecordNotFound;
    uint32_t r = GetBE32(position, 0);
    return FetchWithRetry([&] { return r ? ExactData(*store(), table_, r) : nullptr; }, kRecordNotFound);
  });
}

namespace {
// The key value carried by a position string, cut or padded to the key's
// value length.
std::string PositionValue(std::string_view position, size_t length) {
  // For example, a seven-byte position and length 5 give its three value bytes plus two zero
  // bytes; a four-byte position gives five zeros.
  std::string v(position.size() > 4 ? position.substr(4) : std::string_view());
  v.resize(length, '\0');
  return v;
}
}  // namespace

// Fetches the record of a position taken by PositionKey. The entry must still exist with that
// value and record number, so a record whose key changed since is not found.
int Table::RegetKey(size_t key, std::string_view position) {
  return Run(false, [&]() -> int {
    int rc = CheckKey(key);
    if (rc != 0) return rc;
    if (position.size() < 4) return kRecordNotFound;
    uint32_t r = GetBE32(position, 0);
    const KeyDesc& kd = desc_.keys[key];
    std::string value = PositionValue(position, desc_.ValueLength(keys_->components(key)));
    std::string ek = EntryKey(table_, uint8_t(key), kd.dup(), value, r);
    return FetchWithRetry(
        [&]() -> RecordPtr {
          RecordPtr e = keys_->ExactEntry(key, ek);
          if (!e || keys_->RecnoOf(key, *e) != r) return nullptr;
          return DataOfEntry(key, e);
        },
        kRecordNotFound);
  });
}

// ---- sequence -------------------------------------------------------------------

void Table::SetSequence(Sequence state, int key, std::string pos, uint32_t pointer) {
  // Stores a sequence start: key -1 means record order, pos holds a key value or data key, and
  // pointer a record number.
  seq_ = state;
  seq_key_ = key;
  pos_ = std::move(pos);
  seq_pointer_ = pointer;
}

// Next then starts at the first record and Previous at the last.
int Table::SetFile() {
  return Run(false, [&]() -> int {
    if (!is_open()) return kFileNotOpen;
    SetSequence(Sequence::kFileEdge, -1, "", 0);
    return 0;
  });
}

// Non-positive pointers mean the file edge; larger ones are cut to the 32-bit maximum.
int Table::SetFilePointer(int64_t pointer) {
  if (pointer <= 0) return SetFile();
  return Run(false, [&]() -> int {
    if (!is_open()) return kFileNotOpen;
    SetSequence(Sequence::kFileFromPointer, -1, "",
                uint32_t(std::min<int64_t>(pointer, 0xFFFFFFFF)));
    return 0;
  });
}

// Finds the first record by the key value in buffer_, then continues in record order (see
// StepCandidate).
int Table::SetFileKey(size_t key) { return SetOnKey(Sequence::kFileFromKeyValue, key, true, 0); }

// Starts at the first or last entry of the key, depending on the direction of the first step.
int Table::SetKey(size_t key) { return SetOnKey(Sequence::kKeyEdge, key, false, 0); }

// Key value from buffer_ plus a record number clamped to 0 through the 32-bit maximum, located as
// an exact entry.
int Table::SetKeyKeyPointer(size_t key, int64_t pointer) {
  return SetOnKey(Sequence::kKeyFromPosition, key, true,
                  uint32_t(std::clamp<int64_t>(pointer, 0, 0xFFFFFFFF)));
}

// Starts by the key value in buffer_ and continues in key order.
int Table::SetKeyKey(size_t key) { return SetOnKey(Sequence::kKeyFromValue, key, true, 0); }

// Non-positive pointers fall back to the key's edge.
int Table::SetKeyPointer(size_t key, int64_t pointer) {
  if (pointer <= 0) return SetKey(key);
  return SetOnKey(Sequence::kKeyFromPointer, key, false, uint32_t(std::min<int64_t>(pointer, 0xFFFFFFFF)));
}

// The key value is taken from buffer_ now; later changes to buffer_ do not move the sequence.
int Table::SetOnKey(Sequence state, size_t key, bool with_value, uint32_t pointer) {
  return Run(false, [&]() -> int {
    int rc = CheckKey(key);
    if (rc != 0) return rc;
    SetSequence(state, int(key), with_value ? keys_->Value(key, buffer_) : std::string(), pointer);
    return 0;
  });
}

// Continues in record order from the record number of a PositionFile string.
int Table::ResetFile(std::string_view position) {
  return Run(false, [&]() -> int {
    if (!is_open()) return kFileNotOpen;
    if (position.size() < 4) return kRecordNotFound;
    SetSequence(Sequence::kFileFromPointer, -1, "", GetBE32(position, 0));
    return 0;
  });
}

// Continues in key order from a PositionKey string, its value cut or padded to the key's value
// length.
int Table::ResetKey(size_t key, std::string_view position) {
  return Run(false, [&]() -> int {
    int rc = CheckKey(key);
    if (rc != 0) return rc;
    if (position.size() < 4) return kRecordNotFound;
    SetSequence(Sequence::kKeyFromPosition, int(key),
                PositionValue(position, desc_.ValueLength(keys_->components(key))), GetBE32(position, 0));
    return 0;
  });
}

// Finds the record the next step would land on without changing the sequence. The position and
// state to take if that record is fetched go to next_pos and next_state. Returns null when there
// is nothing in that direction.
RecordPtr Table::StepCandidate(bool forward, std::string* next_pos, Sequence* next_state) {
  Store& s = *store();
  const uint32_t t = table_;
  auto by_data = [&](RecordPtr d) {
    if (d) {
      // In record order the position is the data key itself, read back by RecnoOfDataKey.
      next_pos->assign(d->key());
      *next_state = Sequence::kRecordOrder;
    }
    return d;
  };
  if (seq_ == Sequence::kRecordOrder || seq_ == Sequence::kFileEdge ||
      seq_ == Sequence::kFileFromPointer) {
    if (seq_ == Sequence::kRecordOrder) {
      uint32_t r = RecnoOfDataKey(pos_);
      return by_data(forward ? DataAfter(s, t, r) : DataBefore(s, t, r));
    }
    if (seq_ == Sequence::kFileEdge) return by_data(forward ? FirstData(s, t) : LastData(s, t));
    RecordPtr d = ExactData(s, t, seq_pointer_);
    // A pointer to a record that is gone starts from its nearest neighbour in the direction of
    // travel.
    if (!d) d = forward ? DataAfter(s, t, seq_pointer_) : DataBefore(s, t, seq_pointer_);
    if (!d) d = LastData(s, t);
    return by_data(d);
  }
  // Key order (and state 4, which finds its first record by key).
  size_t k = size_t(seq_key_);
  // A key out of range or unbuilt ends the sequence.
  if (k >= desc_.keys.size() || keys_->StoreOf(k) == nullptr) return nullptr;
  const KeyDesc& kd = desc_.keys[k];
  RecordPtr e;
  switch (seq_) {
    case Sequence::kKeyOrder:
      e = forward ? keys_->EntryAfter(k, pos_) : keys_->EntryBefore(k, pos_);
      break;
    case Sequence::kKeyEdge:
      e = forward ? keys_->FirstEntry(k) : keys_->LastEntry(k);
      break;
    case Sequence::kKeyFromPosition: {
      // The entry key of value plus record number; when that entry is gone, the step starts from
      // its neighbour.
      std::string ek = EntryKey(t, uint8_t(k), kd.dup(), pos_, seq_pointer_);
      e = keys_->ExactEntry(k, ek);
      if (!e) e = forward ? keys_->EntryAfter(k, ek) : keys_->EntryBefore(k, ek);
      break;
    }
    case Sequence::kFileFromKeyValue:
    case Sequence::kKeyFromValue: {
      // Record number 0 forward and all ones backward bracket every duplicate of the value. With
      // entries AB/5 and AB/9, forward lands on AB/5, backward on AB/9.
      std::string ek = EntryKey(t, uint8_t(k), kd.dup(), pos_, forward ? 0 : 0xFFFFFFFFu);
      if (!kd.dup()) e = keys_->ExactEntry(k, ek);
      if (!e) e = forward ? keys_->EntryAfter(k, ek) : keys_->EntryBefore(k, ek);
      break;
    }
    case Sequence::kKeyFromPointer: {
      // An existing record is returned directly, and its entry key, computed from its loaded
      // image, becomes the key-order position.
      RecordPtr d = ExactData(s, t, seq_pointer_);
      if (d) {
        std::string image(desc_.record_length, '\0');
        LoadImage(desc_, oem_, d->data(), reinterpret_cast<uint8_t*>(image.data()));
        *next_pos = keys_->EntryKeyOf(k, reinterpret_cast<const uint8_t*>(image.data()), seq_pointer_);
        *next_state = Sequence::kKeyOrder;
        return d;
      }
      e = keys_->LastEntry(k);
      break;
    }
    default:
      return nullptr;
  }
  // An entry whose data record is missing is stepped over.
  RecordPtr d;
  // Walks on from entry to entry while their data records are missing.
  while (e && !(d = DataOfEntry(k, e))) {
    std::string at(e->key());
    e = forward ? keys_->EntryAfter(k, at) : keys_->EntryBefore(k, at);
  }
  if (!d) return nullptr;
  // A sequence started by key value continues in record order from the data record found.
  if (seq_ == Sequence::kFileFromKeyValue) {
    next_pos->assign(d->key());
    *next_state = Sequence::kRecordOrder;
  } else {
    next_pos->assign(e->key());
    *next_state = Sequence::kKeyOrder;
  }
  return d;
}

// Fetches the candidate from StepCandidate and advances the sequence only when that fetch
// succeeds. Running out of records ends the sequence; any other failure, such as a held record,
// leaves it where it was so the same step can be tried again.
int Table::Step(bool forward) {
  if (!is_open()) return kFileNotOpen;
  if (seq_ == Sequence::kNone) {
    ReleaseCurrent();
    ClearRequests();
    return kRecordNotAvailable;
  }
  std::string next_pos;
  Sequence next_state = seq_;
  int rc = FetchWithRetry([&] { return StepCandidate(forward, &next_pos, &next_state); }, kRecordNotAvailable);
  if (rc == 0) {
    pos_ = std::move(next_pos);
    seq_ = next_state;
  } else if (CodeOf(rc) == kRecordNotAvailable) {
    seq_ = Sequence::kNone;
  }
  return rc;
}

// One step forward inside the operation frame.
int Table::Next() {
  return Run(false, [&] { return Step(true); });
}

// One step backward inside the operation frame.
int Table::Previous() {
  return Run(false, [&] { return Step(false); });
}

// Moves the sequence count steps without fetching, so neither the current record nor buffer_
// changes. Positive counts go forward, negative ones backward, and running out of records stops
// early yet still returns 0.
int Table::Skip(int64_t count) {
  return Run(false, [&]() -> int {
    if (!is_open()) return kFileNotOpen;
    if (seq_ == Sequence::kNone) return kRecordNotAvailable;
    bool forward = count > 0;
    for (int64_t i = 0; i < (count < 0 ? -count : count); ++i) {
      std::string next_pos;
      Sequence next_state = seq_;
      if (!StepCandidate(forward, &next_pos, &next_state)) break;
      pos_ = std::move(next_pos);
      seq_ = next_state;
    }
    return 0;
  });
}

// True when a step backward would find no record.
int Table::Bof(bool* yes) { return AtEnd(false, yes); }

// True when a step forward would find no record.
int Table::Eof(bool* yes) { return AtEnd(true, yes); }

// Tries the step on copies of the state, so the sequence does not move; yes stays true on every
// error.
int Table::AtEnd(bool forward, bool* yes) {
  *yes = true;
  return Run(false, [&]() -> int {
    if (!is_open()) return kFileNotOpen;
    if (seq_ == Sequence::kNone) return kRecordNotAvailable;
    std::string p;
    Sequence st = seq_;
    *yes = StepCandidate(forward, &p, &st) == nullptr;
    return 0;
  });
}

// ---- positions and counts ---------------------------------------------------

int Table::PositionFile(std::string* out) {
  // A file position is just the four-byte number of the current record.
  out->clear();
  return Run(false, [&]() -> int {
    if (!is_open()) return kFileNotOpen;
    if (current_ == 0) return kRecordNotAvailable;
    *out = Be32(current_);
    return 0;
  });
}

// The key value comes from saved_, the image as last fetched or written, not from buffer_, whose
// edits have not reached the key yet.
int Table::PositionKey(size_t key, std::string* out) {
  out->clear();
  return Run(false, [&]() -> int {
    int rc = CheckKey(key);
    if (rc != 0) return rc;
    if (current_ == 0) return kRecordNotAvailable;
    *out = Be32(current_) + keys_->Value(key, reinterpret_cast<const uint8_t*>(saved_.data()));
    return 0;
  });
}

// Read from the table's data counter, which AddRecord increments and Delete decrements.
int Table::Records(uint64_t* count) {
  *count = 0;
  return Run(false, [&]() -> int {
    if (!is_open()) return kFileNotOpen;
    *count = ReadCounter(*store(), table_, kDataCounterIndex).count;
    return 0;
  });
}

// Read from the key's own counter.
int Table::RecordsKey(size_t key, uint64_t* count) {
  *count = 0;
  return Run(false, [&]() -> int {
    int rc = CheckKey(key);
    if (rc != 0) return rc;
    *count = keys_->GetCounter(key).count;
    return 0;
  });
}

// Size of the underlying file, not of this table alone.
int Table::Bytes(uint64_t* size) {
  *size = 0;
  return Run(false, [&]() -> int {
    if (!file_ || !store()->io().has_file()) return kFileNotOpen;
    return store()->io().file()->Size(size);
  });
}

// A negative key skips the key check and is passed to WouldDuplicate as it stands; with
// exclude_current the current record's own entries do not count.
int Table::Duplicate(int key, bool exclude_current, bool* yes) {
  *yes = false;
  return Run(false, [&]() -> int {
    if (!is_open()) return kFileNotOpen;
    if (key >= 0) {
      int rc = CheckKey(size_t(key));
      if (rc != 0) return rc;
    }
    std::optional<uint32_t> own;
    if (exclude_current && current_ != 0) own = current_;
    *yes = keys_->WouldDuplicate(key, buffer_, own);
    return 0;
  });
}

// ---- requests -------------------------------------------------------------------

int Table::Hold(int seconds) {
  // The hold is taken by the next fetch; seconds bounds how long FetchWithRetry waits for a record
  // held elsewhere.
  return Run(false, [&]() -> int {
    if (!is_open()) return kFileNotOpen;
    flags_ |= kHoldRequested;
    hold_limit_ = seconds < 0 ? kNoLimit : seconds;
    return 0;
  });
}

// The next fetch takes a snapshot that a later Put compares against.
int Table::Watch() {
  return Run(false, [&]() -> int {
    if (!is_open()) return kFileNotOpen;
    flags_ |= kWatchRequested;
    return 0;
  });
}

// The next fetch leaves memos unread and unwritable through Put.
int Table::NoMemo() {
  return Run(false, [&]() -> int {
    if (!is_open()) return kFileNotOpen;
    flags_ |= kNoMemoRequested;
    return 0;
  });
}

// Unlocks the hold but keeps the record current.
int Table::Release() {
  return Run(false, [&]() -> int {
    if (!is_open()) return kFileNotOpen;
    if (flags_ & kHeld) UnlockHoldByte(current_);
    flags_ &= ~kHeld;
    return 0;
  });
}

// Commits now and stops streaming; ended_ keeps Run from ending the operation again.
int Table::Flush() {
  return Run(false, [&]() -> int {
    if (!is_open()) return kFileNotOpen;
    stream_ = false;
    deferred_ = 0;
    ended_ = true;
    return store()->EndOperation();
  });
}

// Notes a view only when not streaming; the next EndView flushes once.
int Table::InView() {
  return Run(false, [&]() -> int {
    if (is_open() && !stream_) view_noted_ = true;
    return 0;
  });
}

// Runs outside Run itself; the Flush it calls has its own frame.
int Table::EndView() {
  if (!view_noted_) return 0;
  view_noted_ = false;
  return Flush();
}

// ---- builds --------------------------------------------------------------------

int Table::Build(const BuildOptions& options) {
  // Builds every key. Only when all keys were built and the build succeeded is the result
  // committed and the file truncated; a partial build leaves the ending to Run.
  return Run(false, [&]() -> int {
    int rc = CheckWrite();
    if (rc != 0) return rc;
    bool all_built = false;
    rc = BuildAllKeys(*keys_, oem_, options, &all_built);
    if (options.full_build) {
      // The build rewrote the collation record from the engine's tables.
      collation_ = Collation::Default();
      // The key strings must use the collation object the build left in force.
      keys_->set_strings({&collation_, oem_});
    }
    if (rc != 0 || !all_built) return rc;
    Store& s = *store();
    rc = s.Commit();
    if (rc == 0) rc = s.Truncate();
    return rc;
  });
}

// Only the range is checked, since the key may exist but still be unbuilt.
int Table::BuildKey(size_t key, const BuildOptions& options) {
  return Run(false, [&]() -> int {
    int rc = CheckWrite();
    if (rc != 0) return rc;
    if (key >= desc_.keys.size()) return kInvalidKeyFile;
    return kel::BuildKey(*keys_, key, options);
  });
}

// Replaces the key's index string and rebuilds it; an empty string is refused.
int Table::BuildIndex(size_t key, std::string_view spec, const BuildOptions& options) {
  return Run(false, [&]() -> int {
    int rc = CheckWrite();
    if (rc != 0) return rc;
    if (key >= desc_.keys.size()) return kInvalidKeyFile;
    if (spec.empty()) return kInvalidIndexString;
    rc = keys_->SetIndexString(key, spec);
    if (rc != 0) return rc;
    // A sequence on the index's old entries has nothing to stand on now.
    if (seq_key_ == int(key)) seq_ = Sequence::kNone;
    return kel::BuildKey(*keys_, key, options);
  });
}

// The mark field of the key's counter.
int Table::KeyMark(size_t key, uint32_t* mark) {
  *mark = 0;
  return Run(false, [&]() -> int {
    int rc = CheckKey(key);
    if (rc != 0) return rc;
    *mark = keys_->GetCounter(key).mark;
    return 0;
  });
}

// Works on an image given by the caller rather than buffer_; blank reports whether that key part
// of the image is blank.
int Table::KeyValue(size_t key, const uint8_t* image, std::string* value, bool* blank) {
  value->clear();
  *blank = true;
  return Run(false, [&]() -> int {
    if (!is_open()) return kFileNotOpen;
    if (key >= desc_.keys.size()) return kInvalidKeyFile;
    *blank = keys_->Blank(key, image);
    *value = keys_->Value(key, image);
    return 0;
  });
}

// ---- free value and table names ---------------------------------------------------

int Table::FreeValue(uint32_t* value) {
  *value = 0;
  // The free value is the mark field of the table's data counter, kept apart from the record
  // count.
  return Run(false, [&]() -> int {
    if (!is_open()) return kFileNotOpen;
    *value = ReadCounter(*store(), table_, kDataCounterIndex).mark;
    return 0;
  });
}

// Only the mark field is rewritten; the record count stays.
int Table::SetFreeValue(uint32_t value) {
  return Run(false, [&]() -> int {
    int rc = CheckWrite();
    if (rc != 0) return rc;
    Store& s = *store();
    rc = s.EnterWriteState();
    if (rc != 0) return rc;
    Counter c = ReadCounter(s, table_, kDataCounterIndex);
    c.mark = value;
    WriteCounter(s, table_, kDataCounterIndex, c);
    return 0;
  });
}

// Gives the first table name after after, or an empty name once no name record follows.
int Table::NextTableName(std::string_view after, std::string* name) {
  name->clear();
  return Run(false, [&]() -> int {
    if (!is_open()) return kFileNotOpen;
    RecordPtr r = store()->FindNext(NameKey(after));
    // The leading type byte tells a name record from others and is stripped from the result.
    if (r && !r->key().empty() && uint8_t(r->key()[0]) == kNameType) name->assign(r->key().substr(1));
    return 0;
  });
}

// Lists table names without opening this handle or touching its state; the file is reached
// read-only, deny-none. Access is begun and ended here only when not already open on the store. An
// internal error reports file-system error without latching anything.
int Table::ListTables(std::string_view name, const std::string& owner, std::vector<std::string>* names) {
  names->clear();
  OperationFrame frame{std::string(name)};
  TableName tn;
  int rc = SplitTableName(name, &tn);
  if (rc != 0) return rc;
  TableFileHandle file;
  rc = AcquireTableFile(tn.path, open_mode::kReadOnly | open_mode::kDenyNone, owner, &file);
  if (rc != 0) return rc;
  Store& s = *file->store;
  try {
    bool began = !s.access_open();
    if (began) {
      rc = s.BeginAccess();
      if (rc == 1) rc = kInvalidDataFile;
    }
    if (rc == 0) *names = ListTableNames(s);
    if (began) s.EndAccess();
  } catch (const InternalError&) {
    ReleaseTableFile(&file);
    return kFileSystemError;
  }
  int rel = ReleaseTableFile(&file);
  return rc != 0 ? rc : rel;
}

// ---- sequence marks -----------------------------------------------------------------

int Table::RestoreSequence(const SequenceMark& mark, uint32_t current) {
  // Puts back a saved sequence and current record. The mark's key must be built, or nothing
  // changes. current 0 means no current record; otherwise the record is fetched with the usual
  // hold retry, and the sequence is restored even when that fetch fails.
  return Run(false, [&]() -> int {
    if (!is_open()) return kFileNotOpen;
    if (mark.key >= 0 && (size_t(mark.key) >= desc_.keys.size() || keys_->StoreOf(size_t(mark.key)) == nullptr))
      return kKeyFileMustBeRebuilt;
    int rc = 0;
    if (current == 0) {
      ReleaseCurrent();
    } else {
      rc = FetchWithRetry([&] { return ExactData(*store(), table_, current); }, kRecordNotFound);
    }
    SetSequence(mark.sequence, mark.key, mark.position, mark.pointer);
    return rc;
  });
}

}  // namespace kel
