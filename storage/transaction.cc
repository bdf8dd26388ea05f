#include "storage/transaction.h"

#include <errno.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/clock.h"
#include "platform/ofd_lock.h"
#include "storage/container.h"
#include "storage/errors.h"
#include "storage/lock_area.h"
#include "storage/record_kinds.h"
#include "storage/store.h"
#include "storage/table.h"
#include "storage/table_name.h"

namespace kel {
namespace {

// A control file that answers 5 may be held by another process that denies
// reading; it is tried again a few times before the error stands.
constexpr int kControlOpenAttempts = 8;
constexpr int kControlOpenPauseMs = 250;
constexpr size_t kMaxIdData = 12000;

std::string IdKey(uint32_t id) {
  std::string k;
  PutLE32(k, id);
  return k;
}

// The data of an id record: the other control files of the transaction
// ('C' and the path) and its data files ('D' and the path), each followed
// by a zero byte. A transaction with one control file and no data files
// listed has a record without data.
std::string EncodeIdData(const std::vector<std::string>& controls, size_t self, const std::vector<std::string>& data) {
  std::string out;
  for (size_t i = 0; i < controls.size(); ++i) {
    if (i == self) continue;
    out += 'C' + controls[i];
    out.push_back('\0');
  }
  for (const std::string& d : data) {
    out += 'D' + d;
    out.push_back('\0');
  }
  return out;
}

// The entries of kind `kind` ('C' or 'D') of an id record's data.
std::vector<std::string> DecodeIdData(std::string_view data, char kind) {
  std::vector<std::string> out;
  while (!data.empty()) {
    size_t nul = data.find('\0');
    if (nul == std::string_view::npos) break;   // an unfinished name is no name
    if (nul > 1 && data[0] == kind) out.emplace_back(data.substr(1, nul - 1));
    data.remove_prefix(nul + 1);
  }
  return out;
}

// Whether the data file at `path` may hold a pending log: its header is
// read as it lies, without locks. A file that is gone holds none; one
// whose header cannot be read plainly (enciphered, damaged) may.
bool MayHoldPendingLog(const std::string& path) {
  std::unique_ptr<platform::File> f;
  platform::File::OpenOptions o;
  o.access = platform::File::Access::kRead;
  int rc = platform::File::Open(path, o, &f);
  if (CodeOf(rc) == kFileNotFound && OsErrorOf(rc) != ENOTDIR) return false;
  if (rc != 0) return true;
  uint8_t buf[kHeaderSize];
  int64_t got = f->ReadAt(0, buf, kHeaderSize);
  if (got == 0) return false;
  if (got < int64_t(kHeaderSize) || std::memcmp(buf + 14, "kElS", 4) != 0) return true;
  return GetLE32(std::string_view(reinterpret_cast<const char*>(buf), kHeaderSize), 6) !=
         GetLE32(std::string_view(reinterpret_cast<const char*>(buf), kHeaderSize), 10);
}

// Runs a step on a control file; an internal error in it (a damaged control
// file) is answered as 90 instead of ending the whole commit.
template <typename Fn>
int OnControl(Store* store, Fn fn) {
  try {
    return fn();
  } catch (const AccessFailure& e) {
    if (store) store->Discard();
    return e.code();
  } catch (const InternalError&) {
    if (store) store->Discard();
    return kFileSystemError;
  }
}

int OpenControlForWriting(const std::string& path, std::unique_ptr<Store>* out) {
  std::unique_ptr<platform::File> file;
  int rc = OpenTableFile(path, open_mode::kReadWrite | open_mode::kDenyNone | open_mode::kCreate, &file);
  if (rc != 0) return rc;
  *out = std::make_unique<Store>(std::move(file), SharingClass::kShared);
  return 0;
}

int BeginWriting(Store& c) {
  int rc = c.EnterWriteState();
  if (rc != 0) return rc;
  rc = c.BeginAccess();
  return rc == 1 ? int(kInvalidDataFile) : rc;
}

// Inserts the id record; 17 (exists) when the id is taken there.
constexpr int kIdTaken = 17;
int InsertId(Store& c, uint32_t id, const std::string& data) {
  return OnControl(&c, [&]() -> int {
    int rc = BeginWriting(c);
    if (rc != 0) return rc;
    if (c.FindExact(IdKey(id))) {
      c.EndOperation();
      return kIdTaken;
    }
    // Owned while the transaction runs: nobody sweeps it meanwhile.
    if (c.lock_area().LockHold(id, false) != 0) {
      c.EndOperation();
      return kIdTaken;
    }
    c.Insert(MakeRecord(IdKey(id), data));
    rc = c.Commit();
    int end = c.EndOperation();
    if (rc != 0 || end != 0) c.lock_area().UnlockHold(id);
    return rc != 0 ? rc : end;
  });
}

int RemoveId(Store& c, uint32_t id) {
  return OnControl(&c, [&]() -> int {
    int rc = BeginWriting(c);
    if (rc != 0) return rc;
    if (RecordPtr r = c.FindExact(IdKey(id))) c.Delete(r);
    rc = c.Commit();
    int end = c.EndOperation();
    if (rc == 0 && end == 0) c.lock_area().UnlockHold(id);
    return rc != 0 ? rc : end;
  });
}

// Removes the ids of transactions that are over: no process owns them any
// more (their owner keeps the id's hold byte of the control file locked
// while it runs) and none of their data files may still hold a pending log
// that the id has to decide. Answers the number removed.
size_t SweepControlFile(Store& c, uint32_t keep) {
  size_t removed = 0;
  OnControl(&c, [&]() -> int {
    int rc = BeginWriting(c);
    if (rc != 0) return rc;
    std::vector<RecordPtr> dead;
    std::string at;
    for (RecordPtr r = c.First(); r; r = c.FindNext(at)) {
      at.assign(r->key());
      if (r->key().size() != 4) continue;
      const uint32_t id = GetLE32(r->key(), 0);
      if (id == keep || c.lock_area().holds(id)) continue;
      if (c.lock_area().LockHold(id, false) != 0) continue;   // its owner is alive
      c.lock_area().UnlockHold(id);
      bool needed = false;
      for (const std::string& d : DecodeIdData(r->data(), 'D')) needed = needed || MayHoldPendingLog(d);
      // A record listing no data files (written by another implementation)
      // cannot be judged: it stays.
      if (!needed && !DecodeIdData(r->data(), 'D').empty()) dead.push_back(r);
    }
    for (const RecordPtr& r : dead) c.Delete(r);
    removed = dead.size();
    rc = c.Commit();
    int end = c.EndOperation();
    return rc != 0 ? rc : end;
  });
  return removed;
}

// Looks for `id` in the control file at `path`, read only: 0 with *found
// (and *data, the id record's data), or the error that kept it from
// looking. A file that does not exist holds nothing.
int ReadControl(const std::string& path, uint32_t id, bool* found, std::string* data) {
  *found = false;
  std::unique_ptr<platform::File> file;
  int rc = 0;
  for (int attempt = 0; attempt < kControlOpenAttempts; ++attempt) {
    if (attempt > 0) ::usleep(kControlOpenPauseMs * 1000);
    rc = OpenTableFile(path, open_mode::kReadOnly | open_mode::kDenyNone, &file);
    if (CodeOf(rc) != kAccessDenied) break;
  }
  if (CodeOf(rc) == kFileNotFound) return 0;   // ENOTDIR too: a directory on the way is a file
  if (rc != 0) return rc;
  Store c(std::move(file), SharingClass::kShared);
  rc = c.BeginAccess();
  if (rc != 0) return rc == 1 ? int(kInvalidDataFile) : rc;
  RecordPtr r = c.FindExact(IdKey(id));
  c.EndAccess();
  *found = r != nullptr;
  if (r && data) data->assign(r->data());
  return 0;
}

}  // namespace

struct TransactionSet::Enlisted {
  TableFileHandle file;
  Store& store() { return *file->store; }
};

TransactionSet::TransactionSet() = default;
TransactionSet::~TransactionSet() = default;

TransactionSet& Transactions() {
  static auto* set = new TransactionSet();
  return *set;
}

std::string DefaultControlPath(std::string_view data_path) {
  size_t slash = data_path.rfind('/');
  std::string dir(slash == std::string_view::npos ? std::string_view() : data_path.substr(0, slash + 1));
  return dir + kControlFileName;
}

std::string EncodeMarker(uint32_t id, std::string_view name) {
  std::string data;
  PutLE32(data, id);
  data.append(name);
  data.push_back('\0');
  return data;
}

bool DecodeMarker(std::string_view data, uint32_t* id, std::string* name) {
  if (data.size() < 5) return false;
  size_t nul = data.find('\0', 4);
  if (nul == std::string_view::npos || nul == 4 || nul - 4 > kMaxControlPath) return false;
  *id = GetLE32(data, 0);
  name->assign(data.substr(4, nul - 4));
  return true;
}

bool MarkerFollowsSibling(std::string_view name) { return !name.empty() && name[0] == '<'; }

int CheckPendingTransaction(const std::string& data_path, const Record& marker, bool* roll_back) {
  *roll_back = false;
  uint32_t id = 0;
  std::string name;
  if (!DecodeMarker(marker.data(), &id, &name)) return kInvalidDataFile;
  const std::string own = name == kDefaultControlMarker ? DefaultControlPath(data_path) : name;
  bool found = false;
  std::string others;
  int rc = ReadControl(own, id, &found, &others);
  if (rc != 0 || !found) return rc;
  // Pending here. The id leaves the control files of a transaction one
  // after the other once every file has its log: if any of them has lost
  // it already, the transaction was decided.
  for (const std::string& other : DecodeIdData(others, 'C')) {
    bool there = false;
    rc = ReadControl(other, id, &there, nullptr);
    if (rc != 0 || !there) return rc;
  }
  *roll_back = true;
  return 0;
}

void InstallRecoveryCheck(Store& store, const std::string& data_path) {
  store.SetRecoveryCheck(
      [data_path](const Record& marker, bool* roll_back) { return CheckPendingTransaction(data_path, marker, roll_back); });
}

// ---- the set ----------------------------------------------------------------------

bool TransactionSet::active() const { return !files_.empty(); }
size_t TransactionSet::size() const { return files_.size(); }

bool TransactionSet::enlisted(const Table& table) const {
  for (const auto& e : files_)
    if (table.file_ && e->file.get() == table.file_.get()) return true;
  return false;
}

std::string TransactionSet::SetControlFile(std::string_view name) {
  previous_control_file_ = control_file_;
  control_file_.assign(name);
  return previous_control_file_;
}

std::vector<std::string> TransactionSet::TakeLeftoverReport() {
  std::vector<std::string> out;
  out.swap(leftovers_);
  return out;
}

uint32_t TransactionSet::DrawId() {
  time_t now = ::time(nullptr);
  struct tm local {};
  ::localtime_r(&now, &local);
  uint32_t id = uint32_t(::timegm(&local));
  // Two transactions in one second still get distinct ids: an id that
  // outlives its transaction in a control file must never stand for a
  // later one.
  if (id <= last_id_) id = last_id_ + 1;
  last_id_ = id;
  return id;
}

int TransactionSet::Logout(Table& table, int seconds) {
  return table.Run(false, [&] { return LogoutFile(table, seconds); });
}

int TransactionSet::LogoutFile(Table& table, int seconds) {
  if (!table.is_open()) return kFileNotOpen;
  TableFile* tf = table.file_.get();
  Store& s = *tf->store;
  bool known = false;
  for (const auto& e : files_) known = known || e->file.get() == tf;
  if (!known) {
    if (control_file_.empty()) {
      std::string path = DefaultControlPath(tf->path);
      if (path.size() > kMaxControlPath) return kInvalidFilename;
      if (std::find(paths_.begin(), paths_.end(), path) == paths_.end()) {
        if (paths_.size() >= kMaxControlPaths) RaiseInternal(kErrTooManyControlFiles);
        paths_.push_back(path);
      }
    }
    // What was changed before the transaction began (stream mode) is not
    // part of it.
    int rc = s.Commit();
    if (rc != 0) return rc;
    auto e = std::make_unique<Enlisted>();
    e->file = table.file_;
    files_.insert(files_.begin(), std::move(e));
    s.set_enlisted(true);
  }
  int rc = s.EnterWriteState();
  if (rc != 0 || seconds <= 0 || known) return rc;
  // Framed with a time limit: the writer's access now, or the file leaves
  // the transaction again.
  const uint64_t start = platform::TickCountMs();
  for (;;) {
    rc = s.TryBeginWriteAccess();
    if (rc == 1) rc = kInvalidDataFile;
    if (rc != platform::kLockViolation) break;
    if (platform::TickCountMs() - start >= uint64_t(seconds) * 1000) {
      rc = kFileAlreadyLocked;
      break;
    }
    ::usleep(Table::kWriteWaitPauseMs * 1000);
  }
  if (rc != 0) {
    files_.erase(files_.begin());
    s.set_enlisted(false);
    s.EndOperation();
  }
  return rc;
}

int TransactionSet::Commit(Table& table) {
  if (table.latched() != 0) {
    // A latched table answers 90 to its COMMIT; the transaction, which has
    // lost that table's changes, is not left holding its files.
    Rollback();
    SetLastFileError(table.latched(), kDataCorruptionText);
    return kFileSystemError;
  }
  return table.Run(false, [&] { return CommitSet(); });
}

int TransactionSet::Commit() {
  OperationFrame frame("");
  try {
    return CommitSet();
  } catch (const AccessFailure& e) {
    return e.code();
  } catch (const InternalError&) {
    return kFileSystemError;
  }
}

int TransactionSet::Rollback(Table& table) {
  OperationFrame frame(table.display_name());
  return Rollback();
}

int TransactionSet::Rollback() {
  Finish();
  return 0;
}

int TransactionSet::CommitSet() {
  try {
    bool lost = false;
    std::vector<Enlisted*> changed;
    for (auto& e : files_) {
      Store& s = e->store();
      lost = lost || s.enlisted_changes_lost();
      s.set_enlisted(false);
      if (s.has_uncommitted_changes()) changed.push_back(e.get());
    }
    int rc = 0;
    if (lost) {
      // An operation of the transaction failed half-way and its file's
      // changes are gone: the rest must not commit without them.
      SetLastFileError(kFileSystemError, kDataCorruptionText);
      rc = kFileSystemError;
    } else if (changed.size() == 1) {
      rc = changed[0]->store().Commit();
    } else if (changed.size() > 1) {
      rc = CommitMany(changed);
    }
    Finish();
    return rc;
  } catch (...) {
    Finish();
    throw;
  }
}

// A control file's own commit (an id in or out) whose copy home failed
// stands, and answered 0; its log rolls forward at the next access. The
// report says so.
void TransactionSet::NoteDeferredErrors(const std::vector<std::unique_ptr<Store>>& stores,
                                        const std::vector<std::string>& controls) {
  for (size_t i = 0; i < stores.size(); ++i)
    if (stores[i])
      if (int err = stores[i]->TakeDeferredError())
        leftovers_.push_back(controls[i] + ": the copy home of a committed change failed (" + ErrorMessage(err) +
                             "); its log is complete and the next access rolls it forward");
}

int TransactionSet::CommitMany(std::vector<Enlisted*>& changed) {
  // The control files, and the name each marker carries.
  std::vector<std::string> controls;
  std::string marker_name = kDefaultControlMarker;
  if (!control_file_.empty()) {
    std::string full;
    if (CompletePath(control_file_, "", &full) != 0 || full.size() > kMaxControlPath) return kInvalidFilename;
    controls.push_back(full);
    marker_name = full;
  } else {
    for (Enlisted* e : changed) {
      std::string path = DefaultControlPath(e->file->path);
      if (path.size() > kMaxControlPath) return kInvalidFilename;
      if (std::find(controls.begin(), controls.end(), path) == controls.end()) controls.push_back(path);
    }
  }
  const size_t n = controls.size();
  std::vector<std::unique_ptr<Store>> stores(n);
  std::vector<bool> holds(n, false);
  std::vector<bool> swept(n, false);
  std::vector<std::string> data_paths;
  for (Enlisted* e : changed) data_paths.push_back(e->file->path);
  uint32_t id = DrawId();

  auto remove_ids = [&](const char* why) {
    for (size_t i = 0; i < n; ++i) {
      if (!holds[i]) continue;
      int rc = RemoveId(*stores[i], id);
      if (rc == 0) {
        holds[i] = false;
      } else {
        leftovers_.push_back(controls[i] + ": id " + std::to_string(id) + " left behind (" + why + ", " +
                             ErrorMessage(rc) + ")");
      }
    }
  };

  // Step 1: the id into every control file, durably.
  int rc = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!stores[i]) {
      rc = OpenControlForWriting(controls[i], &stores[i]);
      if (rc != 0) break;
    }
    if (!swept[i]) {
      SweepControlFile(*stores[i], id);
      swept[i] = true;
    }
    std::string data = EncodeIdData(controls, i, data_paths);
    // A record must fit a page: a transaction of very many files lists
    // only its control files (its id is then never swept).
    if (data.size() > kMaxIdData) data = EncodeIdData(controls, i, {});
    if (data.size() > kMaxIdData) data.clear();
    rc = InsertId(*stores[i], id, data);
    if (rc == kIdTaken) {
      // Taken in this control file: the ids already placed go again, and
      // the next id is tried everywhere.
      remove_ids("id taken elsewhere");
      for (size_t k = 0; k < n; ++k)
        if (holds[k]) return kAccessDenied;
      id = last_id_ = id + 1;
      i = size_t(-1);
      rc = 0;
      continue;
    }
    if (rc != 0) break;
    holds[i] = true;
  }
  if (rc != 0) {
    remove_ids("control file failed");
    NoteDeferredErrors(stores, controls);
    return rc;
  }
  NoteDeferredErrors(stores, controls);

  if (hook_) hook_("ids");

  // Step 2: marker and phase 0 of every changed file.
  size_t logged = 0;
  bool unsure = false;   // a file may keep a pointed log nobody abandoned
  // Not decided: every log written goes, and only then the ids, which must
  // keep deciding "back" for any log that could not be abandoned.
  auto undo = [&](int code) {
    for (size_t j = 0; j < logged; ++j)
      if (changed[j]->store().AbandonLog() != 0) unsure = true;
    if (!unsure) {
      remove_ids("transaction failed");
    } else {
      for (size_t i = 0; i < n; ++i)
        if (holds[i])
          leftovers_.push_back(controls[i] + ": id " + std::to_string(id) + " kept for a log that stays pending");
    }
    for (Enlisted* e : changed) e->store().Discard();
    NoteDeferredErrors(stores, controls);
    return code;
  };
  try {
    for (Enlisted* e : changed) {
      Store& s = e->store();
      std::string data = EncodeMarker(id, marker_name);
      if (RecordPtr m = s.FindExact(MarkerKey())) {
        s.ReplaceData(m, data);
      } else {
        s.Insert(MakeRecord(MarkerKey(), data));
      }
      rc = s.CommitPhase0();
      if (rc != 0) {
        unsure = s.log_may_be_pending();
        break;
      }
      ++logged;
    }
  } catch (...) {
    undo(0);
    throw;
  }
  if (rc != 0) return undo(rc);

  if (hook_) hook_("logged");

  // Step 3: the decision. Once the id has left any control file the
  // transaction is committed: recovery finds a control file without it.
  size_t removed = 0;
  int first_error = 0;
  std::vector<int> remove_errors(n, 0);
  for (size_t i = 0; i < n; ++i) {
    int r = RemoveId(*stores[i], id);
    if (r == 0) {
      holds[i] = false;
      ++removed;
    } else {
      remove_errors[i] = r;
      if (first_error == 0) first_error = r;
    }
  }
  if (removed == 0) return undo(first_error);
  for (size_t i = 0; i < n; ++i)
    if (holds[i])
      leftovers_.push_back(controls[i] + ": id " + std::to_string(id) + " left behind (decided elsewhere; " +
                           ErrorMessage(remove_errors[i]) + ")");
  NoteDeferredErrors(stores, controls);
  if (hook_) hook_("decided");
  stores.clear();

  // Step 4: the pages home. A copy that fails leaves a complete log that
  // the next access of the file rolls forward: the transaction stands.
  for (Enlisted* e : changed) {
    e->store().CommitPhase1();
    if (int err = e->store().TakeDeferredError())
      leftovers_.push_back(e->file->path + ": the copy home of the committed transaction failed (" +
                           ErrorMessage(err) + "); its log is complete and the next access rolls it forward");
  }
  return 0;
}

void TransactionSet::Finish() {
  std::vector<std::unique_ptr<Enlisted>> files;
  files.swap(files_);
  paths_.clear();
  for (auto& e : files) {
    Store& s = e->store();
    s.set_enlisted(false);
    try {
      s.Discard();
      s.EndOperation();
    } catch (const InternalError&) {
      s.EndAccess();
    }
  }
  for (auto& e : files) ReleaseTableFile(&e->file);
}

}  // namespace kel
