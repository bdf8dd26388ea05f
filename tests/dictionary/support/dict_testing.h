// Shared pieces of the dictionary tests: a fresh current directory per test,
// a message recorder with scripted answers, field access by name, and a
// store that wraps the file store to script or fail some of its answers.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/dictionary/handles.h"
#include "app/dictionary/table_store.h"
#include "framework/core/error_reporter.h"
#include "framework/core/field_values.h"
#include "framework/core/text_1251.h"

namespace kel::dict::test {

// Records every message; answers from a script (by message id), else the
// message's default answer.
class Recorder : public MessagePresenter {
 public:
  kel::Answer Present(const Message& m) override {
    shown.push_back(m);
    auto it = answers.find(m.id);
    if (it != answers.end() && !it->second.empty()) {
      kel::Answer a = it->second.front();
      it->second.pop_front();
      return a;
    }
    return m.default_answer;
  }
  std::vector<MessageId> ids() const {
    std::vector<MessageId> out;
    for (const Message& m : shown) out.push_back(m.id);
    return out;
  }
  void Script(MessageId id, kel::Answer a) { answers[id].push_back(a); }
  std::vector<Message> shown;
  std::map<MessageId, std::deque<kel::Answer>> answers;
};

// Each test runs in an empty directory of its own, with the dictionary
// initialised and the recorder as presenter. A fatal message does not end
// the test process: it is counted.
class DictTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kel_dict_XXXXXX";
    dir_ = mkdtemp(tmpl);
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    ErrorReporter::Init();
    ErrorReporter::Shared()->SetPresenter(&recorder_);
    ErrorReporter::Shared()->SetFatalExit([this] { ++fatal_exits_; });
    Init(ErrorReporter::Shared());
  }
  void TearDown() override {
    InstallStore(nullptr);
    for (TableId id : AllTables()) {
      while (File(id).open_count() > 0) File(id).Close();
    }
    Release();
    ErrorReporter::Release();
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }

  std::filesystem::path dir_, old_;
  Recorder recorder_;
  int fatal_exits_ = 0;
};

inline FieldSlot Slot(TableId table, const char* field) {
  const TableDecl& d = Decl(table);
  int i = d.FieldIndex(field);
  EXPECT_GE(i, 0) << field;
  return SlotOf(d.fields[size_t(i)]);
}

// UTF-8 text into a string field of an image, and back.
inline void PutText(TableId table, const char* field, uint8_t* image, const std::string& utf8) {
  std::string ansi;
  std::string error;
  ASSERT_TRUE(Utf8ToAnsi(utf8, &ansi, &error)) << error;
  ASSERT_TRUE(PutStringBytes(Slot(table, field), image, ansi));
}
inline std::string GetText(TableId table, const char* field, const uint8_t* image) {
  return AnsiToUtf8(StringBytes(Slot(table, field), image));
}
inline void PutNum(TableId table, const char* field, uint8_t* image, int64_t scaled) {
  ASSERT_TRUE(PutNumber(Slot(table, field), image, scaled));
}
inline int64_t GetNum(TableId table, const char* field, const uint8_t* image) {
  return GetNumber(Slot(table, field), image);
}

// A store over the file store of the current directory whose answers can be
// scripted (Open, Create, RebuildKeys) or made to fail (the next n Adds,
// or the n-th Put or Delete of any table, counted from 1).
class ScriptedStore : public TableStore {
 public:
  ScriptedStore() : inner_(MakeFileStore()) {}

  std::deque<int> open_answers;    // taken one per Open before the real one
  std::map<TableId, int> refused_opens;  // every Open of the table answers this
  std::deque<int> create_answers;  // likewise for Create
  std::deque<int> rebuild_answers;
  std::function<void()> before_create;  // runs before a real Create
  std::function<void()> before_put;     // runs before every Put
  std::function<void()> before_begin;   // runs before every Begin
  int fail_adds = 0;                // this many of the next Adds fail
  // ... of this table only (none: of any table).
  std::optional<TableId> fail_adds_of;
  int fail_put = 0, fail_delete = 0;  // the n-th call fails
  int failure_code = 5;
  int begin_answer = 0;  // a Begin that answers this (not 0) starts nothing
  int adds = 0, puts = 0, deletes = 0;
  std::vector<bool> opened_for_write;  // every real open

  int Open(TableId table, bool write, std::unique_ptr<StoredTable>* out) override;
  int Create(TableId table) override {
    if (!create_answers.empty()) {
      int rc = create_answers.front();
      create_answers.pop_front();
      return rc;
    }
    if (before_create) before_create();
    return inner_->Create(table);
  }
  int RebuildKeys(TableId table) override {
    if (!rebuild_answers.empty()) {
      int rc = rebuild_answers.front();
      rebuild_answers.pop_front();
      return rc;
    }
    return inner_->RebuildKeys(table);
  }
  int Begin(const std::vector<StoredTable*>& tables, int timeout_seconds) override;
  int Commit() override { return inner_->Commit(); }
  int Rollback() override { return inner_->Rollback(); }
  std::string ErrorText(int code) const override { return inner_->ErrorText(code); }

  TableStore& inner() { return *inner_; }

 private:
  std::unique_ptr<TableStore> inner_;
};

class ScriptedTable : public StoredTable {
 public:
  ScriptedTable(ScriptedStore* store, std::unique_ptr<StoredTable> inner)
      : store_(store), inner_(std::move(inner)) {}
  StoredTable& inner() { return *inner_; }

  TableId table() const override { return inner_->table(); }
  bool write_access() const override { return inner_->write_access(); }
  int Read(const ReadRequest& r, ReadResult* out) override { return inner_->Read(r, out); }
  int Get(const RecordId& id, int key, Row* row) override { return inner_->Get(id, key, row); }
  int Find(int key, const uint8_t* v, Row* row) override { return inner_->Find(key, v, row); }
  int Count(int key, uint64_t* n) override { return inner_->Count(key, n); }
  int Add(const uint8_t* image, Row* row) override {
    ++store_->adds;
    if (store_->fail_adds > 0 && (!store_->fail_adds_of || *store_->fail_adds_of == table())) {
      --store_->fail_adds;
      return store_->failure_code;
    }
    return inner_->Add(image, row);
  }
  int Put(const RecordId& id, const uint8_t* expected, const uint8_t* image,
          RecordImage* current) override {
    if (store_->before_put) store_->before_put();
    if (++store_->puts == store_->fail_put) return store_->failure_code;
    return inner_->Put(id, expected, image, current);
  }
  int Delete(const RecordId& id) override {
    if (++store_->deletes == store_->fail_delete) return store_->failure_code;
    return inner_->Delete(id);
  }
  int ChangeCount(uint64_t* count) override { return inner_->ChangeCount(count); }
  int Hold(const RecordId& id) override { return inner_->Hold(id); }
  void Release() override { inner_->Release(); }

 private:
  ScriptedStore* store_;
  std::unique_ptr<StoredTable> inner_;
};

inline int ScriptedStore::Open(TableId table, bool write, std::unique_ptr<StoredTable>* out) {
  if (auto it = refused_opens.find(table); it != refused_opens.end()) return it->second;
  if (!open_answers.empty()) {
    int rc = open_answers.front();
    open_answers.pop_front();
    if (rc != 0) return rc;
  }
  std::unique_ptr<StoredTable> inner;
  int rc = inner_->Open(table, write, &inner);
  if (rc != 0) return rc;
  opened_for_write.push_back(write);
  *out = std::make_unique<ScriptedTable>(this, std::move(inner));
  return 0;
}

inline int ScriptedStore::Begin(const std::vector<StoredTable*>& tables, int timeout_seconds) {
  if (before_begin) before_begin();
  if (begin_answer != 0) return begin_answer;
  std::vector<StoredTable*> inner;
  for (StoredTable* t : tables) inner.push_back(&static_cast<ScriptedTable*>(t)->inner());
  return inner_->Begin(inner, timeout_seconds);
}

}  // namespace kel::dict::test
