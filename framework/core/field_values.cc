/*
 * Converts the fields of a fixed-layout record image to and from text, integers, dates and raw
 * string bytes. Each operation takes a FieldSlot (type, offset, size and places, made by SlotOf)
 * and reads or writes bytes at image + offset: integers little-endian, dates and times packed into
 * 32 bits, and decimals as packed digits with a sign nibble. FieldText and ParseFieldText are the
 * text pair, with strings passing through the code page 1251 converters. GetNumber, NumberRange
 * and PutNumber give the scaled-integer view of whole and decimal fields. Errors come back as
 * English text in *error.
 */
#include "framework/core/field_values.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "framework/core/text_1251.h"

namespace kel {
namespace {

uint64_t GetLE(const uint8_t* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= uint64_t(p[i]) << (8 * i);
  return v;
}

// Writes the low n bytes of v, least significant first, and drops higher bits, so a short of -2
// passed as uint64_t is stored as FE FF.
void PutLE(uint8_t* p, size_t n, uint64_t v) {
  for (size_t i = 0; i < n; ++i) p[i] = uint8_t(v >> (8 * i));
}

std::string Quoted(std::string_view s) { return "'" + std::string(s) + "'"; }

bool ParseInteger(std::string_view text, int64_t lo, int64_t hi, int64_t* out, std::string* error) {
  std::string s(text);
  // Empty text stands for 0.
  if (s.empty()) {
    *out = 0;
    return true;
  }
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(s.c_str(), &end, 10);
  // Refuses text with no digits, with trailing characters, or with a leading space or '+' (all of
  // which strtoll would skip or accept), so "-5" passes but " 5" and "+5" do not.
  if (end == s.c_str() || *end != '\0' || s[0] == ' ' || s[0] == '+') {
    *error = Quoted(text) + " is not a whole number";
    return false;
  }
  // ERANGE catches values beyond long long before the bounds check; "300" for a byte (0 to 255) is
  // out of range.
  if (errno == ERANGE || v < lo || v > hi) {
    *error = Quoted(text) + " is out of range (" + std::to_string(lo) + " to " + std::to_string(hi) + ")";
    return false;
  }
  *out = v;
  return true;
}

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The digits of a packed decimal, most significant first (damaged nibbles
// above 9 modulo 10), and its sign.
std::string DecimalDigits(const uint8_t* p, uint32_t size, bool* negative) {
  *negative = (p[0] >> 4) != 0;
  std::string digits;
  // The first byte's high nibble is the sign, so only its low nibble is a digit: a size-3 field
  // yields 1 + 2*2 = 5 digits.
  digits += char('0' + (p[0] & 0x0F) % 10);
  for (uint32_t i = 1; i < size; ++i) {
    digits += char('0' + (p[i] >> 4) % 10);
    digits += char('0' + (p[i] & 0x0F) % 10);
  }
  return digits;
}

// Packs `digits` (exactly 2 * size - 1 of them) with a sign; a zero value is
// never stored negative.
void PackDecimal(uint8_t* p, uint32_t size, const std::string& digits, bool negative) {
  bool zero = digits.find_first_not_of('0') == std::string::npos;
  // Any nonzero high nibble reads back as negative; 0xF0 is what gets written.
  p[0] = uint8_t(((negative && !zero) ? 0xF0 : 0x00) | (digits[0] - '0'));
  // Digit 2i-1 fills the high nibble and digit 2i the low nibble of byte i, so size 2 with "123"
  // gives bytes 01 23.
  for (uint32_t i = 1; i < size; ++i) p[i] = uint8_t(((digits[2 * i - 1] - '0') << 4) | (digits[2 * i] - '0'));
}

std::string FormatDecimal(const uint8_t* p, uint32_t size, uint8_t places) {
  if (size == 0) return "0";
  // Places are capped at the digit count, so at most every digit is fraction.
  if (places > 2 * size - 1) places = uint8_t(2 * size - 1);
  bool negative;
  std::string digits = DecimalDigits(p, size, &negative);
  size_t first = digits.find_first_not_of('0');
  size_t n = digits.size();
  // Size 2, places 1 and bytes F1 23 give digits "123", whole "12", frac "3" and "-12.3". Leading
  // zeros of the whole part are dropped but "0" stays, and a minus appears only if some digit is
  // nonzero.
  std::string whole = digits.substr(0, n - places);
  std::string frac = digits.substr(n - places);
  size_t nz = whole.find_first_not_of('0');
  whole = nz == std::string::npos ? "0" : whole.substr(nz);
  std::string out;
  if (negative && first != std::string::npos) out += '-';
  out += whole;
  if (places) out += "." + frac;
  return out;
}

bool ParseDecimal(std::string_view text, uint32_t size, uint8_t places, uint8_t* p, std::string* error) {
  // size is tested first because 2 * size - 1 is unsigned and wraps when size is 0.
  if (size == 0 || places > 2 * size - 1) {
    *error = "the field's declaration cannot hold a decimal value";
    return false;
  }
  std::string_view s = text;
  bool negative = false;
  if (s.empty()) {
    std::memset(p, 0, size);
    return true;
  }
  if (s[0] == '-') {
    negative = true;
    s.remove_prefix(1);
  }
  std::string_view whole = s, frac;
  size_t dot = s.find('.');
  if (dot != std::string_view::npos) {
    whole = s.substr(0, dot);
    frac = s.substr(dot + 1);
  }
  // Accepts "5", ".5", "5." and "-0.50", but not "." or "-" alone. A second '-' or '.' ends up in
  // a part that fails AllDigits.
  if ((whole.empty() && frac.empty()) || (!whole.empty() && !AllDigits(whole)) ||
      (dot != std::string_view::npos && !frac.empty() && !AllDigits(frac))) {
    *error = Quoted(text) + " is not a decimal number";
    return false;
  }
  // Trailing zeros of the fraction do not count against the places.
  while (!frac.empty() && frac.back() == '0') frac.remove_suffix(1);
  // With places 2, "1.250" trims to "1.25" and fits, but "1.255" fails.
  if (frac.size() > places) {
    *error = Quoted(text) + " has more than " + std::to_string(places) + " decimal place" + (places == 1 ? "" : "s");
    return false;
  }
  size_t nz = whole.find_first_not_of('0');
  // Leading zeros do not count, so "007" needs only one digit of room.
  whole = nz == std::string_view::npos ? std::string_view() : whole.substr(nz);
  const size_t total = 2 * size - 1;
  // total - places is the room before the point: for size 3 and places 2 it is 5 - 2 = 3, so
  // "1234.5" fails.
  if (whole.size() > total - places) {
    *error = Quoted(text) + " has more than " + std::to_string(total - places) + " digits before the point";
    return false;
  }
  // Padded on both sides to exactly total digits: size 3, places 2 and "12.5" give "0" + "12" +
  // "5" + "0" = "01250".
  std::string digits(total - places - whole.size(), '0');
  digits += whole;
  digits += frac;
  digits.append(places - frac.size(), '0');
  PackDecimal(p, size, digits, negative);
  return true;
}

std::string FormatReal(double v, int digits) {
  char buf[64];
  // Tries precisions from digits-2 to digits+2 and stops at the first that reads back equal,
  // compared as float for SREAL (digits 9) and as double for REAL; if none matches, buf keeps the
  // digits+2 form. 0.1f gives "0.1" at precision 7.
  for (int prec = digits - 2; prec <= digits + 2; ++prec) {
    std::snprintf(buf, sizeof buf, "%.*g", prec, v);
    if (digits <= 9 ? float(std::strtod(buf, nullptr)) == float(v) : std::strtod(buf, nullptr) == v) break;
  }
  return buf;
}

}  // namespace

FieldSlot SlotOf(const FieldDecl& field) {
  return FieldSlot{field.type, field.offset, field.element_size, field.places};
}

void ClearField(const FieldSlot& slot, uint8_t* image) {
  // STRING fields clear to spaces, their padding byte; every other type clears to zeros.
  std::memset(image + slot.offset, slot.type == FieldType::kString ? ' ' : 0, slot.size);
}

bool IsNumericType(FieldType type) {
  switch (type) {
    case FieldType::kByte:
    case FieldType::kShort:
    case FieldType::kUShort:
    case FieldType::kLong:
    case FieldType::kULong:
    case FieldType::kDecimal:
    case FieldType::kSReal:
    case FieldType::kReal:
      return true;
    default:
      return false;
  }
}

std::string FieldText(const FieldSlot& slot, const uint8_t* image) {
  const uint8_t* p = image + slot.offset;
  const uint32_t n = slot.size;
  char buf[64];
  switch (slot.type) {
    case FieldType::kByte:
      return std::to_string(p[0]);
    case FieldType::kShort:
      return std::to_string(int16_t(GetLE(p, 2)));
    case FieldType::kUShort:
      return std::to_string(uint16_t(GetLE(p, 2)));
    case FieldType::kLong:
      return std::to_string(int32_t(GetLE(p, 4)));
    case FieldType::kULong:
      return std::to_string(uint32_t(GetLE(p, 4)));
    case FieldType::kDate: {
      uint32_t v = uint32_t(GetLE(p, 4));
      // A zero value shows as empty text, which is also what empty text parses to.
      if (v == 0) return "";
      // The year is in the high 16 bits, followed by the month byte and the day byte.
      std::snprintf(buf, sizeof buf, "%04u-%02u-%02u", v >> 16, (v >> 8) & 0xFF, v & 0xFF);
      return buf;
    }
    case FieldType::kTime: {
      uint32_t v = uint32_t(GetLE(p, 4));
      if (v == 0) return "";
      // From high byte to low: hours, minutes, seconds, hundredths.
      std::snprintf(buf, sizeof buf, "%02u:%02u:%02u.%02u", v >> 24, (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
      return buf;
    }
    case FieldType::kSReal: {
      float f;
      std::memcpy(&f, p, 4);
      return FormatReal(f, 9);
    }
    case FieldType::kReal: {
      double d;
      std::memcpy(&d, p, 8);
      return FormatReal(d, 17);
    }
    case FieldType::kDecimal:
      return FormatDecimal(p, n, slot.places);
    case FieldType::kString: {
      size_t len = n;
      while (len > 0 && p[len - 1] == ' ') --len;
      return AnsiToUtf8(std::string_view(reinterpret_cast<const char*>(p), len));
    }
    case FieldType::kCString: {
      // A CSTRING ends at its first NUL, or at the field end if it has none.
      size_t len = strnlen(reinterpret_cast<const char*>(p), n);
      return AnsiToUtf8(std::string_view(reinterpret_cast<const char*>(p), len));
    }
    case FieldType::kPString: {
      // The length byte is clamped to the bytes after it, so a damaged length cannot read past the
      // field.
      size_t len = n == 0 ? 0 : std::min<size_t>(p[0], n - 1);
      return AnsiToUtf8(std::string_view(reinterpret_cast<const char*>(p + 1), len));
    }
    default: {
      // Types with no text form, such as GROUP and PDECIMAL, show as lowercase hex of their bytes.
      std::string hex;
      for (uint32_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", p[i]);
        hex += buf;
      }
      return hex;
    }
  }
}

bool ParseFieldText(const FieldSlot& slot, std::string_view text, uint8_t* image, std::string* error) {
  uint8_t* p = image + slot.offset;
  const uint32_t n = slot.size;
  int64_t v = 0;
  switch (slot.type) {
    case FieldType::kByte:
      // Each integer is range-checked before it is stored, so the narrowing casts and PutLE lose
      // no value bits.
      if (!ParseInteger(text, 0, 255, &v, error)) return false;
      p[0] = uint8_t(v);
      return true;
    case FieldType::kShort:
      if (!ParseInteger(text, INT16_MIN, INT16_MAX, &v, error)) return false;
      PutLE(p, 2, uint64_t(v));
      return true;
    case FieldType::kUShort:
      if (!ParseInteger(text, 0, UINT16_MAX, &v, error)) return false;
      PutLE(p, 2, uint64_t(v));
      return true;
    case FieldType::kLong:
      if (!ParseInteger(text, INT32_MIN, INT32_MAX, &v, error)) return false;
      PutLE(p, 4, uint64_t(v));
      return true;
    case FieldType::kULong:
      if (!ParseInteger(text, 0, UINT32_MAX, &v, error)) return false;
      PutLE(p, 4, uint64_t(v));
      return true;
    case FieldType::kDate: {
      if (text.empty()) {
        PutLE(p, 4, 0);
        return true;
      }
      if (text.size() != 10 || text[4] != '-' || text[7] != '-' || !AllDigits(text.substr(0, 4)) ||
          !AllDigits(text.substr(5, 2)) || !AllDigits(text.substr(8, 2))) {
        *error = Quoted(text) + " is not a date (yyyy-mm-dd)";
        return false;
      }
      CalendarDate d;
      d.year = std::atoi(std::string(text.substr(0, 4)).c_str());
      d.month = std::atoi(std::string(text.substr(5, 2)).c_str());
      d.day = std::atoi(std::string(text.substr(8, 2)).c_str());
      // An invalid month fails here because DaysInMonth returns 0 for it.
      if (!IsCalendarDate(d)) {
        *error = Quoted(text) + " is not a calendar date";
        return false;
      }
      PutLE(p, 4, DateValue(d));
      return true;
    }
    case FieldType::kTime: {
      if (text.empty()) {
        PutLE(p, 4, 0);
        return true;
      }
      unsigned h = 0, mi = 0, s = 0, cs = 0;
      char tail = 0;
      int got = std::sscanf(std::string(text).c_str(), "%2u:%2u:%2u.%2u%c", &h, &mi, &s, &cs, &tail);
      // Accepts hh:mm, hh:mm:ss and hh:mm:ss.cc, with missing parts left at 0; a character after
      // the hundredths makes got 5 and is refused.
      if (got < 2 || got > 4 || h > 23 || mi > 59 || s > 59 || cs > 99) {
        *error = Quoted(text) + " is not a time (hh:mm:ss.cc)";
        return false;
      }
      PutLE(p, 4, (h << 24) | (mi << 16) | (s << 8) | cs);
      return true;
    }
    case FieldType::kSReal:
    case FieldType::kReal: {
      std::string s(text);
      double d = 0;
      if (!s.empty()) {
        char* end = nullptr;
        errno = 0;
        d = std::strtod(s.c_str(), &end);
        // strtod skips leading whitespace, hence the explicit space check; isfinite refuses "inf",
        // "nan" and overflowing text such as "1e999".
        if (end == s.c_str() || *end != '\0' || !std::isfinite(d) || s[0] == ' ') {
          *error = Quoted(text) + " is not a number";
          return false;
        }
        // A finite double beyond float range would become infinity when narrowed, so SREAL refuses
        // it.
        if (slot.type == FieldType::kSReal && std::fabs(d) > std::numeric_limits<float>::max()) {
          *error = Quoted(text) + " is out of range";
          return false;
        }
      }
      if (slot.type == FieldType::kSReal) {
        float f = float(d);
        std::memcpy(p, &f, 4);
      } else {
        std::memcpy(p, &d, 8);
      }
      return true;
    }
    case FieldType::kDecimal:
      return ParseDecimal(text, n, slot.places, p, error);
    case FieldType::kString:
    case FieldType::kCString:
    case FieldType::kPString: {
      std::string ansi;
      // Converted first, so the length limit counts code page 1251 bytes, one per character.
      if (!Utf8ToAnsi(text, &ansi, error)) return false;
      const FieldType type = slot.type;
      // STRING uses the whole field. CSTRING and PSTRING give up one byte, for the terminator or
      // the length byte, and PSTRING is capped at the 255 a length byte can hold, so CSTRING(10)
      // takes 9 characters.
      size_t room = type == FieldType::kString ? n : (n == 0 ? 0 : n - 1);
      if (type == FieldType::kPString && room > 255) room = 255;
      if (ansi.size() > room) {
        *error = std::to_string(Utf8Length(text)) + " characters, the field holds " + std::to_string(room);
        return false;
      }
      if (type == FieldType::kString) {
        // The whole field is blanked first so no bytes of the old value remain.
        std::memset(p, ' ', n);
        std::memcpy(p, ansi.data(), ansi.size());
      } else if (type == FieldType::kCString) {
        std::memset(p, 0, n);
        std::memcpy(p, ansi.data(), ansi.size());
      } else {
        std::memset(p, 0, n);
        p[0] = uint8_t(ansi.size());
        std::memcpy(p + 1, ansi.data(), ansi.size());
      }
      return true;
    }
    default:
      *error = "fields of type " + FieldTypeName(slot.type, slot.size, slot.places) + " cannot be imported";
      return false;
  }
}

std::string FieldTypeName(FieldType type, uint32_t n, uint8_t places) {
  switch (type) {
    case FieldType::kByte: return "BYTE";
    case FieldType::kShort: return "SHORT";
    case FieldType::kUShort: return "USHORT";
    case FieldType::kDate: return "DATE";
    case FieldType::kTime: return "TIME";
    case FieldType::kLong: return "LONG";
    case FieldType::kULong: return "ULONG";
    case FieldType::kSReal: return "SREAL";
    case FieldType::kReal: return "REAL";
    case FieldType::kDecimal:
    case FieldType::kPDecimal:
      // The digit count comes from the byte size: 3 bytes give DECIMAL(5,places).
      return std::string(type == FieldType::kDecimal ? "DECIMAL(" : "PDECIMAL(") + std::to_string(2 * n - 1) + "," +
             std::to_string(places) + ")";
    case FieldType::kString: return "STRING(" + std::to_string(n) + ")";
    case FieldType::kCString: return "CSTRING(" + std::to_string(n) + ")";
    case FieldType::kPString: return "PSTRING(" + std::to_string(n) + ")";
    case FieldType::kGroup: return "GROUP";
    default: return "type " + std::to_string(int(type));
  }
}

// ---- Numbers ----

int64_t PowerOfTen(int n) {
  int64_t v = 1;
  // Capped at 10^18, the largest power of ten an int64_t holds.
  for (int i = 0; i < n && i < 18; ++i) v *= 10;
  return v;
}

bool IsWholeOrDecimal(const FieldSlot& slot) {
  switch (slot.type) {
    case FieldType::kByte:
      return slot.size >= 1;
    case FieldType::kShort:
    case FieldType::kUShort:
      return slot.size >= 2;
    case FieldType::kLong:
    case FieldType::kULong:
      return slot.size >= 4;
    case FieldType::kDecimal:
      // A slot shorter than its type, a decimal over kMaxDecimalBytes, or places beyond 2 * size -
      // 1 digits are refused, so reads stay inside the slot.
      return slot.size >= 1 && slot.size <= kMaxDecimalBytes && slot.places <= 2 * slot.size - 1;
    default:
      return false;
  }
}

int64_t GetNumber(const FieldSlot& slot, const uint8_t* image) {
  // Returns the raw scaled integer: a DECIMAL(5,2) holding 123.45 gives 12345, and applying places
  // is left to the caller.
  if (!IsWholeOrDecimal(slot)) return 0;
  const uint8_t* p = image + slot.offset;
  switch (slot.type) {
    case FieldType::kByte: return p[0];
    case FieldType::kShort: return int16_t(GetLE(p, 2));
    case FieldType::kUShort: return uint16_t(GetLE(p, 2));
    case FieldType::kLong: return int32_t(GetLE(p, 4));
    case FieldType::kULong: return uint32_t(GetLE(p, 4));
    case FieldType::kDecimal: {
      bool negative;
      std::string digits = DecimalDigits(p, slot.size, &negative);
      int64_t v = 0;
      for (char c : digits) v = v * 10 + (c - '0');
      return negative ? -v : v;
    }
    default: return 0;
  }
}

void NumberRange(const FieldSlot& slot, int64_t* lo, int64_t* hi) {
  *lo = *hi = 0;
  if (!IsWholeOrDecimal(slot)) return;
  switch (slot.type) {
    case FieldType::kByte: *hi = 255; break;
    case FieldType::kShort: *lo = INT16_MIN, *hi = INT16_MAX; break;
    case FieldType::kUShort: *hi = UINT16_MAX; break;
    case FieldType::kLong: *lo = INT32_MIN, *hi = INT32_MAX; break;
    case FieldType::kULong: *hi = UINT32_MAX; break;
    case FieldType::kDecimal:
      *hi = PowerOfTen(int(2 * slot.size - 1)) - 1;
      *lo = -*hi;
      break;
    default: break;
  }
}

bool PutNumber(const FieldSlot& slot, uint8_t* image, int64_t scaled) {
  int64_t lo, hi;
  NumberRange(slot, &lo, &hi);
  // A value out of range is refused and the image is left untouched, not truncated.
  if (!IsWholeOrDecimal(slot) || scaled < lo || scaled > hi) return false;
  uint8_t* p = image + slot.offset;
  switch (slot.type) {
    case FieldType::kByte: p[0] = uint8_t(scaled); break;
    case FieldType::kShort:
    case FieldType::kUShort: PutLE(p, 2, uint64_t(scaled)); break;
    case FieldType::kLong:
    case FieldType::kULong: PutLE(p, 4, uint64_t(scaled)); break;
    case FieldType::kDecimal: {
      const bool negative = scaled < 0;
      uint64_t magnitude = negative ? uint64_t(-scaled) : uint64_t(scaled);
      std::string digits(2 * slot.size - 1, '0');
      // Fills from the right until the value runs out, keeping leading zeros: 42 in size 3 gives
      // "00042".
      for (size_t i = digits.size(); i-- > 0 && magnitude; magnitude /= 10) digits[i] = char('0' + magnitude % 10);
      PackDecimal(p, slot.size, digits, negative);
      break;
    }
    default: return false;
  }
  return true;
}

// ---- Dates ----

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // 0 for a month outside 1 to 12, so IsCalendarDate needs no separate month check.
  if (m < 1 || m > 12) return 0;
  return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

bool IsCalendarDate(const CalendarDate& d) {
  return d.year >= 1 && d.year <= 0xFFFF && d.day >= 1 && d.day <= DaysInMonth(d.year, d.month);
}

uint32_t DateValue(const CalendarDate& d) {
  // Year, month and day take 16, 8 and 8 bits, so for valid dates the unsigned values sort in
  // calendar order.
  return (uint32_t(d.year & 0xFFFF) << 16) | (uint32_t(d.month & 0xFF) << 8) | uint32_t(d.day & 0xFF);
}

CalendarDate DateOfValue(uint32_t v) { return CalendarDate{int(v >> 16), int((v >> 8) & 0xFF), int(v & 0xFF)}; }

uint32_t GetDateValue(const FieldSlot& slot, const uint8_t* image) {
  // A slot shorter than four bytes reads as 0, and PutDateValue leaves it unwritten.
  return slot.size >= 4 ? uint32_t(GetLE(image + slot.offset, 4)) : 0;
}

void PutDateValue(const FieldSlot& slot, uint8_t* image, uint32_t value) {
  if (slot.size >= 4) PutLE(image + slot.offset, 4, value);
}

// ---- Strings ----

std::string_view StringBytes(const FieldSlot& slot, const uint8_t* image) {
  const char* p = reinterpret_cast<const char*>(image + slot.offset);
  // Points into the image without the trailing spaces, so the view lasts only as long as the
  // image.
  size_t len = slot.size;
  while (len > 0 && p[len - 1] == ' ') --len;
  return std::string_view(p, len);
}

bool PutStringBytes(const FieldSlot& slot, uint8_t* image, std::string_view ansi) {
  // Length is in bytes; text longer than the slot is refused without touching the image.
  if (ansi.size() > slot.size) return false;
  uint8_t* p = image + slot.offset;
  std::memset(p, ' ', slot.size);
  std::memcpy(p, ansi.data(), ansi.size());
  return true;
}

}  // namespace kel
