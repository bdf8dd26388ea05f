// Display pictures: how a field is shown in a list column or an entry field,
// and what its entry field accepts.
//
// Pictures (letters in either case):
//   @n_W     a number in at most W positions, without thousands separators
//            ("@n_7", "@n_5"); a minus sign counts as a position
//   @nW      the same with the digits grouped in threes by a space ("@n1")
//   @n_W.P   with P decimal places (the point or a comma on entry)
//   ...b     a trailing "b" shows nothing for zero ("@n_7b", "@n1b")
//   @sW      text of at most W characters ("@s50", "@s200", "@s7")
//   @d17     a date in the short date format dd.MM.yyyy; no date shows
//            nothing
//
// Display: a number is rounded to the picture's places, halves away from
// zero (a DECIMAL with 2 places under "@n_7b" shows 7.50 as "8"); a value
// wider than the picture is shown whole rather than cut or masked. Text is
// shown without its trailing spaces. A stored date that is no calendar date
// (a damaged record) is shown with its numbers as they stand.
//
// Entry: the text of an entry field is checked against the picture and the
// field (CheckEntry) while it is typed, and stored only when it is
// acceptable (StoreEntry):
//   numbers  an optional minus sign and digits, at most the picture's width
//            in all, within the range the field can hold; empty text stores
//            0. A fraction ("." or "," before it) where the field or the
//            picture has places, with at most as many digits: a volume of
//            two places typed "20.5" under "@n_7b" is stored as 20.50. In a
//            field of whole numbers a separator is refused (kRefused): the
//            text stands as typed, with its message, and is never stored,
//            so "7.5" never becomes 75
//   text     at most min(W, field size) characters, each one that code page
//            1251 has; stored padded with spaces
//   dates    dd.MM.yyyy (one-digit day and month, and "," or "/" between
//            the parts, are accepted; so are eight digits ddMMyyyy); the
//            date must exist: 31.02.2024 is refused; empty text stores "no
//            date"
// Messages are in Russian, for the user.
//
// An entry field starts with the EntryText of the record, which reads back
// as the same value ("" of a "b" picture as 0): the display text, but for a
// field with more places than its picture whose value has a fraction, which
// shows with it where the picture's width allows ("20,5" under "@n_7b"),
// rounded otherwise. Store an entry only when its text differs from the
// EntryText of the record, so that a field the user did not touch keeps its
// exact stored value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "framework/core/field_values.h"

namespace kel {

class Picture {
 public:
  enum class Kind { kNumber, kText, kDate };

  // Parses a picture; nullopt with *error ("unknown picture '@x5'") when it
  // is not one of the forms above.
  static std::optional<Picture> Parse(std::string_view text, std::string* error = nullptr);

  Kind kind() const { return kind_; }
  int width() const { return width_; }          // characters shown at most
  int places() const { return places_; }        // numbers: decimal places
  bool blank_zero() const { return blank_zero_; }
  bool grouped() const { return grouped_; }     // numbers: thousands in threes
  const std::string& text() const { return text_; }

  // True when the picture can show a field of this type (numbers: BYTE,
  // the whole types and DECIMAL; text: STRING; dates: DATE).
  bool Suits(const FieldSlot& slot) const;

 private:
  Kind kind_ = Kind::kText;
  int width_ = 0;
  int places_ = 0;
  bool blank_zero_ = false;
  bool grouped_ = false;
  std::string text_;
};

// The field's value as the picture shows it (UTF-8). A field the picture
// does not suit is shown in its plain text form (field_values.h).
std::string DisplayText(const Picture& picture, const FieldSlot& slot, const uint8_t* image);
// The field's value as an entry field shows it (above).
std::string EntryText(const Picture& picture, const FieldSlot& slot, const uint8_t* image);

enum class EntryState {
  kInvalid,       // cannot become acceptable by typing on (refuse the keystroke)
  kIntermediate,  // not yet acceptable (incomplete, or a date that does not exist)
  // Cannot be stored, but stands as typed so that nothing typed after it
  // joins what came before (a decimal separator in a field of whole
  // numbers); its message is for the user at once.
  kRefused,
  kAcceptable,
};
struct EntryCheck {
  EntryState state = EntryState::kAcceptable;
  std::string message;  // why it is not acceptable (Russian); empty when it is
};

// Checks an entry field's text (UTF-8) against the picture and the field.
EntryCheck CheckEntry(const Picture& picture, const FieldSlot& slot, std::string_view text);

// Stores an acceptable text into the field of the image. False with
// *message (Russian) and the image unchanged when the text is not
// acceptable.
bool StoreEntry(const Picture& picture, const FieldSlot& slot, std::string_view text, uint8_t* image,
                std::string* message);

// A date typed in the short date format (the "@d17" entry rules) as its
// stored value; empty text is 0 (no date). False with *message otherwise.
bool ParseShortDate(std::string_view text, uint32_t* value, std::string* message);

// The greatest number of characters an entry field of this picture and
// field can take (for a line edit's maximum length).
int EntryMaxLength(const Picture& picture, const FieldSlot& slot);

}  // namespace kel
