#include "diagnosis/Diagnosis.h"

#include <QStringList>
#include <algorithm>
#include <array>
#include <utility>

namespace diagnosis {

namespace {

constexpr std::array<std::pair<Kind, const char*>, 10> kKindKeys = {{
    {Kind::StaysLow, "stays-low"},
    {Kind::StaysHigh, "stays-high"},
    {Kind::Inverted, "inverted"},
    {Kind::NotFollowing, "not-following"},
    {Kind::ShortAnd, "short-and"},
    {Kind::ShortOr, "short-or"},
    {Kind::Intermittent, "intermittent"},
    {Kind::StreamMismatch, "stream-mismatch"},
    {Kind::LockUp, "lock-up"},
    {Kind::Removed, "removed"},
}};

constexpr std::array<std::pair<uint8_t, const char*>, 4> kSideKeys = {{
    {kUutOutput, "uut-output"},
    {kUutInput, "uut-input"},
    {kReference, "reference"},
    {kCable, "cable"},
}};

// "a", "a or b", "a, b or c" (or "and")
QString ListWords(const QStringList& items, const QString& last = QStringLiteral(" or ")) {
  if (items.size() <= 1) return items.value(0);
  return items.mid(0, items.size() - 1).join(QStringLiteral(", ")) + last + items.last();
}

}  // namespace

QString LineWords(int line) {
  return QStringLiteral("line %1 (port %2, bit %3)")
      .arg(line)
      .arg(QChar::fromLatin1(PortOf(line)))
      .arg(BitOf(line));
}

QString KindKey(Kind kind) {
  for (const auto& [k, key] : kKindKeys)
    if (k == kind) return QString::fromLatin1(key);
  return {};
}

bool KindFromKey(const QString& key, Kind& kind) {
  for (const auto& [k, name] : kKindKeys) {
    if (key == QLatin1String(name)) {
      kind = k;
      return true;
    }
  }
  return false;
}

QString SideKey(uint8_t side) {
  QStringList parts;
  for (const auto& [bit, key] : kSideKeys)
    if (side & bit) parts << QString::fromLatin1(key);
  return parts.join(QLatin1Char('|'));
}

uint8_t SideFromKey(const QString& key) {
  uint8_t side = 0;
  for (const QString& part : key.split(QLatin1Char('|'))) {
    uint8_t bit = 0;
    for (const auto& [b, name] : kSideKeys)
      if (part == QLatin1String(name)) bit = b;
    if (bit == 0) return 0;
    side |= bit;
  }
  return side;
}

QString SideWords(uint8_t side) {
  QStringList places;
  if ((side & kUutLine) == kUutLine)
    places << QStringLiteral("the board under test");
  else if (side & kUutOutput)
    places << QStringLiteral("the board under test's output");
  else if (side & kUutInput)
    places << QStringLiteral("the board under test's input");
  if (side & kCable) places << QStringLiteral("the cable");
  if (side & kReference) places << QStringLiteral("the reference board");
  return ListWords(places);
}

namespace {

// One way a line was tested: one board drove it, the other read it, in one pass.
// sent: what each driving board read back of its own outputs (what it drove);
// received: what the other board read on those lines.
struct Samples {
  std::vector<uint32_t> sent, received;
};

enum Way { kUutDrives = 0, kRefDrives = 1 };

// What one line did one way.
struct Behaviour {
  bool complete = false;  // every pattern of the way's pass is evidence
  Kind kind = Kind::NotFollowing;
  bool failing = false;
  std::vector<int> partners;  // the lines a short joins it to
  bool causeUnknown = false;  // NotFollowing: too few patterns ran to tell why
  int failed = 0, of = 0;
};

bool Bit(uint32_t word, int line) { return (word >> line & 1u) != 0; }

// Whether line `line` read, at every step, what `follows` gives of the sent word.
template <typename F>
bool Fits(const Samples& s, int line, F follows) {
  for (size_t i = 0; i < s.sent.size(); ++i)
    if (Bit(s.received[i], line) != follows(s.sent[i])) return false;
  return true;
}

// Whether what the line read is a function of what was sent on it and on at
// most two other lines: then its failures are no chance (two faults on lines
// that meet, a short of three lines), however they arose. A line that fails
// at random fits no such function over the 320 patterns. (A function of its
// own level alone is a line held, inverted or sound, each told before.)
bool DependsOnOtherLines(const Samples& s, int line) {
  for (int j = 0; j < kLineCount; ++j) {
    for (int k = j + 1; k < kLineCount; ++k) {
      if (j == line || k == line) continue;
      int8_t table[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
      bool function = true;
      for (size_t i = 0; i < s.sent.size() && function; ++i) {
        const int cell = Bit(s.sent[i], line) << 2 | Bit(s.sent[i], j) << 1 | Bit(s.sent[i], k);
        const int8_t got = Bit(s.received[i], line) ? 1 : 0;
        if (table[cell] < 0) table[cell] = got;
        function = table[cell] == got;
      }
      if (function) return true;
    }
  }
  return false;
}

// The lines that `line` reads as shorted with, wired-AND or wired-OR: at every
// step it read what it was sent combined with what the other line was sent.
std::vector<int> Partners(const Samples& s, int line, bool wiredOr) {
  std::vector<int> partners;
  for (int j = 0; j < kLineCount; ++j) {
    if (j == line) continue;
    const bool fits = Fits(s, line, [&](uint32_t sent) {
      return wiredOr ? Bit(sent, line) || Bit(sent, j) : Bit(sent, line) && Bit(sent, j);
    });
    if (fits) partners.push_back(j);
  }
  return partners;
}

Behaviour Classify(const Samples& s, int line) {
  Behaviour b;
  b.of = static_cast<int>(s.sent.size());
  b.complete = b.of == kPatternsPerPass;
  int ones = 0, zeros = 0, readLow = 0, readHigh = 0;  // readLow: 1 sent, 0 read
  for (size_t i = 0; i < s.sent.size(); ++i) {
    const bool sent = Bit(s.sent[i], line), got = Bit(s.received[i], line);
    (sent ? ones : zeros) += 1;
    if (sent && !got) ++readLow;
    if (!sent && got) ++readHigh;
  }
  b.failed = readLow + readHigh;
  b.failing = b.failed > 0;
  if (!b.failing) return b;
  if (!b.complete) {
    // A pass cut short ran only its first patterns, and they tell few causes
    // apart (the byte patterns put the same level on lines 8 apart; a line
    // held low reads as one shorted, wired-AND, to a line never driven high
    // while it was; a few reads of a line that fails at random may all have
    // failed) or point at one that the rest would have ruled out.
    b.kind = Kind::NotFollowing;
    b.causeUnknown = true;
    return b;
  }
  const bool low = readHigh == 0 && readLow == ones;
  const bool high = readLow == 0 && readHigh == zeros;
  const std::vector<int> anded = Partners(s, line, false);
  const std::vector<int> ored = Partners(s, line, true);
  if (low) {
    b.kind = Kind::StaysLow;
    return b;
  }
  if (high) {
    b.kind = Kind::StaysHigh;
    return b;
  }
  // It read low at every pattern that drove it high, and high at every one
  // that drove it low: a function of its own level alone, no other line's.
  if (readLow == ones && readHigh == zeros) {
    b.kind = Kind::Inverted;
    return b;
  }
  // A short: the line reads what it was sent combined with one other line's.
  if (!anded.empty() || !ored.empty()) {
    b.kind = anded.empty() ? Kind::ShortOr : Kind::ShortAnd;
    b.partners = anded.empty() ? ored : anded;
    return b;
  }
  b.kind = DependsOnOtherLines(s, line) ? Kind::NotFollowing : Kind::Intermittent;
  return b;
}

bool SameBehaviour(const Behaviour& a, const Behaviour& b) {
  return a.kind == b.kind && a.partners == b.partners && a.causeUnknown == b.causeUnknown;
}

QString Capitalised(QString text) {
  if (!text.isEmpty()) text[0] = text[0].toUpper();
  return text;
}

// "reads low whatever is driven, as line 28 (port D, bit 4) does (each held
// low, or the lines shorted together and held low)"
QString HeldAlikeWords(bool low, const std::vector<int>& others) {
  QStringList words;
  for (int j : others) words << LineWords(j);
  return QStringLiteral(
             "reads %1 whatever is driven, as %2 %3 (each held %1%4, or the lines shorted "
             "together and held %1)")
      .arg(low ? QStringLiteral("low") : QStringLiteral("high"),
           ListWords(words, QStringLiteral(" and ")),
           others.size() == 1 ? QStringLiteral("does") : QStringLiteral("do"),
           low ? QString() : QStringLiteral(" or open"));
}

QString Patterns(int failed, int of) {
  return QStringLiteral("in %1 of %2 patterns").arg(failed).arg(of);
}

QString KindWords(const Finding& f, const Behaviour& b) {
  switch (f.kind) {
    case Kind::StaysLow:
    case Kind::StaysHigh: {
      const bool low = f.kind == Kind::StaysLow;
      if (b.partners.empty())
        return low ? QStringLiteral("reads low whatever is driven")
                   : QStringLiteral("reads high whatever is driven (held high, or open)");
      return HeldAlikeWords(low, b.partners);
    }
    case Kind::Inverted:
      return QStringLiteral("reads the inverse of what is driven");
    case Kind::NotFollowing:
      return b.causeUnknown
                 ? QStringLiteral("does not follow its driver (too few patterns ran to tell why)")
                 : QStringLiteral("does not follow its driver (it depends on other lines)");
    case Kind::ShortAnd:
    case Kind::ShortOr: {
      QStringList others;
      for (int j : b.partners) others << LineWords(j);
      return QStringLiteral("follows %1: the lines are shorted, wired-%2")
          .arg(ListWords(others),
               f.kind == Kind::ShortAnd ? QStringLiteral("AND") : QStringLiteral("OR"));
    }
    case Kind::Intermittent:
      return QStringLiteral("fails on some patterns only");
    default:
      return {};
  }
}

Finding LineFinding(int line, const Behaviour& b, uint8_t side, const QString& way, int failed,
                    int of) {
  Finding f;
  f.line = line;
  f.kind = b.kind;
  if (!b.partners.empty()) f.otherLine = b.partners.front();
  f.side = side;
  f.failed = failed;
  f.of = of;
  f.evidence = Patterns(failed, of);
  f.sentence =
      QStringLiteral("%1 %2, %3, %4: %5.")
          .arg(Capitalised(LineWords(line)), KindWords(f, b), way, f.evidence, SideWords(side));
  return f;
}

// "line 3 (port A, bit 3) and line 27 (port D, bit 3)"
QString AndList(const std::vector<int>& lines) {
  QStringList words;
  for (int j : lines) words << LineWords(j);
  return ListWords(words, QStringLiteral(" and "));
}

// Every step of both passes that is evidence, for the lines read alike.
struct Steps {
  std::vector<uint32_t> sent, received;
};

// Lines that read alike at every step of both passes act as one net: joined
// by a short, or each held the same way (the patterns never put the same level
// on two lines at every step, so sound lines never read alike). One such group
// of two or more lines, at least one of them failing.
struct Group {
  std::vector<int> lines;  // ascending
  Kind kind = Kind::NotFollowing;
};

std::vector<Group> LinesReadAlike(const Steps& all) {
  std::vector<Group> groups;
  if (all.sent.empty()) return groups;
  bool placed[kLineCount] = {};
  for (int line = 0; line < kLineCount; ++line) {
    if (placed[line]) continue;
    Group g;
    for (int j = line; j < kLineCount; ++j) {
      bool alike = !placed[j];
      for (size_t i = 0; i < all.received.size() && alike; ++i)
        alike = Bit(all.received[i], line) == Bit(all.received[i], j);
      if (alike) {
        g.lines.push_back(j);
        placed[j] = true;
      }
    }
    if (g.lines.size() < 2) continue;
    // What the net reads at every step, given what was driven on its lines.
    bool low = true, high = true, wiredAnd = true, wiredOr = true, failing = false;
    for (size_t i = 0; i < all.sent.size(); ++i) {
      const bool got = Bit(all.received[i], line);
      bool all1 = true, any1 = false;
      for (int j : g.lines) {
        all1 = all1 && Bit(all.sent[i], j);
        any1 = any1 || Bit(all.sent[i], j);
        failing = failing || Bit(all.sent[i], j) != got;
      }
      low = low && !got;
      high = high && got;
      wiredAnd = wiredAnd && got == all1;
      wiredOr = wiredOr && got == any1;
    }
    if (!failing) continue;
    g.kind = low        ? Kind::StaysLow
             : high     ? Kind::StaysHigh
             : wiredAnd ? Kind::ShortAnd
             : wiredOr  ? Kind::ShortOr
                        : Kind::NotFollowing;
    groups.push_back(std::move(g));
  }
  return groups;
}

// The findings of one group, one for each of its failing lines: both ways
// alike, so the whole line; a short of two lines alone is told as any short.
void GroupFindings(const Group& g, const Steps& all, std::vector<Finding>& findings) {
  for (int line : g.lines) {
    std::vector<int> others;
    for (int j : g.lines)
      if (j != line) others.push_back(j);
    Finding f;
    f.line = line;
    f.otherLine = others.front();
    f.kind = g.kind;
    f.side = kWholeLine;
    f.of = static_cast<int>(all.sent.size());
    for (size_t i = 0; i < all.sent.size(); ++i)
      f.failed += Bit(all.sent[i], line) != Bit(all.received[i], line);
    if (f.failed == 0) continue;  // it reads as driven: the others follow it
    f.evidence = Patterns(f.failed, f.of);
    QString what;
    switch (g.kind) {
      case Kind::StaysLow:
      case Kind::StaysHigh:
        what = HeldAlikeWords(g.kind == Kind::StaysLow, others);
        break;
      case Kind::ShortAnd:
      case Kind::ShortOr:
        what = QStringLiteral("follows %1: the lines are shorted together, wired-%2")
                   .arg(AndList(others),
                        g.kind == Kind::ShortAnd ? QStringLiteral("AND") : QStringLiteral("OR"));
        break;
      default:
        what = QStringLiteral(
                   "reads as %1 at every pattern but does not follow its driver: the "
                   "lines are joined, and more is wrong on one of them")
                   .arg(AndList(others));
    }
    f.sentence = QStringLiteral("%1 %2, both ways, %3: %4.")
                     .arg(Capitalised(LineWords(line)), what, f.evidence, SideWords(f.side));
    findings.push_back(f);
  }
}

// How many of each pass's steps, from its first, are evidence about the lines.
// A board reported removed ends the evidence: the step that reported it and
// every step after it saw a board going or gone, and so may the step before:
// a board that goes between its own read and the other board's leaves a step
// whose every call answered 0, and the next step is the first to fail.
std::vector<size_t> StepsOfEvidence(const Evidence& evidence) {
  size_t before = 0;  // steps before the one that reported a removal
  bool removed = false;
  for (const SlowPassEvidence& pass : evidence.slowPasses) {
    for (const SlowStep& step : pass.steps) {
      if (step.removalReported) {
        removed = true;
        break;
      }
      ++before;
    }
    if (removed || pass.removalReportedAtEnd) {
      removed = true;
      break;
    }
  }
  if (removed && before > 0) --before;
  std::vector<size_t> counts;
  for (const SlowPassEvidence& pass : evidence.slowPasses) {
    counts.push_back(std::min(pass.steps.size(), before));
    before -= counts.back();
  }
  return counts;
}

// The findings of the static lines, in line order.
std::vector<Finding> LineFindings(const Evidence& evidence) {
  // samples[way][line]
  Samples samples[2][kLineCount];
  Steps all;
  const std::vector<size_t> counts = StepsOfEvidence(evidence);
  for (size_t p = 0; p < evidence.slowPasses.size(); ++p) {
    const SlowPassEvidence& pass = evidence.slowPasses[p];
    const uint32_t uutDriven = pass.UutDriven();
    for (size_t i = 0; i < counts[p]; ++i) {
      const SlowStep& step = pass.steps[i];
      if (step.failedOps != 0) continue;  // a failed operation's words are not evidence
      const uint32_t sent = (step.uutRead & uutDriven) | (step.refRead & ~uutDriven);
      const uint32_t received = (step.refRead & uutDriven) | (step.uutRead & ~uutDriven);
      all.sent.push_back(sent);
      all.received.push_back(received);
      for (int line = 0; line < kLineCount; ++line) {
        Samples& s = samples[Bit(uutDriven, line) ? kUutDrives : kRefDrives][line];
        s.sent.push_back(sent);
        s.received.push_back(received);
      }
    }
  }
  std::vector<Finding> findings;
  // Lines read alike: held alike or joined; which, the patterns cannot tell. A
  // short of two lines and nothing else is told below, as its own kind. Only
  // every pattern of both passes sets sound lines apart, and only both passes
  // make a finding "both ways".
  bool grouped[kLineCount] = {};
  const bool bothPassesWhole = all.sent.size() == 2 * size_t{kPatternsPerPass};
  for (const Group& g : bothPassesWhole ? LinesReadAlike(all) : std::vector<Group>{}) {
    const bool pairShort =
        g.lines.size() == 2 && (g.kind == Kind::ShortAnd || g.kind == Kind::ShortOr);
    if (pairShort) continue;
    GroupFindings(g, all, findings);
    for (int line : g.lines) grouped[line] = true;
  }
  Behaviour uuts[kLineCount], refs[kLineCount];
  for (int line = 0; line < kLineCount; ++line) {
    uuts[line] = Classify(samples[kUutDrives][line], line);
    refs[line] = Classify(samples[kRefDrives][line], line);
  }
  // Without both whole passes the lines read alike are not grouped above; a
  // line held one way, like another failing line at every step, may as well
  // be shorted to it.
  if (!bothPassesWhole) {
    const auto readAlike = [&](int a, int b) {
      for (uint32_t received : all.received)
        if (Bit(received, a) != Bit(received, b)) return false;
      return true;
    };
    for (int line = 0; line < kLineCount; ++line) {
      for (Behaviour* b : {&uuts[line], &refs[line]}) {
        if (!b->failing || (b->kind != Kind::StaysLow && b->kind != Kind::StaysHigh)) continue;
        for (int j = 0; j < kLineCount; ++j)
          if (j != line && (uuts[j].failing || refs[j].failing) && readAlike(line, j))
            b->partners.push_back(j);
      }
    }
  }
  // One way alone points at the driver that way or the board reading it, but
  // only when the other way was seen sound on every pattern of its pass: the
  // cable and a connector carry the line both ways. A short seen one way, or a
  // line that depends on others, needs its partners sound too: a fault on a
  // partner can hide a cable short the other way.
  const auto soundFor = [&](const Behaviour& b, const Behaviour& other) {
    if (!other.complete || other.failing || b.kind == Kind::NotFollowing) return false;
    for (int j : b.partners)
      if (uuts[j].failing || refs[j].failing) return false;
    return true;
  };
  for (int line = 0; line < kLineCount; ++line) {
    if (grouped[line]) continue;
    const Behaviour& uut = uuts[line];
    const Behaviour& ref = refs[line];
    if (uut.failing && ref.failing && SameBehaviour(uut, ref)) {
      findings.push_back(LineFinding(line, uut, kWholeLine, QStringLiteral("both ways"),
                                     uut.failed + ref.failed, uut.of + ref.of));
      continue;
    }
    if (uut.failing)
      findings.push_back(
          LineFinding(line, uut, soundFor(uut, ref) ? kUutOutput | kReference : kWholeLine,
                      QStringLiteral("where the board under test drives it"), uut.failed, uut.of));
    if (ref.failing)
      findings.push_back(
          LineFinding(line, ref, soundFor(ref, uut) ? kUutInput | kReference : kWholeLine,
                      QStringLiteral("where the reference board drives it"), ref.failed, ref.of));
  }
  std::stable_sort(findings.begin(), findings.end(),
                   [](const Finding& a, const Finding& b) { return a.line < b.line; });
  // A short is found from both of its lines: it is told once, at the lower one.
  std::vector<Finding> once;
  for (const Finding& f : findings) {
    const bool isShort = f.kind == Kind::ShortAnd || f.kind == Kind::ShortOr;
    const bool toldBefore = isShort && f.otherLine < f.line &&
                            std::any_of(once.begin(), once.end(), [&](const Finding& g) {
                              return g.line == f.otherLine && g.otherLine == f.line &&
                                     g.kind == f.kind && g.side == f.side;
                            });
    if (!toldBefore) once.push_back(f);
  }
  return once;
}

QString BoardWords(bool uut) {
  return uut ? QStringLiteral("the board under test") : QStringLiteral("the reference board");
}

}  // namespace

std::vector<Finding> Diagnose(const Evidence& evidence) {
  std::vector<Finding> findings = LineFindings(evidence);
  for (const StreamEvidence& s : evidence.streams) {
    // A board reported removed by the end of a test explains all that it saw:
    // the run's finding is the removal.
    if (s.removalReported) continue;
    const QString writer = BoardWords(s.uutWrites), reader = BoardWords(!s.uutWrites);
    const QString test =
        QStringLiteral("Test %1 (%2 writes, %3 reads)").arg(s.test).arg(writer, reader);
    if (s.lockUp != LockUp::None) {
      // The words go from the writer's output through the cable into the
      // reader's input. A thread waiting on them waits on any of the three: a
      // writer whose port does not stream locks up the reader. Only a writer
      // that did not finish after the reader had every word is its own board.
      Finding f;
      f.kind = Kind::LockUp;
      f.test = s.test;
      const uint8_t writerOutput = s.uutWrites ? kUutOutput : kReference;
      const uint8_t readerInput = s.uutWrites ? kReference : kUutInput;
      QString who;
      if (s.lockUp == LockUp::Both) {
        who = QStringLiteral("both streaming threads, on %1 and on %2,").arg(writer, reader);
      } else {
        const bool write = s.lockUp == LockUp::Write;
        who = QStringLiteral("the %1 thread, on %2,")
                  .arg(write ? QStringLiteral("write") : QStringLiteral("read"),
                       write ? writer : reader);
      }
      f.evidence = QStringLiteral("%1 did not finish").arg(who);
      if (s.lockUp == LockUp::Write && s.readerGotEveryWord) {
        f.side = writerOutput;
        f.evidence += QStringLiteral(" after %1 had read every word").arg(reader);
      } else {
        f.side = writerOutput | kCable | readerInput;
      }
      f.sentence = QStringLiteral("%1 locked up: %2: %3.").arg(test, f.evidence, SideWords(f.side));
      findings.push_back(f);
    } else if (s.mismatches > 0) {
      Finding f;
      f.kind = Kind::StreamMismatch;
      f.test = s.test;
      f.side = (s.uutWrites ? kUutOutput : kUutInput) | kCable | kReference;
      f.failed = static_cast<int>(s.mismatches);
      f.of = static_cast<int>(s.wordsCompared);
      const auto hex = [](uint16_t bits) {
        return QStringLiteral("%1").arg(bits, 4, 16, QLatin1Char('0')).toUpper();
      };
      QStringList bits;
      if (s.bitsLow != 0) bits << QStringLiteral("bits %1 read low").arg(hex(s.bitsLow));
      if (s.bitsHigh != 0) bits << QStringLiteral("bits %1 read high").arg(hex(s.bitsHigh));
      f.evidence = QStringLiteral("in %1 of %2 words").arg(f.failed).arg(f.of);
      if (!bits.isEmpty()) f.evidence += QStringLiteral(", ") + bits.join(QStringLiteral(", "));
      f.sentence = QStringLiteral("%1: words arrived changed, %2: %3.")
                       .arg(test, f.evidence, SideWords(f.side));
      findings.push_back(f);
    }
  }
  for (bool uut : {false, true}) {
    if (!(uut ? evidence.uutRemoved : evidence.refRemoved)) continue;
    Finding f;
    f.kind = Kind::Removed;
    f.side = uut ? kUutLine : kReference;
    f.evidence = QStringLiteral("the device library reported it removed");
    f.sentence = QStringLiteral("%1 was disconnected during the run: %2.")
                     .arg(Capitalised(BoardWords(uut)), f.evidence);
    findings.push_back(f);
  }
  return findings;
}

}  // namespace diagnosis
