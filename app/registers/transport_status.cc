/*
 * Derives each transport unit's state and place from the orders and writes back the units whose
 * values change. RefreshTransportStatus first makes one pass over all orders, feeding each to
 * UnitOrders. UnitOrders keeps, for each unit number and driver, the latest unfinished order and
 * the latest finished one. The units are then read a page at a time and DerivedStatus is asked for
 * each one. A page's changes are written in a transaction together with their history. Progress is
 * reported after each access and may stop the refresh; the result carries counts, a stop flag and
 * a read error.
 */
#include "app/registers/transport_status.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "app/dictionary/handles.h"
#include "framework/core/field_values.h"
#include "framework/core/text_1251.h"

namespace kel {
namespace {

using dict::TableId;

// Looks up a field's slot by name; the name must be declared for the table.
FieldSlot Slot(TableId table, const char* field) {
  const TableDecl& d = dict::Decl(table);
  return SlotOf(d.fields[size_t(d.FieldIndex(field))]);
}

// Conversion errors are ignored; it is used only for the fixed state literals below.
std::string Ansi(const char* utf8) {
  std::string ansi, error;
  Utf8ToAnsi(utf8, &ansi, &error);
  return ansi;
}

struct OrderFields {
  FieldSlot num = Slot(TableId::kRabota, "RAB:NUM");
  FieldSlot unit = Slot(TableId::kRabota, "RAB:NUM_PEREVOZ");
  FieldSlot driver = Slot(TableId::kRabota, "RAB:NOM_PEREVOZ");
  FieldSlot loaded = Slot(TableId::kRabota, "RAB:DATA_NF");
  FieldSlot unloaded = Slot(TableId::kRabota, "RAB:DATA_KF");
  FieldSlot destination = Slot(TableId::kRabota, "RAB:GOROD_K");
};

struct UnitFields {
  FieldSlot num = Slot(TableId::kPerevoz, "PER:NUM");
  FieldSlot driver = Slot(TableId::kPerevoz, "PER:NOM");
  FieldSlot state = Slot(TableId::kPerevoz, "PER:SOST");
  FieldSlot place = Slot(TableId::kPerevoz, "PER:MESTO");
};

// Function-local statics resolve the slots on the first call instead of at static initialisation.
const OrderFields& Orders() {
  static const OrderFields fields;
  return fields;
}
const UnitFields& Units() {
  static const UnitFields fields;
  return fields;
}

// The state strings are kept in stored ANSI form so that they compare byte for byte with record
// fields.
const std::string& OnTheWay() {
  static const std::string s = Ansi("В пути");
  return s;
}
const std::string& Returning() {
  static const std::string s = Ansi("Возврат");
  return s;
}
const std::string& Repair() {
  static const std::string s = Ansi("Ремонт");
  return s;
}

// Orders looked at in one access, and units read in one.
constexpr size_t kOrdersPerAccess = 2000;
constexpr size_t kUnitsPerAccess = 200;

}  // namespace

// The key is the 8 raw bytes of the number followed by the driver bytes. Unit 5 with two different
// drivers therefore gives two separate entries.
std::string UnitOrders::KeyOf(int64_t number, std::string_view driver) {
  std::string key(sizeof number, '\0');
  std::memcpy(key.data(), &number, sizeof number);
  key.append(driver);
  return key;
}

void UnitOrders::Add(const uint8_t* order) {
  const OrderFields& f = Orders();
  const int64_t unit = GetNumber(f.unit, order);
  // Orders with no unit number are ignored.
  if (unit == 0) return;
  UnitOrder o;
  o.number = GetNumber(f.num, order);
  o.loaded = GetDateValue(f.loaded, order);
  o.unloaded = GetDateValue(f.unloaded, order);
  // operator[] creates an empty entry for a new key even when the order is then rejected below.
  Entry& e = entries_[KeyOf(unit, StringBytes(f.driver, order))];
  // An unload date of 0 marks an unfinished order. Of these, the highest order number wins: with
  // open orders 12 and 15, order 15 is kept.
  if (o.unloaded == 0) {
    if (e.current && e.current->number >= o.number) return;
    // The destination is copied only once the order is kept.
    o.destination = std::string(StringBytes(f.destination, order));
    e.current = std::move(o);
  } else {
    // Among finished orders the latest unload date wins, and a tie goes to the higher order
    // number.
    if (e.completed && (e.completed->unloaded > o.unloaded ||
                        (e.completed->unloaded == o.unloaded && e.completed->number >= o.number)))
      return;
    o.destination = std::string(StringBytes(f.destination, order));
    e.completed = std::move(o);
  }
}

const UnitOrders::Entry* UnitOrders::Find(int64_t number, std::string_view driver) const {
  auto it = entries_.find(KeyOf(number, driver));
  return it == entries_.end() ? nullptr : &it->second;
}

// An open order gives "В пути" to its destination once its loading date has come. An open order
// not yet loaded gives nothing, even when a finished order exists. Otherwise the last finished
// order gives "Возврат" from its destination. No entry gives nothing.
std::optional<UnitStatus> DerivedStatus(const UnitOrders::Entry* entry, std::string_view state,
                                        uint32_t today) {
  if (!entry) return std::nullopt;
  if (entry->current) {
    const UnitOrder& o = *entry->current;
    // Not yet loaded (or a loading date still to come): nothing to say yet.
    if (o.loaded == 0 || o.loaded > today) return std::nullopt;
    return UnitStatus{OnTheWay(), o.destination};
  }
  if (entry->completed) {
    // A unit marked "Ремонт" keeps that state after a finished order.
    if (state == Repair()) return std::nullopt;
    return UnitStatus{Returning(), entry->completed->destination};
  }
  return std::nullopt;
}

StatusRefreshResult RefreshTransportStatus(const StatusRefreshOptions& options) {
  StatusRefreshResult result;
  dict::RelationHandle& units = dict::Relation(TableId::kPerevoz);
  dict::RelationHandle& orders = dict::Relation(TableId::kRabota);
  if (!units.Open()) {
    result.read_error = dict::kStoreNoFile;
    result.read_table = units.file().name();
    return result;
  }
  // If the orders table fails to open, the units table already opened is closed again; both
  // failures report kStoreNoFile with the table's name.
  if (!orders.Open()) {
    units.Close();
    result.read_error = dict::kStoreNoFile;
    result.read_table = orders.file().name();
    return result;
  }
  dict::StoredTable* unit_table = units.file().Stored();
  dict::StoredTable* order_table = orders.file().Stored();

  uint64_t total = 0, done = 0;
  {
    uint64_t n = 0;
    // The total only drives the progress bar. A failed count adds nothing, and std::max below
    // keeps the total from falling under `done`.
    if (order_table->Count(-1, &n) == dict::kStoreOk) total += n;
    if (unit_table->Count(-1, &n) == dict::kStoreOk) total += n;
  }
  // With no callback, the refresh never stops early.
  auto progress = [&] { return !options.progress || options.progress(done, std::max(total, done)); };
  auto fail = [&](int rc, const dict::FileHandle& file) {
    result.read_error = rc;
    result.read_table = file.name();
  };

  // One pass over the orders: each access looks at a run of them and takes
  // none as a row; the map is built as they go by.
  UnitOrders map;
  {
    dict::ReadRequest read;
    // accept always returns false, so no row is ever taken. Each access only scans up to
    // kOrdersPerAccess orders through accept, which builds the map.
    read.want = 1;
    read.budget = kOrdersPerAccess;
    read.accept = [&](const uint8_t* order) {
      map.Add(order);
      return false;
    };
    for (;;) {
      dict::ReadResult got;
      if (int rc = order_table->Read(read, &got); rc != dict::kStoreOk) {
        fail(rc, orders.file());
        break;
      }
      result.orders += got.looked_at;
      done += got.looked_at;
      if (!progress()) {
        result.stopped = true;
        break;
      }
      // Stops at the end, on an access that looked at nothing, or when there is no resume
      // position.
      if (got.at_end || got.looked_at == 0 || got.resume.empty()) break;
      // The next access continues after the position where the last one stopped.
      read.start = dict::ReadRequest::Start::kAfter;
      read.position = got.resume;
    }
  }

  // The units, a page at a time, each change with its history. A unit is
  // written with the record as read, so a unit another station changed
  // since stays as that station left it.
  if (result.read_error == 0 && !result.stopped) {
    const UnitFields& f = Units();
    dict::ReadRequest read;
    read.want = kUnitsPerAccess;
    for (;;) {
      dict::ReadResult got;
      if (int rc = unit_table->Read(read, &got); rc != dict::kStoreOk) {
        fail(rc, units.file());
        break;
      }
      struct Pending {
        const dict::Row* row;
        dict::RecordImage image;
      };
      std::vector<Pending> changes;
      for (const dict::Row& row : got.rows) {
        ++result.units;
        const uint8_t* unit = row.record.data();
        const int64_t number = GetNumber(f.num, unit);
        // Records with unit number 0 are counted but never changed.
        if (number == 0) continue;
        const std::string_view state = StringBytes(f.state, unit);
        const auto status = DerivedStatus(map.Find(number, StringBytes(f.driver, unit)), state, options.today);
        // Only units whose derived state or place differs from the stored values are queued.
        if (!status || (status->state == state && status->place == StringBytes(f.place, unit))) continue;
        dict::RecordImage image = row.record;
        PutStringBytes(f.state, image.data(), status->state);
        // The place is cut to the field's size before it is stored.
        PutStringBytes(f.place, image.data(), std::string_view(status->place).substr(0, f.place.size));
        // `row` points into `got`, which lives until this page's writes are done.
        changes.push_back({&row, std::move(image)});
      }
      // Writes units [from, to) with their history in one transaction: a
      // unit another station changed since it was read stays as that
      // station left it; any other failure leaves none of them written.
      // False when no transaction could start (nothing counted).
      auto write = [&](size_t from, size_t to) {
        dict::RecordedFailure where = dict::RecordedFailure::kNone;
        uint64_t written = 0;
        const int rc = dict::RecordChanges(
            {unit_table},
            [&](std::vector<dict::Change>* noted) {
              for (size_t i = from; i < to; ++i) {
                const Pending& c = changes[i];
                dict::RecordImage now;
                // Put is given the record as read. A store copy that differs returns
                // kStoreChanged, which skips that unit instead of failing the transaction.
                const int put = unit_table->Put(c.row->id, c.row->record.data(), c.image.data(), &now);
                if (put == dict::kStoreOk) {
                  ++written;
                  // Each written unit is noted with its old and new image for the change history.
                  noted->push_back({dict::TableId::kPerevoz, dict::ChangeAction::kChange, c.row->record, now});
                } else if (put != dict::kStoreChanged) {
                  return put;
                }
              }
              return int(dict::kStoreOk);
            },
            &where);
        if (where == dict::RecordedFailure::kBegin) return false;
        // Example: with 10 queued and 2 changed elsewhere, a committed transaction counts 8
        // written and 2 not updated. A failed one counts 0 written and all 10 not updated.
        const uint64_t stood = rc == dict::kStoreOk ? written : 0;
        result.written += stood;
        result.not_updated += (to - from) - stood;
        return true;
      };
      // If a unit's own transaction cannot start either, it counts once as not updated.
      if (!changes.empty()) {
        // The page in one transaction (one commit for the page, not one
        // per unit); when none can start (another station keeps one
        // open), each unit on its own.
        if (!write(0, changes.size()))
          for (size_t i = 0; i < changes.size(); ++i)
            if (!write(i, i + 1)) ++result.not_updated;
      }
      // Progress counts every unit read, changed or not.
      done += got.rows.size();
      if (!progress()) {
        result.stopped = true;
        break;
      }
      if (got.at_end || got.rows.empty()) break;
      read.start = dict::ReadRequest::Start::kAfter;
      // The next page starts after the last row's position.
      read.position = got.rows.back().position;
    }
  }
  // Reached on completion, on stop and on a read error, so both tables are closed on every path
  // after they were opened.
  orders.Close();
  units.Close();
  return result;
}

}  // namespace kel
