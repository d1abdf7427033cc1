// records_writer TARGET STATION COUNT: stores COUNT records as station
// STATION would, one transaction each; exits 0 when every one was stored.
#include <QCoreApplication>
#include <cstdio>

#include "records/RecordStore.h"
#include "records/RecordsTarget.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // 64 is the usual exit status for a wrong command line, so a caller can tell it from 1, a record
  // that was not stored.
  if (argc != 4) return 64;
  QString error;
  const std::optional<RecordsTarget> target =
      ParseRecordsTarget(QString::fromLocal8Bit(argv[1]), error);
  if (!target) return 64;
  RecordStore store(*target);
  const QString station = QString::fromLocal8Bit(argv[2]);
  // Text that is no number gives 0: the loop is skipped and the exit status is 0.
  const int count = atoi(argv[3]);
  for (int i = 0; i < count; ++i) {
    RunRecord r;
    r.id = NewRecordId();
    r.station = station;
    r.version = QStringLiteral("test");
    r.started = QDateTime::currentDateTimeUtc();
    r.ended = r.started;
    // Station A with COUNT 3 writes A-0, A-1 and A-2, so writers with different station names
    // share no serial.
    r.serial = QStringLiteral("%1-%2").arg(station).arg(i);
    r.hasSerial = true;
    // Records 0, 3, 6 and 9 of ten fail.
    r.verdict = i % 3 == 0 ? QStringLiteral("FAIL") : QStringLiteral("PASS");
    r.steps = {{QStringLiteral("Basic Config"), -1, false, {}}};
    r.resultLog = {QStringLiteral("Overall: ") + r.verdict};
    if (store.Store(r, error) != RecordStore::StoreResult::Stored) {
      std::fprintf(stderr, "records_writer: %s: %s\n", qPrintable(station), qPrintable(error));
      return 1;
    }
  }
  return 0;
}
