// Display pictures: every picture the windows use, shown over the fields
// they are used with, and entry checked against picture and field.
#include "framework/core/picture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace kel {
namespace {

// Fields as the tables declare them, each at offset 0 of a small image.
const FieldSlot kNum{FieldType::kDecimal, 0, 4, 0};      // GOR:NUM, RAB:TN, ...
// Keeps two decimal places, so scaled values are in hundredths: 1000 displays as "10" under
// "@n_7b", and 1250 as "12,50" under "@n_9.2".
const FieldSlot kHundredths{FieldType::kDecimal, 0, 4, 2};  // PER:GRUZ, PER:V, RAB:V
// One byte with no places: entry refuses a minus sign and a second digit, and "." is refused as a
// fraction.
const FieldSlot kFlag{FieldType::kByte, 0, 1, 0};        // PER:VID1, PER:FAVORIT
const FieldSlot kName{FieldType::kString, 0, 50, 0};     // GOR:NOM
// Only 7 bytes long, so the field's length also caps entry under a wider picture: "@s200" over
// this slot still allows 7 characters.
const FieldSlot kState{FieldType::kString, 0, 7, 0};     // PER:SOST
// A stored value of 0 means no date, and it displays and edits as empty text.
const FieldSlot kDate{FieldType::kDate, 0, 4, 0};        // RAB:DATA_KF

// Fails the current test with the parser's error text if the picture is refused, then returns a
// default Picture so the loop can go on instead of reading an empty optional.
Picture P(const char* text) {
  std::string error;
  std::optional<Picture> p = Picture::Parse(text, &error);
  EXPECT_TRUE(p.has_value()) << text << ": " << error;
  return p.value_or(Picture());
}

// 64 zeroed bytes, room for every slot here (the largest takes 50), so each case starts from known
// bytes.
struct Image {
  uint8_t bytes[64];
  Image() { std::memset(bytes, 0, sizeof bytes); }
};

// The value is scaled by the slot's places: for kHundredths, 750 means 7.50. The test fails if
// PutNumber refuses the value.
Image Number(const FieldSlot& slot, int64_t scaled) {
  Image im;
  EXPECT_TRUE(PutNumber(slot, im.bytes, scaled));
  return im;
}
// The string must already be in code page 1251; its bytes are stored with no conversion.
Image Text(const FieldSlot& slot, const std::string& ansi) {
  Image im;
  EXPECT_TRUE(PutStringBytes(slot, im.bytes, ansi));
  return im;
}
// The raw value is written with nothing checked, so a date such as month 13 can be stored and its
// display tested.
Image Date(uint32_t value) {
  Image im;
  PutDateValue(kDate, im.bytes, value);
  return im;
}

// For each accepted picture: the kind, the width, places after the point, blank zero (a trailing
// 'b'), digit grouping (no '_' after 'n'), and text() giving back the spelling as typed, so
// "@N_9.2" keeps its capital. "@d17" has width 10, the length of DD.MM.YYYY.
TEST(PictureTest, ParsesEveryPictureOfTheWindowsAndRefusesOthers) {
  struct Case {
    const char* text;
    Picture::Kind kind;
    int width, places;
    bool blank, grouped;
  } cases[] = {
      {"@n_7", Picture::Kind::kNumber, 7, 0, false, false},
      {"@n_7b", Picture::Kind::kNumber, 7, 0, true, false},
      {"@n_5", Picture::Kind::kNumber, 5, 0, false, false},
      {"@n_6", Picture::Kind::kNumber, 6, 0, false, false},
      {"@n_6b", Picture::Kind::kNumber, 6, 0, true, false},
      {"@n_8b", Picture::Kind::kNumber, 8, 0, true, false},
      {"@n_10b", Picture::Kind::kNumber, 10, 0, true, false},
      {"@n1", Picture::Kind::kNumber, 1, 0, false, true},
      {"@n1b", Picture::Kind::kNumber, 1, 0, true, true},
      {"@N_9.2", Picture::Kind::kNumber, 9, 2, false, false},
      {"@s7", Picture::Kind::kText, 7, 0, false, false},
      {"@s20", Picture::Kind::kText, 20, 0, false, false},
      {"@s50", Picture::Kind::kText, 50, 0, false, false},
      {"@s200", Picture::Kind::kText, 200, 0, false, false},
      {"@d17", Picture::Kind::kDate, 10, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Picture p = P(c.text);
    EXPECT_EQ(p.kind(), c.kind);
    EXPECT_EQ(p.width(), c.width);
    EXPECT_EQ(p.places(), c.places);
    EXPECT_EQ(p.blank_zero(), c.blank);
    EXPECT_EQ(p.grouped(), c.grouped);
    EXPECT_EQ(p.text(), c.text);
  }
  // Every refused spelling must give a message containing "unknown picture": missing width, zero
  // width, trailing junk, 'b' on a text picture, places not below the width ("@n_2.2"), and "@d6"
  // although "@d17" is accepted.
  for (const char* bad : {"", "@", "@n", "@n_", "@n_7x", "@s", "@s0", "@x5", "n_7", "@d6", "@d", "@n_2.2", "@s50b"}) {
    std::string error;
    EXPECT_FALSE(Picture::Parse(bad, &error).has_value()) << bad;
    EXPECT_NE(error.find("unknown picture"), std::string::npos) << bad;
  }
}

// Rounding works on the stored value: 750 hundredths is 7.50 and rounds away from zero to 8, -250
// gives -3, 749 gives 7. Blank zero tests the stored value, so 40 hundredths rounds to "0" yet is
// not blank. A number wider than its picture is shown whole, but text is cut to the picture's
// width (9 characters under "@s7" give 7). A damaged date is shown as it stands, and a picture
// that does not suit the field falls back to the plain number.
TEST(PictureTest, DisplayOfNumbersDatesAndText) {
  struct Case {
    const char* name;
    const char* picture;
    FieldSlot slot;
    Image image;
    const char* shown;
  } cases[] = {
      {"number", "@n_7", kNum, Number(kNum, 42), "42"},
      {"zero shown", "@n_7", kNum, Number(kNum, 0), "0"},
      {"zero blank", "@n_7b", kNum, Number(kNum, 0), ""},
      {"negative", "@n_7", kNum, Number(kNum, -15), "-15"},
      {"largest, no separators", "@n_7", kNum, Number(kNum, 9999999), "9999999"},
      {"wider than the picture is shown whole", "@n_5", kNum, Number(kNum, 1234567), "1234567"},
      {"tonnes as a whole number", "@n_7b", kHundredths, Number(kHundredths, 1000), "10"},
      {"half rounds away from zero", "@n_7b", kHundredths, Number(kHundredths, 750), "8"},
      {"below half rounds down", "@n_10b", kHundredths, Number(kHundredths, 749), "7"},
      {"negative half", "@n_8b", kHundredths, Number(kHundredths, -250), "-3"},
      {"small nonzero is not blank", "@n_6b", kHundredths, Number(kHundredths, 40), "0"},
      {"stored zero of two places blank", "@n_6b", kHundredths, Number(kHundredths, 0), ""},
      {"volume @n_6", "@n_6", kHundredths, Number(kHundredths, 8249), "82"},
      {"with places", "@n_9.2", kHundredths, Number(kHundredths, 1250), "12,50"},
      {"places widened", "@n_9.2", kNum, Number(kNum, 3), "3,00"},
      {"grouped", "@n12", kNum, Number(kNum, 1234567), "1 234 567"},
      {"flag set", "@n1b", kFlag, Number(kFlag, 1), "1"},
      {"flag clear", "@n1b", kFlag, Number(kFlag, 0), ""},
      {"flag clear shown", "@n1", kFlag, Number(kFlag, 0), "0"},
      {"text trimmed", "@s50", kName, Text(kName, "\xCC\xEE\xF1\xEA\xE2\xE0"), "Москва"},
      {"text keeps leading spaces", "@s50", kName, Text(kName, "  a"), "  a"},
      {"state", "@s7", kState, Text(kState, "\xC2 \xEF\xF3\xF2\xE8"), "В пути"},
      {"text cut to the picture", "@s7", kName, Text(kName, "\xC0\xE1\xE2\xE3\xE4\xE5\xB8\xE6\xE7"), "Абвгдеё"},
      {"date", "@d17", kDate, Date(DateValue({2024, 3, 5})), "05.03.2024"},
      {"no date", "@d17", kDate, Date(0), ""},
      {"damaged date shown as it stands", "@d17", kDate, Date(DateValue({2024, 13, 40})), "40.13.2024"},
      {"picture that does not suit", "@d17", kNum, Number(kNum, 7), "7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // DisplayText turns the field's code page bytes into UTF-8 for display, which is why the text
    // cases compare with Cyrillic literals.
    EXPECT_EQ(DisplayText(P(c.picture), c.slot, c.image.bytes), c.shown);
  }
}

// CheckEntry puts typed text into one of four states: acceptable; intermediate, which may still
// become valid as typing goes on ("-", "31.0", or an impossible date such as 31.02); invalid; and
// refused, given to a decimal separator in a field with no places. A letter after such a separator
// is invalid, not refused. The width counts a minus sign, the separator and fraction digits but
// not leading zeros: "12345,55" is 8 characters and too wide for 7, while "1234,55" fits. The
// field's range still applies: 100000 fits 10 characters yet falls outside the hundredths field.
TEST(PictureTest, EntryAcceptsOnlyWhatThePictureAndTheFieldAllow) {
  using S = EntryState;
  struct Case {
    const char* name;
    const char* picture;
    FieldSlot slot;
    const char* typed;
    S state;
    const char* message;  // part of the message ("" when acceptable)
  } cases[] = {
      {"digits", "@n_7", kNum, "1234567", S::kAcceptable, ""},
      {"empty is zero", "@n_7", kNum, "", S::kAcceptable, ""},
      {"surrounding spaces", "@n_7", kNum, " 12 ", S::kAcceptable, ""},
      {"minus", "@n_7", kNum, "-123456", S::kAcceptable, ""},
      {"minus alone", "@n_7", kNum, "-", S::kIntermediate, "Введите число"},
      {"wider than the picture", "@n_7", kNum, "12345678", S::kInvalid, "не длиннее 7 знаков"},
      {"minus counts", "@n_7", kNum, "-1234567", S::kInvalid, "не длиннее 7 знаков"},
      {"leading zeros do not count", "@n_7", kNum, "00001234567", S::kAcceptable, ""},
      {"letter", "@n_7", kNum, "12a", S::kInvalid, "только цифры"},
      // A field with places takes a fraction under a whole-number picture
      // (a volume of "@n_7b"); a field of whole numbers refuses the
      // separator, and what follows it is never read as whole digits.
      {"fraction of a field with places", "@n_7b", kHundredths, "20.5", S::kAcceptable, ""},
      {"comma of a field with places", "@n_7b", kHundredths, "45,5", S::kAcceptable, ""},
      {"separator being typed", "@n_7b", kHundredths, "45,", S::kAcceptable, ""},
      {"fraction alone", "@n_7b", kHundredths, ",5", S::kAcceptable, ""},
      {"more places than the field's", "@n_7b", kHundredths, "20,555", S::kInvalid, "не более 2 цифр"},
      {"two separators", "@n_7b", kHundredths, "20,5,", S::kInvalid, "одна запятая"},
      {"fraction counts in the width", "@n_7b", kHundredths, "12345,55", S::kInvalid, "не длиннее 7 знаков"},
      {"fraction within the width", "@n_7b", kHundredths, "1234,55", S::kAcceptable, ""},
      {"fraction in a whole field", "@n_7b", kNum, "7.5", S::kRefused, "целое число"},
      {"comma in a whole field", "@n_7b", kNum, "7,5", S::kRefused, "целое число"},
      {"separator alone in a whole field", "@n_7b", kNum, "7.", S::kRefused, "целое число"},
      {"separator in a flag", "@n1b", kFlag, ".", S::kRefused, "целое число"},
      {"letter after a refused separator", "@n_7b", kNum, "7.a", S::kInvalid, "только цифры"},
      {"tonnes within the field", "@n_10b", kHundredths, "99999", S::kAcceptable, ""},
      {"tonnes beyond the field", "@n_10b", kHundredths, "100000", S::kInvalid, "от -99999 до 99999"},
      {"flag digit", "@n1", kFlag, "1", S::kAcceptable, ""},
      {"flag two digits", "@n1", kFlag, "10", S::kInvalid, "не длиннее 1 знака"},
      {"flag never negative", "@n1", kFlag, "-", S::kInvalid, "не может быть отрицательным"},
      {"places", "@n_9.2", kHundredths, "12,5", S::kAcceptable, ""},
      {"places with point", "@n_9.2", kHundredths, "12.55", S::kAcceptable, ""},
      {"too many places", "@n_9.2", kHundredths, "1,555", S::kInvalid, "не более 2 цифр"},
      {"places the field lacks", "@n_9.2", kNum, "1,5", S::kInvalid, "не более 0 цифр"},
      {"places the field lacks, zero", "@n_9.2", kNum, "1,00", S::kAcceptable, ""},
      {"two commas", "@n_9.2", kHundredths, "1,2,", S::kInvalid, "одна запятая"},
      {"grouped thousands", "@n12", kNum, "1 234 567", S::kAcceptable, ""},
      {"space in an ungrouped number", "@n_7", kNum, "1 234", S::kInvalid, "только цифры"},
      {"text", "@s50", kName, "Москва", S::kAcceptable, ""},
      {"text at the limit", "@s7", kState, "Возврат", S::kAcceptable, ""},
      {"text over the picture", "@s7", kState, "Возвратх", S::kInvalid, "Не более 7 знаков"},
      {"text over the field", "@s200", kState, "12345678", S::kInvalid, "Не более 7 знаков"},
      {"euro sign has a 1251 form", "@s50", kName, "5 \xE2\x82\xAC", S::kAcceptable, ""},
      {"character outside 1251", "@s50", kName, "Тверь \xE2\x98\xBA", S::kInvalid, "«\xE2\x98\xBA»"},
      {"Chinese", "@s50", kName, "\xE4\xB8\xAD", S::kInvalid, "кодовой странице 1251"},
      {"date", "@d17", kDate, "29.02.2024", S::kAcceptable, ""},
      {"no date", "@d17", kDate, "", S::kAcceptable, ""},
      {"short day and month", "@d17", kDate, "5.3.2024", S::kAcceptable, ""},
      {"comma and slash", "@d17", kDate, "05,03/2024", S::kAcceptable, ""},
      {"eight digits", "@d17", kDate, "05032024", S::kAcceptable, ""},
      {"being typed", "@d17", kDate, "31.0", S::kIntermediate, "ДД.ММ.ГГГГ"},
      {"two-digit year", "@d17", kDate, "05.03.24", S::kIntermediate, "ДД.ММ.ГГГГ"},
      {"impossible date", "@d17", kDate, "31.02.2024", S::kIntermediate, "Такой даты нет: 31.02.2024 (в феврале 2024 года 29 дней)"},
      {"not a leap year", "@d17", kDate, "29.02.2023", S::kIntermediate, "в феврале 2023 года 28 дней"},
      {"thirty-first of April", "@d17", kDate, "31.04.2024", S::kIntermediate, "в апреле 2024 года 30 дней"},
      {"impossible date as digits", "@d17", kDate, "31022024", S::kIntermediate, "Такой даты нет"},
      {"year zero", "@d17", kDate, "01.01.0000", S::kIntermediate, "Такой даты нет"},
      {"day 32", "@d17", kDate, "32", S::kInvalid, "от 1 до 31"},
      {"day 00", "@d17", kDate, "00.", S::kInvalid, "от 1 до 31"},
      {"month 13", "@d17", kDate, "01.13", S::kInvalid, "от 1 до 12"},
      {"month 13 as digits", "@d17", kDate, "0113", S::kInvalid, "от 1 до 12"},
      {"year of five digits", "@d17", kDate, "01.01.20245", S::kInvalid, "ДД.ММ.ГГГГ"},
      {"letters", "@d17", kDate, "1 марта", S::kInvalid, "ДД.ММ.ГГГГ"},
      {"four parts", "@d17", kDate, "1.2.3.4", S::kInvalid, "ДД.ММ.ГГГГ"},
      {"picture that does not suit", "@d17", kNum, "1", S::kInvalid, "не подходит"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Picture picture = P(c.picture);
    // The message names the reason with its numbers, such as the width or the days in that month,
    // and each case checks only one part of it.
    const EntryCheck check = CheckEntry(picture, c.slot, c.typed);
    EXPECT_EQ(int(check.state), int(c.state)) << check.message;
    if (*c.message) {
      EXPECT_NE(check.message.find(c.message), std::string::npos) << check.message;
    } else {
      EXPECT_TRUE(check.message.empty()) << check.message;
    }
    // Only an acceptable text is ever stored; a refused one leaves the image.
    Image image = Number(kNum, 0);
    // Every byte is filled with 0x5A after the store of zero, so any byte that a refused store
    // writes stands out.
    std::memset(image.bytes, 0x5A, sizeof image.bytes);
    std::string message;
    // StoreEntry must succeed exactly when CheckEntry says acceptable. Otherwise it returns false,
    // hands back the same message and leaves the image as it was.
    const bool stored = StoreEntry(picture, c.slot, c.typed, image.bytes, &message);
    EXPECT_EQ(stored, c.state == S::kAcceptable);
    if (!stored) {
      EXPECT_EQ(message, check.message);
      // ASSERT stops the case at the first changed byte instead of reporting up to 64 failures.
      for (uint8_t b : image.bytes) ASSERT_EQ(b, 0x5A);
    }
  }
}

// Storing and then displaying normalizes the text: "-0042" shows "-42", an empty number is zero,
// "1.2.2025" shows "01.02.2025", and "10.5" is stored as 1050 hundredths and shown rounded as 11
// under a whole-number picture.
TEST(PictureTest, StoredEntryReadsBackAsTyped) {
  struct Case {
    const char* picture;
    FieldSlot slot;
    const char* typed;
    const char* shown;  // display after storing
  } cases[] = {
      {"@n_7", kNum, "-0042", "-42"},
      {"@n_7", kNum, "", "0"},
      {"@n_10b", kHundredths, "25", "25"},
      {"@n_10b", kHundredths, "10.5", "11"},  // a list shows it rounded
      {"@n_7b", kHundredths, "45,5", "46"},
      {"@n_9.2", kHundredths, "0,5", "0,50"},
      {"@n1", kFlag, "1", "1"},
      {"@s50", kName, "Ёлки «Заря» № 5", "Ёлки «Заря» № 5"},
      {"@s50", kName, "", ""},
      {"@d17", kDate, "1.2.2025", "01.02.2025"},
      {"@d17", kDate, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    Image image;
    std::string message;
    ASSERT_TRUE(StoreEntry(P(c.picture), c.slot, c.typed, image.bytes, &message)) << message;
    EXPECT_EQ(DisplayText(P(c.picture), c.slot, image.bytes), c.shown);
  }
  // A volume is stored as typed, never joined into a whole number, and an
  // entry field shows it with its fraction, which reads back as the same.
  struct Stored {
    const char* picture;
    const char* typed;
    int64_t hundredths;
    // EntryText keeps the fraction but drops trailing zeros and a lone separator: 2050 gives
    // "20,5", 1200 gives "12", 5 gives "0,05", and 0 under a blank picture gives "".
    const char* entry;  // what an entry field shows of it (EntryText)
  } volumes[] = {
      {"@n_7b", "20.5", 2050, "20,5"}, {"@n_7b", "45,5", 4550, "45,5"}, {"@n_7b", "7.5", 750, "7,5"},
      {"@n_7b", "0,05", 5, "0,05"},    {"@n_7b", "12,", 1200, "12"},    {"@n_6", "20.25", 2025, "20,25"},
      {"@n_7b", "-1,5", -150, "-1,5"}, {"@n_7b", "0", 0, ""},
  };
  for (const Stored& v : volumes) {
    SCOPED_TRACE(std::string(v.picture) + " " + v.typed);
    Image image, again;
    std::string why;
    const Picture picture = P(v.picture);
    ASSERT_TRUE(StoreEntry(picture, kHundredths, v.typed, image.bytes, &why)) << why;
    EXPECT_EQ(GetNumber(kHundredths, image.bytes), v.hundredths);
    const std::string entry = EntryText(picture, kHundredths, image.bytes);
    EXPECT_EQ(entry, v.entry);
    // Storing the entry text again must give the same hundredths, so a record that is edited but
    // left unchanged keeps its value.
    ASSERT_TRUE(StoreEntry(picture, kHundredths, entry, again.bytes, &why)) << why;
    EXPECT_EQ(GetNumber(kHundredths, again.bytes), v.hundredths);
  }
  // A fraction that does not fit the picture's width shows rounded, as in
  // a list; a field of whole numbers shows as its picture does.
  EXPECT_EQ(EntryText(P("@n_5"), kHundredths, Number(kHundredths, 123450).bytes), "1235");
  EXPECT_EQ(EntryText(P("@n_7b"), kNum, Number(kNum, 75).bytes), "75");
  EXPECT_EQ(EntryText(P("@d17"), kDate, Date(0).bytes), "");
  // Tonnes typed as a whole number are stored with their hundredths.
  Image tonnes;
  std::string message;
  // A whole number typed into a field with two places is scaled by 100: "12" becomes 1200.
  ASSERT_TRUE(StoreEntry(P("@n_7b"), kHundredths, "12", tonnes.bytes, &message));
  EXPECT_EQ(GetNumber(kHundredths, tonnes.bytes), 1200);
  // Text is stored padded with spaces, in code page 1251.
  Image name;
  ASSERT_TRUE(StoreEntry(P("@s50"), kName, "Тула", name.bytes, &message));
  // Four code page bytes followed by space padding; only the first 6 of the 50 bytes are compared.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(name.bytes), 6), "\xD2\xF3\xEB\xE0  ");
  // The smaller of the picture's width and the field's length: "@s200" over the 7-byte slot gives
  // 7. The date picture gives 10.
  EXPECT_EQ(EntryMaxLength(P("@s200"), kState), 7);
  EXPECT_EQ(EntryMaxLength(P("@n_7b"), kNum), 7);
  EXPECT_EQ(EntryMaxLength(P("@d17"), kDate), 10);
}

}  // namespace
}  // namespace kel
