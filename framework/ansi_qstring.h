// Code page 1251 bytes (record buffers) as QString and back, for widgets.
// The conversion is that of framework/core/text_1251.h: every byte
// round-trips, and a character the code page lacks is refused with a
// message for the user, never replaced.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace kel {

QString QStringFromAnsi(std::string_view ansi);
// False when the text holds a surrogate without its partner (which UTF-8
// cannot carry: QString::toUtf8 would turn it into '?').
bool IsWellFormed(const QString& text);
// False with *message (Russian, naming the character) when the text has a
// character code page 1251 lacks; *ansi is then unspecified.
bool QStringToAnsi(const QString& text, std::string* ansi, QString* message = nullptr);

}  // namespace kel
