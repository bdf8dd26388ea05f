// Record access for the test programs' station mode (support/main.cc of the
// register and order tests): a field's slot by label, and a record fetched
// by its number into its table's buffer, as the handles see them.
#pragma once

#include <string>

#include "app/dictionary/handles.h"
#include "framework/core/field_values.h"

namespace kel::test {

inline FieldSlot Slot(dict::TableId table, const std::string& name) {
  const TableDecl& d = dict::Decl(table);
  return SlotOf(d.fields[size_t(d.FieldIndex(name))]);
}

// Record NUMBER of the table into its buffer.
inline bool FetchNumber(dict::TableId table, long long number) {
  dict::FileHandle& f = dict::File(table);
  const TableDecl& d = dict::Decl(table);
  dict::RecordImage v(d.record_length(), 0);
  PutNumber(SlotOf(d.fields[1]), v.data(), number);
  dict::Row row;
  if (!f.Stored() || f.Stored()->Find(0, v.data(), &row) != 0) return false;
  f.TakeRow(row);
  return true;
}

}  // namespace kel::test
