// UTF-8 and code page 1251: every byte round-trips, characters the code page
// lacks and invalid UTF-8 are refused with the place and the character.
#include "framework/core/text_1251.h"

#include <gtest/gtest.h>

namespace kel {
namespace {

TEST(TextTest, CyrillicRoundTripsThroughCodePage1251) {
  const std::string utf8 = "Ёлки-палки: Москва, «Заря» № 5 — ok";
  std::string ansi, error;
  ASSERT_TRUE(Utf8ToAnsi(utf8, &ansi, &error)) << error;
  EXPECT_EQ(uint8_t(ansi[0]), 0xA8);   // Ё
  EXPECT_EQ(Utf8Length(utf8), ansi.size());
  EXPECT_EQ(AnsiToUtf8(ansi), utf8);
}

TEST(TextTest, RefusesWhatCodePage1251CannotHoldAndInvalidUtf8) {
  struct Case {
    const char* name;
    std::string input;
    const char* message;
  } cases[] = {
      {"emoji outside 1251", "a\xE2\x98\xBA", "U+263A"},
      {"Chinese", "\xE4\xB8\xAD", "U+4E2D"},
      {"lone continuation byte", "ab\x80", "invalid UTF-8 byte 0x80 at byte 3"},
      {"overlong slash", "\xC0\xAF", "invalid UTF-8"},
      {"truncated sequence", "\xD0", "invalid UTF-8"},
      {"surrogate", "\xED\xA0\x80", "invalid UTF-8"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "invalid UTF-8"},
  };
  for (const Case& c : cases) {
    std::string out, error;
    EXPECT_FALSE(Utf8ToAnsi(c.input, &out, &error)) << c.name;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
  }
  EXPECT_EQ(ValidUtf8Prefix("ok\xFFno"), 2u);
  EXPECT_TRUE(IsValidUtf8("Тест"));
}

TEST(TextTest, EveryByteRoundTrips) {
  std::string all;
  for (int c = 1; c < 256; ++c) all += char(c);
  std::string utf8 = AnsiToUtf8(all), back, error;
  ASSERT_TRUE(IsValidUtf8(utf8));
  ASSERT_TRUE(Utf8ToAnsi(utf8, &back, &error)) << error;
  EXPECT_EQ(back, all);
  // The unassigned byte is shown as the control character of the same number.
  EXPECT_EQ(AnsiToUtf8("\x98"), "\xC2\x98");
  EXPECT_EQ(AnsiOfUnicode(U'\u0098'), 0x98);
  EXPECT_EQ(AnsiOfUnicode(U'\uFFFD'), -1);
  EXPECT_EQ(AnsiOfUnicode(U'Я'), 0xDF);
  EXPECT_EQ(UnicodeOfAnsi(0xB9), U'№');
}

TEST(TextTest, RefusalNamesTheCharacterAndItsPlace) {
  std::string out;
  AnsiRefusal why;
  // The euro sign has a 1251 form (0x88); the smiley has none.
  ASSERT_TRUE(Utf8ToAnsi("\xE2\x82\xAC", &out, &why));
  EXPECT_EQ(out, "\x88");
  ASSERT_FALSE(Utf8ToAnsi("Ок\xE2\x82\xAC \xE2\x98\xBA!", &out, &why));
  EXPECT_FALSE(why.invalid_utf8);
  EXPECT_EQ(why.character, 4u);
  EXPECT_EQ(why.byte, 8u);
  EXPECT_EQ(why.code_point, U'\u263A');
  EXPECT_EQ(why.text, "\xE2\x98\xBA");
  EXPECT_EQ(DescribeRefusal(why), "U+263A '\xE2\x98\xBA' has no code page 1251 form");
  ASSERT_FALSE(Utf8ToAnsi("ab\xFF", &out, &why));
  EXPECT_TRUE(why.invalid_utf8);
  EXPECT_EQ(why.byte, 2u);
  EXPECT_EQ(why.bad_byte, 0xFF);
}

}  // namespace
}  // namespace kel
