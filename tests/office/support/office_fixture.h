// Shared pieces of the office tests: records built field by field, added
// to the tables of a fresh directory through the store the handles use,
// and small helpers to run the tools the tests read results with
// (pdftotext, unzip).
#pragma once

#include <stdio.h>

#include <string>
#include <vector>

#include "app/dictionary/handles.h"
#include "dictionary/support/dict_testing.h"
#include "framework/core/field_values.h"

namespace kel::office::test {

using dict::TableId;

// A record image of a table, filled field by field (UTF-8 text).
class Rec {
 public:
  explicit Rec(TableId table) : table_(table), image_(dict::Decl(table).record_length(), 0) {
    const TableDecl& d = dict::Decl(table);
    for (size_t i = 1; i < d.fields.size(); ++i)
      if (d.fields[i].type == FieldType::kString)
        std::fill_n(image_.begin() + d.fields[i].offset, d.fields[i].size(), ' ');
  }
  Rec& Num(const char* field, int64_t scaled) {
    dict::test::PutNum(table_, field, image_.data(), scaled);
    return *this;
  }
  Rec& Text(const char* field, const std::string& utf8) {
    dict::test::PutText(table_, field, image_.data(), utf8);
    return *this;
  }
  Rec& Date(const char* field, int year, int month, int day) {
    PutDateValue(dict::test::Slot(table_, field), image_.data(), DateValue({year, month, day}));
    return *this;
  }
  const uint8_t* data() const { return image_.data(); }
  const std::vector<uint8_t>& image() const { return image_; }
  TableId table() const { return table_; }

 private:
  TableId table_;
  std::vector<uint8_t> image_;
};

class OfficeTest : public dict::test::DictTest {
 protected:
  void TearDown() override {
    for (TableId t : opened_) dict::File(t).Close();
    opened_.clear();
    DictTest::TearDown();
  }
  // The table, opened through its handle in the main context (once).
  dict::StoredTable* Table(TableId t) {
    if (std::find(opened_.begin(), opened_.end(), t) == opened_.end()) {
      EXPECT_TRUE(dict::File(t).Open());
      opened_.push_back(t);
    }
    return dict::File(t).Stored();
  }
  dict::Row Add(const Rec& rec) {
    dict::Row row;
    EXPECT_EQ(Table(rec.table())->Add(rec.data(), &row), 0);
    return row;
  }
  // Adds many records of one table in one transaction (one durable commit
  // instead of one per record).
  void AddAll(const std::vector<Rec>& recs) {
    if (recs.empty()) return;
    dict::StoredTable* table = Table(recs.front().table());
    ASSERT_EQ(dict::Store().Begin({table}, 2), 0);
    for (const Rec& r : recs) {
      dict::Row row;
      ASSERT_EQ(table->Add(r.data(), &row), 0);
    }
    ASSERT_EQ(dict::Store().Commit(), 0);
  }
  // Opens (creating empty) every table.
  void OpenAll() {
    for (TableId t : dict::AllTables()) Table(t);
  }

  std::vector<TableId> opened_;
};

// The standard output of a shell command; *status its exit status.
inline std::string RunCommand(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = ::pclose(p);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

// The path quoted for the shell.
inline std::string ShellQuoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

}  // namespace kel::office::test
