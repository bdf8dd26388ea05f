/*
 * Resolves dictionary field and key names to slots and key indexes, writing the unknown name and
 * the table's label to stderr and aborting when the dictionary lacks it. It also turns field
 * values into text: strings from the ANSI code page to UTF-8, dates as day.month.year, and scaled
 * numbers through the exporter's plain form with a decimal comma.
 */
#include "app/office/record_fields.h"

#include <cstdio>
#include <cstdlib>

#include "framework/core/text_1251.h"
#include "framework/export/export_column.h"

namespace kel::office {

FieldSlot Slot(dict::TableId table, std::string_view field) {
  const TableDecl& decl = dict::Decl(table);
  const int index = decl.FieldIndex(field);
  if (index < 0) {
    std::fprintf(stderr, "no field %.*s in %s\n", int(field.size()), field.data(), decl.label.c_str());
    std::abort();
  }
  return SlotOf(decl.fields[size_t(index)]);
}

int KeyIndex(dict::TableId table, std::string_view key) {
  const TableDecl& decl = dict::Decl(table);
  const int index = decl.KeyIndex(key);
  if (index < 0) {
    std::fprintf(stderr, "no key %.*s in %s\n", int(key.size()), key.data(), decl.label.c_str());
    std::abort();
  }
  return index;
}

std::string Text(const FieldSlot& slot, const uint8_t* record) { return AnsiToUtf8(StringBytes(slot, record)); }

// Zero means no date and gives an empty string; any other value is printed field by field as
// DateOfValue splits it, without checking that the date exists.
std::string DateText(uint32_t value) {
  if (value == 0) return std::string();
  const CalendarDate d = DateOfValue(value);
  char buf[24];
  std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", d.day, d.month, d.year);
  return buf;
}

std::string NumberText(int64_t scaled, int places) { return exporting::PlainNumber(scaled, places, ','); }

}  // namespace kel::office
