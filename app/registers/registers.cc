#include "app/registers/registers.h"

#include <functional>

#include "app/dictionary/handles.h"
#include "app/registers/cities.h"
#include "app/registers/customers.h"
#include "app/registers/firm_picker.h"
#include "app/registers/vehicles.h"
#include "framework/core/field_values.h"
#include "framework/core/text_1251.h"

namespace kel {

void RegisterRegisterWindows() {
  RegisterCityWindows();
  RegisterCustomerWindows();
  RegisterFirmPicker();
  RegisterVehicleWindows();
}

namespace {

// Adds a record named `utf8` through the table's handle.
bool AddNamed(dict::TableId table, const char* field, const char* utf8) {
  dict::RelationHandle& h = dict::Relation(table);
  const TableDecl& d = dict::Decl(table);
  std::string ansi, error;
  if (!Utf8ToAnsi(utf8, &ansi, &error)) return false;
  h.file().ClearBuffer();
  if (!h.StartInsert()) return false;
  if (!PutStringBytes(SlotOf(d.fields[size_t(d.FieldIndex(field))]), h.file().Buffer(), ansi)) {
    h.AbandonInsert(false);
    return false;
  }
  return h.ConfirmInsert() == dict::WriteOutcome::kDone;
}

}  // namespace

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
    for (size_t i = 0; i < p.count; ++i) ok = ok && AddNamed(p.table, p.field, p.names[i]);
    h.Close();
  }
  return ok;
}

}  // namespace kel
