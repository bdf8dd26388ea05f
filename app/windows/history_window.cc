/*
 * Shows the change history table through two list windows: one record's history and a period
 * across all tables. For one record, `CallRecordHistory` writes the table label and record number
 * into the history file's own buffer, in the caller's context. It then calls `kRecordHistory`,
 * whose range reads those two fields from that buffer, so the buffer must be filled before the
 * window opens. The period window filters on the date bindings `dfrom` and `dto`.
 * `SetHistoryPeriod` sets them, retitles the window and rereads the list. `RegisterHistoryWindows`
 * registers both windows and a Ctrl+H command for lists and for forms.
 */
#include "app/windows/history_window.h"

#include <QDateEdit>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QPushButton>

#include "app/dictionary/handles.h"
#include "app/dictionary/history.h"
#include "app/windows/behaviour.h"
#include "app/windows/form_commands.h"
#include "app/windows/list_commands.h"
#include "framework/core/field_values.h"
#include "framework/form_window.h"
#include "framework/window_starter.h"

namespace kel {
namespace {

using dict::TableId;

// The days the period history shows when it opens: today and the six
// before.
constexpr int kDefaultDays = 7;

// Both declarations use the same columns, so the two windows look alike.
std::vector<ColumnDecl> Columns() {
  return {
      {.header = "Дата", .field = "IST:DATE", .width = 42, .picture = "@d17"},
      {.header = "Время", .field = "IST:TIME", .width = 40, .picture = "@s8"},
      {.header = "Таблица", .field = "IST:TABLE", .width = 34, .picture = "@s8"},
      {.header = "Запись", .field = "IST:RECNUM", .width = 28, .align = Align::kRight, .indent = 1,
       .picture = "@n_7"},
      {.header = "Д/И/У", .field = "IST:ACTION", .width = 22, .align = Align::kCenter, .picture = "@s1"},
      {.header = "Поле", .field = "IST:FIELD", .width = 56, .picture = "@s24"},
      {.header = "Было", .field = "IST:OLD", .width = 100, .picture = "@s200"},
      {.header = "Стало", .field = "IST:NEW", .width = 100, .picture = "@s200"},
      {.header = "Станция", .field = "IST:STATION", .width = 56, .picture = "@s40"},
      {.header = "Пользователь", .field = "IST:USER", .width = 50, .picture = "@s40"},
  };
}

// Both ends are inclusive; `dfrom` and `dto` must match the binding names declared in
// `kPeriodHistory`.
constexpr const char* kPeriodFilter = "(IST:date>=dfrom and IST:date<=dto)";

QDate DateOf(uint32_t value) {
  const CalendarDate d = DateOfValue(value);
  return QDate(d.year, d.month, d.day);
}

uint32_t ValueOf(const QDate& date) { return DateValue({date.year(), date.month(), date.day()}); }

// A missing binding, or one holding a zero date value, falls back to today.
QDate BoundDate(Window& window, const char* name) {
  const FilterVariable* v = window.bindings().FindVariable(name);
  return v && v->date ? DateOf(v->date) : QDate::currentDate();
}

// "&Период...": two dates, the end not before the start; the list is read
// again with them when the user confirms. The dialog does not wait: the
// list goes on until the answer comes.
void AskPeriod(ListPanel& panel) {
  // Only a list window has the bindings to change; any other window gets no dialog.
  auto* window = qobject_cast<ListWindow*>(&panel.window());
  if (!window) return;
  auto* dialog = new QDialog(window);
  dialog->setObjectName(QStringLiteral("?PERIOD"));
  dialog->setWindowTitle(QStringLiteral("Период"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  auto* from = new QDateEdit(BoundDate(*window, "dfrom"), dialog);
  auto* to = new QDateEdit(BoundDate(*window, "dto"), dialog);
  for (QDateEdit* edit : {from, to}) {
    edit->setCalendarPopup(true);
    edit->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
  }
  from->setObjectName(QStringLiteral("?dfrom"));
  to->setObjectName(QStringLiteral("?dto"));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
  auto* layout = new QFormLayout(dialog);
  layout->addRow(QStringLiteral("С:"), from);
  layout->addRow(QStringLiteral("По:"), to);
  layout->addRow(buttons);
  // Runs only when a date changes, so OK stays disabled while the start is even one day after the
  // end.
  auto check = [from, to, buttons] { buttons->button(QDialogButtonBox::Ok)->setEnabled(from->date() <= to->date()); };
  QObject::connect(from, &QDateEdit::dateChanged, dialog, check);
  QObject::connect(to, &QDateEdit::dateChanged, dialog, check);
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  // The lambda checks that the window still exists before it applies the period.
  QPointer<ListWindow> target(window);
  QObject::connect(dialog, &QDialog::accepted, dialog, [target, from, to] {
    if (target) SetHistoryPeriod(target, from->date(), to->date());
  });
  dialog->open();
}

void ShowHighlighted(ListPanel& panel) {
  const dict::Row* row = panel.Current();
  if (!row) return;
  // The record number comes from the highlighted row's own image, not from the table's record
  // buffer.
  const TableId table = panel.decl().table;
  CallRecordHistory(&panel.window(), table, dict::RecordNumber(table, row->record.data()));
}

void ShowFormRecord(FormWindow& form) {
  const TableId table = form.decl().table;
  // A history record has no history of its own, so the command does nothing on a history form.
  if (table == TableId::kIstoria) return;
  CallRecordHistory(&form, table, dict::RecordNumber(table, dict::File(table).Buffer()));
}

}  // namespace

// The parent is the history table itself: the range takes its values from fields that
// `CallRecordHistory` has just written into the history buffer.
const ListDecl kRecordHistory = {
    .procedure = "IstoriaZapisi",
    .caption = "История изменений",
    .table = TableId::kIstoria,
    .columns = Columns(),
    .tabs = {{.text = "По времени", .key = "IST:RECORD_KEY"}},
    // The record is named in the history's own buffer by whoever calls.
    .range = {.link_field = "IST:TABLE",
              .parent = TableId::kIstoria,
              .parent_field = "IST:TABLE",
              .more = {{.link_field = "IST:RECNUM", .parent_field = "IST:RECNUM"}}},
    .updates = false,
    .width = 420,
    .height = 180,
};

const ListDecl kPeriodHistory = {
    .procedure = "Istoria",
    .caption = "История изменений",
    .table = TableId::kIstoria,
    .columns = Columns(),
    .tabs = {{.text = "По времени", .key = "IST:TIME_KEY", .filter = kPeriodFilter},
             {.text = "По записи", .key = "IST:RECORD_KEY", .filter = kPeriodFilter}},
    .bindings = {{.name = "dfrom", .type = FilterType::kDate}, {.name = "dto", .type = FilterType::kDate}},
    .updates = false,
    .width = 420,
    .height = 200,
    .buttons = {{.text = "&Период...", .use_name = "?PERIOD", .action = AskPeriod}},
};

Window* CallRecordHistory(Window* caller, TableId table, int64_t number) {
  // Returns null without opening anything when there is no caller, or when asked for the history
  // of the history table.
  if (!caller || table == TableId::kIstoria) return nullptr;
  Window* opened = nullptr;
  caller->InContext([&] {
    dict::FileHandle& history = dict::File(TableId::kIstoria);
    // Clearing the buffer first means only the label and the number, the two fields the range
    // reads, carry values from this call.
    history.ClearBuffer();
    const TableDecl& hd = history.decl();
    uint8_t* buffer = history.Buffer();
    PutStringBytes(SlotOf(hd.fields[size_t(hd.FieldIndex("IST:TABLE"))]), buffer, dict::Decl(table).label);
    PutNumber(SlotOf(hd.fields[size_t(hd.FieldIndex("IST:RECNUM"))]), buffer, number);
    opened = CallWindow(caller, kRecordHistory.procedure, kRequestView, nullptr);
  });
  // The title is set only once the window exists; record 15 of a table shows "История изменений:
  // <display name> № 15".
  if (opened)
    opened->setWindowTitle(QStringLiteral("История изменений: %1 № %2")
                               .arg(QString::fromStdString(dict::Decl(table).display_name))
                               .arg(number));
  return opened;
}

void SetHistoryPeriod(ListWindow* window, const QDate& from, const QDate& to) {
  window->bindings().SetDate("dfrom", ValueOf(from));
  window->bindings().SetDate("dto", ValueOf(to));
  const QString form = QStringLiteral("dd.MM.yyyy");
  window->setWindowTitle(
      QStringLiteral("История изменений с %1 по %2").arg(from.toString(form), to.toString(form)));
  // The bindings are set before the reload, so the reread uses the new dates; the reload runs in
  // the window's own context.
  window->InContext([&] { window->panel()->Reload(); });
}

void RegisterHistoryWindows() {
  RegisterListWindow(kRecordHistory);
  RegisterListWindow(kPeriodHistory);
  // The period window opens on the last days.
  RegisterWindowProcedure(kPeriodHistory.procedure, [](WindowContext& context) -> QWidget* {
    ListWindow* window = OpenListWindow(context, kPeriodHistory);
    const QDate today = QDate::currentDate();
    // With `kDefaultDays` at 7, `addDays(-6)` gives a period from six days ago through today,
    // seven days in all.
    if (window) SetHistoryPeriod(window, today.addDays(1 - kDefaultDays), today);
    return window;
  });
  // The list command is not offered in the history's own lists.
  RegisterListCommand({"&История изменений", "Ctrl+H",
                       [](const ListPanel& panel) { return panel.decl().table != TableId::kIstoria; },
                       ShowHighlighted});
  RegisterFormCommand({"&История изменений", "Ctrl+H", ShowFormRecord});
}

}  // namespace kel
