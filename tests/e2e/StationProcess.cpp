#include "tests/e2e/StationProcess.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cctype>
#include <vector>

QProcessEnvironment NoDisplayEnvironment() {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* name :
       {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "PLINTO_SIM_BENCH", "PLINTO_SIM_REF_TAG"})
    env.remove(QString::fromLatin1(name));
  // The station keeps a record of every run in the user's data folder; the
  // tests' runs go to a folder of their own.
  static QTemporaryDir dataHome;
  env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome.path());
  // Nor do the user's settings reach them: an empty settings folder of their own.
  static QTemporaryDir configHome;
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome.path());
  return env;
}

StationRun RunStation(const QStringList& args, const QProcessEnvironment& env, int guardMs,
                      const std::function<void()>& inChild) {
  QProcess process;
  process.setProcessEnvironment(env);
  if (inChild) process.setChildProcessModifier(inChild);
  process.start(QStringLiteral(STATION_EXE), args);
  StationRun run;
  if (!process.waitForStarted(guardMs)) return run;
  run.finished = process.waitForFinished(guardMs);
  if (!run.finished) {
    process.kill();
    process.waitForFinished(10000);
  }
  run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  run.out = QString::fromUtf8(process.readAllStandardOutput());
  run.err = QString::fromUtf8(process.readAllStandardError());
  return run;
}

QStringList SplitLines(const QString& text, bool* unterminated) {
  QStringList lines = text.split(QLatin1Char('\n'));
  const bool open = !lines.last().isEmpty();
  if (unterminated) *unterminated = open;
  if (!open) lines.removeLast();
  return lines;
}

namespace {

bool Indented(const QString& line) {
  return line.startsWith(QLatin1String("  ")) || line.startsWith(QLatin1Char('\t'));
}

bool StartsStreamingTest(const QString& line) {
  return line.size() > 9 && line.startsWith(QLatin1String("Test ")) && line[5].isDigit() &&
         line.mid(6, 4) == QLatin1String(" => ");
}

// The log with each streaming test's indented lines sorted, so that two logs
// that differ only in how the threads' lines interleave become equal. Sorted
// lines are marked so that the diff says they may come in any order.
QStringList Canonical(const QStringList& lines) {
  QStringList out;
  for (qsizetype i = 0; i < lines.size();) {
    const QString& line = lines[i++];
    out.append(line);
    if (!StartsStreamingTest(line)) continue;
    // The test's own error lines (opening streams, setting clocks) come before
    // its threads start, in a fixed order.
    while (i < lines.size() && lines[i].startsWith(QLatin1String("Error "))) out.append(lines[i++]);
    QStringList block;
    while (i < lines.size() && Indented(lines[i])) block.append(lines[i++]);
    std::sort(block.begin(), block.end());
    for (const QString& b : block) out.append(QStringLiteral("{any order} ") + b);
  }
  return out;
}

std::string Shown(const QString& line) {
  QString s = line;
  s.replace(QLatin1Char('\t'), QLatin1String("\\t"));
  return s.toStdString();
}

}  // namespace

std::string CompareResultLog(const QStringList& expected, const QStringList& actual) {
  const QStringList a = Canonical(expected), b = Canonical(actual);
  if (a == b) return {};
  // Longest common subsequence, then the lines on either side of it.
  const size_t n = a.size(), m = b.size();
  std::vector<std::vector<int>> lcs(n + 1, std::vector<int>(m + 1, 0));
  for (size_t i = n; i-- > 0;)
    for (size_t j = m; j-- > 0;)
      lcs[i][j] = a[i] == b[j] ? lcs[i + 1][j + 1] + 1 : std::max(lcs[i + 1][j], lcs[i][j + 1]);
  std::string diff = "result log differs (- expected, + actual):\n";
  size_t i = 0, j = 0;
  while (i < n || j < m) {
    if (i < n && j < m && a[i] == b[j]) {
      diff += "  " + Shown(a[i++]) + "\n";
      ++j;
    } else if (i < n && (j == m || lcs[i + 1][j] >= lcs[i][j + 1])) {
      diff += "- " + Shown(a[i++]) + "\n";
    } else {
      diff += "+ " + Shown(b[j++]) + "\n";
    }
  }
  return diff;
}

QStringList SplitArgs(const QString& line) {
  QStringList words;
  QString word;
  bool inWord = false, quoted = false;
  for (QChar c : line) {
    if (c == QLatin1Char('"')) {
      quoted = !quoted;
      inWord = true;
    } else if (!quoted && c.isSpace()) {
      if (inWord) words.append(word);
      word.clear();
      inWord = false;
    } else {
      word.append(c);
      inWord = true;
    }
  }
  if (inWord) words.append(word);
  return words;
}

QString ReadTextFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

std::string TestName(std::string text) {
  for (char& c : text)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return text;
}
