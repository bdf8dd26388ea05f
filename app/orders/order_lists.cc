/*
 * Declares the current-orders list and the archive over the same order table, plus the current
 * list's button that removes blank orders. Both lists take their columns from OrderColumns, with
 * the archive dropping the transport-number column, and both get the shared order limits. The tabs
 * of the two lists differ in filter, kCurrentOrders against kCompletedOrders. RemoveBlankOrders
 * gathers candidates with FindBlankOrders, and the relation splits them into held and unheld with
 * BlankOrder as the test. Up to 20 numbers are named for confirmation, and then only the unheld
 * ones are deleted.
 */
#include "app/orders/order_lists.h"

#include <cstring>
#include <string>
#include <vector>

#include "app/dictionary/handles.h"
#include "app/orders/order_limits.h"
#include "app/windows/behaviour.h"
#include "framework/core/field_values.h"
#include "framework/list_panel.h"

namespace kel {

using dict::TableId;

namespace {

// The columns of both lists; the archive has no "№ транспорта" and edits
// the others in place: the number is never typed (a typed 0 would drop the
// order from the number key, the greatest number would end numbering), a
// loading-side flag is 0 or 1, and a transport name or firm typed over no
// longer names the unit picked before.
std::vector<ColumnDecl> OrderColumns(bool archive) {
  // The order of these entries matters: the archive removes its column by position.
  std::vector<ColumnDecl> columns = {
      {.header = "№№", .field = "RAB:NUM", .width = 17, .align = Align::kRight, .indent = 1,
       .picture = "@n_7", .read_only = true},
      {.header = "Заказчик", .field = "RAB:NOM_KLIENT", .width = 50, .indent = 1, .picture = "@s50"},
      {.header = "Кузов", .field = "RAB:TIP", .width = 40, .indent = 1, .picture = "@s50"},
      {.header = "Тонн", .field = "RAB:TN", .width = 22, .align = Align::kRight, .indent = 1,
       .picture = "@n_5"},
      {.header = "Объем", .field = "RAB:V", .width = 26, .align = Align::kRight, .indent = 1,
       .picture = "@n_6"},
      {.header = "вер", .field = "RAB:VID1", .width = 15, .align = Align::kCenter, .picture = "@n1b",
       .group = "Вид загруз", .low = 0, .high = 1},
      {.header = "бок", .field = "RAB:VID2", .width = 15, .align = Align::kCenter, .picture = "@n1b",
       .group = "Вид загруз", .low = 0, .high = 1},
      {.header = "зад", .field = "RAB:VID3", .width = 15, .align = Align::kCenter, .picture = "@n1b",
       .group = "Вид загруз", .low = 0, .high = 1},
      {.header = "Перевозчик", .field = "RAB:FIRMA_PEREVOZ", .width = 50, .indent = 1, .picture = "@s50",
       .clears = "RAB:NUM_PEREVOZ"},
      {.header = "№ транспорта", .field = "RAB:NUM_PEREVOZ", .width = 20, .align = Align::kRight,
       .indent = 1, .picture = "@n_7", .header_align = Align::kLeft, .read_only = true},
      {.header = "Водитель", .field = "RAB:NOM_PEREVOZ", .width = 50, .indent = 1, .picture = "@s50",
       .clears = "RAB:NUM_PEREVOZ"},
      {.header = "город", .field = "RAB:GOROD_N", .width = 40, .indent = 1, .picture = "@s50",
       .group = "ЗАГРУЗКА"},
      {.header = "дата план", .field = "RAB:DATA_N", .width = 35, .align = Align::kRight, .indent = 1,
       .picture = "@d17", .group = "ЗАГРУЗКА"},
      {.header = "дата факт", .field = "RAB:DATA_NF", .width = 35, .align = Align::kRight, .indent = 1,
       .picture = "@d17", .group = "ЗАГРУЗКА"},
      {.header = "город", .field = "RAB:GOROD_K", .width = 40, .indent = 1, .picture = "@s50",
       .group = "ВЫГРУЗКА"},
      {.header = "дата план", .field = "RAB:DATA_K", .width = 35, .align = Align::kRight, .indent = 1,
       .picture = "@d17", .group = "ВЫГРУЗКА"},
      {.header = "дата факт", .field = "RAB:DATA_KF", .width = 35, .align = Align::kRight, .indent = 1,
       .picture = "@d17", .group = "ВЫГРУЗКА"}};
  // Position 9 is the RAB:NUM_PEREVOZ column; adding or moving a column before it changes which
  // one the archive loses.
  if (archive) columns.erase(columns.begin() + 9);
  // Tonnage and volume within the order form's limits.
  return WithOrderLimits(std::move(columns));
}

// The blank orders of the table, in number order.
std::vector<dict::RecordId> FindBlankOrders(int* error) {
  std::vector<dict::RecordId> found;
  // With no stored table the result is empty and the error is kStoreNoFile.
  dict::StoredTable* stored = dict::File(TableId::kRabota).Stored();
  *error = stored ? dict::kStoreOk : dict::kStoreNoFile;
  if (!stored) return found;
  dict::ReadRequest r;
  // Reading along the number key returns the blank orders in number order.
  r.key = dict::Decl(TableId::kRabota).KeyIndex("RAB:NUM_KEY");
  r.want = ~size_t{0};
  r.budget = 2000;
  // Rows are filtered during the read, so only blank orders come back.
  r.accept = BlankOrder;
  for (;;) {
    dict::ReadResult part;
    *error = stored->Read(r, &part);
    // On a failed read the ids gathered so far are returned together with the error, and the
    // caller then acts on none of them.
    if (*error != dict::kStoreOk) return found;
    for (const dict::Row& row : part.rows) found.push_back(row.id);
    // The loop continues after the returned resume position until the store reports the end or
    // gives no position.
    if (part.at_end || part.resume.empty()) return found;
    r.start = dict::ReadRequest::Start::kAfter;
    r.position = part.resume;
  }
}

// Without a shared reporter the message's default answer is returned, so the caller's choice then
// follows that default.
Answer Show(MessageId id, const std::string& message = {}) {
  ErrorReporter* r = ErrorReporter::Shared();
  MessageArgs args;
  args.message = message;
  return r ? r->Show(id, args) : MessageTable().at(size_t(id)).default_answer;
}

}  // namespace

// The reference record is built once, on first use: a record of the order layout with each
// non-group field cleared. A record is blank when every byte outside RAB:NUM matches it. For
// example, with the number at offset 0 and size 4 in a 200-byte record, the first comparison
// covers 0 bytes and the second covers bytes 4 to 199.
bool BlankOrder(const uint8_t* record) {
  static const dict::RecordImage blank = [] {
    const TableDecl& d = dict::Decl(TableId::kRabota);
    dict::RecordImage image(d.record_length(), 0);
    for (const FieldDecl& f : d.fields)
      if (f.type != FieldType::kGroup) ClearField(SlotOf(f), image.data());
    return image;
  }();
  static const FieldSlot number = SlotOf(dict::Decl(TableId::kRabota).fields[size_t(
      dict::Decl(TableId::kRabota).FieldIndex("RAB:NUM"))]);
  // Everything but the number as a cleared record has it.
  return std::memcmp(record, blank.data(), number.offset) == 0 &&
         std::memcmp(record + number.offset + number.size, blank.data() + number.offset + number.size,
                     blank.size() - number.offset - number.size) == 0;
}

void RemoveBlankOrders(ListPanel& list) {
  dict::RelationHandle& orders = dict::Relation(TableId::kRabota);
  int error = dict::kStoreOk;
  const std::vector<dict::RecordId> blank = FindBlankOrders(&error);
  std::vector<dict::RecordId> unused, in_use;
  // Held ids are only sorted out here; the relation checks each one against BlankOrder.
  if (error == dict::kStoreOk) error = orders.SortHeld(blank, BlankOrder, &unused, &in_use);
  if (error != dict::kStoreOk) {
    orders.file().Report(MessageId::kFileAccessError, error);
    return;
  }
  // Blank orders that are all held by open forms count as none to remove.
  if (unused.empty()) {
    Show(MessageId::kNoBlankOrders);
    return;
  }
  // Their numbers, as the list shows them.
  const FieldSlot number = SlotOf(dict::Decl(TableId::kRabota).fields[size_t(
      dict::Decl(TableId::kRabota).FieldIndex("RAB:NUM"))]);
  std::string numbers;
  dict::StoredTable* stored = orders.file().Stored();
  for (size_t i = 0; i < unused.size(); ++i) {
    dict::Row row;
    // A row that cannot be read is left out of the names, but it still counts toward the 20.
    if (!stored || stored->Get(unused[i], 0, &row) != dict::kStoreOk) continue;
    // Reaching index 20 means more than 20 candidates: at most 20 numbers are named, and then ",
    // ..." follows.
    if (i == 20) {
      numbers += ", ...";
      break;
    }
    // Only the first number gets the "№ " prefix, giving for example "№ 12, 15, 40".
    numbers += (numbers.empty() ? "№ " : ", ") + std::to_string(GetNumber(number, row.record.data()));
  }
  if (Show(MessageId::kRemoveBlankOrders, numbers) != Answer::kYes) return;
  // The ids come from before the question, and BlankOrder is passed again so that an order filled
  // in or held meanwhile is kept.
  orders.DeleteUnheld(unused, BlankOrder);
}

// The form named here opens for insert and change, and the one button runs RemoveBlankOrders.
const ListDecl kZayavka = {
    .procedure = "Zayavka",
    .caption = "Список текущих заявок",
    .table = TableId::kRabota,
    .columns = OrderColumns(false),
    // The current orders are few among the archived ones: gathered in one
    // pass over the orders instead of read through the key, where they lie
    // after (or among) every archived order.
    .tabs = {{.text = "По номеру", .key = "RAB:NUM_KEY", .locator = Locator::kStep, .filter = kCurrentOrders,
              .few = true},
             {.text = "По заказчику", .key = "RAB:KLIENT_KEY", .locator = Locator::kStep,
              .filter = kCurrentOrders, .few = true},
             {.text = "По перевозчику", .key = "RAB:PEREVOZ_KEY", .locator = Locator::kStep,
              .filter = kCurrentOrders, .few = true}},
    .form = "ZayavkaUp",
    .width = 480,
    .height = 220,
    .control_number = 1,
    .buttons = {{.text = "Удалить пустые", .use_name = "?BUTTON5", .action = RemoveBlankOrders}},
};

// The archive has no form and no buttons; with .in_place its rows are edited in the list itself.
const ListDecl kArchiv = {
    .procedure = "Archiv",
    .caption = "Архивный список заявок",
    .table = TableId::kRabota,
    .columns = OrderColumns(true),
    .tabs = {{.text = "По номеру", .key = "RAB:NUM_KEY", .locator = Locator::kStep,
              .filter = kCompletedOrders},
             {.text = "По заказчику", .key = "RAB:KLIENT_KEY", .locator = Locator::kStep,
              .filter = kCompletedOrders},
             {.text = "По перевозчику", .key = "RAB:PEREVOZ_KEY", .locator = Locator::kStep,
              .filter = kCompletedOrders}},
    .width = 480,
    .height = 220,
    .control_number = 1,
    .in_place = true,
};

// Both lists register by their procedure names, "Zayavka" and "Archiv", the names that
// ListProcedureOf returns for orders.
void RegisterOrderLists() {
  RegisterListWindow(kZayavka);
  RegisterListWindow(kArchiv);
}

}  // namespace kel
