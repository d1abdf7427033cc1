/*
 * Makes, drops and replaces the streaming run's two shared word buffers.
 */
#include "prodtest/StreamBuffers.h"

#include "prodtest/TestPlan.h"

StreamBuffer WriteData;
StreamBuffer ReadData;

namespace {
StreamBuffer NewBuffer() { return std::make_shared<std::vector<uint16_t>>(StreamWords, 0); }
}  // namespace

void AllocateStreamBuffers() {
  WriteData = NewBuffer();
  ReadData = NewBuffer();
}

void ReleaseStreamBuffers() {
  WriteData.reset();
  ReadData.reset();
}

void ReclaimStreamBuffers() {
  // A use count of 1 means only the global holds the buffer, so it stays, old words included.
  if (!WriteData || WriteData.use_count() > 1) WriteData = NewBuffer();
  if (!ReadData || ReadData.use_count() > 1) ReadData = NewBuffer();
}
