#pragma once
// One transaction on one connection: begun when it is made, rolled back when
// it goes out of scope without a commit, so that no early return leaves a
// transaction open on the connection.
#include <QSqlDatabase>
#include <QString>

class Transaction {
 public:
  // SQLite takes its write lock at BEGIN IMMEDIATE, so that two stations queue
  // at the start of a transaction rather than fail half way through;
  // PostgreSQL begins plainly.
  explicit Transaction(QSqlDatabase& db);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // False with the database's reason when the transaction could not begin.
  bool Began(QString& error) const;
  // False with the database's reason; a failed commit is rolled back.
  bool Commit(QString& error);

 private:
  QSqlDatabase& db_;
  bool open_ = false;
  QString beginError_;
};
