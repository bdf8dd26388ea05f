// Test main with a QApplication (tests run with QT_QPA_PLATFORM=offscreen).
//
// Run as "TEST --kel-station COMMAND ..." the program is instead another
// station of the current directory's tables, going through the table
// handles as the application does, and ends with status 0 when the command
// did what it says (1 when it did not, 2 on a bad command line):
//   add TABLE NAME [CITY]     adds a record named NAME (a customer in CITY)
//   rename TABLE NUMBER NAME  renames record NUMBER
//   delete TABLE NUMBER       deletes record NUMBER (with its cascade)
//   expect TABLE NUMBER NAME  succeeds when record NUMBER is named NAME
// TABLE is a label ("GOROD"), NAME UTF-8. Tests start it with exec, so that
// it shares no file or lock with the test process.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/dictionary/handles.h"
#include "framework/core/error_reporter.h"
#include "framework/core/field_values.h"
#include "registers/support/station_records.h"
#include "framework/core/text_1251.h"

namespace {

using namespace kel;

using test::FetchNumber;
using test::Slot;

int Station(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string command = argv[0];
  auto table = dict::FindTable(argv[1]);
  if (!table) return 2;
  const std::string prefix = dict::Decl(*table).prefix;
  const FieldSlot name = Slot(*table, prefix + ":NOM");
  ErrorReporter::Init();
  dict::Init(ErrorReporter::Shared());
  dict::RelationHandle& h = dict::Relation(*table);
  if (!h.Open()) return 1;
  uint8_t* buffer = h.file().Buffer();
  std::string ansi, error;
  int status = 1;
  if (command == "add" && argc >= 3 && Utf8ToAnsi(argv[2], &ansi, &error)) {
    h.file().ClearBuffer();
    if (argc >= 4) PutNumber(Slot(*table, prefix + ":NUMGOR"), buffer, std::atoll(argv[3]));
    if (h.StartInsert() && PutStringBytes(name, buffer, ansi) &&
        h.ConfirmInsert() == dict::WriteOutcome::kDone)
      status = 0;
  } else if (command == "rename" && argc >= 4 && Utf8ToAnsi(argv[3], &ansi, &error)) {
    if (FetchNumber(*table, std::atoll(argv[2])) && PutStringBytes(name, buffer, ansi) &&
        h.Update() == dict::WriteOutcome::kDone)
      status = 0;
  } else if (command == "delete" && argc >= 3) {
    if (FetchNumber(*table, std::atoll(argv[2])) && h.Delete()) status = 0;
  } else if (command == "expect" && argc >= 4) {
    if (FetchNumber(*table, std::atoll(argv[2])) && AnsiToUtf8(StringBytes(name, buffer)) == argv[3])
      status = 0;
  } else {
    status = 2;
  }
  h.Close();
  dict::Release();
  ErrorReporter::Release();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--kel-station") == 0) return Station(argc - 2, argv + 2);
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
