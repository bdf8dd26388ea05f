/*
 * Converts text between UTF-8 and code page 1251 and checks UTF-8 strictly. DecodeUtf8At is the
 * one decoder: ValidUtf8Prefix and Utf8ToAnsi walk a string through it one code point at a time.
 * The 1251-to-Unicode direction asks platform::AnsiToUnicode per byte, and the reverse direction
 * looks code points up in a map built once from that same function. Byte 0x98 is routed to U+0098
 * in both directions, so every byte round-trips.
 */
#include "framework/core/text_1251.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <unordered_map>

#include "platform/codepage.h"

namespace kel {
namespace {

constexpr unsigned char kUnassigned = 0x98;

// Holds only bytes 0x80..0xFF; ASCII never reaches it. Built on first call and never destroyed. If
// two bytes gave the same code point, emplace would keep the lower byte.
const std::unordered_map<char32_t, uint8_t>& AnsiByUnicode() {
  static const auto* map = [] {
    auto* m = new std::unordered_map<char32_t, uint8_t>();
    for (int c = 0x80; c < 256; ++c) m->emplace(UnicodeOfAnsi(uint8_t(c)), uint8_t(c));
    return m;
  }();
  return *map;
}

}  // namespace

// Precondition: i < s.size(). Example: D0 96 gives u = 0x10, then (0x10 << 6) | 0x16 = U+0416, and
// the function answers 2.
size_t DecodeUtf8At(std::string_view s, size_t i, char32_t* out) {
  const auto b = [&](size_t k) { return uint8_t(s[k]); };
  uint8_t c = b(i);
  if (c < 0x80) {
    *out = c;
    return 1;
  }
  size_t n;
  char32_t u;
  // Starting at 0xC2 rejects the overlong two-byte leads C0 and C1. Starting at F4 and above
  // 0x10FFFF is caught after decoding.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    u = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    u = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    u = c & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the string is invalid rather than read past the end.
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    u = (u << 6) | (b(i + k) & 0x3F);
  }
  // E0 80..9F and F0 80..8F pass the lead test but decode below their minimum, so they are caught
  // here.
  if ((n == 3 && u < 0x800) || (n == 4 && u < 0x10000)) return 0;  // overlong
  if (u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) return 0;
  *out = u;
  return n;
}

size_t ValidUtf8Prefix(std::string_view s) {
  size_t i = 0;
  char32_t u;
  while (i < s.size()) {
    size_t n = DecodeUtf8At(s, i, &u);
    if (n == 0) return i;
    i += n;
  }
  return i;
}

bool IsValidUtf8(std::string_view s) { return ValidUtf8Prefix(s) == s.size(); }

void AppendUtf8(std::string& out, char32_t u) {
  if (u < 0x80) {
    out += char(u);
  } else if (u < 0x800) {
    out += char(0xC0 | (u >> 6));
    out += char(0x80 | (u & 0x3F));
  } else if (u < 0x10000) {
    out += char(0xE0 | (u >> 12));
    out += char(0x80 | ((u >> 6) & 0x3F));
    out += char(0x80 | (u & 0x3F));
  } else {
    out += char(0xF0 | (u >> 18));
    out += char(0x80 | ((u >> 12) & 0x3F));
    out += char(0x80 | ((u >> 6) & 0x3F));
    out += char(0x80 | (u & 0x3F));
  }
}

// Counts lead bytes, skipping 10xxxxxx continuation bytes. It gives a correct count only for valid
// UTF-8.
size_t Utf8Length(std::string_view utf8) {
  size_t n = 0;
  for (char c : utf8)
    if ((uint8_t(c) & 0xC0) != 0x80) ++n;
  return n;
}

char32_t UnicodeOfAnsi(unsigned char c) {
  // 0x98 is kept out of the platform table so that it maps to U+0098, and the map built from this
  // function sends it back.
  return c == kUnassigned ? char32_t(kUnassigned) : platform::AnsiToUnicode(c);
}

int AnsiOfUnicode(char32_t u) {
  if (u < 0x80) return int(u);
  const auto& map = AnsiByUnicode();
  auto it = map.find(u);
  return it == map.end() ? -1 : it->second;
}

std::string AnsiToUtf8(std::string_view ansi) {
  std::string out;
  out.reserve(ansi.size() * 2);
  for (char c : ansi) {
    if (uint8_t(c) < 0x80)
      out += c;
    else
      AppendUtf8(out, UnicodeOfAnsi(uint8_t(c)));
  }
  return out;
}

bool Utf8ToAnsi(std::string_view utf8, std::string* out, AnsiRefusal* why) {
  out->clear();
  out->reserve(utf8.size());
  size_t i = 0, character = 0;
  while (i < utf8.size()) {
    char32_t u;
    size_t n = DecodeUtf8At(utf8, i, &u);
    int c = n == 0 ? -1 : AnsiOfUnicode(u);
    if (c < 0) {
      *why = AnsiRefusal{};
      why->invalid_utf8 = n == 0;
      why->byte = i;
      why->character = character;
      if (n != 0) {
        why->code_point = u;
        why->text = std::string(utf8.substr(i, n));
      } else {
        why->bad_byte = uint8_t(utf8[i]);
      }
      // *out keeps the bytes converted before the refused character.
      return false;
    }
    *out += char(c);
    i += n;
    ++character;
  }
  return true;
}

std::string DescribeRefusal(const AnsiRefusal& why) {
  char buf[64];
  if (why.invalid_utf8) {
    // The position is reported 1-based: byte index 2 prints "at byte 3".
    std::snprintf(buf, sizeof buf, "invalid UTF-8 byte 0x%02X at byte %zu", unsigned(why.bad_byte), why.byte + 1);
    return buf;
  }
  std::snprintf(buf, sizeof buf, "U+%04X '", unsigned(why.code_point));
  return buf + why.text + "' has no code page 1251 form";
}

bool Utf8ToAnsi(std::string_view utf8, std::string* out, std::string* error) {
  AnsiRefusal why;
  if (Utf8ToAnsi(utf8, out, &why)) return true;
  *error = DescribeRefusal(why);
  return false;
}

}  // namespace kel
