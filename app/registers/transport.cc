/*
 * Declares the transport state list and its two unit forms, along with the state-clearing and
 * status-refresh actions their buttons run. The list opens "TransUp" for a unit. Both forms share
 * the vehicle and state rows built by VehicleAndState; they differ in whether the driver,
 * passport, phone and vehicle model can be typed. "Уточнить состояние" runs RefreshTransportStatus
 * with today's date and a progress callback, then reports through the shared ErrorReporter any
 * read error and the count of units left unchanged. "TransportUp" takes the firm's number and name
 * from its caller's firm record.
 */
#include "app/registers/transport.h"

#include <QDate>
#include <QElapsedTimer>
#include <QProgressDialog>
#include <memory>

#include "app/dictionary/handles.h"
#include "app/registers/transport_status.h"
#include "app/windows/behaviour.h"
#include "framework/core/error_reporter.h"
#include "framework/core/field_values.h"
#include "framework/form_window.h"
#include "framework/list_panel.h"

namespace kel {

using dict::TableId;

namespace {

// "X": the state and location blank on the screen (stored only by "Ввод").
void ClearState(FormWindow& form) {
  // When Take fails, nothing is cleared.
  if (!form.Take()) return;
  // Both fields are blanked in the unit file's record buffer, inside the form's own context.
  form.InContext([] {
    const TableDecl& d = dict::Decl(TableId::kPerevoz);
    uint8_t* buffer = dict::File(TableId::kPerevoz).Buffer();
    PutStringBytes(SlotOf(d.fields[size_t(d.FieldIndex("PER:SOST"))]), buffer, "");
    PutStringBytes(SlotOf(d.fields[size_t(d.FieldIndex("PER:MESTO"))]), buffer, "");
  });
  // Reloads the screen from the buffer so that the blanks show.
  form.Load();
}

// How long a refresh runs before it shows its progress.
constexpr int kQuietMs = 500;

// "Уточнить состояние".
void RefreshStatus(ListPanel& list) {
  // The clock decides whether a dialog appears at all: a refresh that ends within kQuietMs never
  // shows one.
  QElapsedTimer clock;
  clock.start();
  std::unique_ptr<QProgressDialog> dialog;
  StatusRefreshOptions options;
  const QDate today = QDate::currentDate();
  // Passed as a DateValue; an open order whose loading date is later than this does not yet make
  // its unit "В пути".
  options.today = DateValue({today.year(), today.month(), today.day()});
  options.progress = [&](uint64_t done, uint64_t total) {
    // Before kQuietMs has passed and while no dialog exists, the callback only lets the refresh go
    // on.
    if (!dialog && clock.elapsed() < kQuietMs) return true;
    if (!dialog) {
      // Application-modal: nothing closes the window under the refresh.
      dialog = std::make_unique<QProgressDialog>(QStringLiteral("Уточнение состояния транспорта..."),
                                                 QStringLiteral("Остановить"), 0, 1000, &list.window());
      dialog->setWindowTitle(QStringLiteral("Состояние транспорта"));
      dialog->setWindowModality(Qt::ApplicationModal);
      // Minimum duration 0, because the delay before showing is already handled by the clock check
      // above.
      dialog->setMinimumDuration(0);
    }
    // For example, 300 done of 1200 sets 250. A zero total sets 0 instead of dividing by zero.
    dialog->setValue(total ? int(done * 1000 / total) : 0);
    // Returning false stops the refresh after its current access or page.
    return !dialog->wasCanceled();
  };
  const StatusRefreshResult result = RefreshTransportStatus(options);
  // The progress dialog is closed before any message is shown.
  dialog.reset();
  ErrorReporter* reporter = ErrorReporter::Shared();
  // Without a shared reporter, the outcome of the refresh is not shown at all.
  if (!reporter) return;
  // A read error and a count of units not updated can both be reported after one refresh.
  if (result.read_error != 0) {
    MessageArgs args;
    args.file = result.read_table;
    args.error_text = dict::Store().ErrorText(result.read_error);
    reporter->Show(MessageId::kStatusReadFailed, args);
  }
  if (result.not_updated > 0) {
    MessageArgs args;
    // The count is passed as text in the message argument.
    args.message = std::to_string(result.not_updated);
    reporter->Show(MessageId::kUnitsNotUpdated, args);
  }
}

}  // namespace

// The name and carrier tabs share PER:NOM_KEY and differ only in their locator. The carrier
// button's filter goes on tab index 1, and "Уточнить состояние" runs RefreshStatus on this list.
const ListDecl kTransport = {
    .procedure = "Transport",
    .caption = "Состояние транспорта",
    .table = TableId::kPerevoz,
    .columns = {{.header = "№№", .field = "PER:NUM", .width = 20, .align = Align::kRight,
                 .indent = 2, .picture = "@n_7"},
                {.header = "№", .field = "PER:NUMFIRMA", .width = 28, .align = Align::kRight,
                 .indent = 2, .picture = "@n_7", .group = "Перевозчик"},
                {.header = "Наименование", .field = "PER:NOMFIRMA", .width = 60, .indent = 1,
                 .picture = "@s50", .group = "Перевозчик"},
                {.header = "Водитель", .field = "PER:NOM", .width = 60, .indent = 1, .picture = "@s50"},
                {.header = "Автомобиль", .field = "PER:MODELAVTO", .width = 60, .indent = 1,
                 .picture = "@s50"},
                {.header = "Кузов", .field = "PER:MODELKUZOV", .width = 60, .indent = 1,
                 .picture = "@s50"},
                {.header = "Тонн", .field = "PER:GRUZ", .width = 22, .align = Align::kRight,
                 .indent = 1, .picture = "@n_7b"},
                {.header = "Объем", .field = "PER:V", .width = 32, .align = Align::kRight,
                 .indent = 1, .picture = "@n_6b"},
                {.header = "вер", .field = "PER:VID1", .width = 15, .align = Align::kCenter,
                 .picture = "@n1b", .group = "Вид загр"},
                {.header = "бок", .field = "PER:VID2", .width = 15, .align = Align::kCenter,
                 .picture = "@n1b", .group = "Вид загр"},
                {.header = "зад", .field = "PER:VID3", .width = 15, .align = Align::kCenter,
                 .picture = "@n1b", .group = "Вид загр"},
                {.header = "Фаворит", .field = "PER:FAVORIT", .width = 15, .align = Align::kCenter,
                 .picture = "@n1b", .header_align = Align::kLeft},
                {.header = "сост.", .field = "PER:SOST", .width = 30, .indent = 1, .picture = "@s7",
                 .group = "Состояние"},
                {.header = "место", .field = "PER:MESTO", .width = 200, .indent = 1,
                 .picture = "@s50", .group = "Состояние"}},
    .tabs = {{.text = "По наименованию", .key = "PER:NOM_KEY", .locator = Locator::kFilterContains},
             {.text = "По перевозчику", .key = "PER:NOM_KEY", .locator = Locator::kFilterStartsWith},
             {.text = "По номеру", .key = "PER:NUM_KEY"}},
    .bindings = {{.name = "numg", .type = FilterType::kNumber}},
    .form = "TransUp",
    .insert = false,
    .update_buttons = false,
    .search_display = true,
    .width = 560,
    .height = 220,
    .control_number = 1,
    .hint = "Browsing Records",
    .buttons = {{.text = "Уточнить состояние", .use_name = "?BUTTON6", .action = RefreshStatus},
                {.text = "Выбор перевозчика", .use_name = "?SELECTGOROD", .calls = "Selectperevozshik",
                 .tab = 1, .filter = "(PER:numfirma=numg)"}},
};

namespace {

// The rows both unit forms share from "Модель Автомобиля:" on; the model
// can be typed only where `model_typed`.
std::vector<FormFieldDecl> VehicleAndState(bool model_typed) {
  // The radio values include the three state strings that transport_status.cc compares and writes
  // ("В пути", "Возврат", "Ремонт"), so renaming one here separates the two. Capacity and volume
  // are limited to 0..kMaxCapacity and 0..kMaxVolume, in hundredths.
  return {
      {.prompt = "Модель Автомобиля:", .field = "PER:MODELAVTO", .picture = "@s50",
       .read_only = !model_typed,
       .lookup = {.calls = "AvtoSelect", .field = "AVT:NOM", .use_name = "?BUTTON3"}},
      {.prompt = "Модель кузова:", .field = "PER:MODELKUZOV", .picture = "@s50",
       .lookup = {.calls = "KuzovSelect", .field = "KUZ:NOM", .use_name = "?BUTTON3:2"}},
      {.prompt = "Грузоподъемность:", .field = "PER:GRUZ", .picture = "@n_10b", .low = 0,
       .high = kMaxCapacity, .align = Align::kDecimal},
      {.prompt = "Объем:", .field = "PER:V", .picture = "@n_8b", .low = 0, .high = kMaxVolume,
       .align = Align::kDecimal},
      {.prompt = "Вид загрузки:", .field = "PER:VID1", .kind = FieldKind::kCheck, .text = "верхняя"},
      {.field = "PER:VID2", .kind = FieldKind::kCheck, .text = "боковая", .beside = true},
      {.field = "PER:VID3", .kind = FieldKind::kCheck, .text = "задняя", .beside = true},
      {.field = "PER:FAVORIT", .kind = FieldKind::kCheck, .text = "Фаворит", .beside = true},
      {.prompt = "Текущ. сост.:", .field = "PER:SOST", .kind = FieldKind::kRadio,
       .values = {"Ждет", "Готов", "В пути", "Возврат", "Ремонт"}},
      {.kind = FieldKind::kButton, .text = "X", .action = ClearState, .use_name = "?BUTTON6",
       .beside = true},
      {.prompt = "Местонахождение:", .field = "PER:MESTO", .picture = "@s50",
       .lookup = {.calls = "GorodSelect", .field = "GOR:NOM", .use_name = "?BUTTON5"}},
  };
}

// Takes both vectors by value, so `head` can be extended in place and returned.
std::vector<FormFieldDecl> Joined(std::vector<FormFieldDecl> head, std::vector<FormFieldDecl> tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

}  // namespace

// Id, firm and driver are read-only, and VehicleAndState(false) also locks the model. Body,
// loading kinds, state and place stay editable.
const FormDecl kTransUp = {
    .procedure = "TransUp",
    .caption = "Update the perevoz File",
    .table = TableId::kPerevoz,
    .tabs = {{.text = "Транспорт",
              .fields = Joined(
                  {{.prompt = "Ид.№:", .field = "PER:NUM", .picture = "@n_7", .read_only = true},
                   {.prompt = "Перевозчик:", .field = "PER:NUMFIRMA", .picture = "@n_7", .read_only = true},
                   {.field = "PER:NOMFIRMA", .picture = "@s50", .read_only = true, .beside = true},
                   {.prompt = "Водитель:", .field = "PER:NOM", .picture = "@s50", .read_only = true}},
                  VehicleAndState(false))}},
    .width = 380,
    .height = 210,
};

// Driver, passport, phone and model are editable here. The firm number comes from the caller only
// on insert, while the name comes from the caller on each save.
const FormDecl kTransportUp = {
    .procedure = "TransportUp",
    .caption = "Update the perevoz File",
    .table = TableId::kPerevoz,
    .tabs = {{.text = "Транспорт",
              .fields = Joined(
                  {{.prompt = "Ид.№:", .field = "PER:NUM", .picture = "@n_7", .read_only = true},
                   {.prompt = "Перевозчик:", .field = "PER:NUMFIRMA", .picture = "@n_7", .read_only = true},
                   {.field = "PER:NOMFIRMA", .picture = "@s50", .read_only = true, .beside = true},
                   {.prompt = "Водитель:", .field = "PER:NOM", .picture = "@s50"},
                   {.prompt = "Паспорт:", .field = "PER:PASE", .picture = "@s200"},
                   {.prompt = "Телефон:", .field = "PER:PHONE", .picture = "@s20"}},
                  VehicleAndState(true))}},
    .width = 380,
    .height = 240,
    .from_caller = {{.field = "PER:NUMFIRMA", .from = "FIR:NUM", .insert_only = true},
                    {.field = "PER:NOMFIRMA", .from = "FIR:NOM", .as_saved = true}},
};

// The list refers to "TransUp" by name through its .form.
void RegisterTransportWindows() {
  RegisterListWindow(kTransport);
  RegisterFormWindow(kTransUp);
  RegisterFormWindow(kTransportUp);
}

}  // namespace kel
