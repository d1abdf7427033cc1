// The result hook with stand-in commands, small shell scripts the tests write
// into a private folder: one that takes each record, one that fails a few
// times first, one that hangs, one that is killed, one that cannot start. The
// back-off is checked by the waits the hook announces (a short first wait in
// its settings), never by the clock.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <mutex>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <csignal>

#include "platform/Thread.h"
#include "records/Journal.h"
#include "records/RecordStore.h"
#include "records/RecordText.h"
#include "records/Recorder.h"
#include "records/ResultHook.h"
#include "tests/e2e/StationProcess.h"
#include "tests/records/RecordsTestSupport.h"

namespace {

using namespace std::chrono_literals;

RunRecord ShiftRun(int minute) {
  return SampleRecord(QStringLiteral("line"), QStringLiteral("SN%1").arg(minute),
                      QStringLiteral("PASS"),
                      QDateTime(QDate(2026, 12, 16), QTime(7, minute), Qt::UTC));
}

// How this station wrote a command's words before the plant's options and the
// hook shared one way of writing them: the hook's journal is named after this
// text, so every command must keep it.
QString EarlierCommandText(const std::vector<std::string>& command) {
  static const QRegularExpression quoted(QStringLiteral("[\\s\"\\\\]"));
  QStringList words;
  for (const std::string& w : command) {
    QString word = QString::fromStdString(w);
    if (!word.isEmpty() && !word.contains(quoted)) {
      words.append(word);
      continue;
    }
    word.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    word.replace(QLatin1Char('"'), QLatin1String("\\\""));
    words.append(QLatin1Char('"') + word + QLatin1Char('"'));
  }
  return words.join(QLatin1Char(' '));
}

// A hook's journal keeps its name from one start to the next, or the records
// waiting in it would wait for ever: the names journals got before, for
// awkward words (blanks of every kind, quotes, backslashes, an empty word,
// text that is not UTF-8).
TEST(HookJournalName, IsTheNameEarlierStartsGaveIt) {
  const struct {
    std::vector<std::string> command;
    const char* text;  // UTF-8
    const char* name;
  } cases[] = {
      {{"/opt/mes/hook"}, "/opt/mes/hook", "hook-9ae0063e3b781277.sqlite"},
      {{"/opt/mes/hook", "--line", "4", "$HOME", "`id`", ";", "*"},
       "/opt/mes/hook --line 4 $HOME `id` ; *",
       "hook-b38a46afe594acd1.sqlite"},
      {{"/opt/mes/hook", "line 4", "", "tab\there"},
       "/opt/mes/hook \"line 4\" \"\" \"tab\there\"",
       "hook-ac2ed7005af249ff.sqlite"},
      {{"/opt/mes/hook", "say \"hi\"", "C:\\dir\\", "a\\\"b", "\""},
       "/opt/mes/hook \"say \\\"hi\\\"\" \"C:\\\\dir\\\\\" \"a\\\\\\\"b\" \"\\\"\"",
       "hook-d9a131b0d9d0023d.sqlite"},
      {{"/opt/mes/hook", "line\nfeed", "cr\r", "\vvt", "f\ff"},
       "/opt/mes/hook \"line\nfeed\" \"cr\r\" \"\vvt\" \"f\ff\"",
       "hook-ef1b8d6f089805a3.sqlite"},
      {{"/opt/mes/hook",
        "gr\xC3\xBC\xC3\x9F"
        "e",
        "no\xC2\xA0"
        "break",
        "nel\xC2\x85", "em\xE2\x80\x83space"},
       "/opt/mes/hook gr\xC3\xBC\xC3\x9F"
       "e no\xC2\xA0"
       "break nel\xC2\x85 em\xE2\x80\x83space",
       "hook-9a35e6932273b8ae.sqlite"},
      {{"/opt/mes/hook", "\xFF\xFE", "cut\xE2\x82", "\xC3", "\xC3 x", "\x82\""},
       "/opt/mes/hook \xEF\xBF\xBD\xEF\xBF\xBD cut\xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD "
       "\"\xEF\xBF\xBD x\" \"\xEF\xBF\xBD\\\"\"",
       "hook-80dfdf0b57a87315.sqlite"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(CommandText(c.command), QString::fromUtf8(c.text));
    EXPECT_EQ(QFileInfo(HookJournalPath(QStringLiteral("/j"), c.command)).fileName(),
              QLatin1String(c.name));
  }
}

// The same for every short command of awkward words: the text, and with it
// the journal's name, is what it was.
TEST(HookJournalName, KeepsItsTextForEveryShortCommand) {
  const std::vector<std::string> symbols = {"a",    " ",        "\t",       "\n",       "\r\v\f",
                                            "\"",   "\\",       "\xC3\xA9", "\xC2\xA0", "\xC2\x85",
                                            "\xC3", "\xE2\x82", "\x82",     "\xFF"};
  // Words of up to `length` symbols.
  auto wordsOf = [&](int length) {
    std::vector<std::string> words = {""};
    for (size_t from = 0, to = 1; length-- > 0; from = to, to = words.size()) {
      for (size_t w = from; w < to; ++w)
        for (const std::string& symbol : symbols) words.push_back(words[w] + symbol);
    }
    return words;
  };
  int differ = 0;
  auto check = [&](const std::vector<std::string>& command) {
    if (CommandText(command) != EarlierCommandText(command) && ++differ <= 5)
      ADD_FAILURE() << EarlierCommandText(command).toUtf8().toHex(' ').toStdString() << " is now "
                    << CommandText(command).toUtf8().toHex(' ').toStdString();
  };
  // One word of up to three symbols, and two words where the end of one of up
  // to two symbols meets the start of the next: blanks, quotes, cut sequences.
  for (const std::string& word : wordsOf(3)) check({"/opt/mes/hook", word});
  const std::vector<std::string> shortest = wordsOf(1);
  for (const std::string& word : wordsOf(2)) {
    for (const std::string& next : shortest) {
      check({"/opt/mes/hook", word, next});
      check({"/opt/mes/hook", next, word});
    }
  }
  EXPECT_EQ(differ, 0);
}

class ResultHookTest : public ::testing::Test {
 protected:
  // A script of the test's own, 0700 in the 0700 temporary folder.
  QString Script(const QString& name, const QString& body) {
    const QString path = dir_.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(("#!/bin/sh\n" + body + "\n").toUtf8());
    f.close();
    ::chmod(QFile::encodeName(path).constData(), 0700);
    return path;
  }
  // Appends what it is given to `file`.
  QString Accept(const QString& file = QStringLiteral("delivered")) {
    return Script(QStringLiteral("accept"), QStringLiteral("cat >> '%1'").arg(dir_.filePath(file)));
  }
  QString Folder() const { return dir_.filePath(QStringLiteral("journals")); }

  ResultHook::Settings Settings(const QString& program, const QStringList& args = {}) {
    ResultHook::Settings s;
    s.command = {program.toStdString()};
    for (const QString& a : args) s.command.push_back(a.toStdString());
    s.journalFolder = Folder();
    s.timeout = 60s;  // only against a hang: no test waits it out
    s.firstRetry = 1h;
    s.longestRetry = 1h;
    s.say = [this](const QString& line) {
      std::lock_guard lock(mutex_);
      said_.append(line);
    };
    return s;
  }
  QStringList Said() {
    std::lock_guard lock(mutex_);
    return said_;
  }
  // The ids of the JSON lines in `file`, in order; every line one object.
  QStringList Delivered(const QString& file = QStringLiteral("delivered")) {
    QStringList ids;
    for (const QString& line : SplitLines(ReadTextFile(dir_.filePath(file)))) {
      const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8());
      EXPECT_TRUE(doc.isObject()) << line.toStdString();
      ids.append(doc.object().value(QStringLiteral("id")).toString());
    }
    return ids;
  }
  HookJournalState Journaled(const ResultHook& hook) {
    QString error;
    const std::optional<HookJournalState> state = ReadHookJournal(hook.JournalFile(), error);
    EXPECT_TRUE(state.has_value()) << error.toStdString();
    return state.value_or(HookJournalState());
  }

  QTemporaryDir dir_;
  std::mutex mutex_;
  QStringList said_;
};

TEST_F(ResultHookTest, HandsEachRecordOnceOldestFirstAsOneJsonLine) {
  ResultHook hook(Settings(Accept(), {QStringLiteral("an arg")}));
  std::vector<RunRecord> runs;
  for (int minute = 0; minute < 3; ++minute) {
    runs.push_back(ShiftRun(minute));
    hook.Take(runs.back());
  }
  ASSERT_TRUE(hook.WaitUntil([](const ResultHook::Status& s) { return s.delivered == 3; }));
  QByteArray expected;
  for (const RunRecord& r : runs) expected += RecordJson(r) + "\n";
  QFile delivered(dir_.filePath(QStringLiteral("delivered")));
  ASSERT_TRUE(delivered.open(QIODevice::ReadOnly));
  EXPECT_EQ(delivered.readAll(), expected);
  const HookJournalState state = Journaled(hook);
  EXPECT_EQ(state.waiting, 0);
  EXPECT_EQ(state.command, Accept() + QStringLiteral(" \"an arg\""));
  EXPECT_EQ(state.lastId, runs.back().id);
  EXPECT_EQ(state.lastOutcome, QStringLiteral("exit status 0"));
  EXPECT_FALSE(state.lastAt.isEmpty());
  EXPECT_EQ(hook.Now().attempts, 3);
  hook.Close(1min);
  EXPECT_TRUE(Said().isEmpty()) << Said().join('\n').toStdString();
}

// Each way a delivery fails: the record stays, the outcome is kept in
// Describe's words, one line says so, and closing says what waits.
TEST_F(ResultHookTest, AFailedDeliveryKeepsTheRecordAndItsOutcome) {
  struct Case {
    const char* what;
    QString body;  // empty: no such program
    std::chrono::milliseconds timeout;
    QString outcome;  // the start of it
    QStringList stderrLines;
  };
  const std::vector<Case> cases = {
      {"exit status",
       "echo 'no such board' >&2; exit 3",
       60s,
       "exit status 3",
       {"stderr: no such board"}},
      {"killed", "kill -KILL $$", 60s, "killed by signal 9", {}},
      {"hangs", "exec sleep 600", 300ms, "no answer within 300 ms", {}},
      {"cannot start", {}, 60s, "could not start: ", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    said_.clear();
    const QString program = c.body.isEmpty() ? dir_.filePath(QStringLiteral("missing"))
                                             : Script(QString::fromUtf8(c.what), c.body);
    ResultHook::Settings settings = Settings(program);
    settings.timeout = c.timeout;
    ResultHook hook(settings);
    const RunRecord r = ShiftRun(0);
    hook.Take(r);
    ASSERT_TRUE(hook.WaitUntil([](const ResultHook::Status& s) { return s.failures == 1; }));
    const HookJournalState state = Journaled(hook);
    EXPECT_EQ(state.waiting, 1);
    EXPECT_EQ(state.lastId, r.id);
    EXPECT_TRUE(state.lastOutcome.startsWith(c.outcome)) << state.lastOutcome.toStdString();
    hook.Close(1min);
    const QStringList expected =
        c.stderrLines +
        QStringList{QStringLiteral("record %1 not delivered: %2; trying again in 3600 s")
                        .arg(r.id, state.lastOutcome),
                    QStringLiteral("1 record(s) wait in its journal %1 for the next start")
                        .arg(hook.JournalFile())};
    EXPECT_EQ(Said(), expected);
  }
}

TEST_F(ResultHookTest, RetriesAfterWaitsThatDoubleUpToTheLongestAndKeepsTheOrder) {
  // Fails its first four times, then takes each record.
  const QString count = dir_.filePath(QStringLiteral("count"));
  const QString program =
      Script(QStringLiteral("fails-first"),
             QStringLiteral("n=$(cat '%1' 2>/dev/null || echo 0); echo $((n + 1)) > '%1'\n"
                            "[ \"$n\" -ge 4 ] || exit 1\n"
                            "cat >> '%2'")
                 .arg(count, dir_.filePath(QStringLiteral("delivered"))));
  ResultHook::Settings settings = Settings(program);
  settings.firstRetry = 10ms;
  settings.longestRetry = 30ms;
  ResultHook hook(settings);
  QStringList taken;
  for (int minute = 0; minute < 3; ++minute) {
    const RunRecord r = ShiftRun(minute);
    taken.append(r.id);
    hook.Take(r);
  }
  ASSERT_TRUE(hook.WaitUntil([](const ResultHook::Status& s) { return s.delivered == 3; }));
  EXPECT_EQ(Delivered(), taken);
  EXPECT_EQ(hook.Now().attempts, 7);
  QStringList expected;
  for (const char* wait : {"0.01", "0.02", "0.03", "0.03"})
    expected.append(QStringLiteral("record %1 not delivered: exit status 1; trying again in %2 s")
                        .arg(taken[0], QLatin1String(wait)));
  expected.append(QStringLiteral("record %1 delivered after 5 attempts").arg(taken[0]));
  EXPECT_EQ(Said(), expected);
}

TEST_F(ResultHookTest, NeitherANewRecordNorANudgeCutsTheWaitShort) {
  const QString count = dir_.filePath(QStringLiteral("count"));
  const QString program =
      Script(QStringLiteral("fails"), QStringLiteral("echo x >> '%1'; exit 1").arg(count));
  ResultHook hook(Settings(program));  // waits an hour after a failure
  hook.Take(ShiftRun(0));
  ASSERT_TRUE(hook.WaitUntil([](const ResultHook::Status& s) { return s.failures == 1; }));
  hook.Take(ShiftRun(1));
  hook.Nudge();
  // Only gives a hook that would try again the time to do it.
  QThread::msleep(300);
  EXPECT_EQ(hook.Now().attempts, 1);
  // Closing does not sit out the wait either.
  hook.Close(1h);
  EXPECT_TRUE(hook.Now().ended);
  EXPECT_EQ(ReadTextFile(count), QStringLiteral("x\n"));
  EXPECT_EQ(Said().last(), QStringLiteral("2 record(s) wait in its journal %1 for the next start")
                               .arg(hook.JournalFile()));
}

TEST_F(ResultHookTest, PassesOnTheCommandsStderrLineByLineBounded) {
  const QString program = Script(
      QStringLiteral("chatty"),
      QStringLiteral("cat > /dev/null\n"
                     "printf 'bell\\a and \\033[31mred\\r\\n' >&2\n"
                     "i=1; while [ $i -le 24 ]; do echo \"line $i\" >&2; i=$((i + 1)); done"));
  ResultHook hook(Settings(program));
  hook.Take(ShiftRun(0));
  ASSERT_TRUE(hook.WaitUntil([](const ResultHook::Status& s) { return s.delivered == 1; }));
  hook.Close(1min);
  QStringList expected = {QStringLiteral("stderr: bell\\x07 and \\x1b[31mred")};
  for (int i = 1; i <= 19; ++i) expected.append(QStringLiteral("stderr: line %1").arg(i));
  expected.append(QStringLiteral("stderr: 5 more line(s) not shown"));
  EXPECT_EQ(Said(), expected);
}

// Closing waits for no delivery: the one under way stays in the journal and
// the next start delivers it (at least once: the receiver drops a repeat by
// its id).
TEST_F(ResultHookTest, ClosingLeavesTheRecordBeingDeliveredToTheNextStart) {
  const QString pid = dir_.filePath(QStringLiteral("pid"));
  const QString program =
      Script(QStringLiteral("hook"), QStringLiteral("echo $$ > '%1'; exec sleep 600").arg(pid));
  const RunRecord r = ShiftRun(0);
  {
    ResultHook hook(Settings(program));
    hook.Take(r);
    // Its command has started (and read its script, which changes next).
    for (int i = 0; i < 600 && ReadTextFile(pid).trimmed().isEmpty(); ++i) QThread::msleep(50);
    ASSERT_FALSE(ReadTextFile(pid).trimmed().isEmpty());
    hook.Close(0ms);
    EXPECT_EQ(Said(),
              QStringList{QStringLiteral("1 record(s) wait in its journal %1 for the next start")
                              .arg(hook.JournalFile())});
  }
  // The same command, which takes records now.
  Script(QStringLiteral("hook"),
         QStringLiteral("cat >> '%1'").arg(dir_.filePath(QStringLiteral("delivered"))));
  ResultHook next(Settings(program));
  EXPECT_TRUE(next.WaitUntil([](const ResultHook::Status& s) { return s.delivered == 1; }));
  EXPECT_EQ(Delivered(), QStringList{r.id});
  // The first start's command, left running, ends, and so does the thread
  // left waiting for it: until then the station would end without tearing
  // down what that thread holds.
  EXPECT_EQ(platform::TThread::LeftBehind(), 1);
  ::kill(ReadTextFile(pid).trimmed().toInt(), SIGKILL);
  EXPECT_TRUE(platform::TThread::WaitForLeftBehind(60000));
}

// A hook's journal that is no database is moved aside, as a destination's is,
// and listed as moved aside; a new one takes the records.
TEST_F(ResultHookTest, ADamagedJournalIsMovedAsideAndDeliveryGoesOn) {
  const ResultHook::Settings settings = Settings(Accept());
  const QString path = HookJournalPath(Folder(), settings.command);
  ASSERT_TRUE(QDir().mkpath(Folder()));
  ::chmod(QFile::encodeName(Folder()).constData(), 0700);
  QFile garbage(path);
  ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
  garbage.write(QByteArray(4096, 'x'));
  garbage.close();
  ResultHook hook(settings);
  const RunRecord r = ShiftRun(0);
  hook.Take(r);
  ASSERT_TRUE(hook.WaitUntil([](const ResultHook::Status& s) { return s.delivered == 1; }));
  hook.Close(1min);
  EXPECT_EQ(Delivered(), QStringList{r.id});
  const QStringList aside = MovedAsideHookFiles(Folder());
  ASSERT_EQ(aside.size(), 1);
  EXPECT_TRUE(aside[0].startsWith(path + QStringLiteral(".damaged-")));
  ASSERT_EQ(Said().size(), 1);
  EXPECT_TRUE(Said()[0].startsWith(QStringLiteral("the journal %1 is damaged").arg(path)));
  EXPECT_TRUE(
      Said()[0].endsWith(QStringLiteral("moved aside to %1; a new one is made").arg(aside[0])));
  EXPECT_TRUE(HookJournalFiles(Folder()) == QStringList{path});
}

// Through the recorder: each record goes to its database and to the hook, the
// hook's journal is no destination's, and records spool shows it.
TEST_F(ResultHookTest, TheRecorderHandsItsRecordsToTheHookAndKeepsItsJournalApart) {
  const QString data = dir_.filePath(QStringLiteral("data"));
  const QString folder = data + QStringLiteral("/tarvel-station/journals");
  Recorder::Settings settings;
  settings.target = SqliteTarget(dir_.filePath(QStringLiteral("runs.sqlite")));
  settings.journalFolder = folder;
  settings.retryInterval = 1h;
  ResultHook::Settings failing =
      Settings(Script(QStringLiteral("fails"), QStringLiteral("exit 2")));
  failing.journalFolder = folder;
  auto hook = std::make_shared<ResultHook>(failing);
  settings.resultHook = hook;
  const RunRecord r = ShiftRun(0);
  {
    Recorder recorder(settings, nullptr);
    recorder.Submit(r);
    recorder.WaitJournaled();
    // Right after its journal, before its verdict would be printed.
    EXPECT_EQ(hook->Now().waiting, 1);
    ASSERT_TRUE(recorder.Flush());
    ASSERT_TRUE(hook->WaitUntil([](const ResultHook::Status& s) { return s.failures == 1; }));
  }
  EXPECT_TRUE(hook->Now().ended) << "closed with the recorder";
  EXPECT_FALSE(JournalFiles(folder).contains(hook->JournalFile()));
  // Another database's recorder neither counts nor forwards the hook's records.
  settings.target = SqliteTarget(dir_.filePath(QStringLiteral("other.sqlite")));
  settings.resultHook = nullptr;
  {
    Recorder other(settings, nullptr);
    ASSERT_TRUE(other.Flush());
    EXPECT_EQ(other.ElsewhereWaiting(), 0);
  }
  RecordStore store(settings.target);
  QString error;
  ASSERT_TRUE(store.Open(error)) << error.toStdString();
  EXPECT_EQ(store.Count(error), 0);
  // records spool: the command, what waits, and the last delivery.
  QProcessEnvironment env = NoDisplayEnvironment();
  env.insert(QStringLiteral("XDG_DATA_HOME"), data);
  const StationRun spool = RunStation({"records", "spool"}, env);
  EXPECT_EQ(spool.status, 0) << spool.err.toStdString();
  const HookJournalState state = Journaled(*hook);
  EXPECT_TRUE(spool.out.contains(
      QStringLiteral("Result hooks:\n  %1: 1 record(s) waiting; last delivery %2: exit status 2 "
                     "(record %3)\n")
          .arg(CommandText(failing.command), state.lastAt, r.id)))
      << spool.out.toStdString();
}

// The README's example hook, docs/result-hook-mqtt.sh, publishes a record to a
// real broker on loopback, which a subscriber reads back as it was handed over.
TEST_F(ResultHookTest, TheMqttExampleHookPublishesTheRecord) {
#ifdef __SANITIZE_THREAD__
  // Once QProcess::execute has run on this test's thread, ThreadSanitizer
  // (which ignores Qt's own code) no longer sees the locks this thread takes,
  // and reports each read of the hook's status as a race. The hook's threads
  // are checked under it by the tests above; this one checks the example.
  GTEST_SKIP() << "the example hook is not run under ThreadSanitizer";
#endif
  for (const char* program :
       {"/usr/sbin/mosquitto", "/usr/bin/mosquitto_pub", "/usr/bin/mosquitto_sub"})
    if (!QFileInfo(QString::fromUtf8(program)).isExecutable())
      GTEST_SKIP() << program << " is not installed (apt-get install mosquitto mosquitto-clients)";
  // A port free a moment ago.
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(probe, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ::close(probe);
  const QString port = QString::number(ntohs(address.sin_port));
  const QString config = dir_.filePath(QStringLiteral("mosquitto.conf"));
  QFile conf(config);
  ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
  conf.write(QStringLiteral("listener %1 127.0.0.1\nallow_anonymous true\n").arg(port).toUtf8());
  conf.close();
  QProcess broker;
  broker.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  broker.start(QStringLiteral("/usr/sbin/mosquitto"), {"-c", config});
  ASSERT_TRUE(broker.waitForStarted());
  // A subscriber's session that the broker keeps: made once the broker
  // listens (until then the subscriber cannot connect, and is run again), it
  // holds what is published until the subscriber comes back for it.
  const QStringList session = {"-h", "127.0.0.1", "-p", port, "-t",         "tarvel/results",
                               "-q", "1",         "-c", "-i", "tarvel-test"};
  int subscribed = -1;
  for (int tries = 0; tries < 100 && subscribed != 0; ++tries) {
    if (tries > 0) QThread::msleep(100);
    subscribed =
        QProcess::execute(QStringLiteral("/usr/bin/mosquitto_sub"), session + QStringList{"-E"});
  }
  ASSERT_EQ(subscribed, 0);
  ResultHook hook(Settings(QStringLiteral(MQTT_HOOK), {"127.0.0.1", port, "tarvel/results"}));
  const RunRecord r = ShiftRun(0);
  hook.Take(r);
  ASSERT_TRUE(hook.WaitUntil([](const ResultHook::Status& s) { return s.delivered == 1; }))
      << Said().join('\n').toStdString();
  QProcess sub;
  sub.start(QStringLiteral("/usr/bin/mosquitto_sub"), session + QStringList{"-C", "1", "-W", "60"});
  ASSERT_TRUE(sub.waitForFinished(90000));
  EXPECT_EQ(sub.exitCode(), 0);
  EXPECT_EQ(sub.readAllStandardOutput().trimmed(), RecordJson(r));
  broker.terminate();
  broker.waitForFinished(60000);
  hook.Close(1min);
  EXPECT_TRUE(Said().isEmpty()) << Said().join('\n').toStdString();
}

// A headless station's hook that fails: the station's stderr says so, with
// the command's own words, and neither its result log nor the run's record
// holds them; the run's exit status is its verdict's.
TEST_F(ResultHookTest, AStationSaysOnStderrWhatItsHookSaid) {
  const QString db = dir_.filePath(QStringLiteral("runs.sqlite"));
  const QString program =
      Script(QStringLiteral("hook"), QStringLiteral("echo 'broker down' >&2; exit 3"));
  QProcessEnvironment env = NoDisplayEnvironment();
  env.insert(QStringLiteral("XDG_DATA_HOME"), dir_.filePath(QStringLiteral("data")));
  const StationRun run = RunStation(
      {"--simulate", "--headless", "--single", "1", "--records", db, "--result-hook", program},
      env);
  EXPECT_EQ(run.status, 0) << run.err.toStdString();
  RecordStore store(SqliteTarget(db));
  QString error;
  ASSERT_TRUE(store.Open(error, false)) << error.toStdString();
  const std::optional<QStringList> ids = store.Ids({}, error);
  ASSERT_TRUE(ids && ids->size() == 1) << error.toStdString();
  const std::optional<RunRecord> record = store.Load(ids->front(), error);
  ASSERT_TRUE(record.has_value()) << error.toStdString();
  const QString journal = HookJournalPath(
      dir_.filePath(QStringLiteral("data/tarvel-station/journals")), {program.toStdString()});
  EXPECT_EQ(SplitLines(run.err),
            (QStringList{"tarvel-station: result hook: stderr: broker down",
                         QStringLiteral("tarvel-station: result hook: record %1 not delivered: "
                                        "exit status 3; trying again in 1 s")
                             .arg(record->id),
                         QStringLiteral("tarvel-station: result hook: 1 record(s) wait in its "
                                        "journal %1 for the next start")
                             .arg(journal)}));
  EXPECT_FALSE(run.out.contains(QStringLiteral("broker down")));
  EXPECT_FALSE(record->resultLog.join('\n').contains(QStringLiteral("broker down")));
  EXPECT_FALSE(record->detailLog.join('\n').contains(QStringLiteral("broker down")));
}

// The station killed (SIGKILL) while its hook delivers: after the next start
// every record the station made has reached the hook at least once.
TEST_F(ResultHookTest, AStationKilledWhileItsHookRunsLosesNoRecordToTheHook) {
  const QString data = dir_.filePath(QStringLiteral("data"));
  const QString db = dir_.filePath(QStringLiteral("runs.sqlite"));
  const QString delivered = dir_.filePath(QStringLiteral("delivered"));
  const QString pid = dir_.filePath(QStringLiteral("pid"));
  // Takes the first record and then never answers.
  const QString program =
      Script(QStringLiteral("hook"),
             QStringLiteral("cat >> '%1'; echo $$ > '%2'; exec sleep 600").arg(delivered, pid));
  QProcessEnvironment env = NoDisplayEnvironment();
  env.insert(QStringLiteral("XDG_DATA_HOME"), data);
  QProcess station;
  station.setProcessEnvironment(env);
  station.start(QStringLiteral(STATION_EXE),
                {"--simulate", "--headless", "--repeat", "20", "--single", "1", "--records", db,
                 "--result-hook", program});
  ASSERT_TRUE(station.waitForStarted());
  QByteArray out;
  while (ReadTextFile(pid).trimmed().isEmpty() && station.state() != QProcess::NotRunning) {
    station.waitForReadyRead(100);
    out += station.readAllStandardOutput();
  }
  const qint64 hookPid = ReadTextFile(pid).trimmed().toLongLong();
  ASSERT_GT(hookPid, 0) << "the station ended before its hook ran: " << out.toStdString()
                        << station.readAllStandardError().toStdString();
  station.kill();
  ASSERT_TRUE(station.waitForFinished(60000));
  ::kill(static_cast<pid_t>(hookPid), SIGKILL);
  // The same command takes records now. Each start makes a record of its own
  // and gives the hook its closing wait: started again until every record
  // the database has reached the hook (a loaded machine may need more than one).
  Script(QStringLiteral("hook"), QStringLiteral("cat >> '%1'").arg(delivered));
  QStringList stored;
  QStringList missing;
  for (int start = 0; start < 5; ++start) {
    const StationRun run = RunStation(
        {"--simulate", "--headless", "--single", "1", "--records", db, "--result-hook", program},
        env);
    ASSERT_EQ(run.status, 0) << run.err.toStdString();
    RecordStore store(SqliteTarget(db));
    QString error;
    ASSERT_TRUE(store.Open(error, false)) << error.toStdString();
    const std::optional<QStringList> ids = store.Ids({}, error);
    ASSERT_TRUE(ids.has_value()) << error.toStdString();
    stored = *ids;
    const QStringList arrived = Delivered();
    missing.clear();
    for (const QString& id : stored)
      if (!arrived.contains(id)) missing.append(id);
    if (missing.isEmpty()) break;
  }
  EXPECT_GE(stored.size(), out.count("Overall: ") + 1);
  EXPECT_TRUE(missing.isEmpty()) << missing.join(' ').toStdString();
}

}  // namespace
