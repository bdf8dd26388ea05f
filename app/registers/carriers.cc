/*
 * Declares the carrier-firm windows: two firm lists over kFirma, each with a firm form, and the
 * unit lists over kPerevoz that those windows show. Each unit list is limited by kUnitsOfFirm to
 * units whose PER:NUMFIRMA equals the parent firm's FIR:NUM. The three unit lists share their
 * loading-side columns, which LoadingColumns builds and Joined appends to each list's own columns.
 * The PerevozshikiUp form also has a button that copies the legal address into the postal one
 * inside the record buffer. RegisterCarrierWindows registers only the four top-level windows; the
 * unit lists are reached through the pointers those windows hold.
 */
#include "app/registers/carriers.h"

#include <algorithm>

#include "app/dictionary/handles.h"
#include "app/windows/behaviour.h"
#include "framework/form_window.h"

namespace kel {

using dict::TableId;

namespace {

// "Почтовый адрес совпадает с юридическим": the postal address becomes the
// legal one as typed (the whole field).
void CopyLegalAddress(FormWindow& form) {
  // Nothing is copied when Take returns false. Otherwise the copy runs inside InContext on the
  // kFirma buffer, and Load then shows the changed buffer in the form.
  if (!form.Take()) return;
  form.InContext([] {
    const TableDecl& f = dict::Decl(TableId::kFirma);
    // Both field indexes are looked up by name in the declaration and used directly as positions
    // in its field list.
    const FieldDecl& legal = f.fields[size_t(f.FieldIndex("FIR:ADRESU"))];
    const FieldDecl& postal = f.fields[size_t(f.FieldIndex("FIR:ADRESP"))];
    uint8_t* buffer = dict::File(TableId::kFirma).Buffer();
    // Taking the smaller size keeps the write inside the postal field. For example, with a
    // 200-byte legal field and a 150-byte postal field, 150 bytes are copied. If the legal field
    // were the shorter one, the postal bytes past its length would keep their old contents.
    std::copy_n(buffer + legal.offset, std::min(legal.size(), postal.size()), buffer + postal.offset);
  });
  form.Load();
}

// The loading sides and the favourite mark, "1" or blank.
std::vector<ColumnDecl> LoadingColumns(const char* group, int favourite_width) {
  // The header group and the Фаворит width differ per list: the PerevozshikiUp tab uses "Вид загр"
  // with width 15, the overview's detail list uses "Вид загрузки" with 4, and the PerevozTranspUp
  // tab uses "Вид загр" with 4.
  return {{.header = "вер", .field = "PER:VID1", .width = 15, .align = Align::kCenter, .picture = "@n1b",
           .group = group},
          {.header = "бок", .field = "PER:VID2", .width = 15, .align = Align::kCenter, .picture = "@n1b",
           .group = group},
          {.header = "зад", .field = "PER:VID3", .width = 15, .align = Align::kCenter, .picture = "@n1b",
           .group = group},
          {.header = "Фаворит", .field = "PER:FAVORIT", .width = favourite_width, .align = Align::kCenter,
           .picture = "@n1b"}};
}

// head is taken by value and returned with tail's columns appended, so head's columns come first.
std::vector<ColumnDecl> Joined(std::vector<ColumnDecl> head, std::vector<ColumnDecl> tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// Shared by all three unit lists: only units whose PER:NUMFIRMA equals FIR:NUM of the parent firm
// record are shown.
constexpr RangeDecl kUnitsOfFirm = {
    .link_field = "PER:NUMFIRMA", .parent = TableId::kFirma, .parent_field = "FIR:NUM"};

}  // namespace

// The main firm list, ordered by number or by name on its two tabs; its records open in the
// PerevozshikiUp form.
const ListDecl kPerevozshiki = {
    .procedure = "Perevozshiki",
    .caption = "Перевозчики",
    .table = TableId::kFirma,
    .columns = {{.header = "№№", .field = "FIR:NUM", .width = 20, .align = Align::kRight,
                 .indent = 1, .picture = "@n_7"},
                {.header = "Название", .field = "FIR:NOM", .width = 147, .indent = 2, .picture = "@s50"},
                {.header = "юридический", .field = "FIR:ADRESU", .width = 100, .indent = 1,
                 .picture = "@s200", .group = "Адрес"},
                {.header = "почтовый", .field = "FIR:ADRESP", .width = 100, .indent = 1,
                 .picture = "@s200", .group = "Адрес"}},
    .tabs = {{.text = "По номеру", .key = "FIR:NUM_KEY", .locator = Locator::kStep},
             {.text = "По названию", .key = "FIR:NOM_KEY", .locator = Locator::kStep}},
    .form = "PerevozshikiUp",
    .width = 420,
    .height = 200,
    .control_number = 1,
    .hint = "Browsing Records",
};

// The procedure name pairs the owning form with its tab text "Транспорт". Rows are read through
// PER:NUMFIRMA_KEY within the firm's range and open in TransportUp.
const ListDecl kPerevozshikiUpUnits = {
    .procedure = "PerevozshikiUp:Транспорт",
    .table = TableId::kPerevoz,
    .columns = Joined(
        {{.header = "№№", .field = "PER:NUM", .width = 20, .align = Align::kDecimal, .indent = 1,
          .picture = "@n_7"},
         {.header = "Водитель", .field = "PER:NOM", .width = 50, .indent = 2, .picture = "@s50"},
         {.header = "Телефон", .field = "PER:PHONE", .width = 57, .indent = 2, .picture = "@s20"},
         {.header = "Паспорт", .field = "PER:PASE", .width = 131, .indent = 2, .picture = "@s200"},
         {.header = "авто", .field = "PER:MODELAVTO", .width = 50, .indent = 1, .picture = "@s50",
          .group = "Транспорт"},
         {.header = "кузов", .field = "PER:MODELKUZOV", .width = 50, .indent = 1, .picture = "@s50",
          .group = "Транспорт"},
         {.header = "тонн", .field = "PER:GRUZ", .width = 24, .align = Align::kRight, .indent = 1,
          .picture = "@n_7b", .group = "Транспорт"},
         {.header = "объем", .field = "PER:V", .width = 25, .align = Align::kRight, .indent = 1,
          .picture = "@n_6b", .group = "Транспорт"}},
        LoadingColumns("Вид загр", 15)),
    .tabs = {{.key = "PER:NUMFIRMA_KEY"}},
    .range = kUnitsOfFirm,
    .form = "TransportUp",
    .control_number = 2,
};

// FIR:NUM is read-only. The copy button sits between the legal and postal address fields, and the
// second tab holds the firm's units.
const FormDecl kPerevozshikiUp = {
    .procedure = "PerevozshikiUp",
    .caption = "Update the firma File",
    .table = TableId::kFirma,
    .tabs = {{.text = "Перевозчик",
              .fields = {{.prompt = "Ид.№:", .field = "FIR:NUM", .picture = "@n_7", .read_only = true,
                          .align = Align::kDecimal},
                         {.prompt = "Наименование:", .field = "FIR:NOM", .picture = "@s50"},
                         {.prompt = "Телефон 1:", .field = "FIR:PHONE1", .picture = "@s20", .align = Align::kCenter},
                         {.prompt = "Телефон 2:", .field = "FIR:PHONE2", .picture = "@s20", .align = Align::kCenter},
                         {.prompt = "Телефон 3:", .field = "FIR:PHONE3", .picture = "@s20", .align = Align::kCenter},
                         {.prompt = "Телефон 4:", .field = "FIR:PHONE4", .picture = "@s20", .align = Align::kCenter},
                         {.prompt = "Юридический адрес:", .field = "FIR:ADRESU", .picture = "@s200"},
                         {.kind = FieldKind::kButton,
                          .text = "Почтовый адрес совпадает с юридическим",
                          .action = CopyLegalAddress,
                          .use_name = "?BUTTON1"},
                         {.prompt = "Почтовый адрес:", .field = "FIR:ADRESP", .picture = "@s200"}}},
             {.text = "Транспорт", .child_list = &kPerevozshikiUpUnits}},
    .width = 380,
    .height = 200,
};

// The detail list shown below the highlighted firm in PerevozTransp. Unlike the two tab lists,
// updates is false and no form is named, so units are only viewed here.
const ListDecl kPerevozTranspUnits = {
    .procedure = "PerevozTransp:Units",
    .table = TableId::kPerevoz,
    .columns = Joined(
        {{.header = "№№", .field = "PER:NUM", .width = 20, .align = Align::kRight, .indent = 1,
          .picture = "@n_7"},
         {.header = "Водитель", .field = "PER:NOM", .width = 60, .indent = 1, .picture = "@s50"},
         {.header = "МодельАвто", .field = "PER:MODELAVTO", .width = 60, .indent = 1, .picture = "@s50"},
         {.header = "МодельКузов", .field = "PER:MODELKUZOV", .width = 60, .indent = 1, .picture = "@s50"},
         {.header = "Тонн", .field = "PER:GRUZ", .width = 25, .align = Align::kRight, .indent = 1,
          .picture = "@n_7b"},
         {.header = "Объем", .field = "PER:V", .width = 25, .align = Align::kRight, .indent = 1,
          .picture = "@n_6b"}},
        LoadingColumns("Вид загрузки", 4)),
    .tabs = {{.key = "PER:NUMFIRMA_KEY"}},
    .range = kUnitsOfFirm,
    .updates = false,
    .use_name = "?LIST",
};

// A firm overview ordered by name that can also serve as a picker. detail attaches
// kPerevozTranspUnits, so the units of the highlighted firm are shown with it, and records open in
// PerevozTranspUp.
const ListDecl kPerevozTransp = {
    .procedure = "PerevozTransp",
    .caption = "Перевозчики - Транспорт",
    .table = TableId::kFirma,
    .columns = {{.header = "№№", .field = "FIR:NUM", .width = 20, .align = Align::kRight,
                 .indent = 1, .picture = "@n_7"},
                {.header = "Перевозчик", .field = "FIR:NOM", .width = 80, .indent = 1, .picture = "@s50"},
                {.header = "№1", .field = "FIR:PHONE1", .width = 60, .indent = 1, .picture = "@s20",
                 .group = "Телефоны"},
                {.header = "№2", .field = "FIR:PHONE2", .width = 60, .indent = 1, .picture = "@s20",
                 .group = "Телефоны"},
                {.header = "№3", .field = "FIR:PHONE3", .width = 60, .indent = 2, .picture = "@s20",
                 .group = "Телефоны"},
                {.header = "№4", .field = "FIR:PHONE4", .width = 60, .indent = 2, .picture = "@s20",
                 .group = "Телефоны"}},
    .tabs = {{.key = "FIR:NOM_KEY", .locator = Locator::kStep}},
    .form = "PerevozTranspUp",
    .picker = true,
    .width = 400,
    .height = 280,
    .control_number = 1,
    .hint = "Browsing Records",
    .detail = &kPerevozTranspUnits,
    .detail_tab = "",
};

// Unlike the PerevozshikiUp tab, this list also shows each unit's firm number and name under
// "Перевозчик". The range makes that number equal to the parent firm's.
const ListDecl kPerevozTranspUpUnits = {
    .procedure = "PerevozTranspUp:Транспорт",
    .table = TableId::kPerevoz,
    .columns = Joined(
        {{.header = "№№", .field = "PER:NUM", .width = 20, .align = Align::kRight, .indent = 1,
          .picture = "@n_7"},
         {.header = "№", .field = "PER:NUMFIRMA", .width = 20, .align = Align::kRight, .indent = 1,
          .picture = "@n_7", .group = "Перевозчик"},
         {.header = "Наименование", .field = "PER:NOMFIRMA", .width = 40, .indent = 1, .picture = "@s50",
          .group = "Перевозчик"},
         {.header = "Водитель", .field = "PER:NOM", .width = 60, .indent = 1, .picture = "@s50"},
         {.header = "МодельАвто", .field = "PER:MODELAVTO", .width = 50, .indent = 1, .picture = "@s50"},
         {.header = "МодельКузов", .field = "PER:MODELKUZOV", .width = 50, .indent = 1, .picture = "@s50"},
         {.header = "Тонн", .field = "PER:GRUZ", .width = 25, .align = Align::kRight, .indent = 1,
          .picture = "@n_7b"},
         {.header = "Объем", .field = "PER:V", .width = 25, .align = Align::kRight, .indent = 1,
          .picture = "@n_6b"}},
        LoadingColumns("Вид загр", 4)),
    .tabs = {{.key = "PER:NUMFIRMA_KEY"}},
    .range = kUnitsOfFirm,
    .form = "TransportUp",
    .control_number = 2,
};

// This form shows telephones but no addresses. insert_caption and change_caption give it separate
// titles for adding and for changing a record.
const FormDecl kPerevozTranspUp = {
    .procedure = "PerevozTranspUp",
    .caption = "Update the firma File",
    .table = TableId::kFirma,
    .tabs = {{.text = "Перевозчики",
              .fields = {{.prompt = "Ид.№:", .field = "FIR:NUM", .picture = "@n_7", .read_only = true,
                          .align = Align::kDecimal},
                         {.prompt = "Наименование:", .field = "FIR:NOM", .picture = "@s50"},
                         {.prompt = "Телефон №1:", .field = "FIR:PHONE1", .picture = "@s20"},
                         {.prompt = "Телефон №2:", .field = "FIR:PHONE2", .picture = "@s20"},
                         {.prompt = "Телефон №3:", .field = "FIR:PHONE3", .picture = "@s20"},
                         {.prompt = "Телефон №4:", .field = "FIR:PHONE4", .picture = "@s20"}}},
             {.text = "Транспорт", .child_list = &kPerevozTranspUpUnits}},
    .width = 380,
    .height = 180,
    .insert_caption = "Adding a firma Record",
    .change_caption = "Changing a firma Record",
};

void RegisterCarrierWindows() {
  RegisterListWindow(kPerevozshiki);
  RegisterFormWindow(kPerevozshikiUp);
  RegisterListWindow(kPerevozTransp);
  RegisterFormWindow(kPerevozTranspUp);
}

}  // namespace kel
