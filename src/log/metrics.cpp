/*
 * Accumulates counters per channel in one process-wide table and publishes them as a text file.
 * ReportSegments and ReportHandshake each build a row key and a small change, which Report applies
 * under the table's mutex. Still holding that mutex, WriteLocked has Render turn all rows into
 * text and replaces the file with it. Each step depends on the metrics directory being set, except
 * ForgetMetrics, which clears the table regardless.
 */
#include "log/metrics.h"

#include <map>
#include <mutex>
#include <string_view>
#include <tuple>

#include "base/exit_state.h"
#include "log/log.h"
#include "port/port.h"

namespace karvelin {

namespace {

// A row's labels; an exchange's row has no direction.
struct RowKey {
  std::string channel;
  std::string type;
  std::string partner;
  std::string direction;  // "send", "receive", or empty for the exchange
  // Orders the map and decides which reports share a row, so a label left out here would merge
  // rows that differ only in it. An empty direction sorts before "receive" and "send".
  bool operator<(const RowKey& other) const {
    return std::tie(channel, type, partner, direction) <
           std::tie(other.channel, other.type, other.partner, other.direction);
  }
};

// Serves both kinds of row: the handshake counters grow only where the direction is empty, the
// other fields only where it is set. Render filters on the direction, so the idle half is not
// printed as zeros.
struct Row {
  std::uint64_t handshakesPassed = 0;
  std::uint64_t handshakesRefused = 0;
  std::uint64_t protectedSegments = 0;
  std::uint64_t unsealedSegments = 0;
  std::uint64_t bytes = 0;
  std::uint64_t refused = 0;
  // Needed because 0 is a valid refusal status; until this is set, the row gives no sample for the
  // two refusal gauges.
  bool hasRefusal = false;
  int lastRefusalStatus = 0;
  std::int64_t lastRefusalTime = 0;
};

// The mutex guards both the rows and the failing flag.
struct Table {
  std::mutex mutex;
  std::map<RowKey, Row> rows;
  bool failing = false;  // the last write failed, and was told
};

// A function-local static is built on first use, and the language makes that safe when several
// threads arrive together.
Table& TheTable() {
  static Table table;
  return table;
}

bool MetricsOn() { return GetExitState().metricsDirectory[0] != '\0'; }

// A label value as the format has it: backslash, double quote and line feed escaped.
void AppendEscaped(std::string* out, std::string_view value) {
  // Works on single characters in one pass, so an added backslash is not escaped again: a"b
  // becomes a\"b.
  for (const char c : value) {
    if (c == '\\') {
      *out += "\\\\";
    } else if (c == '"') {
      *out += "\\\"";
    } else if (c == '\n') {
      *out += "\\n";
    } else {
      *out += c;
    }
  }
}

// One family: its HELP and TYPE lines, then a sample for each row `value` gives one for.
template <typename Value>
void AppendFamily(std::string* out, const std::map<RowKey, Row>& rows, const char* name, const char* type,
                  const char* help, Value value) {
  const std::string queueManager = GetExitState().queueManagerName;
  const std::string pid = std::to_string(port::ProcessId());
  *out += "# HELP ";
  *out += name;
  *out += ' ';
  *out += help;
  *out += "\n# TYPE ";
  *out += name;
  *out += ' ';
  *out += type;
  *out += '\n';
  // Walks all rows once per family, which keeps the samples of one metric together as the format
  // requires. The header lines above are written even if no row has a sample.
  for (const auto& [key, row] : rows) {
    std::string sample;
    if (!value(key, row, &sample)) continue;
    *out += name;
    *out += "{qmgr=\"";
    AppendEscaped(out, queueManager);
    *out += "\",pid=\"";
    *out += pid;
    *out += "\",channel=\"";
    AppendEscaped(out, key.channel);
    *out += "\",type=\"";
    AppendEscaped(out, key.type);
    *out += "\",partner=\"";
    AppendEscaped(out, key.partner);
    // Each literal closes the quote of the value before it, so the closing brace text below fits
    // with or without a direction. The direction needs no escaping, as it is only ever "send" or
    // "receive".
    if (!key.direction.empty()) {
      *out += "\",direction=\"";
      *out += key.direction;
    }
    *out += "\"} ";
    *out += sample;
    *out += '\n';
  }
}

std::string Render(const std::map<RowKey, Row>& rows) {
  std::string out;
  // Takes a pointer to a member so that one filter serves several counters; the inner lambda
  // captures it by value because it outlives this call.
  auto exchange = [](std::uint64_t Row::*field) {
    return [field](const RowKey& key, const Row& row, std::string* sample) {
      if (!key.direction.empty()) return false;
      *sample = std::to_string(row.*field);
      return true;
    };
  };
  // A null `only` accepts both directions. The same protectedSegments field thus feeds the sealed
  // total through "send" and the opened total through "receive".
  auto direction = [](const char* only, std::uint64_t Row::*field) {
    return [only, field](const RowKey& key, const Row& row, std::string* sample) {
      if (key.direction.empty() || (only != nullptr && key.direction != only)) return false;
      *sample = std::to_string(row.*field);
      return true;
    };
  };
  auto refusal = [](bool status) {
    return [status](const RowKey& key, const Row& row, std::string* sample) {
      if (key.direction.empty() || !row.hasRefusal) return false;
      *sample = std::to_string(status ? static_cast<std::int64_t>(row.lastRefusalStatus) : row.lastRefusalTime);
      return true;
    };
  };
  AppendFamily(&out, rows, "karvelin_handshakes_passed_total", "counter",
               "Security exchanges of the channel that passed.", exchange(&Row::handshakesPassed));
  AppendFamily(&out, rows, "karvelin_handshakes_refused_total", "counter",
               "Security exchanges of the channel that failed.", exchange(&Row::handshakesRefused));
  AppendFamily(&out, rows, "karvelin_segments_sealed_total", "counter", "Transmission segments the send exit sealed.",
               direction("send", &Row::protectedSegments));
  AppendFamily(&out, rows, "karvelin_segments_opened_total", "counter",
               "Transmission segments the receive exit opened.", direction("receive", &Row::protectedSegments));
  AppendFamily(&out, rows, "karvelin_segments_unsealed_total", "counter",
               "Transmission segments passed on as they came, unsealed.", direction(nullptr, &Row::unsealedSegments));
  AppendFamily(&out, rows, "karvelin_segments_refused_total", "counter",
               "Transmission segments refused; each closed the channel.", direction(nullptr, &Row::refused));
  AppendFamily(&out, rows, "karvelin_bytes_total", "counter",
               "Bytes of the transmission segments as MQ handed them to the exit.", direction(nullptr, &Row::bytes));
  AppendFamily(&out, rows, "karvelin_last_refusal_status", "gauge",
               "Status code of the last refused transmission segment (0 where it had none).", refusal(true));
  AppendFamily(&out, rows, "karvelin_last_refusal_timestamp_seconds", "gauge",
               "Time of the last refused transmission segment, in seconds since 1970.", refusal(false));
  return out;
}

// Writes the table; the caller holds the lock, so that writes reach the file in the table's order.
void WriteLocked(Table& table) {
  const std::string path = MetricsFilePath();
  const std::string text = Render(table.rows);
  int error = 0;
  // Success rearms the message: fail, fail, succeed, fail logs twice, for the first and the last
  // failure.
  if (port::ReplaceFileWhole(path.c_str(), text, &error)) {
    table.failing = false;
    return;
  }
  if (table.failing) return;
  table.failing = true;
  LogMessage(Msg::kMetricsFileFailed, path.c_str(), port::DescribeError(error).c_str());
}

// Applies `change` to the row of `key` (made with zeros when new) and writes the file; a report
// that changes nothing (`changes` false) writes it only for a new row.
template <typename Change>
void Report(RowKey key, bool changes, Change change) noexcept {
  if (!MetricsOn()) return;
  try {
    Table& table = TheTable();
    const std::lock_guard<std::mutex> lock(table.mutex);
    // try_emplace leaves an existing row untouched, and `added` is true only when the key was new.
    const auto [row, added] = table.rows.try_emplace(std::move(key));
    change(row->second);
    // The change stays in the table even if the write fails, so the next successful write includes
    // it.
    if (changes || added) WriteLocked(table);
  } catch (...) {
    // No memory: the row or the file waits for the next report.
  }
}

}  // namespace

void ReportSegments(const char* channel, const char* type, const char* partner, const SegmentReport& report) noexcept {
  // Checked before the key is built, so no strings are allocated while metrics are off. The try
  // block is needed as well, because the key is constructed here, outside Report's own handler.
  if (!MetricsOn()) return;
  try {
    // A status or time without a refusal count is no change, matching the condition inside the
    // lambda.
    const bool changes =
        report.protectedSegments != 0 || report.unsealedSegments != 0 || report.bytes != 0 || report.refused != 0;
    // These strings must match the ones Render filters on, or the sealed and opened totals would
    // lose their rows.
    Report(RowKey{channel, type, partner, report.direction == MetricsDirection::kSend ? "send" : "receive"}, changes,
           [&](Row& row) {
             row.protectedSegments += report.protectedSegments;
             row.unsealedSegments += report.unsealedSegments;
             row.bytes += report.bytes;
             row.refused += report.refused;
             // Keeps the last refusal visible: a later report with no refusals adds to the
             // counters but leaves status and time alone.
             if (report.refused > 0) {
               row.hasRefusal = true;
               row.lastRefusalStatus = report.lastRefusalStatus;
               row.lastRefusalTime = report.lastRefusalTime;
             }
           });
  } catch (...) {
  }
}

void ReportHandshake(const char* channel, const char* type, const char* partner, HandshakeReport report) noexcept {
  if (!MetricsOn()) return;
  try {
    // The empty direction marks an exchange row. A first kStarted creates it with zeros and writes
    // the file; a repeated one for the same key writes nothing.
    Report(RowKey{channel, type, partner, ""}, report != HandshakeReport::kStarted, [&](Row& row) {
      if (report == HandshakeReport::kPassed) ++row.handshakesPassed;
      if (report == HandshakeReport::kRefused) ++row.handshakesRefused;
    });
  } catch (...) {
  }
}

std::string MetricsFilePath() {
  if (!MetricsOn()) return {};
  const ExitState& state = GetExitState();
  // No separator is added after the directory, so that string must already end in one. The process
  // id gives processes under the same queue manager separate files.
  return std::string(state.metricsDirectory) + state.queueManagerName + kMetricsFileInfix +
         std::to_string(port::ProcessId()) + kMetricsFileSuffix;
}

// Leaves the file on disk as it is until a later report replaces it. Clearing the flag lets the
// next write failure be logged again.
void ForgetMetrics() {
  Table& table = TheTable();
  const std::lock_guard<std::mutex> lock(table.mutex);
  table.rows.clear();
  table.failing = false;
}

}  // namespace karvelin
