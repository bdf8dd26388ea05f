/*
 * Declares the customer windows over kKlient, together with the views of customers by city, and
 * registers six of them. Browseklientnumg lists customers and narrows them to one city by calling
 * Selectgorod, whose pick fills its numg binding. Its records open in Updateklient, which can copy
 * the legal address to the postal one. GorodKlient shows cities with a read-only list of the
 * highlighted city's customers. Its form GorodKlientUp edits a city, with that city's customers on
 * a second tab; each customer opens in klientUp.
 */
#include "app/registers/customers.h"

#include "app/dictionary/handles.h"
#include "app/windows/behaviour.h"
#include "framework/form_window.h"

namespace kel {

using dict::TableId;

namespace {

// "Почтовый адрес совпадает с юридическим": the postal address becomes the
// legal one as typed (over whatever postal address was there).
void CopyLegalAddress(FormWindow& form) {
  // As in the carrier form, nothing happens when Take returns false. Otherwise the copy is made in
  // the kKlient buffer inside InContext, and Load redisplays it.
  if (!form.Take()) return;
  form.InContext([] {
    const TableDecl& k = dict::Decl(TableId::kKlient);
    const FieldDecl& legal = k.fields[size_t(k.FieldIndex("KLI:ADRESU"))];
    const FieldDecl& postal = k.fields[size_t(k.FieldIndex("KLI:ADRESP"))];
    uint8_t* buffer = dict::File(TableId::kKlient).Buffer();
    // At most the smaller of the two field sizes is copied, so the write stays inside KLI:ADRESP.
    // Any postal bytes past the legal field's size are left unchanged.
    std::copy_n(buffer + legal.offset, std::min(legal.size(), postal.size()), buffer + postal.offset);
  });
  form.Load();
}

}  // namespace

// The first two tabs share KLI:NOM_KEY and differ only in locator, contains versus starts-with;
// the third orders by number. numg is a plain number binding, not from_caller. The "Выбор города"
// button calls Selectgorod with tab 1 and the filter "(KLI:numgor=numg)". After a pick, numg holds
// the city's number and the filter keeps only customers whose KLI:NUMGOR equals it.
const ListDecl kBrowseklientnumg = {
    .procedure = "Browseklientnumg",
    .caption = "Заказчики",
    .table = TableId::kKlient,
    .columns = {{.header = "№№", .field = "KLI:NUM", .width = 20, .align = Align::kRight,
                 .indent = 2, .picture = "@n_7"},
                {.header = "Наименование", .field = "KLI:NOM", .width = 100, .indent = 2,
                 .picture = "@s50"},
                {.header = "юридический", .field = "KLI:ADRESU", .width = 80, .indent = 1,
                 .picture = "@s200", .group = "Адрес"},
                {.header = "почтовый", .field = "KLI:ADRESP", .width = 80, .indent = 1,
                 .picture = "@s200", .group = "Адрес"},
                {.header = "Город", .field = "KLI:NUMGOR", .width = 21, .align = Align::kRight,
                 .indent = 2, .picture = "@n_7"}},
    .tabs = {{.text = "По наименованию", .key = "KLI:NOM_KEY", .locator = Locator::kFilterContains},
             {.text = "По городу", .key = "KLI:NOM_KEY", .locator = Locator::kFilterStartsWith},
             {.text = "По номеру", .key = "KLI:NUM_KEY"}},
    .bindings = {{.name = "numg", .type = FilterType::kNumber}},
    .form = "Updateklient",
    .search_display = true,
    .width = 330,
    .height = 190,
    .control_number = 1,
    .hint = "Browsing Records",
    .buttons = {{.text = "Выбор города", .use_name = "?SELECTGOROD", .calls = "Selectgorod",
                 .tab = 1, .filter = "(KLI:numgor=numg)"}},
};

// Both the customer number and its city number are read-only, so neither can be changed from this
// form.
const FormDecl kUpdateklient = {
    .procedure = "Updateklient",
    .caption = "Update the klient File",
    .table = TableId::kKlient,
    .tabs = {{.text = "Главная",
              .fields = {{.prompt = "Ид.№:", .field = "KLI:NUM", .picture = "@n_7", .read_only = true},
                         {.prompt = "№ города:", .field = "KLI:NUMGOR", .picture = "@n_7",
                          .read_only = true},
                         {.prompt = "Заказчик:", .field = "KLI:NOM", .picture = "@s50"},
                         {.prompt = "Юридический адрес:", .field = "KLI:ADRESU", .picture = "@s200"},
                         {.kind = FieldKind::kButton,
                          .text = "Почтовый адрес совпадает с юридическим",
                          .action = CopyLegalAddress,
                          .use_name = "?BUTTON1"},
                         {.prompt = "Почтовый адрес:", .field = "KLI:ADRESP", .picture = "@s200"}}}},
    .width = 320,
    .height = 130,
};

// The detail list under GorodKlient. updates is false and no form is named, so customers are only
// viewed here; its procedure suffix matches GorodKlient's detail_tab "Главная".
const ListDecl kGorodKlientCustomers = {
    .procedure = "GorodKlient:Главная",
    .table = TableId::kKlient,
    .columns = {{.header = "№№", .field = "KLI:NUM", .width = 20, .align = Align::kRight,
                 .indent = 2, .picture = "@n_7"},
                {.header = "Заказчик", .field = "KLI:NOM", .width = 200, .indent = 1,
                 .picture = "@s50"}},
    .tabs = {{.key = "KLI:NUMGOR_KEY"}},
    .range = {.link_field = "KLI:NUMGOR", .parent = TableId::kGorod, .parent_field = "GOR:NUM"},
    .updates = false,
    .use_name = "?LIST",
};

// Cities ordered by name with a starts-with filter locator. The detail list follows the
// highlighted city through its range on KLI:NUMGOR, and records open in GorodKlientUp.
const ListDecl kGorodKlient = {
    .procedure = "GorodKlient",
    .caption = "Заказчики в городах",
    .table = TableId::kGorod,
    .columns = {{.header = "№№", .field = "GOR:NUM", .width = 20, .align = Align::kRight,
                 .indent = 2, .picture = "@n_7"},
                {.header = "Город", .field = "GOR:NOM", .width = 80, .indent = 2,
                 .picture = "@s50"}},
    .tabs = {{.key = "GOR:NOM_KEY", .locator = Locator::kFilterStartsWith}},
    .form = "GorodKlientUp",
    .search_display = true,
    .width = 250,
    .height = 260,
    .control_number = 1,
    .detail = &kGorodKlientCustomers,
    .detail_tab = "Главная",
};

// The editable customer tab of GorodKlientUp. Its rows open in klientUp, not in Updateklient.
const ListDecl kGorodKlientUpCustomers = {
    .procedure = "GorodKlientUp:Заказчики",
    .table = TableId::kKlient,
    .columns = {{.header = "№№", .field = "KLI:NUM", .width = 20, .align = Align::kRight,
                 .indent = 2, .picture = "@n_7"},
                {.header = "Город", .field = "KLI:NUMGOR", .width = 21, .align = Align::kRight,
                 .indent = 2, .picture = "@n_7"},
                {.header = "Наименование", .field = "KLI:NOM", .width = 80, .indent = 2,
                 .picture = "@s50"}},
    .tabs = {{.key = "KLI:NUMGOR_KEY"}},
    .range = {.link_field = "KLI:NUMGOR", .parent = TableId::kGorod, .parent_field = "GOR:NUM"},
    .form = "klientUp",
    .control_number = 2,
};

const FormDecl kGorodKlientUp = {
    .procedure = "GorodKlientUp",
    .caption = "Update the gorod File",
    .table = TableId::kGorod,
    .tabs = {{.text = "Город",
              .fields = {{.prompt = "Ид.№:", .field = "GOR:NUM", .picture = "@n_7", .read_only = true},
                         {.prompt = "Наименование:", .field = "GOR:NOM", .picture = "@s50"}}},
             {.text = "Заказчики", .child_list = &kGorodKlientUpCustomers}},
    .history = {"GOR:NUM", "GOR:NOM"},
    .width = 230,
    .height = 160,
};

// A smaller customer form without addresses. The number and city are read-only, and all three
// fields are named in history.
const FormDecl kKlientUp = {
    .procedure = "klientUp",
    .caption = "Update the klient File",
    .table = TableId::kKlient,
    .tabs = {{.text = "Главная",
              .fields = {{.prompt = "Ид.№:", .field = "KLI:NUM", .picture = "@n_7", .read_only = true},
                         {.prompt = "Город:", .field = "KLI:NUMGOR", .picture = "@n_7", .read_only = true},
                         {.prompt = "Наименованиие:", .field = "KLI:NOM", .picture = "@s50"}}}},
    .history = {"KLI:NUM", "KLI:NUMGOR", "KLI:NOM"},
    .width = 230,
    .height = 90,
};

// A single-column read-only picker over customer names, stepping through KLI:NOM_KEY.
const ListDecl kKlientSelect = {
    .procedure = "KlientSelect",
    .caption = "ВыборЗаказчика",
    .table = TableId::kKlient,
    .columns = {{.field = "KLI:NOM", .width = 80, .indent = 2, .picture = "@s50"}},
    .tabs = {{.key = "KLI:NOM_KEY", .locator = Locator::kStep}},
    .picker = true,
    .updates = false,
    .width = 170,
    .height = 180,
    .control_number = 1,
};

// The two child lists are not registered; kGorodKlient and kGorodKlientUp reach them through
// detail and child_list.
void RegisterCustomerWindows() {
  RegisterListWindow(kBrowseklientnumg);
  RegisterFormWindow(kUpdateklient);
  RegisterListWindow(kGorodKlient);
  RegisterFormWindow(kGorodKlientUp);
  RegisterFormWindow(kKlientUp);
  RegisterListWindow(kKlientSelect);
}

}  // namespace kel
