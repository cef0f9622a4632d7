#include "log/log.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/exit_state.h"
#include "base/faults.h"
#include "karvelin/build_config.h"
#include "karvelin/version.h"
#include "port/port.h"

namespace karvelin {

namespace {

using Clock = std::chrono::steady_clock;

// How often, at most, a log file that failed is tried again while lines go elsewhere; a channel
// start tries it at once.
constexpr auto kRetryInterval = std::chrono::minutes(1);

// At most this many lines of the set-up are kept for the queue manager's log (it writes a few).
constexpr std::size_t kSetUpLinesKept = 32;

// A log file the writer keeps open; `openPath` is the path it was opened as, empty while closed.
struct LogFile {
  port::AppendFile file;
  std::string openPath;
};

// The writer's own state. A line to the file that is open, and still named by the log path, is
// written under the shared lock: one append of the whole line, which the system keeps whole among
// concurrent appenders, as it does between the processes that share the log. Everything else (the
// banner, opening the file again, the lines that go elsewhere and the dumps) runs under the
// exclusive lock. The flags change only under the exclusive lock, and are atomics so that a
// caller can look at them without it. The log file stays open between lines (on Windows the port
// layer closes it after each, and a line there always takes the exclusive lock).
//
// A line the log path's file cannot take goes down a chain: the default log, then the system
// log; standard output gets a copy. While lines are diverted so, the log path is tried again at
// the next channel start and at most once a minute, and at once when it names another file.
struct LogWriter {
  explicit LogWriter(bool writesJson) : json(writesJson) {}
  const bool json;  // writes JSON lines, to the log path with kJsonLogSuffix added
  port::SharedLock mutex;
  std::atomic<bool> bannerPending{true};
  std::atomic<bool> diverting{false};
  LogFile main;      // the file of the log path
  LogFile fallback;  // the default log, while the lines of another log path go there
  // While diverting: the log path that failed, when it was last tried, whether the default log
  // failed too (tried again with the log path) and was reported, and how many lines went where.
  std::string failedPath;
  Clock::time_point lastTry{};
  bool fallbackFailed = false;
  bool fallbackReported = false;
  std::uint64_t toDefaultLog = 0;
  std::uint64_t toSystemLog = 0;
  // The whole lines written while the process set itself up with the default log as its log, for
  // the queue manager's log once that is known and opens.
  std::vector<std::string> setUpLines;
};

LogWriter& TextWriter() {
  static LogWriter writer(false);
  return writer;
}

LogWriter& JsonWriter() {
  static LogWriter writer(true);
  return writer;
}

// Whether standard output still waits for its banner; it gets one, whichever writer starts.
std::atomic<bool> stdoutBannerPending{true};

// The file a writer writes for the log path `path`: the path itself for the text lines, with
// kJsonLogSuffix added for the JSON lines; built on the stack, so that a text line takes nothing.
class FilePath {
 public:
  FilePath(const LogWriter& writer, const char* path) : path_(path) {
    if (!writer.json) return;
    std::snprintf(joined_, sizeof joined_, "%s%s", path, kJsonLogSuffix);
    path_ = joined_;
  }
  FilePath(const FilePath&) = delete;
  FilePath& operator=(const FilePath&) = delete;
  const char* c_str() const { return path_; }

 private:
  const char* path_;
  char joined_[kPathBufferSize + sizeof kJsonLogSuffix];
};

// Whether `path` is the default log's, as the build fixed it.
bool IsDefaultLog(const char* path) { return std::strcmp(path, KARVELIN_DEFAULT_LOG_PATH) == 0; }
// Formatted text in a buffer of its own when it fits, as every line of the catalogue does, so that
// writing a line takes nothing from the heap; only a longer text is kept on the heap.
class FormattedText {
 public:
  FormattedText() = default;
  FormattedText(const FormattedText&) = delete;
  FormattedText& operator=(const FormattedText&) = delete;

  // The text becomes `format` filled in from `args`; empty when the format cannot be used. Not an
  // overload of Printf: where va_list is a plain char pointer (Windows), a call with one string
  // argument would pick it.
  void FormatList(const char* format, std::va_list args) {
    length_ = 0;
    large_.clear();
    std::va_list copy;
    va_copy(copy, args);
    const int needed = std::vsnprintf(small_, sizeof small_, format, copy);
    va_end(copy);
    if (needed < 0) return;
    if (static_cast<std::size_t>(needed) < sizeof small_) {
      length_ = static_cast<std::size_t>(needed);
      return;
    }
    large_.assign(static_cast<std::size_t>(needed) + 1, '\0');
    std::vsnprintf(large_.data(), large_.size(), format, args);
    large_.resize(static_cast<std::size_t>(needed));
  }
  void Printf(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    FormatList(format, args);
    va_end(args);
  }
  std::string_view view() const { return large_.empty() ? std::string_view(small_, length_) : large_; }

 private:
  char small_[512];
  std::size_t length_ = 0;
  std::string large_;
};

void FormatPrefix(FormattedText* prefix, const std::tm& when, int number, char severity, const char* hostName,
                  const char* queueManagerName) {
  prefix->Printf("%02d%03d %02d:%02d:%02d ZOL9%03d%c %s %s KARVELIN ", when.tm_year, when.tm_yday, when.tm_hour,
                 when.tm_min, when.tm_sec, number, severity, hostName, queueManagerName);
}

std::string FormatText(const char* format, ...) {
  FormattedText text;
  std::va_list args;
  va_start(args, format);
  text.FormatList(format, args);
  va_end(args);
  return std::string(text.view());
}

// The local time of this second. Each thread keeps the last second it converted: the system's
// conversion takes a process-wide lock, which busy channels on many threads would queue at.
std::tm Now() {
  struct Converted {
    std::time_t second = static_cast<std::time_t>(-1);
    std::tm when{};
  };
  thread_local Converted last;
  const std::time_t now = std::time(nullptr);
  if (now != last.second) {
    if (!port::ToLocalTime(now, &last.when)) last.when = std::tm{};
    last.second = now;
  }
  return last.when;
}

void WriteToStdout(std::string_view line) {
  if (!line.empty()) std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

// A whole line in a buffer of its own when it fits, so that a text line takes nothing from the
// heap; a longer one, and a JSON line, is kept on the heap.
class LineBytes {
 public:
  LineBytes() = default;
  LineBytes(const LineBytes&) = delete;
  LineBytes& operator=(const LineBytes&) = delete;

  // The line becomes `prefix` followed by `text`.
  void Join(std::string_view prefix, std::string_view text) {
    large_.clear();
    length_ = 0;
    if (prefix.size() + text.size() <= sizeof small_) {
      std::memcpy(small_, prefix.data(), prefix.size());
      if (!text.empty()) std::memcpy(small_ + prefix.size(), text.data(), text.size());
      length_ = prefix.size() + text.size();
    } else {
      large_.reserve(prefix.size() + text.size());
      large_.append(prefix).append(text);
    }
  }
  // The line is built on the heap, in the string returned.
  std::string* Heap() {
    length_ = 0;
    large_.clear();
    return &large_;
  }
  std::string_view view() const { return large_.empty() ? std::string_view(small_, length_) : large_; }

 private:
  char small_[1024];
  std::size_t length_ = 0;
  std::string large_;
};

// The call this thread is in, while the entry point's scope lasts.
thread_local const void* currentCall = nullptr;
thread_local DescribeCall currentDescribe = nullptr;

// Whether the `length` bytes at `at` begin with one valid UTF-8 sequence; its length when so.
std::size_t ValidUtf8Sequence(const unsigned char* at, std::size_t length) {
  const unsigned char lead = at[0];
  std::size_t size = 0;
  std::uint32_t low = 0;  // the smallest code point the size may carry (no overlong forms)
  std::uint32_t point = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    size = 2, low = 0x80, point = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    size = 3, low = 0x800, point = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    size = 4, low = 0x10000, point = lead & 0x07u;
  } else {
    return 0;
  }
  if (length < size) return 0;
  for (std::size_t i = 1; i < size; ++i) {
    if ((at[i] & 0xC0u) != 0x80u) return 0;
    point = (point << 6) | (at[i] & 0x3Fu);
  }
  if (point < low || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return 0;
  return size;
}

void AppendJsonString(std::string* out, std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out->push_back('"');
  const auto* at = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t left = bytes.size();
  while (left != 0) {
    const unsigned char byte = *at;
    std::size_t taken = 1;
    if (byte == '"' || byte == '\\') {
      out->push_back('\\');
      out->push_back(static_cast<char>(byte));
    } else if (byte == '\n') {
      out->append("\\n");
    } else if (byte == '\r') {
      out->append("\\r");
    } else if (byte == '\t') {
      out->append("\\t");
    } else if (byte == '\b') {
      out->append("\\b");
    } else if (byte == '\f') {
      out->append("\\f");
    } else if (byte >= 0x20 && byte < 0x7F) {
      out->push_back(static_cast<char>(byte));
    } else if (byte >= 0x80 && (taken = ValidUtf8Sequence(at, left)) != 0) {
      out->append(reinterpret_cast<const char*>(at), taken);
    } else {
      // A control byte, DEL, or a byte of no valid sequence: the character of its value.
      taken = 1;
      out->append("\\u00");
      out->push_back(kDigits[byte >> 4]);
      out->push_back(kDigits[byte & 0x0F]);
    }
    at += taken;
    left -= taken;
  }
  out->push_back('"');
}

// One JSON line: the time, where it is written, the call it is written in, the line's number and
// letter (a row of a dump has no entry, and no number), its text without its line end, and the
// status where the line has one.
void ComposeJson(std::string* out, const ExitState& state, const MessageSpec* entry, char severity,
                 std::string_view text, std::optional<unsigned long> status) {
  LogCallFields fields;
  if (currentDescribe != nullptr) currentDescribe(currentCall, &fields);
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  out->reserve(320 + text.size());
  out->append("{\"time\":\"").append(FormatUtcMillis(std::chrono::system_clock::now())).append("\",\"host\":");
  AppendJsonString(out, state.hostName);
  out->append(",\"qmgr\":");
  AppendJsonString(out, state.queueManagerName);
  out->append(",\"pid\":").append(std::to_string(port::ProcessId()));
  out->append(",\"tid\":").append(std::to_string(port::ThreadId()));
  out->append(",\"channel\":");
  AppendJsonString(out, fields.channel);
  out->append(",\"type\":");
  AppendJsonString(out, fields.type);
  out->append(",\"partner\":");
  AppendJsonString(out, fields.partner);
  out->append(",\"number\":").append(entry != nullptr ? std::to_string(entry->number) : std::string("null"));
  out->append(",\"letter\":\"").append(1, severity).append("\",\"text\":");
  AppendJsonString(out, text);
  if (status.has_value()) {
    char hex[24];
    std::snprintf(hex, sizeof hex, "\"0x%04lX\"", *status);
    out->append(",\"status\":").append(hex);
  }
  out->append("}\n");
}

// The status a line carries: the argument its text prints as "0x%04lX", as the texts print a
// status (ErrorCode). The writer knows it only by the format: it walks the conversions before it
// to step over their arguments. None when the text prints no status, or has a conversion the walk
// does not know.
std::optional<unsigned long> StatusArgument(const char* format, std::va_list args) {
  for (const char* at = format; *at != '\0'; ++at) {
    if (*at != '%') continue;
    const bool status = at - format >= 2 && at[-2] == '0' && at[-1] == 'x';
    ++at;
    if (*at == '%') continue;
    while (*at == '-' || *at == '+' || *at == ' ' || *at == '#' || *at == '0' || (*at >= '1' && *at <= '9') ||
           *at == '.') {
      ++at;
    }
    const bool isLong = *at == 'l';
    if (isLong) ++at;
    switch (*at) {
      case 's':
        static_cast<void>(va_arg(args, const char*));
        break;
      case 'c':
      case 'd':
      case 'i':
        if (isLong) {
          static_cast<void>(va_arg(args, long));
        } else {
          static_cast<void>(va_arg(args, int));
        }
        break;
      case 'u':
      case 'x':
      case 'X':
        if (isLong) {
          const unsigned long value = va_arg(args, unsigned long);
          if (status) return value;
        } else {
          static_cast<void>(va_arg(args, unsigned int));
        }
        break;
      default:
        return std::nullopt;
    }
  }
  return std::nullopt;
}

// A line of the catalogue in the writer's form, stamped now, with its formatted text.
void ComposeEntry(const LogWriter& writer, LineBytes* line, const ExitState& state, const MessageSpec& entry,
                  std::string_view text, std::optional<unsigned long> status) {
  if (writer.json) {
    ComposeJson(line->Heap(), state, &entry, entry.severity, text, status);
    return;
  }
  FormattedText prefix;
  FormatPrefix(&prefix, Now(), entry.number, entry.severity, state.hostName, state.queueManagerName);
  line->Join(prefix.view(), text);
}

// A whole line of the catalogue in the writer's form, with its text formatted from the arguments.
void ComposeLine(LineBytes* line, const LogWriter& writer, const ExitState& state, const MessageSpec* entry, ...) {
  FormattedText text;
  std::va_list args;
  va_start(args, entry);
  text.FormatList(entry->text, args);
  va_end(args);
  ComposeEntry(writer, line, state, *entry, text.view(), std::nullopt);
}

// What the caller found before taking the lock: what the log path named, and whether the test
// build's fault point makes the file fail for this line (the point counts each line once).
struct LookedUp {
  port::FileIdentity identity;
  bool looked = false;
  bool fails = false;
};

// Why a log file took no line.
struct Failure {
  bool opening = false;  // it did not open (else a write failed)
  int error = 0;         // the system's error number
};

// Makes `log` the file `path` names, opening it when what is open is not that file. `named` is
// what the path named, when the caller looked. Returns false when it does not open; `newlyOpened`
// says whether it was opened now.
bool OpenLogFile(LogFile* log, const char* path, const port::FileIdentity* named, Failure* failure, bool* newlyOpened) {
  *newlyOpened = false;
  const port::FileIdentity now = named != nullptr ? *named : port::LookUp(path);
  if (log->openPath == path && port::IsFile(log->file, now)) return true;
  log->openPath.clear();
  if (!port::OpenForAppend(path, &log->file, &failure->error)) {
    failure->opening = true;
    return false;
  }
  log->openPath = path;
  *newlyOpened = true;
  return true;
}

bool AppendToLogFile(LogFile* log, std::string_view bytes, Failure* failure) {
  if (port::AppendWhole(&log->file, bytes, &failure->error)) return true;
  failure->opening = false;
  return false;
}

void CloseLogFile(LogFile* log) {
  port::CloseAppendFile(&log->file);
  log->openPath.clear();
}

std::string DescribeWhere(const LogWriter& writer, bool toDefaultLog) {
  return toDefaultLog ? std::string("the default log ") + FilePath(writer, KARVELIN_DEFAULT_LOG_PATH).c_str()
                      : std::string("the system log");
}

// Gives a line to the system log, one row at a time and without its line ends.
void ToSystemLog(LogWriter& writer, char severity, std::string_view line) {
  const port::SystemLogLevel level = severity == 'E'   ? port::SystemLogLevel::kError
                                     : severity == 'D' ? port::SystemLogLevel::kDebug
                                                       : port::SystemLogLevel::kInformation;
  while (!line.empty()) {
    const std::size_t end = line.find('\n');
    const std::string_view row = line.substr(0, end);
    const faults::SystemLogWriter hook = faults::SystemLogHook();
    if (!row.empty() && hook != nullptr) {
      hook(port::SystemLogPriority(level), row.data(), row.size());
    } else if (!row.empty()) {
      port::WriteSystemLog(level, row);
    }
    if (end == std::string_view::npos) break;
    line.remove_prefix(end + 1);
  }
  writer.toSystemLog++;
}

// Reports that the log file `path` failed: 040 E and the system's reason when it did not open,
// the reason alone when a write failed. `deliver` takes each line.
template <typename Deliver>
void ReportFailure(const LogWriter& writer, const ExitState& state, const char* path, const Failure& failure,
                   Deliver deliver) {
  LineBytes line;
  if (failure.opening) {
    ComposeLine(&line, writer, state, &Describe(Msg::kLogFileOpenFailed), path);
    deliver('E', line.view());
    ComposeLine(&line, writer, state, &Describe(Msg::kLogFileCannotBeOpened), path,
                port::DescribeError(failure.error).c_str());
  } else {
    ComposeLine(&line, writer, state, &Describe(Msg::kLogFileCannotBeWritten), path,
                port::DescribeError(failure.error).c_str());
  }
  deliver('E', line.view());
}

// A line the log path's file did not take: to the default log, else to the system log; a copy
// goes to standard output (not for the file's banner: standard output has its own). Returns
// whether the default log took it. Runs under the exclusive lock.
bool DeliverElsewhere(LogWriter& writer, const ExitState& state, char severity, std::string_view line,
                      bool isBanner = false) {
  if (!isBanner) WriteToStdout(line);
  if (!IsDefaultLog(state.logPath) && !writer.fallbackFailed) {
    Failure failure;
    bool newlyOpened = false;
    const FilePath defaultLog(writer, KARVELIN_DEFAULT_LOG_PATH);
    if (OpenLogFile(&writer.fallback, defaultLog.c_str(), nullptr, &failure, &newlyOpened) &&
        AppendToLogFile(&writer.fallback, line, &failure)) {
      port::FinishAppend(&writer.fallback.file);
      writer.toDefaultLog++;
      return true;
    }
    CloseLogFile(&writer.fallback);
    writer.fallbackFailed = true;
    if (!writer.fallbackReported) {
      writer.fallbackReported = true;
      ReportFailure(writer, state, defaultLog.c_str(), failure, [&writer](char s, std::string_view l) {
        WriteToStdout(l);
        ToSystemLog(writer, s, l);
      });
    }
  }
  ToSystemLog(writer, severity, line);
  return false;
}

// Writes `line` to the log path's file. A file opened now first gets the set-up's lines (once the
// set-up is over and the log path is no longer the default log), and, when lines went elsewhere,
// the line that says so. Returns false, with the reason, when the line is not in the file. Runs
// under the exclusive lock.
bool WriteMain(LogWriter& writer, const ExitState& state, std::string_view line, const LookedUp* named,
               Failure* failure) {
  const bool fails = named != nullptr && named->looked ? named->fails : faults::Fail(faults::Point::kLogOpen);
  if (fails) {
    CloseLogFile(&writer.main);
    *failure = Failure{true, EIO};
    return false;
  }
  bool newlyOpened = false;
  const FilePath file(writer, state.logPath);
  if (!OpenLogFile(&writer.main, file.c_str(), named != nullptr && named->looked ? &named->identity : nullptr, failure,
                   &newlyOpened)) {
    return false;
  }
  bool whole = true;
  if (newlyOpened && !state.firstCall.load(std::memory_order_relaxed) && !writer.setUpLines.empty()) {
    if (!IsDefaultLog(state.logPath)) {
      for (const std::string& setUpLine : writer.setUpLines) {
        if (whole) whole = AppendToLogFile(&writer.main, setUpLine, failure);
      }
    }
    if (whole) writer.setUpLines.clear();
  }
  if (whole && writer.diverting.load(std::memory_order_relaxed)) {
    const std::uint64_t total = writer.toDefaultLog + writer.toSystemLog;
    std::string where;
    if (writer.toDefaultLog != 0) {
      where = DescribeWhere(writer, true) + " (" + std::to_string(writer.toDefaultLog) + ")";
    }
    if (writer.toSystemLog != 0) {
      if (!where.empty()) where += " and ";
      where += DescribeWhere(writer, false) + " (" + std::to_string(writer.toSystemLog) + ")";
    }
    LineBytes again;
    ComposeLine(&again, writer, state, &Describe(Msg::kLogFileWrittenAgain), file.c_str(),
                std::to_string(total).c_str(), where.c_str());
    whole = AppendToLogFile(&writer.main, again.view(), failure);
    if (whole) {
      writer.diverting.store(false, std::memory_order_relaxed);
      writer.failedPath.clear();
      writer.fallbackFailed = false;
      writer.fallbackReported = false;
      writer.toDefaultLog = 0;
      writer.toSystemLog = 0;
      CloseLogFile(&writer.fallback);
    }
  }
  if (whole) whole = AppendToLogFile(&writer.main, line, failure);
  port::FinishAppend(&writer.main.file);
  if (!whole) CloseLogFile(&writer.main);
  return whole;
}

void WriteLineLocked(LogWriter& writer, const ExitState& state, const MessageSpec& entry, std::string_view text,
                     std::optional<unsigned long> status, bool isBanner = false, const LookedUp* named = nullptr);

// The banner and the library's version, before the first line of the writer.
void WriteBannerLocked(LogWriter& writer, const ExitState& state) {
  writer.bannerPending.store(false, std::memory_order_relaxed);
  const MessageSpec& banner = Describe(Msg::kBanner);
  WriteLineLocked(writer, state, banner, banner.text, std::nullopt, true);
  if (stdoutBannerPending.exchange(false)) {
    FormattedText stdoutBanner;
    stdoutBanner.Printf(kStdoutBanner, state.hostName);
    WriteToStdout(stdoutBanner.view());
  }
  // The library's version follows the banner wherever the log goes.
  const MessageSpec& version = Describe(Msg::kLibraryVersion);
  FormattedText versionText;
  versionText.Printf(version.text, KARVELIN_VERSION);
  WriteLineLocked(writer, state, version, versionText.view(), std::nullopt);
}

// Keeps a line of the set-up, written while the log is the default log, for the queue manager's.
void KeepSetUpLine(LogWriter& writer, const ExitState& state, std::string_view line) {
  if (state.firstCall.load(std::memory_order_relaxed) && IsDefaultLog(state.logPath) &&
      writer.setUpLines.size() < kSetUpLinesKept) {
    try {
      writer.setUpLines.emplace_back(line);
    } catch (...) {
      // Without memory the copy is left out; the line itself still goes where it goes.
    }
  }
}

// One whole line (or the rows of a dump) to wherever it can go; runs under the exclusive lock.
// `channelStart` marks the line of a channel's start, which tries a failed log file again.
void DeliverLocked(LogWriter& writer, const ExitState& state, char severity, std::string_view line, bool isBanner,
                   bool channelStart, const LookedUp* named, bool keep) {
  const bool diverting = writer.diverting.load(std::memory_order_relaxed);
  const Clock::time_point now = diverting ? Clock::now() : Clock::time_point{};
  if (!diverting || writer.failedPath != state.logPath || channelStart || now - writer.lastTry >= kRetryInterval ||
      faults::Fail(faults::Point::kLogRetryDue)) {
    if (diverting) writer.fallbackFailed = false;  // the default log is tried again with it
    Failure failure;
    if (WriteMain(writer, state, line, named, &failure)) {
      if (keep) KeepSetUpLine(writer, state, line);
      return;
    }
    const bool reported = diverting && writer.failedPath == state.logPath;
    writer.diverting.store(true, std::memory_order_relaxed);
    writer.lastTry = Clock::now();
    if (!reported) {
      // The first failure of this log path: say so, and where the lines go, down the chain.
      writer.failedPath = state.logPath;
      if (writer.bannerPending.load(std::memory_order_relaxed)) WriteBannerLocked(writer, state);
      bool toDefaultLog = false;
      const FilePath file(writer, state.logPath);
      ReportFailure(writer, state, file.c_str(), failure, [&](char s, std::string_view l) {
        KeepSetUpLine(writer, state, l);
        toDefaultLog = DeliverElsewhere(writer, state, s, l);
      });
      LineBytes goes;
      ComposeLine(&goes, writer, state, &Describe(Msg::kLogLinesGoElsewhere),
                  DescribeWhere(writer, toDefaultLog).c_str(), file.c_str());
      KeepSetUpLine(writer, state, goes.view());
      DeliverElsewhere(writer, state, 'I', goes.view());
    }
  }
  if (keep) KeepSetUpLine(writer, state, line);
  DeliverElsewhere(writer, state, severity, line, isBanner);
}

// One line, the whole algorithm of the log writer; runs under the log lock. `text` is the
// formatted text, unused when the line is dropped.
void WriteLineLocked(LogWriter& writer, const ExitState& state, const MessageSpec& entry, std::string_view text,
                     std::optional<unsigned long> status, bool isBanner, const LookedUp* named) {
  if (writer.bannerPending.load(std::memory_order_relaxed)) WriteBannerLocked(writer, state);
  if (entry.severity == 'D' && !state.debug) return;

  LineBytes line;
  ComposeEntry(writer, &line, state, entry, text, status);
  DeliverLocked(writer, state, entry.severity, line.view(), isBanner, &entry == &Describe(Msg::kChannelStarts), named,
                true);
}

}  // namespace

std::string FormatLinePrefix(const std::tm& when, int number, char severity, const char* hostName,
                             const char* queueManagerName) {
  FormattedText prefix;
  FormatPrefix(&prefix, when, number, severity, hostName, queueManagerName);
  return std::string(prefix.view());
}

std::string FormatHexRow(const unsigned char* data, std::uint32_t length, std::uint32_t offset) {
  std::string row = FormatText("%5u %4x:", offset, offset);
  static constexpr char kDigits[] = "0123456789abcdef";
  for (std::uint32_t j = 0; j < kHexRowBytes; ++j) {
    if (j % 4 == 0) row += ' ';
    if (offset + j < length) {
      const unsigned char byte = data[offset + j];
      row += kDigits[byte >> 4];
      row += kDigits[byte & 0x0F];
    } else {
      row += ' ';
    }
  }
  row += " , ";
  for (std::uint32_t j = 0; j < kHexRowBytes; ++j) {
    const bool inRange = offset + j < length;
    const unsigned char byte = inRange ? data[offset + j] : ' ';
    row += (byte >= 0x20 && byte <= 0x7E) ? static_cast<char>(byte) : ' ';
  }
  row += "*\n";
  return row;
}

std::string FormatJsonString(std::string_view bytes) {
  std::string out;
  AppendJsonString(&out, bytes);
  return out;
}

std::string FormatUtcMillis(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto millis = floor<milliseconds>(when);
  const auto day = floor<days>(millis);
  const year_month_day date{day};
  const hh_mm_ss time{millis - day};
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
  return text;
}

CurrentCallScope::CurrentCallScope(const void* call, DescribeCall describe) noexcept
    : previousCall_(currentCall), previousDescribe_(currentDescribe) {
  currentCall = call;
  currentDescribe = describe;
}

CurrentCallScope::~CurrentCallScope() {
  currentCall = previousCall_;
  currentDescribe = previousDescribe_;
}

namespace {

// One line of the catalogue through one writer, `text` formatted already (unused when dropped).
void WriteThrough(LogWriter& writer, const ExitState& state, const MessageSpec& entry, std::string_view text,
                  std::optional<unsigned long> status, bool dropped) {
  if (dropped && !writer.bannerPending.load(std::memory_order_acquire)) return;
  // The path is looked up before the lock is taken: a rename between the look-up and the write
  // sends the line, whole, into the renamed file, as a rename during the write would.
  const bool toFile = !dropped && !writer.diverting.load(std::memory_order_acquire);
  LookedUp named;
  const FilePath file(writer, state.logPath);
  if (toFile) {
    named.looked = true;
    named.fails = faults::Fail(faults::Point::kLogOpen);
    named.identity = port::LookUp(file.c_str());
  }
  // The set-up's lines are kept for the queue manager's log, under the exclusive lock.
  const bool setUp = state.firstCall.load(std::memory_order_relaxed) && IsDefaultLog(state.logPath);
  if (toFile && !named.fails && !setUp) {
    std::shared_lock<port::SharedLock> shared(writer.mutex);
    if (!writer.bannerPending.load(std::memory_order_relaxed) && !writer.diverting.load(std::memory_order_relaxed) &&
        writer.main.openPath == file.c_str() && port::IsFile(writer.main.file, named.identity)) {
      LineBytes line;
      ComposeEntry(writer, &line, state, entry, text, status);
      int error = 0;
      if (port::AppendWhole(&writer.main.file, line.view(), &error)) {
        port::FinishAppend(&writer.main.file);
        return;
      }
      // Not written, and nothing of it left in the file: the line goes the long way, which
      // tries the file once more and then goes down the chain.
    }
  }
  std::lock_guard<port::SharedLock> lock(writer.mutex);
  WriteLineLocked(writer, state, entry, text, status, false, &named);
}

void LogLineV(const MessageSpec& entry, std::va_list args) {
  try {
    const ExitState& state = GetExitState();
    const LogFormat format = state.logFormat;
    if (entry.severity == 'D' && !state.debug) {
      // Dropped; only a writer that has not written its banner yet goes on, to write it.
      if (format != LogFormat::kJson && TextWriter().bannerPending.load(std::memory_order_acquire)) {
        WriteThrough(TextWriter(), state, entry, {}, std::nullopt, true);
      }
      if (format != LogFormat::kText && JsonWriter().bannerPending.load(std::memory_order_acquire)) {
        WriteThrough(JsonWriter(), state, entry, {}, std::nullopt, true);
      }
      return;
    }
    std::optional<unsigned long> status;
    if (format != LogFormat::kText) {
      std::va_list forStatus;
      va_copy(forStatus, args);
      status = StatusArgument(entry.text, forStatus);
      va_end(forStatus);
    }
    FormattedText text;
    text.FormatList(entry.text, args);
    if (format != LogFormat::kJson) WriteThrough(TextWriter(), state, entry, text.view(), std::nullopt, false);
    if (format != LogFormat::kText) WriteThrough(JsonWriter(), state, entry, text.view(), status, false);
  } catch (...) {
    // The log writer reports nothing to its callers; a line that cannot be built is lost.
  }
}

}  // namespace

bool LogIsDiverted() {
  return TextWriter().diverting.load(std::memory_order_acquire) ||
         JsonWriter().diverting.load(std::memory_order_acquire);
}

void LogMessage(Msg message, ...) {
  std::va_list args;
  va_start(args, message);
  LogLineV(Describe(message), args);
  va_end(args);
}

void LogLine(const MessageSpec* entry, ...) {
  std::va_list args;
  va_start(args, entry);
  LogLineV(*entry, args);
  va_end(args);
}

void HexDump(const void* data, std::uint32_t length) {
  try {
    const ExitState& state = GetExitState();
    if (!state.debug) return;
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (bytes == nullptr) length = 0;

    // The rows go as one write, so that a rotation never cuts the dump; as JSON, one line a row.
    std::string rows;
    std::string jsonRows;
    const bool json = state.logFormat != LogFormat::kText;
    for (std::uint32_t offset = 0; offset < length; offset += kHexRowBytes) {
      const std::string row = FormatHexRow(bytes, length, offset);
      if (state.logFormat != LogFormat::kJson) rows += row;
      if (json) ComposeJson(&jsonRows, state, nullptr, 'D', row, std::nullopt);
      if (length - offset <= kHexRowBytes) break;  // no wrap-around past 4 GiB
    }
    if (state.logFormat != LogFormat::kJson) {
      std::lock_guard<port::SharedLock> lock(TextWriter().mutex);
      DeliverLocked(TextWriter(), state, 'D', rows, false, false, nullptr, false);
    }
    if (json) {
      std::lock_guard<port::SharedLock> lock(JsonWriter().mutex);
      DeliverLocked(JsonWriter(), state, 'D', jsonRows, false, false, nullptr, false);
    }
  } catch (...) {
  }
}

}  // namespace karvelin
