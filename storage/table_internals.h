// The engine's reach into a table handle: the record store of its file and
// its keys. For the engine's own units and their tests, which check what
// the operations left in the store; callers above the engine (the
// application's table handles, the kelstore tool) use the table's
// operations and the dispatcher instead.
#pragma once

#include "storage/keys.h"
#include "storage/store.h"
#include "storage/table.h"

namespace kel {

struct TableInternals {
  static Store* StoreOf(Table& table) { return table.store(); }
  static TableKeys* KeysOf(Table& table) { return table.keys(); }
};

}  // namespace kel
