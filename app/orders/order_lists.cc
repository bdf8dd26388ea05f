#include "app/orders/order_lists.h"

#include "app/windows/behaviour.h"

namespace kel {

using dict::TableId;

namespace {

// The columns of both lists; the archive has no "№ транспорта" and edits
// the others in place: the number is never typed (a typed 0 would drop the
// order from the number key, the greatest number would end numbering), a
// loading-side flag is 0 or 1, and a transport name or firm typed over no
// longer names the unit picked before.
std::vector<ColumnDecl> OrderColumns(bool archive) {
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
  if (archive) columns.erase(columns.begin() + 9);
  return columns;
}

}  // namespace

const ListDecl kZayavka = {
    .procedure = "Zayavka",
    .caption = "Список текущих заявок",
    .table = TableId::kRabota,
    .columns = OrderColumns(false),
    .tabs = {{.text = "По номеру", .key = "RAB:NUM_KEY", .locator = Locator::kStep, .filter = kCurrentOrders},
             {.text = "По заказчику", .key = "RAB:KLIENT_KEY", .locator = Locator::kStep,
              .filter = kCurrentOrders},
             {.text = "По перевозчику", .key = "RAB:PEREVOZ_KEY", .locator = Locator::kStep,
              .filter = kCurrentOrders}},
    .form = "ZayavkaUp",
    .width = 480,
    .height = 220,
    .control_number = 1,
};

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

void RegisterOrderLists() {
  RegisterListWindow(kZayavka);
  RegisterListWindow(kArchiv);
}

}  // namespace kel
