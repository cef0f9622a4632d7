// The metrics file: the counters of every channel this process has served, in Prometheus's text
// exposition format, for the node exporter's textfile collector. It is on when ZOLTA_METRICSPATH
// names its folder (ExitState::metricsDirectory). The process keeps one table of counters, one row
// per channel, type, partner and direction (and one per channel, type and partner for its
// exchanges), under a lock; every report adds to its row and writes the whole table again, replacing
// the file in one rename. Rows stay for the life of the process with their last values, so a
// counter never goes back and the refusal that closed a channel stays visible after its end.
#pragma once

#include <cstdint>
#include <string>

namespace karvelin {

// The direction of a message exit's row.
enum class MetricsDirection { kSend, kReceive };

// What a send or receive exit carried since its previous report, and its last refusal.
struct SegmentReport {
  MetricsDirection direction = MetricsDirection::kSend;
  std::uint64_t protectedSegments = 0;  // sealed (send) or opened (receive)
  std::uint64_t unsealedSegments = 0;   // passed on as they came
  std::uint64_t bytes = 0;
  std::uint64_t refused = 0;
  // When `refused` is above 0: the status of the last refusal (0 where it had none, as for no
  // memory) and its time in seconds since 1970.
  int lastRefusalStatus = 0;
  std::int64_t lastRefusalTime = 0;
};

// How a channel's exchange came out: started (the row shows with zeros), passed, refused.
enum class HandshakeReport { kStarted, kPassed, kRefused };

// Add to the channel's row and write the file; a report of nothing (zeros, kStarted) writes it only
// when it made the row. Nothing happens while the file is off; a failure
// (no memory, the file cannot be written) never reaches the caller. The first failure after a
// success (or the process's start) is told (865 E) with the system's reason.
void ReportSegments(const char* channel, const char* type, const char* partner, const SegmentReport& report) noexcept;
void ReportHandshake(const char* channel, const char* type, const char* partner, HandshakeReport report) noexcept;

// The file's path: folder, queue manager, ".KARVELIN.", process id, ".prom"; empty while it is off.
std::string MetricsFilePath();

// Empties the table (between the cases of a test).
void ForgetMetrics();

}  // namespace karvelin
