// A table handle: the open state of one table for one user (a thread's
// table), and the record operations on it.
//
// A handle owns (or borrows) the record buffer of its declaration and keeps
// beside it the saved image (the record as last read or written through this
// handle) and the memo values. It shares the file object of its file with
// every other handle of the process (table_files.h), so handles of one file
// see each other's uncommitted changes.
//
// Every operation answers a code (0 = success; errors.h). Each runs inside
// an OperationFrame: an internal error raised by the layers below abandons
// the operation, latches the handle as damaged and answers 90; a latched
// handle answers 90 to everything but Close, which then releases the file's
// locks without committing. The uncommitted changes of the file are dropped
// at once when the error is raised, so that no other handle of the file
// commits a half-done operation. After each operation the end-of-operation step
// runs (commit, end of the access, back to read state), deferred in stream
// mode while the file has fewer than 40 modified pages and fewer than 5000
// operations are deferred; its error becomes the answer of an operation
// that had none.
//
// What a failed operation leaves: an error found before any change (no
// current record, a record held elsewhere, a missing record, a duplicate
// key - key entries already changed are put back) leaves the table and the
// handle as they were; the hold byte an operation locked for itself is
// unlocked on every answer. When the commit of the end step fails, the
// file keeps its previous committed state (or, when only the copy of a
// complete log home failed, the whole new state, rolled forward at the next
// access) and the handle has no current record.
//
// Closing a handle lets go of the record it holds and of its table lock at
// once: the file object outlives the handle while other handles use it, and
// a byte it kept locked would refuse every other handle of the process.
//
// Keys are given by their position in the declaration. Record numbers
// ("pointers") are u32; 0 means none.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "storage/collation.h"
#include "storage/errors.h"
#include "storage/key_build.h"
#include "storage/keys.h"
#include "storage/memo.h"
#include "storage/table_decl.h"
#include "storage/table_desc.h"
#include "storage/table_files.h"
#include "storage/table_name.h"

namespace kel {

class Table {
 public:
  // Flags word of the handle.
  enum Flag : uint32_t {
    kOpen = 0x01,
    kHoldRequested = 0x02,
    kHeld = 0x04,
    kWatchRequested = 0x08,
    kWatched = 0x10,
    kNoMemoRequested = 0x20,
    kMemosNotLoaded = 0x40,
    kFullBuild = 0x100,
  };

  static constexpr int kNoLimit = -1;               // HOLD without a time limit
  static constexpr size_t kStreamPages = 40;        // stream mode: commit at 40 modified pages
  static constexpr uint32_t kStreamOperations = 5000;  // ... or after 5000 deferred operations
  static constexpr int kHoldRetryPauseMs = 20;

  // `decl` must outlive the handle. With `buffer` null the handle owns its
  // record buffer; otherwise `buffer` (record length bytes) is used. A
  // declaration with no fields and no memos takes its description from the
  // file at open (the handle then owns a buffer of the stored length).
  explicit Table(const TableDecl& decl, uint8_t* buffer = nullptr);
  ~Table();  // closes an open table
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  // ---- state ---------------------------------------------------------------
  uint8_t* record() { return buffer_; }
  uint32_t record_length() const { return desc_.record_length; }
  // Memo values of the record, in memo order (a MEMO padded to its size).
  MemoValues& memos() { return memos_; }
  const std::string& saved_image() const { return saved_; }
  const TableDesc& desc() const { return desc_; }
  uint32_t flags() const { return flags_; }
  bool is_open() const { return flags_ & kOpen; }
  bool has_current() const { return current_ != 0; }
  // What the next NEXT or PREVIOUS reads (the SET and RESET variants set
  // it, a successful step moves it on to record or key order).
  enum class Sequence : int {
    kNone = -1,
    kRecordOrder = 0,        // the data record after / before the position's number
    kKeyOrder = 1,           // the key entry after / before the position
    kFileEdge = 2,           // SET(file): the first / last data record
    kFileFromPointer = 3,    // SET(file, pointer), RESET(file): that record or the next
    kFileFromKeyValue = 4,   // SET(file, key): found by key, then record order
    kKeyEdge = 5,            // SET(key): the first / last entry of the key
    kKeyFromPosition = 6,    // SET(key, key, pointer), RESET(key): key order from a position
    kKeyFromValue = 7,       // SET(key, key): key order from a value of the record buffer
    kKeyFromPointer = 8,     // SET(key, pointer): key order from that record's entry
  };
  bool sequence_set() const { return seq_ != Sequence::kNone; }
  Sequence sequence_state() const { return seq_; }
  uint32_t table_number() const { return table_; }
  bool oem() const { return oem_; }
  const std::string& display_name() const { return name_.display.empty() ? decl_.label : name_.display; }
  const std::string& path() const { return name_.path; }
  int open_mode() const { return mode_; }
  bool write_access() const { return (mode_ & 0x03) != 0; }
  int latched() const { return latched_; }
  // Per memo: the BLOB was changed since its record was read. ADD, APPEND,
  // PUT, DELETE and every fetch clear the marks.
  std::vector<bool>& blob_changed() { return blob_changed_; }
  // The components of key `key` in use: the declared ones, or a dynamic
  // index's own once an index string set them.
  const std::vector<KeyComponent>& key_components(size_t key) const {
    return keys_ ? keys_->components(key) : desc_.keys[key].components;
  }
  // Whether key `key` can be searched: false for a key the table does not
  // have and for a dynamic index that is not built (or the table closed).
  bool key_ready(size_t key) { return keys_ && key < desc_.keys.size() && keys_->StoreOf(key) != nullptr; }

  // Stream mode defers the end-of-operation commit (see above).
  void SetStream(bool on);
  bool stream() const { return stream_; }
  // The dispatcher may run the end step itself; by default every operation
  // runs it.
  void SetAutoEndStep(bool on) { auto_end_ = on; }
  // The end-of-operation step, unless the last operation ran it already (a
  // PUT commits before it lets go of its record) or the handle is latched
  // or closed.
  int FinishOperation();
  // While a postponed build runs the end step defers every commit.
  void SetBuildRunning(bool on) { build_running_ = on; }

  // ---- tables ------------------------------------------------------------
  // OPEN / SHARE with an open mode (lock_area.h open_mode). 0, 5 (write-only
  // access, sharing refused), 2 (no such table in the file, or no file), 36
  // (not a table file), 45 (bad name), 47 (declaration differs), 52 (already
  // open), or an I/O error code.
  int Open(std::string_view name, int mode = 0x22);
  int Share(std::string_view name, int mode = 0x42) { return Open(name, mode); }
  // Creates (or empties and renumbers) the table; the handle stays closed.
  int Create(std::string_view name);
  int Close();
  int Empty();
  // The table must not be open through this handle.
  int Remove(std::string_view name);
  int Copy(std::string_view name, std::string_view new_name);
  int Rename(std::string_view name, std::string_view new_name);

  // ---- writes ----------------------------------------------------------------
  int Add();
  int Append();
  int Put();
  // PUT of the record with this number, whether or not it is current: it
  // becomes the current record first (the record this handle held, if
  // another one, is let go). 33 when there is no such record.
  int PutAt(uint32_t pointer);
  int Delete();

  // ---- reads -------------------------------------------------------------------
  int GetByKey(size_t key);                 // GET (file, key)
  int GetByPointer(uint32_t pointer);       // GET (file or key, pointer)
  int RegetFile(std::string_view position);
  int RegetKey(size_t key, std::string_view position);

  // ---- sequence ----------------------------------------------------------------
  int SetFile();                                   // kFileEdge
  int SetFilePointer(int64_t pointer);             // kFileFromPointer (<= 0: SetFile)
  int SetFileKey(size_t key);                      // kFileFromKeyValue
  int SetKey(size_t key);                          // kKeyEdge
  int SetKeyKeyPointer(size_t key, int64_t pointer);  // kKeyFromPosition
  int SetKeyKey(size_t key);                       // kKeyFromValue
  int SetKeyPointer(size_t key, int64_t pointer);  // kKeyFromPointer (<= 0: SetKey)
  int ResetFile(std::string_view position);        // kFileFromPointer
  int ResetKey(size_t key, std::string_view position);  // kKeyFromPosition
  int Next();
  int Previous();
  int Skip(int64_t count);
  // Yes when no record lies before / after the position. 0 or an error.
  int Bof(bool* yes);
  int Eof(bool* yes);

  // ---- positions and counts ------------------------------------------------------
  int PositionFile(std::string* out);
  int PositionKey(size_t key, std::string* out);
  uint32_t Pointer() const { return current_; }
  int Records(uint64_t* count);
  int RecordsKey(size_t key, uint64_t* count);
  int Bytes(uint64_t* size);
  // Would the record buffer duplicate a key without DUP (key < 0: any key)?
  // With `exclude_current` an entry of the current record does not count.
  int Duplicate(int key, bool exclude_current, bool* yes);

  // ---- one-shot requests, holds --------------------------------------------------
  int Hold(int seconds = kNoLimit);
  int Watch();
  int NoMemo();
  int Release();
  // Table lock: the lock byte of the table number, one attempt; 32 when
  // another holder has it. A locked table counts as in exclusive use.
  int Lock();
  // LOCK with a time limit in seconds (kNoLimit: none): first gives way
  // (the file's access ends, deferred stream work committed), then tries
  // until the byte is had, pausing kLockRetryPauseMs between attempts; with
  // a limit it answers 32 once that many seconds have passed since the
  // first attempt.
  int Lock(int seconds);
  static constexpr int kLockRetryPauseMs = 1000;
  static constexpr int kLockWaitPauseMs = 20;   // without a limit
  int Unlock();
  bool locked() const { return locked_; }
  // Takes the writer's access of the file now, waiting for another process
  // that writes for at most `seconds` (kNoLimit: as long as it takes) and
  // telling `waiting` the time waited so far after every attempt that
  // failed. 0, 32 when the time ran out (nothing held then), 5 without
  // write access, or an error. The access stays open while the file is
  // enlisted in a transaction (LOGOUT), and while stream mode defers the
  // end step; otherwise the end of this operation ends it again.
  int BeginWrite(int seconds, const std::function<void(uint64_t waited_ms)>& waiting = {});
  static constexpr int kWriteWaitPauseMs = 50;
  int Flush();
  // The end-of-operation step; 0 for a closed table.
  int EndOfOperation();
  // View notices: a table not in stream mode notes the start of a view and
  // flushes when it ends.
  int InView();
  int EndView();

  // ---- builds (key_build.h) ------------------------------------------------------
  // Every build needs the table open with write access (5 otherwise);
  // progress, cancellation (93), a filter and the full-build option travel
  // in `options`.
  // BUILD (file): every key that is neither an INDEX nor dynamic, in key
  // order; once all are built the file is cut at its used end.
  int Build(const BuildOptions& options);
  // BUILD (key): one key (a dynamic index with the components it has).
  int BuildKey(size_t key, const BuildOptions& options);
  // BUILD (dynamic index, spec [, filter]): sets the components of dynamic
  // index `key` from the index string and builds it; 76 for an empty or
  // bad string or a key that is not a dynamic index.
  int BuildIndex(size_t key, std::string_view spec, const BuildOptions& options);
  // The mark of a key's counter: 0 while every record has its entry, else
  // the lowest record number from which entries may be missing.
  int KeyMark(size_t key, uint32_t* mark);
  // The value of key `key` for a record image, and whether the key is blank
  // for it (then it would get no entry).
  int KeyValue(size_t key, const uint8_t* image, std::string* value, bool* blank);

  // ---- the table's free value and the file's tables --------------------------
  // The free value of the table (the mark of its data counter record): read,
  // or with `set` stored (which leaves read state).
  int FreeValue(uint32_t* value);
  int SetFreeValue(uint32_t value);
  // The first table name of the file that sorts after `after` ("" for the
  // first), or "" after the last.
  int NextTableName(std::string_view after, std::string* name);
  // Every table name of the file of table `name` (open or not: a file the
  // process has no object for is opened for the call, read only, deny none).
  static int ListTables(std::string_view name, const std::string& owner, std::vector<std::string>* names);

  // ---- sequence marks (state snapshots) --------------------------------------------
  struct SequenceMark {
    Sequence sequence = Sequence::kNone;
    int key = -1;
    std::string position;
    uint32_t pointer = 0;
  };
  SequenceMark sequence_mark() const { return {seq_, seq_key_, pos_, seq_pointer_}; }
  // Puts a sequence back and makes record `current` current again (read
  // anew; 35 when it is gone), or none when 0.
  int RestoreSequence(const SequenceMark& mark, uint32_t current);
  int hold_limit() const { return hold_limit_; }

 private:
  friend class TransactionSet;
  friend struct TableInternals;

  // The file's record store and the table's keys: the engine's own, never
  // reached by the callers of the table's operations (table_internals.h).
  Store* store() { return file_ ? file_->store.get() : nullptr; }
  TableKeys* keys() { return keys_.get(); }

  // Runs `op` as one operation (frame, latch, end step).
  int Run(bool is_close, const std::function<int()>& op);

  // Open and close without the frame.
  int OpenTable(std::string_view name, int mode, bool allow_mismatch = false);
  void CloseTable();
  int PrepareDesc();
  int CheckWrite();      // open and write access
  // Before PUT or DELETE: write access, a current record, write state.
  int EnterRecordChange();
  int CheckKey(size_t key);
  // The SET variants on a key: sequence `state` on `key`, with the key value
  // built from the record buffer when `with_value`, and `pointer`.
  int SetOnKey(Sequence state, size_t key, bool with_value, uint32_t pointer);

  // Writes.
  int AddRecord(bool append);
  int PutRecord();
  void InsertData(RecordPtr record);
  void ReleaseCurrent();
  void UnlockHoldByte(uint32_t recno);
  // Unlocks the hold byte of `recno` (0: none) when it goes, whatever way
  // the operation ends.
  struct HoldByteGuard {
    HoldByteGuard(Table* t, uint32_t recno) : table(t), recno(recno) {}
    ~HoldByteGuard() { table->UnlockHoldByte(recno); }
    HoldByteGuard(const HoldByteGuard&) = delete;
    HoldByteGuard& operator=(const HoldByteGuard&) = delete;
    Table* table;
    uint32_t recno;
  };
  void ClearRequests();
  int ClearBlobMarksAfter(int rc);
  // Before waiting for a byte another process holds: commits the file's
  // changes (deferred stream work too) and ends its access, so that the
  // holder, which may need the writer byte or the commit lock to let go,
  // is not kept waiting on us. Not while enlisted in a transaction, whose
  // access stays open. Answers the commit's code.
  int GiveWay();
  int EndStep();

  // Fetch.
  int Fetch(const RecordPtr& found);
  // Fetches what `find` answers, repeating while the record is held
  // elsewhere and the hold's time limit has not run out; `none_code` when
  // `find` answers nothing.
  int FetchWithRetry(const std::function<RecordPtr()>& find, int none_code);
  RecordPtr DataOfEntry(size_t key, const RecordPtr& entry);

  // Sequence.
  void SetSequence(Sequence state, int key, std::string pos, uint32_t pointer);
  // Computes the next record in the direction; *data the data record,
  // *next_pos the position it leads to and *next_state the state after.
  // Null when there is none.
  RecordPtr StepCandidate(bool forward, std::string* next_pos, Sequence* next_state);
  // BOF (backward) / EOF (forward): whether no record lies beyond the
  // position in that direction; nothing moves.
  int AtEnd(bool forward, bool* yes);
  int Step(bool forward);

  // COPY and RENAME (table_ops.cc).
  int CopyOrRename(std::string_view name, std::string_view new_name, bool rename);
  int CopyTables(std::string_view source, const TableName& target, bool rename);

  const TableDecl& decl_;
  TableDesc desc_;
  bool desc_from_file_ = false;
  std::vector<uint8_t> own_buffer_;
  uint8_t* buffer_ = nullptr;
  uint8_t* external_buffer_ = nullptr;
  std::string saved_;
  std::string work_;
  MemoValues memos_;
  MemoValues saved_memos_;
  std::vector<bool> blob_changed_;

  TableName name_;
  int mode_ = 0;
  TableFileHandle file_;
  uint32_t table_ = 0;
  Collation collation_ = Collation::Default();
  bool oem_ = false;
  std::unique_ptr<TableKeys> keys_;
  std::unique_ptr<Cursor> append_cursor_;
  uint64_t append_epoch_ = 0;

  uint32_t flags_ = 0;
  uint32_t current_ = 0;
  Sequence seq_ = Sequence::kNone;
  int seq_key_ = -1;
  std::string pos_;       // data key, entry key, or (state 6) entry key
  uint32_t seq_pointer_ = 0;
  int hold_limit_ = kNoLimit;

  bool stream_ = false;
  uint32_t deferred_ = 0;
  bool build_running_ = false;
  bool view_noted_ = false;
  bool auto_end_ = true;
  bool ended_ = false;    // the running operation already ran the end step
  bool locked_ = false;
  int latched_ = 0;
};

}  // namespace kel
