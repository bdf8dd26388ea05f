// The columns of the current order list, declared for an export as the
// list window declares them (headers, fields, pictures, widths, groups),
// and a fixture of orders that exercises every kind of cell.
#pragma once

#include <vector>

#include "framework/export/export_column.h"
#include "office/support/office_fixture.h"

namespace kel::exporting::test {

using office::test::Rec;
using dict::TableId;

struct ColumnSpec {
  const char* header;
  const char* field;
  const char* picture;
  int width;
  const char* group;
};

inline const std::vector<ColumnSpec>& OrderListSpecs() {
  static const std::vector<ColumnSpec> specs = {
      {"№№", "RAB:NUM", "@n_7", 17, ""},
      {"Заказчик", "RAB:NOM_KLIENT", "@s50", 50, ""},
      {"Кузов", "RAB:TIP", "@s50", 40, ""},
      {"Тонн", "RAB:TN", "@n_5", 22, ""},
      {"Объем", "RAB:V", "@n_6", 26, ""},
      {"вер", "RAB:VID1", "@n1b", 15, "Вид загруз"},
      {"бок", "RAB:VID2", "@n1b", 15, "Вид загруз"},
      {"зад", "RAB:VID3", "@n1b", 15, "Вид загруз"},
      {"Перевозчик", "RAB:FIRMA_PEREVOZ", "@s50", 50, ""},
      {"№ транспорта", "RAB:NUM_PEREVOZ", "@n_7", 20, ""},
      {"Водитель", "RAB:NOM_PEREVOZ", "@s50", 50, ""},
      {"город", "RAB:GOROD_N", "@s50", 40, "ЗАГРУЗКА"},
      {"дата план", "RAB:DATA_N", "@d17", 35, "ЗАГРУЗКА"},
      {"дата факт", "RAB:DATA_NF", "@d17", 35, "ЗАГРУЗКА"},
      {"город", "RAB:GOROD_K", "@s50", 40, "ВЫГРУЗКА"},
      {"дата план", "RAB:DATA_K", "@d17", 35, "ВЫГРУЗКА"},
      {"дата факт", "RAB:DATA_KF", "@d17", 35, "ВЫГРУЗКА"},
  };
  return specs;
}

inline std::vector<ExportColumn> OrderListColumns() {
  std::vector<ExportColumn> columns;
  for (const ColumnSpec& s : OrderListSpecs()) {
    std::string error;
    auto c = MakeColumn(dict::Decl(TableId::kRabota), s.header, s.field, s.picture, s.width, s.group, &error);
    EXPECT_TRUE(c) << error;
    if (c) columns.push_back(*c);
  }
  return columns;
}

// Order i of the fixture: names with quotes, ';', a leading '=' and Cyrillic
// of both cases; volumes with hundredths; dates present and absent; every
// fifth order completed (DATA_KF set).
inline Rec FixtureOrder(int i) {
  static const char* const customers[] = {"ООО «Ромашка»", "ЗАО \"Кедр\"; филиал", "=SUM(A1)",
                                          "ип Ёлкин", "Trans-Балт"};
  Rec r(TableId::kRabota);
  r.Num("RAB:NUM", i)
      .Text("RAB:NOM_KLIENT", customers[i % 5])
      .Text("RAB:TIP", i % 2 ? "тент" : "рефрижератор")
      .Num("RAB:TN", i % 40)
      .Num("RAB:V", 1000 + i * 137)
      .Num("RAB:VID1", i % 2)
      .Num("RAB:VID2", (i / 2) % 2)
      .Num("RAB:VID3", 1)
      .Text("RAB:GOROD_N", "Москва")
      .Text("RAB:GOROD_K", i % 3 ? "Санкт-Петербург" : "Казань")
      .Date("RAB:DATA_N", 2024, 1 + i % 12, 1 + i % 28);
  if (i % 4 == 0) r.Date("RAB:DATA_NF", 2024, 1 + i % 12, 2 + i % 27);
  if (i % 5 == 0) r.Date("RAB:DATA_KF", 2024, 2 + i % 11, 3 + i % 25);
  if (i % 3 == 0) {
    r.Text("RAB:FIRMA_PEREVOZ", "Автолайн").Text("RAB:NOM_PEREVOZ", "Петров П.П.").Num("RAB:NUM_PEREVOZ", 100 + i);
  }
  return r;
}

}  // namespace kel::exporting::test
