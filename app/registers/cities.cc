/*
 * Declares the city windows over kGorod and registers four of them. Browsegorod opens records in
 * Updategorod, whose second tab is a customer list limited to that city. Selectgorod and
 * GorodSelect are read-only pickers; only Selectgorod writes the picked GOR:NUM into the caller's
 * numg.
 */
#include "app/registers/cities.h"

#include "app/windows/behaviour.h"

namespace kel {

using dict::TableId;

// The two tabs order the cities by number and by name, each with a step locator.
const ListDecl kBrowsegorod = {
    .procedure = "Browsegorod",
    .caption = "Города",
    .table = TableId::kGorod,
    .columns = {{.header = "№№", .field = "GOR:NUM", .width = 18, .align = Align::kRight,
                 .indent = 1, .picture = "@n_7"},
                {.header = "Название", .field = "GOR:NOM", .width = 80, .indent = 2,
                 .picture = "@s50"}},
    .tabs = {{.text = "По номеру", .key = "GOR:NUM_KEY", .locator = Locator::kStep},
             {.text = "По названию", .key = "GOR:NOM_KEY", .locator = Locator::kStep}},
    .form = "Updategorod",
    .width = 200,
    .height = 180,
    .control_number = 1,
};

// Shows the customers whose KLI:NUMGOR equals the city's GOR:NUM; rows open in Updateklient, which
// is declared with the customer windows.
const ListDecl kUpdategorodCustomers = {
    .procedure = "Updategorod:Заказчики",
    .table = TableId::kKlient,
    .columns = {{.header = "№№", .field = "KLI:NUM", .width = 18, .align = Align::kRight,
                 .indent = 1, .picture = "@n_7"},
                {.header = "Город", .field = "KLI:NUMGOR", .width = 21, .align = Align::kRight,
                 .indent = 1, .picture = "@n_7"},
                {.header = "Заказчик", .field = "KLI:NOM", .width = 80, .indent = 2,
                 .picture = "@s50", .header_align = Align::kLeft}},
    .tabs = {{.key = "KLI:NUMGOR_KEY"}},
    .range = {.link_field = "KLI:NUMGOR", .parent = TableId::kGorod, .parent_field = "GOR:NUM"},
    .form = "Updateklient",
    .control_number = 2,
};

// GOR:NUM is read-only, so a city's number is never typed; history names both fields.
const FormDecl kUpdategorod = {
    .procedure = "Updategorod",
    .caption = "Update the gorod File",
    .table = TableId::kGorod,
    .tabs = {{.text = "Главная",
              .fields = {{.prompt = "Ид.№:", .field = "GOR:NUM", .picture = "@n_7", .read_only = true},
                         {.prompt = "Наименование:", .field = "GOR:NOM", .picture = "@s50"}}},
             {.text = "Заказчики", .child_list = &kUpdategorodCustomers}},
    .history = {"GOR:NUM", "GOR:NOM"},
    .width = 230,
    .height = 160,
};

// on_pick copies the picked row's GOR:NUM into the binding numg. The "Выбор города" button of
// Browseklientnumg calls this window and then filters on numg.
const ListDecl kSelectgorod = {
    .procedure = "Selectgorod",
    .caption = "Выбор города",
    .table = TableId::kGorod,
    .columns = {{.header = "№№", .field = "GOR:NUM", .width = 17, .indent = 2, .picture = "@n_7"},
                {.header = "Наименование", .field = "GOR:NOM", .width = 80, .indent = 2,
                 .picture = "@s50"}},
    .tabs = {{.text = "По номеру", .key = "GOR:NUM_KEY", .locator = Locator::kStep},
             {.text = "По наименованию", .key = "GOR:NOM_KEY", .locator = Locator::kStep}},
    .picker = true,
    .updates = false,
    .width = 200,
    .height = 180,
    .control_number = 1,
    .on_pick = {{.binding = "numg", .field = "GOR:NUM"}},
};

// Ordered by name only, with a starts-with filter locator and search_display on. Unlike
// Selectgorod, it names no on_pick.
const ListDecl kGorodSelect = {
    .procedure = "GorodSelect",
    .caption = "Выбор города",
    .table = TableId::kGorod,
    .columns = {{.header = "№№", .field = "GOR:NUM", .width = 25, .align = Align::kRight,
                 .indent = 1, .picture = "@n_7"},
                {.header = "Название", .field = "GOR:NOM", .width = 80, .indent = 1,
                 .picture = "@s50"}},
    .tabs = {{.key = "GOR:NOM_KEY", .locator = Locator::kFilterStartsWith}},
    .picker = true,
    .updates = false,
    .search_display = true,
    .width = 200,
    .height = 180,
    .control_number = 1,
};

// kUpdategorodCustomers is not registered on its own; it is reached as the child list of
// kUpdategorod.
void RegisterCityWindows() {
  RegisterListWindow(kBrowsegorod);
  RegisterFormWindow(kUpdategorod);
  RegisterListWindow(kSelectgorod);
  RegisterListWindow(kGorodSelect);
}

}  // namespace kel
