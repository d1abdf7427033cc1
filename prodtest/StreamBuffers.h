#pragma once
// The two stream buffers of a run, 1024 words each. A streaming thread holds
// its own reference to the buffers it was given, so a thread left behind by a
// lock-up keeps its memory valid after the run has let go of it.
#include <cstdint>
#include <memory>
#include <vector>

using StreamBuffer = std::shared_ptr<std::vector<uint16_t>>;

extern StreamBuffer WriteData;  // the pattern of the current streaming test
extern StreamBuffer ReadData;   // the words the reader received

// Both buffers get 1024 zero words; before the run.
void AllocateStreamBuffers();
// Both buffers are let go; after the run.
void ReleaseStreamBuffers();
// Gives a buffer that a thread left behind still holds a fresh replacement, so
// that thread cannot overwrite the words of the tests that follow.
void ReclaimStreamBuffers();
