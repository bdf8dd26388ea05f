/*
 * Converts between code page 1251 byte strings and QString by way of UTF-8, using the converters
 * of text_1251.h. QStringToAnsi first checks surrogate pairing with IsWellFormed, then passes the
 * UTF-8 to Utf8ToAnsi and turns its refusal into a message for the user.
 */
#include "framework/ansi_qstring.h"

#include "framework/core/text_1251.h"

namespace kel {

QString QStringFromAnsi(std::string_view ansi) {
  const std::string utf8 = AnsiToUtf8(ansi);
  return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

bool IsWellFormed(const QString& text) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    // A high surrogate followed by a low one is a valid pair, so the partner is skipped; any other
    // surrogate is refused.
    if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
      ++i;
    else if (text.at(i).isSurrogate())
      return false;
  }
  return true;
}

bool QStringToAnsi(const QString& text, std::string* ansi, QString* message) {
  // Refused rather than stored as the '?' toUtf8 would make of it.
  if (!IsWellFormed(text)) {
    if (message) *message = QStringLiteral("Текст содержит недопустимый символ");
    return false;
  }
  AnsiRefusal why;
  if (Utf8ToAnsi(text.toStdString(), ansi, &why)) return true;
  if (message) {
    *message = why.invalid_utf8 ? QStringLiteral("Текст содержит недопустимый символ")
                                : QStringLiteral("Символ «%1» нельзя сохранить: его нет в кодовой странице 1251")
                                      .arg(QString::fromStdString(why.text));
  }
  return false;
}

}  // namespace kel
