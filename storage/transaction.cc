#include "storage/transaction.h"

#include <errno.h>
#include <time.h>
#include <unistd.h>

#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <random>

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
// Format byte of the data this version writes (markers and id records).
constexpr uint8_t kPathFreeFormat = 2;
// A decision record whose list of data files did not fit.
constexpr uint16_t kDataListIncomplete = 0xFFFF;

std::string IdKey(uint32_t id) {
  std::string k;
  PutLE32(k, id);
  return k;
}

void PutLE64(std::string& out, uint64_t v) {
  PutLE32(out, uint32_t(v));
  PutLE32(out, uint32_t(v >> 32));
}
uint64_t GetLE64(std::string_view b, size_t at) { return uint64_t(GetLE32(b, at)) | uint64_t(GetLE32(b, at + 4)) << 32; }

uint64_t RandomIdentity() {
  std::random_device rd;
  uint64_t v = 0;
  while (v == 0) v = (uint64_t(rd()) << 32) ^ uint64_t(rd()) ^ (uint64_t(::getpid()) << 16) ^ uint64_t(::time(nullptr));
  return v;
}

// ---- paths ------------------------------------------------------------------------

std::string DirOf(std::string_view path) {
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1));
}
std::string BaseOf(std::string_view path) {
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The directory of `path` with every link and "." or ".." resolved, ending
// in "/"; "" when it cannot be resolved.
std::string PhysicalDir(const std::string& path) {
  std::string dir = DirOf(path);
  if (dir.empty()) dir = ".";
  char buf[PATH_MAX];
  if (!::realpath(dir.c_str(), buf)) return "";
  std::string out(buf);
  if (out.empty() || out.back() != '/') out.push_back('/');
  return out;
}

// The way from the directory `from` to the path `to`, both absolute and
// resolved (`from` ends in "/"), by ".." and names.
std::string RelativeTo(const std::string& from, const std::string& to) {
  size_t common = 0;
  for (size_t i = 0; i < from.size() && i < to.size() && from[i] == to[i]; ++i)
    if (from[i] == '/') common = i + 1;
  std::string out;
  for (size_t i = common; i < from.size(); ++i)
    if (from[i] == '/') out += "../";
  return out + to.substr(common);
}

// A path stored relative to the directory `base` (as this station reaches
// it): "" stands for `default_name` there; an absolute one stays.
std::string Resolve(const std::string& base, const std::string& stored, const char* default_name) {
  if (stored.empty()) return base + default_name;
  if (stored[0] == '/') return stored;
  return base + stored;
}

// ---- id records ------------------------------------------------------------------------

// Data of a decision record: the format byte, the transaction's identity,
// the number of data files and their paths relative to the control file's
// directory, each followed by a zero byte.
std::string EncodeDecision(uint64_t identity, const std::vector<std::string>& data_files) {
  std::string out(1, char(kPathFreeFormat));
  PutLE64(out, identity);
  std::string list;
  for (const std::string& d : data_files) {
    list += d;
    list.push_back('\0');
  }
  uint16_t n = uint16_t(data_files.size());
  if (list.size() + 11 > kMaxIdData || data_files.size() >= kDataListIncomplete) {
    n = kDataListIncomplete;
    list.clear();
  }
  out.push_back(char(n & 0xFF));
  out.push_back(char(n >> 8));
  return out + list;
}

}  // namespace

int DecodeIdRecord(std::string_view data, IdRecord* out) {
  *out = IdRecord();
  if (data.empty()) {
    out->shape = IdRecord::kPending;
    return 0;
  }
  if (uint8_t(data[0]) == kPathFreeFormat) {
    if (data.size() < 11) return kInvalidDataFile;
    out->shape = IdRecord::kDecision;
    out->identity = GetLE64(data, 1);
    const uint16_t n = uint16_t(uint8_t(data[9]) | uint8_t(data[10]) << 8);
    std::string_view rest = data.substr(11);
    if (n == kDataListIncomplete) {
      out->list_complete = false;
      return rest.empty() ? 0 : int(kInvalidDataFile);
    }
    for (uint16_t i = 0; i < n; ++i) {
      size_t nul = rest.find('\0');
      if (nul == std::string_view::npos || nul == 0 || nul > kMaxControlPath) return kInvalidDataFile;
      out->data_files.emplace_back(rest.substr(0, nul));
      rest.remove_prefix(nul + 1);
    }
    return rest.empty() ? 0 : int(kInvalidDataFile);
  }
  // The shape of earlier versions: 'C' and another control file, 'D' and a
  // data file, absolute, each followed by a zero byte.
  out->shape = IdRecord::kPendingListed;
  while (!data.empty()) {
    size_t nul = data.find('\0');
    if (nul == std::string_view::npos || nul < 2 || nul - 1 > kMaxControlPath) return kInvalidDataFile;
    if (data[0] == 'C') {
      out->controls.emplace_back(data.substr(1, nul - 1));
    } else if (data[0] == 'D') {
      out->data_files.emplace_back(data.substr(1, nul - 1));
    } else {
      return kInvalidDataFile;
    }
    data.remove_prefix(nul + 1);
  }
  return 0;
}

namespace {

// Whether the data file at `path` may hold a pending log: its header is
// read as it lies, without locks. Only a file found whose header says
// plainly that no log is pending holds none.
bool MayHoldPendingLog(const std::string& path) {
  std::unique_ptr<platform::File> f;
  platform::File::OpenOptions o;
  o.access = platform::File::Access::kRead;
  if (platform::File::Open(path, o, &f) != 0) return true;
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
  if (rc != 0) {
    SetLastFileError(rc, "the transaction control file " + path + " cannot be opened for writing");
    return rc;
  }
  *out = std::make_unique<Store>(std::move(file), SharingClass::kShared);
  return 0;
}

int BeginWriting(Store& c) {
  int rc = c.EnterWriteState();
  if (rc != 0) return rc;
  rc = c.BeginAccess();
  return rc == 1 ? int(kInvalidDataFile) : rc;
}

// Whether a control file lies at `path`: 0 with the open file, kFileNotFound
// (its error text naming the file) when nothing is there, or the open's error.
int OpenControlForReading(const std::string& path, std::unique_ptr<platform::File>* file) {
  int rc = 0;
  for (int attempt = 0; attempt < kControlOpenAttempts; ++attempt) {
    if (attempt > 0) ::usleep(kControlOpenPauseMs * 1000);
    rc = OpenTableFile(path, open_mode::kReadOnly | open_mode::kDenyNone, file);
    if (CodeOf(rc) != kAccessDenied) break;
  }
  if (CodeOf(rc) == kFileNotFound) {   // ENOTDIR too: a directory on the way is a file
    SetLastFileError(kFileNotFound, "the transaction control file " + path +
                                        " is missing: the pending log cannot be decided until it is found");
    return kFileNotFound;
  }
  if (rc != 0) SetLastFileError(rc, "the transaction control file " + path + " cannot be read");
  return rc;
}

// Looks for `id` in the control file at `path`, read only: 0 with *found
// (and *data, the id record's data), or the error that kept it from
// looking; a control file that is not there is kFileNotFound.
int ReadControl(const std::string& path, uint32_t id, bool* found, std::string* data) {
  *found = false;
  std::unique_ptr<platform::File> file;
  int rc = OpenControlForReading(path, &file);
  if (rc != 0) return rc;
  Store c(std::move(file), SharingClass::kShared);
  rc = c.BeginAccess();
  if (rc != 0) {
    SetLastFileError(rc == 1 ? int(kInvalidDataFile) : rc, "the transaction control file " + path + " cannot be read");
    return rc == 1 ? int(kInvalidDataFile) : rc;
  }
  RecordPtr r = c.FindExact(IdKey(id));
  c.EndAccess();
  *found = r != nullptr;
  if (r && data) data->assign(r->data());
  return 0;
}

// The decision of a pending log whose marker is of this version's shape.
int CheckPathFree(const std::string& data_path, const MarkerData& m, const Header& logged, bool* roll_back) {
  // The marker stays after its transaction; a later commit's log that
  // carries it along is not the transaction's (it belongs to the commit
  // whose change count it names).
  if (m.stamp != logged.change_count) return 0;
  const std::string control = Resolve(DirOf(data_path), m.control, kControlFileName);
  bool found = false;
  std::string data;
  int rc = ReadControl(control, m.id, &found, &data);
  if (rc != 0) return rc;
  IdRecord rec;
  if (found && DecodeIdRecord(data, &rec) != 0) {
    SetLastFileError(kInvalidDataFile, "the transaction control file " + control + " holds id " +
                                           std::to_string(m.id) + " in a shape no version writes");
    return kInvalidDataFile;
  }
  // Committed only when the control file holds this very transaction's
  // decision: a pending id of the earlier shape, or the decision of another
  // transaction that drew the same id, is no decision of this one.
  *roll_back = !(found && rec.shape == IdRecord::kDecision && rec.identity == m.identity);
  return 0;
}

// Where a control file that an earlier version listed by its absolute path
// lies now: that path, or (moved, or reached by another path here) the
// same place relative to the data file's own directory, derived from the
// data files the record lists. "" when neither can be found.
std::string FindListedControl(const std::string& listed, const IdRecord& rec, const std::string& own_dir,
                              const std::string& own_base, const std::vector<std::string>& other_controls) {
  if (platform::PathExists(listed)) return listed;
  // The committer's directory of this data file: the directory of a listed
  // data file of this name whose directory holds none of the other control
  // files (this file's control file is never among them).
  std::string old_dir;
  for (const std::string& d : rec.data_files) {
    if (BaseOf(d) != own_base) continue;
    const std::string dir = DirOf(d);
    bool other = false;
    for (const std::string& c : other_controls) other = other || DirOf(c) == dir;
    if (other) continue;
    if (!old_dir.empty() && old_dir != dir) return "";   // ambiguous
    old_dir = dir;
  }
  if (old_dir.empty() || old_dir[0] != '/' || listed.empty() || listed[0] != '/') return "";
  const std::string moved = own_dir + RelativeTo(old_dir, listed);
  return platform::PathExists(moved) ? moved : "";
}

// The decision of a pending log whose marker has the shape of earlier
// versions: its id still pending in every control file of the transaction
// rolls back; missing from any of them, the transaction was decided.
int CheckListed(const std::string& data_path, uint32_t id, const std::string& name, const Header& logged,
                bool* roll_back) {
  // This version writes no marker of this shape: in a log it committed, such
  // a marker is a leftover of an earlier transaction.
  if (logged.commit_format >= kCommitFormat) return 0;
  const std::string own = name == kDefaultControlMarker ? DefaultControlPath(data_path) : name;
  bool found = false;
  std::string data;
  int rc = ReadControl(own, id, &found, &data);
  if (rc != 0 || !found) return rc;
  IdRecord rec;
  if (DecodeIdRecord(data, &rec) != 0) {
    SetLastFileError(kInvalidDataFile, "the transaction control file " + own + " holds id " + std::to_string(id) +
                                           " in a shape no version writes");
    return kInvalidDataFile;
  }
  if (rec.shape == IdRecord::kDecision) {
    // Not a pending id of the earlier shape: the transaction it stood for
    // was decided.
    return 0;
  }
  for (const std::string& listed : rec.controls) {
    std::string other = FindListedControl(listed, rec, DirOf(data_path), BaseOf(data_path), rec.controls);
    if (other.empty()) {
      SetLastFileError(kFileNotFound, "the transaction control file " + listed +
                                          " is missing: the pending log cannot be decided until it is found");
      return kFileNotFound;
    }
    bool there = false;
    rc = ReadControl(other, id, &there, nullptr);
    if (rc != 0 || !there) return rc;
  }
  *roll_back = true;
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

std::string DefaultControlPath(std::string_view data_path) { return DirOf(data_path) + kControlFileName; }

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

std::string EncodeMarkerData(const MarkerData& m) {
  std::string data;
  PutLE32(data, m.id);
  data.push_back('\0');
  data.push_back(char(kPathFreeFormat));
  PutLE64(data, m.identity);
  PutLE32(data, m.stamp);
  data.append(m.control);
  data.push_back('\0');
  return data;
}

int DecodeMarkerData(std::string_view data, MarkerData* out) {
  *out = MarkerData();
  if (data.size() >= 5 && data[4] == '\0') {
    if (data.size() < 19 || uint8_t(data[5]) != kPathFreeFormat) return kInvalidDataFile;
    size_t nul = data.find('\0', 18);
    if (nul == std::string_view::npos || nul + 1 != data.size() || nul - 18 > kMaxControlPath) return kInvalidDataFile;
    out->path_free = true;
    out->id = GetLE32(data, 0);
    out->identity = GetLE64(data, 6);
    out->stamp = GetLE32(data, 14);
    out->control.assign(data.substr(18, nul - 18));
    return 0;
  }
  if (!DecodeMarker(data, &out->id, &out->control)) return kInvalidDataFile;
  return 0;
}

bool MarkerFollowsSibling(std::string_view name) { return !name.empty() && name[0] == '<'; }

int CheckPendingTransaction(const std::string& data_path, const Record& marker, const Header& logged,
                            bool* roll_back) {
  *roll_back = false;
  MarkerData m;
  if (DecodeMarkerData(marker.data(), &m) != 0) {
    SetLastFileError(kInvalidDataFile, data_path + ": its transaction marker is malformed; the pending log is not decided");
    return kInvalidDataFile;
  }
  if (m.path_free) return CheckPathFree(data_path, m, logged, roll_back);
  return CheckListed(data_path, m.id, m.control, logged, roll_back);
}

void InstallRecoveryCheck(Store& store, const std::string& data_path) {
  platform::FileId id{};
  if (!store.in_memory() && store.io().file()) id = store.io().file()->id();
  store.SetRecoveryCheck([data_path, id](const Record& marker, const Header& logged, bool* roll_back) {
    // The control files are found from the data file's name: a name that
    // now leads to another file (replaced under this open station) would
    // find another transaction's.
    platform::FileId now{};
    if (id.ino != 0 && (platform::IdentifyFile(data_path, &now) != 0 || !(now == id))) {
      SetLastFileError(kAccessDenied, data_path + " was replaced or removed while open: its pending log is not decided");
      return int(kAccessDenied);
    }
    return CheckPendingTransaction(data_path, marker, logged, roll_back);
  });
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

int TransactionSet::CommitMany(std::vector<Enlisted*>& changed) {
  // The control file that decides: the explicit name, else the default
  // control file of the directory of the changed file enlisted first.
  std::string control;
  if (!control_file_.empty()) {
    if (CompletePath(control_file_, "", &control) != 0 || control.size() > kMaxControlPath) return kInvalidFilename;
  } else {
    control = DefaultControlPath(changed.back()->file->path);   // the file enlisted first
    if (control.size() > kMaxControlPath) return kInvalidFilename;
  }

  // Every data file must still be the file its name leads to: the marker
  // finds the control file from the name.
  for (Enlisted* e : changed) {
    const std::string& path = e->file->path;
    platform::FileId now{};
    const platform::File* f = e->store().io().file();
    int rc = platform::IdentifyFile(path, &now);
    if (rc != 0 || !f || !(now == f->id())) {
      SetLastFileError(CodeOf(rc) == kFileNotFound ? int(kFileNotFound) : int(kAccessDenied),
                       path + " was replaced or removed while open; the transaction is not committed");
      for (Enlisted* d : changed) d->store().Discard();
      return CodeOf(rc) == kFileNotFound ? int(kFileNotFound) : int(kAccessDenied);
    }
  }

  std::unique_ptr<Store> decider;
  int rc = OpenControlForWriting(control, &decider);
  if (rc != 0) return rc;
  const std::string control_dir = PhysicalDir(control);
  const std::string control_path = control_dir + BaseOf(control);

  // Path-free facts: each marker names the control file relative to its own
  // data file's directory; the decision lists the data files relative to
  // the control file's directory.
  std::vector<std::string> marker_control(changed.size());
  std::vector<std::string> listed;
  for (size_t i = 0; i < changed.size(); ++i) {
    const std::string& path = changed[i]->file->path;
    const std::string dir = PhysicalDir(path);
    if (dir.empty() || control_dir.empty()) return kFileNotFound;
    if (dir == control_dir && BaseOf(control) == kControlFileName) {
      marker_control[i].clear();
    } else {
      marker_control[i] = RelativeTo(dir, control_path);
    }
    if (marker_control[i].size() > kMaxControlPath) {
      SetLastFileError(kInvalidFilename, "the way from " + path + " to its control file " + control +
                                             " is longer than " + std::to_string(kMaxControlPath) + " characters");
      return kInvalidFilename;
    }
    listed.push_back(RelativeTo(control_dir, dir + BaseOf(path)));
  }

  // The id: free in the control file, and owned (its hold byte) while the
  // transaction runs, so that nobody sweeps its decision meanwhile. Settled
  // decisions of earlier transactions are gathered for removal now, while
  // this transaction's files hold no log.
  uint32_t id = DrawId();
  const uint64_t identity = RandomIdentity();
  bool holding = false;
  std::vector<RecordPtr> settled;
  rc = OnControl(decider.get(), [&]() -> int {
    int r = BeginWriting(*decider);
    if (r != 0) return r;
    for (;;) {
      if (!decider->FindExact(IdKey(id)) && decider->lock_area().LockHold(id, false) == 0) break;
      id = last_id_ = id + 1;
    }
    holding = true;
    std::string at;
    for (RecordPtr rec = decider->First(); rec; rec = decider->FindNext(at)) {
      at.assign(rec->key());
      if (rec->key().size() != 4) continue;
      const uint32_t other = GetLE32(rec->key(), 0);
      IdRecord ir;
      if (other == id || DecodeIdRecord(rec->data(), &ir) != 0) continue;
      std::vector<std::string> files;
      if (ir.shape == IdRecord::kDecision) {
        if (!ir.list_complete) continue;   // cannot be judged: it stays
        for (const std::string& d : ir.data_files) files.push_back(Resolve(control_dir, d, ""));
      } else if (ir.shape == IdRecord::kPendingListed) {
        files = ir.data_files;   // absolute, as an earlier version listed them
      }
      // A record listing no data file cannot be judged: it stays.
      if (files.empty()) continue;
      if (decider->lock_area().LockHold(other, false) != 0) continue;   // its owner is alive
      decider->lock_area().UnlockHold(other);
      bool needed = false;
      for (const std::string& d : files) needed = needed || MayHoldPendingLog(d);
      if (!needed) settled.push_back(rec);
    }
    return 0;
  });
  if (rc != 0) {
    if (holding) decider->lock_area().UnlockHold(id);
    return rc;
  }
  last_id_ = std::max(last_id_, id);
  auto release = [&] {
    try {
      decider->EndOperation();
    } catch (...) {
    }
    if (holding) decider->lock_area().UnlockHold(id);
    holding = false;
  };

  if (hook_) hook_("begun");

  // Step 1: marker and phase 0 of every changed file (their flushes at the
  // same time): its log is durable and pointed at, and rolls back as long
  // as the decision is missing.
  std::vector<bool> logged(changed.size(), false);
  auto undo = [&](int code) {
    for (size_t j = 0; j < changed.size(); ++j)
      if (logged[j] && changed[j]->store().AbandonLog() != 0)
        leftovers_.push_back(changed[j]->file->path + ": log of transaction " + std::to_string(id) +
                             " left pending; it rolls back (no decision was written)");
    for (Enlisted* e : changed) e->store().Discard();
    // The decision never goes to disk (release would commit what is left).
    decider->Discard();
    release();
    return code;
  };
  // The decision, in memory for now: the settled decisions go, this one
  // comes.
  rc = OnControl(decider.get(), [&]() -> int {
    for (const RecordPtr& r : settled) decider->Delete(r);
    decider->Insert(MakeRecord(IdKey(id), EncodeDecision(identity, listed)));
    return 0;
  });
  if (rc != 0) return undo(rc);

  // Step 2, with step 1: the decision is one commit of the control file,
  // its log flushed with the data files' pointing headers, and pointed at
  // once every data file's log is durable and pointed at. From its pointing
  // header on, every log of the transaction rolls forward.
  std::exception_ptr failure;
  int decision = 0;
  try {
    std::vector<Store*> stores;
    for (size_t i = 0; i < changed.size(); ++i) {
      Store& s = changed[i]->store();
      MarkerData m;
      m.path_free = true;
      m.id = id;
      m.identity = identity;
      m.stamp = s.next_commit_stamp();
      m.control = marker_control[i];
      std::string data = EncodeMarkerData(m);
      if (RecordPtr old = s.FindExact(MarkerKey())) {
        s.ReplaceData(old, data);
      } else {
        s.Insert(MakeRecord(MarkerKey(), data));
      }
      stores.push_back(&s);
    }
    std::vector<int> answers;
    // The control file's own failures (a damaged control file) answer
    // their code, as every step on a control file does.
    int control_rc = OnControl(decider.get(), [&]() -> int {
      answers = Store::CommitPhase0Together(stores, &failure, decider.get(), &decision, [&] {
        if (hook_) hook_("logged");
      });
      return 0;
    });
    if (control_rc != 0) decision = control_rc;
    for (size_t i = 0; i < answers.size(); ++i) {
      logged[i] = answers[i] == 0;
      if (answers[i] != 0 && rc == 0) rc = answers[i];
    }
  } catch (...) {
    undo(0);
    throw;
  }
  if (failure) {
    undo(0);
    std::rethrow_exception(failure);
  }
  if (rc != 0) return undo(rc);
  if (decision != 0) {
    if (decider->commit_undecided()) {
      // Whether the decision is on disk is unknown: every log stays pending
      // and the control file decides them all alike once it can be read.
      leftovers_.push_back(control + ": the decision of transaction " + std::to_string(id) +
                           " may or may not be durable; its logs stay pending until the control file decides them");
      for (Enlisted* e : changed) e->store().Discard();
      return decision;
    }
    return undo(decision == -1 ? int(kFileSystemError) : decision);
  }
  if (hook_) hook_("decided");

  // Step 3: the pages home, the control file's with them (their flushes at
  // the same time). A copy that fails leaves a complete log that the next
  // access of the file rolls forward: the transaction stands.
  std::vector<Store*> homes{decider.get()};
  for (Enlisted* e : changed) homes.push_back(&e->store());
  Store::CommitPhase1Together(homes);
  for (size_t i = 0; i < homes.size(); ++i)
    if (int err = homes[i]->TakeDeferredError())
      leftovers_.push_back((i == 0 ? control : changed[i - 1]->file->path) +
                           ": the copy home of the committed transaction failed (" + ErrorMessage(err) +
                           "); its log is complete and the next access rolls it forward");
  release();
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
