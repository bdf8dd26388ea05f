// Every register window of the application, registered under its procedure
// name so that the frame's menu and the windows that call them find them.
#pragma once

namespace kel {

void RegisterRegisterWindows();

// Adds a few carrier firms, vehicle models and body types to the current
// directory's tables (for the pictures of the windows and the tests; the
// dictionary must be initialised). False when a table could not be written.
bool FillRegisterSamples();
// After FillRegisterSamples: the four firms' telephones and addresses, and
// five transport units of theirs (1 and 2 of ТрансАвто, 3 of Магистраль, 4
// of СеверТранс, 5 of Волга-Карго). False when a table could not be
// written.
bool FillTransportSamples();

}  // namespace kel
