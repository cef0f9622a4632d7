#include "channel/progress.h"

#include <cstdio>
#include <string>

namespace karvelin::channel {

ProgressBar::ProgressBar(bool enabled, std::uint64_t total) : enabled_(enabled && total > (1u << 20)), total_(total) {}

void ProgressBar::Update(std::uint64_t done) {
  if (!enabled_) return;
  const auto now = Clock::now();
  if (now - last_ < std::chrono::milliseconds(100) && done != total_) return;
  last_ = now;
  const double share = total_ == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total_);
  const int filled = static_cast<int>(share * 30);
  const double seconds = std::chrono::duration<double>(now - start_).count();
  std::fprintf(stderr, "\r[%-30s] %3d%%  %.1f MB/s", std::string(static_cast<std::size_t>(filled), '#').c_str(),
               static_cast<int>(share * 100), seconds > 0 ? static_cast<double>(done) / seconds / 1e6 : 0.0);
  std::fflush(stderr);
}

void ProgressBar::Finish() {
  if (enabled_) std::fprintf(stderr, "\n");
  enabled_ = false;
}

}  // namespace karvelin::channel
