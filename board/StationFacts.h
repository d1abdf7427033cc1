#pragma once
// What the station knows of its boards and of itself, kept in one place for
// the window, the command line, the run driver and the simulated bench: the
// device library's slots and lines, the stream clock's range, the four
// streaming tests and the one text that names each of them, ClearFIFO's two
// modes, the window's caption and the program's name.
#include <QString>
#include <cstdint>

// The device library's slots: a board's index is 0 to SlotCount - 1.
constexpr uint32_t SlotCount = 32;
// The digital lines of a board, joined 1:1 by the cable.
constexpr int LineCount = 32;

// The stream clock, in whole MHz.
constexpr int MinClockMHz = 1;
constexpr int MaxClockMHz = 40;

// The streaming tests are numbered 0 to TestCount - 1.
constexpr int TestCount = 4;

// "Test N", as the window's lists, the logs and the records name test N.
inline QString TestName(int n) { return QStringLiteral("Test %1").arg(n); }
// N for the name of a test ("Test 0" to "Test 3"), -1 for any other text.
inline int TestNumber(const QString& name) {
  if (name.size() != 6 || !name.startsWith(QLatin1String("Test "))) return -1;
  // The digit itself: digitValue() would also read another script's digits.
  const int n = name.at(5).unicode() - u'0';
  return n >= 0 && n < TestCount ? n : -1;
}

// PLINTO_ClearFIFO's modes: a soft clear empties the FIFOs of the board and
// of its cable peer; a hard one also ends the stream transfers in flight.
constexpr uint32_t ClearFifoHard = 0;
constexpr uint32_t ClearFifoSoft = 1;

// The caption of the station's window and of its message boxes.
inline QString StationCaption() { return QStringLiteral("TARVEL Fast Production Test"); }
// The program's name: its settings' and journals' folders are named after it.
inline QString ProgramName() { return QStringLiteral("tarvel-station"); }
