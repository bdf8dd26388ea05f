// The engine's trace log: one entry per operation on a traced table,
// appended to a text file.
//
// Settings come from the user profile (platform/profile.h), section
// "KELSTORE": "Profile" (not 0: trace), "TraceFile" (the file; empty or
// missing: "KELSTORE.LOG", relative names in the current directory) and
// "Details" (not 0: also the declaration and the records). For a table with
// the ENCRYPT attribute "Details" counts only when the driver-options string
// holds "ALLOWDETAILS" (any case).
//
// An entry: the operation name, "(", the table's name, for an operation
// with a key "," the key's name "[" its number "]", " " the calling thread's
// number, ") " - left-aligned in 18 characters at least - then for an
// answer of 90 "File Error: " and the file-error text, for another error
// "Error: " and its text, each followed by a blank, then "Time Taken: "
// seconds "." hundredths " secs" and CR LF.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "storage/memo.h"
#include "storage/table_decl.h"
#include "storage/table_desc.h"

namespace kel {

constexpr const char* kTraceSection = "KELSTORE";
constexpr const char* kDefaultTraceFile = "KELSTORE.LOG";

struct TraceSettings {
  bool on = false;
  std::string file = kDefaultTraceFile;
  bool details = false;
};

// Reads the settings of a table from the user profile.
TraceSettings ReadTraceSettings(bool encrypt, std::string_view driver_options);

// The number the trace gives the calling thread.
long TraceThreadNumber();

// One entry. `key_name` is empty for an operation without a key; the key
// number is then ignored. `answer` may carry an operating-system error
// beside its code (errors.h), which the entry names in words. `file_error`
// is the file-error text of an answer of 90 without one.
std::string TraceEntry(std::string_view op_name, std::string_view table_name, std::string_view key_name,
                       int key_number, long thread, int answer, std::string_view file_error,
                       uint64_t hundredths);

// The declaration, as written before the first entry of a table with
// details on. `decl` supplies labels and attributes; `desc` the layout (the
// stored one for a declaration without fields).
std::string TraceDeclaration(const TableDecl& decl, const TableDesc& desc, std::string_view name,
                             std::string_view driver_options);
// The record after the entry of a record operation, with details on.
std::string TraceRecord(const TableDecl& decl, const TableDesc& desc, const uint8_t* image,
                        const MemoValues& memos);
// The values of a key's fields (after SETkeykey and SETkeykeyptr).
std::string TraceKeyValues(const TableDecl& decl, const TableDesc& desc, size_t key, const uint8_t* image);

// Appends `text` to the trace file (created when missing). 0 or an error
// code; the trace never fails an operation.
int AppendTrace(const std::string& file, std::string_view text);

}  // namespace kel
