// The customer register: all customers with a city filter of their own
// window, the customer form with both addresses, the cities with the
// customers of the highlighted city below them, that window's city form
// with a customer list and a short customer form, and the customer picker
// of the order form.
//
// The city filter of "Заказчики" ("(KLI:numgor=numg)") goes on the "По
// городу" tab at the first event of its button "Выбор города" and stays;
// `numg` is that window's own: the city picked in its picker, 0 until then
// (the customers without a city). A customer's city number is never typed:
// it is set when the customer is added in a list limited to one city.
#pragma once

#include "framework/window_decl.h"

namespace kel {

extern const ListDecl kBrowseklientnumg;        // "Browseklientnumg", "Заказчики"
extern const FormDecl kUpdateklient;            // "Updateklient"
extern const ListDecl kGorodKlient;             // "GorodKlient", "Заказчики в городах"
extern const ListDecl kGorodKlientCustomers;    // its list of the highlighted city's customers
extern const FormDecl kGorodKlientUp;           // "GorodKlientUp"
extern const ListDecl kGorodKlientUpCustomers;  // its "Заказчики" tab
extern const FormDecl kKlientUp;                // "klientUp"
extern const ListDecl kKlientSelect;            // "KlientSelect", "ВыборЗаказчика"

void RegisterCustomerWindows();

}  // namespace kel
