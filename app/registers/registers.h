// Every register window of the application, registered under its procedure
// name so that the frame's menu and the windows that call them find them.
#pragma once

namespace kel {

void RegisterRegisterWindows();

// Adds a few carrier firms, vehicle models and body types to the current
// directory's tables (for the pictures of the windows and the tests; the
// dictionary must be initialised). False when a table could not be written.
bool FillRegisterSamples();

}  // namespace kel
