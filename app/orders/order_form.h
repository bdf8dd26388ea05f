// The order form: the customer's request (customer, body type, loading
// sides, tonnage, volume, cities and dates), the transport unit chosen for
// it, and the actual dates; entering the actual unloading date completes the
// order. Every "..." takes what is typed so far into the record, calls its
// picker to select and, on a pick, copies from the chosen record:
//   customer  RAB:NOM_KLIENT := KLI:NOM           (KlientSelect)
//   body type RAB:TIP := KUZ:NOM                  (KuzovSelect)
//   cities    RAB:GOROD_N / RAB:GOROD_K := GOR:NOM (GorodSelect)
//   transport the unit's number, driver, firm, capacity (rounded to whole
//             tonnes, halves away from zero), volume and loading sides into
//             RAB:NUM_PEREVOZ, RAB:NOM_PEREVOZ, RAB:FIRMA_PEREVOZ, RAB:TNF,
//             RAB:VF, RAB:VID1F..RAB:VID3F (TransportSelect; before the call
//             this form's own tng, vg, vid1g, vid2g, vid3g are set from the
//             order, which the picker takes when it opens).
// A picker closed without a pick changes nothing. The order number is
// never typed. A transport name typed by hand clears RAB:NUM_PEREVOZ: the
// order then names no registered unit, so the unit picked before is not
// taken for this order's truck. Nothing is written to PEREVOZ.
#pragma once

#include <cstdint>

#include "framework/window_decl.h"

namespace kel {

extern const FormDecl kZayavkaUp;  // "ZayavkaUp"

// A capacity of two decimals as whole tonnes, halves away from zero
// (750 -> 8, 749 -> 7, -750 -> -8).
int64_t WholeTonnes(int64_t hundredths);

void RegisterOrderForm();

}  // namespace kel
