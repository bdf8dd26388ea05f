// "Копировать заявку": the request copied into a new reserved order, the
// rest left empty; the insert ends as any insert does.
#include "app/office/order_copy.h"
#include "office/support/office_fixture.h"

namespace kel::office::test {
namespace {

// Source sets both the fields a copy keeps and most of the fields it must clear to nonzero values,
// so a zero or empty field in the copy shows clearing rather than a field the source never set.
Rec Source() {
  Rec r(TableId::kRabota);
  r.Num("RAB:NUM", 17)
      .Text("RAB:NOM_KLIENT", "ЗАО «Кедр»")
      .Text("RAB:TIP", "тент")
      .Text("RAB:TIPF", "борт")
      .Num("RAB:TN", 20)
      .Num("RAB:TNF", 22)
      .Num("RAB:V", 8250)
      .Num("RAB:VF", 9000)
      .Num("RAB:VID1", 1)
      .Num("RAB:VID3", 1)
      .Num("RAB:VID1F", 1)
      .Num("RAB:VID2F", 1)
      .Text("RAB:NOM_PEREVOZ", "Петров")
      .Text("RAB:GOROD_N", "Казань")
      .Date("RAB:DATA_N", 2024, 3, 5)
      .Date("RAB:DATA_NF", 2024, 3, 6)
      .Text("RAB:GOROD_K", "Пермь")
      .Date("RAB:DATA_K", 2024, 3, 9)
      .Date("RAB:DATA_KF", 2024, 3, 10)
      .Text("RAB:FIRMA_PEREVOZ", "Автолайн")
      .Num("RAB:NUM_PEREVOZ", 42);
  return r;
}

class OrderCopyTest : public OfficeTest {
 protected:
  // A single read asking for up to 1000 rows takes in every row these tests add; a nonzero read
  // code is reported as a failure, but the rows read are still returned.
  std::vector<dict::Row> AllOrders() {
    dict::ReadRequest all;
    all.want = 1000;
    dict::ReadResult result;
    EXPECT_EQ(Table(TableId::kRabota)->Read(all, &result), 0);
    return result.rows;
  }
};

TEST_F(OrderCopyTest, TheRequestIsCopiedIntoANewReservedNumberAndTheRestLeftEmpty) {
  Add(Source());
  // Two orders are stored, numbered 17 and 30, and the copy is expected to take 31: one above the
  // highest stored number, not one above the source's 17.
  Add(Rec(TableId::kRabota).Num("RAB:NUM", 30).Text("RAB:NOM_KLIENT", "другой"));
  // The source is a record of its own, not the file buffer; the next test covers copying from the
  // buffer.
  const Rec source = Source();
  ASSERT_TRUE(StartOrderCopy(source.data()));
  dict::RelationHandle& rabota = dict::Relation(TableId::kRabota);
  EXPECT_TRUE(rabota.InsertOpen());

  // Reserved at once under the next number, with the copied values.
  const std::vector<dict::Row> rows = AllOrders();
  // The reserved copy is already stored before the insert is confirmed, so the table holds three
  // rows; the last row read is taken as the copy.
  ASSERT_EQ(rows.size(), 3u);
  const uint8_t* copy = rows.back().record.data();
  EXPECT_EQ(dict::test::GetNum(TableId::kRabota, "RAB:NUM", copy), 31);
  // The file buffer holds the same bytes as the stored copy, so the insert being edited starts
  // from the reserved record.
  const uint8_t* buffer = dict::File(TableId::kRabota).Buffer();
  EXPECT_TRUE(std::equal(rows.back().record.begin(), rows.back().record.end(), buffer));

  for (const char* field : {"RAB:NOM_KLIENT", "RAB:TIP", "RAB:GOROD_N", "RAB:GOROD_K"})
    EXPECT_EQ(dict::test::GetText(TableId::kRabota, field, copy),
              dict::test::GetText(TableId::kRabota, field, source.data()))
        << field;
  for (const char* field : {"RAB:TN", "RAB:V", "RAB:VID1", "RAB:VID2", "RAB:VID3"})
    EXPECT_EQ(dict::test::GetNum(TableId::kRabota, field, copy), dict::test::GetNum(TableId::kRabota, field, source.data()))
        << field;
  for (const char* field : {"RAB:TIPF", "RAB:NOM_PEREVOZ", "RAB:FIRMA_PEREVOZ"})
    EXPECT_EQ(dict::test::GetText(TableId::kRabota, field, copy), "") << field;
  // Dates are read as numbers, so a cleared date reads as 0; the planned dates are cleared along
  // with the actual ones.
  for (const char* field : {"RAB:TNF", "RAB:VF", "RAB:VID1F", "RAB:VID2F", "RAB:VID3F", "RAB:NUM_PEREVOZ",
                            "RAB:DATA_N", "RAB:DATA_NF", "RAB:DATA_K", "RAB:DATA_KF"})
    EXPECT_EQ(dict::test::GetNum(TableId::kRabota, field, copy), 0) << field;

  // "Ввод" keeps it.
  EXPECT_EQ(rabota.ConfirmInsert(), dict::WriteOutcome::kDone);
  // Confirming leaves three rows: the reserved row becomes the order, and no fourth row is added.
  EXPECT_EQ(AllOrders().size(), 3u);
}

TEST_F(OrderCopyTest, CancelRemovesTheCopyAsForAnyInsert) {
  Add(Source());
  // The source may be the buffer itself (the list's current record).
  dict::FileHandle& file = dict::File(TableId::kRabota);
  const Rec source = Source();
  // The whole source image is written into the file buffer, so the copy reads from the same memory
  // it fills; the customer check that follows shows the request survives this.
  std::copy(source.image().begin(), source.image().end(), file.Buffer());
  ASSERT_TRUE(StartOrderCopy(file.Buffer()));
  EXPECT_EQ(dict::test::GetText(TableId::kRabota, "RAB:NOM_KLIENT", file.Buffer()), "ЗАО «Кедр»");
  // Two rows: the order added above and the reservation.
  EXPECT_EQ(AllOrders().size(), 2u);
  // A second copy while one is open does not start.
  EXPECT_FALSE(StartOrderCopy(Source().data()));
  EXPECT_TRUE(dict::Relation(TableId::kRabota).AbandonInsert());
  // Abandoning the insert deletes the reserved row, so the count falls back to the one stored
  // order.
  EXPECT_EQ(AllOrders().size(), 1u);
}

TEST_F(OrderCopyTest, ANumberThatCannotBeReservedIsReported) {
  auto* store = new dict::test::ScriptedStore();
  // The raw pointer is handed to InstallStore while owner keeps ownership; InstallStore(nullptr)
  // at the end runs before owner destroys the store at scope exit.
  std::unique_ptr<dict::test::ScriptedStore> owner(store);
  dict::InstallStore(store);
  ASSERT_TRUE(dict::File(TableId::kRabota).Open());
  store->fail_adds = 3;
  // The auto-increment message is scripted to be answered No; the start then fails, the message is
  // shown only once, and no insert is left open.
  recorder_.Script(MessageId::kAutoIncrementError, kel::Answer::kNo);
  EXPECT_FALSE(StartOrderCopy(Source().data()));
  EXPECT_EQ(recorder_.ids(), std::vector<MessageId>{MessageId::kAutoIncrementError});
  EXPECT_FALSE(dict::Relation(TableId::kRabota).InsertOpen());
  dict::File(TableId::kRabota).Close();
  dict::InstallStore(nullptr);
}

// A plain test with no fixture and no table: CopyOrderRequest works on raw images alone.
TEST(OrderCopyRequest, OnlyTheRequestSurvives) {
  const Rec source = Source();
  // The target is filled with 0xAB first, so any field the copy failed to write would read as
  // garbage rather than as zero or empty.
  std::vector<uint8_t> target(source.image().size(), 0xAB);
  CopyOrderRequest(source.data(), target.data());
  EXPECT_EQ(dict::test::GetNum(TableId::kRabota, "RAB:NUM", target.data()), 0);
  EXPECT_EQ(dict::test::GetText(TableId::kRabota, "RAB:NOM_KLIENT", target.data()), "ЗАО «Кедр»");
  EXPECT_EQ(dict::test::GetNum(TableId::kRabota, "RAB:DATA_KF", target.data()), 0);
  EXPECT_EQ(dict::test::GetText(TableId::kRabota, "RAB:FIRMA_PEREVOZ", target.data()), "");
}

}  // namespace
}  // namespace kel::office::test
