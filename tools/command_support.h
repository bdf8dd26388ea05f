// What the kelstore commands share: resolving FILE[\!TABLE] arguments,
// the output sink (stdout or -o), and the texts of engine answers.
#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tools/cli.h"

namespace kel {
class Table;
}

namespace kel::tool {

struct ResolvedTable {
  std::string path;    // absolute path of the file
  std::string table;   // table name in the file (upper case)
  std::string Name() const { return path + "\\!" + table; }
};

// Resolves FILE[\!TABLE] to an existing file and one of its tables: the one
// named, else the file's UNNAMED table, else its only table. Prints the
// message and answers the exit status on failure, 0 on success.
int ResolveTable(const Invocation& inv, const std::string& arg, ResolvedTable* out);
// Resolves FILE (any "\!TABLE" part is kept in *table, maybe empty).
int ResolveFile(const Invocation& inv, const std::string& arg, std::string* path, std::string* table);

// Names of the tables of a table file, read-only. "" or a message.
std::string ListTables(const std::string& path, const std::string& password, std::vector<std::string>* names);

// Text for an engine answer, e.g. "error 47 (Invalid Record Declaration)".
std::string EngineError(int code);
// Exit status for an engine answer of an open: 2 for a missing table, bad
// name or refused access, 1 otherwise (foreign, damaged, mismatched file).
int OpenErrorStatus(int code);

// Bulk loads of more than this many records append them (APPEND: no key
// maintenance per record, the keys are marked incomplete from the first
// appended record) and then build the keys from that record on, which
// inserts the entries in key order and touches each page once. Adding
// records one by one into keys of random order modifies a few scattered
// pages per record, and stream mode then commits every few records.
constexpr size_t kBulkRecords = 1000;

// Builds the keys of `table` that APPEND left incomplete (a build that is
// not full starts at each key's mark). Answers 0 or an engine code; 40
// when a unique key met a duplicate value. Internal errors answer 90.
int BuildIncompleteKeys(Table& table, const std::function<void(int percent)>& progress);

// Writing commands share a table file with the stations and other tools
// that have it open, and wait their turn when another process keeps them
// from it: for the file itself (an open refused because someone has it
// denying writers) and for the writer's access (another process writing).
// The wait is limited by --wait SECONDS (default kDefaultWaitSeconds) and
// announced once it has lasted a second.
constexpr int kDefaultWaitSeconds = 60;
constexpr int kMaxWaitSeconds = 86400;

// Reads --wait: 0 with *seconds set, or prints the message and answers the
// exit status.
int WaitOption(const Invocation& inv, int* seconds);

class Waiter {
 public:
  Waiter(const Invocation& inv, std::string what, int seconds);
  // After an attempt that found the file busy: tells the user once the
  // wait has lasted a second; false once the limit has run out.
  bool StillWaiting();
  // Whole seconds left of the limit (all of it before the first wait).
  int seconds_left() const;
  int limit() const { return seconds_; }

 private:
  const Invocation& inv_;
  std::string what_;
  int seconds_;
  uint64_t start_ = 0;   // of the first wait, 0 before it
  bool told_ = false;
};

// Opens the table `rt` with `mode`, waiting while other processes keep the
// file from it (an open refused with 5 on a file this user may write). The
// open's answer; 5 when the wait ran out.
int OpenWaiting(Table& table, const ResolvedTable& rt, int mode, Waiter& waiter);

// Whether this user may open `path` for writing (permissions, read-only
// file system), whoever else has it open.
bool MayWrite(const std::string& path);

// stdout, or the file named by -o (which must not be `protect`, the table
// file being read or written).
class OutputSink {
 public:
  // 0, or prints the message and answers the exit status.
  int Open(const Invocation& inv, const std::string& protect);
  std::ostream& stream() { return file_ ? *file_ : *out_; }
  // 0, or prints the message and answers 1 (a failed write).
  int Close(const Invocation& inv);

 private:
  std::ostream* out_ = nullptr;
  std::unique_ptr<std::ofstream> file_;
  std::string name_;
};

}  // namespace kel::tool
