// Entry fields with a display picture: a QValidator built on the picture's
// entry check (framework/core/picture.h), and the picture's texts as
// QString.
//
// The validator refuses a keystroke that makes the text invalid (a letter in
// a number, a digit beyond the picture's width or the field's range, a
// character code page 1251 lacks, a day 32) and lets an incomplete or
// impossible date stand as intermediate, so the user sees what was typed;
// such a text is never stored: StoreText answers the message to show
// ("Такой даты нет: 31.02.2024 (в феврале 2024 года 29 дней)") and leaves
// the record unchanged. A decimal separator in a field of whole numbers
// stands too ("7.5" in the tonnes, never 75), with its message at once
// (Refusal), and is never stored.
#pragma once

#include <QString>
#include <QValidator>
#include <cstdint>

#include "framework/core/field_values.h"
#include "framework/core/picture.h"

class QLineEdit;

namespace kel {

class PictureValidator : public QValidator {
  Q_OBJECT

 public:
  PictureValidator(const Picture& picture, const FieldSlot& slot, QObject* parent = nullptr);

  State validate(QString& input, int& pos) const override;

  // Why the text is not acceptable (empty when it is).
  QString Problem(const QString& text) const;
  // Why a text that stands as typed will never be stored, to be shown at
  // once (a fraction in a field of whole numbers); empty for any other.
  QString Refusal(const QString& text) const;
  // Stores an acceptable text into the field of the record image; false
  // with *message and the image unchanged otherwise.
  bool StoreText(const QString& text, uint8_t* image, QString* message) const;
  // The field's value as an entry field shows it (EntryText: a fraction
  // the picture has no places for still shows where its width allows).
  QString Text(const uint8_t* image) const;

  const Picture& picture() const { return picture_; }
  const FieldSlot& slot() const { return slot_; }

 signals:
  // The reason a keystroke was refused or a text is not yet acceptable;
  // empty when the text became acceptable.
  void problemChanged(const QString& message) const;

 private:
  Picture picture_;
  FieldSlot slot_;
};

// Gives a line edit the picture's validator, maximum length and alignment
// (numbers to the right); answers the validator, owned by the edit.
PictureValidator* AttachPicture(QLineEdit* edit, const Picture& picture, const FieldSlot& slot);

// A number typed into a field whose values must lie within low ... high
// (scaled by the field's places, as stored): an empty text when `value`
// lies within, else the message that refuses it. Forms and in-place
// editors refuse with the same words.
QString RangeRefusal(int64_t value, long long low, long long high, int places);

// The field's value as the picture shows it, for list cells.
QString DisplayString(const Picture& picture, const FieldSlot& slot, const uint8_t* image);

}  // namespace kel
