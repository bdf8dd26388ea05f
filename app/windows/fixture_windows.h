// Windows of the machinery's own fixture: a list of cities with its record
// form (whose second tab lists the city's customers, with their own form),
// a city picker with a filter locator, and a customer list filtered by the
// city its window picked. They exercise every part of the list, picker and
// form machinery over the dictionary's GOROD and KLIENT tables, for the
// tests and the pictures of the windows; the menu does not start them.
#pragma once

#include "framework/window_decl.h"

namespace kel {

extern const ListDecl kFixtureCities;         // "FixtureCities": list, form FixtureCityForm
extern const ListDecl kFixtureCityPicker;     // "FixtureCityPicker": picker, filter locator
extern const ListDecl kFixtureCustomers;      // "FixtureCustomers": list, per-window numg
extern const ListDecl kFixtureCityCustomers;  // child list of FixtureCityForm
extern const FormDecl kFixtureCityForm;       // "FixtureCityForm"
extern const FormDecl kFixtureCustomerForm;   // "FixtureCustomerForm"

// Registers them (and their forms) under their procedure names.
void RegisterFixtureWindows();

// Fills the current directory's GOROD and KLIENT with a few cities and
// customers (the dictionary must be initialised). False when a table could
// not be written.
bool FillFixtureTables();

}  // namespace kel
