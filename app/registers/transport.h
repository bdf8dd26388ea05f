// The transport units: the state window "Состояние транспорта" with every
// unit, its carrier filter and the status refresh, its unit form, and the
// full unit form of the firm forms.
//
// "Выбор перевозчика" puts the carrier filter ("(PER:numfirma=numg)") on
// the "По перевозчику" tab at its every event; `numg` is the window's own,
// the firm picked in its picker (0 until then: the units without a firm).
// No unit is added here ("&Добавить" stays disabled, the update buttons are
// hidden); Ctrl+Enter or a double click changes the highlighted unit, the
// Delete key deletes it.
//
// "Уточнить состояние" runs the status refresh (transport_status.h), with
// a progress window when it takes more than a moment; the units it could
// not update are told once, with their number.
//
// The full unit form takes its firm from the firm form whose list called
// it: for a new unit the firm's number and name, for a unit changed its
// name only (the unit keeps its firm), so a renamed firm's name reaches
// each unit saved from its form. Opened from anywhere else it takes
// nothing.
#pragma once

#include "framework/window_decl.h"

namespace kel {

extern const ListDecl kTransport;    // "Transport", "Состояние транспорта"
extern const FormDecl kTransUp;      // "TransUp"
extern const FormDecl kTransportUp;  // "TransportUp"

// The greatest capacity and volume taken, in hundredths (999 t, 9999 m3).
inline constexpr long long kMaxCapacity = 99900;
inline constexpr long long kMaxVolume = 999900;

void RegisterTransportWindows();

}  // namespace kel
