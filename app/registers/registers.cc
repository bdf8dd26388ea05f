/*
 * Registers every group of register windows and fills sample data into the firm, vehicle model,
 * body type and transport unit tables. Each sample record is written through its table's relation
 * handle in the same order: clear the file buffer, start an insert, put field bytes into the
 * buffer by slot, then confirm or abandon. Text is converted from UTF-8 to the ANSI code page
 * before it is stored. A value that fails to convert or does not fit makes the result false.
 * FillTransportSamples reads back the firms that FillRegisterSamples added, in stored order.
 */
#include "app/registers/registers.h"

#include <functional>

#include "app/dictionary/handles.h"
#include "app/registers/carriers.h"
#include "app/registers/cities.h"
#include "app/registers/customers.h"
#include "app/registers/firm_picker.h"
#include "app/registers/transport.h"
#include "app/registers/vehicles.h"
#include "framework/core/field_values.h"
#include "framework/core/text_1251.h"

namespace kel {

void RegisterRegisterWindows() {
  RegisterCityWindows();
  RegisterCustomerWindows();
  RegisterFirmPicker();
  RegisterVehicleWindows();
  RegisterCarrierWindows();
  RegisterTransportWindows();
}

namespace {

// Adds a record named `utf8` through the table's handle.
bool AddNamed(dict::TableId table, const char* field, const char* utf8) {
  dict::RelationHandle& h = dict::Relation(table);
  const TableDecl& d = dict::Decl(table);
  std::string ansi, error;
  if (!Utf8ToAnsi(utf8, &ansi, &error)) return false;
  // The buffer is cleared first so that fields other than `field` start empty instead of keeping
  // the previous record's bytes.
  h.file().ClearBuffer();
  if (!h.StartInsert()) return false;
  // `field` must name a field declared for `table`, because its index is used directly.
  if (!PutStringBytes(SlotOf(d.fields[size_t(d.FieldIndex(field))]), h.file().Buffer(), ansi)) {
    // A name that does not fit drops the insert already started, so nothing half-filled is
    // confirmed.
    h.AbandonInsert(false);
    return false;
  }
  // Only kDone counts as success; any other write outcome returns false.
  return h.ConfirmInsert() == dict::WriteOutcome::kDone;
}

// Puts text `utf8` into `field` of `record`; false when it does not fit.
bool PutText(dict::TableId table, uint8_t* record, const char* field, const char* utf8) {
  const TableDecl& d = dict::Decl(table);
  std::string ansi, error;
  return Utf8ToAnsi(utf8, &ansi, &error) &&
         PutStringBytes(SlotOf(d.fields[size_t(d.FieldIndex(field))]), record, ansi);
}
// Stores an already scaled fixed-point number: callers pass hundredths, so 10 tonnes arrives as
// 1000.
bool PutValue(dict::TableId table, uint8_t* record, const char* field, int64_t scaled) {
  const TableDecl& d = dict::Decl(table);
  return PutNumber(SlotOf(d.fields[size_t(d.FieldIndex(field))]), record, scaled);
}

}  // namespace

// Each table is opened, filled in array order and closed. A failed open returns false at once,
// while a failed insert only clears `ok`.
bool FillRegisterSamples() {
  static const char* const kFirms[] = {"ТрансАвто", "Магистраль", "СеверТранс", "Волга-Карго"};
  static const char* const kModels[] = {"КамАЗ-5320", "МАЗ-5432", "ГАЗ-3302 «ГАЗель»", "Volvo FH12",
                                        "MAN TGA"};
  static const char* const kBodies[] = {"тент", "рефрижератор", "изотерм", "бортовой", "контейнер"};
  struct Part {
    dict::TableId table;
    const char* field;
    const char* const* names;
    size_t count;
  } parts[] = {{dict::TableId::kFirma, "FIR:NOM", kFirms, std::size(kFirms)},
               {dict::TableId::kAvto, "AVT:NOM", kModels, std::size(kModels)},
               {dict::TableId::kKuzov, "KUZ:NOM", kBodies, std::size(kBodies)}};
  bool ok = true;
  for (const Part& p : parts) {
    dict::RelationHandle& h = dict::Relation(p.table);
    if (!h.Open()) return false;
    // Once `ok` is false the && skips every later insert, but each remaining table is still opened
    // and closed.
    for (size_t i = 0; i < p.count; ++i) ok = ok && AddNamed(p.table, p.field, p.names[i]);
    h.Close();
  }
  return ok;
}

bool FillTransportSamples() {
  // Same names as in FillRegisterSamples. A unit's 1-based `firm` indexes this array, so firm 2
  // gives "Магистраль".
  static const char* const kFirms[] = {"ТрансАвто", "Магистраль", "СеверТранс", "Волга-Карго"};
  bool ok = true;
  static const struct {
    const char* phone1;
    const char* phone2;
    const char* address;
  } kFirmDetails[] = {
      {"(495) 123-45-67", "(495) 123-45-68", "Москва, ул. Складочная, д. 3"},
      {"(812) 555-10-20", "", "Санкт-Петербург, Московское ш., д. 25"},
      {"(8182) 20-30-40", "", "Архангельск, пр. Ломоносова, д. 100"},
      {"(8442) 33-44-55", "(8442) 33-44-56", "Волгоград, ул. Рабоче-Крестьянская, д. 9"},
  };
  static const struct {
    int firm;
    const char* driver;
    const char* model;
    const char* body;
    // Whole tonnes and cubic metres; they are stored times 100 as hundredths (10 t becomes 1000).
    int tonnes, volume;
    int top, side, rear, favourite;
    const char* state;
    const char* place;
    const char* passport;
    const char* phone;
  } kUnits[] = {
      {1, "Иванов Пётр Сергеевич", "КамАЗ-5320", "тент", 10, 82, 0, 1, 1, 1, "Ждет", "Москва",
       "45 03 123456, ОВД Тверского р-на г. Москвы", "+7 916 111-22-33"},
      {1, "Сидоров Алексей Иванович", "Volvo FH12", "рефрижератор", 20, 86, 0, 0, 1, 0, "В пути", "Казань",
       "45 07 654321", "+7 916 222-33-44"},
      {2, "Кузнецов Игорь Павлович", "МАЗ-5432", "бортовой", 8, 40, 1, 1, 1, 0, "Ремонт", "Тверь",
       "28 01 777888", "+7 921 333-44-55"},
      {3, "Попов Дмитрий Олегович", "ГАЗ-3302 «ГАЗель»", "изотерм", 2, 16, 0, 1, 1, 0, "Готов",
       "Санкт-Петербург", "11 04 246810", "+7 911 444-55-66"},
      {4, "Смирнов Андрей Викторович", "MAN TGA", "контейнер", 25, 90, 0, 1, 1, 1, "Возврат",
       "Нижний Новгород", "18 02 135790", "+7 927 555-66-77"},
  };
  {
    using dict::TableId;
    dict::RelationHandle& firms = dict::Relation(TableId::kFirma);
    if (!firms.Open()) return false;
    dict::FileHandle& file = firms.file();
    dict::ReadRequest all;
    // Asks for only as many firm rows as there are detail entries.
    all.want = std::size(kFirmDetails);
    dict::ReadResult read;
    ok = ok && file.Stored()->Read(all, &read) == dict::kStoreOk;
    // Pairs the i-th firm row read with the i-th detail entry. If fewer rows come back, the
    // remaining entries are left unused without failing.
    for (size_t i = 0; ok && i < read.rows.size() && i < std::size(kFirmDetails); ++i) {
      // Loads the row into the file buffer, so the puts below and Update work on that firm.
      file.TakeRow(read.rows[i]);
      uint8_t* b = file.Buffer();
      // The same address goes into both address fields, and an empty second phone is stored as
      // empty text.
      ok = PutText(TableId::kFirma, b, "FIR:PHONE1", kFirmDetails[i].phone1) &&
           PutText(TableId::kFirma, b, "FIR:PHONE2", kFirmDetails[i].phone2) &&
           PutText(TableId::kFirma, b, "FIR:ADRESU", kFirmDetails[i].address) &&
           PutText(TableId::kFirma, b, "FIR:ADRESP", kFirmDetails[i].address) &&
           firms.Update() == dict::WriteOutcome::kDone;
    }
    dict::RelationHandle& units = dict::Relation(TableId::kPerevoz);
    dict::FileHandle& unit = units.file();
    for (const auto& u : kUnits) {
      if (!ok) break;
      // Cleared for each unit so that no field of the previous unit carries over.
      unit.ClearBuffer();
      if (!units.StartInsert()) {
        ok = false;
        break;
      }
      uint8_t* b = unit.Buffer();
      const TableId t = TableId::kPerevoz;
      // The firm name is taken from kFirms by the unit's firm number, not read from the stored
      // firm.
      ok = PutValue(t, b, "PER:NUMFIRMA", u.firm) && PutText(t, b, "PER:NOMFIRMA", kFirms[u.firm - 1]) &&
           PutText(t, b, "PER:NOM", u.driver) && PutText(t, b, "PER:MODELAVTO", u.model) &&
           PutText(t, b, "PER:MODELKUZOV", u.body) && PutValue(t, b, "PER:GRUZ", u.tonnes * 100) &&
           PutValue(t, b, "PER:V", u.volume * 100) && PutValue(t, b, "PER:VID1", u.top) &&
           PutValue(t, b, "PER:VID2", u.side) && PutValue(t, b, "PER:VID3", u.rear) &&
           PutValue(t, b, "PER:FAVORIT", u.favourite) && PutText(t, b, "PER:SOST", u.state) &&
           PutText(t, b, "PER:MESTO", u.place) && PutText(t, b, "PER:PASE", u.passport) &&
           PutText(t, b, "PER:PHONE", u.phone);
      if (!ok) {
        // A unit with a value that did not fit is dropped before it is written, and no later unit
        // is added.
        units.AbandonInsert(false);
        break;
      }
      ok = units.ConfirmInsert() == dict::WriteOutcome::kDone;
    }
    firms.Close();
  }
  return ok;
}

}  // namespace kel
