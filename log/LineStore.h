#pragma once
// The lines of a log, held compactly for a shift of runs: the text of every
// line as UTF-8 in a chain of fixed-size chunks, and per line one 32-bit word
// that says where its text starts. An empty line has no text at all, only its
// word, so the thousands of empty lines of a frame dump cost 4 bytes each.
//
// A line that changes (a mark, the operator's typing) is written anew at the
// end of the chunks and its word pointed there; the old copy is reclaimed when
// such leftovers make up half of the text. Lines that leave from the front
// cost nothing to move: a chunk is freed once no line's text is left in it,
// and the index words are moved down only when the words of lines that left
// make up a sixteenth of them. Nothing here knows of widgets.
#include <QString>
#include <QStringView>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

class LineStore {
 public:
  LineStore();
  ~LineStore();
  LineStore(const LineStore&) = delete;
  LineStore& operator=(const LineStore&) = delete;

  int Count() const { return static_cast<int>(where_.size() - first_); }
  // The line's text; empty when there is no such line.
  QString Line(int index) const;
  bool LineIsEmpty(int index) const { return where_[first_ + static_cast<size_t>(index)] == 0; }

  void Append(QStringView line);
  // One line for each piece of `text` between CR LF pairs (an empty text is
  // one empty line); returns the index of the first line added.
  int AppendText(QStringView text);
  void Replace(int index, QStringView line);
  // Appends `suffix` to the line's text without decoding it; false when there is no such line.
  bool AppendToLine(int index, QStringView suffix);
  void Insert(int index, QStringView line);
  // Costs the lines removed and the words on the shorter side of them: lines
  // that leave from near the front move nothing else.
  void Remove(int first, int count);
  void Clear();

  // Memory held: the index words and the text chunks.
  size_t Bytes() const;
  // Text bytes that belong to no line any more (replaced lines) in chunks still held.
  uint64_t Leftover() const { return leftover_; }

  // The chunk size; a test may choose small chunks to make lines straddle them.
  explicit LineStore(size_t chunkBytes);

 private:
  uint32_t Write(QStringView line);
  // Writes a record of `head` bytes from the text at `from` followed by `tail`.
  uint32_t WriteJoined(uint64_t from, size_t head, const std::string& tail);
  void Put(const char* bytes, size_t count);
  void CopyOut(uint64_t from, size_t count, char* to) const;
  void MaybeCompact();
  void Forget(uint32_t where);
  void Compact();
  size_t RecordBytes(uint32_t where, uint64_t* textStart) const;
  // The byte at text position `at`, in a chunk that is held.
  char* At(uint64_t at) const;
  // Counts the `count` bytes from `at` on as belonging to no line, and frees
  // each chunk behind the end that no line uses any more.
  void Bury(uint64_t at, uint64_t count);
  void FreeIfUnused(uint64_t chunk);

  struct Chunk {
    std::unique_ptr<char[]> bytes;  // null once freed
    uint32_t written = 0;           // bytes of lines' records put here
    uint32_t dead = 0;              // of those, bytes that belong to no line any more
  };

  size_t chunkBytes_;
  std::vector<uint32_t> where_;  // 0: empty line; else the text's position / 4
  size_t first_ = 0;             // where_[first_] is line 0; the words before it have left
  std::deque<Chunk> chunks_;     // chunks_[k] holds text positions of chunk chunkBase_ + k
  uint64_t chunkBase_ = 0;
  size_t held_ = 0;   // chunks with bytes
  uint64_t end_ = 4;  // first free byte; byte 0 to 3 are never used, so 0 can mean "empty"
  uint64_t leftover_ = 0;
  mutable std::string scratch_;
};
