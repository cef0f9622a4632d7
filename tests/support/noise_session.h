// A whole Noise KK session between two ends in this process, for the tests that make its steps
// fail (noise_test.cpp at the toolkit's fault point, heap_faults_test.cpp at each allocation).
#pragma once

#include "crypto/noise.h"

namespace karvelin::test {

struct NoiseSessionResult {
  int status = 0;      // of the first step that failed; 0 when none did
  bool sound = false;  // every step worked, both ends have one handshake hash, every payload came through
};

// Draws both static keys, makes the handshake with a payload each way, splits it, and carries a
// segment each way: one under an explicit sequence number, one under the counter. Stops at the
// first step that fails.
NoiseSessionResult RunNoiseSession(noise::Cipher cipher);

}  // namespace karvelin::test
