// Multi-file transactions: the transaction set of the process (LOGOUT,
// COMMIT, ROLLBACK over table handles), the transaction control files and
// the marker record, and the recovery check that decides what a pending log
// of a file that took part in a transaction becomes.
//
// The set. LOGOUT enlists the file object of a table: from then on the
// end-of-operation step of that file is skipped, so its changes stay
// uncommitted and its access (with the writer byte of a shared file) stays
// open until COMMIT or ROLLBACK. Every handle of the file in the process
// shares the enlistment, as they share the file object. The set is one per
// process (Transactions()).
//
// COMMIT runs over the whole set, whatever table it is called for. None or
// one changed file: an ordinary commit. Two or more: a commit decided by one
// record in one transaction control file (the explicit name set by the
// "TCF" option, or else "kelstore.tcf" in the directory of the changed file
// enlisted first):
//   1. every changed file gets the marker record (key 0xFF: the id, the
//      transaction's random 64-bit identity, the change count its log will
//      carry, and the way from its own directory to the control file) and
//      runs commit phase 0: its log is durable and pointed at, and rolls
//      back as long as the decision is missing;
//   2. the decision: the id record (the identity and the data files,
//      relative to the control file's directory) is inserted into the
//      control file and committed there: from its pointing header on, the
//      transaction is committed and every log of it rolls forward;
//   3. commit phase 1 of every changed file copies the pages home.
// Nothing in a marker or an id record depends on the path a station uses to
// reach the folder: a station that mounts it elsewhere, or finds the tree
// moved or renamed, reaches the same control file from each data file.
// Decisions stay in the control file until a later transaction through it
// finds every data file they list without a pending log (and no process
// owning them: the owner keeps the id's hold byte locked while it runs).
//
// Recovery check (installed on every table file's store, see
// InstallRecoveryCheck): a complete pending log whose logged state holds a
// marker of this version's shape rolls forward exactly when the marker
// belongs to that log (its change count) and the control file holds the
// decision of its transaction, or when it belongs to a later commit (a
// marker left from an earlier transaction). A marker of the earlier shape
// (a control-file name, pending ids in every control file) is decided as
// before: the id found in its control file and in every other control file
// the id record lists rolls back; missing from one of them, the transaction
// was decided; a listed control file is looked for where the record names
// it and where it lies relative to the data file now. A control file that
// cannot be found or read, a malformed marker or id record, or a data file
// replaced under the open station answer an error that names the file and
// leave the log pending: nothing is decided by guess.
//
// Answers are engine codes (errors.h); operating-system errors of control
// files pass with their own numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "storage/table_files.h"

namespace kel {

class Store;
class Table;
struct Record;
struct Header;

// Fixed names of the control files and the marker.
constexpr const char* kControlFileName = "kelstore.tcf";
// What a marker says when it means the default control file of its own
// directory (stored byte for byte, letter case included).
constexpr const char* kDefaultControlMarker = "C:\\kelStorE.TCF";
// Longest control-file path.
constexpr size_t kMaxControlPath = 260;
// Most distinct default control-file paths of one transaction; one more is
// this internal error.
constexpr size_t kMaxControlPaths = 100;
constexpr int kErrTooManyControlFiles = 2183;

class TransactionSet {
 public:
  TransactionSet();
  ~TransactionSet();
  TransactionSet(const TransactionSet&) = delete;
  TransactionSet& operator=(const TransactionSet&) = delete;

  // ---- operations (each runs as an operation of `table`) -----------------
  // LOGOUT: enlists the file of an open table (37 when it is not open);
  // changes made before it are committed first. 45 when the default
  // control-file path of the file would exceed 260 characters. With
  // `seconds` > 0 the file's write access is taken now, waiting at most
  // that long for another process that writes: 32 when the time runs out,
  // and the file is not enlisted then.
  int Logout(Table& table, int seconds = 0);
  // COMMIT over the whole set; then `table` ends its access. 0 or an error;
  // after an error no change of the transaction remains, on disk or in
  // memory. Once the transaction is decided the answer is 0, even when
  // copying pages home failed (the next access of the file finishes it).
  int Commit(Table& table);
  // ROLLBACK: every change of the set is dropped, nothing is written. 0.
  int Rollback(Table& table);
  // The same without a table (for the application's shutdown, tools).
  int Commit();
  int Rollback();

  // ---- state ----------------------------------------------------------------
  bool active() const;                    // some file is enlisted
  bool enlisted(const Table& table) const;
  size_t size() const;                    // enlisted files

  // ---- option "TCF" -----------------------------------------------------------
  // The explicit control-file name ("" = per-directory default files).
  const std::string& control_file() const { return control_file_; }
  // The name in force before the last SetControlFile.
  const std::string& previous_control_file() const { return previous_control_file_; }
  // Makes `name` the explicit name ("" returns to the default files) for
  // every later transaction; answers the name in force before.
  std::string SetControlFile(std::string_view name);

  // ---- diagnostics (tests, bench) -------------------------------------------
  // The id the last multi-file commit used (0 before any).
  uint32_t last_id() const { return last_id_; }
  // What commits could not answer since the last call, one line each
  // (empty when none): control-file ids a commit could not remove again
  // ("path: id N left behind (why)"), and files whose copy home failed
  // after the transaction was decided (their logs roll forward at the next
  // access). The dispatcher takes it after every operation and traces it.
  std::vector<std::string> TakeLeftoverReport();
  // Called between the steps of a multi-file commit: "begun" (the id is
  // drawn, nothing written yet), "logged" (every changed file has its log),
  // "decided" (the decision is durable).
  using StepHook = std::function<void(const char* step)>;
  void SetStepHook(StepHook hook) { hook_ = std::move(hook); }

 private:
  struct Enlisted;
  int LogoutFile(Table& table, int seconds);
  int CommitSet();
  int CommitMany(std::vector<Enlisted*>& changed);
  void Finish();
  uint32_t DrawId();

  std::vector<std::unique_ptr<Enlisted>> files_;   // most recent first
  std::vector<std::string> paths_;                  // collected default paths
  std::string control_file_;
  std::string previous_control_file_;
  uint32_t last_id_ = 0;
  std::vector<std::string> leftovers_;
  StepHook hook_;
};

// The transaction set of this process.
TransactionSet& Transactions();

// The default control file of the data file at `data_path`: its directory
// (everything up to and including the last "/") followed by "kelstore.tcf".
std::string DefaultControlPath(std::string_view data_path);

// A marker's data. Of this version's shape (path_free): the id, then a zero
// byte (an empty name: earlier versions refuse to decide such a marker
// instead of deciding it wrongly), the format byte 2, the identity (8
// bytes), the stamp (the change count of the log it belongs to, 4 bytes),
// and the control file's path relative to the data file's directory ("" =
// "kelstore.tcf" there) with a zero byte. Of the earlier shape: the id and
// the control-file name with a zero byte.
struct MarkerData {
  bool path_free = false;
  uint32_t id = 0;
  uint64_t identity = 0;
  uint32_t stamp = 0;
  std::string control;
};
std::string EncodeMarkerData(const MarkerData& m);
// 0, or 36 when the data has neither shape.
int DecodeMarkerData(std::string_view data, MarkerData* out);

// An id record of a control file, decoded: without data (a pending id as the
// format describes it), with the data of earlier versions (a pending id
// listing the other control files and the data files by absolute path), or
// of this version (a decision: format byte 2, the identity, the number of
// data files and their paths relative to the control file's directory, each
// with a zero byte; 0xFFFF files = the list did not fit).
struct IdRecord {
  enum Shape { kPending, kPendingListed, kDecision } shape = kPending;
  uint64_t identity = 0;
  bool list_complete = true;
  std::vector<std::string> controls;     // kPendingListed
  std::vector<std::string> data_files;
};
// 0, or 36 for data of a shape no version writes.
int DecodeIdRecord(std::string_view data, IdRecord* out);

// The marker record's data for `id` and control-file name `name` (the
// earlier shape).
std::string EncodeMarker(uint32_t id, std::string_view name);
// Splits a marker's data; false when it is malformed (no id, no zero byte
// after the name, an empty name or one over 260 characters).
bool DecodeMarker(std::string_view data, uint32_t* id, std::string* name);

// Whether a marker's control-file name says that the transaction was
// decided by another file of it rather than by control files ("<" and the
// deciding file's name, see TransactionSet::LogoutFollower).
bool MarkerFollowsSibling(std::string_view name);

// The recovery check for the data file at `data_path`: given the marker
// found in the state of a complete pending log whose logged header is
// `logged`, sets *roll_back and answers 0, or answers the error that kept it
// from deciding (36 for a malformed marker or id record, 2 for a control
// file that cannot be found, the open error of an unreadable one), with the
// file-error text naming the file.
int CheckPendingTransaction(const std::string& data_path, const Record& marker, const Header& logged,
                            bool* roll_back);
// Installs CheckPendingTransaction on the store of the file at `data_path`.
void InstallRecoveryCheck(Store& store, const std::string& data_path);

}  // namespace kel
