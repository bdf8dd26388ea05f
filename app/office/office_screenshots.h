// Pictures of the office windows for the screenshot run (`kelvaro
// --screenshots DIR`): the report window by customer and by month, the
// search window with a search made, and the print preview of an order
// document. Run in the run's fixture directory (the current directory),
// to whose tables it adds a carrier firm, its transport units and a few
// orders first.
#pragma once

#include <QString>

namespace kel::office {

// True when every picture was written (failures are told on stderr).
bool SaveOfficeScreenshots(const QString& directory);

}  // namespace kel::office
