// The table handles' operations: opening (with creation, key repair and
// the read-only fallback, and their messages), open counts per context,
// inserts with the reserved numbered record, updates with the change
// check, deletes, the field rule on PER:SOST and what a fatal message
// leaves behind.
#include <gtest/gtest.h>

#include <filesystem>

#include "storage/support/process.h"
#include "support/dict_testing.h"

namespace kel::dict {
namespace {

using test::GetNum;
using test::GetText;
using test::PutNum;
using test::PutText;

// Shorthand for GOROD, the table the city helpers and most tests below work on.
constexpr TableId kG = TableId::kGorod;

// GOROD, and AVTO (a table of the same layout without relations), through
// their handles.
class HandleOpsTest : public test::DictTest {
 protected:
  RelationHandle& gorod() { return Relation(kG); }
  // Adds a record with this name through the handle (insert started and
  // confirmed); answers its number.
  int64_t AddNamed(const std::string& name, TableId table = kG) {
    RelationHandle& h = Relation(table);
    // Only GOROD and AVTO are handled: any table other than kG is given the AVT field names.
    const char* nom = table == kG ? "GOR:NOM" : "AVT:NOM";
    // Clearing first leaves every untyped field empty, the number included; StartInsert then
    // reserves a numbered record and puts its number in the buffer.
    h.file().ClearBuffer();
    EXPECT_TRUE(h.StartInsert());
    PutText(table, nom, h.file().Buffer(), name);
    EXPECT_EQ(h.ConfirmInsert(), WriteOutcome::kDone);
    return GetNum(table, table == kG ? "GOR:NUM" : "AVT:NUM", h.file().Buffer());
  }
  int64_t AddCity(const std::string& name) { return AddNamed(name, kG); }
  // The records as stored, in number order: "number name".
  std::vector<std::string> Stored(TableId table = kG) {
    // Reads through a store object of its own rather than the handle, so it sees what any other
    // reader sees, a reserved record included ("2 " with its empty name).
    std::unique_ptr<StoredTable> t;
    EXPECT_EQ(MakeFileStore()->Open(table, false, &t), 0);
    ReadRequest r;
    r.want = 1000;
    ReadResult res;
    EXPECT_EQ(t->Read(r, &res), 0);
    std::vector<std::string> out;
    // The number is taken from fields[1] and the name from fields[2] of the declaration, so this
    // fits GOROD and AVTO, which share that layout.
    const FieldSlot num = SlotOf(Decl(table).fields[1]), nom = SlotOf(Decl(table).fields[2]);
    // Names are stored as ANSI bytes and turned into UTF-8 so they compare with the Cyrillic
    // literals; the expectations take the rows as coming back in number order.
    for (const Row& row : res.rows)
      out.push_back(std::to_string(GetNumber(num, row.record.data())) + " " +
                    AnsiToUtf8(StringBytes(nom, row.record.data())));
    return out;
  }
  std::vector<std::string> Cities() { return Stored(kG); }
  Row RowOf(int64_t number, TableId table = kG) {
    std::unique_ptr<StoredTable> t;
    EXPECT_EQ(MakeFileStore()->Open(table, false, &t), 0);
    // Key 0 is the autonumbered number key, so an image holding only the number is enough for
    // Find; the row's id is what Fetch takes in the tests.
    RecordImage v(Decl(table).record_length(), 0);
    PutNumber(SlotOf(Decl(table).fields[1]), v.data(), number);
    Row row;
    EXPECT_EQ(t->Find(0, v.data(), &row), 0);
    return row;
  }
  Row CityRow(int64_t number) { return RowOf(number, kG); }
};

// The first Open has to create GOROD.KST, and KLIENT.KST with it since KLIENT is GOROD's related
// table; confirmed inserts are then numbered 1, 2.
TEST_F(HandleOpsTest, OpeningCreatesAMissingFileAndTheFirstRecordGetsNumberOne) {
  ASSERT_TRUE(gorod().Open());
  EXPECT_TRUE(std::filesystem::exists("GOROD.KST"));
  EXPECT_TRUE(std::filesystem::exists("KLIENT.KST")) << "the related table opens with it";
  // FIRMA has no relation to GOROD, so opening GOROD must not touch it.
  EXPECT_FALSE(std::filesystem::exists("FIRMA.KST"));
  EXPECT_EQ(AddCity("Москва"), 1);
  EXPECT_EQ(AddCity("Тверь"), 2);
  EXPECT_TRUE(recorder_.shown.empty());
  EXPECT_EQ(Cities(), (std::vector<std::string>{"1 Москва", "2 Тверь"}));
}

TEST_F(HandleOpsTest, OpeningStepsAndTheirMessages) {
  using M = MessageId;
  // One opening scenario for AVTO: the answers the scripted store gives, in order, to its opens,
  // creates and key rebuilds; whether Open succeeds; the message ids expected in order; and
  // whether the table's own open was for writing.
  struct Case {
    const char* what;
    std::vector<int> open_answers;  // scripted before each real open
    std::vector<int> create_answers;
    std::vector<int> rebuild_answers;
    bool opens;
    std::vector<MessageId> messages;
    bool write;
  } cases[] = {
      {"opens at once", {}, {}, {}, true, {}, true},
      {"refused once, opened on the retry of the same attempt", {5}, {}, {}, true, {}, true},
      {"refused twice: read-only", {5, 5}, {}, {}, true, {M::kAccessDenied}, false},
      {"a missing file is created", {2}, {}, {}, true, {}, true},
      {"created meanwhile by another station: opened", {2}, {kStoreExists}, {}, true, {}, true},
      {"creation fails", {2}, {5}, {}, false, {M::kFileCreationError}, true},
      {"invalid key, rebuilt", {46}, {}, {0}, true, {M::kInvalidKey}, true},
      {"invalid key, rebuild fails", {46}, {}, {90}, false, {M::kInvalidKey, M::kKeyNotBuilt}, true},
      {"not a table file", {36}, {}, {}, false, {M::kFileAccessError}, true},
      {"second attempt fails too", {2, 36}, {}, {}, false, {M::kFileAccessError}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh store per case, so answers left over from one case never reach the next.
    test::ScriptedStore store;
    store.open_answers.assign(c.open_answers.begin(), c.open_answers.end());
    store.create_answers.assign(c.create_answers.begin(), c.create_answers.end());
    store.rebuild_answers.assign(c.rebuild_answers.begin(), c.rebuild_answers.end());
    InstallStore(&store);
    recorder_.shown.clear();
    fatal_exits_ = 0;
    FileHandle& f = File(TableId::kAvto);
    EXPECT_EQ(f.Open(), c.opens);
    EXPECT_EQ(recorder_.ids(), c.messages);
    // Each failing case here expects exactly one fatal exit and each opening case none, whatever
    // messages came before it.
    bool fatal = !c.opens;
    EXPECT_EQ(fatal_exits_, fatal ? 1 : 0);
    if (c.opens) {
      // The table's own open; the change history's follows it.
      ASSERT_FALSE(store.opened_for_write.empty());
      EXPECT_EQ(store.opened_for_write.front(), c.write);
      // Closed so the next case starts with the handle unopened and opens through its own store.
      f.Close();
    }
    // Uninstalled before store goes out of scope at the end of the body, so the handles are not
    // left pointing at it.
    InstallStore(nullptr);
  }
  // The texts name the table.
  test::ScriptedStore store;
  // Repeats the double refusal to check the text of its one message, which names the table as
  // avto, in lower case.
  store.open_answers = {5, 5};
  InstallStore(&store);
  recorder_.shown.clear();
  ASSERT_TRUE(File(TableId::kAvto).Open());
  ASSERT_EQ(recorder_.shown.size(), 1u);
  EXPECT_EQ(recorder_.shown[0].title, "Access Denied");
  EXPECT_EQ(recorder_.shown[0].text, "Could not get write access to avto so trying read-only.");
}

// Open counts are kept per window context: the same FileHandle shows a different count in each
// Scope, and opening a relation counts its related file too.
TEST_F(HandleOpsTest, OpenCountsBelongToTheContext) {
  WindowContexts& contexts = WindowContexts::Instance();
  WindowContext* a = contexts.Start("A", 0);
  WindowContext* b = contexts.Start("B", 0);
  FileHandle& f = File(kG);
  {
    WindowContexts::Scope s(*a);
    ASSERT_TRUE(gorod().Open());
    ASSERT_TRUE(gorod().Open());
    EXPECT_EQ(f.open_count(), 2);
    // KLIENT is counted along with GOROD because GOROD's relation opens it.
    EXPECT_EQ(File(TableId::kKlient).open_count(), 2);
  }
  {
    WindowContexts::Scope s(*b);
    EXPECT_EQ(f.open_count(), 0);
    ASSERT_TRUE(f.Open());
    f.Close();
    EXPECT_EQ(f.open_count(), 0);
  }
  {
    WindowContexts::Scope s(*a);
    gorod().Close();
    EXPECT_EQ(f.open_count(), 1);
    // A still holds one open, so the insert works; the table is new, so the number is 1.
    EXPECT_EQ(AddCity("Псков"), 1) << "still open";
    gorod().Close();
    EXPECT_EQ(f.open_count(), 0);
  }
  contexts.End(a);
  contexts.End(b);
}

// StartInsert reserves a record in the table at once, numbered one past the last (2 after ГАЗ);
// AbandonInsert deletes it and ends the insert without a message.
TEST_F(HandleOpsTest, AnAbandonedInsertLeavesTheTableAsItWas) {
  constexpr TableId kA = TableId::kAvto;
  RelationHandle& avto = Relation(kA);
  ASSERT_TRUE(avto.Open());
  AddNamed("ГАЗ", kA);
  avto.file().ClearBuffer();
  ASSERT_TRUE(avto.StartInsert());
  EXPECT_TRUE(avto.InsertOpen());
  EXPECT_EQ(GetNum(kA, "AVT:NUM", avto.file().Buffer()), 2);
  // While the insert is open everyone sees the reserved record.
  EXPECT_EQ(Stored(kA), (std::vector<std::string>{"1 ГАЗ", "2 "}));
  ASSERT_TRUE(avto.AbandonInsert());
  EXPECT_FALSE(avto.InsertOpen());
  EXPECT_EQ(Stored(kA), (std::vector<std::string>{"1 ГАЗ"}));
  EXPECT_TRUE(recorder_.shown.empty());
}

// Numbering takes one past the greatest number stored: after deleting 3 of 1, 2, 3 the next record
// gets 3 again, but after deleting 2 of 1, 2, 3 it gets 4.
TEST_F(HandleOpsTest, TheNumberOfTheLastRecordIsGivenAgainAfterItsDeletion) {
  constexpr TableId kA = TableId::kAvto;
  RelationHandle& avto = Relation(kA);
  ASSERT_TRUE(avto.Open());
  AddNamed("А", kA);
  AddNamed("Б", kA);
  ASSERT_EQ(AddNamed("В", kA), 3);
  // Fetch by row id makes the record current for Delete, which deletes the current record.
  ASSERT_EQ(avto.file().Fetch(RowOf(3, kA).id), 0);
  ASSERT_TRUE(avto.Delete());
  EXPECT_EQ(AddNamed("Г", kA), 3);
  ASSERT_EQ(avto.file().Fetch(RowOf(2, kA).id), 0);
  ASSERT_TRUE(avto.Delete());
  EXPECT_EQ(AddNamed("Д", kA), 4) << "not reused while a higher number exists";
}

// The reserved record's add is retried: after three failures the user is asked, and a Yes gives
// three more attempts. With five failures scripted, attempts 1 to 3 fail, the question comes, 4
// and 5 fail and 6 succeeds, so adds reaches 6 with one message.
TEST_F(HandleOpsTest, NumberingTriesThreeTimesThenAsks) {
  test::ScriptedStore store;
  InstallStore(&store);
  ASSERT_TRUE(Relation(TableId::kAvto).Open());
  // Three failed adds, then the question; "No" reserves nothing.
  store.fail_adds = 3;
  recorder_.Script(MessageId::kAutoIncrementError, Answer::kNo);
  Relation(TableId::kAvto).file().ClearBuffer();
  EXPECT_FALSE(Relation(TableId::kAvto).StartInsert());
  EXPECT_FALSE(Relation(TableId::kAvto).InsertOpen());
  EXPECT_EQ(store.adds, 3);
  ASSERT_EQ(recorder_.ids(), std::vector<MessageId>{MessageId::kAutoIncrementError});
  EXPECT_EQ(recorder_.shown[0].text,
            "Attempts to automatically number this record have failed.\nFile: avto\nError: "
            "Access Denied.\nTry Again?");
  EXPECT_TRUE(Stored(TableId::kAvto).empty());
  // Five failures: "Yes" gives three more attempts, the last of which adds.
  recorder_.shown.clear();
  // Reset so the next expectation counts only this StartInsert's adds.
  store.adds = 0;
  store.fail_adds = 5;
  recorder_.Script(MessageId::kAutoIncrementError, Answer::kYes);
  EXPECT_TRUE(Relation(TableId::kAvto).StartInsert());
  EXPECT_EQ(store.adds, 6);
  EXPECT_EQ(recorder_.ids(), std::vector<MessageId>{MessageId::kAutoIncrementError});
  EXPECT_EQ(Stored(TableId::kAvto), (std::vector<std::string>{"1 "}));
  // Abandoned so the reserved record "1 " does not stay in the table.
  ASSERT_TRUE(Relation(TableId::kAvto).AbandonInsert());
}

// When the greatest stored number is the largest the number field takes, StartInsert fails with
// kNoNumberLeft, shown once per attempt, reserves nothing, and goes on failing until that record
// is gone.
TEST_F(HandleOpsTest, WhenTheLastNumberIsTheGreatestTheInsertSaysSoOnceAndReservesNothing) {
  // An older file whose last model has the number the field cannot pass.
  RelationHandle& avto = Relation(TableId::kAvto);
  ASSERT_TRUE(avto.Open());
  AddNamed("ГАЗель", TableId::kAvto);
  {
    std::unique_ptr<StoredTable> t;
    // The handle would never give this number, so the record is added through a store object
    // opened with true, outside the handle's numbering.
    ASSERT_EQ(MakeFileStore()->Open(TableId::kAvto, true, &t), 0);
    RecordImage r(Decl(TableId::kAvto).record_length(), ' ');
    PutNum(TableId::kAvto, "AVT:NUM", r.data(), 9999999);
    PutText(TableId::kAvto, "AVT:NOM", r.data(), "КамАЗ");
    Row row;
    // t is released at the closing brace, before the handle works on the table again.
    ASSERT_EQ(t->Add(r.data(), &row), 0);
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    recorder_.shown.clear();
    avto.file().ClearBuffer();
    EXPECT_FALSE(avto.StartInsert());
    EXPECT_FALSE(avto.InsertOpen());
    ASSERT_EQ(recorder_.ids(), std::vector<MessageId>{MessageId::kNoNumberLeft});
    EXPECT_EQ(recorder_.shown[0].text,
              "Новую запись в avto добавить нельзя: у последней записи номер 9999999, больше "
              "номеров нет.\nУдалите эту запись или дайте ей меньший номер.");
  }
  EXPECT_EQ(Stored(TableId::kAvto), (std::vector<std::string>{"1 ГАЗель", "9999999 КамАЗ"}));
  // Once that record has gone, numbering goes on after the last one left.
  ASSERT_EQ(avto.file().Fetch(RowOf(9999999, TableId::kAvto).id), 0);
  ASSERT_TRUE(avto.Delete());
  // With 9999999 gone the greatest number is 1, so the next record is 2.
  EXPECT_EQ(AddNamed("МАЗ", TableId::kAvto), 2);
}

// Abandoning an insert deletes the reserved record; when that delete fails, kRecordNotDeleted
// names the error and kRecordDeleteError asks whether to retry. Yes retries, here succeeding on
// the second delete; No leaves the record stored, ends the insert and makes AbandonInsert answer
// false.
TEST_F(HandleOpsTest, AFailedDeletionOfTheReservedRecordIsReportedWithARetry) {
  test::ScriptedStore store;
  InstallStore(&store);
  ASSERT_TRUE(File(TableId::kAvto).Open());
  RelationHandle& avto = Relation(TableId::kAvto);
  avto.file().ClearBuffer();
  ASSERT_TRUE(avto.StartInsert());
  store.fail_delete = 1;
  recorder_.Script(MessageId::kRecordDeleteError, Answer::kYes);
  EXPECT_TRUE(avto.AbandonInsert());
  EXPECT_EQ(recorder_.ids(),
            (std::vector<MessageId>{MessageId::kRecordNotDeleted, MessageId::kRecordDeleteError}));
  EXPECT_EQ(recorder_.shown[0].text,
            "An error (Access Denied) was experienced when deleting a record from the avto file.");
  EXPECT_EQ(store.deletes, 2);
  // Set to something other than the expected count, so a Count that wrote nothing would not pass.
  uint64_t n = 1;
  ASSERT_EQ(avto.file().Stored()->Count(-1, &n), 0);
  EXPECT_EQ(n, 0u);
  // Given up: the record stays, and the user was told.
  recorder_.shown.clear();
  avto.file().ClearBuffer();
  ASSERT_TRUE(avto.StartInsert());
  store.deletes = 0;
  store.fail_delete = 1;
  recorder_.Script(MessageId::kRecordDeleteError, Answer::kNo);
  EXPECT_FALSE(avto.AbandonInsert());
  EXPECT_EQ(recorder_.ids(),
            (std::vector<MessageId>{MessageId::kRecordNotDeleted, MessageId::kRecordDeleteError}));
  EXPECT_FALSE(avto.InsertOpen());
  ASSERT_EQ(avto.file().Stored()->Count(-1, &n), 0);
  EXPECT_EQ(n, 1u);
}

// A typed number that clashes with a stored record fails the confirm with a Duplicate Key Error
// naming AVT:num_key, keeps the insert open and the buffer as typed, so a corrected number (7)
// then goes through.
TEST_F(HandleOpsTest, ADuplicateTypedNumberNamesItsKey) {
  RelationHandle& avto = Relation(TableId::kAvto);
  ASSERT_TRUE(avto.Open());
  for (const char* name : {"ГАЗ", "ЗИЛ"}) {
    avto.file().ClearBuffer();
    ASSERT_TRUE(avto.StartInsert());
    PutText(TableId::kAvto, "AVT:NOM", avto.file().Buffer(), name);
    ASSERT_EQ(avto.ConfirmInsert(), WriteOutcome::kDone);
  }
  avto.file().ClearBuffer();
  ASSERT_TRUE(avto.StartInsert());
  // Number 1 belongs to ГАЗ, stored by the first pass of the loop above.
  PutNum(TableId::kAvto, "AVT:NUM", avto.file().Buffer(), 1);
  PutText(TableId::kAvto, "AVT:NOM", avto.file().Buffer(), "КамАЗ");
  EXPECT_EQ(avto.ConfirmInsert(), WriteOutcome::kFailed);
  ASSERT_EQ(recorder_.shown.size(), 1u);
  EXPECT_EQ(recorder_.shown[0].title, "Duplicate Key Error");
  EXPECT_EQ(recorder_.shown[0].text,
            "Adding this record creates a duplicate entry for the key: AVT:num_key");
  EXPECT_TRUE(avto.InsertOpen()) << "the insert stays open";
  EXPECT_EQ(GetText(TableId::kAvto, "AVT:NOM", avto.file().Buffer()), "КамАЗ")
      << "the buffer keeps what was typed";
  PutNum(TableId::kAvto, "AVT:NUM", avto.file().Buffer(), 7);
  EXPECT_EQ(avto.ConfirmInsert(), WriteOutcome::kDone);
}

// The rule on PER:SOST admits only the listed words, blank and empty included; any other word
// makes a confirm or an update answer kRefused with a Value Error, and the insert stays open with
// every typed field kept.
TEST_F(HandleOpsTest, TheStateRuleRefusesAnyOtherWordAndKeepsTheValuesTyped) {
  RelationHandle& per = Relation(TableId::kPerevoz);
  ASSERT_TRUE(per.Open());
  per.file().ClearBuffer();
  ASSERT_TRUE(per.StartInsert());
  uint8_t* b = per.file().Buffer();
  PutText(TableId::kPerevoz, "PER:NOM", b, "Иванов");
  PutText(TableId::kPerevoz, "PER:SOST", b, "Едет");
  EXPECT_EQ(per.ConfirmInsert(), WriteOutcome::kRefused);
  ASSERT_EQ(recorder_.shown.size(), 1u);
  EXPECT_EQ(recorder_.shown[0].title, "Value Error");
  EXPECT_EQ(recorder_.shown[0].text,
            "The value of PER:sost must be in the list : "
            "'Ждет','Готов','В пути','Возврат','Ремонт',' ',''.");
  EXPECT_EQ(GetText(TableId::kPerevoz, "PER:NOM", b), "Иванов");
  EXPECT_TRUE(per.InsertOpen());
  PutText(TableId::kPerevoz, "PER:SOST", b, "В пути");
  ASSERT_EQ(per.ConfirmInsert(), WriteOutcome::kDone);
  // The same on an update.
  recorder_.shown.clear();
  // The buffer still holds the record just confirmed, so Update works on it without a Fetch.
  PutText(TableId::kPerevoz, "PER:SOST", b, "x");
  EXPECT_EQ(per.Update(), WriteOutcome::kRefused);
  EXPECT_EQ(recorder_.ids(), std::vector<MessageId>{MessageId::kValueError});
  PutText(TableId::kPerevoz, "PER:SOST", b, "");
  EXPECT_EQ(per.Update(), WriteOutcome::kDone);
}

// Each context fetches its own copy; after the other context changes Орел to Орёл, this one's
// update to Курск is not written but answers kChanged and reloads Орёл. Holding the stored version
// now, its next update succeeds.
TEST_F(HandleOpsTest, AnUpdateOverAnotherContextsChangeShowsTheirVersion) {
  ASSERT_TRUE(gorod().Open());
  AddCity("Орел");
  WindowContexts& contexts = WindowContexts::Instance();
  WindowContext* other = contexts.Start("Other", 0);
  const RecordId id = CityRow(1).id;
  ASSERT_EQ(gorod().file().Fetch(id), 0);
  {
    WindowContexts::Scope s(*other);
    ASSERT_TRUE(gorod().Open());
    ASSERT_EQ(gorod().file().Fetch(id), 0);
    PutText(kG, "GOR:NOM", gorod().file().Buffer(), "Орёл");
    ASSERT_EQ(gorod().Update(), WriteOutcome::kDone);
    gorod().Close();
  }
  PutText(kG, "GOR:NOM", gorod().file().Buffer(), "Курск");
  // The stored record no longer matches the one this context fetched, so with this message id the
  // update is refused and the buffer refilled.
  EXPECT_EQ(gorod().Update(MessageId::kRecordChangedRedisplay), WriteOutcome::kChanged);
  ASSERT_EQ(recorder_.shown.size(), 1u);
  EXPECT_EQ(recorder_.shown[0].title, "Record Was Not Updated");
  EXPECT_EQ(GetText(kG, "GOR:NOM", gorod().file().Buffer()), "Орёл");
  EXPECT_EQ(Cities(), (std::vector<std::string>{"1 Орёл"}));
  // Against that version the next update goes through.
  PutText(kG, "GOR:NOM", gorod().file().Buffer(), "Курск");
  EXPECT_EQ(gorod().Update(), WriteOutcome::kDone);
  EXPECT_EQ(Cities(), (std::vector<std::string>{"1 Курск"}));
  contexts.End(other);
}

// The same clash across two processes: the child reads the city, the parent writes Рязань-1, then
// the child's update must answer kChanged with one message and reload the parent's value, which
// stays stored.
TEST_F(HandleOpsTest, TwoProcessesChangingOneRecordKeepTheFirstWriteAndTellTheSecond) {
  ASSERT_TRUE(gorod().Open());
  AddCity("Рязань");
  gorod().Close();  // nothing open across the fork
  kel::test::Pipe to_child, to_parent;
  // Each failing step in the child returns its own code, 10 to 15, and the parent expects 0 from
  // Wait, so a failure shows which step broke.
  auto child = kel::test::ChildProcess::Start([&] {
    // The other station: reads the city, waits, then writes its change.
    if (!gorod().Open()) return 10;
    if (gorod().file().Fetch(CityRow(1).id) != 0) return 11;
    // 'R' tells the parent the record has been read, so the parent's write comes after the child's
    // fetch.
    to_parent.Send('R');
    // Waits for the parent's 'W', sent only after its update is done; anything else ends the child
    // with 12.
    if (to_child.Receive(20000) != 'W') return 12;
    recorder_.shown.clear();
    PutText(kG, "GOR:NOM", gorod().file().Buffer(), "Рязань-2");
    WriteOutcome o = gorod().Update(MessageId::kRecordChangedRedisplay);
    if (o != WriteOutcome::kChanged) return 13;
    if (recorder_.ids() != std::vector<MessageId>{MessageId::kRecordChangedRedisplay}) return 14;
    if (GetText(kG, "GOR:NOM", gorod().file().Buffer()) != "Рязань-1") return 15;
    gorod().Close();
    return 0;
  });
  ASSERT_EQ(to_parent.Receive(), 'R');
  ASSERT_TRUE(gorod().Open());
  ASSERT_EQ(gorod().file().Fetch(CityRow(1).id), 0);
  PutText(kG, "GOR:NOM", gorod().file().Buffer(), "Рязань-1");
  ASSERT_EQ(gorod().Update(), WriteOutcome::kDone);
  to_child.Send('W');
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(Cities(), (std::vector<std::string>{"1 Рязань-1"}));
}

// With the buffer cleared there is no current record, so Delete answers false without a message
// and the stored record stays.
TEST_F(HandleOpsTest, WithoutACurrentRecordNothingIsDeleted) {
  ASSERT_TRUE(Relation(TableId::kAvto).Open());
  AddNamed("Омск", TableId::kAvto);
  Relation(TableId::kAvto).file().ClearBuffer();
  EXPECT_FALSE(Relation(TableId::kAvto).Delete());
  EXPECT_TRUE(recorder_.shown.empty());
  EXPECT_EQ(Stored(TableId::kAvto).size(), 1u);
}

// Each of two contexts reserves a record in KUZOV; one fatal message, shown outside both scopes,
// then leaves no insert open in either context and no reserved record in the table, with one fatal
// exit counted.
TEST_F(HandleOpsTest, AFatalMessageFirstRemovesTheReservedRecordsOfEveryContext) {
  WindowContexts& contexts = WindowContexts::Instance();
  WindowContext* a = contexts.Start("A", 0);
  WindowContext* b = contexts.Start("B", 0);
  for (WindowContext* c : {a, b}) {
    WindowContexts::Scope s(*c);
    ASSERT_TRUE(File(TableId::kKuzov).Open());
    Relation(TableId::kKuzov).file().ClearBuffer();
    ASSERT_TRUE(Relation(TableId::kKuzov).StartInsert());
  }
  {
    WindowContexts::Scope s(*a);
    uint64_t n = 0;
    // Both reservations are in the same stored table, so either context counts 2.
    ASSERT_EQ(File(TableId::kKuzov).Stored()->Count(-1, &n), 0);
    ASSERT_EQ(n, 2u);
  }
  // Any fatal message, from any window.
  ErrorReporter::Shared()->Show(MessageId::kFileAccessError, {"rabota", "", "", "Access Denied"});
  EXPECT_EQ(fatal_exits_, 1);
  for (WindowContext* c : {a, b}) {
    WindowContexts::Scope s(*c);
    EXPECT_FALSE(Relation(TableId::kKuzov).InsertOpen());
    uint64_t n = 1;
    ASSERT_EQ(File(TableId::kKuzov).Stored()->Count(-1, &n), 0);
    EXPECT_EQ(n, 0u);
    // Closes the open each context made in the first loop.
    File(TableId::kKuzov).Close();
  }
  contexts.End(a);
  contexts.End(b);
}

// Closing the only open while an insert is still open abandons it: after reopening, the table
// holds no records.
TEST_F(HandleOpsTest, ClosingTheLastUseAbandonsAnInsertLeftOpen) {
  ASSERT_TRUE(File(TableId::kKuzov).Open());
  File(TableId::kKuzov).ClearBuffer();
  ASSERT_TRUE(Relation(TableId::kKuzov).StartInsert());
  File(TableId::kKuzov).Close();
  ASSERT_TRUE(File(TableId::kKuzov).Open());
  uint64_t n = 1;
  ASSERT_EQ(File(TableId::kKuzov).Stored()->Count(-1, &n), 0);
  EXPECT_EQ(n, 0u);
}

}  // namespace
}  // namespace kel::dict
