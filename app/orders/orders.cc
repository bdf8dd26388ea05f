/*
 * Registers the order windows and writes three sample orders into the kRabota table.
 * FillOrderSamples opens the table's handle, passes each sample's field list to Add and closes the
 * handle; Add fills one record buffer from text and inserts it.
 */
#include "app/orders/orders.h"

#include <initializer_list>
#include <string>
#include <utility>

#include "app/dictionary/handles.h"
#include "app/orders/order_form.h"
#include "app/orders/order_lists.h"
#include "app/orders/transport_select.h"
#include "framework/core/field_values.h"

namespace kel {

void RegisterOrderWindows() {
  RegisterTransportSelect();
  RegisterOrderForm();
  RegisterOrderLists();
}

namespace {

using Values = std::initializer_list<std::pair<const char*, const char*>>;

// Adds a record of `table` with the fields given as text (UTF-8, dates
// yyyy-mm-dd) through the table's handle.
bool Add(dict::TableId table, Values values) {
  // Add does not open the handle itself; FillOrderSamples opens it around all of its calls.
  dict::RelationHandle& h = dict::Relation(table);
  const TableDecl& d = dict::Decl(table);
  // Clearing the buffer first keeps the previous record's contents out of fields this record does
  // not list.
  h.file().ClearBuffer();
  if (!h.StartInsert()) return false;
  for (const auto& [field, text] : values) {
    const int index = d.FieldIndex(field);
    std::string error;
    // A field index that is not above zero, or text the field's slot rejects, abandons the insert,
    // so a record is written whole or not at all; the parse error text is dropped.
    if (index <= 0 || !ParseFieldText(SlotOf(d.fields[size_t(index)]), text, h.file().Buffer(), &error)) {
      h.AbandonInsert(false);
      return false;
    }
  }
  // Only the kDone outcome counts as success.
  return h.ConfirmInsert() == dict::WriteOutcome::kDone;
}

}  // namespace

bool FillOrderSamples() {
  bool ok = true;
  dict::RelationHandle& orders = dict::Relation(dict::TableId::kRabota);
  // If the table does not open, no order is added and false is returned.
  if (!orders.Open()) return false;
  const Values kOrders[] = {
      {{"RAB:NOM_KLIENT", "ООО «Северный путь»"}, {"RAB:TIP", "тент"}, {"RAB:TN", "8"},
       {"RAB:V", "30"}, {"RAB:VID1", "1"}, {"RAB:GOROD_N", "Москва"}, {"RAB:DATA_N", "2026-11-02"},
       {"RAB:DATA_NF", "2026-11-02"}, {"RAB:GOROD_K", "Казань"}, {"RAB:DATA_K", "2026-11-04"},
       {"RAB:DATA_KF", "2026-11-05"}, {"RAB:NUM_PEREVOZ", "1"}, {"RAB:NOM_PEREVOZ", "Иванов Пётр Сергеевич"},
       {"RAB:FIRMA_PEREVOZ", "ТрансАвто"}, {"RAB:TNF", "10"}, {"RAB:VF", "82"}, {"RAB:VID2F", "1"},
       {"RAB:VID3F", "1"}},
      {{"RAB:NOM_KLIENT", "Балтийская мануфактура"}, {"RAB:TIP", "рефрижератор"}, {"RAB:TN", "18"},
       {"RAB:V", "80"}, {"RAB:VID3", "1"}, {"RAB:GOROD_N", "Санкт-Петербург"},
       {"RAB:DATA_N", "2026-12-10"}, {"RAB:DATA_NF", "2026-12-11"}, {"RAB:GOROD_K", "Казань"},
       {"RAB:DATA_K", "2026-12-14"}, {"RAB:NUM_PEREVOZ", "2"}, {"RAB:NOM_PEREVOZ", "Сидоров Алексей Иванович"},
       {"RAB:FIRMA_PEREVOZ", "ТрансАвто"}, {"RAB:TNF", "20"}, {"RAB:VF", "86"}, {"RAB:VID3F", "1"}},
      {{"RAB:NOM_KLIENT", "Волжский хлебозавод"}, {"RAB:TIP", "изотерм"}, {"RAB:TN", "1"},
       {"RAB:V", "8"}, {"RAB:VID3", "1"}, {"RAB:GOROD_N", "Тверь"}, {"RAB:DATA_N", "2026-12-16"},
       {"RAB:GOROD_K", "Москва"}, {"RAB:DATA_K", "2026-12-16"}},
  };
  // After one Add fails, ok is false and && skips every later Add, so no further orders are
  // written; Close still runs.
  for (const Values& v : kOrders) ok = ok && Add(dict::TableId::kRabota, v);
  orders.Close();
  return ok;
}

}  // namespace kel
