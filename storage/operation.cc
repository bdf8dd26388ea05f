/*
 * Maps each operation code to its trace name and to the handle state it needs or must not find
 * before it runs. Each rule table is a CodeSet, a per-code flag array filled from explicit codes
 * and inclusive ranges. All tables are built together once, on first use, by CodeTables. RulesOf
 * then turns a code's membership in each table into OpRules bits and flags.
 */
#include "storage/operation.h"

#include <array>
#include <cstddef>
#include <initializer_list>

namespace kel {
namespace {

// Indexed directly by code from 0 to kLastOp, so the entry count must stay kLastOp + 1. Codes 0,
// 35 and 39 carry placeholder names.
constexpr const char* kNames[kLastOp + 1] = {
    "(0)",           "ADD",           "BOF",           "BUILDfile",      "APPEND",        "BUILDdyn",
    "BUILDkey",      "CLOSE",         "COMMIT",        "COPY",           "CREATE",        "DELETE",
    "DUPLICATE",     "EMPTY",         "EOF",           "GETfilekey",     "GETfileptr",    "GETkeyptr",
    "HOLDfile",      "HOLDfilesec",   "LOCKfile",      "LOCKfilesec",    "LOGOUT",        "NAME",
    "NEXT",          "OPEN",          "PACK",          "POINTERfile",    "POINTERkey",    "FLUSH",
    "PUT",           "PREVIOUS",      "RECORDSfile",   "RECORDSkey",     "BUILDdynfilter", "(35)",
    "RELEASE",       "REMOVE",        "RENAME",        "(39)",           "ROLLBACK",      "SETfile",
    "SETfilekey",    "SETfileptr",    "SETkey",        "SETkeykey",      "SETkeyptr",     "SETkeykeyptr",
    "SHARE",         "SKIP",          "UNLOCK",        "ADDfilelen",     "BYTES",         "GETfileptrlen",
    "PUTfileptr",    "PUTfileptrlen", "STREAM",        "DUPLICATEkey",   "WATCH",         "APPENDlen",
    "SEND",          "POSITIONfile",  "POSITIONkey",   "RESETfile",      "RESETkey",      "NOMEMO",
    "REGETfile",     "REGETkey",      "NULL",          "SETNULL",        "SETNONULL",     "SET_PROPERTY",
    "GET_PROPERTY",  "QUERY_KEY",     "QUERY_VIEW",    "BLOB_YIELD",     "BLOB_TAKE",     "BLOB_SIZE",
    "BLOB_GET_PROP", "BLOB_SET_PROP", "BUFFER",        "SETview",        "CLEAR",         "RESETviewfile",
    "BUILDevent",    "SETPROPERTYkey", "GETPROPERTYkey", "Internal87",   "DO_PROPERTY",   "DOPROPERTYkey",
    "DOPROPERTYblob", "Internal91",   "INVIEW",        "ENDVIEW",        "Internal94",    "COUNTRECORDS",
    "GETNULLS",      "SETNULLS",      "GETSTATE",      "RESTORESTATE",   "Internal100",   "Internal101",
    "FREESTATE",     "SQLCALLBACK",   "DESTROY",
};

using CodeList = std::initializer_list<int>;

// Codes from `first` to `last`, for the tables below.
struct Range {
  int first, last;
};

class CodeSet {
 public:
  // Ranges include both ends, so {44, 47} marks 44, 45, 46 and 47. Every code and range end must
  // lie in 0..kLastOp, because bits_ has exactly one entry per code.
  CodeSet(CodeList codes, std::initializer_list<Range> ranges = {}) {
    for (int c : codes) bits_[size_t(c)] = true;
    for (Range r : ranges)
      for (int c = r.first; c <= r.last; ++c) bits_[size_t(c)] = true;
  }
  // Does no range check of its own; RulesOf rejects out-of-range codes before asking.
  bool has(int code) const { return bits_[size_t(code)]; }

 private:
  std::array<bool, kLastOp + 1> bits_{};
};

struct Tables {
  // Every code needs the table open except these.
  CodeSet open_free{{0, 3, 6, 9, 10, 23, 25, 26, 35, 37, 38, 39, 48, 60, 71, 72, 74, 82, 94},
                    {{84, 91}, {98, 104}}};
  CodeSet current{{11, 27, 28, 30, 61, 62, 77, 96}};
  CodeSet sequence{{2, 14, 24, 31, 49}};
  CodeSet exclusive{{3, 6, 13, 26, 84}};
  CodeSet write{{1, 3, 4, 6, 11, 12, 13, 26, 30, 54, 55, 59, 84}};
  CodeSet transaction{{8, 40}};
  CodeSet locked{{50}};
  CodeSet built_key{{15, 17, 28, 33, 42, 57, 62, 64, 67, 73}, {{44, 47}}};
  // These codes also appear in open_free, so they never need kBitOpen and must_not it at the same
  // time.
  CodeSet not_open{{9, 10, 25, 37, 38, 48, 94}};
  CodeSet not_transaction{{3, 5, 6, 7, 13, 22, 26, 34, 50, 84}};
  CodeSet not_locked{{20, 21}};
  CodeSet not_stream{{56}};
  CodeSet takes_key{{5, 6, 15, 17, 28, 33, 34, 42, 57, 62, 64, 67, 73, 85, 86, 89}, {{44, 47}}};
  CodeSet while_building{{7, 23, 72, 84, 86}};
};

// A function-local static, so the tables are built once, on the first call, and shared by every
// later call.
const Tables& CodeTables() {
  static const Tables tables;
  return tables;
}

}  // namespace

const char* OpName(int code) {
  if (code < 0 || code > kLastOp) return "";
  return kNames[code];
}

// Example for code 50 (UNLOCK): it is absent from open_free and present in locked, so needs =
// 0x0011. It is present in not_transaction, so must_not = 0x0004.
OpRules RulesOf(int code) {
  OpRules r;
  // A code outside 0..kLastOp gets the default OpRules: no needs, no exclusions and every flag
  // false.
  if (code < 0 || code > kLastOp) return r;
  const Tables& t = CodeTables();
  if (!t.open_free.has(code)) r.needs |= kBitOpen;
  if (t.current.has(code)) r.needs |= kBitCurrent;
  if (t.sequence.has(code)) r.needs |= kBitSequence;
  if (t.exclusive.has(code)) r.needs |= kBitExclusive;
  if (t.write.has(code)) r.needs |= kBitWrite;
  if (t.transaction.has(code)) r.needs |= kBitTransaction;
  if (t.locked.has(code)) r.needs |= kBitLocked;
  if (t.not_open.has(code)) r.must_not |= kBitOpen;
  if (t.not_transaction.has(code)) r.must_not |= kBitTransaction;
  if (t.not_locked.has(code)) r.must_not |= kBitLocked;
  if (t.not_stream.has(code)) r.must_not |= kBitStream;
  r.takes_key = t.takes_key.has(code);
  r.needs_built_key = t.built_key.has(code);
  r.runs_while_building = t.while_building.has(code);
  return r;
}

}  // namespace kel
