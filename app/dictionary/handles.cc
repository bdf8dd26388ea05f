#include "app/dictionary/handles.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>

#include "app/dictionary/history.h"
#include "framework/core/field_values.h"

namespace kel::dict {
namespace {

// What a handle keeps per table and context (in TableState::handle).
struct HandleState {
  std::unique_ptr<StoredTable> stored;
  RecordId current;   // the record the buffer was read from
  RecordImage saved;  // that record as read
  RecordId reserved;  // the record of an open insert
};

HandleState& LocalOf(TableState& state) {
  if (!state.handle) state.handle = std::make_shared<HandleState>();
  return *static_cast<HandleState*>(state.handle.get());
}

// Inserts still open: the context (by id) and the table.
std::vector<std::pair<int, TableId>>& PendingInserts() {
  static std::vector<std::pair<int, TableId>> pending;
  return pending;
}

void NotePending(TableId table, bool open) {
  auto& pending = PendingInserts();
  std::pair<int, TableId> entry{WindowContexts::Instance().Current().id(), table};
  auto it = std::find(pending.begin(), pending.end(), entry);
  if (open && it == pending.end()) pending.push_back(entry);
  if (!open && it != pending.end()) pending.erase(it);
}

std::function<void(bool)>& BusyIndicator() {
  static std::function<void(bool)> indicator;
  return indicator;
}

class Busy {
 public:
  Busy() {
    if (BusyIndicator()) BusyIndicator()(true);
  }
  ~Busy() {
    if (BusyIndicator()) BusyIndicator()(false);
  }
};

// Seconds a cascade delete waits for its transaction to start.
constexpr int kTransactionTimeout = 2;
// Records of a child key read at a time while a cascade collects them.
constexpr size_t kChildPage = 64;

// The seven tables and the change history.
constexpr int kHandleCount = kTableCount + 1;

struct Handles {
  std::array<FileHandle, kHandleCount> files;
  std::array<RelationHandle, kHandleCount> relations;
  std::map<std::string, RelationHandle*> known;  // by table label
  bool initialised = false;
};

Handles& All() {
  static Handles handles;
  return handles;
}

void Note(std::vector<std::string>* trail, std::string line) {
  if (trail) trail->push_back(std::move(line));
}

}  // namespace

void FileHandle::Init(TableId table, ErrorReporter* reporter) {
  table_ = table;
  decl_ = &Decl(table);
  reporter_ = reporter;
  name_ = decl_->display_name;
  record_size_ = decl_->record_length();
  create_ = true;
  keys_.clear();
  for (size_t i = 0; i < decl_->keys.size(); ++i) {
    const KeyDecl& k = decl_->keys[i];
    keys_.push_back({int(i), k.description, k.autonumber});
  }
}

void FileHandle::Release() {
  decl_ = nullptr;
  reporter_ = nullptr;
  keys_.clear();
}

TableState& FileHandle::State() const {
  return WindowContexts::Instance().Current().Table(*decl_);
}

Answer FileHandle::Report(MessageId id, int code, std::string message, std::string field) const {
  MessageArgs args;
  args.file = name_;
  args.field = std::move(field);
  args.message = std::move(message);
  if (code != 0) args.error_text = Store().ErrorText(code);
  ErrorReporter* reporter = reporter_ ? reporter_ : ErrorReporter::Shared();
  if (!reporter) return MessageTable().at(size_t(id)).default_answer;
  return reporter->Show(id, args);
}

namespace {

// Opens the table in the store, as a window's first open does: at most two
// attempts; a missing file is created (only while it is still missing), an
// invalid key rebuilt, a refused write access replaced by read-only access.
// Null after a fatal message.
std::unique_ptr<StoredTable> OpenInStore(const FileHandle& handle) {
  TableStore& store = Store();
  const TableId table = handle.table();
  bool write = true;
  int rc = 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::unique_ptr<StoredTable> opened;
    rc = store.Open(table, write, &opened);
    if (rc == kStoreDenied) rc = store.Open(table, write, &opened);
    if (rc == kStoreOk) return opened;
    if (rc == kStoreNoFile) {
      int created = store.Create(table);
      // Another station may have created it since: then it is opened.
      if (created != kStoreOk && created != kStoreExists) {
        handle.Report(MessageId::kFileCreationError, created);
        return nullptr;
      }
      continue;
    }
    if (rc == kStoreKeysInvalid) {
      handle.Report(MessageId::kInvalidKey);
      int built = store.RebuildKeys(table);
      if (built != kStoreOk) {
        handle.Report(MessageId::kKeyNotBuilt, built);
        return nullptr;
      }
      continue;
    }
    if (rc == kStoreDenied && write) {
      handle.Report(MessageId::kAccessDenied);
      write = false;
      continue;
    }
    break;
  }
  handle.Report(MessageId::kFileAccessError, rc);
  return nullptr;
}

// Opens the history table of the current context for writing, quietly: a
// missing file is created, invalid keys rebuilt. Null when it cannot be
// opened for writing (*code says why); the change it was opened for is
// then refused.
StoredTable* OpenHistory(int* code) {
  FileHandle& handle = File(TableId::kIstoria);
  HandleState& local = LocalOf(handle.State());
  if (local.stored) return local.stored.get();
  TableStore& store = Store();
  int rc = kStoreOk;
  for (int attempt = 0; attempt < 3; ++attempt) {
    rc = store.Open(TableId::kIstoria, true, &local.stored);
    if (rc == kStoreOk) return local.stored.get();
    if (rc == kStoreNoFile) {
      int created = store.Create(TableId::kIstoria);
      if (created != kStoreOk && created != kStoreExists) rc = created;
      else continue;
    } else if (rc == kStoreKeysInvalid) {
      int built = store.RebuildKeys(TableId::kIstoria);
      if (built == kStoreOk) continue;
      rc = built;
    }
    break;
  }
  local.stored.reset();
  *code = rc;
  return nullptr;
}

// Where a recorded change failed.
using Failure = RecordedFailure;

// Runs `body` in one transaction over `tables` and the history table: the
// changes the body notes are added to the history after every change of
// the tables (so the history file is always the last one a transaction
// writes, and no station ever waits for it while holding it) and before
// the commit. The change and its history are kept together or not at all.
int Recorded(const std::vector<StoredTable*>& tables,
             const std::function<int(std::vector<Change>*)>& body, Failure* failure) {
  int rc = kStoreOk;
  StoredTable* history = OpenHistory(&rc);
  if (!history) {
    *failure = Failure::kHistory;
    return rc;
  }
  std::vector<StoredTable*> all = tables;
  all.push_back(history);
  TableStore& store = Store();
  rc = store.Begin(all, kTransactionTimeout);
  if (rc != kStoreOk) {
    *failure = Failure::kBegin;
    return rc;
  }
  std::vector<Change> changes;
  rc = body(&changes);
  if (rc != kStoreOk) {
    store.Rollback();
    *failure = Failure::kChange;
    return rc;
  }
  rc = WriteHistory(history, changes, StampNow());
  if (rc != kStoreOk) {
    store.Rollback();
    *failure = Failure::kHistory;
    return rc;
  }
  rc = store.Commit();
  if (rc != kStoreOk) *failure = Failure::kChange;
  return rc;
}

// A change that did not start or whose history could not be written is
// told with its message; true when it was one of those.
bool ReportedUnrecorded(FileHandle& f, Failure failure, int rc) {
  if (failure == Failure::kHistory) f.Report(MessageId::kHistoryNotWritten, rc);
  else if (failure == Failure::kBegin) f.Report(MessageId::kTransactionCancelled, rc);
  else return false;
  return true;
}

// The history table is open in a context while any table is open there
// (its open count counts them), so a change finds it open; failing to open
// it keeps no table from opening: the change is refused when it comes.
void UseHistory(bool use) {
  FileHandle& history = File(TableId::kIstoria);
  TableState& state = history.State();
  if (use) {
    int ignored = 0;
    ++state.open_count;
    OpenHistory(&ignored);
    return;
  }
  if (state.open_count == 0 || --state.open_count > 0) return;
  LocalOf(state).stored.reset();
}

}  // namespace

int RecordChanges(const std::vector<StoredTable*>& tables,
                  const std::function<int(std::vector<Change>* changes)>& body, RecordedFailure* where) {
  *where = RecordedFailure::kNone;
  return Recorded(tables, body, where);
}

bool FileHandle::Open() {
  TableState& state = State();
  HandleState& local = LocalOf(state);
  if (!local.stored) {
    local.stored = OpenInStore(*this);
    if (!local.stored) return false;
  }
  if (++state.open_count == 1 && table_ != TableId::kIstoria) UseHistory(true);
  return true;
}

void FileHandle::Close() {
  TableState& state = State();
  if (state.open_count == 0) return;
  if (--state.open_count > 0) return;
  HandleState& local = LocalOf(state);
  // An insert left open would leave its reserved record to everyone.
  if (!local.reserved.empty()) Relation(table_).AbandonInsert(false);
  local.stored.reset();
  local.current = RecordId();
  if (table_ != TableId::kIstoria) UseHistory(false);
}

StoredTable* FileHandle::Stored() {
  HandleState& local = LocalOf(State());
  if (!local.stored) local.stored = OpenInStore(*this);
  return local.stored.get();
}

void FileHandle::ClearBuffer() {
  uint8_t* buffer = Buffer();
  for (size_t i = 1; i < decl_->fields.size(); ++i) {
    const FieldDecl& f = decl_->fields[i];
    if (f.type == FieldType::kGroup) continue;
    std::memset(buffer + f.offset, f.type == FieldType::kString ? ' ' : 0, f.size());
  }
  HandleState& local = LocalOf(State());
  local.current = RecordId();
  local.saved.clear();
}

int FileHandle::Fetch(const RecordId& id) {
  StoredTable* stored = Stored();
  if (!stored) return kStoreNoFile;
  Row row;
  int rc = stored->Get(id, 0, &row);
  if (rc == kStoreOk) TakeRow(row);
  return rc;
}

void FileHandle::TakeRow(const Row& row) {
  TableState& state = State();
  std::copy_n(row.record.begin(), std::min(row.record.size(), state.record.size()), state.record.begin());
  HandleState& local = LocalOf(state);
  local.current = row.id;
  local.saved.assign(state.record.begin(), state.record.end());
}

const RecordId& FileHandle::current() const { return LocalOf(State()).current; }
const RecordImage& FileHandle::saved() const { return LocalOf(State()).saved; }

bool FileHandle::BufferChanged() const {
  TableState& state = State();
  const RecordImage& saved = LocalOf(state).saved;
  return saved.size() != state.record.size() ||
         !std::equal(saved.begin(), saved.end(), state.record.begin());
}

KeyPosition FileHandle::PositionOf(int key) {
  HandleState& local = LocalOf(State());
  StoredTable* stored = Stored();
  if (!stored || local.current.empty()) return KeyPosition();
  Row row;
  if (stored->Get(local.current, key, &row) != kStoreOk) return KeyPosition();
  return row.position;
}

void RelationHandle::Init(FileHandle* file) {
  file_ = file;
  relations_.clear();
}

void RelationHandle::AddRelation(const RelationDecl* relation, RelationHandle* other,
                                 bool parent_side) {
  relations_.push_back({relation, other, parent_side});
}

void RelationHandle::Release() {
  relations_.clear();
  if (file_) file_->Release();
  file_ = nullptr;
}

namespace {

// The handles of a table and, recursively, of every table related to it.
void Related(RelationHandle* handle, std::vector<RelationHandle*>* out) {
  if (std::find(out->begin(), out->end(), handle) != out->end()) return;
  out->push_back(handle);
  for (const RelationLink& link : handle->relations()) Related(link.other, out);
}

}  // namespace

bool RelationHandle::Open() {
  std::vector<RelationHandle*> all;
  Related(this, &all);
  for (size_t i = 0; i < all.size(); ++i) {
    if (!all[i]->file().Open()) {
      for (size_t j = 0; j < i; ++j) all[j]->file().Close();
      return false;
    }
  }
  return true;
}

void RelationHandle::Close() {
  std::vector<RelationHandle*> all;
  Related(this, &all);
  for (RelationHandle* h : all) h->file().Close();
}

bool RelationHandle::InsertOpen() const { return !LocalOf(file_->State()).reserved.empty(); }

bool RelationHandle::StartInsert() {
  FileHandle& f = *file_;
  StoredTable* stored = f.Stored();
  if (!stored) return false;
  HandleState& local = LocalOf(f.State());
  if (!local.reserved.empty()) return false;
  const TableDecl& decl = f.decl();
  int key = -1;
  for (size_t k = 0; k < decl.keys.size() && key < 0; ++k)
    if (decl.keys[k].autonumber) key = int(k);
  if (key < 0 || decl.keys[size_t(key)].components.empty()) return false;
  const FieldSlot slot = SlotOf(decl.fields[decl.keys[size_t(key)].components[0].field]);
  int64_t lowest = 0, highest = 0;
  NumberRange(slot, &lowest, &highest);
  RecordImage image(f.Buffer(), f.Buffer() + f.record_size());
  for (;;) {
    int rc = kStoreOk;
    for (int attempt = 0; attempt < 3; ++attempt) {
      ReadRequest last;
      last.key = key;
      last.forward = false;
      ReadResult result;
      rc = stored->Read(last, &result);
      if (rc != kStoreOk) continue;
      int64_t number = result.rows.empty() ? 0 : GetNumber(slot, result.rows[0].record.data());
      if (number >= highest) {
        // No number follows the last one: trying again cannot help, so the
        // user is told once and no record is reserved.
        f.Report(MessageId::kNoNumberLeft, 0, std::to_string(number));
        return false;
      }
      if (!PutNumber(slot, image.data(), number + 1)) {
        rc = kStoreDuplicate;
        continue;
      }
      Row row;
      rc = stored->Add(image.data(), &row);
      if (rc != kStoreOk) continue;
      f.TakeRow(row);
      local.reserved = row.id;
      // Held while the insert is open: a reserved record nobody holds was
      // left behind by a station that ended without confirming or
      // cancelling. A store that cannot hold still inserts.
      stored->Hold(row.id);
      NotePending(f.table(), true);
      return true;
    }
    if (f.Report(MessageId::kAutoIncrementError, rc) != Answer::kYes) return false;
  }
}

WriteOutcome RelationHandle::ConfirmInsert() {
  FileHandle& f = *file_;
  HandleState& local = LocalOf(f.State());
  StoredTable* stored = f.Stored();
  if (local.reserved.empty() || !stored) return WriteOutcome::kFailed;
  if (auto failure = CheckFields(f.table(), f.Buffer())) {
    f.Report(MessageId::kValueError, 0, failure->message, failure->field);
    return WriteOutcome::kRefused;
  }
  RecordImage stored_now;
  Failure failure = Failure::kNone;
  int rc = Recorded({stored}, [&](std::vector<Change>* changes) {
    int put = stored->Put(local.reserved, local.saved.data(), f.Buffer(), &stored_now);
    if (put == kStoreChanged) {
      // The reserved record belongs to this insert: what another station
      // wrote into it meanwhile gives way to the form's values.
      local.saved = stored_now;
      put = stored->Put(local.reserved, local.saved.data(), f.Buffer(), &stored_now);
    }
    if (put == kStoreOk) changes->push_back({f.table(), ChangeAction::kAdd, {}, stored_now});
    return put;
  }, &failure);
  if (ReportedUnrecorded(f, failure, rc)) return WriteOutcome::kFailed;
  if (rc == kStoreOk) {
    std::copy(stored_now.begin(), stored_now.end(), f.Buffer());
    local.saved = std::move(stored_now);
    local.current = local.reserved;
    local.reserved = RecordId();
    NotePending(f.table(), false);
    return WriteOutcome::kDone;
  }
  // The insert stays open: its record held again (the write let it go).
  stored->Hold(local.reserved);
  if (rc == kStoreDuplicate) {
    // Name the unique key that the buffer's values would duplicate.
    std::string description;
    const TableDecl& decl = f.decl();
    for (size_t k = 0; k < decl.keys.size() && description.empty(); ++k) {
      if (decl.keys[k].flags & kKeyDup) continue;
      Row other;
      if (stored->Find(int(k), f.Buffer(), &other) == kStoreOk && !(other.id == local.reserved))
        description = f.keys()[k].description;
    }
    if (description.empty()) {
      for (size_t k = 0; k < decl.keys.size() && description.empty(); ++k)
        if (!(decl.keys[k].flags & kKeyDup)) description = f.keys()[k].description;
    }
    f.Report(MessageId::kDuplicateKeyError, 0, description);
    return WriteOutcome::kFailed;
  }
  f.Report(MessageId::kRecordInsertError, rc);
  return WriteOutcome::kFailed;
}

namespace {

// Sorts `ids` as SortHeld says, through `table`; `remove` deletes each
// unused record while it is held. *deleted counts the records deleted.
int SortOrRemove(StoredTable& table, const std::vector<RecordId>& ids,
                 const std::function<bool(const uint8_t*)>& left, bool remove, std::vector<RecordId>* unused,
                 std::vector<RecordId>* in_use, int* deleted) {
  for (const RecordId& id : ids) {
    int rc = table.Hold(id);
    if (rc == kStoreHeld) {
      if (in_use) in_use->push_back(id);
      continue;
    }
    if (rc == kStoreNotFound) continue;
    if (rc != kStoreOk) return rc;
    Row row;
    rc = table.Get(id, 0, &row);
    if (rc == kStoreNotFound || rc == kStoreNotAvailable) continue;
    if (rc != kStoreOk) {
      table.Release();
      return rc;
    }
    if (!left || !left(row.record.data())) {
      table.Release();
      continue;
    }
    if (!remove) {
      table.Release();
      if (unused) unused->push_back(id);
      continue;
    }
    rc = table.Delete(id);
    if (rc == kStoreNotAvailable) continue;
    if (rc != kStoreOk) return rc;
    ++*deleted;
  }
  table.Release();
  return kStoreOk;
}

}  // namespace

int RelationHandle::SortHeld(const std::vector<RecordId>& ids, const std::function<bool(const uint8_t*)>& left,
                             std::vector<RecordId>* unused, std::vector<RecordId>* in_use) {
  std::unique_ptr<StoredTable> table;
  int rc = Store().Open(file_->table(), false, &table);
  if (rc != kStoreOk) return rc;
  int deleted = 0;
  return SortOrRemove(*table, ids, left, false, unused, in_use, &deleted);
}

int RelationHandle::DeleteUnheld(const std::vector<RecordId>& ids, const std::function<bool(const uint8_t*)>& left) {
  FileHandle& f = *file_;
  std::unique_ptr<StoredTable> table;
  int rc = Store().Open(f.table(), true, &table);
  int deleted = 0;
  if (rc == kStoreOk) rc = SortOrRemove(*table, ids, left, true, nullptr, nullptr, &deleted);
  if (rc != kStoreOk) f.Report(MessageId::kRecordNotDeleted, rc);
  return deleted;
}

bool RelationHandle::AbandonInsert(bool ask_again) {
  FileHandle& f = *file_;
  HandleState& local = LocalOf(f.State());
  if (local.reserved.empty()) return true;
  const RecordId reserved = local.reserved;
  for (;;) {
    bool begin_failed = false;
    int rc = kStoreNoFile;
    std::vector<RelationHandle*> tables;
    CascadeTables(&tables);
    StoredTable* stored = f.Stored();
    bool history_failed = false;
    if (stored && tables.size() == 1) {
      // The reserved record was never recorded as added: it goes unrecorded.
      rc = DeleteRecord(reserved);
    } else if (stored) {
      // The children an insert added before it is abandoned were recorded,
      // and so is their deletion.
      rc = DeleteInTransaction(reserved, false, &begin_failed, &history_failed);
    }
    if (rc == kStoreOk || rc == kStoreNotAvailable) {
      // Gone (or never there any more): nothing is left behind.
      local.reserved = RecordId();
      if (local.current == reserved) local.current = RecordId();
      NotePending(f.table(), false);
      return true;
    }
    f.Report(history_failed ? MessageId::kHistoryNotWritten
             : begin_failed ? MessageId::kTransactionCancelled
                            : MessageId::kRecordNotDeleted,
             rc);
    if (!ask_again || f.Report(MessageId::kRecordDeleteError) != Answer::kYes) {
      // The user gave up: the record stays, and the user knows it.
      local.reserved = RecordId();
      NotePending(f.table(), false);
      return false;
    }
  }
}

WriteOutcome RelationHandle::Update(MessageId changed_message) {
  FileHandle& f = *file_;
  HandleState& local = LocalOf(f.State());
  StoredTable* stored = f.Stored();
  if (!stored || local.current.empty()) {
    f.Report(MessageId::kRecordNotUpdated, kStoreNotAvailable);
    return WriteOutcome::kFailed;
  }
  if (auto failure = CheckFields(f.table(), f.Buffer())) {
    f.Report(MessageId::kValueError, 0, failure->message, failure->field);
    return WriteOutcome::kRefused;
  }
  RecordImage stored_now;
  Failure failure = Failure::kNone;
  int rc = Recorded({stored}, [&](std::vector<Change>* changes) {
    int put = stored->Put(local.current, local.saved.data(), f.Buffer(), &stored_now);
    if (put == kStoreOk) changes->push_back({f.table(), ChangeAction::kChange, local.saved, stored_now});
    return put;
  }, &failure);
  // Nothing written: the buffer keeps what was typed.
  if (ReportedUnrecorded(f, failure, rc)) return WriteOutcome::kFailed;
  if (rc == kStoreOk || rc == kStoreChanged) {
    std::copy(stored_now.begin(), stored_now.end(), f.Buffer());
    local.saved = std::move(stored_now);
    if (rc == kStoreOk) return WriteOutcome::kDone;
    f.Report(changed_message);
    return WriteOutcome::kChanged;
  }
  f.Report(MessageId::kRecordNotUpdated, rc);
  return WriteOutcome::kFailed;
}

bool RelationHandle::Delete() {
  FileHandle& f = *file_;
  HandleState& local = LocalOf(f.State());
  StoredTable* stored = f.Stored();
  if (!stored || local.current.empty()) return false;
  bool begin_failed = false, history_failed = false;
  int rc = DeleteInTransaction(local.current, true, &begin_failed, &history_failed);
  // A record another station deleted meanwhile is gone as asked (its
  // cascade went with it in that station's transaction): nothing to report,
  // and trying again could never succeed.
  if (rc == kStoreOk || rc == kStoreNotAvailable) {
    if (local.reserved == local.current) {
      local.reserved = RecordId();
      NotePending(f.table(), false);
    }
    local.current = RecordId();
    local.saved.clear();
    return true;
  }
  f.Report(history_failed ? MessageId::kHistoryNotWritten
           : begin_failed ? MessageId::kTransactionCancelled
                          : MessageId::kRecordNotDeleted,
           rc);
  return false;
}

void RelationHandle::CascadeTables(std::vector<RelationHandle*>* out) {
  if (std::find(out->begin(), out->end(), this) != out->end()) return;
  out->push_back(this);
  for (const RelationLink& link : relations_)
    if (link.parent_side && link.relation->on_delete == RelationRule::kCascade)
      link.other->CascadeTables(out);
}

int RelationHandle::DeleteRecord(const RecordId& id) {
  StoredTable* stored = file_->Stored();
  if (!stored) return kStoreNoFile;
  return stored->Delete(id);
}

int RelationHandle::DeleteInTransaction(const RecordId& id, bool record_self, bool* begin_failed,
                                        bool* history_failed) {
  std::vector<RelationHandle*> tables;
  CascadeTables(&tables);
  std::vector<StoredTable*> stored;
  for (RelationHandle* h : tables) {
    StoredTable* t = h->file().Stored();
    if (!t) return kStoreNoFile;
    stored.push_back(t);
  }
  std::optional<Busy> busy;
  if (tables.size() > 1) busy.emplace();
  Failure failure = Failure::kNone;
  int rc = Recorded(stored, [&](std::vector<Change>* changes) {
    return DeleteWithChildren(id, record_self, changes);
  }, &failure);
  *begin_failed = failure == Failure::kBegin;
  *history_failed = failure == Failure::kHistory;
  return rc;
}

int RelationHandle::DeleteWithChildren(const RecordId& id, bool record_self,
                                       std::vector<Change>* changes) {
  StoredTable* stored = file_->Stored();
  if (!stored) return kStoreNoFile;
  Row parent;
  int rc = stored->Get(id, 0, &parent);
  if (rc != kStoreOk) return rc == kStoreNotFound ? kStoreNotAvailable : rc;
  for (const RelationLink& link : relations_) {
    if (!link.parent_side || link.relation->on_delete != RelationRule::kCascade) continue;
    RelationHandle& child = *link.other;
    StoredTable* child_table = child.file().Stored();
    if (!child_table) return kStoreNoFile;
    const TableDecl& pd = file_->decl();
    const TableDecl& cd = child.file().decl();
    const FieldDecl& pf = pd.fields[size_t(pd.FieldIndex(link.relation->parent_field))];
    const FieldDecl& cf = cd.fields[size_t(cd.FieldIndex(link.relation->child_field))];
    ReadRequest read;
    read.key = cd.KeyIndex(link.relation->child_key);
    read.range.components = 1;
    read.range.values.assign(cd.record_length(), 0);
    std::memcpy(read.range.values.data() + cf.offset, parent.record.data() + pf.offset,
                std::min(pf.size(), cf.size()));
    read.want = kChildPage;
    // The children first, all of them, then their deletion.
    std::vector<RecordId> children;
    for (;;) {
      ReadResult result;
      rc = child_table->Read(read, &result);
      if (rc != kStoreOk) return rc;
      for (Row& row : result.rows) children.push_back(std::move(row.id));
      if (result.at_end || result.rows.empty()) break;
      read.start = ReadRequest::Start::kAfter;
      read.position = result.rows.back().position;
    }
    for (const RecordId& c : children) {
      rc = child.DeleteWithChildren(c, true, changes);
      if (rc != kStoreOk) return rc;
    }
  }
  rc = stored->Delete(id);
  if (rc == kStoreOk && record_self)
    changes->push_back({file_->table(), ChangeAction::kDelete, std::move(parent.record), {}});
  return rc;
}

void SetBusyIndicator(std::function<void(bool busy)> indicator) {
  BusyIndicator() = std::move(indicator);
}

void AbandonAllInserts() {
  WindowContexts& contexts = WindowContexts::Instance();
  std::vector<std::pair<int, TableId>> pending = PendingInserts();
  for (const auto& [context_id, table] : pending) {
    WindowContext* context = context_id == 0 ? &contexts.Main() : nullptr;
    for (const auto& c : contexts.started_contexts())
      if (c->id() == context_id) context = c.get();
    if (!context) continue;
    WindowContexts::Scope scope(*context);
    Relation(table).AbandonInsert(false);
  }
  PendingInserts().clear();
}

const std::array<TableId, kTableCount>& SetupOrder() {
  static const std::array<TableId, kTableCount> order = {
      TableId::kKlient, TableId::kRabota, TableId::kKuzov, TableId::kAvto,
      TableId::kPerevoz, TableId::kFirma, TableId::kGorod};
  return order;
}

void Init(ErrorReporter* reporter, std::vector<std::string>* trail) {
  Handles& h = All();
  if (reporter) reporter->SetFatalCleanup(AbandonAllInserts);
  h.known.clear();
  for (TableId id : AllTables()) {
    h.known[Decl(id).label] = &h.relations[int(id)];
    Note(trail, "known " + Decl(id).label);
  }
  for (TableId id : SetupOrder()) {
    FileHandle& file = h.files[int(id)];
    file.Init(id, reporter);
    RelationHandle& relation = h.relations[int(id)];
    relation.Init(&file);
    Note(trail, "init " + Decl(id).label);
    for (const RelationDecl& r : Relations()) {
      if (r.parent == id) {
        relation.AddRelation(&r, h.known.at(Decl(r.child).label), true);
        Note(trail, "relate " + Decl(id).label + " child " + Decl(r.child).label);
      } else if (r.child == id) {
        relation.AddRelation(&r, h.known.at(Decl(r.parent).label), false);
        Note(trail, "relate " + Decl(id).label + " parent " + Decl(r.parent).label);
      }
    }
  }
  // The change history: its handles are set up after the seven tables,
  // related to none of them.
  FileHandle& history = h.files[int(TableId::kIstoria)];
  history.Init(TableId::kIstoria, reporter);
  h.relations[int(TableId::kIstoria)].Init(&history);
  Note(trail, "init ISTORIA");
  h.initialised = true;
}

void Release(std::vector<std::string>* trail) {
  Handles& h = All();
  for (TableId id : SetupOrder())
    if (ErrorReporter* r = h.files[int(id)].reporter()) r->SetFatalCleanup(nullptr);
  PendingInserts().clear();
  for (TableId id : SetupOrder()) {
    h.relations[int(id)].Release();
    Note(trail, "release " + Decl(id).label);
  }
  h.relations[int(TableId::kIstoria)].Release();
  Note(trail, "release ISTORIA");
  h.known.clear();
  h.initialised = false;
}

bool Initialised() { return All().initialised; }

FileHandle& File(TableId table) { return All().files[int(table)]; }
RelationHandle& Relation(TableId table) { return All().relations[int(table)]; }

RelationHandle* FindRelation(std::string_view table_label) {
  auto id = FindTable(table_label);
  if (!id) return nullptr;
  auto& known = All().known;
  auto it = known.find(Decl(*id).label);
  return it == known.end() ? nullptr : it->second;
}

}  // namespace kel::dict
