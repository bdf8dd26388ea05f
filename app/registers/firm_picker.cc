/*
 * Declares the carrier picker as a list window over the firm table, searchable by number or name,
 * and registers it under its procedure name. A pick copies FIR:NUM into the calling window's
 * `numg` binding.
 */
#include "app/registers/firm_picker.h"

#include "app/windows/behaviour.h"

namespace kel {

const ListDecl kSelectperevozshik = {
    .procedure = "Selectperevozshik",
    .caption = "Выбор перевозчика",
    .table = dict::TableId::kFirma,
    .columns = {{.header = "№№", .field = "FIR:NUM", .width = 20, .align = Align::kRight,
                 .indent = 2, .picture = "@n_7"},
                {.header = "Наименование", .field = "FIR:NOM", .width = 200, .indent = 2,
                 .picture = "@s50"}},
    .tabs = {{.text = "По номеру", .key = "FIR:NUM_KEY", .locator = Locator::kStep},
             {.text = "По наименованию", .key = "FIR:NOM_KEY", .locator = Locator::kStep}},
    .picker = true,
    .updates = false,
    .width = 250,
    .height = 180,
    .control_number = 1,
    .on_pick = {{.binding = "numg", .field = "FIR:NUM"}},
};

// Called from RegisterRegisterWindows along with the other register windows.
void RegisterFirmPicker() { RegisterListWindow(kSelectperevozshik); }

}  // namespace kel
