#include "app/windows/list_commands.h"

#include <QAction>
#include <QHeaderView>
#include <QKeySequence>
#include <vector>

#include "app/dictionary/handles.h"
#include "app/office/order_copy.h"
#include "app/office/order_document_view.h"
#include "app/windows/behaviour.h"
#include "framework/export/list_export.h"
#include "framework/list_view.h"
#include "framework/row_editor.h"
#include "framework/window.h"

namespace kel {
namespace {

std::vector<ListCommand>& Commands() {
  static std::vector<ListCommand> commands;
  return commands;
}

constexpr const char kOrderForm[] = "ZayavkaUp";

bool IsOrderList(const ListPanel& panel) { return panel.decl().table == dict::TableId::kRabota; }

int64_t OrderNumber(const dict::Row& row) {
  const TableDecl& d = dict::Decl(dict::TableId::kRabota);
  return GetNumber(SlotOf(d.fields[size_t(d.FieldIndex("RAB:NUM"))]), row.record.data());
}

}  // namespace

void RegisterListCommand(ListCommand command) { Commands().push_back(std::move(command)); }

void ClearListCommands() { Commands().clear(); }

void InstallListCommands(ListPanel* panel) {
  QWidget* view = panel->view();
  for (const ListCommand& command : Commands()) {
    if (command.offered && !command.offered(*panel)) continue;
    auto* action = new QAction(QString::fromStdString(command.text), view);
    if (!command.shortcut.empty()) {
      action->setShortcut(QKeySequence(QString::fromStdString(command.shortcut)));
      action->setShortcutContext(Qt::WidgetShortcut);  // this list's, not the window's other lists'
    }
    auto run = command.run;
    QObject::connect(action, &QAction::triggered, panel, [panel, run] {
      panel->window().InContext([&] { run(*panel); });
    });
    view->addAction(action);
  }
  if (!view->actions().isEmpty()) view->setContextMenuPolicy(Qt::ActionsContextMenu);
}

void RegisterOfficeListCommands() {
  ClearListCommands();
  // Every row of the list's order, its columns as on screen.
  RegisterListCommand({"&Выгрузить...", "Ctrl+E", nullptr, [](ListPanel& panel) {
                         exporting::ExportListWindow(&panel.window(), panel.window().windowTitle(),
                                                     *panel.model(), panel.view()->horizontalHeader(),
                                                     dict::File(panel.decl().table).Stored());
                       }});
  RegisterListCommand({"&Печать заявки", "Ctrl+P", IsOrderList, [](ListPanel& panel) {
                         if (const dict::Row* row = panel.Current())
                           office::PrintOrderCommand(&panel.window(), OrderNumber(*row));
                       }});
  // A copy is an insert: the list's own form opens on it (the order form
  // for the archive, which has none: a copy has no dates, so it is a
  // current order), and "Отмена" there removes it.
  RegisterListCommand({"&Копировать заявку", "Ctrl+D",
                       [](const ListPanel& panel) {
                         return IsOrderList(panel) && panel.decl().insert &&
                                (*panel.decl().form || panel.decl().in_place);
                       },
                       [](ListPanel& panel) {
                         const dict::Row* row = panel.Current();
                         if (!row || !panel.updates_offered() || panel.select_mode()) return;
                         // A row open in the in-place editor keeps the record buffer.
                         if (auto* editor = panel.findChild<RowEditor*>(); editor && editor->editing()) return;
                         const dict::RecordImage source = row->record;
                         InsertFromList(
                             &panel,
                             [source](uint8_t* record) { office::CopyOrderRequest(source.data(), record); },
                             *panel.decl().form ? nullptr : kOrderForm);
                       }});
}

}  // namespace kel
