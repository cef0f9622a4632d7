// Exit buffers: heap blocks that an exit hands to the channel agent through the exit-buffer slot.
// A block lives from the call that made it to the start of the same exit's next call, which
// releases it; the agent never frees or replaces it.
#pragma once

#include <cstddef>

#include "mq/mq.h"

namespace karvelin {

// Allocates an exit buffer of `size` bytes, or returns null when no memory can be had.
[[nodiscard]] void* AllocateExitBuffer(std::size_t size);

// Releases the buffer held in `exitBufferAddr`, if the slot is given and holds one, then sets the
// slot to null and `exitBufferLength` (when given) to 0. Does nothing otherwise.
void FreeExitBuffer(PMQPTR exitBufferAddr, PMQLONG exitBufferLength);

}  // namespace karvelin
