// The board operations of a test run: one library call each, and on failure
// one result-log line in the station's words and, for a removed board, its flag.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "board/BoardOps.h"
#include "board/Detection.h"
#include "board/Plinto.h"
#include "log/Logs.h"
#include "tests/support/StationTest.h"
#include "tests/window/QtPrint.h"

namespace {

// Checks the board operations against a fake device library by comparing the call each one makes,
// its result, its log line and the removal flags with a table row. The fake answers with the row's
// status, and the operation turns that status into true for failure, a worded line and perhaps a
// flag. The board indexes are globals that the tests set before the call, because they decide
// which board a line names and which flag is set. Two further tests cover what a read leaves in
// the caller's variable and how long a removal flag lasts.
constexpr uint32_t kRef = 2;
// Differs from kRef, so an operation that mixed up the boards would show both in the recorded call
// and in the board its log line names.
constexpr uint32_t kUut = 7;

// One value covers both flags: a row can expect either flag or neither, but not both.
enum class Removed { None, Ref, Uut };

struct OpCase {
  const char* name;
  // The table only stores this; it runs in the test body, once the fake and the board indexes are
  // in place.
  std::function<bool()> call;
  std::string libraryCall;  // as the fake records it
  // What the fake library returns: 0 is success, any other value is logged, and in these rows 1617
  // alone also sets a flag.
  uint32_t status;
  QString line;  // empty: nothing logged
  Removed removed;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name; otherwise
// it would fall back to dumping the struct's raw bytes.
void PrintTo(const OpCase& c, std::ostream* os) { *os << c.name; }

class BoardOp : public StationTest, public ::testing::WithParamInterface<OpCase> {};

TEST_P(BoardOp, LogsItsFailureAndNotesARemovedBoard) {
  const OpCase& c = GetParam();
  FakeDevice& fake = UseFake();
  // The handlers capture this copy by value, so they hold no reference into the test body. All
  // four get the same status, so a row need not say which operation it exercises.
  const uint32_t status = c.status;
  fake.configure = [status](uint32_t, uint8_t, uint32_t, uint8_t) { return status; };
  fake.writeAll = [status](uint32_t, uint32_t) { return status; };
  fake.readAll = [status](uint32_t, uint32_t*) { return status; };
  fake.streamOpen = [status](uint32_t, uint32_t) { return status; };
  Window();
  // The indexes are set by hand because a detection pass would add its own library calls to the
  // recorded list, which must hold exactly one.
  RefIndex = kRef;
  UutIndex = kUut;

  // The operations return true on failure: status 5 gives true, status 0 gives false.
  EXPECT_EQ(c.call(), status != 0);
  EXPECT_EQ(fake.Calls(), std::vector<std::string>{c.libraryCall});
  EXPECT_EQ(ResultLines(), c.line.isEmpty() ? QStringList{} : QStringList{c.line});
  // Both flags are compared in every row, so an ordinary error such as 5 must leave both clear,
  // and a removed board must not set the other one's flag.
  EXPECT_EQ(RefRemoved, c.removed == Removed::Ref);
  EXPECT_EQ(UutRemoved, c.removed == Removed::Uut);
}

bool Configure(uint32_t index, uint8_t mask, uint8_t tristate) {
  return ConfigureBoard(index, mask, NoDevice, tristate);
}
// The local may start uninitialised because ReadBoard zeroes it before calling the library.
bool Read(uint32_t index) {
  uint32_t value;
  return ReadBoard(index, value);
}

// The recorded call and the log line write the mask differently: Configure(kUut, 10, 0) is
// recorded with a decimal 10 but logged as "(A)". Row names become test names, so they must be
// unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Board, BoardOp,
    ::testing::Values(
        // Success: nothing logged.
        OpCase{"ConfigureSucceeds", [] { return Configure(kUut, 7, 0); },
               "DIO_ConfigureEx(7,7,FFFFFFFF,0)", 0, "", Removed::None},
        OpCase{"WriteSucceeds", [] { return WriteBoard(kRef, 0x00FF00FF); },
               "DIO_WriteAll(2,FF00FF)", 0, "", Removed::None},
        OpCase{"ReadSucceeds", [] { return Read(kUut); }, "DIO_ReadAll(7)", 0, "", Removed::None},
        OpCase{"OpenForReadSucceeds", [] { return OpenStream(kRef, true); },
               "DIO_StreamOpen(2,FFFFFFFF)", 0, "", Removed::None},
        OpCase{"OpenForWriteSucceeds", [] { return OpenStream(kUut, false); },
               "DIO_StreamOpen(7,0)", 0, "", Removed::None},
        // ConfigureBoard: the wording follows the tristate value only.
        OpCase{"ConfiguringReference", [] { return Configure(kRef, 8, 0); },
               "DIO_ConfigureEx(2,8,FFFFFFFF,0)", 5, "Error 5 configuring REFERENCE board(8).",
               Removed::None},
        OpCase{"TristatingReference", [] { return Configure(kRef, 8, 255); },
               "DIO_ConfigureEx(2,8,FFFFFFFF,255)", 5, "Error 5 tristating REFERENCE board.",
               Removed::None},
        OpCase{"TristateOneIsTristating", [] { return Configure(kRef, 8, 1); },
               "DIO_ConfigureEx(2,8,FFFFFFFF,1)", 5, "Error 5 tristating REFERENCE board.",
               Removed::None},
        OpCase{"TristatingWithNoOutputs", [] { return Configure(kRef, 0, 255); },
               "DIO_ConfigureEx(2,0,FFFFFFFF,255)", 1617, "Error 1617 tristating REFERENCE board.",
               Removed::Ref},
        OpCase{"ConfiguringRemovedBoardUnderTest", [] { return Configure(kUut, 7, 0); },
               "DIO_ConfigureEx(7,7,FFFFFFFF,0)", 1617,
               "Error 1617 configuring board under test(7).", Removed::Uut},
        OpCase{"MaskInUpperCaseHex", [] { return Configure(kUut, 10, 0); },
               "DIO_ConfigureEx(7,10,FFFFFFFF,0)", 31, "Error 31 configuring board under test(A).",
               Removed::None},
        OpCase{"MaskOfTwoDigits", [] { return Configure(kUut, 0xFF, 0); },
               "DIO_ConfigureEx(7,255,FFFFFFFF,0)", 31,
               "Error 31 configuring board under test(FF).", Removed::None},
        OpCase{"MaskZeroIsOneDigit", [] { return Configure(kUut, 0, 0); },
               "DIO_ConfigureEx(7,0,FFFFFFFF,0)", 31, "Error 31 configuring board under test(0).",
               Removed::None},
        OpCase{"AllBitsStatusUnsigned", [] { return Configure(kRef, 4, 0); },
               "DIO_ConfigureEx(2,4,FFFFFFFF,0)", 4294967295u,
               "Error 4294967295 configuring REFERENCE board(4).", Removed::None},
        // WriteBoard, ReadBoard.
        OpCase{"WritingRemovedBoardUnderTest", [] { return WriteBoard(kUut, 0x80000001); },
               "DIO_WriteAll(7,80000001)", 1617, "Error 1617 writing board under test DIO.",
               Removed::Uut},
        OpCase{"WritingReferenceAllBitsStatus", [] { return WriteBoard(kRef, 0); },
               "DIO_WriteAll(2,0)", 4294967295u, "Error 4294967295 writing REFERENCE board DIO.",
               Removed::None},
        OpCase{"ReadingReference", [] { return Read(kRef); }, "DIO_ReadAll(2)", 6,
               "Error 6 reading REFERENCE board DIO.", Removed::None},
        OpCase{"ReadingRemovedReference", [] { return Read(kRef); }, "DIO_ReadAll(2)", 1617,
               "Error 1617 reading REFERENCE board DIO.", Removed::Ref},
        OpCase{"ReadingRemovedBoardUnderTest", [] { return Read(kUut); }, "DIO_ReadAll(7)", 1617,
               "Error 1617 reading board under test DIO.", Removed::Uut},
        // OpenStream: -1 to read, 0 to write.
        OpCase{"OpeningRemovedReference", [] { return OpenStream(kRef, true); },
               "DIO_StreamOpen(2,FFFFFFFF)", 1617, "Error 1617 opening stream on REFERENCE board.",
               Removed::Ref},
        OpCase{"OpeningBoardUnderTestToWrite", [] { return OpenStream(kUut, false); },
               "DIO_StreamOpen(7,0)", 87, "Error 87 opening stream on board under test.",
               Removed::None},
        // Any index but the reference board's counts as the board under test.
        OpCase{"OtherIndexIsBoardUnderTest", [] { return WriteBoard(9, 1); }, "DIO_WriteAll(9,1)",
               1617, "Error 1617 writing board under test DIO.", Removed::Uut}),
    [](const auto& info) { return std::string(info.param.name); });

class BoardOpsTest : public StationTest {};

// The caller's variable starts at 0 and then holds whatever the library wrote,
// success or not.
TEST_F(BoardOpsTest, CallerVariableIsZeroedThenTheLibrarysAnswer) {
  FakeDevice& fake = UseFake();
  Window();
  struct {
    uint32_t status;
    // Without a value the fake leaves the variable alone, so the row expects the zero ReadBoard
    // stored there.
    std::optional<uint32_t> written;
    uint32_t expected;
  } cases[] = {{0, 0x12345678, 0x12345678},
               {5, std::nullopt, 0},
               {1617, 0xABCD, 0xABCD},
               {0, std::nullopt, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // The handler refers to the current row, so it is good for this iteration only; the next one
    // replaces it.
    fake.readAll = [&c](uint32_t, uint32_t* value) {
      EXPECT_EQ(*value, 0u) << "the library sees the variable zeroed";
      if (c.written) *value = *c.written;
      return c.status;
    };
    // Starts nonzero, since a variable that was already 0 could not show whether ReadBoard clears
    // it.
    uint32_t value = 0xDEADBEEF;
    EXPECT_EQ(ReadBoard(1, value), c.status != 0);
    EXPECT_EQ(value, c.expected);
  }
}

TEST_F(BoardOpsTest, RemovalFlagsStayUntilTheRunClearsThem) {
  FakeDevice& fake = UseFake();
  Window();
  RefIndex = 0;
  UutIndex = 1;
  // Only slot 1, the board under test here, reports removal; slot 0 succeeds.
  fake.writeAll = [](uint32_t index, uint32_t) { return index == 1 ? 1617u : 0u; };
  EXPECT_TRUE(WriteBoard(1, 0));
  EXPECT_FALSE(WriteBoard(0, 0));
  // With no handler the fake reports success, so the next write to slot 1 works and the flag must
  // still be set after it.
  fake.writeAll = nullptr;
  EXPECT_FALSE(WriteBoard(1, 0));
  EXPECT_TRUE(UutRemoved);
  EXPECT_FALSE(RefRemoved);
  EXPECT_EQ(BoardName(0), "REFERENCE board");
  EXPECT_EQ(BoardName(NoDevice), "board under test");
}

}  // namespace
