// Paired measurements: the library's operation and its baseline, run alternately in random order
// so that the machine's drifting speed touches both alike, and the ratio taken per round.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace karvelin::bench {

struct Pair {
  std::string operation;  // e.g. "seal"
  std::size_t bytes;
  std::function<void()> library;   // one operation of the library
  std::function<void()> baseline;  // the same work straight on OpenSSL
};

// Registers a pair for the table that `--pairs` prints.
void AddPair(Pair pair);

// Registers a row of the same table that measures in its own way: `print` is given the seconds
// for the row and prints one "operation bytes library_ns baseline_ns ratio" line.
void AddRow(std::string operation, std::function<void(double seconds)> print);

// Runs every registered pair and prints "operation bytes library_ns baseline_ns ratio" lines:
// the median time of one operation of each, and the median of the per-round ratios.
// Only the pairs whose operation begins with `prefix` run (all of them for an empty prefix).
void RunPairs(double secondsPerPair, const std::string& prefix = "");

// Called once at start-up by each benchmark file to register its pairs.
using PairRegistrar = void (*)();
bool RegisterPairs(PairRegistrar registrar);
void RunRegistrars();

}  // namespace karvelin::bench
