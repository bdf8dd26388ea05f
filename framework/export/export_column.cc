/*
 * Builds export columns from table declarations and turns a record image into typed cells.
 * MakeColumn checks the field, the picture and how well they fit once, up front. CellOf then reads
 * each row through the column's slot and picture and sets the cell's kind, empty flag and shown
 * text. PlainNumber formats scaled integers for both the cell text and the CSV writer.
 */
#include "framework/export/export_column.h"

#include <cstdlib>

namespace kel::exporting {

CellKind ExportColumn::kind() const {
  // A number picture over a text field, or a date picture over a non-DATE field, falls back to
  // text.
  if (picture.kind() == Picture::Kind::kNumber && IsWholeOrDecimal(slot)) return CellKind::kNumber;
  if (picture.kind() == Picture::Kind::kDate && slot.type == FieldType::kDate) return CellKind::kDate;
  return CellKind::kText;
}

double ExportColumn::CharacterWidth() const {
  // Example: 40 dialog units give 10 characters, while 6 units give 1.5, which is raised to the
  // minimum of 2.
  double chars = width / 4.0;
  return chars < 2 ? 2 : chars;
}

std::optional<ExportColumn> MakeColumn(const TableDecl& table, std::string header, std::string_view field,
                                       std::string_view picture, int width, std::string group, std::string* error) {
  const int index = table.FieldIndex(field);
  // Group fields have no value of their own to write, so they are refused like unknown names.
  if (index < 0 || table.fields[size_t(index)].type == FieldType::kGroup) {
    if (error) *error = "no field '" + std::string(field) + "' in table " + table.label;
    return std::nullopt;
  }
  std::string why;
  std::optional<Picture> parsed = Picture::Parse(picture, &why);
  if (!parsed) {
    if (error) *error = std::string(field) + ": " + why;
    return std::nullopt;
  }
  ExportColumn column;
  column.header = std::move(header);
  column.group = std::move(group);
  column.slot = SlotOf(table.fields[size_t(index)]);
  column.picture = *parsed;
  column.width = width;
  // Suits needs the built slot, so the column is filled in before this check.
  if (!parsed->Suits(column.slot)) {
    if (error) *error = std::string(field) + ": picture '" + std::string(picture) + "' does not suit the field";
    return std::nullopt;
  }
  return column;
}

std::string PlainNumber(int64_t scaled, int places, char point) {
  std::string out;
  // Negating in unsigned arithmetic keeps INT64_MIN from overflowing.
  uint64_t magnitude = scaled < 0 ? uint64_t(0) - uint64_t(scaled) : uint64_t(scaled);
  std::string digits = std::to_string(magnitude);
  if (places > 0) {
    // Pads so that at least one whole digit remains: scaled 5 with 2 places becomes "005", then
    // "0.05".
    if (digits.size() <= size_t(places)) digits.insert(0, size_t(places) + 1 - digits.size(), '0');
    // Example: -1250 with 2 places and ',' gives "12,50", and the sign below makes "-12,50".
    digits.insert(digits.size() - size_t(places), 1, point);
  }
  if (scaled < 0) out += '-';
  out += digits;
  return out;
}

Cell CellOf(const ExportColumn& column, const uint8_t* record) {
  Cell cell;
  cell.kind = column.kind();
  switch (cell.kind) {
    case CellKind::kNumber:
      cell.scaled = GetNumber(column.slot, record);
      cell.places = column.places();
      // Only a zero under a blank-zero picture is empty. Other zeros are written as 0.
      cell.empty = column.picture.blank_zero() && cell.scaled == 0;
      // The text uses '.' regardless of the point a writer chooses for the number itself.
      cell.text = cell.empty ? std::string() : PlainNumber(cell.scaled, cell.places, '.');
      break;
    case CellKind::kDate: {
      const uint32_t value = GetDateValue(column.slot, record);
      // A stored 0 means no date: the cell is empty and its text stays "".
      if (value == 0) {
        cell.empty = true;
        break;
      }
      cell.date = DateOfValue(value);
      if (!IsCalendarDate(cell.date)) {
        // A damaged date is shown as its numbers; it cannot be a date cell.
        cell.kind = CellKind::kText;
        cell.text = DisplayText(column.picture, column.slot, record);
        break;
      }
      cell.text = DisplayText(column.picture, column.slot, record);
      break;
    }
    case CellKind::kText:
      cell.text = DisplayText(column.picture, column.slot, record);
      cell.empty = cell.text.empty();
      break;
  }
  return cell;
}

}  // namespace kel::exporting
