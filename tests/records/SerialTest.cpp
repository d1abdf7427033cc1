// The serial-number dialog as a barcode scanner meets it (it types, then
// presses Enter), and the window's run with it: Esc cancels the run before any
// call reaches a board; a scanned serial reaches the run's record.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "app/MainUnit.h"
#include "app/OperatorSignIn.h"
#include "app/RunRecording.h"
#include "app/SerialDialog.h"
#include "log/LogMemo.h"
#include "records/RecordStore.h"
#include "tests/records/RecordsTestSupport.h"
#include "tests/support/StationTest.h"

namespace {

// One row of the table. `what` becomes the end of the test's name, so it has to be unique and made
// of letters, digits and underscores. `problem` is read only for refused rows.
struct ScanCase {
  const char* what;
  const char* pattern;
  const char* example;
  const char* scanned;
  bool accepted;
  const char* problem;  // part of the message shown when refused
};

class ScanTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScanTest, EnterAcceptsAMatchingSerialAndKeepsTheDialogOpenOtherwise) {
  const ScanCase& c = GetParam();
  SerialDialog dialog(nullptr, QString::fromUtf8(c.pattern), QString::fromUtf8(c.example));
  dialog.show();
  QTest::keyClicks(dialog.Edit(), QString::fromUtf8(c.scanned));
  QTest::keyClick(dialog.Edit(), Qt::Key_Return);
  // A QDialog that has not been closed also reports Rejected, so a refused scan is told from a
  // cancelled one by the visibility check that follows.
  EXPECT_EQ(dialog.result() == QDialog::Accepted, c.accepted);
  EXPECT_EQ(dialog.isVisible(), !c.accepted);
  if (c.accepted) {
    EXPECT_EQ(dialog.Serial(), QString::fromUtf8(c.scanned));
  } else {
    EXPECT_TRUE(dialog.Problem()->isVisible());
    EXPECT_TRUE(dialog.Problem()->text().contains(QString::fromUtf8(c.problem)))
        << dialog.Problem()->text().toStdString();
    // The operator is told in words, never shown the expression.
    if (*c.pattern) {
      // Guarded because every string contains the empty one: a row with no pattern would fail here
      // whatever the message says.
      EXPECT_FALSE(dialog.Problem()->text().contains(QString::fromUtf8(c.pattern)));
    }
    // The next scan replaces the refused one.
    QTest::keyClicks(dialog.Edit(), QStringLiteral("TV-000123"));
    // Nothing clears the field between the two scans, so text that was merely added would read
    // "TV-0047119TV-000123" here.
    EXPECT_EQ(dialog.Edit()->text(), QStringLiteral("TV-000123"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ScanTest,
    ::testing::Values(
        ScanCase{"any", "", "", "ab'; --", true, ""},
        ScanCase{"matching", "TV-\\d{6}", "TV-000123", "TV-004711", true, ""},
        ScanCase{"only_part_matches", "TV-\\d{6}", "TV-000123", "TV-0047119", false,
                 "\"TV-0047119\" is not a serial number like TV-000123. Scan again, or press Esc "
                 "to cancel the run."},
        ScanCase{"no_example", "TV-\\d{6}", "", "TV-0047119", false,
                 "\"TV-0047119\" is not a serial number that this station takes. Scan again"},
        ScanCase{"empty", "", "", "", false, "Scan or type the serial number"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(Scan, EscCancels) {
  SerialDialog dialog(nullptr, QString());
  dialog.show();
  QTest::keyClicks(dialog.Edit(), QStringLiteral("TV-1"));
  QTest::keyClick(dialog.Edit(), Qt::Key_Escape);
  // Rejected is also the result before any key is pressed; it is the hidden dialog on the next
  // line that shows Esc closed it.
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  EXPECT_FALSE(dialog.isVisible());
}

// Answers the dialog of the next run once it is up.
void WhenAsked(std::function<void(SerialDialog&)> answer) {
  // Call this before the click that starts the run: the click does not return while the modal
  // dialog is up, and only a timer served by the dialog's own event loop can type into it.
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, answer] {
    auto* dialog = qobject_cast<SerialDialog*>(QApplication::activeModalWidget());
    // No modal widget yet, or one of another type: keep polling every 5 ms.
    if (!dialog) return;
    // Stopped before answering, so a timeout that arrives while the keys are handled cannot answer
    // twice. Deletion is deferred because the timer is still emitting and its connection owns this
    // lambda, with the copy of `answer` called next.
    timer->stop();
    timer->deleteLater();
    answer(*dialog);
  });
  timer->start(5);
}

class AskSerialRunTest : public StationTest {
 protected:
  void SetUp() override {
    StationTest::SetUp();
    ASSERT_TRUE(dir_.isValid());
    qputenv("XDG_DATA_HOME", dir_.path().toUtf8());  // the spool goes there
    FakeDevice& fake = UseFake();
    fake.getDevices = [] { return 3u; };
    fake.byEeprom = [](uint32_t, uint32_t, const uint8_t*) { return 0u; };
    // The product id set here is expected back as `uutPid` in the stored record.
    fake.queryInfo = [](uint32_t, uint32_t* pid) {
      *pid = 0x800F;
      return 0u;
    };
    Detect();
    fake_ = &fake;
    // Drops whatever detection left in the call list, so that an empty list later means the run
    // itself called nothing.
    fake.ClearCalls();
    // Defaults for the tests below, which change `options_` before they build their
    // StationRecording from it.
    options_.records.records = dir_.filePath(QStringLiteral("runs.sqlite")).toStdString();
    options_.records.askSerial = true;
    options_.records.station = "bench 7";
  }
  void TearDown() override {
    qunsetenv("XDG_DATA_HOME");
    StationTest::TearDown();
  }
  QTemporaryDir dir_;
  FakeDevice* fake_ = nullptr;
  StationOptions options_;
};

TEST_F(AskSerialRunTest, EscCancelsTheRunBeforeAnyBoardCall) {
  StationRecording recording(options_, Window());
  // Gives the memo something to lose: a run that cleared the log before asking for the serial
  // would pass unnoticed with an empty one.
  Window().ResultMemo->Append(QStringLiteral("the last run's log"));
  const QStringList log = ResultLines();
  const uint8_t banner = VerdictState;
  WhenAsked([](SerialDialog& d) { QTest::keyClick(d.Edit(), Qt::Key_Escape); });
  Window().TestButtonClick(Window().TestNewButton);
  // The streamed part is evaluated only when the check fails, so `front()` is never reached on an
  // empty list.
  EXPECT_TRUE(fake_->Calls().empty()) << fake_->Calls().front();
  EXPECT_EQ(ResultLines(), log);
  EXPECT_EQ(VerdictState, banner);
  EXPECT_FALSE(Window().RunInProgress());
  EXPECT_EQ(recording.Finish(0), 0);
  QString error;
  RecordStore store(SqliteTarget(dir_.filePath(QStringLiteral("runs.sqlite"))));
  ASSERT_TRUE(store.Open(error));
  EXPECT_EQ(store.Count(error), 0);
}

TEST_F(AskSerialRunTest, AScannedSerialReachesTheRecord) {
  // "TV-12x" fails this pattern on its last letter, so the one dialog sees a refusal and then
  // "TV-4711", and only the second may be stored.
  options_.records.serialPattern = "TV-\\d+";
  StationRecording recording(options_, Window());
  WhenAsked([](SerialDialog& d) {
    QTest::keyClicks(d.Edit(), QStringLiteral("TV-12x"));
    QTest::keyClick(d.Edit(), Qt::Key_Return);  // refused: scanned again
    QTest::keyClicks(d.Edit(), QStringLiteral("TV-4711"));
    QTest::keyClick(d.Edit(), Qt::Key_Return);
  });
  Window().TestButtonClick(Window().TestNewButton);
  DrainLogs();
  EXPECT_FALSE(fake_->Calls().empty());
  ASSERT_EQ(recording.Finish(0), 0);
  QString error;
  RecordStore store(SqliteTarget(dir_.filePath(QStringLiteral("runs.sqlite"))));
  ASSERT_TRUE(store.Open(error));
  const auto runs = store.List({}, error);
  ASSERT_TRUE(runs);
  ASSERT_EQ(runs->size(), 1u);
  const auto record = store.Load(runs->front().id, error);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->serial, QStringLiteral("TV-4711"));
  // The operator sees which board the banner is about.
  EXPECT_TRUE(Window().windowTitle().endsWith(QStringLiteral(" - serial TV-4711")))
      << Window().windowTitle().toStdString();
  EXPECT_EQ(record->station, QStringLiteral("bench 7"));
  // The test does not fix the verdict of the run; it asks that the record agree with the banner,
  // with anything but a pass stored as FAIL.
  EXPECT_EQ(record->verdict,
            VerdictState == BannerPass ? QStringLiteral("PASS") : QStringLiteral("FAIL"));
  EXPECT_EQ(record->uutPid, 0x800F);
  EXPECT_EQ(record->resultLog, ResultLines());
}

// With sign-in by badge the operator signs in before the serial is asked for,
// once for the runs that follow, and the record names them; Esc at the
// sign-in starts no run.
TEST_F(AskSerialRunTest, TheOperatorSignsInBeforeTheSerialAndTheRecordNamesThem) {
  options_.operators.signIn = true;
  StationRecording recording(options_, Window());
  QStringList asked;
  QString name = QStringLiteral("Ana Lima");
  // Unlike WhenAsked, this timer keeps running and answers every dialog of all three runs. It
  // captures by reference, so a later change of `name` changes the answer.
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* signIn = qobject_cast<OperatorDialog*>(modal)) {
      asked.append(QStringLiteral("operator"));
      QTest::keyClicks(signIn->Edit(), name);
      // An empty name types nothing and stands for an operator who presses Esc.
      QTest::keyClick(signIn->Edit(), name.isEmpty() ? Qt::Key_Escape : Qt::Key_Return);
    } else if (auto* serial = qobject_cast<SerialDialog*>(modal)) {
      asked.append(QStringLiteral("serial"));
      // The size is read after the append, so the serials differ: "TV-2" in the first run, "TV-3"
      // in the second.
      QTest::keyClicks(serial->Edit(), QStringLiteral("TV-%1").arg(asked.size()));
      QTest::keyClick(serial->Edit(), Qt::Key_Return);
    }
  });
  answer.start(5);
  for (int run = 0; run < 2; ++run) {
    Window().TestButtonClick(Window().TestNewButton);
    DrainLogs();
  }
  EXPECT_EQ(asked, (QStringList{"operator", "serial", "serial"}));
  EXPECT_EQ(recording.Operators().Shown()->text(), QStringLiteral("Operator: Ana Lima"));

  // Signing out makes the next run ask for the operator again, and the emptied name turns that
  // answer into Esc.
  recording.Operators().SignOut();
  name.clear();
  fake_->ClearCalls();
  Window().TestButtonClick(Window().TestNewButton);
  EXPECT_TRUE(fake_->Calls().empty()) << fake_->Calls().front();
  // The fourth entry is the second sign-in; a fifth would mean the serial was asked for after the
  // operator had cancelled.
  EXPECT_EQ(asked.size(), 4);
  answer.stop();
  ASSERT_EQ(recording.Finish(0), 0);

  QString error;
  RecordStore store(SqliteTarget(dir_.filePath(QStringLiteral("runs.sqlite"))));
  ASSERT_TRUE(store.Open(error));
  const auto runs = store.List({}, error);
  ASSERT_TRUE(runs);
  // Two finished runs; the cancelled third leaves no record.
  ASSERT_EQ(runs->size(), 2u);
  for (const RunSummary& run : *runs) {
    EXPECT_EQ(run.operatorName, QStringLiteral("Ana Lima"));
    EXPECT_EQ(store.Load(run.id, error)->operatorName, QStringLiteral("Ana Lima"));
  }
}

// A database that cannot take the record: the run and its log are as ever, the
// title tells the operator how many records wait.
TEST_F(AskSerialRunTest, TheTitleCountsTheRecordsWaiting) {
  // A plain file takes the name that the database path needs as a directory, so
  // "blocked/runs.sqlite" cannot be created.
  QFile blocker(dir_.filePath(QStringLiteral("blocked")));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  options_.records.records = dir_.filePath(QStringLiteral("blocked/runs.sqlite")).toStdString();
  // No timer answers dialogs in this test, so a serial prompt would block the click.
  options_.records.askSerial = false;
  const QString title = Window().windowTitle();
  StationRecording recording(options_, Window());
  for (int run = 1; run <= 2; ++run) {
    Window().TestButtonClick(Window().TestNewButton);
    DrainLogs();
    recording.Finish(0);
    QCoreApplication::processEvents();
    // Compared with the title taken before the recording existed, so the second count has to
    // replace the first, not follow it.
    EXPECT_EQ(Window().windowTitle(), title + (run == 1 ? QStringLiteral(" - 1 record waiting")
                                                        : QStringLiteral(" - 2 records waiting")));
  }
}

}  // namespace
