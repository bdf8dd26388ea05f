// The current order list: the orders whose actual unloading date is not
// set, by number, by customer or by carrier (the two name orders leave out
// orders without that name); insert, change and delete go through the
// order form, and an order whose actual unloading date is entered there
// leaves the list at the re-read that follows.
//
// The archive: the completed orders (actual unloading date set) on every
// tab, in the same orders; orders are added, changed and deleted in the
// list itself. Clearing the actual unloading date there returns the order
// to the current list; an order added there without one is a current
// order. The order number and the transport unit's number are never typed
// there, a loading-side flag is 0 or 1, and a transport name or firm typed
// over clears the unit's number.
#pragma once

#include "framework/window_decl.h"

namespace kel {

extern const ListDecl kZayavka;  // "Zayavka", "Список текущих заявок"
extern const ListDecl kArchiv;   // "Archiv", "Архивный список заявок"

// The filter of every tab of the current list: no actual unloading date.
inline constexpr const char* kCurrentOrders = "(RAB:data_kf='')";
// The filter of every tab of the archive: the actual unloading date set.
inline constexpr const char* kCompletedOrders = "(RAB:data_kf~='')";

// An order with nothing in it but its number: what an insert reserves.
bool BlankOrder(const uint8_t* record);

// "Удалить пустые" of the current list: the blank orders that no open form
// is filling - an open insert holds its reserved record, here or on another
// station, so the blank orders nobody holds are those a station left behind
// when it ended without "Ввод" or "Отмена" - are named and, when the user
// agrees, deleted; one held meanwhile is kept. The list is read again.
void RemoveBlankOrders(ListPanel& list);

void RegisterOrderLists();

}  // namespace kel
