#include "app/RouteCheck.h"

#include <QFileInfo>
#include <memory>
#include <mutex>
#include <string>

#include "platform/Thread.h"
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
    SerialHistory total;
    // Both are opened as the station's recorder opens them, as writers: at
    // the station's first start its recorder may be making their tables at
    // this moment, and a writer waits for that (or makes them) where a
    // reader would find them half made.
    // The journal first: a record forwarded meanwhile is then in the database
    // as well, and a record is never missed between the two.
    if (QFileInfo::exists(journal_)) {
      Journal journal(journal_, DestinationKey(target_));
      if (!journal.Reopen(error)) return;
      const std::optional<SerialHistory> waiting = journal.History(serial_, error);
      if (!waiting) return;
      total = *waiting;
    }
    // A station's SQLite file is made when its recorder first opens it.
    if (target_.kind == RecordsTarget::Kind::SQLite && !QFileInfo::exists(target_.path)) {
      answer = total;
      return;
    }
    auto store = std::make_unique<RecordStore>(target_);
    {
      std::lock_guard lock(storeMutex_);
      store_ = store.get();
    }
    const std::optional<SerialHistory> stored = store->History(serial_, error);
    {
      std::lock_guard lock(storeMutex_);
      store_ = nullptr;
    }
    if (!stored) return;
    total.passed = total.passed || stored->passed;
    total.runs += stored->runs;
    answer = total;
  }

 private:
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
