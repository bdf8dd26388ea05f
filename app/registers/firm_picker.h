// The carrier firm picker: the firms by number or by name; a pick hands the
// firm's number to the calling window's `numg` (its carrier filter) and
// leaves the firm in the FIRMA record buffer. Closing without a pick
// changes nothing.
#pragma once

#include "framework/window_decl.h"

namespace kel {

extern const ListDecl kSelectperevozshik;  // "Selectperevozshik", "Выбор перевозчика"

void RegisterFirmPicker();

}  // namespace kel
