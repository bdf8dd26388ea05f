// The columns of a stored table as the tool shows them: one per field
// element, with the element's place in the record. The value <-> text
// conversion of each column is that of framework/core/field_values.h.
//
// A GROUP and overlay fields are not columns (their bytes are those of other
// fields); an array field gives one column per element, named "NAME[i]".
#pragma once

#include <string>
#include <vector>

#include "framework/core/field_values.h"
#include "storage/table_desc.h"

namespace kel::tool {

struct Column {
  std::string name;        // field name, with [i] for an array element
  const FieldDesc* field;  // the field
  FieldSlot slot;          // this element's place and storage
};

std::vector<Column> ColumnsOf(const TableDesc& desc);

// Readable type of a field: "DECIMAL(7,2)", "STRING(50)", "DATE".
std::string TypeName(const FieldDesc& f);

}  // namespace kel::tool
