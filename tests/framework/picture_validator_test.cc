// Entry fields with pictures, typed into as a user does: refused keystrokes
// never reach the text, an impossible date stays visible but is never
// stored, and a list cell shows the picture's text.
#include "framework/picture_validator.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <cstring>

namespace kel {
namespace {

const FieldSlot kNum{FieldType::kDecimal, 0, 4, 0};
const FieldSlot kTonnes{FieldType::kDecimal, 4, 4, 2};
const FieldSlot kName{FieldType::kString, 8, 50, 0};
const FieldSlot kDate{FieldType::kDate, 58, 4, 0};

Picture P(const char* text) { return *Picture::Parse(text); }

// Types text character by character, Cyrillic and symbols included (the
// key events carry the character as their text).
void Type(QLineEdit* edit, const QString& text) {
  for (int i = 0; i < text.size(); ++i) {
    QString one = text.mid(i, text.at(i).isHighSurrogate() ? 2 : 1);
    if (one.size() == 2) ++i;
    QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, one, Qt::NoModifier);
  }
}

struct Typed {
  const char* picture;
  FieldSlot slot;
  const char* keys;    // typed one by one
  const char* result;  // what the field then holds
  bool acceptable;
};

TEST(PictureValidatorTest, KeystrokesThePictureRefusesNeverReachTheField) {
  const Typed cases[] = {
      {"@n_7", kNum, "12a3", "123", true},
      {"@n_7", kNum, "123456789", "1234567", true},
      // A separator is taken where the field has places, and stands,
      // never to be stored, where it has none: 7.5 is never 75.
      {"@n_7b", kTonnes, "7.5", "7.5", true},
      {"@n_7b", kTonnes, "45,5", "45,5", true},
      {"@n_7b", kTonnes, "20.555", "20.55", true},
      {"@n_7b", kNum, "7.5", "7.5", false},
      {"@n_7b", kNum, "7,5", "7,5", false},
      {"@n_10b", kTonnes, "1234567", "12345", true},  // the field holds 99999 tonnes at most
      {"@s7", kName, "Возвращение", "Возвращ", true},
      {"@s50", kName, "a☺b", "ab", true},
      {"@d17", kDate, "32", "3", false},
      {"@d17", kDate, "31.02.2024", "31.02.2024", false},
      {"@d17", kDate, "29.02.2024", "29.02.2024", true},
  };
  for (const Typed& c : cases) {
    SCOPED_TRACE(c.keys);
    QLineEdit edit;
    AttachPicture(&edit, P(c.picture), c.slot);
    Type(&edit, QString::fromUtf8(c.keys));
    EXPECT_EQ(edit.text().toStdString(), c.result);
    EXPECT_EQ(edit.hasAcceptableInput(), c.acceptable);
  }
}

TEST(PictureValidatorTest, ImpossibleDateIsRefusedWithAMessageAndNeverStored) {
  QLineEdit edit;
  PictureValidator* validator = AttachPicture(&edit, P("@d17"), kDate);
  QSignalSpy problems(validator, &PictureValidator::problemChanged);
  Type(&edit, QStringLiteral("31.02.2024"));
  ASSERT_FALSE(problems.isEmpty());
  const QString told = problems.last().at(0).toString();
  EXPECT_EQ(told.toStdString(), "Такой даты нет: 31.02.2024 (в феврале 2024 года 29 дней)");

  uint8_t image[64];
  std::memset(image, 0, sizeof image);
  PutDateValue(kDate, image, DateValue({2024, 1, 15}));
  QString message;
  EXPECT_FALSE(validator->StoreText(edit.text(), image, &message));
  EXPECT_EQ(message, told);
  EXPECT_EQ(validator->Text(image).toStdString(), "15.01.2024");  // unchanged
  // A surrogate without its partner is refused, not stored as '?'.
  PictureValidator text(P("@s50"), kName);
  EXPECT_FALSE(text.StoreText(QString(QChar(0xDC00)), image, &message));
  EXPECT_FALSE(message.isEmpty());

  edit.clear();
  Type(&edit, QStringLiteral("28.02.2024"));
  EXPECT_TRUE(validator->Problem(edit.text()).isEmpty());
  ASSERT_TRUE(validator->StoreText(edit.text(), image, &message));
  EXPECT_EQ(validator->Text(image).toStdString(), "28.02.2024");
  EXPECT_TRUE(problems.last().at(0).toString().isEmpty());
}

TEST(PictureValidatorTest, AFractionInAWholeNumberIsToldAtOnceAndNeverStored) {
  QLineEdit edit;
  PictureValidator* validator = AttachPicture(&edit, P("@n_7b"), kNum);
  Type(&edit, QStringLiteral("7.5"));
  EXPECT_EQ(validator->Refusal(edit.text()).toStdString(), "Вводится целое число, без дробной части");
  uint8_t image[64];
  std::memset(image, 0, sizeof image);
  PutNumber(kNum, image, 12);
  QString message;
  EXPECT_FALSE(validator->StoreText(edit.text(), image, &message));
  EXPECT_EQ(message, validator->Refusal(edit.text()));
  EXPECT_EQ(GetNumber(kNum, image), 12);
  // Only a text that stands refused is told at once: one being typed is not.
  EXPECT_TRUE(validator->Refusal(QStringLiteral("75")).isEmpty());
  EXPECT_TRUE(AttachPicture(&edit, P("@d17"), kDate)->Refusal(QStringLiteral("31.0")).isEmpty());
  // A volume shows in its entry with the fraction it was typed with.
  PictureValidator volume(P("@n_7b"), kTonnes);
  ASSERT_TRUE(volume.StoreText(QStringLiteral("20.5"), image, &message)) << message.toStdString();
  EXPECT_EQ(GetNumber(kTonnes, image), 2050);
  EXPECT_EQ(volume.Text(image).toStdString(), "20,5");
}

TEST(PictureValidatorTest, AttachSetsLengthAndAlignment) {
  QLineEdit number, name;
  AttachPicture(&number, P("@n_7"), kNum);
  AttachPicture(&name, P("@s50"), kName);
  EXPECT_EQ(number.maxLength(), 7);
  EXPECT_TRUE(number.alignment() & Qt::AlignRight);
  EXPECT_EQ(name.maxLength(), 50);
  EXPECT_FALSE(name.alignment() & Qt::AlignRight);
  uint8_t image[64];
  std::memset(image, 0, sizeof image);
  PutNumber(kTonnes, image, 750);
  EXPECT_EQ(DisplayString(P("@n_7b"), kTonnes, image), QStringLiteral("8"));
}

}  // namespace
}  // namespace kel
