// Test main with a QApplication (tests run with QT_QPA_PLATFORM=offscreen).
//
// Run as "TEST --kel-station-add NUMBER NAME" the program is instead
// another station of the current directory's tables: it adds city NUMBER
// named NAME (ASCII) to GOROD, opened shared, and ends (status 0 when the
// city was added). Tests start it with exec, so that it shares no file or
// lock with the test process.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/dictionary/table_store.h"
#include "framework/core/field_values.h"

namespace {

int AddCityAsStation(const char* number, const char* name) {
  using namespace kel;
  auto store = dict::MakeFileStore();
  std::unique_ptr<dict::StoredTable> gorod;
  if (store->Open(dict::TableId::kGorod, true, &gorod) != 0) return 1;
  const TableDecl& d = dict::Decl(dict::TableId::kGorod);
  dict::RecordImage r(d.record_length(), ' ');
  if (!PutNumber(SlotOf(d.fields[1]), r.data(), std::atoll(number))) return 2;
  if (!PutStringBytes(SlotOf(d.fields[2]), r.data(), name)) return 3;
  dict::Row row;
  return gorod->Add(r.data(), &row) == 0 ? 0 : 4;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--kel-station-add") == 0) return AddCityAsStation(argv[2], argv[3]);
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
