/*
 * Stateless helpers that form and read back the texts records carry: ids, UTC times, line names.
 */
#include "records/RunRecord.h"

#include <QUuid>

QString NewRecordId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

QString RecordTime(const QDateTime& t) {
  return t.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

QDateTime ParseRecordTime(const QString& text) {
  // Text that does not parse yields an invalid QDateTime; no error is reported.
  QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
  return t.toUTC();
}

QString LineName(int line) {
  if (line < 0 || line > 31) return QStringLiteral("?");
  return QString(QChar('A' + line / 8)) + QString::number(line % 8);
}
