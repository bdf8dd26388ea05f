/*
 * Builds the transport picker: a list of kPerevoz units keyed by carrier firm, with four buttons
 * that each replace the filter of the current tab. RequirementFilter turns an order's loading-side
 * flags into filter text that compares unit fields with the window variables tng, vg, vid1g, vid2g
 * and vid3g. Value reads those variables from the window's bindings, and Requirements passes their
 * numbers to RequirementFilter. kTransportSelect declares the columns, the caller-filled variables
 * and the buttons, and RegisterTransportSelect registers it.
 */
#include "app/orders/transport_select.h"

#include "app/windows/behaviour.h"
#include "framework/list_panel.h"
#include "framework/window.h"

namespace kel {

using dict::TableId;

// Example: vid1 = 1, vid2 = 0, vid3 = 1 with favourites gives "(PER:gruz>=tng and PER:v>=vg and
// PER:vid1=vid1g and PER:vid3=vid3g and PER:favorit=1)". Only a flag of exactly 1 adds its clause;
// 0, 2 or any other value leaves that side untested.
std::string RequirementFilter(int64_t vid1, int64_t vid2, int64_t vid3, bool favourites) {
  // Capacity and volume clauses are always present. The text names the window variables rather
  // than holding their current numbers.
  std::string text = "(PER:gruz>=tng and PER:v>=vg";
  if (vid1 == 1) text += " and PER:vid1=vid1g";
  if (vid2 == 1) text += " and PER:vid2=vid2g";
  if (vid3 == 1) text += " and PER:vid3=vid3g";
  if (favourites) text += " and PER:favorit=1";
  return text + ")";
}

namespace {

// A variable that is not in the window's bindings reads as 0, which RequirementFilter treats as a
// side that is not required.
int64_t Value(ListPanel& list, const char* name) {
  const FilterVariable* v = list.window().bindings().FindVariable(name);
  return v ? v->number : 0;
}

void Requirements(ListPanel& list, bool favourites) {
  list.SetFilter(list.tab(), RequirementFilter(Value(list, "vid1g"), Value(list, "vid2g"),
                                               Value(list, "vid3g"), favourites));
}

// Each button action sets the filter of the list's current tab outright, so pressing one discards
// whatever filter an earlier button set.
void OnlyFavourites(ListPanel& list) { list.SetFilter(list.tab(), "(PER:favorit=1)"); }
void ByRequirements(ListPanel& list) { Requirements(list, false); }
void FavouritesByRequirements(ListPanel& list) { Requirements(list, true); }
void All(ListPanel& list) { list.SetFilter(list.tab(), ""); }

}  // namespace

// All five bindings are from_caller; tng is kept with 0 decimal places and vg with 2. picker with
// updates false makes this a selection list without editing. shown repeats the bindings as
// labelled values under shown_group, and the buttons' use_name values name their controls.
const ListDecl kTransportSelect = {
    .procedure = "TransportSelect",
    .caption = "Выбор Транспорта",
    .table = TableId::kPerevoz,
    .columns = {{.header = "Перевозчик", .field = "PER:NOMFIRMA", .width = 65, .indent = 2,
                 .picture = "@s50"},
                {.header = "№ трансп", .field = "PER:NUM", .width = 20, .align = Align::kDecimal,
                 .indent = 2, .picture = "@n_7", .header_align = Align::kLeft},
                {.header = "Водитель", .field = "PER:NOM", .width = 65, .indent = 2, .picture = "@s50"},
                {.header = "авто", .field = "PER:MODELAVTO", .width = 65, .indent = 2,
                 .picture = "@s50", .group = "Транспорт"},
                {.header = "кузов", .field = "PER:MODELKUZOV", .width = 65, .indent = 2,
                 .picture = "@s50", .group = "Транспорт"},
                {.header = "тонн", .field = "PER:GRUZ", .width = 25, .align = Align::kRight,
                 .indent = 1, .picture = "@n_8b", .group = "Транспорт"},
                {.header = "объем", .field = "PER:V", .width = 25, .align = Align::kRight,
                 .indent = 1, .picture = "@n_8b", .group = "Транспорт"},
                {.header = "вер", .field = "PER:VID1", .width = 15, .align = Align::kCenter,
                 .picture = "@n1b", .group = "Вид загр"},
                {.header = "бок", .field = "PER:VID2", .width = 15, .align = Align::kCenter,
                 .picture = "@n1b", .group = "Вид загр"},
                {.header = "зад", .field = "PER:VID3", .width = 15, .align = Align::kCenter,
                 .picture = "@n1b", .group = "Вид загр"},
                {.header = "Фаворит", .field = "PER:FAVORIT", .width = 15, .align = Align::kCenter,
                 .picture = "@n1b", .header_align = Align::kLeft},
                {.header = "сост.", .field = "PER:SOST", .width = 28, .indent = 1, .picture = "@s7",
                 .group = "Состояние"},
                {.header = "место", .field = "PER:MESTO", .width = 200, .indent = 1,
                 .picture = "@s50", .group = "Состояние"}},
    .tabs = {{.key = "PER:NOMFIRMA_KEY", .locator = Locator::kStep}},
    .bindings = {{.name = "tng", .type = FilterType::kNumber, .places = 0, .from_caller = true},
                 {.name = "vg", .type = FilterType::kNumber, .places = 2, .from_caller = true},
                 {.name = "vid1g", .type = FilterType::kNumber, .from_caller = true},
                 {.name = "vid2g", .type = FilterType::kNumber, .from_caller = true},
                 {.name = "vid3g", .type = FilterType::kNumber, .from_caller = true}},
    .picker = true,
    .updates = false,
    .width = 420,
    .height = 200,
    .control_number = 1,
    .buttons = {{.text = "Только фавориты", .use_name = "?BUTTON3", .action = OnlyFavourites},
                {.text = "Только по требованиям", .use_name = "?BUTTON4", .action = ByRequirements},
                {.text = "Фавориты по требованиям", .use_name = "?BUTTON4:2",
                 .action = FavouritesByRequirements},
                {.text = "ВСЕ", .use_name = "?BUTTON6", .action = All}},
    .shown = {{.label = "Тонн =", .binding = "tng", .picture = "@n_7b"},
              {.label = "Объем =", .binding = "vg", .picture = "@n_8b"},
              {.label = "Верхняя =", .binding = "vid1g", .picture = "@n1"},
              {.label = "Боковая =", .binding = "vid2g", .picture = "@n1"},
              {.label = "Задняя =", .binding = "vid3g", .picture = "@n1"}},
    .shown_group = "Требуется:",
    .pick_fresh = true,
};

void RegisterTransportSelect() { RegisterListWindow(kTransportSelect); }

}  // namespace kel
