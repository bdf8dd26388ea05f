// Field access by name on the dictionary's record images, for the office
// functions that read orders and registers field by field.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/dictionary/tables.h"
#include "framework/core/field_values.h"

namespace kel::office {

// The slot of a field of a table ("RAB:NOM_KLIENT"); the names are the
// dictionary's, so an unknown one is a programming error (it aborts).
FieldSlot Slot(dict::TableId table, std::string_view field);
// The index of a key ("RAB:KLIENT_KEY"); aborts on an unknown one.
int KeyIndex(dict::TableId table, std::string_view key);

// A string field as UTF-8, without trailing spaces.
std::string Text(const FieldSlot& slot, const uint8_t* record);
// A number field's scaled value.
inline int64_t Number(const FieldSlot& slot, const uint8_t* record) { return GetNumber(slot, record); }
// A date field's stored value (0: no date).
inline uint32_t Date(const FieldSlot& slot, const uint8_t* record) { return GetDateValue(slot, record); }

// "dd.MM.yyyy", "" for no date, the numbers as they stand for a damaged one.
std::string DateText(uint32_t value);
// A number with its places, a decimal comma, no grouping: "12,50".
std::string NumberText(int64_t scaled, int places);

}  // namespace kel::office
