// The tool's columns: one per field element, none for groups and overlays.
#include <gtest/gtest.h>

#include "storage/table_desc.h"
#include "tools/columns.h"

namespace kel::tool {
namespace {

// A field description of one type at offset 0.
FieldDesc Field(FieldType type, uint32_t size, uint8_t places = 0) {
  // Only the type, size, places and name are set; the offset stays at its default.
  FieldDesc f;
  f.type = uint8_t(type);
  // Size equal to element size makes the field a single element, one column.
  f.size = f.element_size = size;
  f.places = places;
  f.name = "F";
  return f;
}

TEST(ColumnsTest, ColumnsSkipGroupsAndOverlaysAndSplitArrays) {
  TableDesc d;
  d.record_length = 12;
  FieldDesc group = Field(FieldType::kGroup, 12);
  group.name = "T:RECORD";
  FieldDesc num = Field(FieldType::kLong, 4);
  num.name = "T:NUM";
  FieldDesc arr = Field(FieldType::kShort, 8);
  arr.name = "T:A";
  arr.offset = 4;
  arr.element_size = 2;
  arr.element_count = 4;
  FieldDesc over = Field(FieldType::kULong, 4);
  over.name = "T:OVER";
  over.overlay = true;
  d.fields = {group, num, arr, over};
  // Five columns: the group and the overlay give none, T:NUM gives one and the four-element array
  // gives four.
  std::vector<Column> cols = ColumnsOf(d);
  ASSERT_EQ(cols.size(), 5u);
  EXPECT_EQ(cols[0].name, "T:NUM");
  EXPECT_EQ(cols[1].name, "T:A[1]");
  EXPECT_EQ(cols[4].name, "T:A[4]");
  // Element 4 of T:A sits at 4 + 3 × 2 = 10.
  EXPECT_EQ(cols[4].slot.offset, 10u);
  EXPECT_EQ(cols[4].slot.size, 2u);
  EXPECT_EQ(cols[4].slot.type, FieldType::kShort);
  // A 4-byte DECIMAL with 2 places is named DECIMAL(7,2), as the schema of PEREVOZ shows for
  // PER:GRUZ.
  EXPECT_EQ(TypeName(Field(FieldType::kDecimal, 4, 2)), "DECIMAL(7,2)");
}

}  // namespace
}  // namespace kel::tool
