// Commands every record form offers beyond its own buttons and keys
// ("История изменений"), the forms' counterpart of the list commands
// (list_commands.h): registered once by the application, each reached
// through its shortcut while the form or any field of it has the focus. A
// command runs in the form's window context, on the form's record buffer.
#pragma once

#include <functional>
#include <string>

#include "framework/form_window.h"

namespace kel {

struct FormCommand {
  std::string text;      // with "&" accelerator
  std::string shortcut;  // a key sequence ("Ctrl+H")
  std::function<void(FormWindow&)> run;
};

// Adds a command for the forms built from now on (one of the same text
// registered before is replaced).
void RegisterFormCommand(FormCommand command);
// Forgets every command (tests).
void ClearFormCommands();
// Gives `form` the commands registered.
void InstallFormCommands(FormWindow* form);

}  // namespace kel
