// A look at every heap block of this process as it is freed, for the test program that links
// the shared library karvelin_freed_blocks (Linux only): its malloc, free and realloc come before
// the C library's; each block comes cleared, and each block that goes back to the heap is searched for the bytes being
// watched before it does. The key tool's runs get the same library preloaded, with the bytes to watch in the
// environment; each block found holding them is then reported on standard error.
#pragma once

#include <cstddef>

extern "C" {

// Where a preloaded copy reads the bytes to watch for: hexadecimal strings, separated by commas.
inline constexpr char kFreedBlocksWatchVariable[] = "KARVELIN_FREED_BLOCKS_WATCH";
// What a preloaded copy writes to standard error for each freed block holding watched bytes.
inline constexpr char kFreedBlocksReport[] = "freed-blocks: a freed heap block holds watched bytes\n";

// Watches for `length` bytes (at most 512; up to 8 at a time) from now on.
void karvelin_freed_blocks_watch(const void* bytes, std::size_t length);
// Stops watching and forgets the count.
void karvelin_freed_blocks_reset();
// How many freed blocks held watched bytes since the last reset.
long karvelin_freed_blocks_found();
}
