// The carrier firms: the firm list with its form (telephones, both
// addresses, and on a second tab the firm's transport units, added,
// changed and deleted through the full unit form), and the overview of
// firms with the units of the highlighted firm below them, whose firm form
// has the telephones and the units.
//
// A firm's number is never typed, in either form: its units hang on it,
// and a number freed by a change would be given out again and hand them to
// a new firm. A new firm has its number while its form is open, so units
// can be added before it is saved; cancelling the form of a new firm
// removes it with those units. A unit saved from a firm's form takes that
// firm's name as typed there (transport.h).
#pragma once

#include "framework/window_decl.h"

namespace kel {

extern const ListDecl kPerevozshiki;            // "Perevozshiki", "Перевозчики"
extern const FormDecl kPerevozshikiUp;          // "PerevozshikiUp"
extern const ListDecl kPerevozshikiUpUnits;     // its "Транспорт" tab
extern const ListDecl kPerevozTransp;           // "PerevozTransp", "Перевозчики - Транспорт"
extern const ListDecl kPerevozTranspUnits;      // its units of the highlighted firm
extern const FormDecl kPerevozTranspUp;         // "PerevozTranspUp"
extern const ListDecl kPerevozTranspUpUnits;    // its "Транспорт" tab

void RegisterCarrierWindows();

}  // namespace kel
