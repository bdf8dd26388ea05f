/*
 * Builds the named values of one order's printed document. GatherOrderDocument finds the order by
 * number, and GatherOrderDocumentOf takes an image already in hand. Both pass the order to
 * GatherRelated, which looks up the customer by name, the transport unit by number, and the
 * carrier firm by the unit's firm number or else by the order's firm name. MakeOrderDocument then
 * turns the order and whichever related records were found into values, in OrderPlaceholders'
 * order. OpenTables keeps the four tables open for the length of one gather call.
 */
#include "app/office/order_document.h"

#include <array>
#include <vector>

#include "app/dictionary/handles.h"
#include "app/office/record_fields.h"
#include "framework/core/text_1251.h"

namespace kel::office {
namespace {

using dict::TableId;

// Empty parts are dropped and the separator goes only between kept parts: {"a", "", "b"} with ", "
// gives "a, b", and all parts empty gives "".
std::string Joined(const std::vector<std::string>& parts, const char* between) {
  std::string out;
  for (const std::string& p : parts) {
    if (p.empty()) continue;
    if (!out.empty()) out += between;
    out += p;
  }
  return out;
}

// "верхняя, боковая, задняя" for the flags set.
std::string Sides(TableId table, const uint8_t* r, const char* top, const char* side, const char* rear) {
  // A flag counts as set when its number is non-zero; the parts always come in the order top,
  // side, rear.
  std::vector<std::string> parts;
  if (Number(Slot(table, top), r)) parts.push_back("верхняя");
  if (Number(Slot(table, side), r)) parts.push_back("боковая");
  if (Number(Slot(table, rear), r)) parts.push_back("задняя");
  return Joined(parts, ", ");
}

// A number, or "" for zero (not given).
std::string Amount(TableId table, const char* field, const uint8_t* r) {
  // NumberText gets the field's places, so the value is shown with that field's decimal places.
  const FieldSlot slot = Slot(table, field);
  const int64_t v = Number(slot, r);
  return v == 0 ? std::string() : NumberText(v, slot.places);
}

// The tables of the document, open in the current context for one call.
class OpenTables {
 public:
  // Opens the tables in a fixed order and stops at the first failure. Only the tables actually
  // opened are recorded, so the destructor closes those and no others.
  OpenTables() {
    for (TableId t : {TableId::kRabota, TableId::kKlient, TableId::kFirma, TableId::kPerevoz}) {
      if (!dict::File(t).Open()) {
        ok_ = false;
        return;
      }
      opened_.push_back(t);
    }
  }
  ~OpenTables() {
    for (TableId t : opened_) dict::File(t).Close();
  }
  bool ok() const { return ok_; }
  // The gather functions use it only after ok() is true.
  dict::StoredTable* operator[](TableId t) const { return dict::File(t).Stored(); }

 private:
  bool ok_ = true;
  std::vector<TableId> opened_;
};

// The first record of `key` whose key field equals the one in `values`.
int FindBy(dict::StoredTable* table, TableId id, const char* key, const std::vector<uint8_t>& values,
           std::vector<uint8_t>* out) {
  // On a non-zero code *out is left as it was, so a vector still empty afterwards means the record
  // was not found or not searched.
  dict::Row row;
  int rc = table->Find(KeyIndex(id, key), values.data(), &row);
  if (rc == 0) *out = std::move(row.record);
  return rc;
}

// A record-length image of spaces, into which only the key field is written before a Find.
std::vector<uint8_t> Blank(TableId id) { return std::vector<uint8_t>(dict::Decl(id).record_length(), ' '); }

}  // namespace

// The names must match those MakeOrderDocument sets; FillOrderTemplate replaces only names found
// in a document's values.
const std::vector<Placeholder>& OrderPlaceholders() {
  static const std::vector<Placeholder> all = {
      {"number", "номер заявки"},
      {"date", "дата документа"},
      {"customer", "заказчик"},
      {"customer_address", "юридический адрес заказчика"},
      {"customer_postal_address", "почтовый адрес заказчика"},
      {"body_type", "тип кузова"},
      {"tonnes", "тоннаж, т"},
      {"volume", "объём"},
      {"loading_sides", "вид загрузки"},
      {"loading_city", "город загрузки"},
      {"loading_planned", "дата загрузки по плану"},
      {"loading_actual", "дата загрузки фактическая"},
      {"unloading_city", "город выгрузки"},
      {"unloading_planned", "дата выгрузки по плану"},
      {"unloading_actual", "дата выгрузки фактическая"},
      {"carrier", "перевозчик"},
      {"carrier_phone", "телефоны перевозчика"},
      {"carrier_address", "адрес перевозчика"},
      {"unit_number", "номер транспорта"},
      {"driver", "водитель"},
      {"driver_phone", "телефон водителя"},
      {"driver_passport", "паспорт водителя"},
      {"vehicle", "модель автомобиля"},
      {"unit_body", "кузов транспорта"},
      {"unit_tonnes", "грузоподъёмность транспорта, т"},
      {"unit_volume", "объём кузова транспорта"},
      {"unit_sides", "вид загрузки транспорта"},
  };
  return all;
}

// A linear search in which the first pair with the name wins; an unknown name gets a reference to
// one static empty string, valid for the life of the program.
const std::string& OrderDocument::Value(std::string_view name) const {
  static const std::string none;
  for (const auto& [n, v] : values)
    if (n == name) return v;
  return none;
}

// Values are appended in OrderPlaceholders' order. A value taken from a related record is empty
// when that record is null, while values copied in the order itself still fill in.
OrderDocument MakeOrderDocument(const uint8_t* order, const uint8_t* customer, const uint8_t* firm,
                                const uint8_t* unit, const CalendarDate& date) {
  const TableId R = TableId::kRabota, K = TableId::kKlient, F = TableId::kFirma, P = TableId::kPerevoz;
  OrderDocument doc;
  doc.number = Number(Slot(R, "RAB:NUM"), order);
  auto set = [&](const char* name, std::string value) { doc.values.emplace_back(name, std::move(value)); };
  set("number", std::to_string(doc.number));
  set("date", DateText(DateValue(date)));
  std::string customer_name = Text(Slot(R, "RAB:NOM_KLIENT"), order);
  set("customer", customer_name);
  set("customer_address", customer ? Text(Slot(K, "KLI:ADRESU"), customer) : std::string());
  set("customer_postal_address", customer ? Text(Slot(K, "KLI:ADRESP"), customer) : std::string());
  set("body_type", Text(Slot(R, "RAB:TIP"), order));
  set("tonnes", Amount(R, "RAB:TN", order));
  set("volume", Amount(R, "RAB:V", order));
  set("loading_sides", Sides(R, order, "RAB:VID1", "RAB:VID2", "RAB:VID3"));
  set("loading_city", Text(Slot(R, "RAB:GOROD_N"), order));
  set("loading_planned", DateText(Date(Slot(R, "RAB:DATA_N"), order)));
  set("loading_actual", DateText(Date(Slot(R, "RAB:DATA_NF"), order)));
  set("unloading_city", Text(Slot(R, "RAB:GOROD_K"), order));
  set("unloading_planned", DateText(Date(Slot(R, "RAB:DATA_K"), order)));
  set("unloading_actual", DateText(Date(Slot(R, "RAB:DATA_KF"), order)));
  // The order's own copy of the firm name wins; the firm record's name is used only when that copy
  // is empty.
  std::string carrier = Text(Slot(R, "RAB:FIRMA_PEREVOZ"), order);
  if (carrier.empty() && firm) carrier = Text(Slot(F, "FIR:NOM"), firm);
  set("carrier", carrier);
  set("carrier_phone", firm ? Joined({Text(Slot(F, "FIR:PHONE1"), firm), Text(Slot(F, "FIR:PHONE2"), firm),
                                      Text(Slot(F, "FIR:PHONE3"), firm), Text(Slot(F, "FIR:PHONE4"), firm)},
                                     ", ")
                            : std::string());
  set("carrier_address", firm ? Text(Slot(F, "FIR:ADRESU"), firm) : std::string());
  set("unit_number", Amount(R, "RAB:NUM_PEREVOZ", order));
  std::string driver = Text(Slot(R, "RAB:NOM_PEREVOZ"), order);
  // As for the carrier: the unit's driver name fills in only when the order's copy is empty.
  if (driver.empty() && unit) driver = Text(Slot(P, "PER:NOM"), unit);
  set("driver", driver);
  set("driver_phone", unit ? Text(Slot(P, "PER:PHONE"), unit) : std::string());
  set("driver_passport", unit ? Text(Slot(P, "PER:PASE"), unit) : std::string());
  set("vehicle", unit ? Text(Slot(P, "PER:MODELAVTO"), unit) : std::string());
  set("unit_body", unit ? Text(Slot(P, "PER:MODELKUZOV"), unit) : std::string());
  set("unit_tonnes", Amount(R, "RAB:TNF", order));
  set("unit_volume", Amount(R, "RAB:VF", order));
  set("unit_sides", Sides(R, order, "RAB:VID1F", "RAB:VID2F", "RAB:VID3F"));
  return doc;
}

namespace {

// The related records of `order` (a RABOTA image), read through `tables`,
// then the document.
int GatherRelated(OpenTables& tables, const uint8_t* order, const CalendarDate& date, OrderDocument* document,
                  std::string* message) {
  const TableId R = TableId::kRabota, K = TableId::kKlient, F = TableId::kFirma, P = TableId::kPerevoz;
  // Sets the message from the store's text for rc and answers rc, so `return failed(...)` passes
  // the code on to the caller.
  auto failed = [&](int rc, const char* what) {
    *message = std::string("Не удалось прочитать ") + what + ": " + dict::Store().ErrorText(rc);
    return rc;
  };
  std::vector<uint8_t> key, customer, firm, unit;
  int rc = 0;
  const FieldSlot customer_name = Slot(R, "RAB:NOM_KLIENT");
  // A blank customer name skips the lookup and leaves `customer` empty. kStoreNotFound is not an
  // error here; only other codes end the gather.
  if (!StringBytes(customer_name, order).empty()) {
    key = Blank(K);
    PutStringBytes(Slot(K, "KLI:NOM"), key.data(), StringBytes(customer_name, order));
    rc = FindBy(tables[K], K, "KLI:NOM_KEY", key, &customer);
    if (rc != 0 && rc != dict::kStoreNotFound) return failed(rc, "заказчика");
  }
  const int64_t unit_number = Number(Slot(R, "RAB:NUM_PEREVOZ"), order);
  if (unit_number != 0) {
    key = Blank(P);
    PutNumber(Slot(P, "PER:NUM"), key.data(), unit_number);
    rc = FindBy(tables[P], P, "PER:NUM_KEY", key, &unit);
    if (rc != 0 && rc != dict::kStoreNotFound) return failed(rc, "транспорт");
  }
  // The firm number comes only from a found unit; no unit, or a unit with firm 0, skips this
  // lookup.
  const int64_t firm_number = unit.empty() ? 0 : Number(Slot(P, "PER:NUMFIRMA"), unit.data());
  if (firm_number != 0) {
    key = Blank(F);
    PutNumber(Slot(F, "FIR:NUM"), key.data(), firm_number);
    rc = FindBy(tables[F], F, "FIR:NUM_KEY", key, &firm);
    if (rc != 0 && rc != dict::kStoreNotFound) return failed(rc, "перевозчика");
  }
  const FieldSlot firm_name = Slot(R, "RAB:FIRMA_PEREVOZ");
  // The lookup by the order's firm name runs only when no firm was found by number, for example
  // when the unit is gone or names no firm.
  if (firm.empty() && !StringBytes(firm_name, order).empty()) {
    key = Blank(F);
    PutStringBytes(Slot(F, "FIR:NOM"), key.data(), StringBytes(firm_name, order));
    rc = FindBy(tables[F], F, "FIR:NOM_KEY", key, &firm);
    if (rc != 0 && rc != dict::kStoreNotFound) return failed(rc, "перевозчика");
  }
  *document = MakeOrderDocument(order, customer.empty() ? nullptr : customer.data(),
                                firm.empty() ? nullptr : firm.data(), unit.empty() ? nullptr : unit.data(), date);
  return 0;
}

constexpr const char kNotOpen[] = "Таблицы заявки не открыты: документ не составлен.";

}  // namespace

// `tables` stays open until return, which covers the related lookups in GatherRelated.
int GatherOrderDocument(int64_t number, const CalendarDate& date, OrderDocument* document, std::string* message) {
  const TableId R = TableId::kRabota;
  OpenTables tables;
  if (!tables.ok()) {
    *message = kNotOpen;
    // Any table that fails to open answers kStoreNoFile, whatever the cause.
    return dict::kStoreNoFile;
  }
  std::vector<uint8_t> key = Blank(R), order;
  PutNumber(Slot(R, "RAB:NUM"), key.data(), number);
  const int rc = FindBy(tables[R], R, "RAB:NUM_KEY", key, &order);
  // Not found is told apart from other read failures by its own message.
  if (rc == dict::kStoreNotFound) {
    *message = "Заявки № " + std::to_string(number) + " больше нет: её удалили на другой станции.";
    return rc;
  }
  if (rc != 0) {
    *message = std::string("Не удалось прочитать заявку: ") + dict::Store().ErrorText(rc);
    return rc;
  }
  return GatherRelated(tables, order.data(), date, document, message);
}

// The order is not read again, so unsaved edits in `order` show in the document; only the related
// records come from the tables.
int GatherOrderDocumentOf(const uint8_t* order, const CalendarDate& date, OrderDocument* document,
                          std::string* message) {
  OpenTables tables;
  if (!tables.ok()) {
    *message = kNotOpen;
    return dict::kStoreNoFile;
  }
  return GatherRelated(tables, order, date, document, message);
}

}  // namespace kel::office
