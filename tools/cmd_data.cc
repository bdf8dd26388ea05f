// kelstore export, import and build: records out of and into a table
// through the record operations, and key rebuilds.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <set>

#include "framework/core/text_1251.h"
#include "storage/errors.h"
#include "storage/key_build.h"
#include "storage/lock_area.h"
#include "storage/record_kinds.h"
#include "storage/table.h"
#include "storage/table_records.h"
#include "storage/transaction.h"
#include "tools/cli.h"
#include "tools/columns.h"
#include "tools/command_support.h"
#include "tools/delimited.h"
#include "tools/table_file.h"

namespace kel::tool {
namespace {

// Export reads while the stations keep writing, and nothing is denied to them.
constexpr int kReadShared = open_mode::kReadOnly | open_mode::kDenyNone;
// Import shares the file with the stations; its writes go through the
// writer's access like theirs.
constexpr int kWriteShared = open_mode::kReadWrite | open_mode::kDenyNone;
// A build, and the bulk path of a large import (APPEND, then the keys built
// from it), keep other writers out while the keys are incomplete.
constexpr int kWriteDenyWrite = open_mode::kReadWrite | open_mode::kDenyWrite;

// Lower-cases byte by byte through std::tolower. Used for case-insensitive matching of column
// names, the .tsv extension and key names.
std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(uint8_t(c)));
  return s;
}

// A column of the text form: a field element or a memo.
struct TextColumn {
  std::string name;       // UTF-8
  bool is_memo = false;
  // Meaningful only when is_memo is false.
  Column column{};        // field element
  // Index into desc.memos; meaningful only when is_memo is true.
  size_t memo = 0;        // memo number
};

// Field columns come first, in ColumnsOf order, then one column per memo in memo order. This order
// is the export header and the import column order when --no-header is given.
std::vector<TextColumn> TextColumns(const TableDesc& desc) {
  std::vector<TextColumn> out;
  for (const Column& c : ColumnsOf(desc)) {
    TextColumn t;
    t.name = AnsiToUtf8(c.name);
    t.column = c;
    out.push_back(t);
  }
  for (size_t m = 0; m < desc.memos.size(); ++m) {
    TextColumn t;
    const MemoDesc& md = desc.memos[m];
    // A memo without a label is named by its external name.
    t.name = AnsiToUtf8(md.label.empty() ? md.external_name : md.label);
    t.is_memo = true;
    t.memo = m;
    out.push_back(t);
  }
  return out;
}

// Writes two lowercase digits per byte, high nibble first: bytes 0x1F 0xA0 give '1fa0'.
std::string Hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (char c : bytes) {
    out += digits[uint8_t(c) >> 4];
    out += digits[uint8_t(c) & 15];
  }
  return out;
}

// Reverses Hex and accepts either case. An odd length fails before out is touched; after that out
// is cleared, and any non-hex character fails.
bool Unhex(std::string_view text, std::string* out) {
  if (text.size() % 2) return false;
  out->clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    auto nib = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    int a = nib(text[i]), b = nib(text[i + 1]);
    if (a < 0 || b < 0) return false;
    *out += char(a << 4 | b);
  }
  return true;
}

std::string MemoText(const MemoDesc& md, const std::string& value) {
  // Blob and binary memos are exported as hex, so any byte survives the text format. Text memos
  // lose their trailing space padding before conversion to UTF-8.
  if (md.blob() || md.binary()) return Hex(value);
  size_t len = value.size();
  while (len > 0 && value[len - 1] == ' ') --len;
  return AnsiToUtf8(std::string_view(value).substr(0, len));
}

bool ParseMemo(const MemoDesc& md, std::string_view text, std::string* value, std::string* error) {
  if (md.blob() || md.binary()) {
    if (!Unhex(text, value)) {
      *error = "not hexadecimal bytes";
      return false;
    }
  } else if (!Utf8ToAnsi(text, value, error)) {
    return false;
  }
  // A blob takes any length; every other memo is limited to its declared size.
  if (!md.blob() && value->size() > md.size) {
    *error = std::to_string(value->size()) + " bytes, the memo holds " + std::to_string(md.size);
    return false;
  }
  // Non-blob memos are padded to their full size, with NUL for binary and spaces for text. For
  // example, 'abc' in a 10-byte text memo becomes 'abc' plus 7 spaces.
  if (!md.blob()) value->resize(md.size, md.binary() ? '\0' : ' ');
  return true;
}

// The key named by --key: its label or external name (without regard to
// case) or its number from 1. -1 when none matches.
int FindKey(const TableDesc& desc, const std::string& name) {
  // Name matches are tried first, in key order, so a key labelled '2' is chosen over the second
  // key when --key 2 is given.
  for (size_t k = 0; k < desc.keys.size(); ++k) {
    if (Lower(AnsiToUtf8(desc.keys[k].label)) == Lower(name) ||
        (!desc.keys[k].external_name.empty() && Lower(AnsiToUtf8(desc.keys[k].external_name)) == Lower(name)))
      return int(k);
  }
  // Only after that is a pure number tried, counting from 1: '2' gives index 1, while 0 or a
  // number beyond the key count finds nothing.
  if (!name.empty() && std::all_of(name.begin(), name.end(), ::isdigit)) {
    size_t n = std::stoul(name);
    if (n >= 1 && n <= desc.keys.size()) return int(n - 1);
  }
  return -1;
}

// Returns the label, or the external name when the label is empty, converted to UTF-8.
std::string KeyLabel(const KeyDesc& k) { return AnsiToUtf8(k.label.empty() ? k.external_name : k.label); }

// The message and exit status of an open that failed.
int OpenFailed(const Invocation& inv, const ResolvedTable& rt, int rc, const Waiter* waiter) {
  std::string what = EngineError(rc);
  // Access denied is explained by the kind of open. With a waiter and a writable file, the wait
  // ran out; with a waiter otherwise, the file cannot be written; without a waiter, the file is
  // busy or unreadable.
  if (CodeOf(rc) == kAccessDenied) {
    if (waiter && MayWrite(rt.path)) {
      what += ": still in use by another process after " + std::to_string(waiter->limit()) + " s";
    } else {
      what += waiter ? ": the file is not writable" : ": the file is in use, or not readable";
    }
  }
  // A file the engine reads as invalid data, opened without a password, may be enciphered, hence
  // the hint.
  if (CodeOf(rc) == kInvalidDataFile && inv.Get("--password").empty()) what += "; if the file is enciphered, give --password";
  *inv.err << "kelstore " << inv.command << ": cannot open " << rt.Name() << ": " << what << "\n";
  // The exit status is derived from the engine code through OpenErrorStatus.
  return OpenErrorStatus(rc);
}

// Makes a single attempt with no waiting; export opens this way.
int OpenTable(const Invocation& inv, Table& table, const ResolvedTable& rt, int mode) {
  int rc = table.Open(rt.Name(), mode);
  return rc == 0 ? 0 : OpenFailed(inv, rt, rc, nullptr);
}

// Opens for writing, waiting while other processes keep the file from it.
int OpenTableWaiting(const Invocation& inv, Table& table, const ResolvedTable& rt, int mode, Waiter& waiter) {
  int rc = OpenWaiting(table, rt, mode, waiter);
  return rc == 0 ? 0 : OpenFailed(inv, rt, rc, &waiter);
}

}  // namespace

int CmdExport(const Invocation& inv) {
  // Format and option conflicts are checked before the table or the output is opened.
  const std::string format = inv.Get("--format", "csv");
  if (format != "csv" && format != "tsv" && format != "json") {
    *inv.err << "kelstore export: unknown format '" << format << "' (csv, tsv or json)\n";
    return kExitMisuse;
  }
  if (inv.Has("--key") && inv.Has("--record-order")) {
    *inv.err << "kelstore export: --key and --record-order exclude each other\n";
    return kExitMisuse;
  }
  ResolvedTable rt;
  if (int st = ResolveTable(inv, inv.operands[0], &rt)) return st;
  OutputSink sink;
  // The output sink is opened before the table and is given the table's path.
  if (int st = sink.Open(inv, rt.path)) return st;

  TableDecl decl;   // no fields: the stored definition is used
  decl.owner = inv.Get("--password");
  Table table(decl);
  if (int st = OpenTable(inv, table, rt, kReadShared)) return st;
  const TableDesc& desc = table.desc();
  const std::vector<TextColumn> cols = TextColumns(desc);

  uint64_t records = 0;
  // The record count decides whether the default key lists every record, and it scales the
  // progress bar.
  table.Records(&records);
  int key = -1;
  if (inv.Has("--key")) {
    key = FindKey(desc, inv.Get("--key"));
    // A dynamic key is refused just like an unknown name, and the list of offered keys leaves
    // dynamic keys out.
    if (key < 0 || desc.keys[key].dynamic()) {
      std::string list;
      for (const KeyDesc& k : desc.keys)
        if (!k.dynamic()) list += (list.empty() ? "" : ", ") + KeyLabel(k);
      *inv.err << "kelstore export: the table has no key '" << inv.Get("--key") << "' (keys: " << list << ")\n";
      return kExitMisuse;
    }
  } else if (!inv.Has("--record-order")) {
    // The first key, when it lists every record (an OPT key leaves out
    // records that are blank for it; an incomplete key misses some).
    for (size_t k = 0; k < desc.keys.size() && key < 0; ++k) {
      if (desc.keys[k].dynamic()) continue;
      uint64_t entries = 0;
      if (table.RecordsKey(k, &entries) == 0 && entries == records) key = int(k);
      break;
    }
  }
  // A key chosen with --key is used even when it has fewer entries than records, and the note says
  // how many rows the output will miss.
  if (key >= 0) {
    uint64_t entries = 0;
    table.RecordsKey(size_t(key), &entries);
    if (entries != records)
      *inv.err << "kelstore export: note: key " << KeyLabel(desc.keys[key]) << " lists " << entries << " of "
               << records << " records (use --record-order for all)\n";
  }

  std::ostream& out = sink.stream();
  const char delim = format == "tsv" ? '\t' : ',';
  std::vector<std::string> cells;
  if (format != "json") {
    for (const TextColumn& c : cols) cells.push_back(c.name);
    WriteDelimitedRow(out, delim, cells);
  } else {
    out << "[";
  }
  // Positions the table before the first record; each Next then loads one record image and its
  // memos.
  int rc = key >= 0 ? table.SetKey(size_t(key)) : table.SetFile();
  uint64_t n = 0;
  Progress progress(*inv.err, "export");
  while (rc == 0 && (rc = table.Next()) == 0) {
    const uint8_t* image = table.record();
    cells.clear();
    for (const TextColumn& c : cols)
      cells.push_back(c.is_memo ? MemoText(desc.memos[c.memo], table.memos()[c.memo]) : FieldText(c.column.slot, image));
    if (format == "json") {
      out << (n ? ",\n  {" : "\n  {");
      for (size_t i = 0; i < cols.size(); ++i) {
        out << (i ? ", " : "") << JsonString(cols[i].name) << ": ";
        // In JSON, numeric fields are written bare, an empty date as null, and everything else,
        // memos included, as strings.
        const bool numeric = !cols[i].is_memo && IsNumericType(cols[i].column.slot.type);
        if (numeric) {
          out << cells[i];
        } else if (cells[i].empty() && !cols[i].is_memo && cols[i].column.field->type == uint8_t(FieldType::kDate)) {
          out << "null";
        } else {
          out << JsonString(cells[i]);
        }
      }
      out << "}";
    } else {
      WriteDelimitedRow(out, delim, cells);
    }
    ++n;
    // The bar is updated only every 1024 records, to keep terminal writes rare.
    if (n % 1024 == 0) progress.Update(n, records);
  }
  progress.Finish();
  // An empty table gives '[]' on one line; otherwise the last object is followed by a newline and
  // ']'.
  if (format == "json") out << (n ? "\n]\n" : "]\n");
  int close_rc = table.Close();
  // The loop stops at the first nonzero code, and the end of the records shows as
  // kRecordNotAvailable. Any other code, including one from SetKey or SetFile, is a read failure,
  // reported with the number of records written so far.
  if (CodeOf(rc) != kRecordNotAvailable) {
    *inv.err << "kelstore export: reading " << rt.Name() << " failed after " << n << " records: " << EngineError(rc)
             << "\n";
    sink.Close(inv);
    return kExitFinding;
  }
  (void)close_rc;   // a read-only close has nothing to commit
  // A failure to close the output is returned as the command's status, and the success line is not
  // printed.
  if (int st = sink.Close(inv)) return st;
  *inv.err << "exported " << n << (n == 1 ? " record" : " records") << " of " << rt.Name() << "\n";
  return kExitOk;
}

int CmdImport(const Invocation& inv) {
  const std::string& input_name = inv.operands[1];
  std::string format = inv.Get("--format");
  // Without --format the file name decides: 'rows.TSV' gives tsv. A name of four characters or
  // fewer, or any other extension, gives csv.
  if (format.empty()) format = input_name.size() > 4 && Lower(input_name.substr(input_name.size() - 4)) == ".tsv" ? "tsv" : "csv";
  if (format != "csv" && format != "tsv") {
    *inv.err << "kelstore import: unknown format '" << format << "' (csv or tsv)\n";
    return kExitMisuse;
  }
  // The input is checked before the table is resolved, so a missing or unreadable input never
  // opens the table.
  std::string bad = CheckRegularFile(input_name);
  if (!bad.empty()) {
    *inv.err << "kelstore import: " << bad << "\n";
    return kExitMisuse;
  }
  std::ifstream input(input_name, std::ios::binary);
  if (!input) {
    *inv.err << "kelstore import: cannot read " << input_name << "\n";
    return kExitMisuse;
  }
  int wait_seconds = 0;
  if (int st = WaitOption(inv, &wait_seconds)) return st;
  ResolvedTable rt;
  if (int st = ResolveTable(inv, inv.operands[0], &rt)) return st;
  Waiter waiter(inv, rt.Name(), wait_seconds);
  TableDecl decl;
  decl.owner = inv.Get("--password");
  Table table(decl);
  if (int st = OpenTableWaiting(inv, table, rt, kWriteShared, waiter)) return st;
  // A copy rather than a reference, because the bulk path below closes and reopens the table while
  // desc is still in use.
  const TableDesc desc = table.desc();
  const std::vector<TextColumn> cols = TextColumns(desc);
  TransactionSet& transaction = Transactions();
  // Every refusal goes through here. It rolls back only when the table is enlisted in the
  // transaction, closes the table and returns 1.
  const auto fail = [&](const std::string& what) {
    if (transaction.enlisted(table)) transaction.Rollback(table);
    *inv.err << "kelstore import: " << input_name << ", " << what << "; nothing was imported\n";
    table.Close();
    return kExitFinding;
  };

  // Read and check every row before anything is added.
  DelimitedReader reader(input, format == "tsv" ? '\t' : ',');
  DelimitedRow row;
  std::vector<size_t> order(cols.size());   // input column -> table column
  // Identity mapping by default, which --no-header keeps: input column i is table column i.
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  if (!inv.Has("--no-header")) {
    // With a header expected, an empty input is refused, unless the reader reports its own error
    // on the first row.
    if (!reader.Next(&row)) return fail(reader.error().empty() ? "the input is empty" : reader.error());
    std::vector<bool> seen(cols.size(), false);
    if (row.cells.size() != cols.size())
      return fail("row 1 (the header): " + std::to_string(row.cells.size()) + " columns, the table has " +
                  std::to_string(cols.size()));
    // The cell counts are equal and each column may be matched only once, so every column must be
    // named exactly once, without regard to case.
    for (size_t i = 0; i < row.cells.size(); ++i) {
      size_t found = cols.size();
      for (size_t c = 0; c < cols.size(); ++c)
        if (Lower(cols[c].name) == Lower(row.cells[i])) found = c;
      if (found == cols.size()) return fail("row 1 (the header): '" + row.cells[i] + "' is not a field of the table");
      if (seen[found]) return fail("row 1 (the header): column '" + row.cells[i] + "' is named twice");
      seen[found] = true;
      order[i] = found;
    }
  }
  struct Pending {
    std::string image;
    MemoValues memos;
    size_t row;
  };
  std::vector<Pending> rows;
  Progress progress(*inv.err, "import");
  // Every row is read and converted before anything is written, so the whole input is held in
  // memory.
  while (reader.Next(&row)) {
    if (row.cells.size() != cols.size())
      return fail("row " + std::to_string(row.number) + " (line " + std::to_string(row.line) + "): " +
                  std::to_string(row.cells.size()) + " columns, the table has " + std::to_string(cols.size()));
    // Each row starts from a zeroed record image and from non-blob memos pre-filled with spaces.
    // Every cell is then parsed into its place, so nothing carries over from an earlier row.
    Pending p{std::string(desc.record_length, '\0'), MemoValues(desc.memos.size()), row.number};
    for (size_t m = 0; m < desc.memos.size(); ++m)
      if (!desc.memos[m].blob()) p.memos[m].assign(desc.memos[m].size, ' ');
    for (size_t i = 0; i < row.cells.size(); ++i) {
      const TextColumn& c = cols[order[i]];
      std::string error;
      bool ok = c.is_memo ? ParseMemo(desc.memos[c.memo], row.cells[i], &p.memos[c.memo], &error)
                          : ParseFieldText(c.column.slot, row.cells[i], reinterpret_cast<uint8_t*>(p.image.data()), &error);
      if (!ok)
        return fail("row " + std::to_string(row.number) + " (line " + std::to_string(row.line) + "), column " +
                    c.name + ": " + error);
    }
    rows.push_back(std::move(p));
  }
  // Next returns false both at the end of the input and on a read error; the error text tells the
  // two apart.
  if (!reader.error().empty()) return fail(reader.error());

  // Unique keys within the input.
  for (size_t k = 0; k < desc.keys.size(); ++k) {
    const KeyDesc& key = desc.keys[k];
    // Keys that allow duplicates, and dynamic keys, need no uniqueness check.
    if (key.dup() || key.dynamic()) continue;
    std::map<std::string, size_t> first_row;
    for (const Pending& p : rows) {
      const auto* img = reinterpret_cast<const uint8_t*>(p.image.data());
      bool blank = false;
      std::string value;
      int rc = table.KeyValue(k, img, &value, &blank);
      if (rc != 0) return fail("the key values cannot be built (" + EngineError(rc) + ")");
      // Rows blank for the key are skipped, so any number of them may share the blank value.
      if (blank) continue;
      // first_row keeps the earliest row of each value. For example, rows 3 and 7 with the same
      // value fail as 'row 7 ... repeats row 3'.
      auto [it, fresh] = first_row.emplace(value, p.row);
      if (!fresh)
        return fail("row " + std::to_string(p.row) + ": the value of unique key " + KeyLabel(key) +
                    " repeats row " + std::to_string(it->second));
    }
  }

  // A large import appends and builds the keys afterwards (kBulkRecords),
  // which needs the file to itself: it is taken only when nobody else has
  // the file open for writing. Otherwise, and for every other import, the
  // rows go in as one transaction: the check against the table and every
  // ADD run under one writer's access, so nothing another station adds
  // meanwhile slips in between, and the rows are committed together or
  // not at all.
  bool bulk = false;
  // Imports of kBulkRecords rows or fewer always take the transaction path.
  if (rows.size() > kBulkRecords) {
    table.Close();
    // Makes one attempt without waiting. If another process holds the file for writing, the import
    // falls back to the shared open, waiting as before.
    bulk = table.Open(rt.Name(), kWriteDenyWrite) == 0;
    if (!bulk) {
      // If this reopen fails, the table stays closed and the open's status is returned.
      if (int st = OpenTableWaiting(inv, table, rt, kWriteShared, waiter)) return st;
    }
  }
  if (!bulk) {
    int rc = transaction.Logout(table);
    // BeginWrite waits at most the seconds left of the --wait budget and calls the waiter while it
    // is still waiting.
    if (rc == 0) rc = table.BeginWrite(waiter.seconds_left(), [&](uint64_t) { waiter.StillWaiting(); });
    if (CodeOf(rc) == kFileAlreadyLocked)
      return fail("another process kept writing to " + rt.Name() + " for " + std::to_string(waiter.limit()) + " s");
    if (rc != 0) return fail("cannot write to " + rt.Name() + ": " + EngineError(rc));
  }

  // Unique keys against the table.
  for (size_t i = 0; i < rows.size(); ++i) {
    // Duplicate tests the record buffer, so each row is copied into it before its keys are
    // checked.
    std::memcpy(table.record(), rows[i].image.data(), desc.record_length);
    for (size_t k = 0; k < desc.keys.size(); ++k) {
      if (desc.keys[k].dup() || desc.keys[k].dynamic()) continue;
      bool yes = false;
      int rc = table.Duplicate(int(k), false, &yes);
      if (rc != 0) return fail("checking row " + std::to_string(rows[i].row) + " failed: " + EngineError(rc));
      if (yes)
        return fail("row " + std::to_string(rows[i].row) + ": the value of unique key " + KeyLabel(desc.keys[k]) +
                    " is already in the table");
    }
    if (i % 1024 == 0) progress.Update(i, 3 * rows.size());
  }

  if (!bulk) {
    for (size_t i = 0; i < rows.size(); ++i) {
      std::memcpy(table.record(), rows[i].image.data(), desc.record_length);
      table.memos() = rows[i].memos;
      // Each Add runs inside the transaction, so a failure leaves all earlier adds to the rollback
      // in fail.
      int rc = table.Add();
      if (rc != 0) {
        progress.Finish();
        return fail("adding row " + std::to_string(rows[i].row) + " failed: " + EngineError(rc));
      }
      if (i % 1024 == 0) progress.Update(rows.size() + i, 2 * rows.size());
    }
    // Commits all rows at once; a failed commit is rolled back through fail.
    int rc = transaction.Commit(table);
    progress.Finish();
    if (rc != 0) return fail("committing the rows failed: " + EngineError(rc));
    // After a successful commit, a close failure is reported without the 'nothing was imported'
    // ending.
    rc = table.Close();
    if (rc != 0) {
      *inv.err << "kelstore import: closing " << rt.Name() << " failed: " << EngineError(rc) << "\n";
      return kExitFinding;
    }
    *inv.err << "imported " << rows.size() << (rows.size() == 1 ? " row" : " rows") << " into " << rt.Name() << "\n";
    return kExitOk;
  }

  // The bulk path: APPEND in stream mode (many share one commit), then the
  // keys built from the first appended record on.
  table.SetStream(true);
  for (size_t i = 0; i < rows.size(); ++i) {
    std::memcpy(table.record(), rows[i].image.data(), desc.record_length);
    table.memos() = rows[i].memos;
    int rc = table.Append();
    // A failed append leaves the earlier rows in the table. Stream mode is ended and the table
    // flushed, and the message points to 'kelstore build' to complete the keys.
    if (rc != 0) {
      progress.Finish();
      table.SetStream(false);
      table.Flush();
      table.Close();
      *inv.err << "kelstore import: adding row " << rows[i].row << " failed: " << EngineError(rc) << "; " << i
               << " rows before it were added (run 'kelstore build' to complete the keys)\n";
      return kExitFinding;
    }
    if (i % 1024 == 0) progress.Update(rows.size() + i, 3 * rows.size());
  }
  table.SetStream(false);
  // The flush commits the appended rows before BuildIncompleteKeys builds the keys over them.
  int rc = table.Flush();
  if (rc == 0)
    rc = BuildIncompleteKeys(table, [&](int percent) { progress.Update(2 * rows.size() + rows.size() * percent / 100, 3 * rows.size()); });
  progress.Finish();
  int close_rc = table.Close();
  // A close failure is reported only when the flush and the key build succeeded.
  if (rc == 0) rc = close_rc;
  if (rc != 0) {
    *inv.err << "kelstore import: committing the rows failed: " << EngineError(rc) << "\n";
    return kExitFinding;
  }
  *inv.err << "imported " << rows.size() << (rows.size() == 1 ? " row" : " rows") << " into " << rt.Name() << "\n";
  return kExitOk;
}

int CmdBuild(const Invocation& inv) {
  int wait_seconds = 0;
  if (int st = WaitOption(inv, &wait_seconds)) return st;
  ResolvedTable rt;
  if (int st = ResolveTable(inv, inv.operands[0], &rt)) return st;
  Waiter waiter(inv, rt.Name(), wait_seconds);
  TableDecl decl;
  decl.owner = inv.Get("--password");
  Table table(decl);
  // Opened so that other writers are kept out while the keys are rebuilt; readers may stay.
  if (int st = OpenTableWaiting(inv, table, rt, kWriteDenyWrite, waiter)) return st;
  const TableDesc& desc = table.desc();
  Progress progress(*inv.err, "build");
  BuildOptions options;
  options.full_build = true;
  // Maps the build's percent straight onto the bar and returns true on every call.
  options.progress = [&](int percent) {
    progress.Update(uint64_t(percent), 100);
    return true;
  };
  const int code = table.Build(options);
  progress.Finish();
  if (CodeOf(code) == kFileSystemError) {
    // Latched by an internal error: nothing half-done was committed.
    const int internal = LastFileError().code;
    table.Close();
    *inv.err << "kelstore build: " << rt.Name() << " is damaged (" << InternalErrorText(internal)
             << "); run 'kelstore check'\n";
    return kExitFinding;
  }
  int status = kExitOk;
  if (CodeOf(code) == kDuplicateKey) {
    for (size_t k = 0; k < desc.keys.size(); ++k) {
      if (desc.keys[k].dynamic()) continue;
      uint32_t mark = 0;
      // A nonzero mark gives the record number named in the message; keys whose mark is 0, or
      // whose mark cannot be read, are not listed.
      if (table.KeyMark(k, &mark) == 0 && mark != 0)
        *inv.err << "kelstore build: key " << KeyLabel(desc.keys[k]) << " of " << rt.Name()
                 << " has duplicate values; record " << mark << " and later ones with a repeated value are left out\n";
    }
    status = kExitFinding;
  } else if (code != 0) {
    *inv.err << "kelstore build: building the keys of " << rt.Name() << " failed: " << EngineError(code) << "\n";
    status = kExitFinding;
  }
  // Flush and Close run on every path from here, but their failures are reported only when the
  // build itself succeeded.
  int flush = table.Flush();
  int close_rc = table.Close();
  if (status == kExitOk && (flush != 0 || close_rc != 0)) {
    *inv.err << "kelstore build: committing failed: " << EngineError(flush ? flush : close_rc) << "\n";
    return kExitFinding;
  }
  if (status == kExitOk) {
    // The count covers every key of the definition, dynamic keys included.
    uint64_t n = desc.keys.size();
    *inv.err << "built " << n << (n == 1 ? " key" : " keys") << " of " << rt.Name() << "\n";
  }
  return status;
}

}  // namespace kel::tool
