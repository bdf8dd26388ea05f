// Test main with a QApplication (tests run with QT_QPA_PLATFORM=offscreen).
//
// Run as "TEST --kel-station COMMAND ..." the program is instead another
// station of the current directory's tables, going through the table
// handles as the application does, and ends with status 0 when the command
// did what it says (1 when it did not, 2 on a bad command line):
//   set TABLE NUMBER FIELD TEXT   sets a field of record NUMBER (TEXT as
//                                 the field's plain text, UTF-8)
//   delete TABLE NUMBER           deletes record NUMBER
//   orders COUNT CUSTOMER         inserts COUNT orders of CUSTOMER one by
//                                 one, each reserved, then confirmed, as
//                                 the order form does; waits for the file
//                                 "go" to exist before the first
//   reserve                       reserves an order and ends without
//                                 confirming or abandoning it (a station
//                                 whose work stopped)
//   insert-open                   reserves an order as the order form
//                                 does, writes the file "reserved", keeps
//                                 the insert open until the file "done"
//                                 exists, then cancels it
// TABLE is a label ("PEREVOZ"). Tests start it with exec, so that it
// shares no file or lock with the test process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/dictionary/handles.h"
#include "framework/core/error_reporter.h"
#include "framework/core/field_values.h"
#include "registers/support/station_records.h"

namespace {

using namespace kel;

using test::FetchNumber;
using test::Slot;

int Run(dict::TableId table, int argc, char** argv) {
  const std::string command = argv[0];
  dict::RelationHandle& h = dict::Relation(table);
  if (!h.Open()) return 1;
  uint8_t* buffer = h.file().Buffer();
  std::string error;
  if (command == "set" && argc >= 5) {
    if (!FetchNumber(table, std::atoll(argv[2]))) return 1;
    if (!ParseFieldText(Slot(table, argv[3]), argv[4], buffer, &error)) return 2;
    return h.Update() == dict::WriteOutcome::kDone ? 0 : 1;
  }
  if (command == "delete" && argc >= 3) return FetchNumber(table, std::atoll(argv[2])) && h.Delete() ? 0 : 1;
  if (command == "orders" && argc >= 3) {
    while (!std::filesystem::exists("go")) usleep(1000);
    for (int i = 0; i < std::atoi(argv[1]); ++i) {
      h.file().ClearBuffer();
      if (!h.StartInsert()) return 1;
      if (!ParseFieldText(Slot(table, "RAB:NOM_KLIENT"), argv[2], buffer, &error)) return 2;
      if (h.ConfirmInsert() != dict::WriteOutcome::kDone) return 1;
    }
    return 0;
  }
  if (command == "reserve") {
    h.file().ClearBuffer();
    if (!h.StartInsert()) return 1;
    _exit(0);  // no close, no abandon: the station stops here
  }
  if (command == "insert-open") {
    h.file().ClearBuffer();
    if (!h.StartInsert()) return 1;
    std::ofstream("reserved").put('1');
    while (!std::filesystem::exists("done")) usleep(1000);
    return h.AbandonInsert(false) ? 0 : 1;
  }
  return 2;
}

int Station(int argc, char** argv) {
  if (argc < 1) return 2;
  const std::string command = argv[0];
  std::optional<dict::TableId> table = dict::TableId::kRabota;
  if (command == "set" || command == "delete") table = argc >= 2 ? dict::FindTable(argv[1]) : std::nullopt;
  if (!table) return 2;
  ErrorReporter::Init();
  dict::Init(ErrorReporter::Shared());
  const int status = Run(*table, argc, argv);
  dict::Relation(*table).Close();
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
