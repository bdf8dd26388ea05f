// The vehicle model and body type registers: each one window that is a
// list from the menu (no "&Выбрать") and a picker when a form calls it to
// select (still with insert, change and delete, so a missing name can be
// added and chosen at once), and its record form.
//
// Unlike the city and customer forms, the number of a model or body type
// can be typed over. Only 1 ... 9 999 998 are taken: 0 would leave the
// record out of the number key (it is OPT) and so out of the list, and
// 9 999 999 would leave no number for the next insert.
#pragma once

#include "framework/window_decl.h"

namespace kel {

extern const ListDecl kAvtoSelect;   // "AvtoSelect", caption "Автомобили"
extern const FormDecl kAvtoUp;       // "AvtoUp"
extern const ListDecl kKuzovSelect;  // "KuzovSelect", caption "Кузова"
extern const FormDecl kKuzovUp;      // "KuzovUp"

// The greatest number a model or body type may be given by hand.
inline constexpr long long kMaxTypedNumber = 9999998;

void RegisterVehicleWindows();

}  // namespace kel
