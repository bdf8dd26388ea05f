/*
 * Declares the vehicle model and body type registers as data, for the AVTO and KUZOV tables: a
 * list window and its record form for each. Each list calls its form by the procedure name in
 * .form for insert, change and delete. Each list reads its records in number order or name order,
 * one tab per key. Nothing opens until RegisterVehicleWindows puts all four windows under their
 * procedure names.
 */
#include "app/registers/vehicles.h"

#include "app/windows/behaviour.h"

namespace kel {

using dict::TableId;

// The .form text must equal kAvtoUp's .procedure, because the list calls its form by that name.
// With .picker set, the same list also serves as the selection window a form calls.
const ListDecl kAvtoSelect = {
    .procedure = "AvtoSelect",
    .caption = "Автомобили",
    .table = TableId::kAvto,
    .columns = {{.header = "№№", .field = "AVT:NUM", .width = 20, .align = Align::kRight,
                 .indent = 2, .picture = "@n_7"},
                {.header = "Наименование", .field = "AVT:NOM", .width = 80, .indent = 2,
                 .picture = "@s50"}},
    .tabs = {{.text = "По номеру", .key = "AVT:NUM_KEY", .locator = Locator::kStep},
             {.text = "По наименованию", .key = "AVT:NOM_KEY", .locator = Locator::kStep}},
    .form = "AvtoUp",
    .picker = true,
    .width = 230,
    .height = 180,
    .control_number = 1,
};

// .low and .high hold a typed number within 1 ... kMaxTypedNumber. The .history fields make up the
// history record that a change conflicting with another station's change leaves behind.
const FormDecl kAvtoUp = {
    .procedure = "AvtoUp",
    .caption = "Update the avto File",
    .table = TableId::kAvto,
    .tabs = {{.text = "Главная",
              .fields = {{.prompt = "Ид.№:", .field = "AVT:NUM", .picture = "@n_7",
                          .low = 1, .high = kMaxTypedNumber},
                         {.prompt = "Наименование:", .field = "AVT:NOM", .picture = "@s50"}}}},
    .history = {"AVT:NUM", "AVT:NOM"},
    .width = 230,
    .height = 90,
};

const ListDecl kKuzovSelect = {
    .procedure = "KuzovSelect",
    .caption = "Кузова",
    .table = TableId::kKuzov,
    .columns = {{.header = "№№", .field = "KUZ:NUM", .width = 20, .align = Align::kRight,
                 .indent = 2, .picture = "@n_7", .header_align = Align::kDecimal},
                {.header = "Наименование", .field = "KUZ:NOM", .width = 200, .indent = 2,
                 .picture = "@s50"}},
    .tabs = {{.text = "По номеру", .key = "KUZ:NUM_KEY", .locator = Locator::kStep},
             {.text = "По наименованию", .key = "KUZ:NOM_KEY", .locator = Locator::kStep}},
    .form = "KuzovUp",
    .picker = true,
    .width = 250,
    .height = 180,
    .control_number = 1,
};

const FormDecl kKuzovUp = {
    .procedure = "KuzovUp",
    .caption = "Update the kuzov File",
    .table = TableId::kKuzov,
    .tabs = {{.text = "Главная",
              .fields = {{.prompt = "Ид.№:", .field = "KUZ:NUM", .picture = "@n_7",
                          .low = 1, .high = kMaxTypedNumber},
                         {.prompt = "Наименование:", .field = "KUZ:NOM", .picture = "@s50"}}}},
    .history = {"KUZ:NUM", "KUZ:NOM"},
    .width = 230,
    .height = 90,
};

// Each call catalogues the declaration and replaces an earlier entry with the same procedure name,
// so calling this twice still leaves one entry per window. The declarations are namespace-scope
// constants, so they outlive the registration as it requires.
void RegisterVehicleWindows() {
  RegisterListWindow(kAvtoSelect);
  RegisterFormWindow(kAvtoUp);
  RegisterListWindow(kKuzovSelect);
  RegisterFormWindow(kKuzovUp);
}

}  // namespace kel
