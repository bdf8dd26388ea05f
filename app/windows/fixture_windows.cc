/*
 * Declares a small set of city and customer windows over GOROD and KLIENT, and fills those tables
 * with sample records. The city list opens FixtureCityForm, whose second tab holds a customer list
 * limited to the city being edited through the KLI:NUMGOR link. The customer list filters by name,
 * or by name within a city number bound to numg. The city picker has no form and no updates.
 * FillFixtureTables inserts through the relation handles, so every sample record is reserved and
 * confirmed as an ordinary insert is.
 */
#include "app/windows/fixture_windows.h"

#include "app/dictionary/handles.h"
#include "app/windows/behaviour.h"
#include "framework/core/text_1251.h"

namespace kel {

using dict::TableId;

const ListDecl kFixtureCities = {
    .procedure = "FixtureCities",
    .caption = "Города",
    .table = TableId::kGorod,
    .columns = {{.header = "№№", .field = "GOR:NUM", .width = 18, .align = Align::kRight,
                 .indent = 1, .picture = "@n_7"},
                {.header = "Название", .field = "GOR:NOM", .width = 80, .indent = 2,
                 .picture = "@s50"}},
    .tabs = {{.text = "По номеру", .key = "GOR:NUM_KEY", .locator = Locator::kStep},
             {.text = "По названию", .key = "GOR:NOM_KEY", .locator = Locator::kStep}},
    .form = "FixtureCityForm",
    .width = 200,
    .height = 160,
};

// It has no .form and sets .updates to false, so it has no form to call. Its one untitled tab
// filters the name key by prefix.
const ListDecl kFixtureCityPicker = {
    .procedure = "FixtureCityPicker",
    .caption = "Выбор города",
    .table = TableId::kGorod,
    .columns = {{.header = "№№", .field = "GOR:NUM", .width = 25, .align = Align::kRight,
                 .indent = 1, .picture = "@n_7"},
                {.header = "Название", .field = "GOR:NOM", .width = 80, .indent = 1,
                 .picture = "@s50"}},
    .tabs = {{.key = "GOR:NOM_KEY", .locator = Locator::kFilterStartsWith}},
    .picker = true,
    .updates = false,
    .search_display = true,
    .width = 180,
    .height = 160,
};

// The second tab uses the same name key as the first but adds the filter expression with numg, the
// number binding declared in .bindings. The third tab has no locator.
const ListDecl kFixtureCustomers = {
    .procedure = "FixtureCustomers",
    .caption = "Заказчики",
    .table = TableId::kKlient,
    .columns = {{.header = "№№", .field = "KLI:NUM", .width = 20, .align = Align::kRight,
                 .indent = 2, .picture = "@n_7"},
                {.header = "Наименование", .field = "KLI:NOM", .width = 100, .indent = 2,
                 .picture = "@s50"},
                {.header = "юридический", .field = "KLI:ADRESU", .width = 80, .indent = 1,
                 .picture = "@s200", .group = "Адрес"},
                {.header = "почтовый", .field = "KLI:ADRESP", .width = 80, .indent = 1,
                 .picture = "@s200", .group = "Адрес"},
                {.header = "Город", .field = "KLI:NUMGOR", .width = 21, .align = Align::kRight,
                 .indent = 2, .picture = "@n_7"}},
    .tabs = {{.text = "По наименованию", .key = "KLI:NOM_KEY", .locator = Locator::kFilterContains},
             {.text = "По городу", .key = "KLI:NOM_KEY", .locator = Locator::kFilterStartsWith,
              .filter = "(KLI:numgor=numg)"},
             {.text = "По номеру", .key = "KLI:NUM_KEY"}},
    .bindings = {{.name = "numg", .type = FilterType::kNumber}},
    .form = "FixtureCustomerForm",
    .search_display = true,
    .width = 330,
    .height = 180,
};

// .range ties this list to the GOROD record of the form that holds it: it lists customers whose
// KLI:NUMGOR equals GOR:NUM. An insert sets KLI:NUMGOR as the link field, after the form's own
// values have been taken into the buffer.
const ListDecl kFixtureCityCustomers = {
    .procedure = "FixtureCityCustomers",
    .caption = "Заказчики",
    .table = TableId::kKlient,
    .columns = {{.header = "№№", .field = "KLI:NUM", .width = 18, .align = Align::kRight,
                 .indent = 1, .picture = "@n_7"},
                {.header = "Город", .field = "KLI:NUMGOR", .width = 21, .align = Align::kRight,
                 .indent = 1, .picture = "@n_7"},
                {.header = "Заказчик", .field = "KLI:NOM", .width = 80, .indent = 2,
                 .picture = "@s50", .header_align = Align::kLeft}},
    .tabs = {{.key = "KLI:NUMGOR_KEY"}},
    .range = {.link_field = "KLI:NUMGOR", .parent = TableId::kGorod, .parent_field = "GOR:NUM"},
    .form = "FixtureCustomerForm",
};

// GOR:NUM is read-only because the number comes from the record reserved by the insert. The
// Заказчики tab embeds kFixtureCityCustomers by address.
const FormDecl kFixtureCityForm = {
    .procedure = "FixtureCityForm",
    .caption = "Update the gorod File",
    .table = TableId::kGorod,
    .tabs = {{.text = "Главная",
              .fields = {{.prompt = "Ид.№:", .field = "GOR:NUM", .picture = "@n_7", .read_only = true},
                         {.prompt = "Наименование:", .field = "GOR:NOM", .picture = "@s50"}}},
             {.text = "Заказчики", .child_list = &kFixtureCityCustomers}},
    .history = {"GOR:NUM", "GOR:NOM"},
    .width = 220,
    .height = 150,
};

// KLI:NUMGOR is read-only: its value comes from the city list's link field or from the sample
// data, never from typing. This form declares no history fields.
const FormDecl kFixtureCustomerForm = {
    .procedure = "FixtureCustomerForm",
    .caption = "Update the klient File",
    .table = TableId::kKlient,
    .tabs = {{.text = "Главная",
              .fields = {{.prompt = "Ид.№:", .field = "KLI:NUM", .picture = "@n_7", .read_only = true},
                         {.prompt = "№ города:", .field = "KLI:NUMGOR", .picture = "@n_7",
                          .read_only = true},
                         {.prompt = "Заказчик:", .field = "KLI:NOM", .picture = "@s50"},
                         {.prompt = "Юридический адрес:", .field = "KLI:ADRESU", .picture = "@s200"},
                         {.prompt = "Почтовый адрес:", .field = "KLI:ADRESP", .picture = "@s200"}}}},
    .width = 300,
    .height = 120,
};

void RegisterFixtureWindows() {
  RegisterListWindow(kFixtureCities);
  RegisterListWindow(kFixtureCityPicker);
  RegisterListWindow(kFixtureCustomers);
  RegisterFormWindow(kFixtureCityForm);
  RegisterFormWindow(kFixtureCustomerForm);
}

namespace {

// Converts the UTF-8 text to code page 1251 and writes it into the named field's slot in `record`.
// It returns false when the text cannot be converted or PutStringBytes refuses it.
bool PutText(dict::TableId table, const char* field, uint8_t* record, const char* utf8) {
  const TableDecl& d = dict::Decl(table);
  std::string ansi, error;
  if (!Utf8ToAnsi(utf8, &ansi, &error)) return false;
  return PutStringBytes(SlotOf(d.fields[size_t(d.FieldIndex(field))]), record, ansi);
}

// `fill` runs on the cleared buffer before StartInsert and again after it, so the values stand in
// the buffer that ConfirmInsert writes, whatever the reservation did to it. The result is true
// only when ConfirmInsert reports kDone.
bool Add(dict::TableId table, const std::function<bool(uint8_t*)>& fill) {
  dict::RelationHandle& h = dict::Relation(table);
  h.file().ClearBuffer();
  if (!fill(h.file().Buffer())) return false;
  if (!h.StartInsert()) return false;
  if (!fill(h.file().Buffer())) return false;
  return h.ConfirmInsert() == dict::WriteOutcome::kDone;
}

}  // namespace

bool FillFixtureTables() {
  // Opening GOROD's relation handle opens its related tables too, so KLIENT needs no open of its
  // own. When that open fails, nothing is inserted and nothing is closed.
  if (!dict::Relation(TableId::kGorod).Open()) return false;
  static const char* const kCities[] = {"Москва", "Санкт-Петербург", "Тверь", "Нижний Новгород",
                                        "Казань", "Екатеринбург", "Новосибирск", "Ярославль"};
  static const struct {
    int city;
    const char* name;
    const char* address;
  } kCustomers[] = {
      {1, "ООО «Северный путь»", "Москва, ул. Тверская, д. 7"},
      {1, "АО Стройтрест", "Москва, Ленинградский пр., д. 31"},
      {2, "Балтийская мануфактура", "Санкт-Петербург, наб. Обводного канала, д. 118"},
      {3, "Волжский хлебозавод", "Тверь, ул. Советская, д. 12"},
      {5, "Казанский жиркомбинат", "Казань, ул. Тукая, д. 58"},
      {6, "Уралмаш-Сервис", "Екатеринбург, пл. Первой пятилетки, д. 1"},
  };
  bool ok = true;
  // Because ok && Add(...) short-circuits, no further record is inserted after the first failure.
  // The handle is still closed at the end.
  for (const char* city : kCities)
    ok = ok && Add(TableId::kGorod, [&](uint8_t* r) { return PutText(TableId::kGorod, "GOR:NOM", r, city); });
  const TableDecl& k = dict::Decl(TableId::kKlient);
  // The KLI:NUMGOR slot is looked up once, outside the loop. PutText looks up each text field
  // again on every call.
  const FieldSlot numgor = SlotOf(k.fields[size_t(k.FieldIndex("KLI:NUMGOR"))]);
  // Each customer gets the same text as both its legal and its postal address.
  for (const auto& c : kCustomers) {
    ok = ok && Add(TableId::kKlient, [&](uint8_t* r) {
           return PutNumber(numgor, r, c.city) && PutText(TableId::kKlient, "KLI:NOM", r, c.name) &&
                  PutText(TableId::kKlient, "KLI:ADRESU", r, c.address) &&
                  PutText(TableId::kKlient, "KLI:ADRESP", r, c.address);
         });
  }
  // Closing GOROD's handle closes the tables opened with it, after both loops have run.
  dict::Relation(TableId::kGorod).Close();
  return ok;
}

}  // namespace kel
