// The file store behind the handles: reads in key order from a position,
// within a range on the key's leading components, page by page; the change
// check of a rewrite; creation that never empties a file another station
// made; tables whose keys must be rebuilt.
#include "app/dictionary/table_store.h"

#include <errno.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/file.h"
#include "storage/support/process.h"
#include "storage/table.h"
#include "support/dict_testing.h"

namespace kel::dict {
namespace {

using test::GetNum;
using test::GetText;
using test::PutNum;
using test::PutText;

constexpr TableId kK = TableId::kKlient;

class TableStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = MakeFileStore(dir_.path());
    ASSERT_EQ(store_->Create(kK), 0);
    ASSERT_EQ(store_->Open(kK, true, &klient_), 0);
    // Customers 1..12 in cities 1, 2 and 3 (city = (n - 1) % 3 + 1), names
    // "Кn" in mixed case so that NOCASE order shows.
    for (int n = 1; n <= 12; ++n) {
      RecordImage r(Decl(kK).record_length(), 0);
      PutNum(kK, "KLI:NUM", r.data(), n);
      PutNum(kK, "KLI:NUMGOR", r.data(), (n - 1) % 3 + 1);
      PutText(kK, "KLI:NOM", r.data(), (n % 2 ? "к" : "К") + std::to_string(100 + n));
      PutText(kK, "KLI:ADRESU", r.data(), "");
      PutText(kK, "KLI:ADRESP", r.data(), "");
      Row row;
      ASSERT_EQ(klient_->Add(r.data(), &row), 0);
      ids_.push_back(row.id);
    }
  }

  int Key(const char* label) { return Decl(kK).KeyIndex(label); }
  RecordImage CityLimit(int city) {
    RecordImage r(Decl(kK).record_length(), 0);
    PutNum(kK, "KLI:NUMGOR", r.data(), city);
    return r;
  }
  std::vector<int64_t> Numbers(const std::vector<Row>& rows) {
    std::vector<int64_t> out;
    for (const Row& r : rows) out.push_back(GetNum(kK, "KLI:NUM", r.record.data()));
    return out;
  }
  // Every row of a read, page by page (`page` rows a read).
  std::vector<int64_t> Walk(ReadRequest r, size_t page) {
    r.want = page;
    std::vector<int64_t> all;
    for (int guard = 0; guard < 100; ++guard) {
      ReadResult res;
      EXPECT_EQ(klient_->Read(r, &res), 0);
      for (int64_t n : Numbers(res.rows)) all.push_back(n);
      if (res.at_end) break;
      r.start = ReadRequest::Start::kAfter;
      r.position = res.resume;
    }
    return all;
  }

  kel::test::TempDir dir_;
  std::unique_ptr<TableStore> store_;
  std::unique_ptr<StoredTable> klient_;
  std::vector<RecordId> ids_;
};

TEST_F(TableStoreTest, RangeReadsNeverAnswerARecordOutsideTheRange) {
  const int numgor = Key("KLI:NUMGOR_KEY");
  struct Case {
    const char* what;
    int city;
    bool forward;
    size_t page;
    std::vector<int64_t> expected;
  } cases[] = {
      {"city 2 forward, one page", 2, true, 50, {2, 5, 8, 11}},
      {"city 2 forward, one row a page", 2, true, 1, {2, 5, 8, 11}},
      {"city 2 backward", 2, false, 3, {11, 8, 5, 2}},
      {"first city backward", 1, false, 2, {10, 7, 4, 1}},
      {"last city forward", 3, true, 2, {3, 6, 9, 12}},
      {"a city without customers", 7, true, 5, {}},
      {"a city without customers, backward", 0, false, 5, {}},
  };
  for (const Case& c : cases) {
    ReadRequest r;
    r.key = numgor;
    r.range = {1, CityLimit(c.city)};
    r.forward = c.forward;
    EXPECT_EQ(Walk(r, c.page), c.expected) << c.what;
  }
}

TEST_F(TableStoreTest, ReadsStartAtAValueInsideTheRange) {
  const int nom = Key("KLI:NOM_KEY");
  // Names К101..К112 in NOCASE order; the value "к105" starts at К105.
  ReadRequest r;
  r.key = nom;
  r.start = ReadRequest::Start::kValue;
  r.value.assign(Decl(kK).record_length(), ' ');
  PutText(kK, "KLI:NOM", r.value.data(), "к105");
  EXPECT_EQ(Walk(r, 4), (std::vector<int64_t>{5, 6, 7, 8, 9, 10, 11, 12}));
  r.forward = false;
  EXPECT_EQ(Walk(r, 4), (std::vector<int64_t>{5, 4, 3, 2, 1}));
  // A value before a range starts at its first record; after it, nothing.
  const int numgor = Key("KLI:NUMGOR_KEY");
  ReadRequest in_range;
  in_range.key = numgor;
  in_range.range = {1, CityLimit(2)};
  in_range.start = ReadRequest::Start::kValue;
  in_range.value = CityLimit(1);
  EXPECT_EQ(Walk(in_range, 2), (std::vector<int64_t>{2, 5, 8, 11}));
  in_range.value = CityLimit(3);
  EXPECT_TRUE(Walk(in_range, 2).empty());
  in_range.forward = false;
  EXPECT_EQ(Walk(in_range, 2), (std::vector<int64_t>{11, 8, 5, 2}));
}

TEST_F(TableStoreTest, AReadFromAPositionGoesOnWhenItsRecordIsGone) {
  const int num = Key("KLI:NUM_KEY");
  Row five;
  ASSERT_EQ(klient_->Get(ids_[4], num, &five), 0);
  ReadRequest r;
  r.key = num;
  r.start = ReadRequest::Start::kAt;
  r.position = five.position;
  r.want = 2;
  ReadResult res;
  ASSERT_EQ(klient_->Read(r, &res), 0);
  EXPECT_EQ(Numbers(res.rows), (std::vector<int64_t>{5, 6}));
  r.start = ReadRequest::Start::kAfter;
  ASSERT_EQ(klient_->Read(r, &res), 0);
  EXPECT_EQ(Numbers(res.rows), (std::vector<int64_t>{6, 7}));
  ASSERT_EQ(klient_->Delete(ids_[4]), 0);
  r.start = ReadRequest::Start::kAt;
  ASSERT_EQ(klient_->Read(r, &res), 0);
  EXPECT_EQ(Numbers(res.rows), (std::vector<int64_t>{6, 7}));
  r.forward = false;
  ASSERT_EQ(klient_->Read(r, &res), 0);
  EXPECT_EQ(Numbers(res.rows), (std::vector<int64_t>{4, 3}));
}

TEST_F(TableStoreTest, AFilteredReadStopsAtItsBudgetAndResumes) {
  ReadRequest r;
  r.key = Key("KLI:NUM_KEY");
  r.want = 10;
  r.budget = 4;
  r.accept = [](const uint8_t* rec) { return GetNum(kK, "KLI:NUM", rec) % 5 == 0; };
  ReadResult res;
  ASSERT_EQ(klient_->Read(r, &res), 0);
  EXPECT_EQ(res.looked_at, 4u);
  EXPECT_TRUE(res.rows.empty());
  EXPECT_FALSE(res.at_end);
  // The filtered walk finds 5 and 10 however the budget cuts it.
  EXPECT_EQ(Walk(r, 10), (std::vector<int64_t>{5, 10}));
}

// A filter that keeps few records is served from the records gathered in
// one pass in stored order; every way of reading answers what reading the
// key itself answers, and the gathered records stay as they were until a
// read gathers again.
TEST_F(TableStoreTest, AGatheredReadAnswersWhatReadingTheKeyAnswers) {
  // A customer without a name: the name key leaves it out.
  RecordImage nameless(Decl(kK).record_length(), 0);
  PutNum(kK, "KLI:NUM", nameless.data(), 13);
  PutNum(kK, "KLI:NUMGOR", nameless.data(), 2);
  for (const char* f : {"KLI:NOM", "KLI:ADRESU", "KLI:ADRESP"}) PutText(kK, f, nameless.data(), "");
  Row added;
  ASSERT_EQ(klient_->Add(nameless.data(), &added), 0);
  const auto odd = [](const uint8_t* rec) { return GetNum(kK, "KLI:NUM", rec) % 2 == 1; };
  RecordImage value(Decl(kK).record_length(), ' ');
  PutText(kK, "KLI:NOM", value.data(), "к105");
  Row seven;
  struct Case {
    const char* what;
    const char* key;
    bool forward;
    ReadRequest::Start start;
    int city;        // a range on the city; 0: none
    bool at_seven;   // kAt/kAfter from customer 7
  } cases[] = {
      {"numbers", "KLI:NUM_KEY", true, ReadRequest::Start::kEdge, 0, false},
      {"numbers backward", "KLI:NUM_KEY", false, ReadRequest::Start::kEdge, 0, false},
      {"names", "KLI:NOM_KEY", true, ReadRequest::Start::kEdge, 0, false},
      {"names backward", "KLI:NOM_KEY", false, ReadRequest::Start::kEdge, 0, false},
      {"names from a value", "KLI:NOM_KEY", true, ReadRequest::Start::kValue, 0, false},
      {"names back from a value", "KLI:NOM_KEY", false, ReadRequest::Start::kValue, 0, false},
      {"names after 7", "KLI:NOM_KEY", true, ReadRequest::Start::kAfter, 0, true},
      {"names at 7, backward", "KLI:NOM_KEY", false, ReadRequest::Start::kAt, 0, true},
      {"names before 7", "KLI:NOM_KEY", false, ReadRequest::Start::kAfter, 0, true},
      {"a city", "KLI:NUMGOR_KEY", true, ReadRequest::Start::kEdge, 2, false},
      {"a city backward", "KLI:NUMGOR_KEY", false, ReadRequest::Start::kEdge, 2, false},
      {"a city after 7", "KLI:NUMGOR_KEY", true, ReadRequest::Start::kAfter, 1, true},
      {"another city from 7", "KLI:NUMGOR_KEY", true, ReadRequest::Start::kAt, 3, true},
      {"a city from a value before it", "KLI:NUMGOR_KEY", true, ReadRequest::Start::kValue, 2, false},
      {"a city back from a value after it", "KLI:NUMGOR_KEY", false, ReadRequest::Start::kValue, 2, false},
      {"a city from a value after it", "KLI:NUMGOR_KEY", true, ReadRequest::Start::kValue, 1, false},
  };
  for (const Case& c : cases) {
    ReadRequest r;
    r.key = Key(c.key);
    r.forward = c.forward;
    r.start = c.start;
    r.accept = odd;
    if (c.city) r.range = {1, CityLimit(c.city)};
    if (c.start == ReadRequest::Start::kValue) r.value = c.city ? CityLimit(c.city == 1 ? 2 : c.forward ? 1 : 3) : value;
    if (c.at_seven) {
      ASSERT_EQ(klient_->Get(ids_[6], r.key, &seven), 0);
      r.position = seven.position;
    }
    const std::vector<int64_t> expected = Walk(r, 2);
    r.gather = std::string("odd ") + c.key;
    r.regather = true;
    ReadResult whole;
    ASSERT_EQ(klient_->Read([&] { ReadRequest w = r; w.want = 100; return w; }(), &whole), 0) << c.what;
    EXPECT_EQ(Numbers(whole.rows), expected) << c.what;
    r.regather = false;
    EXPECT_EQ(Walk(r, 2), expected) << c.what << ", page by page";
  }
  // Every record was looked at by the read that gathered, none by those
  // served from what it gathered.
  ReadRequest r;
  r.key = Key("KLI:NUM_KEY");
  r.accept = odd;
  r.gather = "odd";
  r.want = 100;
  ReadResult res;
  ASSERT_EQ(klient_->Read(r, &res), 0);
  EXPECT_EQ(res.looked_at, 13u);
  EXPECT_EQ(Numbers(res.rows), (std::vector<int64_t>{1, 3, 5, 7, 9, 11, 13}));
  ASSERT_EQ(klient_->Delete(ids_[2]), 0);
  ASSERT_EQ(klient_->Read(r, &res), 0);
  EXPECT_EQ(res.looked_at, 0u);
  EXPECT_EQ(Numbers(res.rows), (std::vector<int64_t>{1, 3, 5, 7, 9, 11, 13})) << "kept as gathered";
  r.regather = true;
  ASSERT_EQ(klient_->Read(r, &res), 0);
  EXPECT_EQ(Numbers(res.rows), (std::vector<int64_t>{1, 5, 7, 9, 11, 13})) << "gathered again";
  EXPECT_EQ(res.looked_at, 12u);
  // While nothing is committed, another open table of the process uses
  // what was gathered; after a commit it gathers again.
  std::unique_ptr<StoredTable> other;
  ASSERT_EQ(store_->Open(kK, false, &other), 0);
  ASSERT_EQ(other->Read(r, &res), 0);
  EXPECT_EQ(res.looked_at, 0u);
  EXPECT_EQ(Numbers(res.rows), (std::vector<int64_t>{1, 5, 7, 9, 11, 13}));
  ASSERT_EQ(klient_->Delete(ids_[4]), 0);
  ASSERT_EQ(other->Read(r, &res), 0);
  EXPECT_EQ(res.looked_at, 11u);
  EXPECT_EQ(Numbers(res.rows), (std::vector<int64_t>{1, 7, 9, 11, 13}));
}

// What was gathered from one file is never taken for another file that
// stands at the same change count: here the same table under the same
// relative name in another current directory, written by as many commits.
TEST_F(TableStoreTest, WhatWasGatheredBelongsToItsFile) {
  const std::filesystem::path old = std::filesystem::current_path();
  kel::test::TempDir dirs[2];
  std::vector<int64_t> listed[2];
  for (int d = 0; d < 2; ++d) {
    std::filesystem::current_path(dirs[d].path());
    std::unique_ptr<TableStore> store = MakeFileStore();
    ASSERT_EQ(store->Create(kK), 0);
    std::unique_ptr<StoredTable> t;
    ASSERT_EQ(store->Open(kK, true, &t), 0);
    for (int n = 1; n <= 6; ++n) {
      RecordImage r(Decl(kK).record_length(), 0);
      PutNum(kK, "KLI:NUM", r.data(), 100 * d + n);
      PutNum(kK, "KLI:NUMGOR", r.data(), 1);
      for (const char* f : {"KLI:NOM", "KLI:ADRESU", "KLI:ADRESP"}) PutText(kK, f, r.data(), "Заказчик");
      Row row;
      ASSERT_EQ(t->Add(r.data(), &row), 0);
    }
    ReadRequest r;
    r.key = Key("KLI:NUM_KEY");
    r.accept = [](const uint8_t* rec) { return GetNum(kK, "KLI:NUM", rec) % 2 == 1; };
    r.gather = "odd";
    r.regather = true;
    r.want = 100;
    ReadResult res;
    ASSERT_EQ(t->Read(r, &res), 0);
    listed[d] = Numbers(res.rows);
  }
  std::filesystem::current_path(old);
  EXPECT_EQ(listed[0], (std::vector<int64_t>{1, 3, 5}));
  EXPECT_EQ(listed[1], (std::vector<int64_t>{101, 103, 105}));
}

TEST_F(TableStoreTest, CountsRecordsAndKeyEntries) {
  RecordImage blank(Decl(kK).record_length(), 0);
  PutNum(kK, "KLI:NUM", blank.data(), 13);
  PutText(kK, "KLI:NOM", blank.data(), "");
  PutText(kK, "KLI:ADRESU", blank.data(), "");
  PutText(kK, "KLI:ADRESP", blank.data(), "");
  Row row;
  ASSERT_EQ(klient_->Add(blank.data(), &row), 0);
  uint64_t n = 0;
  ASSERT_EQ(klient_->Count(-1, &n), 0);
  EXPECT_EQ(n, 13u);
  ASSERT_EQ(klient_->Count(Key("KLI:NOM_KEY"), &n), 0);
  EXPECT_EQ(n, 12u) << "a blank name is not in the OPT key";
}

TEST_F(TableStoreTest, ARewriteChecksTheRecordIsStillAsItWasRead) {
  Row seven;
  ASSERT_EQ(klient_->Get(ids_[6], 0, &seven), 0);
  // Another station changes it meanwhile.
  std::unique_ptr<StoredTable> other;
  ASSERT_EQ(store_->Open(kK, true, &other), 0);
  RecordImage theirs = seven.record;
  PutText(kK, "KLI:NOM", theirs.data(), "Их версия");
  RecordImage now;
  ASSERT_EQ(other->Put(seven.id, seven.record.data(), theirs.data(), &now), 0);
  EXPECT_EQ(now, theirs);

  RecordImage mine = seven.record;
  PutText(kK, "KLI:NOM", mine.data(), "Моя версия");
  RecordImage current;
  EXPECT_EQ(klient_->Put(seven.id, seven.record.data(), mine.data(), &current), kStoreChanged);
  EXPECT_EQ(GetText(kK, "KLI:NOM", current.data()), "Их версия");
  Row stored;
  ASSERT_EQ(klient_->Get(seven.id, 0, &stored), 0);
  EXPECT_EQ(GetText(kK, "KLI:NOM", stored.record.data()), "Их версия");
  // Against the version now stored the rewrite goes through.
  EXPECT_EQ(klient_->Put(seven.id, current.data(), mine.data(), &current), 0);
  EXPECT_EQ(GetText(kK, "KLI:NOM", current.data()), "Моя версия");
  // A record deleted meanwhile is not there to rewrite.
  ASSERT_EQ(other->Delete(seven.id), 0);
  EXPECT_EQ(klient_->Put(seven.id, current.data(), mine.data(), &current), kStoreNotAvailable);
}

TEST_F(TableStoreTest, CreateNeverEmptiesAFileThatExists) {
  // KLIENT exists with twelve records: creating it again is refused and
  // leaves them.
  EXPECT_EQ(store_->Create(kK), kStoreExists);
  uint64_t n = 0;
  ASSERT_EQ(klient_->Count(-1, &n), 0);
  EXPECT_EQ(n, 12u);
  // Nothing staged is left behind.
  int files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir_.path())) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 1);
}

// An operating-system error reaches the handles as the code they compare
// (never as a number that means another code), and the text for the
// message names it in words.
TEST_F(TableStoreTest, OperatingSystemErrorsAnswerTheirCodeAndAreNamed) {
  klient_.reset();
  struct {
    int os_error;
    int code;
    const char* words;
  } cases[] = {{EIO, kStoreDamaged, "File System Error (Input/output error)"},
               {ELOOP, 45, "Invalid Filename (Too many levels of symbolic links)"},
               {EROFS, kStoreDenied, "Access Denied (Read-only file system)"},
               {ENOENT, kStoreNoFile, "File Not Found (No such file or directory)"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    platform::FaultPlan plan;
    plan.fail_open = 0;
    plan.error = c.os_error;
    platform::ArmFaults(plan);
    std::unique_ptr<StoredTable> t;
    const int rc = store_->Open(kK, true, &t);
    platform::DisarmFaults();
    EXPECT_EQ(rc, c.code);
    EXPECT_EQ(store_->ErrorText(rc), c.words);
  }
  // A code without an operating-system error reads as before.
  EXPECT_EQ(store_->ErrorText(kStoreDuplicate), "Creates Duplicate Key");
  ASSERT_EQ(store_->Open(kK, true, &klient_), 0);
}

TEST_F(TableStoreTest, OfStationsCreatingAtOnceExactlyOneCreates) {
  // Several processes find GOROD missing and create it at the same moment;
  // each then adds its own city. Every city must survive: had a second
  // creation emptied the file, the cities added before it would be gone.
  const int kStations = 4;
  kel::test::Pipe go;
  std::vector<kel::test::ChildProcess> children;
  for (int s = 0; s < kStations; ++s) {
    children.push_back(kel::test::ChildProcess::Start([&, s] {
      auto store = MakeFileStore(dir_.path());
      if (go.Receive(20000) != 'G') return 10;
      int created = store->Create(TableId::kGorod);
      if (created != 0 && created != kStoreExists) return 11;
      std::unique_ptr<StoredTable> gorod;
      if (store->Open(TableId::kGorod, true, &gorod) != 0) return 12;
      RecordImage r(Decl(TableId::kGorod).record_length(), ' ');
      std::fill_n(r.begin(), 4, 0);
      PutNumber(SlotOf(Decl(TableId::kGorod).fields[1]), r.data(), s + 1);
      Row row;
      if (gorod->Add(r.data(), &row) != 0) return 13;
      return created == 0 ? 0 : 1;
    }));
  }
  for (int s = 0; s < kStations; ++s) go.Send('G');
  int creators = 0;
  for (auto& c : children) {
    int rc = c.Wait(30000);
    ASSERT_TRUE(rc == 0 || rc == 1) << rc;
    creators += rc == 0;
  }
  EXPECT_EQ(creators, 1);
  std::unique_ptr<StoredTable> gorod;
  ASSERT_EQ(store_->Open(TableId::kGorod, false, &gorod), 0);
  uint64_t n = 0;
  ASSERT_EQ(gorod->Count(-1, &n), 0);
  EXPECT_EQ(n, uint64_t(kStations));
}

TEST_F(TableStoreTest, ATableWithAnIncompleteKeyIsRefusedUntilItsKeysAreRebuilt) {
  klient_.reset();
  {
    // Appended records leave the keys to a later build.
    Table t(Decl(kK));
    ASSERT_EQ(t.Open(dir_.File("KLIENT.KST"), 0x42), 0);
    std::fill_n(t.record(), t.record_length(), ' ');
    PutNum(kK, "KLI:NUM", t.record(), 50);
    PutNum(kK, "KLI:NUMGOR", t.record(), 2);
    ASSERT_EQ(t.Append(), 0);
    ASSERT_EQ(t.Close(), 0);
  }
  EXPECT_EQ(store_->Open(kK, true, &klient_), kStoreKeysInvalid);
  ASSERT_EQ(store_->RebuildKeys(kK), 0);
  ASSERT_EQ(store_->Open(kK, true, &klient_), 0);
  ReadRequest r;
  r.key = Key("KLI:NUMGOR_KEY");
  r.range = {1, CityLimit(2)};
  EXPECT_EQ(Walk(r, 10), (std::vector<int64_t>{2, 5, 8, 11, 50}));
}

}  // namespace
}  // namespace kel::dict
