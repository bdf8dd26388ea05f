// The table handles' one way to their tables: a small interface of their
// own, so that everything above the handles is independent of how and where
// the tables are kept.
//
// A TableStore opens the tables of the dictionary (by TableId), creates a
// missing one, repairs its keys and frames transactions over several open
// tables. An open table (StoredTable) adds, rewrites and deletes records,
// finds them by key or by identity, reads them in the order of a key from a
// position forward or backward, within a range on the key's leading
// components, and counts them.
//
// Nothing here is a type of the storage engine: records are the
// dictionary's byte images (its record layouts), positions and identities
// are opaque byte strings that only the store that made them understands.
// The file-based store keeps the tables in ".KST" files of one directory
// (file_store.cc); a store on a database server can take its place.
//
// Every call answers a code: 0 for success, otherwise one of StoreCode (an
// operating-system error never stands in for one: it comes as the engine
// code it means, 90 for most). ErrorText gives its text for messages,
// naming the operating-system error behind the last failure in words.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/dictionary/tables.h"

namespace kel::dict {

enum StoreCode : int {
  kStoreOk = 0,
  kStoreNoFile = 2,              // the table's file does not exist
  kStoreDenied = 5,              // access refused (no write access, or busy)
  kStoreHeld = 43,               // another open table holds the record
  kStoreNotAvailable = 33,       // the record is not there to change or delete
  kStoreNotFound = 35,           // no such record
  kStoreDuplicate = 40,          // the record would duplicate a unique key
  kStoreKeysInvalid = 46,        // a key of the table must be rebuilt
  kStoreInvalidDeclaration = 47, // the stored table differs from the dictionary
  kStoreAlreadyOpen = 52,
  kStoreChanged = 89,            // the record was changed by another station
  kStoreDamaged = 90,            // the file is damaged
  kStoreExists = 183,            // Create: the file exists already
};

using RecordImage = std::vector<uint8_t>;

// Where a record stands in the order of one key. Equal positions are the
// same record at the same key value.
struct KeyPosition {
  std::string bytes;
  bool empty() const { return bytes.empty(); }
  bool operator==(const KeyPosition&) const = default;
};

// Which record: stays the same while the record exists, whatever is
// rewritten in it.
struct RecordId {
  std::string bytes;
  bool empty() const { return bytes.empty(); }
  bool operator==(const RecordId&) const = default;
};

struct Row {
  RecordId id;
  KeyPosition position;  // in the key the row was read by
  RecordImage record;
};

// Only the records whose first `components` key fields hold the values
// those fields have in `values` (a record image) are in the range.
// components == 0: no range.
struct KeyRange {
  int components = 0;
  RecordImage values;
};

struct ReadRequest {
  enum class Start {
    kEdge,   // the first record of the range (forward) or its last (backward)
    kAt,     // `position`, or the next record in the direction when it is gone
    kAfter,  // the record after `position` in the direction of the read
    kValue,  // the first record whose key is at or after (backward: at or
             // before) the key fields of `value`, within the range
  };
  int key = 0;
  KeyRange range;
  bool forward = true;
  Start start = Start::kEdge;
  KeyPosition position;
  RecordImage value;
  // Rows wanted: the read stops when it has them.
  size_t want = 1;
  // The most records looked at in this read (0: no bound); a read cut short
  // answers `resume`, from which the next read goes on (Start::kAfter).
  size_t budget = 0;
  // The rows wanted among those looked at (a filter); null takes every one.
  std::function<bool(const uint8_t* record)> accept;
  // Where the records wanted end: the read stops (at_end) at the first
  // record for which this answers false, as at the end of a range (names
  // beginning with a search text, read from that text on). Null: no end.
  std::function<bool(const uint8_t* record)> within;
  // For a filter that keeps few records of many (the current orders among
  // the archived ones), where reading the key until a page is accepted
  // would read most of the table: not empty, it names what `accept` keeps
  // (its filter's text). The records `accept` takes are then gathered in
  // one pass over the table in stored order - in accesses of a few
  // thousand records each - and kept for every open table of the process
  // under the table and this name, with the table file's change count
  // read before the pass; reads are served from them in the order of
  // `key` (a key's blank values left out, as the key leaves them out). A
  // read with `regather` first reads the change count: when no station
  // committed anything to the file since, what was kept is still the
  // table's and is used as it is; otherwise the records are gathered anew
  // and the read counts every record of the table as looked at. Reads
  // without `regather` page among what this open table used last.
  std::string gather;
  bool regather = false;
};

struct ReadResult {
  std::vector<Row> rows;
  size_t looked_at = 0;
  bool at_end = false;  // nothing more in the range in this direction
  KeyPosition resume;   // the last record looked at
};

class StoredTable {
 public:
  virtual ~StoredTable() = default;

  virtual TableId table() const = 0;
  virtual bool write_access() const = 0;

  // One read: every record of it is read in one short access of the file,
  // which ends before the call returns.
  virtual int Read(const ReadRequest& request, ReadResult* result) = 0;
  // The record `id`, with its position in `key`.
  virtual int Get(const RecordId& id, int key, Row* row) = 0;
  // The first record whose fields of `key` equal those of `values`.
  virtual int Find(int key, const uint8_t* values, Row* row) = 0;
  // The number of records (key < 0), or of entries of a key (blank records
  // of an OPT key are not in it).
  virtual int Count(int key, uint64_t* count) = 0;

  // Adds `image`; *row receives the record as stored.
  virtual int Add(const uint8_t* image, Row* row) = 0;
  // Rewrites record `id` with `image`, provided it is still stored as
  // `expected`. When another station changed it meanwhile, nothing is
  // written, the answer is kStoreChanged and *current holds the record as
  // stored now. On success *current holds the record as stored.
  virtual int Put(const RecordId& id, const uint8_t* expected, const uint8_t* image,
                  RecordImage* current) = 0;
  virtual int Delete(const RecordId& id) = 0;

  // The file's change count: any station's commit raises it, so a count
  // that has not moved means the table is as it was when the count was
  // read (a list on screen asks it to know whether to read again). One
  // short read of the table's header; nothing is held after it. A store
  // that cannot tell answers kStoreDenied.
  virtual int ChangeCount(uint64_t* count) {
    *count = 0;
    return kStoreDenied;
  }

  // Holds record `id` for this open table until Release, until this open
  // table writes or deletes it, or until it is closed (or its process
  // ends): another open table asking to hold it meanwhile, in this process
  // or on another station, is answered kStoreHeld. Reads through this open
  // table leave the hold as it is. One record at a time: a new hold lets
  // the previous one go. A store that cannot hold answers kStoreDenied.
  virtual int Hold(const RecordId& id) { return kStoreDenied; }
  virtual void Release() {}
};

class TableStore {
 public:
  virtual ~TableStore() = default;

  // Opens a table for reading and writing (write) or for reading only.
  // Answers kStoreNoFile when its file does not exist, kStoreKeysInvalid
  // when a key must be rebuilt first, kStoreDenied when the access is
  // refused.
  virtual int Open(TableId table, bool write, std::unique_ptr<StoredTable>* out) = 0;
  // Creates the table empty, only while its file does not exist: when it
  // does (another station created it first) nothing is touched and the
  // answer is kStoreExists.
  virtual int Create(TableId table) = 0;
  // Rebuilds every key of the table.
  virtual int RebuildKeys(TableId table) = 0;

  // A transaction over open tables: their changes between Begin and Commit
  // are kept all together or not at all. Begin gives up after
  // `timeout_seconds` when it cannot start.
  virtual int Begin(const std::vector<StoredTable*>& tables, int timeout_seconds) = 0;
  virtual int Commit() = 0;
  virtual int Rollback() = 0;

  // The text of an answer, for messages.
  virtual std::string ErrorText(int code) const = 0;
};

// The store of the table files in `directory` ("" = the current working
// directory).
std::unique_ptr<TableStore> MakeFileStore(std::string directory = std::string());

// The store the handles use: the file store of the current directory
// unless another was installed (tests wrap it to inject failures). Not
// owned; null puts the default back.
TableStore& Store();
void InstallStore(TableStore* store);

}  // namespace kel::dict
