/*
 * Tells when the same line or test failed on several boards in a row, and keeps the row of boards
 * in a JSON file per station. FailuresOf reduces a run to its failed lines and tests, and
 * FixtureAlarmAfter looks for a number that the last boards share. FixtureAlarmRow::Update reads,
 * changes and writes the row under a lock file. When the file cannot be used, path_ is cleared and
 * the row lives on in memory_ for as long as the object does.
 */
#include "app/FixtureAlarm.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <algorithm>
#include <cstdio>
#include <utility>

#include <sys/stat.h>

#include "board/StationFacts.h"
#include "records/PrivateFiles.h"

BoardFailures FailuresOf(const RunRecord& record) {
  BoardFailures b;
  if (record.hasSerial) b.serial = record.serial;
  for (const FindingRecord& f : record.findings) {
    // A finding can name two lines, and both count as failed. Numbers outside the board's range,
    // such as -1, are skipped.
    for (int line : {f.line, f.otherLine})
      if (line >= 0 && line < LineCount) b.lines.insert(line);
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
    // Only neighbouring runs merge, and the newest stands for the board: A, B, A counts as three.
    // Runs without a serial are never merged, as nothing shows that they are the same board.
    if (!boards.empty() && !it->serial.isEmpty() && it->serial == boards.back()->serial) continue;
    boards.push_back(&*it);
  }
  if (static_cast<int>(boards.size()) < k) return std::nullopt;
  auto inAll = [&](auto member, int n) {
    for (const BoardFailures* b : boards)
      if (!(b->*member).contains(n)) return false;
    return true;
  };
  // A number shared by all boards must be among the newest board's, so only those are tried. The
  // sets are sorted and lines come first, so the lowest shared line wins over any test.
  for (int line : boards.front()->lines)
    if (inAll(&BoardFailures::lines, line)) return FixtureAlarm{FixtureAlarm::Kind::Line, line, k};
  for (int test : boards.front()->tests)
    if (inAll(&BoardFailures::tests, test)) return FixtureAlarm{FixtureAlarm::Kind::Test, test, k};
  return std::nullopt;
}

QString FixtureAlarmText(const FixtureAlarm& alarm) {
  const QString what = alarm.kind == FixtureAlarm::Kind::Line
                           ? QStringLiteral("Line %1").arg(alarm.number)
                           : TestName(alarm.number);
  const QString boards = alarm.boards == 1 ? QStringLiteral("the last board")
                                           : QStringLiteral("the last %1 boards").arg(alarm.boards);
  return what + QStringLiteral(" failed on ") + boards +
         QStringLiteral(": check the cable and the reference board before you fail more boards.");
}

namespace {

QJsonArray Numbers(const std::set<int>& numbers) {
  QJsonArray a;
  for (int n : numbers) a.append(n);
  return a;
}

// The numbers of `value` from 0 to `most`; false when it is not such a list.
bool NumbersOf(const QJsonValue& value, int most, std::set<int>& numbers) {
  if (!value.isArray()) return false;
  for (const QJsonValue& v : value.toArray()) {
    const int n = v.toInt(-1);
    if (!v.isDouble() || n < 0 || n > most || v.toDouble() != n) return false;
    numbers.insert(n);
  }
  return true;
}

}  // namespace

// The hash turns any station name into a valid file name of fixed length. Processes with the same
// station name and data folder share one file, which is why Update locks it.
QString FixtureAlarmRow::PathFor(const QString& station) {
  const QByteArray hash =
      QCryptographicHash::hash(station.toUtf8(), QCryptographicHash::Sha256).toHex();
  return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
         QStringLiteral("/fixture-alarm-") + QString::fromLatin1(hash.left(16)) +
         QStringLiteral(".json");
}

// Applies `change`, if there is one, and returns the resulting state. Each fallback clears path_
// before it calls Update again, so the second call ends in the memory branch and goes no deeper.
FixtureAlarmRow::State FixtureAlarmRow::Update(const std::function<void(State&)>& change) {
  if (path_.isEmpty()) {
    if (change) change(memory_);
    return memory_;
  }
  // Reading needs no folder, and a row of boards that failed nothing is not
  // worth a file.
  const bool none = !QFile::exists(path_);
  // Tries the change on a copy first. If the result is worth a file, the copy is dropped and the
  // change runs again below on what Read returns, so `change` may run twice and should alter only
  // the State it is given.
  if (none) {
    State state = memory_;
    if (change) change(state);
    const bool empty =
        state.acknowledged.isEmpty() &&
        std::all_of(state.boards.begin(), state.boards.end(),
                    [](const BoardFailures& b) { return b.lines.empty() && b.tests.empty(); });
    if (empty) return memory_ = state;
  }
  QString error;
  if (!MakePrivateFolder(QFileInfo(path_).path(), error)) {
    Tell(error + QStringLiteral("; the boards are counted in this start only"));
    path_.clear();
    return Update(change);
  }
  // Held from before the read until the function returns, so that two stations cannot overwrite
  // each other's boards. It is a file of its own because saving replaces the JSON file.
  QLockFile lock(path_ + QStringLiteral(".lock"));
  if (!lock.tryLock(10000)) {
    Tell(QStringLiteral("%1 stays locked by another station; the boards are counted in this "
                        "start only")
             .arg(lock.fileName()));
    path_.clear();
    return Update(change);
  }
  State state;
  const bool sound = Read(state);
  if (change) change(state);
  memory_ = state;
  // A damaged file is rewritten even without a change, so that it is not reported again at the
  // next start; a sound one that was only read is left alone. memory_ is set before this, so after
  // a failed write the counting goes on from the current state.
  if ((!sound || change) && !Write(state)) path_.clear();
  return state;
}

// A file that does not exist counts as sound and leaves `state` empty. `why` holds the first
// problem found and switches off the later checks; any problem resets `state`, including boards
// already added.
bool FixtureAlarmRow::Read(State& state) {
  QFile file(path_);
  if (!file.exists()) return true;
  QString why;
  if (!file.open(QIODevice::ReadOnly)) why = file.errorString();
  QJsonParseError parse{};
  const QJsonDocument doc =
      why.isEmpty() ? QJsonDocument::fromJson(file.readAll(), &parse) : QJsonDocument();
  if (why.isEmpty() && parse.error != QJsonParseError::NoError) why = parse.errorString();
  const QJsonObject o = doc.object();
  if (why.isEmpty() && (!doc.isObject() || !o.value(QStringLiteral("boards")).isArray()))
    why = QStringLiteral("no list of boards");
  for (const QJsonValue& v : o.value(QStringLiteral("boards")).toArray()) {
    if (!why.isEmpty()) break;
    const QJsonObject b = v.toObject();
    BoardFailures board;
    board.serial = b.value(QStringLiteral("serial")).toString();
    if (!v.isObject() || !NumbersOf(b.value(QStringLiteral("lines")), LineCount - 1, board.lines) ||
        !NumbersOf(b.value(QStringLiteral("tests")), TestCount - 1, board.tests))
      why = QStringLiteral("a board is not as the station writes it");
    state.boards.push_back(std::move(board));
  }
  if (!why.isEmpty()) {
    Tell(QStringLiteral("%1 is damaged (%2); the boards are counted afresh").arg(path_, why));
    state = State();
    return false;
  }
  state.acknowledged = o.value(QStringLiteral("acknowledged")).toString();
  state.acknowledgedAt = QDateTime::fromString(o.value(QStringLiteral("acknowledgedAt")).toString(),
                                               Qt::ISODateWithMs);
  return true;
}

bool FixtureAlarmRow::Write(const State& state) {
  QJsonArray boards;
  for (const BoardFailures& b : state.boards)
    boards.append(QJsonObject{{QStringLiteral("serial"), b.serial},
                              {QStringLiteral("lines"), Numbers(b.lines)},
                              {QStringLiteral("tests"), Numbers(b.tests)}});
  QJsonObject o{{QStringLiteral("boards"), boards}};
  if (!state.acknowledged.isEmpty()) {
    o.insert(QStringLiteral("acknowledged"), state.acknowledged);
    o.insert(QStringLiteral("acknowledgedAt"), state.acknowledgedAt.toString(Qt::ISODateWithMs));
  }
  // Whole or not at all, and only the station's user may read it.
  QSaveFile file(path_);
  // The mode is set before anything is written, so the contents are at no time readable by others.
  // The chain stops at the first failure, and without commit the previous file stays in place.
  const bool ok = file.open(QIODevice::WriteOnly) && ::fchmod(file.handle(), 0600) == 0 &&
                  file.write(QJsonDocument(o).toJson(QJsonDocument::Compact)) >= 0 && file.commit();
  if (!ok)
    Tell(QStringLiteral("cannot write %1 (%2); the boards are counted in this start only")
             .arg(path_, file.errorString()));
  return ok;
}

// Speaks once per object: exchange sets the flag and returns its former value, so later problems
// stay silent.
void FixtureAlarmRow::Tell(const QString& problem) {
  if (std::exchange(told_, true)) return;
  std::fprintf(stderr, "tarvel-station: fixture alarm: %s\n", problem.toUtf8().constData());
  std::fflush(stderr);
}
