// The file store: the tables of the dictionary in ".KST" table files of one
// directory, reached through the engine's operation dispatcher. The only
// place above the engine that knows the engine.
//
// Identities are record numbers (4 bytes, big-endian); positions in a key
// are the record number followed by the key's value bytes, as the engine
// positions a handle. A range on a key's leading components is a prefix of
// the value bytes: the value of each component is exactly as long as its
// field, so the records of the range are those whose value begins with the
// range's prefix, and the range starts at the prefix followed by 0x00 bytes
// and ends at the prefix followed by 0xFF bytes.
//
// Every read runs in stream mode, which keeps one access of the file for
// all its steps, and ends that access (the reader slot) with a FLUSH before
// it returns.
//
// The operation set composes no key values and says nothing of a key's
// completeness; for those, each open table keeps a second engine handle on
// the same table (sharing its file object), which only encodes values and
// reads key marks.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

#include "app/dictionary/table_store.h"
#include "platform/file.h"
#include "storage/dispatch.h"
#include "storage/errors.h"
#include "storage/lock_area.h"

namespace kel::dict {
namespace {

constexpr int kReadWriteShared = open_mode::kReadWrite | open_mode::kDenyNone;
constexpr int kReadOnlyShared = open_mode::kReadOnly | open_mode::kDenyNone;

std::string Be32(uint32_t v) {
  std::string s(4, '\0');
  s[0] = char(v >> 24);
  s[1] = char(v >> 16);
  s[2] = char(v >> 8);
  s[3] = char(v);
  return s;
}

uint32_t GetBe32(std::string_view s) {
  if (s.size() < 4) return 0;
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 |
         uint32_t(uint8_t(s[2])) << 8 | uint32_t(uint8_t(s[3]));
}

// A record gathered for a filter: its place in a key (the key's value
// bytes, then the record number, as the key orders them) and its row.
struct Kept {
  std::string order;
  Row row;
};

// The records a filter keeps, gathered from a table file at a change count,
// with their orders by key as asked for. Shared by the open tables of the
// process; replaced, never changed, when the file changed.
struct Gathered {
  std::string path, name;
  std::string file;  // FileIdentity of the file gathered from
  uint32_t change_count = 0;
  std::vector<Row> rows;  // in stored order, positions not set
  std::map<int, std::vector<Kept>> by_key;
};

// Which file a table name reaches now: its absolute path, device and
// inode, so that a file replaced under the same name, or the same relative
// name in another directory, is never taken for the one gathered from;
// empty when the file cannot be looked at (nothing gathered is used then).
std::string FileIdentity(const std::string& name) {
  struct stat st;
  if (::stat(name.c_str(), &st) != 0) return std::string();
  std::error_code ec;
  const std::filesystem::path path = std::filesystem::absolute(name, ec);
  if (ec) return std::string();
  return path.lexically_normal().string() + "|" + std::to_string(st.st_dev) + "|" + std::to_string(st.st_ino);
}

// A key position (record number, then value) as a kept record's order.
std::string OrderOf(const std::string& position) {
  return position.size() < 4 ? std::string() : position.substr(4) + position.substr(0, 4);
}

std::mutex g_gathered_mutex;
std::vector<std::shared_ptr<Gathered>>& AllGathered() {
  static std::vector<std::shared_ptr<Gathered>> all;
  return all;
}

class FileTable : public StoredTable {
 public:
  explicit FileTable(TableId id) : id_(id), handle_(Decl(id)) {}
  ~FileTable() override {
    // A hold outlives the close of its table (the lock goes with the file
    // object), so it is let go first.
    Release();
    // Only what is open is closed: a CLOSE of a table that did not open
    // would answer 37 and take the place of the error its open answered
    // (and whose text, with its operating-system error, is still to come).
    if (holder_ && (holder_->state_bits() & kBitOpen)) holder_->Do(Op::kClose);
    if (handle_.state_bits() & kBitOpen) handle_.Do(Op::kClose);
  }

  int Open(const std::string& name, bool write) {
    write_ = write;
    name_ = name;
    const int mode = write ? kReadWriteShared : kReadOnlyShared;
    handle_.set_name(name);
    int rc = handle_.Do(Op::kOpen, {.mode = mode}).code;
    if (rc != 0) return rc;
    // A key whose entries are incomplete would list records wrongly: the
    // table is usable only after the keys are rebuilt.
    bool incomplete = false;
    for (size_t k = 0; k < handle_.key_count() && rc == 0; ++k) {
      if (handle_.decl().keys[k].flags & kKeyDynamic) continue;
      uint32_t mark = 0;
      rc = handle_.KeyMark(k, &mark);
      if (mark != 0) incomplete = true;
    }
    if (rc == 0 && incomplete) rc = kStoreKeysInvalid;
    if (rc != 0) handle_.Do(Op::kClose);
    return rc;
  }

  TableId table() const override { return id_; }
  bool write_access() const override { return write_; }
  TableHandle& handle() { return handle_; }

  int Read(const ReadRequest& request, ReadResult* result) override;
  // A read served from the records gathered for request.gather.
  int ReadGathered(const ReadRequest& request, ReadResult* result);

  int Get(const RecordId& id, int key, Row* row) override {
    int rc = handle_.Do(Op::kGetFilePtr, {.pointer = GetBe32(id.bytes)}).code;
    if (rc != 0) return rc;
    return Take(key, row);
  }

  int Find(int key, const uint8_t* values, Row* row) override {
    if (!ValidKey(key)) return kInvalidKeyFile;
    std::memcpy(handle_.record(), values, handle_.record_length());
    int rc = handle_.Do(Op::kGetFileKey, {.key = key}).code;
    if (rc != 0) return rc;
    return Take(key, row);
  }

  int Count(int key, uint64_t* count) override {
    OpResult r = key < 0 ? handle_.Do(Op::kRecordsFile) : handle_.Do(Op::kRecordsKey, {.key = key});
    *count = r.ok() ? uint64_t(r.number) : 0;
    return r.code;
  }

  int Add(const uint8_t* image, Row* row) override {
    std::memcpy(handle_.record(), image, handle_.record_length());
    int rc = handle_.Do(Op::kAdd).code;
    if (rc != 0) return rc;
    // Read back: the record as stored (its text through the file's code
    // page), which later change checks compare with.
    return Get(RecordId{Be32(uint32_t(handle_.Do(Op::kPointerFile).number))}, 0, row);
  }

  // The hold is kept by an engine handle of its own, which reads nothing
  // else: every read of the table's handle lets the record it holds go.
  int ChangeCount(uint64_t* count) override {
    uint32_t n = 0;
    const int rc = handle_.ChangeCount(&n);
    *count = n;
    return rc;
  }
  int Hold(const RecordId& id) override {
    Release();
    if (!holder_) {
      auto holder = std::make_unique<TableHandle>(Decl(id_));
      holder->set_name(name_);
      const int rc = holder->Do(Op::kOpen, {.mode = write_ ? kReadWriteShared : kReadOnlyShared}).code;
      if (rc != 0) return rc;
      holder_ = std::move(holder);
    }
    // One attempt, no waiting.
    holder_->Do(Op::kHoldFileSec, {.seconds = 0});
    const int rc = holder_->Do(Op::kGetFilePtr, {.pointer = GetBe32(id.bytes)}).code;
    if (rc == kRecordAlreadyHeld) return kStoreHeld;
    if (rc == kRecordNotFound) return kStoreNotFound;
    if (rc == 0) held_ = id;
    return rc;
  }

  void Release() override {
    if (!holder_ || held_.empty()) return;
    holder_->Do(Op::kRelease);
    held_ = RecordId();
  }

  int Put(const RecordId& id, const uint8_t* expected, const uint8_t* image,
          RecordImage* current) override {
    // The write takes the record's hold byte itself.
    if (id == held_) Release();
    const uint32_t length = handle_.record_length();
    const int64_t pointer = GetBe32(id.bytes);
    int rc = handle_.Do(Op::kWatch).code;
    if (rc == 0) rc = handle_.Do(Op::kGetFilePtr, {.pointer = pointer}).code;
    if (rc == kRecordNotFound) return kStoreNotAvailable;
    if (rc != 0) return rc;
    if (std::memcmp(handle_.record(), expected, length) != 0) {
      current->assign(handle_.record(), handle_.record() + length);
      return kStoreChanged;
    }
    std::memcpy(handle_.record(), image, length);
    rc = handle_.Do(Op::kPut).code;
    if (rc == kRecordChangedByAnotherStation) {
      // Changed between the watched read and the write.
      if (handle_.Do(Op::kGetFilePtr, {.pointer = pointer}).ok())
        current->assign(handle_.record(), handle_.record() + length);
      return kStoreChanged;
    }
    if (rc != 0) return rc;
    Row stored;
    rc = Get(id, 0, &stored);
    if (rc == 0) *current = std::move(stored.record);
    return rc;
  }

  int Delete(const RecordId& id) override {
    if (id == held_) Release();
    int rc = handle_.Do(Op::kGetFilePtr, {.pointer = GetBe32(id.bytes)}).code;
    if (rc == kRecordNotFound) return kStoreNotAvailable;
    if (rc != 0) return rc;
    return handle_.Do(Op::kDelete).code;
  }

 private:
  bool ValidKey(int key) const { return key >= 0 && size_t(key) < handle_.key_count(); }

  std::string ValueOf(int key, const uint8_t* image) {
    std::string value;
    handle_.KeyValue(size_t(key), image, &value);
    return value;
  }

  // The current record of the handle as a row, positioned in `key`.
  int Take(int key, Row* row) {
    if (!ValidKey(key)) return kInvalidKeyFile;
    OpResult position = handle_.Do(Op::kPositionKey, {.key = key});
    if (!position.ok()) return position.code;
    const uint8_t* image = handle_.record();
    row->position.bytes = std::move(position.text);
    row->id.bytes = row->position.bytes.substr(0, 4);
    row->record.assign(image, image + handle_.record_length());
    return 0;
  }

  // Bytes of the value taken by the first `components` components of a key.
  size_t PrefixLength(int key, int components) {
    size_t length = 0;
    handle_.KeyPrefixLength(size_t(key), size_t(components), &length);
    return length;
  }

  // The records of request.gather, as kept for the process: those kept
  // when the file has not changed since, else gathered anew.
  int Gathering(const ReadRequest& request, size_t* looked_at);
  // One pass in stored order over the records `accept` takes.
  int Gather(const ReadRequest& request, std::vector<Row>* rows, size_t* looked_at);
  // The kept records in the order of `key`.
  const std::vector<Kept>& InKeyOrder(int key);

  TableId id_;
  TableHandle handle_;
  bool write_ = false;
  std::shared_ptr<Gathered> gathered_;  // what this open table read last
  std::string name_;
  std::unique_ptr<TableHandle> holder_;  // made at the first hold
  RecordId held_;
};

int FileTable::Gather(const ReadRequest& request, std::vector<Row>* rows, size_t* looked_at) {
  constexpr uint32_t kPerAccess = 4000;
  const uint32_t length = handle_.record_length();
  uint32_t next = 1;  // the record number the next access starts from
  for (;;) {
    handle_.Do(Op::kStream);
    int rc = handle_.Do(Op::kSetFilePtr, {.pointer = next}).code;
    uint32_t read = 0;
    bool end = false;
    while (rc == 0 && read < kPerAccess) {
      rc = handle_.Do(Op::kNext).code;
      if (rc == kRecordNotAvailable) {
        rc = 0;
        end = true;
        break;
      }
      if (rc != 0) break;
      ++read;
      const uint8_t* image = handle_.record();
      const uint32_t number = uint32_t(handle_.Do(Op::kPointerFile).number);
      next = number + 1;
      if (request.accept && !request.accept(image)) continue;
      Row row;
      row.id.bytes = Be32(number);
      row.record.assign(image, image + length);
      rows->push_back(std::move(row));
    }
    *looked_at += read;
    const int flushed = handle_.Do(Op::kFlush).code;
    if (rc == 0) rc = flushed;
    if (rc != 0) return rc;
    if (end || next == 0) return 0;
  }
}

int FileTable::Gathering(const ReadRequest& request, size_t* looked_at) {
  uint32_t count = 0;
  if (int rc = handle_.ChangeCount(&count); rc != 0) return rc;
  const std::string file = FileIdentity(name_);
  if (!file.empty()) {
    std::lock_guard<std::mutex> lock(g_gathered_mutex);
    for (const std::shared_ptr<Gathered>& g : AllGathered())
      if (g->file == file && g->name == request.gather && g->change_count == count) {
        gathered_ = g;
        return 0;
      }
  }
  // Changed since, or never gathered: the count read before the pass, so
  // that a commit during the pass makes the next check gather again.
  auto g = std::make_shared<Gathered>();
  g->path = name_;
  g->name = request.gather;
  g->file = file;
  g->change_count = count;
  if (int rc = Gather(request, &g->rows, looked_at); rc != 0) return rc;
  gathered_ = g;
  if (file.empty()) return 0;
  std::lock_guard<std::mutex> lock(g_gathered_mutex);
  auto& all = AllGathered();
  // One set per file and filter, and a few sets in all (the oldest go).
  std::erase_if(all, [&](const std::shared_ptr<Gathered>& o) { return o->file == g->file && o->name == g->name; });
  if (all.size() >= 16) all.erase(all.begin());
  all.push_back(g);
  return 0;
}

const std::vector<Kept>& FileTable::InKeyOrder(int key) {
  std::lock_guard<std::mutex> lock(g_gathered_mutex);
  auto it = gathered_->by_key.find(key);
  if (it != gathered_->by_key.end()) return it->second;
  std::vector<Kept> kept;
  for (const Row& row : gathered_->rows) {
    std::string value;
    bool blank = false;
    if (handle_.KeyValue(size_t(key), row.record.data(), &value, &blank) != 0 || blank) continue;
    Kept k;
    k.order = value + row.id.bytes;
    k.row = row;
    k.row.position.bytes = row.id.bytes + value;
    kept.push_back(std::move(k));
  }
  std::sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.order < b.order; });
  return gathered_->by_key.emplace(key, std::move(kept)).first->second;
}

int FileTable::ReadGathered(const ReadRequest& request, ReadResult* result) {
  const int key = request.key;
  if (request.regather || !gathered_ || gathered_->path != name_ || gathered_->name != request.gather) {
    if (int rc = Gathering(request, &result->looked_at); rc != 0) return rc;
  }
  const std::vector<Kept>& rows = InKeyOrder(key);
  std::string prefix;
  if (request.range.components > 0) {
    if (request.range.values.size() < handle_.record_length()) return kInvalidRecordDeclaration;
    prefix = ValueOf(key, request.range.values.data()).substr(0, PrefixLength(key, request.range.components));
  }
  auto before = [](const Kept& k, const std::string& order) { return k.order < order; };
  // The first row at or after `order` (forward), or the last before or at
  // it (backward), as an index; -1 or size() when there is none.
  auto at_or_after = [&](const std::string& order) {
    return int64_t(std::lower_bound(rows.begin(), rows.end(), order, before) - rows.begin());
  };
  int64_t i = 0;
  const bool forward = request.forward;
  switch (request.start) {
    case ReadRequest::Start::kEdge:
      if (prefix.empty()) i = forward ? 0 : int64_t(rows.size()) - 1;
      else i = forward ? at_or_after(prefix) : at_or_after(prefix + std::string(1, '\xFF') + std::string(64, '\xFF')) - 1;
      break;
    case ReadRequest::Start::kAt:
    case ReadRequest::Start::kAfter: {
      if (request.position.bytes.size() < 4) return kRecordNotFound;
      const std::string order = OrderOf(request.position.bytes);
      i = at_or_after(order);
      const bool on = size_t(i) < rows.size() && rows[size_t(i)].order == order;
      if (forward) {
        if (on && request.start == ReadRequest::Start::kAfter) ++i;
      } else if (!on || request.start == ReadRequest::Start::kAfter) {
        --i;
      }
      break;
    }
    case ReadRequest::Start::kValue: {
      if (request.value.size() < handle_.record_length()) return kInvalidRecordDeclaration;
      std::string v = ValueOf(key, request.value.data());
      if (!prefix.empty()) {
        // Inside the range, as reading the key does.
        const std::string low = prefix + std::string(v.size() - std::min(v.size(), prefix.size()), '\0');
        const std::string high = prefix + std::string(v.size() - std::min(v.size(), prefix.size()), '\xFF');
        if (v < low) {
          if (!forward) {
            result->at_end = true;
            return 0;
          }
          v = low;
        } else if (v > high) {
          if (forward) {
            result->at_end = true;
            return 0;
          }
          v = high;
        }
      }
      i = forward ? at_or_after(v + Be32(0)) : at_or_after(v + Be32(0xFFFFFFFF) + std::string(1, '\xFF')) - 1;
      break;
    }
  }
  for (;; i += forward ? 1 : -1) {
    if (i < 0 || size_t(i) >= rows.size()) {
      result->at_end = true;
      break;
    }
    const Kept& k = rows[size_t(i)];
    // Outside the range the read ends, as reading the key does.
    if (!prefix.empty() && k.order.compare(0, prefix.size(), prefix) != 0) {
      result->at_end = true;
      break;
    }
    if (request.within && !request.within(k.row.record.data())) {
      result->at_end = true;
      break;
    }
    result->resume = k.row.position;
    result->rows.push_back(k.row);
    if (result->rows.size() >= request.want) break;
  }
  return 0;
}

int FileTable::Read(const ReadRequest& request, ReadResult* result) {
  *result = ReadResult();
  const int key = request.key;
  if (!ValidKey(key)) return kInvalidKeyFile;
  if (!request.gather.empty()) return ReadGathered(request, result);
  const uint32_t length = handle_.record_length();
  size_t value_length = 0;
  if (int rc = handle_.KeyPrefixLength(size_t(key), ~size_t{0}, &value_length); rc != 0) return rc;
  std::string prefix;
  if (request.range.components > 0) {
    if (request.range.values.size() < length) return kInvalidRecordDeclaration;
    prefix = ValueOf(key, request.range.values.data()).substr(0, PrefixLength(key, request.range.components));
  }
  auto low = [&] { return prefix + std::string(value_length - prefix.size(), '\0'); };
  auto high = [&] { return prefix + std::string(value_length - prefix.size(), '\xFF'); };

  // Where the read starts, as a position of the key.
  std::string start;
  bool skip_start = false;
  bool edge_of_key = false;
  switch (request.start) {
    case ReadRequest::Start::kEdge:
      if (prefix.empty()) edge_of_key = true;
      else start = request.forward ? Be32(0) + low() : Be32(0xFFFFFFFF) + high();
      break;
    case ReadRequest::Start::kAt:
    case ReadRequest::Start::kAfter:
      if (request.position.bytes.size() < 4) return kRecordNotFound;
      start = request.position.bytes;
      skip_start = request.start == ReadRequest::Start::kAfter;
      break;
    case ReadRequest::Start::kValue: {
      if (request.value.size() < length) return kInvalidRecordDeclaration;
      std::string v = ValueOf(key, request.value.data());
      if (!prefix.empty()) {
        // Inside the range: before it starts at its first record, after it
        // there is nothing in the direction of the read.
        if (v < low()) {
          if (!request.forward) {
            result->at_end = true;
            return 0;
          }
          v = low();
        } else if (v > high()) {
          if (request.forward) {
            result->at_end = true;
            return 0;
          }
          v = high();
        }
      }
      start = (request.forward ? Be32(0) : Be32(0xFFFFFFFF)) + v;
      break;
    }
  }

  // One access for the whole read: stream mode until the FLUSH that ends it.
  handle_.Do(Op::kStream);
  int rc = edge_of_key ? handle_.Do(Op::kSetKey, {.key = key}).code
                       : handle_.Do(Op::kResetKey, {.key = key, .text = start}).code;
  const Op step = request.forward ? Op::kNext : Op::kPrevious;
  // A record's position (its number and key value) is asked for only where
  // it is needed: for the first record (which may be the start to skip),
  // for the rows taken, and where the read stops.
  auto position_of = [&] { return handle_.Do(Op::kPositionKey, {.key = key}).text; };
  bool first = true;
  while (rc == 0) {
    rc = handle_.Do(step).code;
    if (rc == kRecordNotAvailable) {
      rc = 0;
      result->at_end = true;
      break;
    }
    if (rc != 0) break;
    const uint8_t* image = handle_.record();
    std::string position;
    if (!prefix.empty()) {
      position = position_of();
      if (position.compare(4, prefix.size(), prefix) != 0) {
        result->at_end = true;
        break;
      }
    }
    if (first && skip_start) {
      if (position.empty()) position = position_of();
      if (position == start) continue;
    }
    first = false;
    if (request.within && !request.within(image)) {
      result->at_end = true;
      break;
    }
    ++result->looked_at;
    const bool taken = !request.accept || request.accept(image);
    const bool full = taken && result->rows.size() + 1 >= request.want;
    const bool spent = request.budget != 0 && result->looked_at >= request.budget;
    if (taken || full || spent) {
      if (position.empty()) position = position_of();
      result->resume.bytes = position;
    }
    if (taken) {
      Row row;
      row.id.bytes = position.substr(0, 4);
      row.position.bytes = std::move(position);
      row.record.assign(image, image + length);
      result->rows.push_back(std::move(row));
    }
    if (full || spent) break;
  }
  int end = handle_.Do(Op::kFlush).code;
  return rc != 0 ? rc : end;
}

class FileStore : public TableStore {
 public:
  explicit FileStore(std::string directory) : directory_(std::move(directory)) {}

  int Open(TableId id, bool write, std::unique_ptr<StoredTable>* out) override {
    auto table = std::make_unique<FileTable>(id);
    int rc = table->Open(NameOf(id), write);
    if (rc != 0) return rc;
    *out = std::move(table);
    return 0;
  }

  int Create(TableId id) override {
    // The table is built complete under a name of this process's own, then
    // given its real name in one step that fails when the name is taken:
    // of two stations that both found the file missing, only one creates
    // it, and the other opens what the first one made (possibly already
    // filled) instead of emptying it.
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path path = fs::absolute(PathOf(id), ec);
    if (ec) return kInvalidFilename;
    static std::atomic<uint32_t> serial{0};
    const std::string staged = path.string() + "." + std::to_string(::getpid()) + "-" +
                               std::to_string(serial++) + ".new";
    if (fs::exists(path, ec)) return kStoreExists;
    int rc = 0;
    {
      TableHandle t(Decl(id));
      t.set_name(staged);
      rc = t.Do(Op::kCreate).code;
    }
    if (rc == 0) {
      rc = platform::RenameNoReplace(staged, path.string());
      if (platform::OsErrorOf(rc) == EEXIST) rc = kStoreExists;
      if (rc == 0) rc = platform::SyncParentDirectory(path.string());
    }
    if (rc != 0) platform::RemoveFile(staged);
    return platform::ErrorCodeOf(rc);
  }

  int RebuildKeys(TableId id) override {
    // A build needs the table to itself.
    TableHandle t(Decl(id));
    t.set_name(NameOf(id));
    int rc = t.Do(Op::kOpen, {.mode = open_mode::kReadWrite | open_mode::kDenyWrite}).code;
    if (rc != 0) return rc;
    rc = t.Do(Op::kBuildFile).code;
    int close = t.Do(Op::kClose).code;
    if (rc == kFileSystemError) return kStoreDamaged;
    return rc != 0 ? rc : close;
  }

  // The engine's transaction set: every file of the tables is enlisted
  // (LOGOUT), which keeps its changes uncommitted and its write access open
  // until COMMIT or ROLLBACK.
  int Begin(const std::vector<StoredTable*>& tables, int timeout_seconds) override {
    if (framing_ || tables.empty()) return kLogoutAlreadyActive;
    for (StoredTable* t : tables) {
      TableHandle& h = static_cast<FileTable*>(t)->handle();
      int rc = h.Do(Op::kLogout, {.seconds = timeout_seconds}).code;
      if (rc != 0) {
        if (framing_) framing_->Do(Op::kRollback);
        else h.Do(Op::kRollback);
        framing_ = nullptr;
        return rc;
      }
      if (!framing_) framing_ = &h;
    }
    return 0;
  }
  int Commit() override {
    TableHandle* h = framing_;
    framing_ = nullptr;
    return h ? h->Do(Op::kCommit).code : 0;
  }
  int Rollback() override {
    TableHandle* h = framing_;
    framing_ = nullptr;
    return h ? h->Do(Op::kRollback).code : 0;
  }

  // The last failed call of this thread answered `code` for an
  // operating-system error: the text names it in words beside the code's.
  std::string ErrorText(int code) const override {
    if (code == kStoreExists) return "File Already Exists";
    const CurrentErrorInfo& current = CurrentError();
    const int os_error = current.code == code ? current.os_error : 0;
    return kel::ErrorMessage(code, os_error);
  }

 private:
  std::string NameOf(TableId id) const { return PathOf(id); }
  std::string PathOf(TableId id) const {
    std::string file = Decl(id).file_name + ".KST";
    return directory_.empty() ? file : directory_ + "/" + file;
  }

  std::string directory_;
  TableHandle* framing_ = nullptr;  // a table of the running transaction
};

TableStore* g_installed = nullptr;

}  // namespace

std::unique_ptr<TableStore> MakeFileStore(std::string directory) {
  return std::make_unique<FileStore>(std::move(directory));
}

TableStore& Store() {
  if (g_installed) return *g_installed;
  static std::unique_ptr<TableStore> cwd_store = MakeFileStore();
  return *cwd_store;
}

void InstallStore(TableStore* store) { g_installed = store; }

}  // namespace kel::dict
