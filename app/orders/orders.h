// The order windows: the current order list, the order form, the
// suitable-transport picker and the archive, registered under their
// procedure names; and sample transport units and orders for the pictures
// of the windows.
#pragma once

namespace kel {

void RegisterOrderWindows();

// Adds a few orders, current and completed, naming the sample transport
// units of the registers; false when a write fails.
bool FillOrderSamples();

}  // namespace kel
