#pragma once
// An output file that a reader finds whole or not at all, and whose failure is
// never silent: a full disk, a missing folder or a size limit is reported with
// its reason rather than leaving a cut-off file that looks like a good one.
//
// A regular file (or a name not yet taken) is written to a temporary file in the
// same folder, which Commit() renames over the name once every byte has reached
// the disk; until then the name keeps what it held before. A name that already
// exists as something else (a terminal, a pipe, /dev/null) cannot be replaced and
// is written directly, each write and the close still checked. A symbolic link
// is followed unless it is another user's in a shared sticky folder (/tmp),
// which is refused as the kernel's protected_symlinks rule refuses it.
#include <QByteArrayView>
#include <QString>
#include <memory>

class QFileDevice;

namespace platform {

class OutputFile {
 public:
  explicit OutputFile(QString path);
  // Without a successful Commit() the temporary file is removed.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  bool Open();
  // Each write goes straight to the file, so that a failure is seen at once
  // and with its reason.
  bool Write(QByteArrayView bytes);
  // The caller's own part failed (e.g. the picture could not be made): Commit()
  // will fail with `reason`.
  bool Abandon(const QString& reason);
  // Syncs to disk and puts the file under its name. False on any failure since
  // Open(), the name then untouched.
  bool Commit();

  // The reason of the first failure, e.g. "No space left on device".
  const QString& Error() const { return error_; }

 private:
  bool Fail(const QString& reason);

  QString path_;
  std::unique_ptr<QFileDevice> file_;
  bool temporary_ = false;
  QString error_;
};

// Open, Write, Commit in one. On failure `error` holds the reason.
bool WriteOutputFile(const QString& path, QByteArrayView bytes, QString& error);

// Writes every byte to the standard output (after what stdio holds for it), or
// says why not: a full disk, /dev/full, a closed descriptor. A pipe whose
// reader has gone ends the process by SIGPIPE, quietly, as it ends any filter,
// even when the signal was ignored.
bool WriteStandardOutput(QByteArrayView bytes, QString& error);

}  // namespace platform
