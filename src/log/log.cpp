#include "log/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "base/exit_state.h"
#include "base/faults.h"
#include "karvelin/version.h"
#include "port/port.h"

namespace karvelin {

namespace {

// The writer's own state. A line to the file that is open, and still named by the log path, is
// written under the shared lock: one append of the whole line, which the system keeps whole among
// concurrent appenders, as it does between the processes that share the log. Everything else (the
// banner, opening the file again, the switch to standard output, standard output itself and the
// dumps) runs under the exclusive lock. The flags change only under the exclusive lock, and are
// atomics so that a caller can look at them without it. The log file stays open between lines (on
// Windows the port layer closes it after each, and a line there always takes the exclusive lock);
// `openPath` is the path it was opened as.
struct LogWriter {
  port::SharedLock mutex;
  std::atomic<bool> bannerPending{true};
  std::atomic<bool> toStdout{false};
  port::AppendFile file;
  std::string openPath;
};

LogWriter& Writer() {
  static LogWriter writer;
  return writer;
}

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

void Write(std::FILE* out, std::string_view bytes) {
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), out);
}

// A line goes out as its prefix and its text, one after the other.
void WriteToStdout(std::string_view prefix, std::string_view text = {}) {
  Write(stdout, prefix);
  Write(stdout, text);
  std::fflush(stdout);
}

// The log file, open for appending: the one kept open while the log path still names it, else
// the path opened again (a rotated or removed file is thus left at once). `named` is what the path
// named when the caller looked it up before taking the lock, so that the lock is not held over
// the look-up; null to look it up now. Switches the process to standard output for good when the
// file cannot be opened. Returns null while output goes to standard output. Runs under the log
// lock.
// What the caller found before taking the lock: what the log path named, and whether the test
// build's fault point makes the file fail for this line (the point counts each line once).
struct LookedUp {
  port::FileIdentity identity;
  bool fails = false;
};
port::AppendFile* LogFileLocked(const ExitState& state, Msg announceStdout, const LookedUp* named = nullptr);

// Appends prefix and text to the file as one write, so that the line is never cut.
void AppendLine(port::AppendFile* file, std::string_view prefix, std::string_view text) {
  char joined[1024];
  if (prefix.size() + text.size() <= sizeof joined) {
    std::memcpy(joined, prefix.data(), prefix.size());
    if (!text.empty()) std::memcpy(joined + prefix.size(), text.data(), text.size());
    port::AppendWhole(file, std::string_view(joined, prefix.size() + text.size()));
  } else {
    std::string line;
    line.reserve(prefix.size() + text.size());
    line.append(prefix).append(text);
    port::AppendWhole(file, line);
  }
  port::FinishAppend(file);
}

// One line, the whole algorithm of the log writer; runs under the log lock. `text` is the
// formatted text, unused when the line is dropped.
void WriteLineLocked(const ExitState& state, const MessageSpec& entry, std::string_view text, bool isBanner = false,
                     const LookedUp* named = nullptr) {
  LogWriter& writer = Writer();
  const std::tm when = Now();
  if (writer.bannerPending.load(std::memory_order_relaxed)) {
    writer.bannerPending.store(false, std::memory_order_relaxed);
    const MessageSpec& banner = Describe(Msg::kBanner);
    WriteLineLocked(state, banner, banner.text, true);
    FormattedText stdoutBanner;
    stdoutBanner.Printf(kStdoutBanner, state.hostName);
    WriteToStdout(stdoutBanner.view());
    // The library's version follows the banner wherever the log goes; unlike the banner it has
    // no stand-in on standard output, so it is written there too when the file fails.
    const MessageSpec& version = Describe(Msg::kLibraryVersion);
    FormattedText versionText;
    versionText.Printf(version.text, KARVELIN_VERSION);
    WriteLineLocked(state, version, versionText.view());
  }
  if (entry.severity == 'D' && !state.debug) return;

  FormattedText prefix;
  FormatPrefix(&prefix, when, entry.number, entry.severity, state.hostName, state.queueManagerName);
  if (!writer.toStdout.load(std::memory_order_relaxed)) {
    if (port::AppendFile* file = LogFileLocked(state, Msg::kLogToStdout, named)) {
      AppendLine(file, prefix.view(), text);
      return;
    }
    // The switch has just been announced. The line in hand follows it on standard output, so that
    // no event is lost; the file banner does not, as standard output has a banner of its own.
    if (isBanner) return;
  }
  WriteToStdout(prefix.view(), text);
}

port::AppendFile* LogFileLocked(const ExitState& state, Msg announceStdout, const LookedUp* named) {
  LogWriter& writer = Writer();
  if (writer.toStdout.load(std::memory_order_relaxed)) return nullptr;
  const bool fails = named != nullptr ? named->fails : faults::Fail(faults::Point::kLogOpen);
  if (!fails) {
    const port::FileIdentity now = named != nullptr ? named->identity : port::LookUp(state.logPath);
    if (writer.openPath == state.logPath && port::IsFile(writer.file, now)) return &writer.file;
    writer.openPath.clear();
    if (port::OpenForAppend(state.logPath, &writer.file)) {
      writer.openPath = state.logPath;
      return &writer.file;
    }
  }
  port::CloseAppendFile(&writer.file);
  writer.openPath.clear();
  writer.toStdout.store(true, std::memory_order_relaxed);
  const MessageSpec& failed = Describe(Msg::kLogFileOpenFailed);
  FormattedText failedText;
  failedText.Printf(failed.text, state.logPath);
  WriteLineLocked(state, failed, failedText.view());
  const MessageSpec& announce = Describe(announceStdout);
  WriteLineLocked(state, announce, announce.text);
  return nullptr;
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

namespace {

void LogLineV(const MessageSpec& entry, std::va_list args) {
  try {
    const ExitState& state = GetExitState();
    LogWriter& writer = Writer();
    const bool dropped = entry.severity == 'D' && !state.debug;
    if (dropped && !writer.bannerPending.load(std::memory_order_acquire)) return;

    FormattedText text;
    if (!dropped) text.FormatList(entry.text, args);
    // The path is looked up before the lock is taken: a rename between the look-up and the write
    // sends the line, whole, into the renamed file, as a rename during the write would.
    const bool toFile = !dropped && !writer.toStdout.load(std::memory_order_acquire);
    LookedUp named;
    if (toFile) {
      named.fails = faults::Fail(faults::Point::kLogOpen);
      named.identity = port::LookUp(state.logPath);
    }
    if (toFile && !named.fails) {
      std::shared_lock<port::SharedLock> shared(writer.mutex);
      if (!writer.bannerPending.load(std::memory_order_relaxed) && !writer.toStdout.load(std::memory_order_relaxed) &&
          writer.openPath == state.logPath && port::IsFile(writer.file, named.identity)) {
        FormattedText prefix;
        FormatPrefix(&prefix, Now(), entry.number, entry.severity, state.hostName, state.queueManagerName);
        AppendLine(&writer.file, prefix.view(), text.view());
        return;
      }
    }
    std::lock_guard<port::SharedLock> lock(writer.mutex);
    WriteLineLocked(state, entry, text.view(), false, &named);
  } catch (...) {
    // The log writer reports nothing to its callers; a line that cannot be built is lost.
  }
}

}  // namespace

bool LogGoesToStdout() { return Writer().toStdout.load(std::memory_order_acquire); }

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

    std::lock_guard<port::SharedLock> lock(Writer().mutex);
    port::AppendFile* file = LogFileLocked(state, Msg::kDumpToStdout);
    // To the file the rows go as one write, so that a rotation never cuts the dump.
    std::string rows;
    for (std::uint32_t offset = 0; offset < length; offset += kHexRowBytes) {
      const std::string row = FormatHexRow(bytes, length, offset);
      if (file != nullptr) {
        rows += row;
      } else {
        std::fwrite(row.data(), 1, row.size(), stdout);
      }
      if (length - offset <= kHexRowBytes) break;  // no wrap-around past 4 GiB
    }
    if (file != nullptr) {
      port::AppendWhole(file, rows);
      port::FinishAppend(file);
    } else {
      std::fflush(stdout);
    }
  } catch (...) {
  }
}

}  // namespace karvelin
