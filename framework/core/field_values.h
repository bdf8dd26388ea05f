// Field values: the stored bytes of a field in a record image (code page
// 1251 in memory) and their plain text form, plus typed access for the
// display pictures and filter expressions.
//
// Stored forms (what the tables hold):
//   DECIMAL  packed: the high nibble of the first byte is the sign (0 = +,
//            anything else -), then 2 * size - 1 decimal digits, most
//            significant first; the last `places` digits are the fraction.
//            A 4-byte field holds 7 digits: -9 999 999 to 9 999 999 with 0
//            places, -99 999.99 to 99 999.99 with 2.
//   STRING   n bytes of code page 1251, padded on the right with spaces
//   BYTE     unsigned 0 to 255
//   DATE     little-endian 32 bits: day in bits 0-7, month in 8-15, year in
//            16-31; 0 = no date
//   and the engine's other types (SHORT, USHORT, LONG, ULONG, TIME, SREAL,
//   REAL, CSTRING, PSTRING), which only the kelstore tool meets.
//
// Plain text forms (FieldText / ParseFieldText), per field type:
//   BYTE, SHORT, USHORT, LONG, ULONG  a whole number within the type's range
//   DECIMAL                           [-]digits[.places], at most the field's
//                                     places after the point and its digits
//                                     in all; written with exactly its places
//   DATE                              yyyy-mm-dd (a real calendar date), or
//                                     empty for "no date" (stored 0)
//   TIME                              hh:mm[:ss[.cc]], or empty for 0
//   SREAL, REAL                       a number; written so it reads back
//                                     exactly
//   STRING                            the text without its trailing spaces;
//                                     longer text than the field is refused
//   CSTRING, PSTRING                  the text; it must leave room for the
//                                     terminator or fit the length byte
// Text is UTF-8; characters without a code page 1251 form are refused
// (text_1251.h). Digits of a damaged DECIMAL above 9 read modulo 10, so
// what is shown is always a number.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "storage/table_decl.h"

namespace kel {

// Where one field element lies in a record image and how it is stored.
struct FieldSlot {
  FieldType type = FieldType::kString;
  uint32_t offset = 0;  // in the record image
  uint32_t size = 0;    // bytes of the element
  uint8_t places = 0;   // DECIMAL: decimal places
};

// The slot of a declared field (its first element).
FieldSlot SlotOf(const FieldDecl& field);

// Blanks a field: a string to spaces, anything else to zero bytes (0, no
// date).
void ClearField(const FieldSlot& slot, uint8_t* image);

// ---- Plain text ----------------------------------------------------------

std::string FieldText(const FieldSlot& slot, const uint8_t* image);
// Parses text into the slot's bytes of the image; false with *error
// ("'abc' is not a whole number", "13 characters, the field holds 10") and
// the image unchanged.
bool ParseFieldText(const FieldSlot& slot, std::string_view text, uint8_t* image, std::string* error);
// True for the types whose text is a number (JSON writes them unquoted).
bool IsNumericType(FieldType type);
// Readable type: "DECIMAL(7,2)", "STRING(50)", "DATE".
std::string FieldTypeName(FieldType type, uint32_t element_size, uint8_t places);

// ---- Numbers -------------------------------------------------------------
// A number is held as a whole count of its smallest unit: a DECIMAL with 2
// places holding 12.50 is 1250 ("scaled" by 10^places).

// Decimal fields wider than this do not fit a 64-bit scaled value.
constexpr uint32_t kMaxDecimalBytes = 9;
// True for BYTE, SHORT, USHORT, LONG, ULONG and DECIMAL of at most
// kMaxDecimalBytes: the numbers GetNumber and PutNumber handle.
bool IsWholeOrDecimal(const FieldSlot& slot);
// The scaled value; 0 for a slot that is not a number.
int64_t GetNumber(const FieldSlot& slot, const uint8_t* image);
// The least and greatest scaled value the slot can hold.
void NumberRange(const FieldSlot& slot, int64_t* lo, int64_t* hi);
// Stores a scaled value; false (image unchanged) when it is out of range.
bool PutNumber(const FieldSlot& slot, uint8_t* image, int64_t scaled);
// 10^n for n <= 18.
int64_t PowerOfTen(int n);

// ---- Dates ---------------------------------------------------------------

struct CalendarDate {
  int year = 0, month = 0, day = 0;
  bool operator==(const CalendarDate&) const = default;
};
bool IsLeapYear(int year);
int DaysInMonth(int year, int month);  // 0 for a month outside 1..12
bool IsCalendarDate(const CalendarDate& d);
// The stored value of a date, and its parts (no check).
uint32_t DateValue(const CalendarDate& d);
CalendarDate DateOfValue(uint32_t value);
uint32_t GetDateValue(const FieldSlot& slot, const uint8_t* image);
void PutDateValue(const FieldSlot& slot, uint8_t* image, uint32_t value);

// ---- Strings -------------------------------------------------------------

// The field's bytes without their trailing spaces (code page 1251).
std::string_view StringBytes(const FieldSlot& slot, const uint8_t* image);
// Stores 1251 bytes padded with spaces; false (image unchanged) when they do
// not fit.
bool PutStringBytes(const FieldSlot& slot, uint8_t* image, std::string_view ansi);

}  // namespace kel
