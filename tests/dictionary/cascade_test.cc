// Deleting a parent deletes its children in one transaction: all of it
// happens or none of it, whatever fails on the way.
#include <gtest/gtest.h>

#include "platform/file.h"
#include "support/dict_testing.h"

namespace kel::dict {
namespace {

using test::GetNum;
using test::GetText;
using test::PutNum;
using test::PutText;

// Short names for the parent and child tables.
constexpr TableId kG = TableId::kGorod;
constexpr TableId kK = TableId::kKlient;

// SetUp leaves GOROD open in the relation, with two cities and five customers; each test starts
// from kBefore.
class CascadeTest : public test::DictTest {
 protected:
  void SetUp() override {
    test::DictTest::SetUp();
    ASSERT_TRUE(Relation(kG).Open());
    // Cities 1 and 2; customers 1-3 in city 1, 4-5 in city 2.
    for (const char* city : {"Самара", "Пенза"}) AddCity(city);
    for (int c = 1; c <= 5; ++c) AddCustomer(c <= 3 ? 1 : 2, "Клиент " + std::to_string(c));
  }
  int64_t AddCity(const std::string& name) {
    RelationHandle& h = Relation(kG);
    h.file().ClearBuffer();
    EXPECT_TRUE(h.StartInsert());
    PutText(kG, "GOR:NOM", h.file().Buffer(), name);
    EXPECT_EQ(h.ConfirmInsert(), WriteOutcome::kDone);
    return GetNum(kG, "GOR:NUM", h.file().Buffer());
  }
  void AddCustomer(int64_t city, const std::string& name) {
    RelationHandle& h = Relation(kK);
    h.file().ClearBuffer();
    // The city link is set before StartInsert and the name after it.
    PutNum(kK, "KLI:NUMGOR", h.file().Buffer(), city);
    ASSERT_TRUE(h.StartInsert());
    PutText(kK, "KLI:NOM", h.file().Buffer(), name);
    ASSERT_EQ(h.ConfirmInsert(), WriteOutcome::kDone);
  }
  // Both tables as stored: "city: customer numbers" per city, then the
  // customers of cities that no longer exist.
  std::string Tables() {
    // Reads both tables through a fresh file store, so the result shows what is stored, not what
    // the relation buffers hold. Customers of a city that no longer exists count only in the
    // total.
    auto store = MakeFileStore();
    std::unique_ptr<StoredTable> g, k;
    EXPECT_EQ(store->Open(kG, false, &g), 0);
    EXPECT_EQ(store->Open(kK, false, &k), 0);
    ReadRequest all;
    all.want = 1000;
    ReadResult cities, customers;
    EXPECT_EQ(g->Read(all, &cities), 0);
    EXPECT_EQ(k->Read(all, &customers), 0);
    std::string out;
    for (const Row& c : cities.rows) {
      out += GetText(kG, "GOR:NOM", c.record.data()) + ":";
      for (const Row& k : customers.rows)
        if (GetNum(kK, "KLI:NUMGOR", k.record.data()) == GetNum(kG, "GOR:NUM", c.record.data()))
          out += " " + std::to_string(GetNum(kK, "KLI:NUM", k.record.data()));
      out += "; ";
    }
    out += "total " + std::to_string(customers.rows.size());
    return out;
  }
  void FetchCity(int64_t number) {
    // Builds a zero-filled key image holding only the number, looks it up through Find with 0 as
    // the first argument, and loads the row into the file buffer so Delete acts on it.
    RecordImage v(Decl(kG).record_length(), 0);
    PutNum(kG, "GOR:NUM", v.data(), number);
    Row row;
    ASSERT_EQ(File(kG).Stored()->Find(0, v.data(), &row), 0);
    File(kG).TakeRow(row);
  }

  // The state SetUp leaves.
  const std::string kBefore = "Самара: 1 2 3; Пенза: 4 5; total 5";
};

TEST_F(CascadeTest, DeletingACityDeletesItsCustomersOnly) {
  ASSERT_EQ(Tables(), kBefore);
  FetchCity(1);
  ASSERT_TRUE(Relation(kG).Delete());
  // City 1 and customers 1-3 are gone; city 2 keeps 4 and 5, with no message shown.
  EXPECT_EQ(Tables(), "Пенза: 4 5; total 2");
  EXPECT_TRUE(recorder_.shown.empty());
}

TEST_F(CascadeTest, DeletingACityAnotherStationJustDeletedCountsAsDone) {
  FetchCity(1);
  {
    // The other station deletes it first, with its customers.
    WindowContext* other = WindowContexts::Instance().Start("other", 0);
    {
      WindowContexts::Scope scope(*other);
      ASSERT_TRUE(Relation(kG).Open());
      FetchCity(1);
      ASSERT_TRUE(Relation(kG).Delete());
      Relation(kG).Close();
    }
    WindowContexts::Instance().End(other);
  }
  // The other context already removed the city and its customers; this Delete still succeeds and
  // reports nothing.
  EXPECT_TRUE(Relation(kG).Delete());
  EXPECT_TRUE(recorder_.shown.empty()) << "nothing failed: the city is gone as asked";
  EXPECT_EQ(Tables(), "Пенза: 4 5; total 2");
}

TEST_F(CascadeTest, ADeleteThatFailsHalfWayLeavesBothTablesAsBefore) {
  // The second customer's deletion fails, after the first one went.
  test::ScriptedStore store;
  InstallStore(&store);
  for (TableId t : {kG, kK}) {
    while (File(t).open_count() > 0) File(t).Close();
  }
  ASSERT_TRUE(Relation(kG).Open());
  FetchCity(1);
  // The second delete fails after the first succeeded. Seeing kBefore afterwards shows the first
  // deletion was undone too.
  store.fail_delete = 2;
  EXPECT_FALSE(Relation(kG).Delete());
  EXPECT_EQ(store.deletes, 2);
  EXPECT_EQ(Tables(), kBefore);
  // Reported once, by the handle; whether to try again is the caller's
  // question.
  ASSERT_EQ(recorder_.ids(), std::vector<MessageId>{MessageId::kRecordNotDeleted});
  EXPECT_EQ(recorder_.shown[0].text,
            "An error (Access Denied) was experienced when deleting a record from the gorod file.");
  // The same record deletes on the next try, children and all.
  EXPECT_TRUE(Relation(kG).Delete());
  EXPECT_EQ(Tables(), "Пенза: 4 5; total 2");
}

TEST_F(CascadeTest, ACommitThatCannotBeWrittenLeavesBothTablesAsBefore) {
  FetchCity(2);
  platform::FaultPlan plan;
  plan.fail_write = 0;  // the first write of the commit
  platform::ArmFaults(plan);
  EXPECT_FALSE(Relation(kG).Delete());
  // Disarmed at once, so the read in Tables is not failed.
  platform::DisarmFaults();
  EXPECT_EQ(Tables(), kBefore);
  EXPECT_EQ(recorder_.ids(), std::vector<MessageId>{MessageId::kRecordNotDeleted});
}

TEST_F(CascadeTest, ATransactionThatCannotStartDeletesNothing) {
  test::ScriptedStore store;
  // A non-zero answer stops the transaction from starting: no delete is attempted, and one message
  // names the table.
  store.begin_answer = 5;
  InstallStore(&store);
  for (TableId t : {kG, kK}) {
    while (File(t).open_count() > 0) File(t).Close();
  }
  ASSERT_TRUE(Relation(kG).Open());
  FetchCity(1);
  EXPECT_FALSE(Relation(kG).Delete());
  EXPECT_EQ(store.deletes, 0);
  ASSERT_EQ(recorder_.shown.size(), 1u);
  EXPECT_EQ(recorder_.shown[0].title, "Transaction cancelled");
  EXPECT_EQ(recorder_.shown[0].text,
            "Error: (Access Denied) attempting to frame the transaction on gorod.");
  EXPECT_EQ(Tables(), kBefore);
}

TEST_F(CascadeTest, AbandoningANewCityRemovesTheCustomersAddedToIt) {
  RelationHandle& city = Relation(kG);
  city.file().ClearBuffer();
  ASSERT_TRUE(city.StartInsert());
  // StartInsert already stores the city and assigns number 3. That is why Tables below lists it
  // with an empty name and customers 6 and 7.
  const int64_t number = GetNum(kG, "GOR:NUM", city.file().Buffer());
  ASSERT_EQ(number, 3);
  AddCustomer(number, "Новый 1");
  AddCustomer(number, "Новый 2");
  EXPECT_EQ(Tables(), "Самара: 1 2 3; Пенза: 4 5; : 6 7; total 7");
  // Abandoning removes the new city and both customers added to it.
  ASSERT_TRUE(city.AbandonInsert());
  EXPECT_EQ(Tables(), kBefore);
}

TEST_F(CascadeTest, BusyIndicatorShowsDuringTheCascadeOnly) {
  std::vector<bool> seen;
  SetBusyIndicator([&](bool busy) { seen.push_back(busy); });
  FetchCity(1);
  ASSERT_TRUE(Relation(kG).Delete());
  SetBusyIndicator(nullptr);
  // Exactly one true then one false: the indicator is raised once for the whole cascade.
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace kel::dict
