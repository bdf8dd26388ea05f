/*
 * Declares the order form and the button actions it uses. Each picker follows one path: Take puts
 * the typed values into the order's record buffer, and CallWindow opens a select window. Its
 * callback, on kResponseCompleted, copies fields from the picked table's record buffer into the
 * order buffer inside the form's context, then reloads the form and focuses the filled field.
 * CopyBytes copies by field slot, padding strings with spaces and passing other types as numbers.
 * The transport pick also sets the form's own filter bindings first and rounds capacity to whole
 * tonnes.
 */
#include "app/orders/order_form.h"

#include "app/orders/order_limits.h"

#include "app/dictionary/handles.h"
#include "app/office/order_document_view.h"
#include "app/windows/behaviour.h"
#include "framework/core/field_values.h"
#include "framework/form_window.h"

namespace kel {

using dict::TableId;

int64_t WholeTonnes(int64_t hundredths) {
  // Adding 50 to the magnitude before integer division rounds halves up: 1250 → 1300/100 = 13,
  // 1249 → 1299/100 = 12. Negatives are done on their magnitude and negated, -1250 → -13, because
  // C++ division truncates toward zero and would treat them differently.
  return hundredths >= 0 ? (hundredths + 50) / 100 : -((-hundredths + 50) / 100);
}

namespace {

// Resolves a field name to its slot (offset, size and type) in the table's declared record layout.
FieldSlot Slot(TableId table, const char* field) {
  const TableDecl& d = dict::Decl(table);
  return SlotOf(d.fields[size_t(d.FieldIndex(field))]);
}

// Copies a field of the same type and size from one record to another.
void CopyBytes(TableId from, const char* from_field, TableId to, const char* to_field) {
  const FieldSlot s = Slot(from, from_field), t = Slot(to, to_field);
  // Both buffers are the current records of their table files, so the source is whatever record
  // the picker left there.
  const uint8_t* source = dict::File(from).Buffer() + s.offset;
  uint8_t* target = dict::File(to).Buffer() + t.offset;
  // The target is blanked with spaces first, so a shorter source leaves trailing spaces and a
  // longer one is cut. For example, 30 bytes into a 50-byte field leaves 20 spaces.
  if (s.type == FieldType::kString && t.type == FieldType::kString) {
    std::fill_n(target, t.size, uint8_t(' '));
    std::copy_n(source, std::min(s.size, t.size), target);
    return;
  }
  // Any other pairing goes through GetNumber and PutNumber as a number value.
  PutNumber(t, dict::File(to).Buffer(), GetNumber(s, dict::File(from).Buffer()));
}

// Takes the form, calls `picker` to select and, on a pick, runs `copy` in
// the form's context; shows the record again either way.
void Pick(FormWindow& form, const char* picker, void (*copy)(), const char* focus) {
  // When Take refuses a value the picker is never opened.
  if (!form.Take()) return;
  // The callback runs after Pick returns, so it captures the form through a pointer.
  FormWindow* f = &form;
  CallWindow(f, picker, kRequestSelect, [f, copy, focus](uint8_t response) {
    // The copy runs only on a completed pick, and inside the form's context, so dict::File reaches
    // the buffers of that context.
    if (response == kResponseCompleted) f->InContext(copy);
    // Load runs on every response, so the form always shows the buffer as it now stands.
    f->Load();
    if (QWidget* w = f->FieldWidget(focus)) w->setFocus();
  });
}

// The captureless lambdas convert to the plain function pointer that Pick takes.
void PickCustomer(FormWindow& form) {
  Pick(form, "KlientSelect",
       [] { CopyBytes(TableId::kKlient, "KLI:NOM", TableId::kRabota, "RAB:NOM_KLIENT"); },
       "RAB:NOM_KLIENT");
}

void PickBody(FormWindow& form) {
  Pick(form, "KuzovSelect", [] { CopyBytes(TableId::kKuzov, "KUZ:NOM", TableId::kRabota, "RAB:TIP"); },
       "RAB:TIP");
}

void PickLoadingCity(FormWindow& form) {
  Pick(form, "GorodSelect", [] { CopyBytes(TableId::kGorod, "GOR:NOM", TableId::kRabota, "RAB:GOROD_N"); },
       "RAB:GOROD_N");
}

void PickDestination(FormWindow& form) {
  Pick(form, "GorodSelect", [] { CopyBytes(TableId::kGorod, "GOR:NOM", TableId::kRabota, "RAB:GOROD_K"); },
       "RAB:GOROD_K");
}

// Copies the picked unit from the kPerevoz buffer into the order, field by field.
void CopyTransport() {
  constexpr TableId P = TableId::kPerevoz, R = TableId::kRabota;
  CopyBytes(P, "PER:NUM", R, "RAB:NUM_PEREVOZ");
  CopyBytes(P, "PER:NOM", R, "RAB:NOM_PEREVOZ");
  CopyBytes(P, "PER:NOMFIRMA", R, "RAB:FIRMA_PEREVOZ");
  // PER:GRUZ holds hundredths and RAB:TNF whole tonnes, so 2050 is written as 21.
  PutNumber(Slot(R, "RAB:TNF"), dict::File(R).Buffer(),
            WholeTonnes(GetNumber(Slot(P, "PER:GRUZ"), dict::File(P).Buffer())));
  CopyBytes(P, "PER:V", R, "RAB:VF");
  CopyBytes(P, "PER:VID1", R, "RAB:VID1F");
  CopyBytes(P, "PER:VID2", R, "RAB:VID2F");
  CopyBytes(P, "PER:VID3", R, "RAB:VID3F");
}

void PickTransport(FormWindow& form) {
  // Take runs first so the bindings below read the tonnage, volume and sides just typed, not the
  // stored ones.
  if (!form.Take()) return;
  // The requirements of this order, in this form's own variables: the
  // picker it opens takes them; no other form's picker sees them.
  form.InContext([&] {
    // This buffer now holds the typed values that Take put there.
    const uint8_t* order = dict::File(TableId::kRabota).Buffer();
    FilterBindings& b = form.bindings();
    b.BindNumber("tng", 0).number = GetNumber(Slot(TableId::kRabota, "RAB:TN"), order);
    b.BindNumber("vg", 2).number = GetNumber(Slot(TableId::kRabota, "RAB:V"), order);
    b.BindNumber("vid1g", 0).number = GetNumber(Slot(TableId::kRabota, "RAB:VID1"), order);
    b.BindNumber("vid2g", 0).number = GetNumber(Slot(TableId::kRabota, "RAB:VID2"), order);
    b.BindNumber("vid3g", 0).number = GetNumber(Slot(TableId::kRabota, "RAB:VID3"), order);
  });
  FormWindow* f = &form;
  // Unlike Pick, this call does the binding step above before the picker opens; the response
  // handling is the same.
  CallWindow(f, "TransportSelect", kRequestSelect, [f](uint8_t response) {
    if (response == kResponseCompleted) f->InContext(CopyTransport);
    f->Load();
    if (QWidget* w = f->FieldWidget("RAB:NOM_PEREVOZ")) w->setFocus();
  });
}

// The order document of the order as typed: the form's values go into the
// record first (a value the form refuses prints nothing), saved or not.
void PrintOrder(FormWindow& form) {
  // Take puts the typed values into the record first; a refused value stops here.
  if (!form.Take()) return;
  form.InContext([&] {
    const dict::FileHandle& file = dict::File(TableId::kRabota);
    // Takes the bytes of the order buffer from its start up to record_size, read inside the form's
    // context.
    const dict::RecordImage order(file.Buffer(), file.Buffer() + file.record_size());
    office::PrintOrderRecordCommand(&form, order.data());
  });
}

// Group captions, shared by the fields of each group below.
constexpr const char* kZayavka = "Заявка";
constexpr const char* kLoading = "Загрузка";
constexpr const char* kDestination = "Назначение";

}  // namespace

// WithOrderLimits sets low and high on the RAB:TN and RAB:V entries. The transport name entry
// names RAB:NUM_PEREVOZ in .clears, and the four "..." buttons each name their picker action.
const FormDecl kZayavkaUp = {
    .procedure = "ZayavkaUp",
    .caption = "Update the rabota File",
    .table = TableId::kRabota,
    .tabs = {{.text = "Главная",
              .fields = WithOrderLimits<FormFieldDecl>({
                  {.prompt = "Ид.№:", .field = "RAB:NUM", .picture = "@n_7", .read_only = true},
                  {.kind = FieldKind::kButton, .text = "&Печать заявки", .action = PrintOrder,
                   .use_name = "?ПЕЧАТЬ", .beside = true},
                  {.prompt = "Заказчик:", .field = "RAB:NOM_KLIENT", .picture = "@s50", .group = kZayavka},
                  {.kind = FieldKind::kButton, .text = "...", .action = PickCustomer,
                   .use_name = "?BUTTON3", .beside = true, .group = kZayavka},
                  {.prompt = "Тип кузова:", .field = "RAB:TIP", .picture = "@s50", .group = kZayavka},
                  {.kind = FieldKind::kButton, .text = "...", .action = PickBody,
                   .use_name = "?BUTTON3:5", .beside = true, .group = kZayavka},
                  {.prompt = "Вид загрузки:", .field = "RAB:VID1", .kind = FieldKind::kCheck,
                   .text = "Верхняя", .group = kZayavka},
                  {.field = "RAB:VID2", .kind = FieldKind::kCheck, .text = "Боковая", .beside = true,
                   .group = kZayavka},
                  {.field = "RAB:VID3", .kind = FieldKind::kCheck, .text = "Задняя", .beside = true,
                   .group = kZayavka},
                  // Limits from kOrderLimits (order_limits.h), as in the archive.
                  {.prompt = "Тоннаж:", .field = "RAB:TN", .picture = "@n_7b", .group = kZayavka},
                  {.prompt = "Объем:", .field = "RAB:V", .picture = "@n_7b", .group = kZayavka},
                  {.prompt = "Транспорт:", .field = "RAB:NOM_PEREVOZ", .picture = "@s50",
                   .group = kZayavka, .clears = "RAB:NUM_PEREVOZ"},
                  {.kind = FieldKind::kButton, .text = "...", .action = PickTransport,
                   .use_name = "?BUTTON3:2", .beside = true, .group = kZayavka},
                  {.field = "RAB:FIRMA_PEREVOZ", .picture = "@s50", .kind = FieldKind::kDisplay,
                   .group = kZayavka, .name = "Перевозчик"},
                  {.field = "RAB:NUM_PEREVOZ", .picture = "@n_7", .kind = FieldKind::kDisplay,
                   .beside = true, .group = kZayavka, .name = "№ транспорта"},
                  {.field = "RAB:TNF", .picture = "@n_7", .kind = FieldKind::kDisplay, .beside = true,
                   .group = kZayavka, .name = "Тонн у транспорта"},
                  {.field = "RAB:VF", .picture = "@n_6", .kind = FieldKind::kDisplay, .beside = true,
                   .group = kZayavka, .name = "Объем у транспорта"},
                  {.prompt = "Верхняя", .field = "RAB:VID1F", .picture = "@n1", .kind = FieldKind::kDisplay,
                   .group = kZayavka},
                  {.prompt = "Боковая", .field = "RAB:VID2F", .picture = "@n1", .kind = FieldKind::kDisplay,
                   .beside = true, .group = kZayavka},
                  {.prompt = "Задняя", .field = "RAB:VID3F", .picture = "@n1", .kind = FieldKind::kDisplay,
                   .beside = true, .group = kZayavka},
                  {.prompt = "Город:", .field = "RAB:GOROD_N", .picture = "@s50", .group = kLoading},
                  {.kind = FieldKind::kButton, .text = "...", .action = PickLoadingCity,
                   .use_name = "?BUTTON3:3", .beside = true, .group = kLoading},
                  {.prompt = "Дата план:", .field = "RAB:DATA_N", .picture = "@d17", .group = kLoading},
                  {.prompt = "Дата факт:", .field = "RAB:DATA_NF", .picture = "@d17", .group = kLoading},
                  {.prompt = "Город:", .field = "RAB:GOROD_K", .picture = "@s50", .group = kDestination},
                  {.kind = FieldKind::kButton, .text = "...", .action = PickDestination,
                   .use_name = "?BUTTON3:4", .beside = true, .group = kDestination},
                  {.prompt = "Дата план:", .field = "RAB:DATA_K", .picture = "@d17", .group = kDestination},
                  {.prompt = "Дата факт:", .field = "RAB:DATA_KF", .picture = "@d17",
                   .group = kDestination},
              })}},
    .width = 330,
    .height = 390,
};

// Registered under "ZayavkaUp", the procedure that the current-orders list names as its form.
void RegisterOrderForm() { RegisterFormWindow(kZayavkaUp); }

}  // namespace kel
