/*
 * Lists a definition's columns, one per element of each field that is neither a group nor an
 * overlay, and names field types for display.
 */
#include "tools/columns.h"

namespace kel::tool {

std::vector<Column> ColumnsOf(const TableDesc& desc) {
  std::vector<Column> out;
  for (const FieldDesc& f : desc.fields) {
    if (f.type == uint8_t(FieldType::kGroup) || f.overlay) continue;
    for (uint32_t e = 0; e < f.element_count; ++e) {
      std::string name = f.name;
      if (f.element_count > 1) name += "[" + std::to_string(e + 1) + "]";
      // Element e starts e element sizes past the field's offset: three 4-byte elements at offset
      // 10 sit at 10, 14 and 18; the field pointer refers into desc, so desc must outlive the
      // result.
      out.push_back(Column{name, &f, FieldSlot{FieldType(f.type), f.offset + e * f.element_size, f.element_size, f.places}});
    }
  }
  return out;
}

std::string TypeName(const FieldDesc& f) { return FieldTypeName(FieldType(f.type), f.element_size, f.places); }

}  // namespace kel::tool
