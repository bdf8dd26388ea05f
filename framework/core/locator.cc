/*
 * Implements the NOCASE comparisons and the two locators on code page 1251 bytes, each comparison
 * folding letters through the default collation and, for ordering, taking its weights. SearchText
 * keeps two strings side by side, the bytes as typed and their folded form, which every change
 * grows or shortens together. LocatorMatches tests a record's whole field against the typed text.
 * The step locator first builds a target record image with StepTarget, then FirstAtOrAfter
 * binary-searches records already in key order, using CompareInKeyOrder as the ordering.
 */
#include "framework/core/locator.h"

#include <algorithm>

#include "framework/core/text_1251.h"
#include "storage/collation.h"

namespace kel {
namespace {

const Collation& Rules() { return Collation::Default(); }

uint8_t Folded(char c) { return Rules().Fold(uint8_t(c)); }

}  // namespace

std::string FoldCase(std::string_view ansi) {
  std::string out(ansi);
  for (char& c : out) c = char(Folded(c));
  return out;
}

// Each position past the shorter string compares as a space, and every byte is folded before it is
// weighed, so "ab" and "AB  " compare equal: 'A' folds to 'a', and the last two positions compare
// space with space.
int CompareNoCase(std::string_view a, std::string_view b) {
  const Collation& c = Rules();
  const size_t n = std::max(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const uint8_t x = c.AnsiWeight(c.Fold(i < a.size() ? uint8_t(a[i]) : uint8_t(' ')));
    const uint8_t y = c.AnsiWeight(c.Fold(i < b.size() ? uint8_t(b[i]) : uint8_t(' ')));
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// This compares folded bytes and requires equal lengths, so trailing spaces count here, unlike in
// CompareNoCase: "ab" and "ab " are not equal.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Folded(a[i]) != Folded(b[i])) return false;
  return true;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return prefix.size() <= text.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

// Tries every start position where the part still fits; an empty part is contained in any text,
// and a part longer than the text is never found.
bool ContainsNoCase(std::string_view text, std::string_view part) {
  if (part.empty()) return true;
  for (size_t i = 0; i + part.size() <= text.size(); ++i)
    if (EqualsNoCase(text.substr(i, part.size()), part)) return true;
  return false;
}

// ---- search text ----

bool SearchText::Append(std::string_view utf8, std::string* message) {
  std::string ansi;
  AnsiRefusal why;
  if (!Utf8ToAnsi(utf8, &ansi, &why)) {
    if (message) {
      *message = why.invalid_utf8 ? "Недопустимый символ"
                                  : "Символ «" + why.text + "» не найти: его нет в кодовой странице 1251";
    }
    return false;
  }
  // Code page 1251 uses one byte per character, so this byte count is the character count the
  // 39-character limit speaks of.
  if (ansi_.size() + ansi.size() > kMaxLength) {
    if (message) *message = "Текст поиска — не более 39 знаков";
    return false;
  }
  ansi_ += ansi;
  // Folding maps byte to byte, so folded_ keeps the same length as ansi_, and Backspace can drop
  // one byte from each.
  folded_ += FoldCase(ansi);
  return true;
}

bool SearchText::Backspace() {
  if (ansi_.empty()) return false;
  ansi_.pop_back();
  folded_.pop_back();
  return true;
}

void SearchText::Clear() {
  ansi_.clear();
  folded_.clear();
}

std::string SearchText::utf8() const { return AnsiToUtf8(ansi_); }

bool LocatorMatches(LocatorMatch how, const FieldSlot& slot, const uint8_t* record, const SearchText& search) {
  if (search.empty()) return true;
  // The whole field, padded: a search text ending in a space matches a name
  // that ends where the text's letters end.
  const std::string_view field(reinterpret_cast<const char*>(record + slot.offset), slot.size);
  // StartsWithNoCase requires the prefix to fit, so a search text longer than the field's size
  // matches no record.
  return how == LocatorMatch::kStartsWith ? StartsWithNoCase(field, search.ansi())
                                          : ContainsNoCase(field, search.ansi());
}

// ---- step locator ----

bool StepTarget(const FieldSlot& slot, std::string_view typed, uint8_t* target) {
  if (slot.type == FieldType::kString) {
    std::string ansi;
    AnsiRefusal why;
    return Utf8ToAnsi(typed, &ansi, &why) && PutStringBytes(slot, target, ansi);
  }
  if (IsWholeOrDecimal(slot)) {
    // At most 18 digits keeps v below 10^18, so the loop cannot overflow int64. For example, "42"
    // typed on a DECIMAL field with 2 places becomes 4200.
    if (typed.empty() || typed.size() > 18) return false;
    int64_t v = 0;
    for (char c : typed) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    const int places = slot.type == FieldType::kDecimal ? slot.places : 0;
    // Scaling up by the field's places could overflow, so a value that is too large is refused
    // before it is multiplied.
    if (places > 0 && v > INT64_MAX / PowerOfTen(places)) return false;
    return PutNumber(slot, target, v * PowerOfTen(places));
  }
  return false;
}

int CompareInKeyOrder(const FieldSlot& slot, const uint8_t* record, const uint8_t* target) {
  if (slot.type == FieldType::kString) {
    return CompareNoCase(std::string_view(reinterpret_cast<const char*>(record + slot.offset), slot.size),
                         std::string_view(reinterpret_cast<const char*>(target + slot.offset), slot.size));
  }
  if (slot.type == FieldType::kDate) {
    const uint32_t a = GetDateValue(slot, record), b = GetDateValue(slot, target);
    return a < b ? -1 : a > b ? 1 : 0;
  }
  // StepTarget writes only string and number targets, so every field reaching this line is read as
  // a number.
  const int64_t a = GetNumber(slot, record), b = GetNumber(slot, target);
  return a < b ? -1 : a > b ? 1 : 0;
}

size_t FirstAtOrAfter(const FieldSlot& slot, const std::vector<const uint8_t*>& records, const uint8_t* target) {
  // partition_point needs the records to be sorted in the field's key order, and it returns the
  // first one that does not compare below the target. For keys 1, 3 and 5 and a target of 4, it
  // returns index 2.
  auto it = std::partition_point(records.begin(), records.end(), [&](const uint8_t* r) {
    return CompareInKeyOrder(slot, r, target) < 0;
  });
  return size_t(it - records.begin());
}

}  // namespace kel
