// "Копировать заявку": a new order that repeats an existing one's request.
//
// The copy takes the customer, the route (loading and destination city),
// the body type and the requirements (tonnes, volume, loading sides) of the
// order; its dates, its transport (unit, driver, firm) and the values of
// the transport provided are left empty, since the new order has not been
// placed yet. It starts as every insert does (RelationHandle::StartInsert):
// the next number of RAB:NUM_KEY is reserved at once with the copied
// values, and the record buffer of RABOTA in the current window context
// holds it. The caller then opens the order form for an insert; "Ввод"
// confirms it (ConfirmInsert), "Отмена" removes it (AbandonInsert), as for
// any insert.
#pragma once

#include <cstdint>

namespace kel::office {

// Fills `target` (a RABOTA record image) as the copy of `source`: every
// field cleared, then the copied ones set. The number is left 0.
void CopyOrderRequest(const uint8_t* source, uint8_t* target);

// Starts the insert of a copy of `source` (a RABOTA record image, such as
// the list's highlighted row) through RABOTA's relation handle. True when
// a numbered record was reserved; false when the insert could not start
// (the handle has reported why, or an insert is already open).
bool StartOrderCopy(const uint8_t* source);

}  // namespace kel::office
