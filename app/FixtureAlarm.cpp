#include "app/FixtureAlarm.h"

BoardFailures FailuresOf(const RunRecord& record) {
  BoardFailures b;
  if (record.hasSerial) b.serial = record.serial;
  for (const FindingRecord& f : record.findings) {
    for (int line : {f.line, f.otherLine})
      if (line >= 0 && line <= 31) b.lines.insert(line);
  }
  for (const StepRecord& s : record.steps)
    if (s.failed && s.test >= 0) b.tests.insert(s.test);
  return b;
}

std::optional<FixtureAlarm> FixtureAlarmAfter(const std::vector<BoardFailures>& history, int k) {
  if (k <= 0) return std::nullopt;
  // The last k boards, newest first; a retest in a row is the same board.
  std::vector<const BoardFailures*> boards;
  for (auto it = history.rbegin(); it != history.rend() && static_cast<int>(boards.size()) < k;
       ++it) {
    if (!boards.empty() && !it->serial.isEmpty() && it->serial == boards.back()->serial) continue;
    boards.push_back(&*it);
  }
  if (static_cast<int>(boards.size()) < k) return std::nullopt;
  auto inAll = [&](auto member, int n) {
    for (const BoardFailures* b : boards)
      if (!(b->*member).contains(n)) return false;
    return true;
  };
  for (int line : boards.front()->lines)
    if (inAll(&BoardFailures::lines, line)) return FixtureAlarm{FixtureAlarm::Kind::Line, line, k};
  for (int test : boards.front()->tests)
    if (inAll(&BoardFailures::tests, test)) return FixtureAlarm{FixtureAlarm::Kind::Test, test, k};
  return std::nullopt;
}

QString FixtureAlarmText(const FixtureAlarm& alarm) {
  const QString what = alarm.kind == FixtureAlarm::Kind::Line ? QStringLiteral("Line %1")
                                                              : QStringLiteral("Test %1");
  const QString boards = alarm.boards == 1 ? QStringLiteral("the last board")
                                           : QStringLiteral("the last %1 boards").arg(alarm.boards);
  return what.arg(alarm.number) + QStringLiteral(" failed on ") + boards +
         QStringLiteral(": check the cable and the reference board before you fail more boards.");
}
