// Record text as QString: lossless for every byte of code page 1251, and a
// character it lacks refused with a message naming it.
#include "framework/ansi_qstring.h"

#include <gtest/gtest.h>

namespace kel {
namespace {

TEST(AnsiQStringTest, EveryByteRoundTripsAndOthersAreRefused) {
  std::string all;
  for (int c = 1; c < 256; ++c) all += char(c);
  const QString shown = QStringFromAnsi(all);
  EXPECT_EQ(shown.size(), 255);
  std::string back;
  ASSERT_TRUE(QStringToAnsi(shown, &back));
  EXPECT_EQ(back, all);
  EXPECT_EQ(QStringFromAnsi("\xCC\xEE\xF1\xEA\xE2\xE0 \xB9 5"), QStringLiteral("Москва № 5"));

  QString message;
  EXPECT_FALSE(QStringToAnsi(QStringLiteral("Тверь ☺"), &back, &message));
  EXPECT_EQ(message, QStringLiteral("Символ «☺» нельзя сохранить: его нет в кодовой странице 1251"));
  EXPECT_FALSE(QStringToAnsi(QString(QChar(0xD800)), &back, &message));  // a lone surrogate
  EXPECT_FALSE(message.isEmpty());
}

}  // namespace
}  // namespace kel
