// The operation set: every operation a table handle can ask of the engine,
// by its code, with the state bits of a handle that the dispatcher keeps
// and the bits each operation needs or must not find (dispatch.h).
#pragma once

#include <cstdint>

namespace kel {

// Operation codes 1 to 104. The names in comments are the operation names
// the trace log writes (OpName).
enum class Op : int {
  kAdd = 1,               // ADD
  kBof = 2,               // BOF
  kBuildFile = 3,         // BUILDfile: every key of the table
  kAppend = 4,            // APPEND
  kBuildDyn = 5,          // BUILDdyn: a dynamic index from an index string
  kBuildKey = 6,          // BUILDkey: one key
  kClose = 7,             // CLOSE
  kCommit = 8,            // COMMIT
  kCopy = 9,              // COPY
  kCreate = 10,           // CREATE
  kDelete = 11,           // DELETE
  kDuplicate = 12,        // DUPLICATE: would any key be duplicated
  kEmpty = 13,            // EMPTY
  kEof = 14,              // EOF
  kGetFileKey = 15,       // GETfilekey: by the buffer's value of a key
  kGetFilePtr = 16,       // GETfileptr: by record number
  kGetKeyPtr = 17,        // GETkeyptr: by record number, through a key
  kHoldFile = 18,         // HOLDfile: hold the next record read, no time limit
  kHoldFileSec = 19,      // HOLDfilesec: ... giving up after some seconds
  kLockFile = 20,         // LOCKfile: waits as long as it takes
  kLockFileSec = 21,      // LOCKfilesec: gives up after some seconds (32)
  kLogout = 22,           // LOGOUT
  kName = 23,             // NAME
  kNext = 24,             // NEXT
  kOpen = 25,             // OPEN
  kPack = 26,             // PACK: a full build of every key, the file cut to size
  kPointerFile = 27,      // POINTERfile
  kPointerKey = 28,       // POINTERkey
  kFlush = 29,            // FLUSH
  kPut = 30,              // PUT
  kPrevious = 31,         // PREVIOUS
  kRecordsFile = 32,      // RECORDSfile
  kRecordsKey = 33,       // RECORDSkey
  kBuildDynFilter = 34,   // BUILDdynfilter: a dynamic index over the records a filter keeps
  kRelease = 36,          // RELEASE
  kRemove = 37,           // REMOVE
  kRename = 38,           // RENAME
  kRollback = 40,         // ROLLBACK
  kSetFile = 41,          // SETfile
  kSetFileKey = 42,       // SETfilekey
  kSetFilePtr = 43,       // SETfileptr
  kSetKey = 44,           // SETkey
  kSetKeyKey = 45,        // SETkeykey
  kSetKeyPtr = 46,        // SETkeyptr
  kSetKeyKeyPtr = 47,     // SETkeykeyptr
  kShare = 48,            // SHARE
  kSkip = 49,             // SKIP
  kUnlock = 50,           // UNLOCK
  kAddFileLen = 51,       // ADDfilelen (not supported: 80)
  kBytes = 52,            // BYTES
  kGetFilePtrLen = 53,    // GETfileptrlen (not supported: 80)
  kPutFilePtr = 54,       // PUTfileptr
  kPutFilePtrLen = 55,    // PUTfileptrlen (not supported: 80)
  kStream = 56,           // STREAM
  kDuplicateKey = 57,     // DUPLICATEkey
  kWatch = 58,            // WATCH
  kAppendLen = 59,        // APPENDlen (not supported: 80)
  kSend = 60,             // SEND: an option text
  kPositionFile = 61,     // POSITIONfile
  kPositionKey = 62,      // POSITIONkey
  kResetFile = 63,        // RESETfile
  kResetKey = 64,         // RESETkey
  kNoMemo = 65,           // NOMEMO
  kRegetFile = 66,        // REGETfile
  kRegetKey = 67,         // REGETkey
  kNull = 68,             // NULL (not supported: 80)
  kSetNull = 69,          // SETNULL (not supported: 80)
  kSetNonNull = 70,       // SETNONULL (not supported: 80)
  kSetProperty = 71,      // SET_PROPERTY
  kGetProperty = 72,      // GET_PROPERTY
  kQueryKey = 73,         // QUERY_KEY
  kQueryView = 74,        // QUERY_VIEW: answers 0 before anything else
  kBlobYield = 75,        // BLOB_YIELD: bytes out of a BLOB
  kBlobTake = 76,         // BLOB_TAKE: bytes into a BLOB
  kBlobSize = 77,         // BLOB_SIZE
  // Code 78 sets a BLOB property and code 79 reads one, although the trace
  // names them the other way round (BLOB_GET_PROP, BLOB_SET_PROP).
  kBlobSetProperty = 78,  // BLOB_GET_PROP
  kBlobGetProperty = 79,  // BLOB_SET_PROP
  kBuffer = 80,           // BUFFER (not supported: 80)
  kSetView = 81,          // SETview (not supported: 80)
  kClear = 82,            // CLEAR: the record buffer blank, high or low
  kResetViewFile = 83,    // RESETviewfile (not supported: 80)
  kBuildEvent = 84,       // BUILDevent: runs a postponed build
  kSetPropertyKey = 85,   // SETPROPERTYkey
  kGetPropertyKey = 86,   // GETPROPERTYkey
  kInternal87 = 87,       // Internal87 (not supported: 80)
  kDoProperty = 88,       // DO_PROPERTY (not supported: 80)
  kDoPropertyKey = 89,    // DOPROPERTYkey (not supported: 80)
  kDoPropertyBlob = 90,   // DOPROPERTYblob (not supported: 80)
  kInternal91 = 91,       // Internal91: the address of the entry point
  kInView = 92,           // INVIEW
  kEndView = 93,          // ENDVIEW
  kInternal94 = 94,       // Internal94 (not supported: 80)
  kCountRecords = 95,     // COUNTRECORDS: more records than a limit?
  kGetNulls = 96,         // GETNULLS (not supported: 80)
  kSetNulls = 97,         // SETNULLS (not supported: 80)
  kGetState = 98,         // GETSTATE
  kRestoreState = 99,     // RESTORESTATE
  kInternal100 = 100,     // Internal100 (not supported: 80)
  kInternal101 = 101,     // Internal101 (not supported: 80)
  kFreeState = 102,       // FREESTATE
  kSqlCallback = 103,     // SQLCALLBACK (not supported: 80)
  kDestroy = 104,         // DESTROY: closes and frees the table state
};

constexpr int kFirstOp = 1;
constexpr int kLastOp = 104;

// The trace name of a code ("(35)" for the codes without a name, "" for a
// code outside 0..104).
const char* OpName(int code);
inline const char* OpName(Op op) { return OpName(int(op)); }

// State bits of a table handle, kept by the dispatcher.
enum StateBit : uint32_t {
  kBitOpen = 0x0001,
  kBitCurrent = 0x0002,       // a record is current
  kBitTransaction = 0x0004,   // transaction open (LOGOUT)
  kBitStream = 0x0008,
  kBitLocked = 0x0010,        // table locked (LOCK)
  kBitSequence = 0x0020,      // sequence set (SET, RESET)
  kBitWrite = 0x0040,         // opened with write access
  kBitExclusive = 0x0080,     // exclusive use (deny mode, or LOCK)
  kBitWatchArmed = 0x0200,
  kBitHoldArmed = 0x0800,
  kBitBuildRunning = 0x4000,  // postponed build running
  kBitProgress = 0x8000,      // progress events on
};

// What a code needs and must not find before it runs.
struct OpRules {
  uint32_t needs = 0;          // state bits
  uint32_t must_not = 0;       // state bits
  bool takes_key = false;      // the arguments name a key
  bool needs_built_key = false;  // a dynamic index must be built
  bool runs_while_building = false;  // allowed while a postponed build runs
};
OpRules RulesOf(int code);

}  // namespace kel
