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
// one changed file: an ordinary commit. Two or more: the two-phase commit
// over transaction control files:
//   1. the transaction id (the local time in seconds, never one this
//      process drew before) is inserted as a record into every control
//      file and committed there: from now on a pending log of the
//      transaction rolls back;
//   2. every changed file gets the marker record (key 0xFF: the id, least
//      significant byte first, and the control-file name with a zero byte)
//      and runs commit phase 0: its log is durable and pointed at;
//   3. the id is deleted from the control files again (committed): the
//      transaction is decided, every pending log of it rolls forward;
//   4. commit phase 1 of every changed file copies the pages home.
// Control files: the explicit name set by the "TCF" option, or else
// "kelstore.tcf" in the directory of each changed data file; the marker
// names the explicit name, or the literal "C:\kelStorE.TCF" standing for
// "kelstore.tcf" in the marker's own directory.
//
// Recovery check (installed on every table file's store, see
// InstallRecoveryCheck): a complete pending log whose state holds a marker
// rolls back only while the marker's id is still pending, that is found in
// the control file the marker names and in every other control file of the
// transaction (the id record lists them); a control file that does not
// exist cannot hold a pending id. Any other failure to consult a control
// file fails the access with its error instead of guessing.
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
  // The id the last multi-file commit drew (0 before any).
  uint32_t last_id() const { return last_id_; }
  // What commits could not answer since the last call, one line each
  // (empty when none): control-file ids a commit could not remove again
  // ("path: id N left behind (why)"), and files whose copy home failed
  // after the transaction was decided (their logs roll forward at the next
  // access). The dispatcher takes it after every operation and traces it.
  std::vector<std::string> TakeLeftoverReport();
  // Called between the steps of a multi-file commit: "ids" (every control
  // file holds the id), "logged" (every changed file has its log),
  // "decided" (the ids are gone again).
  using StepHook = std::function<void(const char* step)>;
  void SetStepHook(StepHook hook) { hook_ = std::move(hook); }

 private:
  struct Enlisted;
  int LogoutFile(Table& table, int seconds);
  int CommitSet();
  int CommitMany(std::vector<Enlisted*>& changed);
  void NoteDeferredErrors(const std::vector<std::unique_ptr<Store>>& stores, const std::vector<std::string>& controls);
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

// The marker record's data for `id` and control-file name `name`.
std::string EncodeMarker(uint32_t id, std::string_view name);
// Splits a marker's data; false when it is malformed (no id, no zero byte
// after the name, an empty name or one over 260 characters).
bool DecodeMarker(std::string_view data, uint32_t* id, std::string* name);

// Whether a marker's control-file name says that the transaction was
// decided by another file of it rather than by control files ("<" and the
// deciding file's name, see TransactionSet::LogoutFollower).
bool MarkerFollowsSibling(std::string_view name);

// The recovery check for the data file at `data_path`: given the marker
// found in the state of a complete pending log, sets *roll_back and answers
// 0, or answers the error that kept it from deciding (36 for a malformed
// marker, the open error of an unreadable control file).
int CheckPendingTransaction(const std::string& data_path, const Record& marker, bool* roll_back);
// Installs CheckPendingTransaction on the store of the file at `data_path`.
void InstallRecoveryCheck(Store& store, const std::string& data_path);

}  // namespace kel
