// Text between Unicode (UTF-8) and code page 1251, the code page of record
// buffers in memory (the engine converts to the OEM code page on disk).
//
// The conversion uses the fixed tables of platform/codepage, never the
// process locale, so every process and every station converts alike.
//
// Every byte value round-trips: 1251 -> UTF-8 -> 1251 gives back the same
// bytes. The one byte that has no character in 1251, 0x98, is shown as the
// control character U+0098 and turned back into 0x98, so a record that holds
// it (written by another program) can still be shown, edited in its other
// characters and saved without loss.
//
// UTF-8 is decoded strictly: overlong forms, surrogates, code points above
// U+10FFFF and truncated sequences are invalid. A character that code page
// 1251 cannot hold is refused, never replaced, so nothing is ever stored
// other than what was typed or imported.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kel {

// Length of the valid UTF-8 prefix of `s` (s.size() when all of it is valid).
size_t ValidUtf8Prefix(std::string_view s);
bool IsValidUtf8(std::string_view s);

// Decodes the code point at s[i]; answers its length in bytes, 0 when the
// bytes there are not valid UTF-8.
size_t DecodeUtf8At(std::string_view s, size_t i, char32_t* out);

// Appends the UTF-8 form of code point u.
void AppendUtf8(std::string& out, char32_t u);

// Number of characters (code points) in valid UTF-8.
size_t Utf8Length(std::string_view utf8);

// The Unicode character of a 1251 byte (U+0098 for 0x98), and the 1251 byte
// of a character, -1 when the code page has none.
char32_t UnicodeOfAnsi(unsigned char c);
int AnsiOfUnicode(char32_t u);

// Code page 1251 bytes to UTF-8; never fails.
std::string AnsiToUtf8(std::string_view ansi);

// Why a UTF-8 text has no 1251 form: the first offending character.
struct AnsiRefusal {
  bool invalid_utf8 = false;  // bad UTF-8 at `byte` (else a character 1251 lacks)
  size_t byte = 0;            // offset of the offending bytes in the input
  size_t character = 0;       // index of the offending character (0-based)
  char32_t code_point = 0;    // the character (when !invalid_utf8)
  std::string text;           // the character itself, as UTF-8
  unsigned char bad_byte = 0; // the first invalid byte (when invalid_utf8)
};

// UTF-8 to code page 1251. Answers true and sets *out; false with *why
// describing the first character that cannot be converted (*out is then
// unspecified).
bool Utf8ToAnsi(std::string_view utf8, std::string* out, AnsiRefusal* why);

// The same with an English message for tools: "U+263A '☺' has no code page
// 1251 form" or "invalid UTF-8 byte 0x80 at byte 3".
bool Utf8ToAnsi(std::string_view utf8, std::string* out, std::string* error);
std::string DescribeRefusal(const AnsiRefusal& why);

}  // namespace kel
