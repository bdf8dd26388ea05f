// Commands a list offers beyond its own buttons and keys ("Выгрузить...",
// "Печать заявки", "Копировать заявку"): registered once by the
// application, each offered by the lists it applies to, in the list's
// context menu and through its shortcut while the list has the focus. A
// command runs in the list's window context, so the record buffers and open
// tables it works on are that window's.
#pragma once

#include <functional>
#include <string>

#include "framework/list_panel.h"

namespace kel {

struct ListCommand {
  std::string text;      // as the menu shows it, with "&" accelerator
  std::string shortcut;  // a key sequence ("Ctrl+E"), "" for none
  // Which lists offer it; null: every list.
  std::function<bool(const ListPanel&)> offered;
  std::function<void(ListPanel&)> run;
};

// Adds a command for the lists built from now on, after those added before.
void RegisterListCommand(ListCommand command);
// Forgets every command (tests).
void ClearListCommands();

// Puts the commands that `panel` offers into its view's context menu.
void InstallListCommands(ListPanel* panel);

// The commands of office work on lists: the export of any list, and for the
// order lists the print of the highlighted order and its copy into a new
// order opened in the list's form.
void RegisterOfficeListCommands();

}  // namespace kel
