#include "log/LineStore.h"

#include <QtGlobal>
#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kDefaultChunk = 64 * 1024;
// Text positions are kept in units of 4 bytes in 32-bit words: 16 GiB of text.
constexpr uint64_t kLimit = uint64_t{1} << 34;

void EncodeUtf8(QStringView text, std::string& out) {
  out.clear();
  const qsizetype n = text.size();
  const QChar* s = text.data();
  qsizetype i = 0;
  // Log text is nearly all ASCII.
  while (i < n && s[i].unicode() < 0x80) ++i;
  if (i == n) {
    out.resize(static_cast<size_t>(n));
    for (qsizetype k = 0; k < n; ++k)
      out[static_cast<size_t>(k)] = static_cast<char>(s[k].unicode());
    return;
  }
  const QByteArray utf8 = text.toUtf8();
  out.assign(utf8.constData(), static_cast<size_t>(utf8.size()));
}

}  // namespace

LineStore::LineStore() : LineStore(kDefaultChunk) {}

LineStore::LineStore(size_t chunkBytes) : chunkBytes_(std::max<size_t>(chunkBytes, 16)) {}

LineStore::~LineStore() = default;

size_t LineStore::Bytes() const {
  return where_.capacity() * sizeof(uint32_t) + held_ * chunkBytes_ +
         chunks_.size() * sizeof(Chunk) + scratch_.capacity();
}

char* LineStore::At(uint64_t at) const {
  return chunks_[static_cast<size_t>(at / chunkBytes_ - chunkBase_)].bytes.get() + at % chunkBytes_;
}

void LineStore::Put(const char* bytes, size_t count) {
  while (count > 0) {
    const uint64_t chunk = end_ / chunkBytes_;
    const size_t offset = static_cast<size_t>(end_ % chunkBytes_);
    if (chunk == chunkBase_ + chunks_.size()) {
      // The chunk behind may have been left by every line while it was the last.
      if (!chunks_.empty()) FreeIfUnused(chunk - 1);
      chunks_.push_back({std::make_unique<char[]>(chunkBytes_), 0, 0});
      ++held_;
    }
    const size_t n = std::min(count, chunkBytes_ - offset);
    std::memcpy(At(end_), bytes, n);
    chunks_.back().written += static_cast<uint32_t>(n);
    bytes += n;
    count -= n;
    end_ += n;
  }
}

void LineStore::CopyOut(uint64_t from, size_t count, char* to) const {
  while (count > 0) {
    const size_t at = static_cast<size_t>(from % chunkBytes_);
    const size_t n = std::min(count, chunkBytes_ - at);
    std::memcpy(to, At(from), n);
    to += n;
    from += n;
    count -= n;
  }
}

void LineStore::Bury(uint64_t at, uint64_t count) {
  while (count > 0) {
    const uint64_t chunk = at / chunkBytes_;
    const uint64_t n = std::min<uint64_t>(count, chunkBytes_ - at % chunkBytes_);
    chunks_[static_cast<size_t>(chunk - chunkBase_)].dead += static_cast<uint32_t>(n);
    FreeIfUnused(chunk);
    at += n;
    count -= n;
  }
}

void LineStore::FreeIfUnused(uint64_t chunk) {
  // The chunk that takes the next text stays.
  if (chunk >= end_ / chunkBytes_) return;
  Chunk& c = chunks_[static_cast<size_t>(chunk - chunkBase_)];
  if (!c.bytes || c.dead != c.written) return;
  c.bytes.reset();
  --held_;
  leftover_ -= c.dead;
  while (!chunks_.empty() && !chunks_.front().bytes && chunkBase_ < end_ / chunkBytes_) {
    chunks_.pop_front();
    ++chunkBase_;
  }
}

uint32_t LineStore::WriteJoined(uint64_t from, size_t head, const std::string& tail) {
  const size_t total = head + tail.size();
  if (total == 0) return 0;
  uint8_t prefix[10];
  size_t prefixBytes = 0;
  for (uint64_t len = total;; len >>= 7) {
    prefix[prefixBytes++] = static_cast<uint8_t>((len & 0x7F) | (len >= 0x80 ? 0x80 : 0));
    if (len < 0x80) break;
  }
  end_ = (end_ + 3) & ~uint64_t{3};
  if (end_ + prefixBytes + total > kLimit) qFatal("a log holds at most 16 GiB of text");
  const uint64_t start = end_;
  Put(reinterpret_cast<const char*>(prefix), prefixBytes);
  // The head is copied piece by piece: it lies behind the end, so the chunks
  // it comes from stay where they are while new ones are added.
  char piece[256];
  for (size_t done = 0; done < head;) {
    const size_t n = std::min(head - done, sizeof piece);
    CopyOut(from + done, n, piece);
    Put(piece, n);
    done += n;
  }
  Put(tail.data(), tail.size());
  return static_cast<uint32_t>(start >> 2);
}

uint32_t LineStore::Write(QStringView line) {
  if (line.isEmpty()) return 0;
  EncodeUtf8(line, scratch_);
  // Positions only grow; text that left or was replaced makes room again.
  const uint64_t need = end_ + 3 + 10 + scratch_.size();
  if (need > kLimit) Compact();
  return WriteJoined(0, 0, scratch_);
}

void LineStore::MaybeCompact() {
  if (leftover_ > (1u << 20) && leftover_ * 2 > held_ * chunkBytes_) Compact();
}

size_t LineStore::RecordBytes(uint32_t where, uint64_t* textStart) const {
  uint64_t p = uint64_t{where} << 2;
  size_t len = 0;
  for (int shift = 0;; shift += 7) {
    const auto byte = static_cast<uint8_t>(*At(p));
    ++p;
    len |= static_cast<size_t>(byte & 0x7F) << shift;
    if (!(byte & 0x80)) break;
  }
  *textStart = p;
  return len;
}

void LineStore::Forget(uint32_t where) {
  if (where == 0) return;
  uint64_t text = 0;
  const size_t len = RecordBytes(where, &text);
  const uint64_t bytes = text - (uint64_t{where} << 2) + len;
  leftover_ += bytes;
  Bury(uint64_t{where} << 2, bytes);
}

QString LineStore::Line(int index) const {
  if (index < 0 || index >= Count()) return {};
  const uint32_t where = where_[first_ + static_cast<size_t>(index)];
  if (where == 0) return {};
  uint64_t p = 0;
  size_t len = RecordBytes(where, &p);
  const size_t offset = static_cast<size_t>(p % chunkBytes_);
  const char* first = At(p);
  if (offset + len <= chunkBytes_) return QString::fromUtf8(first, static_cast<qsizetype>(len));
  // The text straddles chunks: gather it first.
  std::string gathered;
  gathered.reserve(len);
  while (len > 0) {
    const size_t at = static_cast<size_t>(p % chunkBytes_);
    const size_t n = std::min(len, chunkBytes_ - at);
    gathered.append(At(p), n);
    p += n;
    len -= n;
  }
  return QString::fromUtf8(gathered.data(), static_cast<qsizetype>(gathered.size()));
}

void LineStore::Append(QStringView line) { where_.push_back(Write(line)); }

int LineStore::AppendText(QStringView text) {
  const int first = Count();
  qsizetype from = 0;
  for (;;) {
    const qsizetype crlf = text.indexOf(u"\r\n", from);
    if (crlf < 0) {
      Append(text.mid(from));
      return first;
    }
    Append(text.mid(from, crlf - from));
    from = crlf + 2;
  }
}

void LineStore::Replace(int index, QStringView line) {
  if (index < 0 || index >= Count()) return;
  uint32_t& slot = where_[first_ + static_cast<size_t>(index)];
  Forget(slot);
  slot = 0;  // a compaction inside Write must not keep the old text
  slot = Write(line);
  MaybeCompact();
}

bool LineStore::AppendToLine(int index, QStringView suffix) {
  if (index < 0 || index >= Count()) return false;
  if (suffix.isEmpty()) return true;
  uint32_t& slot = where_[first_ + static_cast<size_t>(index)];
  EncodeUtf8(suffix, scratch_);
  uint64_t text = 0;
  const size_t head = slot == 0 ? 0 : RecordBytes(slot, &text);
  // The old text is read while the new one is written: only then may its chunk go.
  if (end_ + 3 + 10 + head + scratch_.size() > kLimit) {
    Compact();
    if (slot != 0) RecordBytes(slot, &text);
  }
  const uint32_t old = slot;
  slot = WriteJoined(text, head, scratch_);
  Forget(old);
  MaybeCompact();
  return true;
}

void LineStore::Insert(int index, QStringView line) {
  index = std::clamp(index, 0, Count());
  const uint32_t where = Write(line);
  where_.insert(where_.begin() + static_cast<long>(first_) + index, where);
}

void LineStore::Remove(int first, int count) {
  first = std::clamp(first, 0, Count());
  count = std::clamp(count, 0, Count() - first);
  for (int i = first; i < first + count; ++i) Forget(where_[first_ + static_cast<size_t>(i)]);
  const auto from = where_.begin() + static_cast<long>(first_) + first;
  if (first <= Count() - first - count) {
    // Fewer words before the gap than after it: those before move up, and the
    // words that left stay before the first line until they are a sixteenth
    // of all (moving the rest down then costs 16 words for each that left).
    std::move_backward(where_.begin() + static_cast<long>(first_), from, from + count);
    first_ += static_cast<size_t>(count);
    if (first_ >= 1024 && first_ * 16 >= where_.size()) {
      where_.erase(where_.begin(), where_.begin() + static_cast<long>(first_));
      first_ = 0;
    }
  } else {
    where_.erase(from, from + count);
  }
  MaybeCompact();
}

void LineStore::Clear() {
  std::vector<uint32_t>().swap(where_);
  first_ = 0;
  std::deque<Chunk>().swap(chunks_);
  chunkBase_ = 0;
  held_ = 0;
  end_ = 4;
  leftover_ = 0;
}

void LineStore::Compact() {
  // Rewrites the live lines in order; the index words keep their order.
  LineStore fresh(chunkBytes_);
  fresh.where_.reserve(static_cast<size_t>(Count()));
  for (int i = 0; i < Count(); ++i) fresh.Append(Line(i));
  where_.swap(fresh.where_);
  first_ = 0;
  chunks_.swap(fresh.chunks_);
  chunkBase_ = fresh.chunkBase_;
  held_ = fresh.held_;
  end_ = fresh.end_;
  leftover_ = fresh.leftover_;
}
