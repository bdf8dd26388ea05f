// Locators: finding names as the lists' keys order them.
//
// Every string key of the tables is NOCASE: the engine folds each capital
// letter to its small partner (Latin and Cyrillic, Ё/ё included; the
// collation of storage/collation.h) and sorts by the collation's weights,
// a string being padded with spaces to the field's length. The comparisons
// here follow the same rules on code page 1251 bytes, so a locator agrees
// with the order the list shows.
//
// Filter locator: the typed search text (at most 39 characters, Backspace
// removes the last) narrows the list to the names that begin with it, or
// contain it anywhere where the window says so, letter case ignored.
// Step locator: a typed character moves to the first record, in key order,
// whose sort field is equal to or after it (a digit on a number field: the
// first number at or above it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/field_values.h"

namespace kel {

// a <=> b (-1, 0, 1) as a NOCASE key orders them (1251 bytes; the shorter
// is taken as padded with spaces).
int CompareNoCase(std::string_view a, std::string_view b);
// Letter case ignored.
bool EqualsNoCase(std::string_view a, std::string_view b);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);
bool ContainsNoCase(std::string_view text, std::string_view part);
// The bytes with every capital folded to its small letter.
std::string FoldCase(std::string_view ansi);

// The search text of a filter locator.
class SearchText {
 public:
  static constexpr size_t kMaxLength = 39;

  // Appends typed characters (UTF-8). False, leaving the text as it was,
  // when one has no code page 1251 form or the text would pass 39
  // characters; *message (Russian) then says why.
  bool Append(std::string_view utf8, std::string* message = nullptr);
  // Removes the last character; false when the text is empty.
  bool Backspace();
  void Clear();

  bool empty() const { return ansi_.empty(); }
  size_t length() const { return ansi_.size(); }
  const std::string& ansi() const { return ansi_; }      // as typed, code page 1251
  const std::string& folded() const { return folded_; }  // letter case folded
  std::string utf8() const;                              // for the display field

 private:
  std::string ansi_, folded_;
};

enum class LocatorMatch { kStartsWith, kContains };

// True when the record's string field begins with (or contains) the search
// text, letter case ignored; an empty search text matches every record.
bool LocatorMatches(LocatorMatch how, const FieldSlot& slot, const uint8_t* record, const SearchText& search);

// Step locator: writes into `target` (a record image) the value of the key
// field to seek for a typed text: the text itself on a string field, the
// number on a number field. False when the text cannot be such a value (a
// letter on a number field, a character 1251 lacks, longer than the field).
bool StepTarget(const FieldSlot& slot, std::string_view typed_utf8, uint8_t* target);
// The record's field against the target's, as the field's key orders them:
// strings NOCASE, numbers and dates by value.
int CompareInKeyOrder(const FieldSlot& slot, const uint8_t* record, const uint8_t* target);
// The first of `records` (given in key order) at or after the target;
// records.size() when every one is before it.
size_t FirstAtOrAfter(const FieldSlot& slot, const std::vector<const uint8_t*>& records, const uint8_t* target);

}  // namespace kel
