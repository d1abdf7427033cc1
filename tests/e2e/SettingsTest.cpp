// The station's settings files: the system's file, then the user's, then the
// command line; what each key's value and origin is, the errors that name a
// file and a line, the files refused, the packaged file, and `config` as the
// real program prints it.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSysInfo>
#include <QTemporaryDir>
#include <map>

#include <sys/stat.h>
#include <unistd.h>

#include "app/StationSettings.h"
#include "tests/e2e/StationProcess.h"

namespace {

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

  // Writes `text` to NAME in the test's folder with `mode`; returns its path.
  std::string Write(const char* name, const std::string& text, mode_t mode = 0644) {
    const std::string path = dir_.filePath(QString::fromLatin1(name)).toStdString();
    QFile file(QString::fromStdString(path));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.data(), static_cast<qint64>(text.size()));
    file.close();
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    return path;
  }
  std::string Path(const char* name) const {
    return dir_.filePath(QString::fromLatin1(name)).toStdString();
  }

  QTemporaryDir dir_;
};

std::map<std::string, SettingInForce> ByKey(const LoadedOptions& loaded) {
  std::map<std::string, SettingInForce> keys;
  for (const SettingInForce& s : loaded.inForce) keys[s.key] = s;
  return keys;
}

// Each key's value and origin with both files and the command line.
TEST_F(SettingsTest, EachKeyComesFromTheLastPlaceThatSetsIt) {
  const std::string system = Write("system.conf",
                                   "# bench 7 of line 2\n"
                                   "[station]\n"
                                   "station = line2-bench7\n"
                                   "clock = 5\n"
                                   "sequence = 0,1\n"
                                   "fixture-alarm = 4\n"
                                   "lock-plan = false\n"
                                   "ask-serial = true\n");
  const std::string user = Write("user.conf",
                                 "  clock = 9  \r\n"
                                 "sequence =\n"
                                 "fixture-alarm = 2\n"
                                 "ask-serial = false\n");
  const LoadedOptions loaded =
      LoadStationOptions({system, user}, {"--fixture-alarm", "7", "--ref-tag", "0000ABCD"});
  ASSERT_TRUE(loaded.options) << loaded.error;
  const std::map<std::string, SettingInForce> keys = ByKey(loaded);
  const struct {
    const char* key;
    std::string value;
    std::string origin;
  } cases[] = {{"station", "line2-bench7", system + ":3"},      // the system's file alone
               {"clock", "9", user + ":1"},                     // the user's over the system's
               {"sequence", "0,1", system + ":5"},              // an empty value sets nothing
               {"fixture-alarm", "7", "command line"},          // the command line over both
               {"ref-tag", "0000ABCD", "command line"},         // the command line alone
               {"lock-plan", "false", system + ":7"},           // a boolean from a file
               {"ask-serial", "false", user + ":4"},            // false undoes an earlier true
               {"serial-pattern", "", "default"},               // set by none
               {"device-library", "libplinto.so", "default"}};  // set by none
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    ASSERT_EQ(keys.count(c.key), 1u);
    EXPECT_EQ(keys.at(c.key).value, c.value);
    EXPECT_EQ(keys.at(c.key).origin, c.origin);
  }
  EXPECT_EQ(loaded.inForce.size(), StationSettingKeys().size());
  // And the options the station runs with.
  const StationOptions& o = *loaded.options;
  EXPECT_EQ(o.clock, 9);
  EXPECT_EQ(o.sequence, (std::vector<int>{0, 1}));
  EXPECT_EQ(o.fixtureAlarm, 7);
  EXPECT_FALSE(o.lockPlan);
  EXPECT_FALSE(o.records.askSerial);
  EXPECT_EQ(o.records.station, "line2-bench7");
}

// An unknown key or a bad value names its file and line (exit 78); the
// command line's own mistakes stay usage errors (exit 64).
TEST_F(SettingsTest, AMistakeNamesItsFileAndLine) {
  const struct {
    const char* what;
    std::string system;
    std::string user;
    std::vector<std::string> args;
    int status;
    std::string error;  // SYS and USR stand for the files' paths; "..." ends a prefix
  } cases[] = {
      {"unknown key",
       "[station]\ncolour = red\n",
       "",
       {},
       ExitConfig,
       "SYS:2: colour: unknown key"},
      {"clock out of range",
       "",
       "\n\nclock = 50\n",
       {},
       ExitConfig,
       "USR:3: clock: \"50\" is not a clock of 1 to 40 MHz"},
      {"not a boolean",
       "lock-plan = yes\n",
       "",
       {},
       ExitConfig,
       "SYS:1: lock-plan: \"yes\" is not true or false"},
      {"a test listed twice",
       "",
       "sequence = 1,1\n",
       {},
       ExitConfig,
       "USR:1: sequence: test 1 is listed twice"},
      {"bad tag",
       "ref-tag = 5452\n",
       "",
       {},
       ExitConfig,
       "SYS:1: ref-tag: \"5452\" is not a tag of eight hex digits, such as 5452564C"},
      {"a key set twice",
       "clock = 2\n# again\nclock = 3\n",
       "",
       {},
       ExitConfig,
       "SYS:3: clock: set again (first on line 1)"},
      {"no equals sign",
       "clock 5\n",
       "",
       {},
       ExitConfig,
       "SYS:1: \"clock 5\" is not of the form key = value"},
      {"another section",
       "[bench]\n",
       "",
       {},
       ExitConfig,
       "SYS:1: [bench]: the only section is [station]"},
      {"a control character",
       "station = a\x1b[2Jb\n",
       "",
       {},
       ExitConfig,
       "SYS:1: a control character (\\x1B) in the line"},
      {"bad regular expression",
       "ask-serial = true\nserial-pattern = TV-(\n",
       "",
       {},
       ExitConfig,
       "SYS:2: serial-pattern: \"TV-(\" is not a regular expression..."},
      {"a records keyword string",
       "",
       "records = host=db dbname=runs\n",
       {},
       ExitConfig,
       "USR:1: records: a libpq keyword string is not taken; write the server as ..."},
      {"options together, from a file",
       "ask-serial = true\nserial-pattern = TV-[0-9]+\nserial-example = XX\n",
       "",
       {},
       ExitConfig,
       "SYS:3: serial-example: \"XX\" does not match --serial-pattern TV-[0-9]+"},
      {"the user's file is read too",
       "clock = 2\n",
       "colour = red\n",
       {},
       ExitConfig,
       "USR:1: colour: unknown key"},
      {"command line value",
       "clock = 2\n",
       "",
       {"--clock", "0"},
       ExitUsage,
       "--clock: \"0\" is not a clock of 1 to 40 MHz"},
      {"command line together",
       "",
       "",
       {"--single", "1"},
       ExitUsage,
       "--single, --repeat, --detail-log, --screenshot and --report need --headless"},
      {"command line first",
       "colour = red\n",
       "",
       {"--nonsense"},
       ExitUsage,
       "unknown option --nonsense"},
      {"sign-in neither badge nor none",
       "operator-sign-in = card\n",
       "",
       {},
       ExitConfig,
       "SYS:1: operator-sign-in: \"card\" is neither badge nor none"},
      {"an example the operator pattern refuses",
       "operator-sign-in = badge\noperator-pattern = B-[0-9]{4}\noperator-example = B-1\n",
       "",
       {},
       ExitConfig,
       "SYS:3: operator-example: \"B-1\" does not match --operator-pattern B-[0-9]{4}"},
      // The plant's lock on the plan is not the user's file's to set or to get round.
      {"the lock in the user's file",
       "",
       "lock-plan = true\n",
       {},
       ExitConfig,
       "USR:1: lock-plan: may be set only in /etc/tarvel-station/station.conf or on the command "
       "line"},
      // Nor are the programs the station runs, nor what may refuse a board.
      {"a route check in the user's file",
       "",
       "route-check = /bin/true\n",
       {},
       ExitConfig,
       "USR:1: route-check: may be set only in /etc/tarvel-station/station.conf or on the "
       "command line"},
      {"the route check opened by the user's file",
       "",
       "route-check-fail = open\n",
       {},
       ExitConfig,
       "USR:1: route-check-fail: may be set only in ..."},
      {"a result hook by a relative path",
       "result-hook = feed --topic line4\n",
       "",
       {},
       ExitConfig,
       "SYS:1: result-hook: \"feed\" is not an absolute path"},
      {"the user's file changing a locked plan",
       "sequence = 0,1\nlock-plan = true\n",
       "# mine\nclock = 4\n",
       {},
       ExitConfig,
       "USR:2: clock: the plan is locked by ..."},
      // Files are named by absolute paths, not from the folder the station starts in.
      {"a relative database",
       "records = runs.sqlite\n",
       "",
       {},
       ExitConfig,
       "SYS:1: records: \"runs.sqlite\" is a relative path: a settings file names a file by its "
       "absolute path"},
      {"a relative library",
       "",
       "device-library = lib/libplinto.so\n",
       {},
       ExitConfig,
       "USR:1: device-library: \"lib/libplinto.so\" is a relative path: a settings file names a "
       "file by its absolute path"},
      // A station that signs its operator in: a headless run must name one.
      {"a headless run without its operator",
       "operator-sign-in = badge\n",
       "",
       {"--simulate", "--headless", "--single", "0"},
       ExitUsage,
       "--operator NAME is needed: this station signs its operator in (--operator-sign-in "
       "badge)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string system = Write("system.conf", c.system);
    const std::string user = Write("user.conf", c.user);
    const LoadedOptions loaded = LoadStationOptions({system, user}, c.args);
    EXPECT_FALSE(loaded.options);
    EXPECT_EQ(loaded.status, c.status);
    std::string expected = c.error;
    for (const auto& [mark, path] : {std::pair{"SYS", system}, std::pair{"USR", user}})
      if (expected.compare(0, 3, mark) == 0) expected = path + expected.substr(3);
    if (expected.size() > 3 && expected.compare(expected.size() - 3, 3, "...") == 0) {
      expected.resize(expected.size() - 3);
      EXPECT_EQ(loaded.error.substr(0, expected.size()), expected) << loaded.error;
      EXPECT_GT(loaded.error.size(), expected.size());
    } else {
      EXPECT_EQ(loaded.error, expected);
    }
    EXPECT_EQ(loaded.error.find('\n'), std::string::npos);
  }
}

// A file that someone else could change, or that is no regular file, is
// refused (a FIFO without waiting for a writer); a missing one is absent.
TEST_F(SettingsTest, AFileOthersCouldChangeIsRefused) {
  const std::string fifo = Path("fifo.conf");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const std::string folder = Path("folder.conf");
  ASSERT_TRUE(QDir().mkdir(QString::fromStdString(folder)));
  const struct {
    const char* what;
    std::string path;
    std::string error;  // after "PATH: "; empty: no error
  } cases[] = {
      {"group may write", Write("group.conf", "clock = 2\n", 0664),
       "refused: its mode 0664 lets other users write it"},
      {"others may write", Write("others.conf", "clock = 2\n", 0602),
       "refused: its mode 0602 lets other users write it"},
      {"a FIFO", fifo, "refused: it is a FIFO"},
      {"a folder", folder, "refused: it is a folder"},
      {"a device", "/dev/null", "refused: it is a character device"},
      {"missing", Path("missing.conf"), ""},
      {"in no folder", Path("missing/station.conf"), ""},
      {"the user's own", Write("own.conf", "clock = 2\n", 0600), ""},
      {"at the size bound", Write("bound.conf", "#" + std::string(65534, 'x') + "\n"), ""},
      {"past the size bound", Write("large.conf", "#" + std::string(65535, 'x') + "\n"),
       "refused: it is larger than 65536 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool system : {true, false}) {
      const SettingsFiles files = system ? SettingsFiles{c.path, ""} : SettingsFiles{"", c.path};
      const LoadedOptions loaded = LoadStationOptions(files, {});
      if (c.error.empty()) {
        EXPECT_TRUE(loaded.options) << loaded.error;
      } else {
        EXPECT_EQ(loaded.status, ExitConfig);
        EXPECT_EQ(loaded.error, c.path + ": " + c.error);
      }
    }
  }
  // A folder others may write: they could put another file in its place, or
  // a link to one; so could they where a link's file lies.
  const QString open = dir_.filePath(QStringLiteral("open"));
  ASSERT_TRUE(QDir().mkdir(open));
  ASSERT_EQ(::chmod(open.toLocal8Bit().constData(), 0777), 0);
  const std::string inOpen = open.toStdString() + "/station.conf";
  {
    QFile file(open + QStringLiteral("/station.conf"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("clock = 2\n");
  }
  const std::string link = Path("link.conf");
  ASSERT_EQ(::symlink(inOpen.c_str(), link.c_str()), 0);
  for (const std::string& path : {inOpen, link}) {
    const LoadedOptions loaded = LoadStationOptions({path, ""}, {});
    EXPECT_EQ(loaded.status, ExitConfig);
    EXPECT_EQ(loaded.error, path + ": refused: its folder " + open.toStdString() +
                                ": its mode 0777 lets other users write it");
  }
  // Another user's file (needs root to make one): not even the system's file
  // may belong to anyone but root or the station's user.
  if (::geteuid() == 0) {
    const std::string theirs = Write("theirs.conf", "clock = 2\n");
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    const LoadedOptions loaded = LoadStationOptions({theirs, ""}, {});
    EXPECT_EQ(loaded.status, ExitConfig);
    EXPECT_EQ(loaded.error, theirs + ": refused: it belongs to another user");
  }
}

// A key may say which files may set it: one kept for the system's file is
// refused in the user's, with the reason.
TEST_F(SettingsTest, AKeyMayBeKeptFromTheUsersFile) {
  constexpr SettingKey keys[] = {{"records", "--records", false, SystemFile},
                                 {"clock", "--clock", false, AnySettingsFile}};
  std::string error;
  const auto system =
      ParseSettingsText("records = off\nclock = 3\n", "SYS", SystemFile, error, keys);
  ASSERT_TRUE(system) << error;
  EXPECT_EQ(system->size(), 2u);
  EXPECT_FALSE(ParseSettingsText("clock = 3\nrecords = off\n", "USR", UserFile, error, keys));
  EXPECT_EQ(error,
            "USR:2: records: may be set only in /etc/tarvel-station/station.conf or on the "
            "command line");
}

// What the files set for the window (the serial dialog), for listed runs or
// for the device is left out of a run whose command line chose otherwise, so
// that a bench set up for the window also runs headless.
TEST_F(SettingsTest, WhatARunCannotUseIsLeftOut) {
  const std::string system = Write("system.conf",
                                   "ask-serial = true\n"
                                   "serial-pattern = TV-[0-9]+\n"
                                   "serial-example = TV-1\n"
                                   "sequence = 0,1\n"
                                   "device-library = libother.so\n");
  const LoadedOptions window = LoadStationOptions({system, ""}, {});
  ASSERT_TRUE(window.options) << window.error;
  EXPECT_TRUE(window.options->records.askSerial);
  EXPECT_EQ(window.options->records.serialExample, "TV-1");
  EXPECT_EQ(window.options->sequence, (std::vector<int>{0, 1}));
  EXPECT_EQ(window.options->deviceLibrary, "libother.so");

  const LoadedOptions headless =
      LoadStationOptions({system, ""}, {"--simulate", "--headless", "--single", "2"});
  ASSERT_TRUE(headless.options) << headless.error;
  EXPECT_FALSE(headless.options->records.askSerial);
  EXPECT_FALSE(headless.options->records.serialPattern);  // no serial taken
  EXPECT_FALSE(headless.options->records.serialExample);
  EXPECT_FALSE(headless.options->sequence);
  EXPECT_EQ(headless.options->single, 2);
  EXPECT_EQ(headless.options->deviceLibrary, "");
  for (const SettingInForce& s : headless.inForce) {
    if (s.key != "device-library") {
      EXPECT_EQ(s.origin, "default") << s.key;
    }
  }

  // A headless run that takes a serial keeps the pattern, and is held to it.
  const LoadedOptions serial = LoadStationOptions(
      {system, ""}, {"--simulate", "--headless", "--serial", "XX-1", "--sequence", "2"});
  EXPECT_EQ(serial.status, ExitUsage);
  EXPECT_EQ(serial.error, "--serial: \"XX-1\" does not match --serial-pattern TV-[0-9]+");
}

// The file the package installs lists every key once, commented out at its
// default: uncommented whole, it changes nothing.
TEST_F(SettingsTest, ThePackagedFileListsEveryKeyAtItsDefault) {
  QFile packaged(QStringLiteral(PACKAGED_SETTINGS));
  ASSERT_TRUE(packaged.open(QIODevice::ReadOnly));
  const QStringList lines = QString::fromUtf8(packaged.readAll()).split(QLatin1Char('\n'));
  std::string uncommented;
  for (const SettingKey& key : StationSettingKeys()) {
    SCOPED_TRACE(key.key);
    const QString prefix = QStringLiteral("#%1 =").arg(QLatin1String(key.key));
    int found = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
      if (!lines[i].startsWith(prefix)) continue;
      ++found;
      EXPECT_TRUE(i > 0 && lines[i - 1].startsWith(QLatin1String("# "))) << "no comment line";
      uncommented += lines[i].mid(1).toStdString() + "\n";
    }
    EXPECT_EQ(found, 1);
  }
  const LoadedOptions defaults = LoadStationOptions({}, {});
  const LoadedOptions loaded = LoadStationOptions({Write("station.conf", uncommented), ""}, {});
  ASSERT_TRUE(loaded.options) << loaded.error;
  ASSERT_EQ(loaded.inForce.size(), defaults.inForce.size());
  for (size_t i = 0; i < loaded.inForce.size(); ++i)
    EXPECT_EQ(loaded.inForce[i].value, defaults.inForce[i].value) << loaded.inForce[i].key;
}

// `config` from the real program: every key, its value and where it comes
// from; a run takes the same settings; a bad file stops both with its line.
TEST_F(SettingsTest, ConfigPrintsTheSettingsInForce) {
  QProcessEnvironment env = NoDisplayEnvironment();
  const QString config = dir_.filePath(QStringLiteral("config"));
  ASSERT_TRUE(QDir().mkpath(config + QStringLiteral("/tarvel-station")));
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
  const std::string file = config.toStdString() + "/tarvel-station/station.conf";
  Write("config/tarvel-station/station.conf", "[station]\nclock = 5\nsequence = 2,0\n");

  const StationRun shown = RunStation({"config", "--station", "bench 7"}, env);
  ASSERT_TRUE(shown.finished);
  EXPECT_EQ(shown.status, 0) << shown.err.toStdString();
  EXPECT_EQ(shown.err, QString());
  const QString records =
      env.value(QStringLiteral("XDG_DATA_HOME")) + QStringLiteral("/tarvel-station/records.sqlite");
  const QString expected = QStringLiteral(
                               "records = %1  [default]\n"
                               "station = bench 7  [command line]\n"
                               "ask-serial = false  [default]\n"
                               "serial-pattern =  [default]\n"
                               "serial-example =  [default]\n"
                               "fixture-alarm = 3  [default]\n"
                               "ref-tag = 5452564C  [default]\n"
                               "device-library = libplinto.so  [default]\n"
                               "sequence = 2,0  [%2:3]\n"
                               "clock = 5  [%2:2]\n"
                               "lock-plan = false  [default]\n"
                               "operator-sign-in = none  [default]\n"
                               "operator-pattern =  [default]\n"
                               "operator-example =  [default]\n"
                               "sign-in-hours = 12  [default]\n"
                               "detail-log-lines = 2000000  [default]\n"
                               "keep-days = 0  [default]\n"
                               "route-check =  [default]\n"
                               "route-check-timeout = 5  [default]\n"
                               "route-check-fail = closed  [default]\n"
                               "refuse-passed = false  [default]\n"
                               "max-attempts = 0  [default]\n"
                               "result-hook =  [default]\n"
                               "result-hook-timeout = 30  [default]\n")
                               .arg(records, QString::fromStdString(file));
  EXPECT_EQ(shown.out, expected);

  // A headless run with neither --sequence nor --single runs the file's list.
  const StationRun run = RunStation({"--simulate", "--headless", "--records", "off"}, env);
  EXPECT_EQ(run.status, 0) << run.err.toStdString();
  EXPECT_TRUE(
      run.out.contains(QLatin1String("Test 2 => Reference board writing to test board "
                                     "(5MHz clock source).")))
      << run.out.toStdString();
  EXPECT_LT(run.out.indexOf(QLatin1String("Test 2 =>")),
            run.out.indexOf(QLatin1String("Test 0 =>")));

  Write("config/tarvel-station/station.conf", "[station]\nclock = 50\n");
  const std::string line =
      "tarvel-station: " + file + ":2: clock: \"50\" is not a clock of 1 to 40 MHz\n";
  for (const QStringList& args : {QStringList{"config"}, QStringList{"--simulate", "--headless"},
                                  QStringList{"--simulate"}}) {
    SCOPED_TRACE(args.join(' ').toStdString());
    const StationRun refused = RunStation(args, env, 60000);
    ASSERT_TRUE(refused.finished);
    EXPECT_EQ(refused.status, ExitConfig);
    EXPECT_EQ(refused.err.toStdString(), line);
    EXPECT_EQ(refused.out, QString());
  }
  ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
  const StationRun writable = RunStation({"config"}, env);
  EXPECT_EQ(writable.status, ExitConfig);
  EXPECT_EQ(writable.err.toStdString(),
            "tarvel-station: " + file + ": refused: its mode 0666 lets other users write it\n");
}

}  // namespace
