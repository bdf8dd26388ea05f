// What an export writes for one column of a list: the header as the list
// shows it, the field in the record image, how the value is typed in the
// spreadsheet and how wide the column is.
//
// A column's cells take their type from the picture and the field:
//   number  a number picture over a number field: the stored value with the
//           field's own places (12.50 stays 12.50 even where the list's
//           picture rounds it), formatted with those places; a "b" picture
//           leaves a zero cell showing nothing, as the list does
//   date    a date picture over a DATE field: a date cell, no date an empty
//           cell; a stored value that is no calendar date (a damaged
//           record) is written as the list shows it, as text
//   text    everything else: the text the list shows, without trailing
//           spaces
// Widths are dialog units, a quarter of an average character each, so a
// spreadsheet column gets width / 4 characters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/field_values.h"
#include "framework/core/picture.h"
#include "storage/table_decl.h"

namespace kel::exporting {

enum class CellKind { kNumber, kDate, kText };

struct ExportColumn {
  std::string header;  // UTF-8, as on screen ("дата план")
  std::string group;   // the header over neighbouring columns ("ЗАГРУЗКА"), "" none
  FieldSlot slot;
  Picture picture;
  int width = 40;      // dialog units

  CellKind kind() const;
  // Decimal places of a number cell: the field's own.
  int places() const { return slot.type == FieldType::kDecimal ? slot.places : 0; }
  // Characters of the spreadsheet column.
  double CharacterWidth() const;
};

// A column over the field named `field` ("RAB:DATA_N") of a declared table,
// shown through `picture` ("@d17"). nullopt with *error (English, for the
// programmer: the declaration is wrong) when the field is unknown, the
// picture does not parse or does not suit the field.
std::optional<ExportColumn> MakeColumn(const TableDecl& table, std::string header, std::string_view field,
                                       std::string_view picture, int width, std::string group = std::string(),
                                       std::string* error = nullptr);

// One cell of a row.
struct Cell {
  CellKind kind = CellKind::kText;
  bool empty = false;   // nothing is shown (no date, a zero under "b")
  int64_t scaled = 0;   // numbers: the value times 10^places
  int places = 0;
  CalendarDate date;    // dates
  std::string text;     // text (UTF-8); also the shown form of every cell
};

// The cell of `column` in a record image.
Cell CellOf(const ExportColumn& column, const uint8_t* record);

// Number text with `places` decimals and `point` between the whole part and
// the fraction, no grouping: "-12,50".
std::string PlainNumber(int64_t scaled, int places, char point);

}  // namespace kel::exporting
