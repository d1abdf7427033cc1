#pragma once
// The streaming path between the two cable boards: the writer's FIFO, the
// endpoint buffers (kEndpointBufferBytes) and the reader's FIFO. A board's
// written words stay in its own FIFO until the link is clocked (the writer's
// write clock or the reader's read clock above 0) and both boards are plugged;
// then they move on as far as the endpoint buffers and the reader's FIFO hold,
// and the reader takes only words that have left the writer's FIFO. A board's
// streaming faults act on the words through its port: forced bits, a stall.
//
// Each function takes the boards as the bench holds them, its lock held; a
// peer is null when there is none or it is unplugged.
#include <cstdint>

#include "sim/SimBoard.h"

namespace sim {

// Moves the writer's words past its FIFO as far as the link allows.
void Pump(Board& writer, const Board* reader);
// Queues up to `words` words into the writer's FIFO, as far as it has room;
// returns how many.
uint32_t Push(Board& writer, const Board* reader, const uint16_t* src, uint32_t words);
// Takes up to `words` words that have left the writer's FIFO; returns how many.
uint32_t Take(Board& reader, Board* writer, uint16_t* dst, uint32_t words);
// The words past the board's FIFO are lost (the board they were going to went).
void DropInTransit(Board& writer);
// The board's written words are gone, wherever they were.
void ClearWritten(Board& writer);

}  // namespace sim
