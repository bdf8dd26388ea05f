// The status refresh: the state and location of every transport unit
// derived from the orders (no Qt; the transport state window runs it with
// its progress and its message).
//
// The orders are read once, in short accesses, into one map from a unit to
// the two orders that can count for it. An order names a unit by the
// unit's number AND the driver's name it copied (RAB:NUM_PEREVOZ,
// RAB:NOM_PEREVOZ, without trailing spaces): a deleted unit's number is
// given out again, and the new unit must not inherit the old one's orders.
// An order whose unit no longer exists names nobody.
//
// For each unit the order that counts is its current order (no actual
// unloading date; the greatest order number among several), or, when it
// has none, its completed order with the latest actual unloading date (the
// greatest number among equal dates). Then:
//   current, loaded (actual loading date not after today)
//                      -> "В пути", location the order's destination city;
//   current, not yet loaded -> state and location unchanged;
//   completed          -> "Возврат", location its destination city, except
//                         that a unit "Ремонт" stays so (only a loaded
//                         current order takes a unit out of repair);
//   no order names it  -> unchanged (a state set by hand is kept).
//
// Each unit is written at most once, and only when its state or location
// changes, through its table's open table with the record as read: when
// another station changed the unit meanwhile, its change stands and the
// unit is counted as not updated. The changes of a page of units are kept
// together in one transaction (unit by unit when none can start); a write
// that fails leaves none of its page written, and all of the page's
// changes are counted as not updated. Nothing else of a unit changes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kel {

// An order as the refresh needs it (texts in code page 1251, without
// trailing spaces; dates as stored, 0 = none).
struct UnitOrder {
  int64_t number = 0;        // RAB:NUM
  uint32_t loaded = 0;       // RAB:DATA_NF
  uint32_t unloaded = 0;     // RAB:DATA_KF
  std::string destination;   // RAB:GOROD_K
};

// The orders that can count, per unit.
class UnitOrders {
 public:
  struct Entry {
    std::optional<UnitOrder> current;    // the greatest number without DATA_KF
    std::optional<UnitOrder> completed;  // the latest DATA_KF
  };

  // Takes an order record (the RABOTA layout); one without a unit number is
  // left out.
  void Add(const uint8_t* order);
  // The entry of unit `number` driven by `driver`, or null when no order
  // names that unit.
  const Entry* Find(int64_t number, std::string_view driver) const;
  size_t size() const { return entries_.size(); }

 private:
  static std::string KeyOf(int64_t number, std::string_view driver);
  std::unordered_map<std::string, Entry> entries_;
};

// A unit's state and location (code page 1251, without trailing spaces).
struct UnitStatus {
  std::string state, place;
  bool operator==(const UnitStatus&) const = default;
};

// What the orders make of a unit in `state` (its entry may be null);
// nullopt: the unit stays as it is. `today` as a stored date.
std::optional<UnitStatus> DerivedStatus(const UnitOrders::Entry* entry, std::string_view state,
                                        uint32_t today);

struct StatusRefreshOptions {
  uint32_t today = 0;  // as a stored date
  // Called now and then with the records handled and the records to
  // handle (orders and units); false stops the refresh (what is written
  // stays written).
  std::function<bool(uint64_t done, uint64_t total)> progress;
};

struct StatusRefreshResult {
  uint64_t orders = 0;       // orders read
  uint64_t units = 0;        // units looked at
  uint64_t written = 0;      // units whose state or location was written
  uint64_t not_updated = 0;  // units to change whose write failed or that
                             // another station changed meanwhile
  int read_error = 0;        // the store's answer to a read that failed
  std::string read_table;    // the table of that read ("rabota")
  bool stopped = false;      // the progress callback stopped it
};

// Runs the refresh over PEREVOZ and RABOTA in the current window context
// (opening them through their relation handles for its duration; a table
// that cannot be opened has had its message already).
StatusRefreshResult RefreshTransportStatus(const StatusRefreshOptions& options);

}  // namespace kel
