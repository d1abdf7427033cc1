#include "app/RouteCheck.h"

#include <QFileInfo>
#include <QHash>
#include <memory>
#include <mutex>
#include <string>

#include "platform/Thread.h"
#include "platform/Timing.h"
#include "records/Journal.h"

namespace {

QString FromStd(const std::string& text) { return QString::fromStdString(text); }

// A database's message as one line of the operator's text, without the full
// stop that the text adds itself.
QString OneLine(const QString& text) {
  QString line = FromStd(platform::FirstLine(text.toStdString()));
  while (line.endsWith(QLatin1Char('.'))) line.chop(1);
  return line;
}

// "5 s", or "1500 ms", as platform::Describe says a timeout.
QString Wait(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  return ms % 1000 == 0 ? QStringLiteral("%1 s").arg(ms / 1000) : QStringLiteral("%1 ms").arg(ms);
}

// What a check that could not answer leads to: the board refused with the
// reason (closed), or tested with a note of it (open).
RouteDecision CouldNotAnswer(const PlantOptions& options, const QString& why) {
  if (options.routeCheckFailOpen) return {RouteDecision::Kind::NotChecked, why};
  QString line = why;
  line[0] = line[0].toUpper();
  return {RouteDecision::Kind::Refuse, line + QLatin1Char('.')};
}

// Why the command gave no answer, in the words of platform::Describe.
QString NoAnswer(const platform::ChildResult& result, std::chrono::milliseconds timeout) {
  using Outcome = platform::ChildResult::Outcome;
  const char* verb = result.outcome == Outcome::TimedOut    ? "gave "
                     : result.outcome == Outcome::Signalled ? "was "
                                                            : "";
  return QStringLiteral("the route check ") + QLatin1String(verb) +
         FromStd(platform::Describe(result, timeout));
}

}  // namespace

QString RefusedAsPassedText(const QString& serial) {
  return QStringLiteral("%1 has passed already: it is not tested again (refuse-passed).")
      .arg(serial);
}

QString RefusedForAttemptsText(const QString& serial, int runs) {
  return QStringLiteral("%1 has had %2 %3: send it to repair (max-attempts).")
      .arg(serial)
      .arg(runs)
      .arg(runs == 1 ? QStringLiteral("run") : QStringLiteral("runs"));
}

QString NotTestedLine(const QString& refusal) { return QStringLiteral("Not tested: ") + refusal; }

QString RouteNotCheckedLine(const QString& why) {
  return QStringLiteral("The route was not checked: ") + why + QLatin1Char('.');
}

RouteDecision CheckRoute(const PlantOptions& options, const RouteFacts& facts,
                         const HistorySource& history, const ChildRunner& run) {
  const std::chrono::milliseconds timeout = std::chrono::seconds(options.routeCheckTimeoutS);
  // Why the route was not checked in full, when route-check-fail = open.
  QString notChecked;
  // The station's own rules first: they cost a query, the command a process.
  if (options.refusePassed || options.maxAttempts > 0) {
    QString error;
    const std::optional<SerialHistory> seen =
        history ? history(facts.serial, timeout, error) : std::nullopt;
    if (!seen) {
      if (error.isEmpty()) error = QStringLiteral("the records could not be read");
      if (!options.routeCheckFailOpen) return CouldNotAnswer(options, error);
      notChecked = error;
    } else if (options.refusePassed && seen->passed) {
      return {RouteDecision::Kind::Refuse, RefusedAsPassedText(facts.serial)};
    } else if (options.maxAttempts > 0 && seen->runs >= options.maxAttempts) {
      return {RouteDecision::Kind::Refuse, RefusedForAttemptsText(facts.serial, seen->runs)};
    }
  }
  const auto allowed = [&]() -> RouteDecision {
    if (notChecked.isEmpty()) return {};
    return {RouteDecision::Kind::NotChecked, notChecked};
  };
  if (options.routeCheck.empty()) return allowed();

  platform::ChildProgram program;
  program.argv = options.routeCheck;
  for (const QString& value : {facts.serial, facts.station, facts.operatorName, facts.productId})
    program.argv.push_back(value.toStdString());
  program.environment = {{"TARVEL_SERIAL", facts.serial.toStdString()},
                         {"TARVEL_STATION", facts.station.toStdString()},
                         {"TARVEL_OPERATOR", facts.operatorName.toStdString()},
                         {"TARVEL_PRODUCT_ID", facts.productId.toStdString()}};
  program.timeout = timeout;
  const platform::ChildResult result = run(program);
  if (result.outcome != platform::ChildResult::Outcome::Exited) {
    const QString why = NoAnswer(result, timeout);
    return CouldNotAnswer(options, notChecked.isEmpty() ? why : notChecked + "; " + why);
  }
  if (result.status == 0) return allowed();
  std::string line = platform::FirstLine(result.out);
  if (line.empty()) line = platform::FirstLine(result.err);
  if (!line.empty()) return {RouteDecision::Kind::Refuse, FromStd(line)};
  return {RouteDecision::Kind::Refuse,
          QStringLiteral("The route check refused %1 without saying why (%2).")
              .arg(facts.serial, FromStd(platform::Describe(result, timeout)))};
}

namespace {

// Reads the history on its own thread, so that the station's wait ends at its
// limit whatever the database does.
class HistoryQuery final : public platform::TThread {
 public:
  HistoryQuery(RecordsTarget target, QString journal, QString serial)
      : target_(std::move(target)), journal_(std::move(journal)), serial_(std::move(serial)) {}
  ~HistoryQuery() override { StopAndWait(); }

  // The answer once the body has ended.
  std::optional<SerialHistory> answer;
  QString error;

  // From the waiting thread: a PostgreSQL statement under way ends now.
  void GiveUp() {
    std::lock_guard lock(storeMutex_);
    if (store_) store_->GiveUp();
  }

 protected:
  void Execute() override {
    // At the station's first start its recorder makes the database and the
    // journal at this moment, and SQLite may say that one is locked while it
    // changes its journal mode: that passes, and the waiter's limit bounds it.
    for (;;) {
      error.clear();
      ReadOnce();
      if (answer || Terminated() || !error.contains(QLatin1String("is locked"))) return;
      platform::Sleep(20);
    }
  }

 private:
  void ReadOnce() {
    // The recorder forwards a record by storing it in the database and then
    // taking it out of the journal, maybe while this reads, so that a record
    // may be in both: the runs are told apart by their ids. The journal is
    // read first, so that a record that left it meanwhile is in the database.
    QHash<QString, bool> runs;  // id: passed
    if (QFileInfo::exists(journal_)) {
      // Opened as the recorder opens it, as a writer: at the station's first
      // start the recorder may be making its tables at this moment, and a
      // writer waits for that where a reader would find them half made.
      Journal journal(journal_, DestinationKey(target_));
      if (!journal.Reopen(error)) return;
      const std::optional<std::vector<SetAsideRecord>> aside = journal.SetAsideRecords(error);
      if (!aside) return;
      RecordsTarget file;
      file.kind = RecordsTarget::Kind::SQLite;
      file.path = journal_;
      RecordStore waiting(file);
      if (!Read(waiting, runs)) return;
      // Set aside, a record never reaches the database.
      for (const SetAsideRecord& r : *aside) runs.remove(r.id);
    }
    // A station's SQLite file is made when its recorder first opens it; a
    // writer again, for the same reason.
    if (target_.kind != RecordsTarget::Kind::SQLite || QFileInfo::exists(target_.path)) {
      auto store = std::make_unique<RecordStore>(target_);
      {
        std::lock_guard lock(storeMutex_);
        store_ = store.get();
      }
      const bool read = Read(*store, runs);
      {
        std::lock_guard lock(storeMutex_);
        store_ = nullptr;
      }
      if (!read) return;
    }
    SerialHistory total;
    total.runs = static_cast<int>(runs.size());
    for (const bool passed : std::as_const(runs)) total.passed = total.passed || passed;
    answer = total;
  }

  // Adds the serial's runs in `store` (no refused attempt) to `runs`.
  bool Read(RecordStore& store, QHash<QString, bool>& runs) {
    RecordFilter filter;
    filter.serial = serial_;
    const std::optional<std::vector<RunSummary>> found = store.List(filter, error);
    if (!found) return false;
    for (const RunSummary& r : *found)
      if (r.verdict != RefusedVerdict) runs.insert(r.id, r.verdict == QLatin1String("PASS"));
    return true;
  }

  RecordsTarget target_;
  QString journal_;
  QString serial_;
  std::mutex storeMutex_;
  RecordStore* store_ = nullptr;
};

}  // namespace

std::optional<SerialHistory> RecordsHistory(const RecordsTarget& target,
                                            const QString& journalFolder, const QString& serial,
                                            std::chrono::milliseconds limit, QString& error) {
  if (target.kind == RecordsTarget::Kind::Off) return SerialHistory{};
  auto query = std::make_unique<HistoryQuery>(
      target, JournalPath(journalFolder, DestinationKey(target)), serial);
  query->Resume();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
  if (!query->WaitFor(static_cast<unsigned>(std::max<long long>(ms, 0)))) {
    query->Terminate();
    query->GiveUp();
    platform::TThread::ReleaseWhenDone(std::move(query));
    error = QStringLiteral("the records gave no answer within ") + Wait(limit);
    return std::nullopt;
  }
  if (!query->answer) {
    const QString why = OneLine(query->error);
    error = QStringLiteral("the records could not be read") +
            (why.isEmpty() ? QString() : QStringLiteral(": ") + why);
  }
  return query->answer;
}
