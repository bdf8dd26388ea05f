/*
 * Implements display pictures. Parse turns texts such as "@n_7.2b" into a Picture; DisplayText and
 * EntryText render a field of a record image through it; CheckEntry and StoreEntry validate typed
 * text with the same three checkers, so text accepted while typing is exactly what gets stored.
 * Numbers travel as int64 values scaled by a power of ten: first at the entry's places, then at
 * the field's. A picture that does not suit its field is displayed as the plain field text, and
 * every entry into that field is refused.
 */
#include "framework/core/picture.h"

#include <algorithm>
#include <cstdio>

#include "framework/core/text_1251.h"

namespace kel {
namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads digits at text[*i]; false when there are none or too many.
bool ReadNumber(std::string_view text, size_t* i, int* out) {
  size_t start = *i;
  int v = 0;
  while (*i < text.size() && IsDigit(text[*i])) {
    v = v * 10 + (text[*i] - '0');
    // Values above 9999 fail here, so "12345" is not a number for a picture, while "0005" reads as
    // 5.
    if (v > 9999) return false;
    ++*i;
  }
  *out = v;
  return *i > start;
}

std::string_view TrimSpaces(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// The field's places: DECIMAL has its own, the whole types none.
int FieldPlaces(const FieldSlot& slot) { return slot.type == FieldType::kDecimal ? slot.places : 0; }

// Digits of a magnitude, grouped in threes by a space when asked.
std::string GroupedDigits(uint64_t v, bool grouped) {
  std::string plain = std::to_string(v);
  if (!grouped) return plain;
  std::string out;
  for (size_t i = 0; i < plain.size(); ++i) {
    // A space goes before each group of three digits, counted from the right: 1234567 becomes "1
    // 234 567".
    if (i > 0 && (plain.size() - i) % 3 == 0) out += ' ';
    out += plain[i];
  }
  return out;
}

// A scaled value (at `places`) as text with `places` decimals after a comma.
std::string NumberText(int64_t value, int places, bool grouped) {
  const bool negative = value < 0;
  // The negation is taken from value + 1 so that the most negative int64 does not overflow. For
  // -5, this gives 4, plus 1, so 5.
  uint64_t magnitude = negative ? uint64_t(-(value + 1)) + 1 : uint64_t(value);
  const uint64_t unit = uint64_t(PowerOfTen(places));
  std::string out = negative ? "-" : "";
  out += GroupedDigits(magnitude / unit, grouped);
  if (places > 0) {
    std::string frac = std::to_string(magnitude % unit);
    // The fraction is padded with leading zeros to the full number of places, with a comma before
    // it: 2050 at 3 places gives whole 2 and "50", which is shown as "2,050".
    out += ',' + std::string(size_t(places) - frac.size(), '0') + frac;
  }
  return out;
}

// `value` at `from` places brought to `to` places, halves away from zero.
int64_t Rescale(int64_t value, int from, int to) {
  if (from == to) return value;
  if (from < to) return value * PowerOfTen(to - from);
  const int64_t d = PowerOfTen(from - to);
  const bool negative = value < 0;
  int64_t magnitude = negative ? -value : value;
  int64_t q = magnitude / d;
  // A half or more of the dropped unit rounds up in magnitude: 750 taken from 2 places to 0 gives
  // q = 7, remainder 50, and since 2·50 ≥ 100 the result is 8.
  if (2 * (magnitude % d) >= d) ++q;
  return negative ? -q : q;
}

std::string Plural(int n, const char* one, const char* few, const char* many) {
  const int mod100 = n % 100, mod10 = n % 10;
  // Numbers ending in 11 to 14 take the "many" word; otherwise a final 1 takes "one" and a final 2
  // to 4 takes "few". So 21 → one, 12 → many, 23 → few.
  const char* word = (mod100 >= 11 && mod100 <= 14) ? many : mod10 == 1 ? one : (mod10 >= 2 && mod10 <= 4) ? few : many;
  return std::to_string(n) + " " + word;
}

// "не более N знаков" / "N цифр": the genitive after a limit.
std::string Chars(int n) { return Plural(n, "знака", "знаков", "знаков"); }
std::string Digits(int n) { return Plural(n, "цифры", "цифр", "цифр"); }

EntryCheck Refuse(EntryState state, std::string message) { return EntryCheck{state, std::move(message)}; }

// ---- numbers ----

EntryCheck CheckNumber(const Picture& picture, const FieldSlot& slot, std::string_view raw, int64_t* value) {
  *value = 0;
  const std::string_view text = TrimSpaces(raw);
  // Empty text is acceptable and leaves *value at 0, which is how an emptied field stores zero.
  if (text.empty()) return {};
  const int pp = picture.places(), fp = FieldPlaces(slot);
  // The places an entry takes: the field's own (a volume typed with its
  // hundredths under a whole-number picture is stored as typed), or the
  // picture's where it shows more.
  const int ep = std::max(pp, fp);
  int64_t lo, hi;
  NumberRange(slot, &lo, &hi);
  bool negative = false, separator = false, whole_only = false;
  std::string whole, frac;
  size_t i = 0;
  if (text[0] == '-') {
    // The minus sign is refused at once when the field's lower bound shows it holds no negative
    // values.
    if (lo >= 0) return Refuse(EntryState::kInvalid, "Число не может быть отрицательным");
    negative = true;
    i = 1;
  }
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (IsDigit(c)) {
      (separator ? frac : whole) += c;
    } else if (c == '.' || c == ',') {
      // Scanning goes on after the separator, so characters that are invalid later in the text are
      // still refused as kInvalid before the kRefused answer below.
      if (ep == 0) {
        // The separator stays where it was typed, so that the digits after
        // it are never read as part of the whole number; the text is never
        // stored.
        whole_only = true;
      } else if (separator) {
        return Refuse(EntryState::kInvalid, "В числе может быть только одна запятая");
      }
      separator = true;
    } else if (c == ' ' && picture.grouped() && !separator) {
      // a thousands separator, as the picture shows it
    } else {
      // The message mentions the minus sign only when the field's range allows negative values.
      return Refuse(EntryState::kInvalid, "Вводятся только цифры" + std::string(lo < 0 ? " и знак минус" : ""));
    }
  }
  if (whole_only) return Refuse(EntryState::kRefused, "Вводится целое число, без дробной части");
  // A lone "-" or a lone separator is incomplete rather than wrong.
  if (whole.empty() && frac.empty())
    return Refuse(EntryState::kIntermediate, "Введите число");
  if (int(frac.size()) > ep)
    return Refuse(EntryState::kInvalid, "После запятой не более " + Digits(ep));
  // Leading zeros are dropped so that "0007" counts as one digit. Whole digits plus the entry's
  // places are kept to at most 18, which keeps the scaled value within int64.
  const size_t nz = whole.find_first_not_of('0');
  whole = nz == std::string::npos ? "" : whole.substr(nz);
  if (whole.size() + size_t(ep) > 18) return Refuse(EntryState::kInvalid, "Слишком большое число");
  // The number at the entry's places.
  int64_t at_entry = 0;
  for (char c : whole) at_entry = at_entry * 10 + (c - '0');
  at_entry *= PowerOfTen(ep);
  std::string padded = frac + std::string(size_t(ep) - frac.size(), '0');
  int64_t frac_value = 0;
  for (char c : padded) frac_value = frac_value * 10 + (c - '0');
  // For example, "20.5" at ep = 2 gives 20·100 + 50 = 2050.
  at_entry += frac_value;
  if (negative) at_entry = -at_entry;
  // Width: the number as the picture shows it; places beyond the picture's
  // count as typed.
  int shown;
  // When the entry has more places than the picture, its width is the grouped whole digits plus
  // the fraction as typed, or the picture's places if those are more. "20.5" under "@n_7b" gives 2
  // + 1 + 1 = 4 of 7 positions.
  if (ep > pp) {
    const uint64_t magnitude = uint64_t(negative ? -at_entry : at_entry) / uint64_t(PowerOfTen(ep));
    shown = (negative ? 1 : 0) + int(GroupedDigits(magnitude, picture.grouped()).size());
    const size_t places = std::max(frac.size(), size_t(pp));
    if (places > 0) shown += 1 + int(places);
  } else {
    // Otherwise the width is the text exactly as the picture would show it: "1234" under "@n5" is
    // "1 234", 5 characters.
    shown = int(Utf8Length(NumberText(at_entry, pp, picture.grouped())));
    // NumberText shows negative zero as "0", so the typed minus sign is counted here.
    if (negative && at_entry == 0) ++shown;
  }
  if (shown > picture.width())
    return Refuse(EntryState::kInvalid, "Число не длиннее " + Chars(picture.width()));
  // Range of the field.
  int64_t at_field;
  if (fp >= ep) {
    // When the picture shows more places than the field has, the extra digits must be zero. A
    // field of whole numbers under "@n_7.2" takes "5.00" as 5, but refuses "5.50", because 550 %
    // 100 is 50.
    at_field = at_entry * PowerOfTen(fp - ep);
  } else {
    const int64_t d = PowerOfTen(ep - fp);
    if (at_entry % d != 0)
      return Refuse(EntryState::kInvalid, "После запятой не более " + Digits(fp));
    at_field = at_entry / d;
  }
  if (at_field < lo || at_field > hi) {
    // The bounds as the picture shows them, rounded towards zero.
    auto bound = [&](int64_t v) {
      // Each bound is brought to the picture's places with integer division, which truncates
      // toward zero. A bound of 99999 at 2 places, under a picture with no places, is shown as
      // "999".
      int64_t b = fp >= pp ? v / PowerOfTen(fp - pp) : v * PowerOfTen(pp - fp);
      return NumberText(b, pp, picture.grouped());
    };
    return Refuse(EntryState::kInvalid, "Число должно быть от " + bound(lo) + " до " + bound(hi));
  }
  *value = at_field;
  return {};
}

// ---- dates ----

bool IsDateSeparator(char c) { return c == '.' || c == ',' || c == '/'; }

const char kDateForm[] = "Дата вводится в виде ДД.ММ.ГГГГ";

EntryCheck CheckDate(std::string_view raw, uint32_t* value) {
  *value = 0;
  const std::string_view text = TrimSpaces(raw);
  if (text.empty()) return {};
  // Only digits and the separators ".", "," and "/" may appear; any other character makes the text
  // invalid.
  for (char c : text)
    if (!IsDigit(c) && !IsDateSeparator(c)) return Refuse(EntryState::kInvalid, kDateForm);
  // The parts between separators.
  std::string parts[3];
  int count = 1;
  for (char c : text) {
    if (IsDateSeparator(c)) {
      if (++count > 3) return Refuse(EntryState::kInvalid, kDateForm);
    } else {
      parts[count - 1] += c;
    }
  }
  // Plain digits are split as 2, 2 and the rest. "150320" gives "15", "03" and "20": three parts,
  // but the year has only two digits, so the entry is still intermediate.
  if (count == 1) {
    // Digits alone: ddMMyyyy, checked part by part as they come.
    const std::string digits = parts[0];
    if (digits.size() > 8) return Refuse(EntryState::kInvalid, kDateForm);
    parts[0] = digits.substr(0, 2);
    parts[1] = digits.size() > 2 ? digits.substr(2, 2) : "";
    parts[2] = digits.size() > 4 ? digits.substr(4) : "";
    count = digits.size() > 4 ? 3 : digits.size() > 2 ? 2 : 1;
  }
  if (parts[0].size() > 2 || parts[1].size() > 2 || parts[2].size() > 4) return Refuse(EntryState::kInvalid, kDateForm);
  // An empty part reads as -1, so parts not yet typed pass the range checks and end as
  // intermediate. A part has at most four digits, so stoi cannot overflow.
  auto number = [](const std::string& s) { return s.empty() ? -1 : std::stoi(s); };
  const int day = number(parts[0]), month = number(parts[1]), year = number(parts[2]);
  // A single "0" may still become "05", so a zero day or month is refused only once two digits
  // have been typed.
  if (day > 31 || (parts[0].size() == 2 && day == 0)) return Refuse(EntryState::kInvalid, "День месяца: от 1 до 31");
  if (month > 12 || (parts[1].size() == 2 && month == 0)) return Refuse(EntryState::kInvalid, "Месяц: от 1 до 12");
  if (count < 3 || day < 1 || month < 1 || parts[2].size() < 4) return Refuse(EntryState::kIntermediate, kDateForm);
  const CalendarDate date{year, month, day};
  char shown[16];
  std::snprintf(shown, sizeof shown, "%02d.%02d.%04d", day, month, year);
  if (year < 1) return Refuse(EntryState::kIntermediate, std::string("Такой даты нет: ") + shown);
  // The message names the month in the locative case and gives its number of days through Plural:
  // for a month of 30 days it reads "30 дней".
  if (!IsCalendarDate(date)) {
    static const char* const kMonths[] = {"январе", "феврале", "марте",    "апреле",  "мае",    "июне",
                                          "июле",   "августе", "сентябре", "октябре", "ноябре", "декабре"};
    return Refuse(EntryState::kIntermediate, std::string("Такой даты нет: ") + shown + " (в " + kMonths[month - 1] +
                                                 " " + std::to_string(year) + " года " +
                                                 Plural(DaysInMonth(year, month), "день", "дня", "дней") + ")");
  }
  *value = DateValue(date);
  return {};
}

// ---- text ----

int TextLimit(const Picture& picture, const FieldSlot& slot) {
  // The text limit is the smaller of the picture's width and the field's size: "@s50" on a 30-byte
  // field allows 30 characters.
  return int(std::min<uint32_t>(uint32_t(picture.width()), slot.size));
}

EntryCheck CheckText(const Picture& picture, const FieldSlot& slot, std::string_view text, std::string* ansi) {
  AnsiRefusal why;
  if (!Utf8ToAnsi(text, ansi, &why)) {
    if (why.invalid_utf8) return Refuse(EntryState::kInvalid, "Текст повреждён: недопустимая последовательность байтов");
    return Refuse(EntryState::kInvalid, "Символ «" + why.text + "» нельзя сохранить: его нет в кодовой странице 1251");
  }
  const int limit = TextLimit(picture, slot);
  // The size is counted after conversion to code page 1251, one byte per character, so it equals
  // the number of characters typed.
  if (int(ansi->size()) > limit) return Refuse(EntryState::kInvalid, "Не более " + Chars(limit));
  return {};
}

}  // namespace

std::optional<Picture> Picture::Parse(std::string_view text, std::string* error) {
  Picture p;
  p.text_ = std::string(text);
  auto fail = [&]() -> std::optional<Picture> {
    if (error) *error = "unknown picture '" + std::string(text) + "'";
    return std::nullopt;
  };
  // The shortest picture is "@", a kind letter and one digit.
  if (text.size() < 3 || text[0] != '@') return fail();
  const char kind = Lower(text[1]);
  size_t i = 2;
  if (kind == 'n') {
    p.kind_ = Kind::kNumber;
    // Digits are grouped by default; an underscore right after "n" turns grouping off.
    p.grouped_ = true;
    if (i < text.size() && text[i] == '_') {
      p.grouped_ = false;
      ++i;
    }
    if (!ReadNumber(text, &i, &p.width_)) return fail();
    if (i < text.size() && text[i] == '.') {
      ++i;
      if (!ReadNumber(text, &i, &p.places_) || p.places_ > 9) return fail();
    }
    if (i < text.size() && Lower(text[i]) == 'b') {
      p.blank_zero_ = true;
      ++i;
    }
    // The places must leave at least one position for the whole part, so "@n_2.2" is refused.
    if (p.places_ >= p.width_) return fail();
  } else if (kind == 's') {
    p.kind_ = Kind::kText;
    if (!ReadNumber(text, &i, &p.width_)) return fail();
  } else if (kind == 'd') {
    p.kind_ = Kind::kDate;
    int format = 0;
    // "@d17" is the only date form accepted; its width is fixed at the 10 characters of
    // dd.MM.yyyy.
    if (!ReadNumber(text, &i, &format) || format != 17) return fail();
    p.width_ = 10;
  } else {
    return fail();
  }
  // Anything left after the recognised form makes the picture unknown, as does a width outside 1
  // to 4000.
  if (i != text.size() || p.width_ < 1 || p.width_ > 4000) return fail();
  return p;
}

bool Picture::Suits(const FieldSlot& slot) const {
  switch (kind_) {
    case Kind::kNumber: return IsWholeOrDecimal(slot);
    case Kind::kText: return slot.type == FieldType::kString;
    case Kind::kDate: return slot.type == FieldType::kDate && slot.size >= 4;
  }
  return false;
}

std::string DisplayText(const Picture& picture, const FieldSlot& slot, const uint8_t* image) {
  if (!picture.Suits(slot)) return FieldText(slot, image);
  switch (picture.kind()) {
    case Picture::Kind::kNumber: {
      const int64_t value = GetNumber(slot, image);
      // The blank test is made on the stored value before rounding, so 0.40 stored at 2 places
      // under "@n_7b" shows "0", not blank.
      if (value == 0 && picture.blank_zero()) return "";
      return NumberText(Rescale(value, FieldPlaces(slot), picture.places()), picture.places(), picture.grouped());
    }
    case Picture::Kind::kText: {
      std::string text = AnsiToUtf8(StringBytes(slot, image));
      // At most the picture's width in characters.
      size_t chars = 0, i = 0;
      while (i < text.size() && chars < size_t(picture.width())) {
        ++i;
        while (i < text.size() && (uint8_t(text[i]) & 0xC0) == 0x80) ++i;
        ++chars;
      }
      text.resize(i);
      return text;
    }
    case Picture::Kind::kDate: {
      const uint32_t value = GetDateValue(slot, image);
      // A stored 0 means no date and is shown as an empty text.
      if (value == 0) return "";
      const CalendarDate d = DateOfValue(value);
      char buf[32];
      std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", d.day, d.month, d.year);
      return buf;
    }
  }
  return "";
}

std::string EntryText(const Picture& picture, const FieldSlot& slot, const uint8_t* image) {
  if (picture.kind() != Picture::Kind::kNumber || !picture.Suits(slot)) return DisplayText(picture, slot, image);
  const int pp = picture.places(), fp = FieldPlaces(slot);
  const int64_t value = GetNumber(slot, image);
  // When the picture shows all the field's places, or the places beyond it are zero, the display
  // text already reads back as the exact stored value.
  if (fp <= pp || value % PowerOfTen(fp - pp) == 0) return DisplayText(picture, slot, image);
  // The places the value has beyond the picture's, without trailing zeros.
  int places = fp;
  int64_t v = value;
  // Trailing zeros are dropped only down to the picture's places. Stored 2050 at 2 places under 0
  // places becomes 205 at 1 place, shown as "20,5".
  while (places > pp && v % 10 == 0) {
    v /= 10;
    --places;
  }
  std::string text = NumberText(v, places, picture.grouped());
  // If the fuller text is wider than the picture, the rounded display text is used instead.
  if (int(Utf8Length(text)) > picture.width()) return DisplayText(picture, slot, image);
  return text;
}

EntryCheck CheckEntry(const Picture& picture, const FieldSlot& slot, std::string_view text) {
  if (!picture.Suits(slot)) return Refuse(EntryState::kInvalid, "Поле нельзя изменить: картинка " + picture.text() +
                                                                    " не подходит к его типу");
  switch (picture.kind()) {
    case Picture::Kind::kNumber: {
      int64_t value;
      return CheckNumber(picture, slot, text, &value);
    }
    case Picture::Kind::kDate: {
      uint32_t value;
      return CheckDate(text, &value);
    }
    case Picture::Kind::kText: {
      std::string ansi;
      return CheckText(picture, slot, text, &ansi);
    }
  }
  return {};
}

bool StoreEntry(const Picture& picture, const FieldSlot& slot, std::string_view text, uint8_t* image,
                std::string* message) {
  EntryCheck check;
  if (!picture.Suits(slot)) {
    // An unsuited picture goes through CheckEntry only for its refusal message; nothing is stored.
    check = CheckEntry(picture, slot, text);
  } else if (picture.kind() == Picture::Kind::kNumber) {
    int64_t value;
    check = CheckNumber(picture, slot, text, &value);
    // PutNumber's answer is returned as it is, so a write the field refuses still gives false.
    if (check.state == EntryState::kAcceptable) return PutNumber(slot, image, value);
  } else if (picture.kind() == Picture::Kind::kDate) {
    uint32_t value;
    check = CheckDate(text, &value);
    if (check.state == EntryState::kAcceptable) {
      PutDateValue(slot, image, value);
      return true;
    }
  } else {
    std::string ansi;
    check = CheckText(picture, slot, text, &ansi);
    if (check.state == EntryState::kAcceptable) return PutStringBytes(slot, image, ansi);
  }
  // Intermediate and refused texts also return false here, with their message.
  if (message) *message = check.message;
  return false;
}

bool ParseShortDate(std::string_view text, uint32_t* value, std::string* message) {
  // This reuses CheckDate, so it follows the same rules as a "@d17" entry: empty text gives 0 (no
  // date) and is accepted.
  const EntryCheck check = CheckDate(text, value);
  if (check.state == EntryState::kAcceptable) return true;
  if (message) *message = check.message;
  return false;
}

int EntryMaxLength(const Picture& picture, const FieldSlot& slot) {
  switch (picture.kind()) {
    case Picture::Kind::kText: return TextLimit(picture, slot);
    case Picture::Kind::kDate: return 10;
    // A number's width already counts its minus sign, separator and any grouping spaces, as
    // CheckNumber measures them.
    case Picture::Kind::kNumber: return picture.width();
  }
  return picture.width();
}

}  // namespace kel
