// The city register: the list of cities with its record form (whose second
// tab lists and edits the city's customers), and the two city pickers - one
// by number or name whose pick becomes the calling window's `numg` (the
// customer list's city filter), one by name with a filter locator whose pick
// the calling form copies.
//
// A new city is numbered and reserved before its form opens, so customers
// can be added to it on the "Заказчики" tab at once; "Отмена" then removes
// the city and, by the cascade, those customers.
#pragma once

#include "framework/window_decl.h"

namespace kel {

extern const ListDecl kBrowsegorod;          // "Browsegorod", "Города"
extern const FormDecl kUpdategorod;          // "Updategorod"
extern const ListDecl kUpdategorodCustomers; // its "Заказчики" tab
extern const ListDecl kSelectgorod;          // "Selectgorod", "Выбор города"
extern const ListDecl kGorodSelect;          // "GorodSelect", "Выбор города"

void RegisterCityWindows();

}  // namespace kel
