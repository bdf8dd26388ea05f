/*
 * Copies the request fields of an order (the kCopied list) from one RABOTA image into another
 * whose other fields are cleared, and starts a RABOTA insert that holds the copy. Both functions
 * copy the source into a local vector first, so the source may be the very buffer that is then
 * cleared and written.
 */
#include "app/office/order_copy.h"

#include <cstring>
#include <vector>

#include "app/dictionary/handles.h"
#include "app/office/record_fields.h"

namespace kel::office {
namespace {

using dict::TableId;

// The request of an order: who, what and where from and to.
constexpr const char* kCopied[] = {"RAB:NOM_KLIENT", "RAB:TIP",  "RAB:TN",       "RAB:V",       "RAB:VID1",
                                   "RAB:VID2",       "RAB:VID3", "RAB:GOROD_N", "RAB:GOROD_K"};

// Spaces for string fields, zeros for the others; group fields and field 0 are not written.
void Clear(const TableDecl& decl, uint8_t* image) {
  for (size_t i = 1; i < decl.fields.size(); ++i) {
    const FieldDecl& f = decl.fields[i];
    if (f.type == FieldType::kGroup) continue;
    std::memset(image + f.offset, f.type == FieldType::kString ? ' ' : 0, f.size());
  }
}

}  // namespace

void CopyOrderRequest(const uint8_t* source, uint8_t* target) {
  const TableDecl& decl = dict::Decl(TableId::kRabota);
  std::vector<uint8_t> copy(source, source + decl.record_length());
  Clear(decl, target);
  for (const char* name : kCopied) {
    const FieldSlot slot = Slot(TableId::kRabota, name);
    std::memcpy(target + slot.offset, copy.data() + slot.offset, slot.size);
  }
}

bool StartOrderCopy(const uint8_t* source) {
  dict::RelationHandle& rabota = dict::Relation(TableId::kRabota);
  // An insert already open answers false before the buffer is touched.
  if (rabota.InsertOpen()) return false;
  dict::FileHandle& file = rabota.file();
  // Copied before ClearBuffer, because `source` may point into that same buffer.
  std::vector<uint8_t> copy(source, source + file.record_size());
  file.ClearBuffer();
  CopyOrderRequest(copy.data(), file.Buffer());
  return rabota.StartInsert();
}

}  // namespace kel::office
