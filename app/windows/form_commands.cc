#include "app/windows/form_commands.h"

#include <QAction>
#include <QKeySequence>
#include <vector>

namespace kel {
namespace {

std::vector<FormCommand>& Commands() {
  static std::vector<FormCommand> commands;
  return commands;
}

}  // namespace

void RegisterFormCommand(FormCommand command) {
  // Registered again (the application set up anew): the same one command.
  for (FormCommand& c : Commands()) {
    if (c.text == command.text) {
      c = std::move(command);
      return;
    }
  }
  Commands().push_back(std::move(command));
}

void ClearFormCommands() { Commands().clear(); }

void InstallFormCommands(FormWindow* form) {
  for (const FormCommand& command : Commands()) {
    auto* action = new QAction(QString::fromStdString(command.text), form);
    action->setShortcut(QKeySequence(QString::fromStdString(command.shortcut)));
    // The form's and its fields', not another window's.
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    auto run = command.run;
    QObject::connect(action, &QAction::triggered, form, [form, run] { form->InContext([&] { run(*form); }); });
    form->addAction(action);
  }
}

}  // namespace kel
