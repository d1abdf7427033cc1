// The What-failed window: opened from the FAIL banner by a click or a key,
// telling the run's serial, failed steps and findings, with the faulty line
// marked in the picture.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>

#include <sys/inotify.h>
#include <unistd.h>

#include "app/RunRecording.h"
#include "app/WhatFailedWindow.h"
#include "records/RecordStore.h"
#include "tests/support/StationTest.h"
#include "tests/window/QtPrint.h"

namespace {

RunRecord StoredRun(const QString& serial) {
  RunRecord r;
  r.id = NewRecordId();
  r.station = QStringLiteral("line2-bench1");
  r.version = QStringLiteral("1.0.0");
  r.started = QDateTime::currentDateTimeUtc();
  r.ended = r.started.addMSecs(1200);
  r.durationMs = 1200;
  r.listed = {0};
  r.clockMHz = 1;
  r.refPid = 0x800F;
  r.uutPid = 0x800C;
  r.hasSerial = true;
  r.serial = serial;
  r.verdict = QStringLiteral("FAIL");
  r.steps = {{QStringLiteral("Write ABC, Read D"), -1, true, {}}};
  r.findings = {{17, QStringLiteral("stays-low"), QStringLiteral("board under test"), -1,
                 QStringLiteral("in 160 of 320 patterns"),
                 QStringLiteral("Line 17 (C1) stays low whatever is driven.")}};
  r.resultLog = {QStringLiteral("Overall: FAIL")};
  return r;
}

// The records file `path`, as the station keeps it.
RecordsTarget SqliteFile(const QString& path) {
  RecordsTarget target;
  target.kind = RecordsTarget::Kind::SQLite;
  target.path = path;
  return target;
}

// Opens `store` and stores one run in it.
::testing::AssertionResult OpenWithOneRun(RecordStore& store) {
  QString error;
  if (!store.Open(error)) return ::testing::AssertionFailure() << error.toStdString();
  if (store.Store(StoredRun(QStringLiteral("TV-000001")), error) !=
      RecordStore::StoreResult::Stored)
    return ::testing::AssertionFailure() << error.toStdString();
  return ::testing::AssertionSuccess();
}

// The POSIX locks this process holds, as /proc/locks lists them: kind, file
// and range ("READ 1234 08:01:5678 128 128"); sorted.
QStringList OwnLocks() {
  QFile file(QStringLiteral("/proc/locks"));
  if (!file.open(QIODevice::ReadOnly)) return {QStringLiteral("<no /proc/locks>")};
  const QByteArray pid = QByteArray::number(QCoreApplication::applicationPid());
  QStringList mine;
  for (const QByteArray& line : file.readAll().split('\n')) {
    const QList<QByteArray> f = line.simplified().split(' ');
    if (f.size() >= 8 && f[1] == "POSIX" && f[4] == pid)
      mine.append(QString::fromLatin1(f.mid(3).join(' ')));
  }
  mine.sort();
  return mine;
}

// The names of the files in a folder that anyone opened, read or closed
// since the watch began.
class FileTouches {
 public:
  explicit FileTouches(const QString& folder) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0)
      inotify_add_watch(fd_, QFile::encodeName(folder).constData(),
                        IN_OPEN | IN_ACCESS | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE);
  }
  ~FileTouches() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Watching() const { return fd_ >= 0; }
  QStringList Names() {
    QStringList names;
    alignas(inotify_event) char buffer[16384];
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        // The folder itself is opened to list it: that is no file of it.
        if (e->len > 0 && !names.contains(QString::fromLocal8Bit(e->name)))
          names.append(QString::fromLocal8Bit(e->name));
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    return names;
  }

 private:
  int fd_;
};

// Runs `act` on the modal dialog that the next click opens.
void WhenDialogShown(std::function<void(QWidget*)> act) {
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    QWidget* dialog = QApplication::activeModalWidget();
    if (!dialog) return;
    timer->stop();
    timer->deleteLater();
    act(dialog);
  });
  timer->start(5);
}

// Shows `folder` in the file dialog, as the operator going there would, and
// waits until the dialog has listed it and learnt what it shows of each file.
void ShowFolder(QFileDialog* dialog, const QString& folder) {
  auto* model = dialog->findChild<QFileSystemModel*>();
  ASSERT_TRUE(model);
  QSignalSpy loaded(model, &QFileSystemModel::directoryLoaded);
  dialog->setDirectory(folder);
  while (!loaded.contains(QVariantList{folder})) ASSERT_TRUE(loaded.wait(30000));
  // Icons and types are fetched by the model as it lays out its rows.
  const QModelIndex root = model->index(folder);
  for (int row = 0; row < model->rowCount(root); ++row)
    for (int column = 0; column < model->columnCount(root); ++column) {
      const QModelIndex index = model->index(row, column, root);
      model->data(index, Qt::DecorationRole);
      model->data(index, Qt::DisplayRole);
    }
  QCoreApplication::processEvents();
}

class WhatFailedRunTest : public StationTest {
 protected:
  void SetUp() override {
    StationTest::SetUp();
    sim::BenchSpec bench = sim::DefaultBench();
    bench.boards[1].faults.stuckLow = 1u << 3;
    UseBench(bench);
    Detect();
    options_.records.records = "off";
    options_.records.serial = "TV-004711";
    qputenv("XDG_DATA_HOME", data_.path().toUtf8());  // the fixture alarm's row goes there
  }
  void TearDown() override {
    qunsetenv("XDG_DATA_HOME");
    StationTest::TearDown();
  }
  QTemporaryDir data_;
  StationOptions options_;
};

TEST_F(WhatFailedRunTest, TheFailBannerOpensItByClickOrKey) {
  StationRecording recording(options_, Window());
  Window().show();
  // Nothing to open before a failed run.
  QTest::mouseClick(Window().PassFailLabel, Qt::LeftButton);
  EXPECT_FALSE(Window().WhatFailed());
  EXPECT_EQ(Window().PassFailLabel->focusPolicy(), Qt::NoFocus);

  Window().TestButtonClick(Window().TestNewButton);
  DrainLogs();
  ASSERT_EQ(Window().PassFailLabel->text(), QStringLiteral("FAIL"));
  QTest::mouseClick(Window().PassFailLabel, Qt::LeftButton);
  auto* opened = qobject_cast<WhatFailedWindow*>(Window().WhatFailed());
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->isVisible());
  EXPECT_EQ(opened->windowTitle(), QStringLiteral("What failed"));
  EXPECT_EQ(opened->Serial->text(), QStringLiteral("Serial: TV-004711"));
  EXPECT_TRUE(opened->Steps->text().contains(QLatin1String("Write ABC, Read D")))
      << opened->Steps->text().toStdString();
  EXPECT_EQ(opened->SaveButton->text(), QStringLiteral("Save report..."));
  EXPECT_EQ(opened->PrintButton->text(), QStringLiteral("Print..."));
  // The README's picture: WHAT_FAILED_PNG=docs/what-failed.png report_tests
  // --gtest_filter=WhatFailedRunTest.TheFailBannerOpensItByClickOrKey
  if (const QString png = qEnvironmentVariable("WHAT_FAILED_PNG"); !png.isEmpty()) {
    EXPECT_TRUE(QTest::qWaitForWindowExposed(opened));
    QCoreApplication::processEvents();
    EXPECT_TRUE(opened->grab().save(png)) << png.toStdString();
  }
  opened->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(Window().WhatFailed());

  // The banner takes the focus and Enter opens it again.
  EXPECT_EQ(Window().PassFailLabel->focusPolicy(), Qt::StrongFocus);
  QTest::keyClick(Window().PassFailLabel, Qt::Key_Return);
  ASSERT_TRUE(Window().WhatFailed());

  // A new run closes the last run's window.
  Window().TestButtonClick(Window().TestNewButton);
  DrainLogs();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(Window().WhatFailed());
}

// The banner's tooltip says how to reach it from the keyboard, and that is so:
// after a run the focus is on the button clicked, where Enter starts the next
// run; one Tab or Shift+Tab away the banner takes Enter and opens the window,
// and Esc closes it.
TEST_F(WhatFailedRunTest, TheKeyboardReachesTheBannerAsItsTooltipSays) {
  StationRecording recording(options_, Window());
  Window().show();
  QApplication::setActiveWindow(&Window());
  ASSERT_TRUE(QTest::qWaitForWindowActive(&Window()));
  Window().TestButtonClick(Window().TestNewButton);
  DrainLogs();
  ASSERT_EQ(Window().PassFailLabel->text(), QStringLiteral("FAIL"));
  EXPECT_EQ(Window().PassFailLabel->toolTip(),
            QStringLiteral("What failed? Click here, or Tab to this banner and press Enter."));
  const struct {
    QPushButton* from;
    Qt::Key key;
  } cases[] = {{Window().TestNewButton, Qt::Key_Tab}, {Window().RunSingleTest, Qt::Key_Backtab}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from->text().toStdString());
    c.from->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(c.from, c.key, c.key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
    ASSERT_TRUE(Window().PassFailLabel->hasFocus())
        << QApplication::focusWidget()->metaObject()->className();
    QTest::keyClick(Window().PassFailLabel, Qt::Key_Return);
    auto* opened = qobject_cast<WhatFailedWindow*>(Window().WhatFailed());
    ASSERT_TRUE(opened);
    QTest::keyClick(opened, Qt::Key_Escape);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(Window().WhatFailed()) << "Esc closes it";
  }
}

// A record of the findings of a run that named `count` lines.
RunRecord ManyFindings(int count) {
  RunRecord r;
  r.id = QStringLiteral("64489973");
  r.verdict = QStringLiteral("FAIL");
  r.steps = {{QStringLiteral("Write ABC, Read D"), -1, true, {}}};
  for (int line = 0; line < count; ++line)
    r.findings.push_back({line, QStringLiteral("stays-low"), QStringLiteral("cable"), -1,
                          QStringLiteral("in 160 of 320 patterns"),
                          QStringLiteral("Line %1 stays low whatever is driven: the cable is "
                                         "likely open there, in 160 of 320 patterns.")
                              .arg(line)});
  return r;
}

// The window shows every finding: a few at once as it opens, all 32 of an
// unplugged cable by scrolling; the picture keeps a size that can be read.
TEST(WhatFailed, EveryFindingCanBeSeenAndThePictureRead) {
  for (const int count : {1, 8, 32}) {
    SCOPED_TRACE(count);
    WhatFailedWindow window(ManyFindings(count), nullptr);
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QScrollArea* scroll = nullptr;
    for (QWidget* w = window.Findings; w && !scroll; w = w->parentWidget())
      scroll = qobject_cast<QScrollArea*>(w);
    ASSERT_TRUE(scroll) << "the findings do not scroll";
    QWidget* content = scroll->widget();
    const QRect findings(window.Findings->mapTo(content, QPoint(0, 0)), window.Findings->size());
    // The label is as tall as its lines, and the scroll bar reaches its foot.
    EXPECT_GE(window.Findings->height(), window.Findings->heightForWidth(window.Findings->width()));
    EXPECT_LE(findings.bottom(),
              scroll->viewport()->height() + scroll->verticalScrollBar()->maximum());
    EXPECT_GE(window.Picture->height(), 210);
    EXPECT_GE(window.Picture->width(), 480);
    if (count <= 8) {
      // Opened tall enough for all of them and the picture, on this screen.
      EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0);
      EXPECT_LE(window.height(), window.screen()->availableGeometry().height());
    }
    for (int line = 0; line < count; ++line)
      EXPECT_TRUE(window.Findings->text().contains(QStringLiteral("Line %1 stays").arg(line)));
  }
}

TEST(WhatFailed, TheFindingsInWordsAndTheFaultyLineMarked) {
  RunRecord r;
  r.id = QStringLiteral("64489973");
  r.verdict = QStringLiteral("FAIL");
  r.steps = {{QStringLiteral("Write ABC, Read D"), -1, true, {}}};
  const QString sentence = QStringLiteral("Line 17 (C1) stays low whatever is driven.");
  r.findings = {{17, QStringLiteral("stays low"), QStringLiteral("board under test"), -1,
                 QStringLiteral("in 160 of 320 patterns"), sentence}};
  WhatFailedWindow window(r, nullptr);
  window.setAttribute(Qt::WA_DeleteOnClose, false);
  window.show();
  EXPECT_EQ(window.Serial->text(), QStringLiteral("Serial: (none)"));
  EXPECT_EQ(window.Steps->text(), QStringLiteral("Steps that failed: Write ABC, Read D"));
  EXPECT_EQ(window.Findings->text(), QStringLiteral("\u2022 ") + sentence);

  // Port C is the third row, bit 1 the second cell: red there, not in A0.
  const QImage picture = window.Picture->grab().toImage();
  auto reddest = [&](int line) {
    const double rowH = (picture.height() - 8) / 4.0;
    const double portW = (picture.width() - 8) / 17.0;
    const double cellW = (picture.width() - 8 - portW) / 8.0;
    const int x0 = static_cast<int>(4 + portW + (line % 8) * cellW);
    const int y0 = static_cast<int>(4 + (line / 8) * rowH);
    int red = 0;
    for (int y = y0; y < y0 + rowH; ++y)
      for (int x = x0; x < x0 + cellW; ++x) {
        const QColor c = picture.pixelColor(x, y);
        red += c.red() > 200 && c.green() < 140 && c.blue() < 140;
      }
    return red;
  };
  EXPECT_GT(reddest(17), 100);
  EXPECT_EQ(reddest(0), 0);
  EXPECT_EQ(reddest(18), 0);
}

// The records database beside the report, open in this process as the station
// keeps it (SQLite, WAL, its locks held): showing its folder in the save
// dialog opens none of its files, so that no lock of the station's is dropped,
// and another program that opens and closes the database afterwards loses
// none of the station's records.
TEST(WhatFailed, SaveReportNeverOpensTheRecordsBesideIt) {
  QTemporaryDir folder;
  const QString path = folder.filePath(QStringLiteral("runs.sqlite"));
  const RecordsTarget target = SqliteFile(path);
  RecordStore store(target);
  ASSERT_TRUE(OpenWithOneRun(store));
  // A journal of the station's and a report of an earlier day lie there too.
  for (const char* other : {"journal-5f3a.sqlite-wal", "report-TV-000001.pdf"}) {
    QFile file(folder.filePath(QString::fromLatin1(other)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
  }
  const QStringList locks = OwnLocks();
  ASSERT_FALSE(locks.isEmpty()) << "SQLite holds no lock to lose";

  WhatFailedWindow window(StoredRun(QStringLiteral("TV-000002")), nullptr);
  window.setAttribute(Qt::WA_DeleteOnClose, false);
  window.show();
  FileTouches touches(folder.path());
  ASSERT_TRUE(touches.Watching());
  bool shown = false;
  QString startedIn;
  WhenDialogShown([&](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    if (dialog) {
      shown = true;
      startedIn = dialog->directory().absolutePath();
      ShowFolder(dialog, folder.path());
    }
    modal->close();
  });
  QTest::mouseClick(window.SaveButton, Qt::LeftButton);
  ASSERT_TRUE(shown);
  EXPECT_NE(startedIn, QDir::currentPath()) << "the working folder, where records may lie";
  EXPECT_EQ(touches.Names(), QStringList()) << "files the dialog opened";
  EXPECT_EQ(OwnLocks(), locks);

  // Another program opens the database and closes it; the station stores one
  // more run; every run is there.
  if (QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty())
    GTEST_SKIP() << "no sqlite3 to play the other program";
  QProcess other;
  other.start(QStringLiteral("sqlite3"), {path, QStringLiteral("SELECT count(*) FROM runs;")});
  ASSERT_TRUE(other.waitForFinished(60000));
  EXPECT_EQ(QString::fromUtf8(other.readAllStandardOutput().trimmed()), QStringLiteral("1"))
      << other.readAllStandardError().toStdString();
  QString error;
  ASSERT_EQ(store.Store(StoredRun(QStringLiteral("TV-000003")), error),
            RecordStore::StoreResult::Stored)
      << error.toStdString();
  store.Close();
  RecordStore reader(target, RecordStore::Access::Read);
  ASSERT_TRUE(reader.Open(error, false)) << error.toStdString();
  EXPECT_EQ(reader.Count(error), std::optional<qint64>(2)) << error.toStdString();
}

// The print dialog lists the home folder to complete a file's name: with the
// records in the home folder, it opens none of them either.
TEST(WhatFailed, ThePrintDialogNeverOpensTheRecordsInTheHomeFolder) {
  QTemporaryDir home;
  RecordStore store(SqliteFile(home.filePath(QStringLiteral("runs.sqlite"))));
  ASSERT_TRUE(OpenWithOneRun(store));
  const QStringList locks = OwnLocks();
  ASSERT_FALSE(locks.isEmpty());
  const QByteArray realHome = qgetenv("HOME");
  qputenv("HOME", home.path().toUtf8());
  FileTouches touches(home.path());
  {
    QPrinter printer;
    const std::unique_ptr<QPrintDialog> dialog = MakePrintDialog(printer, nullptr);
    const QList<QFileSystemModel*> models = dialog->findChildren<QFileSystemModel*>();
    int listing = 0;
    for (QFileSystemModel* model : models) {
      QSignalSpy loaded(model, &QFileSystemModel::directoryLoaded);
      if (model->rootPath() != home.path()) continue;
      ++listing;
      while (!loaded.contains(QVariantList{home.path()})) ASSERT_TRUE(loaded.wait(30000));
      const QModelIndex root = model->index(home.path());
      for (int row = 0; row < model->rowCount(root); ++row)
        model->data(model->index(row, 0, root), Qt::DecorationRole);
      QCoreApplication::processEvents();
    }
    EXPECT_EQ(listing, 1) << "no list of the home folder to check";
  }
  qputenv("HOME", realHome);
  EXPECT_EQ(touches.Names(), QStringList()) << "files the dialog opened";
  EXPECT_EQ(OwnLocks(), locks);
}

// A name typed without .pdf is saved with it, in the folder the operator chose.
TEST(WhatFailed, AReportNameGetsPdf) {
  EXPECT_EQ(WithPdfSuffix(QStringLiteral("/tmp/board7")), QStringLiteral("/tmp/board7.pdf"));
  EXPECT_EQ(WithPdfSuffix(QStringLiteral("/tmp/board7.PDF")), QStringLiteral("/tmp/board7.PDF"));
  QTemporaryDir folder;
  WhatFailedWindow window(StoredRun(QStringLiteral("TV-000002")), nullptr);
  window.setAttribute(Qt::WA_DeleteOnClose, false);
  window.show();
  WhenDialogShown([&](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    if (!dialog) {
      modal->close();
      return;
    }
    dialog->setDirectory(folder.path());
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_TRUE(name);
    name->setText(QStringLiteral("board7"));
    QTest::keyClick(name, Qt::Key_Return);
  });
  QTest::mouseClick(window.SaveButton, Qt::LeftButton);
  EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList{QStringLiteral("board7.pdf")});
  // The next report starts where this one went.
  EXPECT_EQ(ReportFolder(), folder.path());
}

}  // namespace
