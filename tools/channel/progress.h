// A progress bar on standard error for long transfers: bytes sent of all there are, and the rate.
#pragma once

#include <chrono>
#include <cstdint>

namespace karvelin::channel {

class ProgressBar {
 public:
  // Shown only when `enabled` and there is more than 1 MiB to send.
  ProgressBar(bool enabled, std::uint64_t total);
  // Redraws the bar at most every 100 ms, and at the end.
  void Update(std::uint64_t done);
  // Ends the bar's line; the bar shows no more after.
  void Finish();

 private:
  using Clock = std::chrono::steady_clock;
  bool enabled_;
  std::uint64_t total_;
  Clock::time_point start_ = Clock::now();
  Clock::time_point last_{};
};

}  // namespace karvelin::channel
