// The one text that names each streaming test, read back to its number.
#include <gtest/gtest.h>

#include "board/StationFacts.h"

namespace {

TEST(StationFacts, EveryTestsNameReadsBack) {
  for (int n = 0; n < TestCount; ++n) {
    EXPECT_EQ(TestName(n), QStringLiteral("Test %1").arg(n));
    EXPECT_EQ(TestNumber(TestName(n)), n) << TestName(n).toStdString();
  }
}

TEST(StationFacts, TextsThatNameNoTestGiveMinusOne) {
  const QString notNames[] = {
      QStringLiteral("Test 4"),
      QStringLiteral("Test 9"),
      QStringLiteral("Test"),
      QStringLiteral("Test "),
      QStringLiteral("Test 10"),
      QStringLiteral("Test 01"),
      QStringLiteral("test 1"),
      QStringLiteral(" Test 1"),
      QStringLiteral("Test 1 "),
      QStringLiteral("Test -1"),
      QStringLiteral("Test\t1"),
      QStringLiteral("Tests 1"),
      QString(),
      QStringLiteral("Test /"),       // the character before '0'
      QStringLiteral("Test \u0663"),  // ARABIC-INDIC DIGIT THREE
      QStringLiteral("Test \uFF11"),  // FULLWIDTH DIGIT ONE
  };
  for (const QString& text : notNames)
    EXPECT_EQ(TestNumber(text), -1) << '"' << text.toStdString() << '"';
}

}  // namespace
