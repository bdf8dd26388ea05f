// Field values: the plain text form of every field type, and the typed
// access (numbers, dates, strings) that pictures and filters build on.
#include "framework/core/field_values.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kel {
namespace {

// The slot of one type at offset 0.
FieldSlot Slot(FieldType type, uint32_t size, uint8_t places = 0) { return FieldSlot{type, 0, size, places}; }

// One table row: the slot's type, size and places, the text as typed, whether parsing must
// succeed, and, when it does, the bytes stored and the text read back.
struct ValueCase {
  const char* name;
  FieldType type;
  uint32_t size;
  uint8_t places;
  const char* text;
  bool ok;
  const char* stored_hex;   // expected bytes when ok ("" = not checked)
  const char* formatted;    // expected text back when ok
};

// Renders n bytes as lowercase two-digit hex with no separators, so the result compares directly
// with stored_hex. buf holds two digits plus the NUL that snprintf writes.
std::string HexOf(const uint8_t* p, size_t n) {
  std::string s;
  char buf[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", p[i]);
    s += buf;
  }
  return s;
}

// Each case is parsed into an image filled with a marker byte, then checked three ways: the bytes
// stored, the text formatted back, and that the byte just past the field is untouched.
TEST(FieldValuesTest, ParsesStoresAndFormatsEveryType) {
  const ValueCase cases[] = {
      {"decimal whole", FieldType::kDecimal, 4, 0, "1234567", true, "01234567", "1234567"},
      {"decimal zero", FieldType::kDecimal, 4, 0, "0", true, "00000000", "0"},
      {"decimal empty is zero", FieldType::kDecimal, 4, 0, "", true, "00000000", "0"},
      {"decimal negative", FieldType::kDecimal, 4, 0, "-5", true, "f0000005", "-5"},
      {"decimal minus zero", FieldType::kDecimal, 4, 2, "-0.00", true, "00000000", "0.00"},
      {"decimal places", FieldType::kDecimal, 4, 2, "12.5", true, "00001250", "12.50"},
      {"decimal trailing zeros", FieldType::kDecimal, 4, 2, "3.1000", true, "00000310", "3.10"},
      {"decimal leading point", FieldType::kDecimal, 4, 2, ".75", true, "00000075", "0.75"},
      {"decimal too many places", FieldType::kDecimal, 4, 2, "1.234", false, "", ""},
      {"decimal too many digits", FieldType::kDecimal, 4, 2, "123456", false, "", ""},
      {"decimal most digits", FieldType::kDecimal, 4, 2, "-99999.99", true, "f9999999", "-99999.99"},
      {"decimal words", FieldType::kDecimal, 4, 0, "12a", false, "", ""},
      {"decimal lone point", FieldType::kDecimal, 4, 2, ".", false, "", ""},
      {"decimal comma", FieldType::kDecimal, 4, 2, "1,5", false, "", ""},
      {"byte", FieldType::kByte, 1, 0, "255", true, "ff", "255"},
      {"byte out of range", FieldType::kByte, 1, 0, "256", false, "", ""},
      {"byte negative", FieldType::kByte, 1, 0, "-1", false, "", ""},
      {"short", FieldType::kShort, 2, 0, "-2", true, "feff", "-2"},
      {"ushort too big", FieldType::kUShort, 2, 0, "65536", false, "", ""},
      {"long", FieldType::kLong, 4, 0, "-2147483648", true, "00000080", "-2147483648"},
      {"long too big", FieldType::kLong, 4, 0, "2147483648", false, "", ""},
      {"ulong", FieldType::kULong, 4, 0, "4294967295", true, "ffffffff", "4294967295"},
      {"long with plus", FieldType::kLong, 4, 0, "+1", false, "", ""},
      {"date", FieldType::kDate, 4, 0, "2024-02-29", true, "1d02e807", "2024-02-29"},
      {"no date", FieldType::kDate, 4, 0, "", true, "00000000", ""},
      {"date not leap", FieldType::kDate, 4, 0, "2023-02-29", false, "", ""},
      {"date month 13", FieldType::kDate, 4, 0, "2023-13-01", false, "", ""},
      {"date Russian form", FieldType::kDate, 4, 0, "01.02.2024", false, "", ""},
      {"time", FieldType::kTime, 4, 0, "13:45:07.25", true, "19072d0d", "13:45:07.25"},
      {"time hours out of range", FieldType::kTime, 4, 0, "24:00", false, "", ""},
      {"real reads back exactly", FieldType::kReal, 8, 0, "0.1", true, "9a9999999999b93f", "0.1"},
      {"sreal", FieldType::kSReal, 4, 0, "-2", true, "000000c0", "-2"},
      {"real words", FieldType::kReal, 8, 0, "nan", false, "", ""},
      {"string padded", FieldType::kString, 6, 0, "Омск", true, "ceecf1ea2020", "Омск"},
      {"string exactly full", FieldType::kString, 4, 0, "Тула", true, "d2f3ebe0", "Тула"},
      {"string too long", FieldType::kString, 3, 0, "Тула", false, "", ""},
      {"string outside 1251", FieldType::kString, 10, 0, "\xE2\x98\xBA", false, "", ""},
      {"string keeps leading spaces", FieldType::kString, 5, 0, "  a", true, "2020612020", "  a"},
      {"cstring leaves room for its NUL", FieldType::kCString, 4, 0, "abcd", false, "", ""},
      {"cstring", FieldType::kCString, 4, 0, "abc", true, "61626300", "abc"},
      {"pstring", FieldType::kPString, 4, 0, "ab", true, "02616200", "ab"},
  };
  for (const ValueCase& c : cases) {
    const FieldSlot col = Slot(c.type, c.size, c.places);
    uint8_t image[16];
    // Filling with 0xEE exposes any byte the parser leaves alone, both inside the field, where
    // padding must be written, and at image[c.size]. The largest size here is 10, which keeps that
    // index inside the 16-byte buffer.
    std::memset(image, 0xEE, sizeof image);
    std::string error;
    bool ok = ParseFieldText(col, c.text, image, &error);
    EXPECT_EQ(ok, c.ok) << c.name << ": " << error;
    // A refused text must come with a message. The image is not inspected after a refusal.
    if (!ok) {
      EXPECT_FALSE(error.empty()) << c.name;
      continue;
    }
    // An empty stored_hex skips the byte check; the test looks only at its first character.
    if (*c.stored_hex) {
      EXPECT_EQ(HexOf(image, c.size), c.stored_hex) << c.name;
    }
    // The text read back can differ from the input: "3.1000" with two places comes back as "3.10",
    // "-0.00" as "0.00", and the space padding of strings is trimmed off at the right.
    EXPECT_EQ(FieldText(col, image), c.formatted) << c.name;
    EXPECT_EQ(image[c.size], 0xEE) << c.name << ": wrote past the field";
  }
}

// The message counts characters, not bytes: "Тверь" is 5 letters, though each letter takes two
// bytes in UTF-8.
TEST(FieldValuesTest, StringRefusalSaysHowLong) {
  const FieldSlot col = Slot(FieldType::kString, 3);
  uint8_t image[3];
  std::string error;
  ASSERT_FALSE(ParseFieldText(col, "Тверь", image, &error));
  EXPECT_EQ(error, "5 characters, the field holds 3");
}


// A scaled value carries the field's places as a power of ten: with 2 places, 1250 is 12.50 and -5
// is -0.05.
TEST(FieldValuesTest, NumbersAsScaledValues) {
  struct Case {
    const char* name;
    FieldSlot slot;
    int64_t scaled;
    bool fits;
    const char* text;  // FieldText after PutNumber
  } cases[] = {
      {"decimal whole", Slot(FieldType::kDecimal, 4), 1234567, true, "1234567"},
      {"decimal largest", Slot(FieldType::kDecimal, 4), 9999999, true, "9999999"},
      {"decimal too large", Slot(FieldType::kDecimal, 4), 10000000, false, ""},
      {"decimal least", Slot(FieldType::kDecimal, 4), -9999999, true, "-9999999"},
      {"decimal too small", Slot(FieldType::kDecimal, 4), -10000000, false, ""},
      {"hundredths", Slot(FieldType::kDecimal, 4, 2), 1250, true, "12.50"},
      {"negative hundredths", Slot(FieldType::kDecimal, 4, 2), -5, true, "-0.05"},
      {"zero", Slot(FieldType::kDecimal, 4, 2), 0, true, "0.00"},
      {"byte", Slot(FieldType::kByte, 1), 255, true, "255"},
      {"byte negative", Slot(FieldType::kByte, 1), -1, false, ""},
      {"long", Slot(FieldType::kLong, 4), -2147483648LL, true, "-2147483648"},
      {"string is no number", Slot(FieldType::kString, 4), 1, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t image[8];
    std::memset(image, 0x11, sizeof image);
    // A value outside the field's range is refused before anything is written. The 0x11 marker
    // across all 8 bytes checks this.
    const bool fits = PutNumber(c.slot, image, c.scaled);
    EXPECT_EQ(fits, c.fits);
    if (!fits) {
      for (uint8_t b : image) EXPECT_EQ(b, 0x11);  // untouched
      continue;
    }
    // Every value that fits must read back unchanged and format with the field's places.
    EXPECT_EQ(GetNumber(c.slot, image), c.scaled);
    EXPECT_EQ(FieldText(c.slot, image), c.text);
  }
  int64_t lo, hi;
  // A 4-byte decimal holds 7 digits and one sign nibble, so the range is -9999999 to 9999999
  // whatever the places. The places only move where the point is shown.
  NumberRange(Slot(FieldType::kDecimal, 4, 2), &lo, &hi);
  EXPECT_EQ(lo, -9999999);
  EXPECT_EQ(hi, 9999999);
  // A damaged digit nibble reads modulo 10, as the text shows it; any sign
  // nibble but 0 is negative.
  const uint8_t damaged[4] = {0xF0, 0x00, 0x00, 0x1C};
  // Trace: the high nibble of the first byte is F, which is nonzero, so the value is negative. The
  // last byte 0x1C gives the digit 1 and then 0xC, which reads as 12 mod 10 = 2, so the magnitude
  // is 12.
  EXPECT_EQ(GetNumber(Slot(FieldType::kDecimal, 4), damaged), -12);
  EXPECT_EQ(FieldText(Slot(FieldType::kDecimal, 4), damaged), "-12");
}

// The leap rule shows in the cases: 2000, divisible by 400, has a 29 February, while 1900,
// divisible by 100 only, has none. Month 0, month 13 and year 0 are refused.
TEST(FieldValuesTest, DatesAndCalendar) {
  EXPECT_TRUE(IsCalendarDate({2024, 2, 29}));
  EXPECT_FALSE(IsCalendarDate({2023, 2, 29}));
  EXPECT_FALSE(IsCalendarDate({2024, 2, 31}));
  EXPECT_FALSE(IsCalendarDate({2024, 4, 31}));
  EXPECT_TRUE(IsCalendarDate({2000, 2, 29}));
  EXPECT_FALSE(IsCalendarDate({1900, 2, 29}));
  EXPECT_FALSE(IsCalendarDate({2024, 13, 1}));
  EXPECT_FALSE(IsCalendarDate({2024, 0, 1}));
  EXPECT_FALSE(IsCalendarDate({0, 1, 1}));
  const FieldSlot slot = Slot(FieldType::kDate, 4);
  uint8_t image[4];
  // The stored layout is a day byte, a month byte, then the year in two bytes with the low byte
  // first, so 2024 is image[2] | image[3] << 8.
  PutDateValue(slot, image, DateValue({2024, 3, 5}));
  EXPECT_EQ(image[0], 5);
  EXPECT_EQ(image[1], 3);
  EXPECT_EQ(image[2] | (image[3] << 8), 2024);
  EXPECT_EQ(DateOfValue(GetDateValue(slot, image)), (CalendarDate{2024, 3, 5}));
  EXPECT_EQ(FieldText(slot, image), "2024-03-05");
}

// The slot starts at offset 2 and is 5 bytes long, so writes must land in bytes 2 to 6 only. The
// 'x' fill shows that bytes 0, 1 and 7 stay as they were.
TEST(FieldValuesTest, StringsArePaddedAndTrimmed) {
  const FieldSlot slot{FieldType::kString, 2, 5, 0};
  uint8_t image[8];
  std::memset(image, 'x', sizeof image);
  // Leading spaces are kept and the value is padded with spaces to the field's size. Reading back
  // trims only the trailing spaces.
  ASSERT_TRUE(PutStringBytes(slot, image, " ab"));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(image), 8), "xx ab  x");
  EXPECT_EQ(StringBytes(slot, image), " ab");
  // Six bytes do not fit in five. The refusal leaves the field unchanged, so the old value still
  // reads back.
  EXPECT_FALSE(PutStringBytes(slot, image, "abcdef"));
  EXPECT_EQ(StringBytes(slot, image), " ab");
}

}  // namespace
}  // namespace kel
