// Where the library runs: the process-wide record that the first call of the channel agent fills
// from its channel definition and environment, and that every later call reads.
#pragma once

#include <atomic>
#include <cstddef>

namespace karvelin {

inline constexpr std::size_t kChannelNameMax = 20;       // MQ_CHANNEL_NAME_LENGTH
inline constexpr std::size_t kQueueManagerNameMax = 48;  // MQ_Q_MGR_NAME_LENGTH
inline constexpr std::size_t kSendUserDataMax = 32;      // MQ_EXIT_DATA_LENGTH
inline constexpr std::size_t kPathBufferSize = 256;      // 255 characters and the terminator
inline constexpr char kLogDirectoryVariable[] = "ZOLTA_LOGFILEPATH";
inline constexpr char kKeyDirectoryVariable[] = "ZOLTA_KEYFILEPATH";
inline constexpr char kLogFileSuffix[] = ".KARVELIN.LOG";
// The minutes between the summary lines of a running send or receive exit instance: the variable's
// value from 0 (no summaries) to kSummaryMinutesMax, kSummaryMinutesDefault when it is not set or
// not such a number.
inline constexpr char kSummaryMinutesVariable[] = "ZOLTA_SUMMARYMINUTES";
inline constexpr int kSummaryMinutesDefault = 15;
inline constexpr int kSummaryMinutesMax = 1440;
// The folder of the metrics file, a prefix as the log's folder is; no metrics file is written when
// it is not set or empty. The file is the folder, the queue manager name, ".KARVELIN.", the process
// id and ".prom".
inline constexpr char kMetricsDirectoryVariable[] = "ZOLTA_METRICSPATH";
inline constexpr char kMetricsFileInfix[] = ".KARVELIN.";
inline constexpr char kMetricsFileSuffix[] = ".prom";

// The form of the log: the variable's value `text` (the default), `json` (JSON lines instead of
// the text lines) or `both`; any other value is refused and the default stays. The JSON lines go
// to a file named as the text log with kJsonLogSuffix added.
inline constexpr char kLogFormatVariable[] = "ZOLTA_LOGFORMAT";
inline constexpr char kJsonLogSuffix[] = ".json";
enum class LogFormat : unsigned char { kText, kJson, kBoth };

// Texts are NUL-terminated. The fields before `firstCall` are written only while the first call
// sets the process up (once, under a once-flag) and never change afterwards, so later calls read
// them without a lock.
struct ExitState {
  char channelName[kChannelNameMax + 1] = {};
  char queueManagerName[kQueueManagerNameMax + 1] = {};
  char hostName[kPathBufferSize] = {};
  bool debug = false;
  char logDirectory[kPathBufferSize] = {};
  char keyDirectory[kPathBufferSize] = {};
  char logPath[kPathBufferSize] = {};
  int summaryMinutes = kSummaryMinutesDefault;
  char metricsDirectory[kPathBufferSize] = {};  // empty: no metrics file
  LogFormat logFormat = LogFormat::kText;
  std::atomic<bool> firstCall{true};
};

// The one ExitState of the process; `logPath` holds the build's default log path until the first
// call has composed the queue manager's own.
ExitState& GetExitState();

}  // namespace karvelin
