// The operation dispatcher: the one entry point through which a table
// handle reaches every operation of the engine by its code (operation.h).
//
//   TableHandle cities(GorodDecl());          // the declaration is copied
//   cities.Do(Op::kOpen, {.mode = 0x42});
//   cities.Do(Op::kSetKey, {.key = 0});
//   while (cities.Do(Op::kNext).ok()) Show(cities.record());
//   OpResult count = cities.Do(Op::kRecordsFile);   // count.number
//
// One call goes through these steps:
//   1. QUERY_VIEW answers 0 at once.
//   2. A table state marked destroy-pending (an earlier call answered 47)
//      is destroyed first, unless the call is DESTROY.
//   3. A handle without a table state gets one, built from the declaration
//      (unless the call is CLOSE or DESTROY); its errors (47, 75, 79) end
//      the call. The trace settings are read with it (trace.h).
//   4. A table latched by an internal error answers 90 ("Possible data
//      corruption in file", the latched code as file-error code) to
//      everything but CLOSE and NAME.
//   5. Preconditions, by the state bits (operation.h): a key of another
//      table 38; the table not open 37; a dynamic index not built 46; no
//      current record or no sequence 33; no exclusive use 63; no write
//      access 5; a needed transaction or table lock missing: nothing is
//      done and the answer is 0. While a postponed build runs everything
//      but CLOSE, NAME, GET_PROPERTY, BUILDevent and GETPROPERTYkey answers
//      92. Already open 52; a transaction already open 56; LOCK of a
//      locked table or STREAM in stream mode do nothing and answer 0.
//      RESET and REGET with an all-blank position answer 35.
//   6. The operation runs inside an error frame: an internal error latches
//      the table and the call answers 90.
//   7. With tracing on, the trace entry is written.
//   8. The end-of-operation step (commit, unless stream mode, a postponed
//      build or a transaction defers it); its error becomes the answer of
//      an operation that had none.
//   9. The state bits follow the operation; an answer of 47 marks the state
//      destroy-pending; a nonzero answer becomes the calling thread's
//      current error (CurrentError), and BOF and EOF then answer yes.
// Codes outside 1..104, and codes of the set the engine does not support,
// answer 80.
//
// A handle is used by one thread at a time (every table is per thread);
// handles of one file share its file object (table_files.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "storage/memo.h"
#include "storage/operation.h"
#include "storage/table_decl.h"

namespace kel {

class TableHandle;

constexpr int kNoKey = -1;
constexpr int kDefaultMode = -1;   // OPEN: read-write, deny write; SHARE: read-write, deny none

// The arguments of one operation; each code reads the fields named in its
// comment and ignores the others.
struct OpArgs {
  // The key (its place in the declaration's key list) of the codes that
  // take one: GETfilekey, GETkeyptr, SETfilekey, SETkey..., RESETkey,
  // REGETkey, POSITIONkey, POINTERkey, RECORDSkey, DUPLICATEkey, QUERY_KEY,
  // the builds of one key, SETPROPERTYkey, GETPROPERTYkey.
  int key = kNoKey;
  // OPEN, SHARE: the open mode (lock_area.h open_mode).
  int mode = kDefaultMode;
  // A record number: GETfileptr, GETkeyptr, SETfileptr, SETkeyptr,
  // SETkeykeyptr, PUTfileptr.
  int64_t pointer = 0;
  // HOLDfilesec, LOCKfilesec: the time limit. LOGOUT: when above 0, the
  // longest wait for another process's writing of the file.
  int seconds = 0;
  // SKIP: records to move (negative: backward).
  int64_t count = 0;
  // COUNTRECORDS: the limit.
  int64_t limit = 0;
  // CLEAR: 0 blank, > 0 highest values, < 0 lowest values.
  int fill = 0;
  // SET_PROPERTY, GET_PROPERTY, their key and BLOB forms: the property
  // number, and its index.
  int property = 0;
  int64_t index = 0;
  // BLOB operations: the BLOB (its place in the declaration's memo list),
  // and the slice of BLOB_YIELD and BLOB_TAKE.
  int blob = -1;
  int64_t offset = 0;
  int64_t length = 0;
  // COPY, RENAME: the new name. RESETfile, RESETkey, REGETfile, REGETkey:
  // the position string. SEND: the option text. BUILDdyn, BUILDdynfilter:
  // the index string. SET_PROPERTY: the value. BLOB_TAKE: the bytes.
  std::string_view text = {};
  // DUPLICATE, DUPLICATEkey: an entry of the current record does not count.
  bool exclude_current = false;
  // RESTORESTATE, FREESTATE: the snapshot GETSTATE answered.
  int64_t snapshot = 0;
  // RESTORESTATE: put the record buffer of the snapshot back as well.
  bool restore_buffer = false;
  // BUILDdynfilter: keeps a record (an image in the ANSI code page) when it
  // answers true.
  std::function<bool(const uint8_t* image)> filter = {};
  // BUILDevent: told the percentage done; answering false cancels the
  // build (93).
  std::function<bool(int percent)> progress = {};
};

// The answer of one operation.
struct OpResult {
  int code = 0;          // 0, or the error
  // The operating-system error that caused `code`, when a system call
  // failed (errno: EIO, ENOSPC, ELOOP, ...); 0 otherwise. Never part of the
  // code: ErrorMessage(code, os_error) names both.
  int os_error = 0;
  // POINTER, RECORDS, BYTES, BLOB_SIZE, QUERY_KEY, GETSTATE (the snapshot),
  // Internal91; yes (1) or no (0) for BOF, EOF, DUPLICATE, COUNTRECORDS.
  int64_t number = 0;
  // POSITION, NAME, SEND, GET_PROPERTY and its key and BLOB forms,
  // BLOB_YIELD.
  std::string text;
  // SEND "PNMQ=": the table names of the file.
  std::vector<std::string> names;

  bool ok() const { return code == 0; }
  bool yes() const { return number != 0; }
};

// The entry point. Every call on a handle comes here (TableHandle::Do).
OpResult Dispatch(Op op, TableHandle& table, const OpArgs& args = {});

// The last nonzero answer of a call on this thread, with the file error
// that came with 90.
// An answer of 90 that an operating-system error caused has that error's
// words as its file-error text and 0 as file-error code.
struct CurrentErrorInfo {
  int code = 0;
  int os_error = 0;      // as in OpResult
  int file_code = 0;
  std::string file_text;
};
const CurrentErrorInfo& CurrentError();
void ClearCurrentError();

// Told when a build is postponed (progress events on, property 29446): the
// application then calls BUILDevent on the handle, from its own event
// loop, to run it. Process-wide; none by default.
void SetBuildNotice(std::function<void(TableHandle&)> notice);

// The platform's handle of one table: a copy of its declaration, the
// record buffer, the names and option strings the properties change, and
// the table state the engine builds for it at its first call.
class TableHandle {
 public:
  // With `buffer` null the handle owns a record buffer; otherwise `buffer`
  // (record length bytes) must outlive the handle. A declaration without
  // fields takes its description from the file at OPEN.
  explicit TableHandle(const TableDecl& decl, uint8_t* buffer = nullptr);
  ~TableHandle();   // DESTROY
  TableHandle(const TableHandle&) = delete;
  TableHandle& operator=(const TableHandle&) = delete;

  OpResult Do(Op op, const OpArgs& args = {}) { return Dispatch(op, *this, args); }

  const TableDecl& decl() const { return decl_; }
  // The name OPEN, CREATE, REMOVE, COPY and RENAME use: the declaration's
  // file name, until property 29462 (or set_name) replaces it.
  const std::string& name() const { return decl_.file_name; }
  void set_name(std::string name) { decl_.file_name = std::move(name); }
  // The driver-options string (property 29460).
  const std::string& driver_options() const { return driver_options_; }
  void set_driver_options(std::string options) { driver_options_ = std::move(options); }

  // The record buffer, and the memo values of the record (empty before the
  // first call).
  uint8_t* record();
  uint32_t record_length() const;
  MemoValues& memos();
  // The state bits (operation.h); 0 without a table state.
  uint32_t state_bits() const;
  bool has_state() const { return state_ != nullptr; }

  // ---- keys of the open table, for callers that read by key position ----
  // Not operations: they change nothing and leave the state bits alone.
  // Each answers 37 "File Not Open" while the table is not open and 38
  // "Invalid Key File" for a key it does not have.
  size_t key_count() const;
  // The value bytes the key takes from `image` (a record image of the
  // table), and whether they are blank (an OPT key leaves such a record
  // out).
  int KeyValue(size_t key, const uint8_t* image, std::string* value, bool* blank = nullptr);
  // The key's incomplete mark: 0 when every record has its entry.
  int KeyMark(size_t key, uint32_t* mark);
  // Bytes of the value taken by the key's first `components` components.
  int KeyPrefixLength(size_t key, size_t components, size_t* length);
  // These four answer the engine code alone; a failure is also made the
  // thread's current error (CurrentError), with its operating-system error.
  //
  // The file's change count: every commit of the file, by any process,
  // raises it, so a count that has not moved means nothing was committed
  // since it was read. Reading it begins an access of the file (taking in
  // what other processes committed) and ends it.
  int ChangeCount(uint32_t* count);

 private:
  friend OpResult Dispatch(Op, TableHandle&, const OpArgs&);
  friend class Dispatcher;
  struct State;

  const uint64_t serial_;   // tells a snapshot's handle from a later one at the same address
  TableDecl decl_;
  std::string driver_options_;
  std::vector<uint8_t> own_buffer_;
  uint8_t* buffer_;
  MemoValues no_memos_;
  std::unique_ptr<State> state_;
};

}  // namespace kel
