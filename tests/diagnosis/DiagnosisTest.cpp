// Findings from a run's evidence: the keys that records and exports keep.
#include <gtest/gtest.h>

#include "diagnosis/Diagnosis.h"

namespace {

using namespace diagnosis;

TEST(DiagnosisKeys, KindsAndSidesGoThroughTheirKeysAndBack) {
  for (Kind kind :
       {Kind::StaysLow, Kind::StaysHigh, Kind::NotFollowing, Kind::ShortAnd, Kind::ShortOr,
        Kind::Intermittent, Kind::StreamMismatch, Kind::LockUp, Kind::Removed}) {
    Kind back = Kind::Removed;
    ASSERT_TRUE(KindFromKey(KindKey(kind), back)) << KindKey(kind).toStdString();
    EXPECT_EQ(back, kind);
  }
  Kind unknown = Kind::StaysLow;
  EXPECT_FALSE(KindFromKey(QStringLiteral("stuck"), unknown));
  for (uint8_t side = 1; side < 16; ++side) EXPECT_EQ(SideFromKey(SideKey(side)), side);
  EXPECT_EQ(SideKey(kUutOutput | kReference), QStringLiteral("uut-output|reference"));
  EXPECT_EQ(SideFromKey(QStringLiteral("reference|board")), 0);
  EXPECT_EQ(SideFromKey(QString()), 0);
}

TEST(DiagnosisKeys, PlacesAreNamedInWords) {
  EXPECT_EQ(SideWords(kUutOutput | kReference),
            QStringLiteral("the board under test's output or the reference board"));
  EXPECT_EQ(SideWords(kUutInput), QStringLiteral("the board under test's input"));
  EXPECT_EQ(SideWords(kWholeLine),
            QStringLiteral("the board under test, the cable or the reference board"));
  EXPECT_EQ(LineWords(17), QStringLiteral("line 17 (port C, bit 1)"));
}

}  // namespace
