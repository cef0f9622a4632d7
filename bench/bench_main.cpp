// The benchmarks: Google Benchmark's own report by default; with --pairs, the table of paired
// ratios against the OpenSSL baselines (optionally --seconds=S per pair, --only=PREFIX of the
// operations to run). --channel-child=LENGTH is the child process of the channel rows.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "channels_bench.h"
#include "pairs.h"

int main(int argc, char** argv) {
  bool pairs = false;
  double seconds = 2.0;
  std::string prefix;
  long childLength = -1;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--channel-child=", 16) == 0) {
      childLength = std::atol(argv[i] + 16);
    } else if (std::strcmp(argv[i], "--pairs") == 0) {
      pairs = true;
    } else if (std::strncmp(argv[i], "--only=", 7) == 0) {
      prefix = argv[i] + 7;
    } else if (std::strncmp(argv[i], "--seconds=", 10) == 0) {
      seconds = std::atof(argv[i] + 10);
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (childLength > 0) return karvelin::bench::RunChannelChild(static_cast<std::size_t>(childLength), seconds);
  karvelin::bench::RunRegistrars();
  if (pairs) {
    karvelin::bench::RunPairs(seconds, prefix);
    return 0;
  }
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  if (benchmark::ReportUnrecognizedArguments(count, rest.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
