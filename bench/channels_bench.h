// The child side of the channel rows: one channel of this process sealing segments of
// `length` bytes for `seconds`, once its parent says go (karvelin_bench --channel-child=LENGTH).
#pragma once

#include <cstddef>

namespace karvelin::bench {

// Reports "ready" and then its segments sealed per second on descriptor 3; returns the exit code.
int RunChannelChild(std::size_t length, double seconds);

}  // namespace karvelin::bench
