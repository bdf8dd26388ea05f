// Pictures of the windows: `kelvaro --screenshots DIR` fills a fixture
// directory of its own with a few records, opens every declared window over
// it (lists as from the menu, pickers to select, forms to change the first
// record, each tab of a form in turn), the office windows (report, search,
// the print preview of an order) and the frame with a list open in it,
// and writes one PNG per window and tab into DIR. It runs on the offscreen
// platform and touches no table of the current directory.
#pragma once

#include <QString>

class QApplication;

namespace kel {

// Answers the exit status: 0, or 1 when a window could not be opened or a
// picture not written (told on stderr).
int RunScreenshots(QApplication& app, const QString& directory);

}  // namespace kel
