// kelvaro: the freight-forwarding dispatcher's application. The table files
// live in the current working directory.
#include <stdlib.h>

#include <cstdio>

#include <QApplication>

#include "app/main/screenshots.h"
#include "app/main/startup.h"

int main(int argc, char** argv) {
  // "--help" and "--version" answer before any window system is touched, so
  // they work on a console without a display.
  if (const char* text = kel::ConsoleAnswer(argc, argv)) {
    std::fputs(text, stdout);
    return 0;
  }
  // The pictures of the windows are drawn off screen.
  if (kel::WantsScreenshots(argc, argv)) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  const kel::ProgramOptions options = kel::ParseOptions(QApplication::arguments());
  if (!options.screenshots.isEmpty()) return kel::RunScreenshots(app, options.screenshots);
  return kel::RunProgram(app, options);
}
