#include "pairs.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>

namespace karvelin::bench {

namespace {

std::vector<Pair>& Pairs() {
  static std::vector<Pair> pairs;
  return pairs;
}

struct Row {
  std::string operation;
  std::function<void(double seconds)> print;
};

std::vector<Row>& Rows() {
  static std::vector<Row> rows;
  return rows;
}

std::vector<PairRegistrar>& Registrars() {
  static std::vector<PairRegistrar> registrars;
  return registrars;
}

using Clock = std::chrono::steady_clock;

double NanosecondsPerRun(const std::function<void()>& run, std::size_t count) {
  const auto start = Clock::now();
  for (std::size_t i = 0; i < count; ++i) run();
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / static_cast<double>(count);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

void AddPair(Pair pair) { Pairs().push_back(std::move(pair)); }

void AddRow(std::string operation, std::function<void(double seconds)> print) {
  Rows().push_back({std::move(operation), std::move(print)});
}

bool RegisterPairs(PairRegistrar registrar) {
  Registrars().push_back(registrar);
  return true;
}

void RunRegistrars() {
  for (PairRegistrar registrar : Registrars()) registrar();
}

void RunPairs(double secondsPerPair, const std::string& prefix) {
  std::mt19937 random(12345);
  std::printf("operation bytes library_ns baseline_ns ratio\n");
  for (const Pair& pair : Pairs()) {
    if (pair.operation.rfind(prefix, 0) != 0) continue;
    // Warm both up, then size a batch to about 10 ms.
    const double estimate = std::max(NanosecondsPerRun(pair.library, 2), NanosecondsPerRun(pair.baseline, 2));
    const std::size_t batch = std::max<std::size_t>(1, static_cast<std::size_t>(1e7 / estimate));
    const std::size_t rounds = std::clamp<std::size_t>(
        static_cast<std::size_t>(secondsPerPair * 1e9 / (2 * estimate * static_cast<double>(batch))), 7, 200);
    std::vector<double> library;
    std::vector<double> baseline;
    std::vector<double> ratios;
    for (std::size_t round = 0; round < rounds; ++round) {
      double ours = 0;
      double theirs = 0;
      if (random() % 2 == 0) {
        ours = NanosecondsPerRun(pair.library, batch);
        theirs = NanosecondsPerRun(pair.baseline, batch);
      } else {
        theirs = NanosecondsPerRun(pair.baseline, batch);
        ours = NanosecondsPerRun(pair.library, batch);
      }
      library.push_back(ours);
      baseline.push_back(theirs);
      ratios.push_back(ours / theirs);
    }
    std::printf("%s %zu %.0f %.0f %.2f\n", pair.operation.c_str(), pair.bytes, Median(library), Median(baseline),
                Median(ratios));
    std::fflush(stdout);
  }
  for (const Row& row : Rows()) {
    if (row.operation.rfind(prefix, 0) == 0) row.print(secondsPerPair);
  }
}

}  // namespace karvelin::bench
