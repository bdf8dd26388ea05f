// The file handle and the relation handle of each table, and the
// dictionary's initialisation and release.
//
// A file handle binds a table declaration to what the windows use: the
// shared error reporter, the table's name for messages, the record buffer
// (per window context, as every table is THREAD), create-if-missing, and the
// keys registered with their descriptions (autonumbering on the NUM key
// only). A relation handle sits over a file handle and adds the table's
// relations, each naming the handle on the other side.
//
// Initialisation makes the relation handles known under their table names
// first (so relations can name handles not yet set up), then sets up KLIENT,
// RABOTA, KUZOV, AVTO, PEREVOZ, FIRMA, GOROD in this order; release goes
// through the same order, each relation handle releasing its file handle.
// Neither opens, creates or even looks at a table file: tables are opened by
// the windows that use them.
//
// The handles reach their tables only through the store of table_store.h.
// Per window context and table they keep, while the table is open there:
// the store's open table, the record the buffer was read from (its
// identity and its image as read, for the change check) and the record an
// open insert has reserved. Every message goes through the error reporter
// with %File = the table's name for messages. A fatal message (the table
// cannot be created, repaired or opened) ends the application; before it
// does, every insert still open in any context has its reserved record
// removed, as "Отмена" would.
//
// Every add (a confirmed insert), change and delete is written together
// with its change history (history.h) in one transaction over the table,
// the tables a cascade reaches and the history table ISTORIA: when the
// history cannot be written, nothing is changed and "Изменение не
// сделано" says so. The reserved record of an insert is recorded when the
// insert is confirmed; an abandoned one leaves no history. The history's
// handles (File(TableId::kIstoria)) are set up after the seven tables.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/dictionary/history.h"
#include "app/dictionary/table_store.h"
#include "app/dictionary/tables.h"
#include "framework/core/error_reporter.h"
#include "framework/core/window_context.h"

namespace kel {
class ErrorReporter;
}

namespace kel::dict {

struct KeyRegistration {
  int key = 0;              // index in the declaration's key list
  std::string description;  // e.g. "GOR:num_key"
  bool autonumber = false;
};

class FileHandle {
 public:
  void Init(TableId table, ErrorReporter* reporter);
  void Release();
  bool initialised() const { return decl_ != nullptr; }

  TableId table() const { return table_; }
  const TableDecl& decl() const { return *decl_; }
  ErrorReporter* reporter() const { return reporter_; }
  const std::string& name() const { return name_; }  // for messages: "gorod"
  uint32_t record_size() const { return record_size_; }
  bool create() const { return create_; }
  const std::vector<KeyRegistration>& keys() const { return keys_; }

  // The table's state (record buffer, open count) in the current context.
  TableState& State() const;
  uint8_t* Buffer() const { return State().record.data(); }

  // ---- open state in the current context -----------------------------------
  // Opens the table: the first open of the context opens it in the store
  // (creating a missing file, repairing its keys, falling back to read-only
  // access, with the messages of each step); later ones count. False when
  // it could not be opened (after the fatal message).
  bool Open();
  // Lowers the open count; the table is closed when it reaches 0.
  void Close();
  int open_count() const { return State().open_count; }
  // The open table, opened now (without counting) when the context uses a
  // table it did not open; null when that fails.
  StoredTable* Stored();

  // ---- the record buffer ---------------------------------------------------
  // Clears the buffer: strings to spaces, everything else to zero; the
  // buffer then holds no record of the table.
  void ClearBuffer();
  // Reads record `id` into the buffer as the current record. 0 or the
  // store's answer.
  int Fetch(const RecordId& id);
  // The buffer takes a record already read (a list's row).
  void TakeRow(const Row& row);
  // The record the buffer was read from (empty when none) and its image as
  // read.
  const RecordId& current() const;
  const RecordImage& saved() const;
  // The buffer differs from the record as read.
  bool BufferChanged() const;
  // A key's position of the buffer's current record (empty when none).
  KeyPosition PositionOf(int key);

  // Shows a message of the reporter about this table.
  Answer Report(MessageId id, int code = 0, std::string message = std::string(),
                std::string field = std::string()) const;

 private:
  TableId table_ = TableId::kGorod;
  const TableDecl* decl_ = nullptr;
  ErrorReporter* reporter_ = nullptr;
  std::string name_;
  uint32_t record_size_ = 0;
  bool create_ = false;
  std::vector<KeyRegistration> keys_;
};

class RelationHandle;

struct RelationLink {
  const RelationDecl* relation;
  RelationHandle* other;  // the handle on the other side
  bool parent_side;       // this handle is the parent; the rules apply here
};

// What an update or a confirmed insert came to.
enum class WriteOutcome {
  kDone,
  kRefused,  // a field check failed: nothing written, the buffer as typed
  kChanged,  // another station changed the record: the buffer holds its version
  kFailed,   // the write failed (reported)
};

class RelationHandle {
 public:
  void Init(FileHandle* file);
  void AddRelation(const RelationDecl* relation, RelationHandle* other, bool parent_side);
  void Release();  // releases the file handle too
  bool initialised() const { return file_ != nullptr; }

  FileHandle& file() const { return *file_; }
  const std::vector<RelationLink>& relations() const { return relations_; }

  // Opens the table and, recursively, every table related to it, each once;
  // false when one could not be opened. Close closes the same set.
  bool Open();
  void Close();

  // ---- inserting -------------------------------------------------------
  // Starts an insert of the buffer (the caller clears it and sets any link
  // field first): numbers it after the last record of the NUM key and adds
  // it at once as the reserved record. Three attempts, then "Auto Increment
  // Error" asks whether to try three more. When the last record already
  // has the greatest number the field holds, "Нет свободного номера" says
  // so once and nothing is tried. False when no record was reserved.
  bool StartInsert();
  bool InsertOpen() const;
  // Runs the field checks and rewrites the reserved record with the buffer.
  WriteOutcome ConfirmInsert();
  // Deletes the reserved record (with the records a cascade reaches). A
  // failure is reported and, when `ask_again`, "Record Delete Error" asks
  // whether to try again. False when the record stays.
  bool AbandonInsert(bool ask_again = true);

  // ---- reserved records left behind ------------------------------------
  // An open insert holds its reserved record (StoredTable::Hold) from its
  // start to its end, so a record that a crashed station reserved is held
  // by nobody, while one a form is still filling - in this process or on
  // another station - is held. Of `ids`, the records that `left` still
  // takes (read afresh) are sorted into those no open table holds
  // (*unused) and those held (*in_use), through an open table of its own.
  // Records gone meanwhile are in neither. 0 or the store's answer.
  int SortHeld(const std::vector<RecordId>& ids, const std::function<bool(const uint8_t*)>& left,
               std::vector<RecordId>* unused, std::vector<RecordId>* in_use);
  // Deletes those of `ids` that `left` still takes and no open table holds,
  // each held first, so that no insert starting meanwhile can be using it;
  // a record held elsewhere is kept. Answers how many were deleted; a
  // failure is reported ("Record was not deleted").
  int DeleteUnheld(const std::vector<RecordId>& ids, const std::function<bool(const uint8_t*)>& left);

  // ---- changing and deleting the current record --------------------------
  // Writes the buffer over the current record after the field checks. When
  // another station changed the record since it was read, `changed_message`
  // is shown and the buffer takes that station's version.
  WriteOutcome Update(MessageId changed_message = MessageId::kRecordChangedNotice);
  // Deletes the current record, and by the cascade rules the records of the
  // related tables, all in one transaction: a failure leaves every table as
  // it was and is reported ("Transaction cancelled" or "Record was not
  // deleted"); the caller decides whether to try again. A record that
  // another station deleted meanwhile counts as deleted.
  bool Delete();

 private:
  // Deletes record `id` of this table after the records of its children;
  // inside a transaction. Each deletion is noted in `changes` for the
  // history, the record's own only when `record_self`.
  int DeleteWithChildren(const RecordId& id, bool record_self, std::vector<Change>* changes);
  // DeleteWithChildren in a transaction over every table a cascade reaches
  // and the history; *begin_failed when the transaction could not start,
  // *history_failed when the history could not be written (nothing was
  // deleted then).
  int DeleteInTransaction(const RecordId& id, bool record_self, bool* begin_failed,
                          bool* history_failed);
  // The tables a delete of this table's records reaches (this one first).
  void CascadeTables(std::vector<RelationHandle*>* out);
  int DeleteRecord(const RecordId& id);

  FileHandle* file_ = nullptr;
  std::vector<RelationLink> relations_;
};

// Shows the busy pointer while a cascade delete runs (the application
// installs it; null shows nothing).
void SetBusyIndicator(std::function<void(bool busy)> indicator);

// Writes that the application makes beside the handles' own (the transport
// state refresh): `body` changes records of `tables` (stores of tables open
// in the current context) and notes each change; the changes and their
// history go in one transaction over those tables and the history table,
// kept together or not at all. 0, or the answer that failed: `*where` says
// whether the transaction could not start (kBegin), the body failed
// (kChange: nothing of it stands) or the history could not be written
// (kHistory: nothing was changed).
enum class RecordedFailure { kNone, kBegin, kChange, kHistory };
int RecordChanges(const std::vector<StoredTable*>& tables,
                  const std::function<int(std::vector<Change>* changes)>& body, RecordedFailure* where);

// Undoes every insert still open in any context (what a fatal message runs
// before the application ends).
void AbandonAllInserts();

// The handles of every table. `trail`, when given, receives one line per
// step ("known GOROD", "init KLIENT", "relate GOROD child KLIENT",
// "release KLIENT", ...), so the order can be checked.
void Init(ErrorReporter* reporter, std::vector<std::string>* trail = nullptr);
void Release(std::vector<std::string>* trail = nullptr);
bool Initialised();

FileHandle& File(TableId table);
RelationHandle& Relation(TableId table);
// A relation handle by table name, known from the start of Init; null when
// the name is unknown or the dictionary is not initialised.
RelationHandle* FindRelation(std::string_view table_label);

// The order in which the handles are set up and released.
const std::array<TableId, kTableCount>& SetupOrder();

}  // namespace kel::dict
