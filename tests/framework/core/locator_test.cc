// Locators: case-insensitive matching and ordering of names (Cyrillic
// included) that agrees with the order of the tables' NOCASE keys, the
// 39-character search text, and step-locator targets.
#include "framework/core/locator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "framework/core/text_1251.h"
#include "storage/key_encoding.h"

namespace kel {
namespace {

// Converts test text from UTF-8 to code page 1251, the form the field bytes and search functions
// work in. If conversion fails, the test fails.
std::string Ansi(const char* utf8) {
  std::string out, error;
  EXPECT_TRUE(Utf8ToAnsi(utf8, &out, &error)) << error;
  return out;
}

// Together these fields make up a 28-byte row: a 20-byte name at 0, a whole number at 20 and a
// two-place decimal at 24, each 4 bytes.
const FieldSlot kName{FieldType::kString, 0, 20, 0};
const FieldSlot kNum{FieldType::kDecimal, 20, 4, 0};
const FieldSlot kTonnes{FieldType::kDecimal, 24, 4, 2};

struct Row {
  uint8_t bytes[28];
  // Zero-filling first leaves the tonnes field, which is never set here, at zero.
  explicit Row(const char* name = "", int64_t num = 0) {
    std::memset(bytes, 0, sizeof bytes);
    EXPECT_TRUE(PutStringBytes(kName, bytes, Ansi(name)));
    EXPECT_TRUE(PutNumber(kNum, bytes, num));
  }
};

// Case folding covers Cyrillic in code page 1251, including Ё and the Ukrainian Ґ and Ї. An empty
// part starts, and is contained in, any text here, yet does not equal a non-empty one.
TEST(LocatorTest, CaseInsensitiveMatchingOfLatinAndCyrillic) {
  struct Case {
    const char* text;
    const char* part;
    bool starts, contains, equal;
  } cases[] = {
      {"Москва", "МОС", true, true, false},
      {"москва", "мОсКвА", true, true, true},
      {"Ёлки", "ёл", true, true, false},
      {"Елки", "ёл", false, false, false},  // Ё is a letter of its own
      {"Иванов Пётр", "ПЁТР", false, true, false},
      {"Smith & Co", "& co", false, true, false},
      {"Smith", "SMITH", true, true, true},
      {"Тверь", "", true, true, false},
      {"Тверь", "Тверьь", false, false, false},
      {"Ґанок", "ґ", true, true, false},
      {"Київ", "ЇВ", false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string text = Ansi(c.text), part = Ansi(c.part);
    EXPECT_EQ(StartsWithNoCase(text, part), c.starts);
    EXPECT_EQ(ContainsNoCase(text, part), c.contains);
    EXPECT_EQ(EqualsNoCase(text, part), c.equal);
  }
}

// Every pair of names is compared: CompareNoCase must give the same sign as a byte comparison of
// the keys the storage layer encodes for the same field bytes.
TEST(LocatorTest, OrderAgreesWithTheEnginesNoCaseKeys) {
  const char* names[] = {"Яблоко", "ясень", "Абакан", "абвгд", "Ёлки", "елки", "Елка", "Жуков", "zebra",
                         "Zulu",   "apple", "123",    "",      "Ab",    "ab c", "ab",   "Ябл",  "ё"};
  FieldDesc f;
  f.type = uint8_t(FieldType::kString);
  f.size = f.element_size = kName.size;
  const KeyStrings oem(&Collation::Default(), true);  // the tables are OEM
  struct Named {
    std::string field, key;
  };
  std::vector<Named> all;
  for (const char* n : names) {
    Row r(n);
    Named x;
    x.field.assign(reinterpret_cast<const char*>(r.bytes), kName.size);
    // The key buffer is sized to the field's 20 bytes before EncodeSegment writes into it.
    x.key.resize(kName.size);
    EncodeSegment(f, r.bytes, false, true, oem, reinterpret_cast<uint8_t*>(x.key.data()));
    all.push_back(x);
  }
  for (const Named& a : all) {
    for (const Named& b : all) {
      const int engine = a.key < b.key ? -1 : a.key > b.key ? 1 : 0;
      EXPECT_EQ(CompareNoCase(a.field, b.field), engine) << AnsiToUtf8(a.field) << " / " << AnsiToUtf8(b.field);
      // Trailing spaces never count.
      EXPECT_EQ(CompareNoCase(a.field, std::string_view(b.field).substr(0, b.field.find_last_not_of(' ') + 1)),
                engine);
    }
  }
}

// The search text keeps both the typed UTF-8 and a case-folded code page 1251 form. It stops at 39
// characters and refuses characters outside 1251, leaving its text unchanged in both cases.
TEST(LocatorTest, SearchTextHoldsAtMost39CharactersAndBackspaces) {
  SearchText s;
  std::string message;
  EXPECT_FALSE(s.Backspace());
  ASSERT_TRUE(s.Append("Ив"));
  ASSERT_TRUE(s.Append("а"));
  EXPECT_EQ(s.utf8(), "Ива");
  EXPECT_EQ(s.folded(), Ansi("ива"));
  EXPECT_FALSE(s.Append("\xE2\x98\xBA", &message));  // ☺
  EXPECT_NE(message.find("кодовой странице 1251"), std::string::npos);
  EXPECT_EQ(s.utf8(), "Ива");
  // The loop starts at 3 because "Ива" already holds three characters; 36 more reach the limit.
  for (int i = 3; i < 39; ++i) ASSERT_TRUE(s.Append("я")) << i;
  EXPECT_EQ(s.length(), 39u);
  EXPECT_FALSE(s.Append("я", &message));
  EXPECT_NE(message.find("39"), std::string::npos);
  EXPECT_EQ(s.length(), 39u);
  EXPECT_TRUE(s.Backspace());
  EXPECT_EQ(s.length(), 38u);
  s.Clear();
  EXPECT_TRUE(s.empty());
}

// Each appended character narrows the matching rows, and each Backspace removes one character,
// widening them again.
TEST(LocatorTest, FilterLocatorNarrowsAndBackspaceWidens) {
  std::vector<Row> rows = {Row("Иванов"), Row("иваненко"), Row("Петров Иван"), Row("Сидоров"), Row("")};
  auto listed = [&](LocatorMatch how, const SearchText& s) {
    std::string out;
    for (const Row& r : rows) out += LocatorMatches(how, kName, r.bytes, s) ? '1' : '0';
    return out;
  };
  SearchText s;
  // An empty search text matches every row, the blank one included.
  EXPECT_EQ(listed(LocatorMatch::kStartsWith, s), "11111");
  ASSERT_TRUE(s.Append("И"));
  EXPECT_EQ(listed(LocatorMatch::kStartsWith, s), "11000");
  EXPECT_EQ(listed(LocatorMatch::kContains, s), "11110");  // Сидоров has an и too
  ASSERT_TRUE(s.Append("ВАН"));
  EXPECT_EQ(listed(LocatorMatch::kContains, s), "11100");
  ASSERT_TRUE(s.Append("о"));
  EXPECT_EQ(listed(LocatorMatch::kStartsWith, s), "10000");
  ASSERT_TRUE(s.Append("в "));  // a space after the name's last letter still matches the padded field
  EXPECT_EQ(listed(LocatorMatch::kStartsWith, s), "10000");
  // The three backspaces remove the space, "в" and "о", leaving "Иван", which both Иванов and
  // иваненко start with.
  s.Backspace();
  s.Backspace();
  s.Backspace();
  EXPECT_EQ(listed(LocatorMatch::kStartsWith, s), "11000");
}

// StepTarget fills a record from the typed text. FirstAtOrAfter returns the index of the first
// sorted row not below that record in key order, or the row count when there is none.
TEST(LocatorTest, StepLocatorFindsTheFirstRecordAtOrAfterTheTypedCharacter) {
  // Rows in the order of a NOCASE name key.
  std::vector<Row> rows = {Row("Абакан", 7), Row("воронеж", 3), Row("Владимир", 12), Row("Ёлкино", 5), Row("Жуковка", 1)};
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    return CompareInKeyOrder(kName, a.bytes, b.bytes) < 0;
  });
  std::vector<const uint8_t*> by_name;
  for (const Row& r : rows) by_name.push_back(r.bytes);
  struct Case {
    const char* typed;
    const char* found;  // "" when past the end
  } cases[] = {{"а", "Абакан"}, {"В", "Владимир"}, {"г", "Ёлкино"}, {"ё", "Ёлкино"},
               {"Ж", "Жуковка"}, {"я", ""},        {"1", "Абакан"}, {"во", "воронеж"}};
  // "г" lands on Ёлкино, because in this order Ё sorts after Г and before Ж. "1" sorts before
  // every letter here, so it finds the first row. "во" passes Владимир, since "вл" comes before
  // "во".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    Row target;
    ASSERT_TRUE(StepTarget(kName, c.typed, target.bytes));
    const size_t at = FirstAtOrAfter(kName, by_name, target.bytes);
    EXPECT_EQ(at == by_name.size() ? std::string() : AnsiToUtf8(StringBytes(kName, by_name[at])), c.found);
  }
  // A number field: the first number at or above the typed digit.
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    return CompareInKeyOrder(kNum, a.bytes, b.bytes) < 0;
  });
  std::vector<const uint8_t*> by_num;
  for (const Row& r : rows) by_num.push_back(r.bytes);
  Row target;
  // The sorted numbers are 1, 3, 5, 7 and 12. A target of 4 finds 5, while 13 lies past 12 and
  // gives the row count.
  ASSERT_TRUE(StepTarget(kNum, "4", target.bytes));
  EXPECT_EQ(GetNumber(kNum, by_num[FirstAtOrAfter(kNum, by_num, target.bytes)]), 5);
  ASSERT_TRUE(StepTarget(kNum, "13", target.bytes));
  EXPECT_EQ(FirstAtOrAfter(kNum, by_num, target.bytes), by_num.size());
  // A letter is not a number for a numeric field, and a character outside 1251 is not text for a
  // string field, so both are refused.
  EXPECT_FALSE(StepTarget(kNum, "к", target.bytes));
  // The typed digit is the whole value, scaled by the field's places: 7 with two places is 700.
  ASSERT_TRUE(StepTarget(kTonnes, "7", target.bytes));
  EXPECT_EQ(GetNumber(kTonnes, target.bytes), 700);
  EXPECT_FALSE(StepTarget(kName, "\xE2\x98\xBA", target.bytes));
}

}  // namespace
}  // namespace kel
