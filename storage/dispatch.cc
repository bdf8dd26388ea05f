#include "storage/dispatch.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/clock.h"
#include "storage/dispatch_internal.h"
#include "storage/errors.h"
#include "storage/lock_area.h"
#include "storage/table_desc.h"
#include "storage/table_internals.h"
#include "storage/transaction.h"

namespace kel {
namespace {

thread_local CurrentErrorInfo tl_error;

std::atomic<uint64_t> g_next_serial{1};

// The file-error text of an internal error, naming the operating-system
// error behind it (a failed read) when there is one.
std::string FileErrorText() {
  const FileError& e = LastFileError();
  return e.os_error != 0 ? e.text + " (" + platform::OsErrorText(e.os_error) + ")" : e.text;
}

// `answer` may carry an operating-system error beside its code.
void SetCurrentError(int answer) {
  const int code = CodeOf(answer);
  tl_error.code = code;
  tl_error.os_error = OsErrorOf(answer);
  if (code == kFileSystemError && tl_error.os_error != 0) {
    tl_error.file_code = 0;
    tl_error.file_text = platform::OsErrorText(tl_error.os_error);
  } else if (code == kFileSystemError) {
    tl_error.os_error = LastFileError().os_error;
    tl_error.file_code = LastFileError().code;
    tl_error.file_text = LastFileError().text;
  } else {
    tl_error.file_code = 0;
    tl_error.file_text.clear();
  }
}

// The record operations whose trace entry shows the record with details on.
bool TracesRecord(int code) {
  switch (code) {
    case 1: case 4: case 11: case 15: case 16: case 17: case 24: case 30: case 31:
    case 51: case 53: case 54: case 55: case 59: case 66: case 67:
      return true;
    default:
      return false;
  }
}

bool AllBlank(std::string_view text) {
  for (char c : text)
    if (c != ' ') return false;
  return true;
}

// The code of an answer of a handle's direct call; a failure becomes the
// current error with its operating-system error.
int Answered(int answer) {
  if (answer != 0) SetCurrentError(answer);
  return CodeOf(answer);
}

uint32_t Clamp32(int64_t v) { return v <= 0 ? 0 : v >= 0xFFFFFFFF ? 0xFFFFFFFFu : uint32_t(v); }

}  // namespace

const CurrentErrorInfo& CurrentError() { return tl_error; }

void ClearCurrentError() { tl_error = CurrentErrorInfo{}; }

bool ParseWholeNumber(std::string_view text, int64_t* value) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  if (i == text.size()) return false;
  uint64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + uint64_t(text[i] - '0');
    if (v > uint64_t(INT64_MAX)) return false;
  }
  *value = negative ? -int64_t(v) : int64_t(v);
  return true;
}

// ---- the handle -----------------------------------------------------------------

TableHandle::TableHandle(const TableDecl& decl, uint8_t* buffer)
    : serial_(g_next_serial.fetch_add(1)), decl_(decl), buffer_(buffer) {
  if (!buffer_) {
    own_buffer_.assign(std::max<uint32_t>(decl_.record_length(), 1), 0);
    buffer_ = own_buffer_.data();
  }
}

TableHandle::~TableHandle() {
  if (state_) Dispatch(Op::kDestroy, *this);
}

uint8_t* TableHandle::record() { return state_ ? state_->table.record() : buffer_; }

uint32_t TableHandle::record_length() const {
  return state_ && state_->table.is_open() ? state_->table.record_length() : decl_.record_length();
}

MemoValues& TableHandle::memos() { return state_ ? state_->table.memos() : no_memos_; }

uint32_t TableHandle::state_bits() const { return state_ ? Dispatcher::Bits(*state_) : 0; }

size_t TableHandle::key_count() const {
  return state_ && state_->table.is_open() ? state_->table.desc().keys.size() : 0;
}

int TableHandle::KeyValue(size_t key, const uint8_t* image, std::string* value, bool* blank) {
  bool is_blank = true;
  int rc = state_ ? state_->table.KeyValue(key, image, value, &is_blank) : kFileNotOpen;
  if (blank) *blank = is_blank;
  return Answered(rc);
}

int TableHandle::KeyMark(size_t key, uint32_t* mark) {
  *mark = 0;
  if (!state_) return kFileNotOpen;
  // Reading the mark begins an access of the file; the end step lets go of
  // it (its reader slot) as after any operation.
  int rc = state_->table.KeyMark(key, mark);
  int end = state_->table.EndOfOperation();
  return Answered(rc != 0 ? rc : end);
}

int TableHandle::KeyPrefixLength(size_t key, size_t components, size_t* length) {
  *length = 0;
  if (!state_ || !state_->table.is_open()) return kFileNotOpen;
  const Table& t = state_->table;
  if (key >= t.desc().keys.size()) return kInvalidKeyFile;
  const auto& all = t.key_components(key);
  std::vector<KeyComponent> first(all.begin(), all.begin() + std::min(components, all.size()));
  *length = t.desc().ValueLength(first);
  return 0;
}

int TableHandle::ChangeCount(uint32_t* count) {
  *count = 0;
  if (!state_ || !state_->table.is_open()) return kFileNotOpen;
  // Reading a key's counter record begins an access, which reloads the
  // header when another process committed.
  uint32_t mark = 0;
  int rc = state_->table.KeyMark(0, &mark);
  if (rc == 0) {
    if (Store* store = TableInternals::StoreOf(state_->table)) *count = store->header().change_count;
  }
  int end = state_->table.EndOfOperation();
  return Answered(rc != 0 ? rc : end);
}

OpResult Dispatch(Op op, TableHandle& table, const OpArgs& args) { return Dispatcher::Call(op, table, args); }

// ---- one call ---------------------------------------------------------------------

uint32_t Dispatcher::Bits(const State& s) {
  const Table& t = s.table;
  uint32_t bits = s.own_bits;
  // A COMMIT or ROLLBACK through any table ends the whole transaction: a
  // table whose file is no longer enlisted has no transaction open.
  if ((bits & kBitTransaction) && !Transactions().enlisted(t)) bits &= ~kBitTransaction;
  if (!t.is_open()) return bits;
  bits |= kBitOpen;
  if (t.has_current()) bits |= kBitCurrent;
  if (t.stream()) bits |= kBitStream;
  if (t.locked()) bits |= kBitLocked | kBitExclusive;
  if (t.sequence_set()) bits |= kBitSequence;
  if (t.write_access()) bits |= kBitWrite;
  if ((t.open_mode() & 0x30) != 0) bits |= kBitExclusive;
  if (t.flags() & Table::kWatchRequested) bits |= kBitWatchArmed;
  if (t.flags() & Table::kHoldRequested) bits |= kBitHoldArmed;
  return bits;
}

int Dispatcher::CreateState(TableHandle& h) {
  // A declaration without fields takes its layout from the file at OPEN.
  if (h.decl_.record_length() != 0 || !h.decl_.memos.empty()) {
    TableDesc desc;
    int rc = BuildTableDesc(h.decl_, &desc);
    if (rc != 0) return rc;
  }
  h.state_ = std::make_unique<State>(h);
  h.state_->trace = ReadTraceSettings(h.decl_.encrypt, h.driver_options_);
  return 0;
}

void Dispatcher::DestroyState(TableHandle& h) {
  if (!h.state_) return;
  if (h.state_->table.is_open()) h.state_->table.Close();
  h.state_.reset();
}

bool Dispatcher::Preconditions(int code, TableHandle& h, const OpArgs& a, int* answer) {
  *answer = 0;
  State* s = h.state_.get();
  OpRules rules = RulesOf(code);
  // BUILDevent needs what the build it runs needs.
  if (code == int(Op::kBuildEvent) && s && s->postponed) {
    OpRules build = RulesOf(int(s->postponed->op));
    rules.needs = build.needs;
    rules.must_not = build.must_not;
  }
  const uint32_t bits = s ? Bits(*s) : 0;
  const bool open = bits & kBitOpen;
  if (rules.takes_key) {
    size_t keys = open ? s->table.desc().keys.size() : h.decl_.keys.size();
    if (a.key < 0 || size_t(a.key) >= keys) {
      *answer = kInvalidKeyFile;
      return false;
    }
  }
  const uint32_t missing = rules.needs & ~bits;
  if (missing & kBitOpen) {
    *answer = kFileNotOpen;
    return false;
  }
  if (open && rules.needs_built_key && !s->table.key_ready(size_t(a.key))) {
    *answer = kKeyFileMustBeRebuilt;
    return false;
  }
  if (open && missing != 0) {
    if (missing & (kBitCurrent | kBitSequence)) {
      *answer = kRecordNotAvailable;
    } else if (missing & kBitExclusive) {
      *answer = kExclusiveAccessRequired;
    } else if (missing & kBitWrite) {
      *answer = kAccessDenied;
    }
    return false;  // a missing transaction or table lock: nothing to do
  }
  if (missing == 0 && (bits & kBitBuildRunning) && !rules.runs_while_building) {
    *answer = kBuildInProgress;
    return false;
  }
  const uint32_t found = rules.must_not & bits;
  if (found & kBitOpen) {
    *answer = kFileAlreadyOpen;
    return false;
  }
  if (found & kBitTransaction) {
    *answer = kLogoutAlreadyActive;
    return false;
  }
  if (found != 0) return false;  // LOCK of a locked table, STREAM in stream mode
  switch (Op(code)) {
    case Op::kResetFile:
    case Op::kResetKey:
    case Op::kRegetFile:
    case Op::kRegetKey:
      if (AllBlank(a.text)) {
        *answer = kRecordNotFound;
        return false;
      }
      break;
    default:
      break;
  }
  return true;
}

OpResult Dispatcher::Call(Op op, TableHandle& h, const OpArgs& a) {
  OpResult r;
  const int code = int(op);
  if (op == Op::kQueryView) return r;
  const auto finish = [&](int answer) {
    r.code = CodeOf(answer);
    r.os_error = OsErrorOf(answer);
    if (answer != 0) {
      SetCurrentError(answer);
      r.os_error = tl_error.os_error;   // also that of a failed read (the file error)
      if (op == Op::kBof || op == Op::kEof) r.number = 1;
    }
    return r;
  };
  if (code < kFirstOp || code > kLastOp) return finish(kUnsupportedDriverFunction);

  if (h.state_ && h.state_->destroy_pending && op != Op::kDestroy &&
      !(h.state_->own_bits & kBitBuildRunning))
    DestroyState(h);
  if (!h.state_ && op != Op::kClose && op != Op::kDestroy) {
    int rc = CreateState(h);
    if (rc != 0) return finish(rc);
  }
  const uint64_t start_ms = platform::TickCountMs();

  State* s = h.state_.get();
  // The transaction this handle joined may have ended through another one.
  if (s && (s->own_bits & kBitTransaction) && !Transactions().enlisted(s->table)) s->own_bits &= ~kBitTransaction;

  // Damaged-table latch.
  const std::string frame_name = s && s->table.is_open() ? s->table.display_name() : h.name();
  OperationFrame frame(frame_name);
  if (s && s->table.latched() != 0 && op != Op::kClose && op != Op::kName) {
    SetLastFileError(s->table.latched(), kDataCorruptionText);
    return finish(kFileSystemError);
  }

  int answer = 0;
  if (!Preconditions(code, h, a, &answer)) return finish(answer);
  if (!s) return finish(0);  // DESTROY of a handle without state

  // A CLOSE while a postponed build runs (from its progress report) stops
  // the build; the table is closed once the build has let go of it.
  if (s && (s->own_bits & kBitBuildRunning) && op == Op::kClose) {
    s->cancel_build = true;
    s->close_after_build = true;
    return finish(0);
  }

  bool release_state = false;
  int rc = 0;
  try {
    if (op == Op::kSend) {
      rc = Send(h, a.text, &r, &release_state);
    } else {
      rc = Run(op, h, a, &r);
    }
  } catch (const InternalError& e) {
    // The table's own operations latch it; this is what reaches here from
    // the dispatcher's own work.
    rc = kFileSystemError;
  }
  if (op == Op::kDestroy) release_state = true;
  s = h.state_.get();
  if (s) {
    // The end-of-operation step commits: its answer is the operation's
    // when the operation had none, and the trace entry, written after it,
    // shows that answer (a failed commit never traces as a success).
    int end = s->table.FinishOperation();
    if (rc == 0) rc = end;
    if (s->trace.on && op != Op::kInternal91) Trace(op, h, a, rc, start_ms);
    TraceNotes(h);
    if (rc == 0) {
      if (op == Op::kLogout) s->own_bits |= kBitTransaction;
      if (op == Op::kCommit || op == Op::kRollback) s->own_bits &= ~kBitTransaction;
    }
    if (op == Op::kClose && !s->table.is_open()) s->own_bits = 0;  // CLOSE clears every bit
    if (CodeOf(rc) == kInvalidRecordDeclaration) s->destroy_pending = true;
    s->last_op = code;
    s->last_error = CodeOf(rc);
    if (release_state && (op == Op::kDestroy || !s->table.is_open())) h.state_.reset();
  }
  return finish(rc);
}

// What a commit could not tell its caller, because the change stands: the
// copy home of a durable commit that failed (its log is complete and the
// next access rolls it forward), and the transaction ids a commit left in
// control files. They are taken after every operation, and the trace of a
// traced table names them; the operation's answer stays that of the commit,
// which took effect.
void Dispatcher::TraceNotes(TableHandle& h) {
  State& s = *h.state_;
  std::vector<std::string> notes;
  if (Store* store = TableInternals::StoreOf(s.table)) {
    if (int err = store->TakeDeferredError())
      notes.push_back(s.table.path() + ": the copy home of a committed change failed (" + ErrorMessage(err) +
                      "); its log is complete and the next access rolls it forward");
  }
  for (std::string& note : Transactions().TakeLeftoverReport()) notes.push_back(std::move(note));
  if (notes.empty() || !s.trace.on) return;
  std::string text;
  for (const std::string& note : notes) text += "  Note: " + note + "\r\n";
  AppendTrace(s.trace.file, text);
}

void Dispatcher::Trace(Op op, TableHandle& h, const OpArgs& a, int answer, uint64_t start_ms) {
  State& s = *h.state_;
  Table& t = s.table;
  const bool open = t.is_open();
  TableDesc built;
  const TableDesc* desc = nullptr;
  if (open) {
    desc = &t.desc();
  } else if (h.decl_.record_length() != 0 && BuildTableDesc(h.decl_, &built) == 0) {
    desc = &built;
  }
  std::string text;
  if (s.trace.details && !s.declaration_traced && desc) {
    text += TraceDeclaration(h.decl_, *desc, h.name(), h.driver_options_);
    s.declaration_traced = true;
  }
  std::string key_name;
  if (RulesOf(int(op)).takes_key && desc && a.key >= 0 && size_t(a.key) < desc->keys.size()) {
    const KeyDesc& k = desc->keys[size_t(a.key)];
    key_name = k.has_external_name ? k.external_name : k.label;
  }
  const std::string table_name = t.path().empty() ? h.name() : t.display_name();
  const uint64_t hundredths = (platform::TickCountMs() - start_ms) / 10;
  text += TraceEntry(OpName(op), table_name, key_name, a.key + 1, TraceThreadNumber(), answer,
                     CodeOf(answer) == kFileSystemError ? FileErrorText() : std::string(), hundredths);
  if (s.trace.details && open) {
    if (TracesRecord(int(op))) text += TraceRecord(h.decl_, *desc, t.record(), t.memos());
    if ((op == Op::kSetKeyKey || op == Op::kSetKeyKeyPtr) && a.key >= 0)
      text += TraceKeyValues(h.decl_, *desc, size_t(a.key), t.record());
  }
  AppendTrace(s.trace.file, text);
}

// ---- the operations ---------------------------------------------------------------

int Dispatcher::Run(Op op, TableHandle& h, const OpArgs& a, OpResult* r) {
  State& s = *h.state_;
  Table& t = s.table;
  const size_t key = a.key < 0 ? 0 : size_t(a.key);
  switch (op) {
    // Tables.
    case Op::kOpen:
    case Op::kShare: {
      if (h.name().empty()) return kInvalidFilename;
      int mode = a.mode != kDefaultMode ? a.mode
                 : op == Op::kOpen      ? open_mode::kReadWrite | open_mode::kDenyWrite
                                        : open_mode::kReadWrite | open_mode::kDenyNone;
      return t.Open(h.name(), mode);
    }
    case Op::kCreate:
      if (!h.decl_.create) return kNoCreateAttribute;
      return t.Create(h.name());
    case Op::kClose:
      return t.Close();
    case Op::kDestroy:
      // The state goes at the end of the call, once traced.
      return t.is_open() ? t.Close() : 0;
    case Op::kCopy:
      return t.Copy(h.name(), a.text);
    case Op::kRename:
      return t.Rename(h.name(), a.text);
    case Op::kRemove:
      return t.Remove(h.name());
    case Op::kEmpty:
      return t.Empty();
    case Op::kName:
      r->text = t.is_open() ? t.display_name() : h.name();
      return 0;

    // Writes.
    case Op::kAdd:
      return t.Add();
    case Op::kAppend:
      return t.Append();
    case Op::kPut:
      return t.Put();
    case Op::kPutFilePtr:
      return t.PutAt(Clamp32(a.pointer));
    case Op::kDelete:
      return t.Delete();
    case Op::kDuplicate:
    case Op::kDuplicateKey: {
      bool yes = false;
      int rc = t.Duplicate(op == Op::kDuplicate ? -1 : int(key), a.exclude_current, &yes);
      r->number = yes;
      return rc;
    }

    // Reads.
    case Op::kGetFileKey:
      return t.GetByKey(key);
    case Op::kGetFilePtr:
    case Op::kGetKeyPtr:
      return t.GetByPointer(Clamp32(a.pointer));
    case Op::kRegetFile:
      return t.RegetFile(a.text);
    case Op::kRegetKey:
      return t.RegetKey(key, a.text);

    // Sequence.
    case Op::kSetFile:
      return t.SetFile();
    case Op::kSetFileKey:
      return t.SetFileKey(key);
    case Op::kSetFilePtr:
      return t.SetFilePointer(a.pointer);
    case Op::kSetKey:
      return t.SetKey(key);
    case Op::kSetKeyKey:
      return t.SetKeyKey(key);
    case Op::kSetKeyPtr:
      return t.SetKeyPointer(key, a.pointer);
    case Op::kSetKeyKeyPtr:
      return t.SetKeyKeyPointer(key, a.pointer);
    case Op::kResetFile:
      return t.ResetFile(a.text);
    case Op::kResetKey:
      return t.ResetKey(key, a.text);
    case Op::kNext:
      return t.Next();
    case Op::kPrevious:
      return t.Previous();
    case Op::kSkip:
      return t.Skip(a.count);
    case Op::kBof:
    case Op::kEof: {
      bool yes = true;
      int rc = op == Op::kBof ? t.Bof(&yes) : t.Eof(&yes);
      r->number = yes;
      return rc;
    }

    // Positions and counts.
    case Op::kPointerFile:
    case Op::kPointerKey:
      r->number = t.Pointer();
      return 0;
    case Op::kPositionFile:
      return t.PositionFile(&r->text);
    case Op::kPositionKey:
      return t.PositionKey(key, &r->text);
    case Op::kRecordsFile:
    case Op::kRecordsKey: {
      uint64_t n = 0;
      int rc = op == Op::kRecordsFile ? t.Records(&n) : t.RecordsKey(key, &n);
      r->number = int64_t(n);
      return rc;
    }
    case Op::kCountRecords: {
      uint64_t n = 0;
      r->number = t.Records(&n) == 0 && int64_t(n) > a.limit;
      return 0;
    }
    case Op::kBytes: {
      if (t.has_current()) {
        r->number = t.record_length();
        return 0;
      }
      uint64_t size = 0;
      int rc = t.Bytes(&size);
      r->number = int64_t(size);
      return rc;
    }
    case Op::kQueryKey:
      r->number = a.key + 1;
      return 0;

    // Requests, holds and locks.
    case Op::kHoldFile:
      return t.Hold();
    case Op::kHoldFileSec:
      return t.Hold(a.seconds < 0 ? 0 : a.seconds);
    case Op::kWatch:
      return t.Watch();
    case Op::kNoMemo:
      return t.NoMemo();
    case Op::kRelease:
      return t.Release();
    case Op::kLockFile:
      return t.Lock(Table::kNoLimit);
    case Op::kLockFileSec:
      return t.Lock(a.seconds < 0 ? 0 : a.seconds);
    case Op::kUnlock:
      return t.Unlock();
    // Transactions (transaction.h).
    case Op::kLogout:
      return Transactions().Logout(t, a.seconds);
    case Op::kCommit:
      return Transactions().Commit(t);
    case Op::kRollback:
      return Transactions().Rollback(t);

    case Op::kStream:
      t.SetStream(true);
      return 0;
    case Op::kFlush:
      return t.Flush();
    case Op::kInView:
      return t.InView();
    case Op::kEndView:
      return t.EndView();

    // Builds.
    case Op::kBuildFile:
    case Op::kBuildKey:
    case Op::kBuildDyn:
    case Op::kBuildDynFilter:
    case Op::kPack:
      return Build(op, h, a);
    case Op::kBuildEvent:
      return BuildEvent(h, a);

    // Properties, BLOBs, the buffer.
    case Op::kSetProperty:
    case Op::kSetPropertyKey:
      return SetProperty(h, a.property, a.text);
    case Op::kGetProperty:
    case Op::kGetPropertyKey:
      return GetProperty(h, a.property, &r->text);
    case Op::kBlobYield:
    case Op::kBlobTake:
    case Op::kBlobSize:
    case Op::kBlobSetProperty:
    case Op::kBlobGetProperty:
      return BlobOp(op, h, a, r);
    case Op::kClear:
      return Clear(h, a.fill);

    // Snapshots.
    case Op::kGetState:
      return GetState(h, r);
    case Op::kRestoreState:
      return RestoreState(h, a);
    case Op::kFreeState:
      return FreeState(a);

    case Op::kInternal91:
      r->number = int64_t(reinterpret_cast<intptr_t>(&Dispatch));
      return 0;

    default:
      return kUnsupportedDriverFunction;
  }
}

}  // namespace kel
