// The suitable-transport picker of the order form: transport units in
// carrier-firm order, narrowed by four buttons to favourites, to units that
// meet the order's requirements, to favourites that meet them, or back to
// all. The requirements are the window's own variables tng, vg, vid1g,
// vid2g and vid3g, taken when it opens from the order form that called it
// (never from another form) and shown read-only under "Требуется:".
//
// A requirement filter always tests capacity and volume; a loading side is
// tested only when the order requires it (its flag is 1), so an order that
// requires none is still matched on capacity and volume. Each button
// replaces the filter; filters never combine. A pick reads the unit afresh:
// one another station deleted meanwhile is refused, one it changed is shown
// anew and not taken.
#pragma once

#include <string>

#include "framework/window_decl.h"

namespace kel {

extern const ListDecl kTransportSelect;  // "TransportSelect", "Выбор Транспорта"

// The filter of "Только по требованиям" (favourites: "Фавориты по
// требованиям") for the loading sides an order requires (1 = required).
std::string RequirementFilter(int64_t vid1, int64_t vid2, int64_t vid3, bool favourites);

void RegisterTransportSelect();

}  // namespace kel
