/*
 * Wraps the picture's core entry functions (CheckEntry, StoreEntry, EntryText, DisplayText) for
 * Qt. Each checking or storing method first turns away a text that IsWellFormed rejects, answering
 * kMalformed. Otherwise it converts the QString to std::string and hands it, with the validator's
 * own copies of the picture and slot, to the core function. AttachPicture and RangeRefusal are
 * free helpers that forms and the row editor both use.
 */
#include "framework/picture_validator.h"

#include <QLineEdit>

#include "framework/ansi_qstring.h"

namespace kel {
namespace {

const char kMalformed[] = "Текст содержит недопустимый символ";

}  // namespace

PictureValidator::PictureValidator(const Picture& picture, const FieldSlot& slot, QObject* parent)
    : QValidator(parent), picture_(picture), slot_(slot) {}

// Emits problemChanged with the check's message on every call, so a listener always shows the
// state of the latest text.
QValidator::State PictureValidator::validate(QString& input, int& /*pos*/) const {
  if (!IsWellFormed(input)) {
    emit problemChanged(QString::fromUtf8(kMalformed));
    return Invalid;
  }
  const EntryCheck check = CheckEntry(picture_, slot_, input.toStdString());
  emit problemChanged(QString::fromStdString(check.message));
  switch (check.state) {
    case EntryState::kInvalid: return Invalid;
    // A refused text stands as Intermediate, so the user sees what was typed. StoreText still will
    // not store it, and Refusal reports why.
    case EntryState::kIntermediate:
    case EntryState::kRefused: return Intermediate;
    case EntryState::kAcceptable: return Acceptable;
  }
  // Reached only for a state outside the four cases; the text is then rejected.
  return Invalid;
}

QString PictureValidator::Problem(const QString& text) const {
  if (!IsWellFormed(text)) return QString::fromUtf8(kMalformed);
  return QString::fromStdString(CheckEntry(picture_, slot_, text.toStdString()).message);
}

QString PictureValidator::Refusal(const QString& text) const {
  if (!IsWellFormed(text)) return QString();
  const EntryCheck check = CheckEntry(picture_, slot_, text.toStdString());
  // Only a kRefused check yields its message; invalid and intermediate texts answer empty. The row
  // editor's tooltip therefore appears only for texts that stand but will not be stored.
  return check.state == EntryState::kRefused ? QString::fromStdString(check.message) : QString();
}

bool PictureValidator::StoreText(const QString& text, uint8_t* image, QString* message) const {
  if (!IsWellFormed(text)) {
    if (message) *message = QString::fromUtf8(kMalformed);
    return false;
  }
  std::string why;
  if (StoreEntry(picture_, slot_, text.toStdString(), image, &why)) return true;
  // The reason comes from StoreEntry's why, filled when it fails.
  if (message) *message = QString::fromStdString(why);
  return false;
}

QString PictureValidator::Text(const uint8_t* image) const {
  return QString::fromStdString(EntryText(picture_, slot_, image));
}

PictureValidator* AttachPicture(QLineEdit* edit, const Picture& picture, const FieldSlot& slot) {
  // Parented to the edit, so the edit deletes it; the returned pointer lives only as long as the
  // edit.
  auto* validator = new PictureValidator(picture, slot, edit);
  edit->setValidator(validator);
  edit->setMaxLength(EntryMaxLength(picture, slot));
  // A caller may set its own alignment afterwards; the row editor does.
  if (picture.kind() == Picture::Kind::kNumber) edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return validator;
}

QString DisplayString(const Picture& picture, const FieldSlot& slot, const uint8_t* image) {
  return QString::fromStdString(DisplayText(picture, slot, image));
}

QString RangeRefusal(int64_t value, long long low, long long high, int places) {
  // Both bounds are inclusive: with low 0 and high 100, both 0 and 100 pass.
  if (value >= low && value <= high) return QString();
  // A scaled number as the user reads it: 9999900 with two places is
  // "99999", 1050 is "10.50".
  auto text = [places](long long scaled) {
    long long unit = 1;
    // unit is 10 to the power of places. With 3 places it is 1000, so 2500 reads "2.500" and 3000
    // reads "3".
    for (int i = 0; i < places; ++i) unit *= 10;
    if (places == 0 || scaled % unit == 0) return QString::number(scaled / unit);
    return QString::number(double(scaled) / double(unit), 'f', places);
  };
  return QStringLiteral("Число должно быть от %1 до %2").arg(text(low), text(high));
}

}  // namespace kel
