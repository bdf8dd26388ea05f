// The change history: every add, change and delete through the handles is
// in the history table, field by field, committed with the change itself;
// a change whose history cannot be written is not made.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <ctime>

#include "app/dictionary/history.h"
#include "platform/file.h"
#include "support/dict_testing.h"

namespace kel::dict {
namespace {

using test::GetNum;
using test::GetText;
using test::PutNum;
using test::PutText;

constexpr TableId kG = TableId::kGorod;
constexpr TableId kK = TableId::kKlient;
constexpr TableId kH = TableId::kIstoria;

// Every history record as stored, in the order of their numbers.
std::vector<RecordImage> HistoryRecordsStored() {
  // A store of its own, separate from any InstallStore puts before the handles, so the checks read
  // what the history table holds.
  auto store = MakeFileStore();
  std::unique_ptr<StoredTable> h;
  // A history that cannot be opened counts as empty rather than failing the test.
  if (store->Open(kH, false, &h) != 0) return {};
  ReadRequest all;
  all.want = 100000;
  ReadResult result;
  EXPECT_EQ(h->Read(all, &result), 0);
  std::vector<RecordImage> out;
  for (Row& row : result.rows) out.push_back(std::move(row.record));
  return out;
}

// "У KLIENT 2 KLI:NOM: Клиент 2 -> " (action, table, record number, field,
// old and new value).
std::string Line(const RecordImage& r) {
  const uint8_t* p = r.data();
  return GetText(kH, "IST:ACTION", p) + " " + GetText(kH, "IST:TABLE", p) + " " +
         std::to_string(GetNum(kH, "IST:RECNUM", p)) + " " + GetText(kH, "IST:FIELD", p) + ": " +
         GetText(kH, "IST:OLD", p) + " -> " + GetText(kH, "IST:NEW", p);
}

// from skips records stored before a step, so an expectation sees only what that step wrote.
std::vector<std::string> Lines(const std::vector<RecordImage>& records, size_t from = 0) {
  std::vector<std::string> out;
  for (size_t i = from; i < records.size(); ++i) out.push_back(Line(records[i]));
  return out;
}

class HistoryTest : public test::DictTest {
 public:
  void SetUp() override {
    test::DictTest::SetUp();
    // Every test starts with GOROD open, and KLIENT with it as its related table.
    ASSERT_TRUE(Relation(kG).Open());
  }
  int64_t AddCity(const std::string& name) {
    RelationHandle& h = Relation(kG);
    h.file().ClearBuffer();
    EXPECT_TRUE(h.StartInsert());
    PutText(kG, "GOR:NOM", h.file().Buffer(), name);
    EXPECT_EQ(h.ConfirmInsert(), WriteOutcome::kDone);
    return GetNum(kG, "GOR:NUM", h.file().Buffer());
  }
  int64_t AddCustomer(int64_t city, const std::string& name, const std::string& address = "") {
    RelationHandle& h = Relation(kK);
    h.file().ClearBuffer();
    // The city number goes in after ClearBuffer and before StartInsert, so the clear does not wipe
    // it.
    PutNum(kK, "KLI:NUMGOR", h.file().Buffer(), city);
    EXPECT_TRUE(h.StartInsert());
    PutText(kK, "KLI:NOM", h.file().Buffer(), name);
    // An empty address is left unwritten, and an add or delete of such a customer has no
    // KLI:ADRESU line in the history.
    if (!address.empty()) PutText(kK, "KLI:ADRESU", h.file().Buffer(), address);
    EXPECT_EQ(h.ConfirmInsert(), WriteOutcome::kDone);
    return GetNum(kK, "KLI:NUM", h.file().Buffer());
  }
  void Fetch(TableId table, int64_t number) {
    const char* field = table == kG ? "GOR:NUM" : "KLI:NUM";
    RecordImage v(Decl(table).record_length(), 0);
    PutNum(table, field, v.data(), number);
    Row row;
    // Key 0 holds the number; TakeRow makes the found row the handle's current record and its
    // saved copy, read later through saved().
    ASSERT_EQ(File(table).Stored()->Find(0, v.data(), &row), 0);
    File(table).TakeRow(row);
  }
  // Reopens the tables through `store`, which the handles use from now on.
  void UseStore(test::ScriptedStore* store) {
    // Every open is closed, not just one, since open counts accumulate, so the next Open goes
    // through the new store.
    for (TableId t : {kG, kK})
      while (File(t).open_count() > 0) File(t).Close();
    InstallStore(store);
    ASSERT_TRUE(Relation(kG).Open());
  }
  uint64_t Count(TableId table) {
    auto store = MakeFileStore();
    std::unique_ptr<StoredTable> t;
    uint64_t n = 0;
    // 0 when the table cannot be opened.
    if (store->Open(table, false, &t) == 0) t->Count(-1, &n);
    return n;
  }
};

// Д marks an add, with empty old values; И a change, one record per changed field; У a delete,
// with empty new values.
TEST_F(HistoryTest, AddChangeAndDeleteAreRecordedFieldByFieldWithWhoAndWhen) {
  const int64_t city = AddCity("Самара");
  const int64_t customer = AddCustomer(city, "Волга-Транс", "ул. Ленина, 1");
  std::vector<RecordImage> h = HistoryRecordsStored();
  EXPECT_EQ(Lines(h), (std::vector<std::string>{
                          "Д GOROD 1 GOR:NUM:  -> 1",
                          "Д GOROD 1 GOR:NOM:  -> Самара",
                          "Д KLIENT 1 KLI:NUM:  -> 1",
                          "Д KLIENT 1 KLI:NUMGOR:  -> 1",
                          "Д KLIENT 1 KLI:NOM:  -> Волга-Транс",
                          "Д KLIENT 1 KLI:ADRESU:  -> ул. Ленина, 1",
                      }));
  const size_t before_change = h.size();

  // A change of one field: exactly one record, with both values.
  Fetch(kK, customer);
  PutText(kK, "KLI:ADRESU", File(kK).Buffer(), "пр. Мира, 7");
  ASSERT_EQ(Relation(kK).Update(), WriteOutcome::kDone);
  h = HistoryRecordsStored();
  EXPECT_EQ(Lines(h, before_change),
            std::vector<std::string>{"И KLIENT 1 KLI:ADRESU: ул. Ленина, 1 -> пр. Мира, 7"});
  const size_t before_delete = h.size();

  ASSERT_TRUE(Relation(kK).Delete());
  h = HistoryRecordsStored();
  EXPECT_EQ(Lines(h, before_delete), (std::vector<std::string>{
                                          "У KLIENT 1 KLI:NUM: 1 -> ",
                                          "У KLIENT 1 KLI:NUMGOR: 1 -> ",
                                          "У KLIENT 1 KLI:NOM: Волга-Транс -> ",
                                          "У KLIENT 1 KLI:ADRESU: пр. Мира, 7 -> ",
                                      }));

  // Numbered one after another; the fields of a change share the number of
  // its first record; who and when on every record.
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  // The user is looked up by effective uid and the host by gethostname, to match the IST:USER and
  // IST:STATION stamps.
  const std::string user = getpwuid(geteuid())->pw_name;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const uint32_t today = DateValue({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday});
  // IST:CHANGE holds the IST:NUM of its change's first record: the GOROD add is records 1-2, the
  // KLIENT add 3-6, the address change 7 and the delete 8-11, giving 1,1,3,3,3,3,7,8,8,8,8.
  const std::vector<int64_t> changes = {1, 1, 3, 3, 3, 3, 7, 8, 8, 8, 8};
  ASSERT_EQ(h.size(), changes.size());
  for (size_t i = 0; i < h.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(GetNum(kH, "IST:NUM", h[i].data()), int64_t(i + 1));
    EXPECT_EQ(GetNum(kH, "IST:CHANGE", h[i].data()), changes[i]);
    EXPECT_EQ(GetText(kH, "IST:STATION", h[i].data()), host);
    EXPECT_EQ(GetText(kH, "IST:USER", h[i].data()), user);
    const std::string time = GetText(kH, "IST:TIME", h[i].data());
    // The time is HH:MM:SS text.
    EXPECT_TRUE(time.size() == 8 && time[2] == ':' && time[5] == ':') << time;
    // Midnight may pass between the change and this check.
    const uint32_t date = GetDateValue(test::Slot(kH, "IST:DATE"), h[i].data());
    EXPECT_TRUE(date == today || date + 1 == today || DateOfValue(date).day != DateOfValue(today).day);
  }
  EXPECT_TRUE(recorder_.shown.empty());
}

// An update with no field changed writes no history; numbers are recorded as text with their
// places (1250 in RAB:V becomes 12.50), flags as digits, dates as year-month-day text and an empty
// date as empty text.
TEST_F(HistoryTest, NumbersAndDatesAreRecordedAsTheirTextAndARewriteOfNothingRecordsNothing) {
  const int64_t city = AddCity("Пенза");
  const size_t added = HistoryRecordsStored().size();
  Fetch(kG, city);
  ASSERT_EQ(Relation(kG).Update(), WriteOutcome::kDone);
  EXPECT_EQ(HistoryRecordsStored().size(), added) << "nothing changed, nothing recorded";

  // A number with places, a date and a flag of an order.
  constexpr TableId kR = TableId::kRabota;
  RelationHandle& orders = Relation(kR);
  ASSERT_TRUE(orders.Open());
  orders.file().ClearBuffer();
  ASSERT_TRUE(orders.StartInsert());
  // An empty order is confirmed so the update below has a stored record to change; the buffer
  // keeps that record.
  ASSERT_EQ(orders.ConfirmInsert(), WriteOutcome::kDone);
  const size_t before = HistoryRecordsStored().size();
  uint8_t* b = orders.file().Buffer();
  PutNum(kR, "RAB:V", b, 1250);
  PutDateValue(test::Slot(kR, "RAB:DATA_N"), b, DateValue({2026, 3, 8}));
  PutNum(kR, "RAB:VID2", b, 1);
  ASSERT_EQ(orders.Update(), WriteOutcome::kDone);
  // DATA_N comes last although it was written before VID2: the lines do not follow the order of
  // the writes.
  EXPECT_EQ(Lines(HistoryRecordsStored(), before), (std::vector<std::string>{
                                                      "И RABOTA 1 RAB:V: 0.00 -> 12.50",
                                                      "И RABOTA 1 RAB:VID2: 0 -> 1",
                                                      "И RABOTA 1 RAB:DATA_N:  -> 2026-03-08",
                                                  }));
  orders.Close();
}

// Deleting a city deletes its customers first, each recorded field by field, then the city;
// customer 2, of Пенза, is untouched and stays counted.
TEST_F(HistoryTest, ACascadeDeleteRecordsEveryRecordItDeletes) {
  const int64_t city = AddCity("Самара");
  const int64_t other = AddCity("Пенза");
  AddCustomer(city, "Первый");
  AddCustomer(other, "Чужой");
  AddCustomer(city, "Второй");
  const size_t before = HistoryRecordsStored().size();
  Fetch(kG, city);
  ASSERT_TRUE(Relation(kG).Delete());
  std::vector<std::string> deleted = Lines(HistoryRecordsStored(), before);
  EXPECT_EQ(deleted, (std::vector<std::string>{
                         "У KLIENT 1 KLI:NUM: 1 -> ",
                         "У KLIENT 1 KLI:NUMGOR: 1 -> ",
                         "У KLIENT 1 KLI:NOM: Первый -> ",
                         "У KLIENT 3 KLI:NUM: 3 -> ",
                         "У KLIENT 3 KLI:NUMGOR: 1 -> ",
                         "У KLIENT 3 KLI:NOM: Второй -> ",
                         "У GOROD 1 GOR:NUM: 1 -> ",
                         "У GOROD 1 GOR:NOM: Самара -> ",
                     }));
  EXPECT_EQ(Count(kK), 1u);
}

// A reserved city writes no history, but a customer added under its number does, and abandoning
// the city deletes that customer with its delete recorded, leaving GOROD empty.
TEST_F(HistoryTest, AnAbandonedInsertLeavesNoHistoryButTheChildrenItGotAreRecordedGoing) {
  RelationHandle& city = Relation(kG);
  city.file().ClearBuffer();
  ASSERT_TRUE(city.StartInsert());
  EXPECT_TRUE(HistoryRecordsStored().empty()) << "a reserved record is not an add yet";
  const int64_t number = GetNum(kG, "GOR:NUM", city.file().Buffer());
  AddCustomer(number, "Новый");
  const size_t before = HistoryRecordsStored().size();
  ASSERT_TRUE(city.AbandonInsert());
  EXPECT_EQ(Lines(HistoryRecordsStored(), before), (std::vector<std::string>{
                                                      "У KLIENT 1 KLI:NUM: 1 -> ",
                                                      "У KLIENT 1 KLI:NUMGOR: 1 -> ",
                                                      "У KLIENT 1 KLI:NOM: Новый -> ",
                                                  }));
  EXPECT_EQ(Count(kG), 0u);
}

// A history table that fails its first add makes each kind of change fail with one message naming
// the table, and leaves both tables and the history exactly as they were; so each case starts from
// the same three records.
TEST_F(HistoryTest, AChangeWhoseHistoryCannotBeWrittenIsNotMade) {
  struct Case {
    const char* what;
    std::function<bool(HistoryTest&)> change;  // true when the change says it was made
    const char* file;                           // the table the message names
  };
  const Case cases[] = {
      {"a change",
       [](HistoryTest& t) {
         t.Fetch(kK, 1);
         PutText(kK, "KLI:NOM", File(kK).Buffer(), "Переименован");
         return Relation(kK).Update() == WriteOutcome::kDone;
       },
       "klient"},
      {"an insert confirmed",
       [](HistoryTest& t) {
         RelationHandle& h = Relation(kK);
         h.file().ClearBuffer();
         PutNum(kK, "KLI:NUMGOR", h.file().Buffer(), 1);
         EXPECT_TRUE(h.StartInsert());
         PutText(kK, "KLI:NOM", h.file().Buffer(), "Третий");
         const bool done = h.ConfirmInsert() == WriteOutcome::kDone;
         EXPECT_TRUE(h.InsertOpen()) << "the form stays on its reserved record";
         // The reserved KLIENT record is abandoned so the counts below see only the two customers.
         EXPECT_TRUE(h.AbandonInsert(false));
         return done;
       },
       "klient"},
      {"a delete",
       [](HistoryTest& t) {
         t.Fetch(kK, 2);
         return Relation(kK).Delete();
       },
       "klient"},
      {"a cascade delete",
       [](HistoryTest& t) {
         t.Fetch(kG, 1);
         return Relation(kG).Delete();
       },
       "gorod"},
  };
  AddCity("Самара");
  AddCustomer(1, "Первый");
  AddCustomer(1, "Второй");
  const std::vector<RecordImage> history = HistoryRecordsStored();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::ScriptedStore store;
    UseStore(&store);
    // Only adds to the history table fail, and only once, so the change's own write would
    // otherwise succeed.
    store.fail_adds_of = kH;
    store.fail_adds = 1;
    recorder_.shown.clear();
    // Each change must report that it was not made.
    EXPECT_FALSE(c.change(*this));
    EXPECT_EQ(Count(kG), 1u);
    EXPECT_EQ(Count(kK), 2u);
    EXPECT_EQ(HistoryRecordsStored(), history);
    ASSERT_FALSE(recorder_.shown.empty());
    EXPECT_EQ(recorder_.shown[0].title, "Изменение не сделано");
    EXPECT_EQ(recorder_.shown[0].text,
              std::string("Изменение в файле ") + c.file +
                  " не сделано: его не удалось записать в историю изменений (Access Denied).\n"
                  "Файл остался как был.");
    // Read back through the store: the stored name is unchanged in every case, the delete and the
    // cascade included.
    Fetch(kK, 1);
    EXPECT_EQ(GetText(kK, "KLI:NOM", File(kK).saved().data()), "Первый");
    // Back to the real store, reopening GOROD, for the next case.
    UseStore(nullptr);
  }
  // With the history writable again the same change goes through.
  Fetch(kK, 1);
  PutText(kK, "KLI:NOM", File(kK).Buffer(), "Переименован");
  EXPECT_EQ(Relation(kK).Update(), WriteOutcome::kDone);
  // One field changed, so exactly one history record more.
  EXPECT_EQ(HistoryRecordsStored().size(), history.size() + 1);
}

// A history that cannot be opened shows no message when the tables open, but a change then fails
// with kHistoryNotWritten while the buffer keeps what was typed and the stored record keeps its
// old name.
TEST_F(HistoryTest, AHistoryThatCannotBeOpenedRefusesTheChangeButNotTheTables) {
  AddCity("Самара");
  test::ScriptedStore store;
  store.refused_opens[kH] = kStoreDenied;
  UseStore(&store);
  EXPECT_TRUE(recorder_.shown.empty()) << "the tables open as ever";
  Fetch(kG, 1);
  PutText(kG, "GOR:NOM", File(kG).Buffer(), "Сызрань");
  EXPECT_EQ(Relation(kG).Update(), WriteOutcome::kFailed);
  ASSERT_EQ(recorder_.ids(), std::vector<MessageId>{MessageId::kHistoryNotWritten});
  EXPECT_EQ(GetText(kG, "GOR:NOM", File(kG).Buffer()), "Сызрань") << "what was typed stays typed";
  Fetch(kG, 1);
  EXPECT_EQ(GetText(kG, "GOR:NOM", File(kG).saved().data()), "Самара");
  UseStore(nullptr);
}

// A write failing inside the commit undoes both the table change and its history: the update
// answers kFailed with kRecordNotUpdated, and neither is changed.
TEST_F(HistoryTest, AChangeAndItsHistoryAreCommittedTogetherOrNotAtAll) {
  AddCity("Самара");
  const std::vector<RecordImage> history = HistoryRecordsStored();
  Fetch(kG, 1);
  PutText(kG, "GOR:NOM", File(kG).Buffer(), "Сызрань");
  platform::FaultPlan plan;
  plan.fail_write = 0;  // the first write of the commit
  platform::ArmFaults(plan);
  EXPECT_EQ(Relation(kG).Update(), WriteOutcome::kFailed);
  // Disarmed at once so no later file operation of the test is failed.
  platform::DisarmFaults();
  EXPECT_EQ(HistoryRecordsStored(), history);
  Fetch(kG, 1);
  EXPECT_EQ(GetText(kG, "GOR:NOM", File(kG).saved().data()), "Самара");
  EXPECT_EQ(recorder_.ids(), std::vector<MessageId>{MessageId::kRecordNotUpdated});
}

}  // namespace
}  // namespace kel::dict
